/*
 * Builds the script of a named page feature and runs it in the web view that asked for it. The
 * load_page_feature command hands the name to page_feature_script, which joins the style sheet,
 * the feature's files and a closing notice to the page, and passes the whole through ascii_script
 * before the command evaluates it. The source of the file texts is a parameter; the command's path
 * uses the embedded page scripts.
 */
#include "windows/page_features.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/embedded_text.h"
#include "lib/app.h"

namespace vb::windows {
namespace {

using commands::Call;
using commands::sync_command;
using json = nlohmann::json;
namespace rules = commands::rules;

struct LoadPageFeatureArgs {
  std::string name;
  static constexpr auto json_fields = std::make_tuple(json_read::field("name", &LoadPageFeatureArgs::name));
};

// The code point of the UTF-8 sequence at |at| (advanced past it); nothing
// when the bytes there do not form one.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& at) {
  // Plain char may be signed; without the cast, bytes from 0x80 up could turn negative and fail
  // the comparisons with the lead byte.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(at);
  std::size_t len = 0;
  char32_t cp = 0;
  if (lead < 0x80) {
    ++at;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    len = 2, cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3, cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4, cp = lead & 0x07;
  } else {
    return std::nullopt;
  }
  // Checked before any following byte is read, so a sequence cut off at the end of the text is not
  // read past it.
  if (at + len > s.size()) return std::nullopt;
  for (std::size_t i = 1; i < len; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return std::nullopt;
    // Each following byte adds six bits: E2 82 AC goes from 0x2 through 0x82 to 0x20AC.
    cp = (cp << 6) | (byte(at + i) & 0x3F);
  }
  // Indexed by length, the smallest value that needs that many bytes: C0 80 decodes to 0 and is
  // rejected as overlong. Surrogates are rejected too.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  at += len;
  return cp;
}

}  // namespace

// Relies on non-ASCII characters standing where JavaScript reads an escape as the character, as in
// ordinary string literals.
std::string ascii_script(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t at = 0; at < text.size();) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      out += text[at++];
      continue;
    }
    const auto cp = next_code_point(text, at);
    // One malformed sequence gives back the whole text unchanged, not a half-escaped one.
    if (!cp) return std::string(text);
    if (*cp <= 0xFFFF) {
      out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(*cp));
    } else {
      // Beyond 0xFFFF a surrogate pair is needed: U+1F600 leaves 0xF600, which gives d83d and
      // de00.
      const char32_t v = *cp - 0x10000;
      out += fmt::format("\\u{:04x}\\u{:04x}", static_cast<std::uint32_t>(0xD800 + (v >> 10)),
                         static_cast<std::uint32_t>(0xDC00 + (v & 0x3FF)));
    }
  }
  return out;
}

std::optional<std::string> page_feature_script(std::string_view name,
                                               const std::function<std::string_view(std::string_view)>& script_text) {
  for (const auto& feature : kPageFeatures) {
    if (feature.name != name) continue;
    std::string script;
    // Set ahead of the files, so that they find the style sheet text as they run.
    if (!feature.style_sheet.empty())
      script += "window.__VELLUM_FOLLOWUP_CSS__=" + json(std::string(script_text(feature.style_sheet))).dump() + ";\n";
    for (const auto file : feature.files) {
      if (file.empty()) continue;
      script += script_text(file);
      // Ends a line comment on a file's last line, which would otherwise swallow what follows.
      script += '\n';
    }
    // The leading semicolon closes a statement the last file left open; a page without the hook,
    // or one whose hook throws, does not make the script fail.
    script += fmt::format(
        ";try{{typeof window.__ombrelinFeatureLoaded==='function'&&window.__ombrelinFeatureLoaded({})}}catch(_){{}}",
        json(std::string(name)).dump());
    return ascii_script(script);
  }
  return std::nullopt;
}

std::optional<std::string> page_feature_script(std::string_view name) {
  return page_feature_script(name, [](std::string_view file) {
    // A file missing from the embedded texts adds empty text; the feature's script is still built.
    return embedded::find_text(embedded::page_scripts(), file).value_or(std::string_view{});
  });
}

void add_page_feature_commands(commands::CommandTable& table) {
  table.add(sync_command<LoadPageFeatureArgs>(
      "load_page_feature", rules::account_window, [](Call& call, LoadPageFeatureArgs& args) -> Result<json> {
        const auto script = page_feature_script(args.name);
        if (!script) return fail(Errc::invalid, "no such page feature");
        if (auto s = call.app.host().eval(call.caller.webview_label, *script); !s) return fail(s.error());
        return true;
      }));
}

}  // namespace vb::windows
