#include "core/json_file.h"

#include <set>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"

namespace vb::json_file {
namespace {

// Thrown from the parser callback to stop at the first level too deep: a
// callback that only answers false would still walk (and stack) every level.
struct TooDeep {};

// A parse that keeps nothing and notes where it failed: the count of bytes
// the parser had read, one past the end when it ran out of text.
struct FailurePosition final : json::json_sax_t {
  std::size_t at = 0;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    at = position;
    return false;
  }
};

// Why |text|, which the parser refused, is not JSON.
std::string_view why_not_json(std::string_view text) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return kEmptyText;
  FailurePosition sax;
  (void)json::sax_parse(text.begin(), text.end(), &sax);
  return sax.at > text.size() ? kCutShortText : kNotJsonText;
}

}  // namespace

Result<json> parse_strict(std::string_view text) {
  if (text.size() > kMaxFileBytes)
    return fail(Errc::parse, fmt::format("the text is larger than {} bytes", kMaxFileBytes));
  // nlohmann skips a leading byte-order mark; a data file must not have one.
  if (text.starts_with("\xEF\xBB\xBF")) return fail(Errc::parse, std::string(kByteOrderMarkText));

  // Per open object: the keys seen so far and those seen twice.
  struct Open {
    std::set<std::string, std::less<>> keys;
    std::vector<std::string> duplicates;
  };
  std::vector<Open> open;
  auto callback = [&](int depth, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open.emplace_back();
        [[fallthrough]];
      case json::parse_event_t::array_start:
        if (depth >= kMaxDepth) throw TooDeep{};
        break;
      case json::parse_event_t::key:
        if (!open.empty()) {
          auto& top = open.back();
          auto key = parsed.get<std::string>();
          if (!top.keys.insert(key).second) top.duplicates.push_back(std::move(key));
        }
        break;
      case json::parse_event_t::object_end:
        if (!open.empty()) {
          if (!open.back().duplicates.empty())
            parsed[std::string(json_read::kDuplicateKeys)] = std::move(open.back().duplicates);
          open.pop_back();
        }
        break;
      default:
        break;
    }
    return true;
  };
  json doc;
  try {
    doc = json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
  } catch (const TooDeep&) {
    return fail(Errc::parse, fmt::format("the JSON is nested deeper than {} levels", kMaxDepth));
  }
  if (doc.is_discarded()) return fail(Errc::parse, std::string(why_not_json(text)));
  return doc;
}

std::string loggable_reason(const Error& e) {
  if (e.code != Errc::invalid) return e.message;
  const std::string& m = e.message;
  for (const char* keep : {"missing field `", "duplicate field `", "invalid length "})
    if (m.starts_with(keep)) return m;
  return "a value of the wrong type or out of range";
}

Error read_failure(const std::filesystem::path& file, const Error& e) {
  std::string message = e.message;
  const std::string path = file.string();
  for (auto at = message.find(path); at != std::string::npos; at = message.find(path, at))
    message.replace(at, path.size(), "the file");
  // Its own words: a read failure quotes nothing of the file's content.
  return Error{Errc::io, std::move(message)};
}

Rejection reject_file(const std::filesystem::path& file, std::string_view component, const Error& why) {
  const auto name = file.filename().string();
  Rejection out;
  out.why = Error{why.code, loggable_reason(why)};
  auto moved = fs::set_aside(file);
  if (moved) {
    out.copy = *moved;
    log::write_log_line(fmt::format("{}: {} could not be read ({}); set aside as {}", component, name,
                                    out.why.message, moved->filename().string()));
  } else {
    out.copy_error = moved.error().message;
    log::write_log_line(fmt::format("{}: {} could not be read ({}); setting it aside failed: {}", component, name,
                                    out.why.message, out.copy_error));
  }
  return out;
}

KeptFile keep_file_as_it_was(const std::filesystem::path& file, std::string_view component,
                             const std::vector<std::string>& lines, std::string_view text) {
  auto lock = fs::lock_file(file);
  const auto name = file.filename().string();
  for (const auto& line : lines) log::write_log_line(fmt::format("{}: {}: {}", component, name, line));
  KeptFile out;
  auto moved = fs::set_aside(file);
  if (moved) {
    out.copy = *moved;
    log::write_log_line(fmt::format("{}: {} as it was is kept as {}", component, name, moved->filename().string()));
  } else {
    out.copy_error = moved.error().message;
    log::write_log_line(fmt::format("{}: {} could not be kept as it was: {}", component, name, out.copy_error));
    // Left as it is: the values stay out of effect at every start until
    // the next save, and nothing the user wrote is lost.
    return out;
  }
  if (auto st = fs::write_file_atomic(file, text); !st)
    log::write_log_line(fmt::format("{}: {} could not be written without those values: {}", component, name,
                                    st.error().message));
  return out;
}

}  // namespace vb::json_file
