#include "config/services.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <set>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/json_file.h"
#include "core/url.h"

namespace vb::config {
namespace {

// A services file holds a few dozen short strings.
constexpr std::size_t kMaxServicesFileBytes = 1024 * 1024;

std::set<std::string, std::less<>> known_keys() {
  std::set<std::string, std::less<>> keys;
  std::apply([&](const auto&... f) { (keys.emplace(f.name), ...); }, ServiceConfig::json_fields);
  return keys;
}

// What each value must be for the program to use it.
enum class Kind { origin, url, domain, file, text };

struct Rule {
  std::string_view key;
  Kind kind;
};

Kind kind_of(std::string_view key) {
  static constexpr Rule kRules[] = {
      {"messaging_origin", Kind::origin},         {"messaging_tls_certificate", Kind::file},
      {"messaging_main_domain", Kind::domain},    {"messaging_short_link_host", Kind::domain},
      {"messaging_network_domain", Kind::domain}, {"cloud_api_base", Kind::url},
      {"fx_cdn_root", Kind::url},                 {"http_extra_ca_file", Kind::file},
  };
  for (const auto& r : kRules)
    if (r.key == key) return r.kind;
  return key.ends_with("_origin") ? Kind::url : Kind::text;
}

bool valid_domain(std::string_view d) {
  if (d.empty() || d.size() > 253 || d.front() == '.' || d.back() == '.' || d.find("..") != std::string_view::npos)
    return false;
  for (const char c : d)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
  return true;
}

// Empty when |value| is usable as |kind|, else why not.
std::string check_value(Kind kind, const std::string& value) {
  switch (kind) {
    case Kind::origin:
    case Kind::url: {
      const auto url = parse_url(value);
      if (!url || (url->scheme != "https" && url->scheme != "http"))
        return fmt::format("\"{}\" is not an http or https address", value);
      if (url->host.empty()) return fmt::format("\"{}\" names no host", value);
      if (!url->userinfo.empty() || !url->query.empty() || !url->fragment.empty() ||
          value.find_first_of("?#") != std::string::npos)
        return fmt::format("\"{}\" must not carry a user name, query or fragment", value);
      if (kind == Kind::origin && !url->path.empty() && url->path != "/")
        return fmt::format("\"{}\" is not an origin (it has a path)", value);
      return {};
    }
    case Kind::domain:
      return valid_domain(value) ? std::string() : fmt::format("\"{}\" is not a host name", value);
    case Kind::file: {
      if (value.empty()) return {};
      struct stat st{};
      if (::stat(value.c_str(), &st) != 0) return fmt::format("the file {} does not exist", value);
      if (!S_ISREG(st.st_mode)) return fmt::format("{} is not a regular file", value);
      return {};
    }
    case Kind::text:
      return {};
  }
  return {};
}

}  // namespace

Result<ServiceConfig> load_service_config(const std::filesystem::path* file) {
  if (!file) return ServiceConfig{};
  const std::string name = file->string();
  auto text = fs::read_file(*file, kMaxServicesFileBytes);
  if (!text) return fail(Errc::io, fmt::format("cannot read service configuration {}: {}", name, text.error().message));
  auto doc = json_file::parse_strict(*text);
  if (!doc || !doc->is_object())
    return fail(Errc::parse, fmt::format("service configuration {} is not a JSON object", name));
  if (const auto dup = doc->find(json_read::kDuplicateKeys); dup != doc->end() && dup->is_array() && !dup->empty())
    return fail(Errc::invalid,
                fmt::format("service configuration {}: duplicate key \"{}\"", name, dup->front().get<std::string>()));
  const auto keys = known_keys();
  for (const auto& [key, value] : doc->items()) {
    if (!keys.contains(key))
      return fail(Errc::invalid, fmt::format("service configuration {}: unknown key \"{}\"", name, key));
  }
  auto config = json_read::read<ServiceConfig>(*doc);
  if (!config) return fail(Errc::invalid, fmt::format("service configuration {}: {}", name, config.error()));
  // Only the keys the file gives: the built-in values are known to be good.
  for (const auto& [key, value] : doc->items()) {
    // The typed read checked every value's type; only texts say more.
    if (!value.is_string()) continue;
    const auto why = check_value(kind_of(key), value.get<std::string>());
    if (!why.empty()) return fail(Errc::invalid, fmt::format("service configuration {}: {}: {}", name, key, why));
  }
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
