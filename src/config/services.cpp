#include "config/services.h"

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>

namespace vb::config {
namespace {

std::set<std::string, std::less<>> known_keys() {
  std::set<std::string, std::less<>> keys;
  std::apply([&](const auto&... f) { (keys.emplace(f.name), ...); }, ServiceConfig::json_fields);
  return keys;
}

}  // namespace

Result<ServiceConfig> load_service_config(const std::filesystem::path* file) {
  if (!file) return ServiceConfig{};
  std::ifstream in(*file, std::ios::binary);
  if (!in) return fail(Errc::io, fmt::format("cannot read service configuration {}", file->string()));
  std::ostringstream text;
  text << in.rdbuf();
  const auto doc = nlohmann::json::parse(text.str(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object())
    return fail(Errc::parse, fmt::format("service configuration {} is not a JSON object", file->string()));
  const auto keys = known_keys();
  for (const auto& [key, value] : doc.items()) {
    if (!keys.contains(key))
      return fail(Errc::invalid, fmt::format("service configuration {}: unknown key \"{}\"", file->string(), key));
  }
  auto config = json_read::read<ServiceConfig>(doc);
  if (!config) return fail(Errc::invalid, fmt::format("service configuration {}: {}", file->string(), config.error()));
  return *config;
}

Result<ServiceConfig> load_service_config_from_env() {
  const char* value = std::getenv(kServicesEnv);
  if (!value || !*value) return ServiceConfig{};
  const std::filesystem::path file(value);
  return load_service_config(&file);
}

std::string messaging_host(const ServiceConfig& config) {
  std::string_view rest = config.messaging_origin;
  if (auto p = rest.find("://"); p != std::string_view::npos) rest.remove_prefix(p + 3);
  if (auto p = rest.find_first_of("/?#"); p != std::string_view::npos) rest = rest.substr(0, p);
  return std::string(rest);
}

}  // namespace vb::config
