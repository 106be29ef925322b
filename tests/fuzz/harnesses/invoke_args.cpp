// Page command arguments: the JSON text a page sends with a call (lone
// surrogate escapes included), then the typed argument reader every command
// goes through. The records below use each kind of field the command table
// declares.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands/command.h"
#include "framework/invoke_args.h"
#include "fuzz_input.h"

namespace {

using vb::json_read::field;

struct Scalars {
  std::string text;
  std::optional<std::string> maybe_text;
  bool flag = false;
  std::uint32_t count = 0;
  std::optional<std::int64_t> offset;
  double ratio = 0;
  std::optional<std::uint8_t> small;
  static constexpr auto json_fields = std::make_tuple(
      field("text", &Scalars::text), field("maybeText", &Scalars::maybe_text), field("flag", &Scalars::flag),
      field("count", &Scalars::count), field("offset", &Scalars::offset), field("ratio", &Scalars::ratio),
      field("small", &Scalars::small));
};

struct Nested {
  std::string id;
  std::optional<std::uint16_t> port;
  static constexpr auto json_fields = std::make_tuple(field("id", &Nested::id), field("port", &Nested::port));
};

struct Containers {
  std::vector<std::string> names;
  std::optional<std::vector<Nested>> items;
  std::optional<std::map<std::string, double>> rates;
  std::optional<std::array<std::int32_t, 2>> pair;
  std::optional<nlohmann::json> raw;
  static constexpr auto json_fields = std::make_tuple(
      field("names", &Containers::names), field("items", &Containers::items), field("rates", &Containers::rates),
      field("pair", &Containers::pair), field("raw", &Containers::raw));
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = vb::fuzz::as_text(data, size);
  const auto args = vb::framework::parse_invoke_args(text);
  // The costed read builds the same tree, or stops at its bound.
  const auto costed = vb::framework::parse_invoke_args(text, 4096);
  if (costed && (!args || costed->args != *args)) __builtin_trap();
  if (!costed && costed.error().code != vb::Errc::denied && args) __builtin_trap();
  if (!args) return 0;
  // Lone surrogates were read as U+FFFD: every text of the arguments is
  // well-formed UTF-8, so the strict writer (which throws on anything else)
  // takes them back.
  (void)args->dump();
  (void)vb::commands::read_args<Scalars>("fuzz_scalars", *args);
  (void)vb::commands::read_args<Containers>("fuzz_containers", *args);
  (void)vb::commands::read_args<vb::commands::NoArgs>("fuzz_none", *args);
  return 0;
}
