/*
 * Turns shortcut text into modifier flags plus a keysym name, and turns that back into one fixed
 * spelling. Parsing splits the text at "+" into lower-case tokens, takes every token but the last
 * as a modifier and looks the last one up as a key. The lookups compare against lower-case names,
 * so they rely on the tokens being lowered first.
 */
#include "framework/accelerator.h"

#include <array>
#include <cctype>
#include <charconv>
#include <vector>

#include <fmt/format.h>

namespace vb::framework {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast matters: std::tolower is undefined for a negative char, which bytes above 127 can be.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

enum class Mod { none, ctrl, alt, shift, super };

Mod modifier(const std::string& token) {
  if (token == "cmdorctrl" || token == "commandorcontrol" || token == "ctrl" || token == "control")
    return Mod::ctrl;
  if (token == "alt" || token == "option") return Mod::alt;
  if (token == "shift") return Mod::shift;
  if (token == "super" || token == "meta" || token == "cmd" || token == "command") return Mod::super;
  return Mod::none;
}

struct Named {
  std::string_view name;  // lower case
  std::string_view keysym;
};

// Several names may share one keysym, as "esc" and "escape" do, which is how different spellings
// end up equal. The array size must follow the list: a larger one would add entries with empty
// names.
constexpr std::array<Named, 41> kNamed = {{
    {"+", "plus"},
    {"up", "Up"},           {"arrowup", "Up"},         {"down", "Down"},
    {"arrowdown", "Down"},  {"left", "Left"},          {"arrowleft", "Left"},
    {"right", "Right"},     {"arrowright", "Right"},   {"space", "space"},
    {"tab", "Tab"},         {"enter", "Return"},       {"return", "Return"},
    {"escape", "Escape"},   {"esc", "Escape"},         {"backspace", "BackSpace"},
    {"delete", "Delete"},   {"del", "Delete"},         {"insert", "Insert"},
    {"home", "Home"},       {"end", "End"},            {"pageup", "Page_Up"},
    {"pagedown", "Page_Down"}, {"plus", "plus"},       {"minus", "minus"},
    {"-", "minus"},         {"=", "equal"},            {",", "comma"},
    {".", "period"},        {"/", "slash"},            {";", "semicolon"},
    {"'", "apostrophe"},    {"[", "bracketleft"},      {"]", "bracketright"},
    {"\\", "backslash"},    {"`", "grave"},            {"printscreen", "Print"},
    {"capslock", "Caps_Lock"}, {"numlock", "Num_Lock"}, {"scrolllock", "Scroll_Lock"},
    {"pause", "Pause"},
}};

Result<std::string> key_name(const std::string& token) {
  // This also takes a lone "f" as the letter, before the function-key branch looks at it.
  if (token.size() == 1 && std::isalnum(static_cast<unsigned char>(token[0]))) return token;  // "w", "1"
  if (token.size() >= 2 && token[0] == 'f') {
    unsigned n = 0;
    const auto [end, ec] = std::from_chars(token.data() + 1, token.data() + token.size(), n);
    // The number must fill the rest of the token, so "f1x" fails, and "f01" is refused for its
    // leading zero. A refused token such as "f25" falls through to the table and ends as an
    // unknown key.
    if (ec == std::errc() && end == token.data() + token.size() && n >= 1 && n <= 24 && token[1] != '0')
      return fmt::format("F{}", n);
  }
  for (const auto& named : kNamed)
    if (named.name == token) return std::string(named.keysym);
  return fail(Errc::parse, fmt::format("unknown key {}", token));
}

}  // namespace

std::string Accelerator::canonical() const {
  std::string out;
  const auto add = [&out](std::string_view part) {
    if (!out.empty()) out += '+';
    out += part;
  };
  // The fixed order here, not the order typed, makes "Shift+Ctrl+w" and "Ctrl+Shift+W" both come
  // out as "Ctrl+Shift+W".
  if (ctrl) add("Ctrl");
  if (alt) add("Alt");
  if (shift) add("Shift");
  if (super) add("Super");
  // Only one-character keys change case; a longer keysym such as "Page_Up" is kept exactly as
  // stored.
  if (key.size() == 1) {
    add(std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])))));
  } else {
    add(key);
  }
  return out;
}

Result<Accelerator> parse_accelerator(std::string_view text) {
  if (text.empty() || text.size() > 128) return fail(Errc::parse, "empty or overlong accelerator");
  std::vector<std::string> tokens;
  std::size_t start = 0;
  while (true) {
    // "Ctrl++" names the plus key: a "+" right after a separator is a key.
    auto end = text.find('+', start);
    // For "Ctrl++" the first pass ends at 4 and sets start to 5. The next "+" is found at 5, the
    // start itself, so the search resumes at 6, finds nothing, and the last token is "+". A lone
    // "+" works the same way from 0.
    if (end == start && start < text.size()) end = text.find('+', start + 1);
    tokens.push_back(lower(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)));
    if (end == std::string_view::npos) break;
    start = end + 1;
    // "Ctrl+" lands here with start at 5, its full length, and gets a clearer message than an
    // empty token would.
    if (start == text.size()) return fail(Errc::parse, fmt::format("accelerator {} ends with +", text));
  }
  // Spaces are refused rather than trimmed, so "Ctrl + W" is malformed.
  for (const auto& t : tokens)
    if (t.empty() || t.find(' ') != std::string::npos)
      return fail(Errc::parse, fmt::format("malformed accelerator {}", text));

  Accelerator acc;
  if (tokens.size() == 1 && modifier(tokens[0]) != Mod::none) {
    // A modifier alone is that key pressed by itself.
    switch (modifier(tokens[0])) {
      case Mod::ctrl: acc.key = "Control_L"; break;
      case Mod::alt: acc.key = "Alt_L"; break;
      case Mod::shift: acc.key = "Shift_L"; break;
      case Mod::super: acc.key = "Super_L"; break;
      case Mod::none: break;
    }
    return acc;
  }
  // Stops before the last token; a single token such as "f8" skips the loop and gives a key with
  // no modifiers.
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    bool* flag = nullptr;
    switch (modifier(tokens[i])) {
      case Mod::ctrl: flag = &acc.ctrl; break;
      case Mod::alt: flag = &acc.alt; break;
      case Mod::shift: flag = &acc.shift; break;
      case Mod::super: flag = &acc.super; break;
      case Mod::none: return fail(Errc::parse, fmt::format("{} is not a modifier in {}", tokens[i], text));
    }
    // Aliases share a flag, so "Ctrl+Control+W" counts as a repeat too.
    if (*flag) return fail(Errc::parse, fmt::format("modifier {} given twice in {}", tokens[i], text));
    *flag = true;
  }
  // Catches texts like "Ctrl+Shift"; a single modifier has already returned above.
  if (modifier(tokens.back()) != Mod::none)
    return fail(Errc::parse, fmt::format("accelerator {} has no key", text));
  auto key = key_name(tokens.back());
  if (!key) return fail(Errc::parse, fmt::format("{}: {}", text, key.error().message));
  acc.key = std::move(*key);
  return acc;
}

}  // namespace vb::framework
