#pragma once
// Account-page features whose scripts join the page when first needed rather
// than at document start: the page's loader (feature-loader.js) asks for one
// by name with load_page_feature, and the native side evaluates that
// feature's files of page-scripts/ into the asking account view. A page can
// only name a feature of the fixed table below; the scripts come only from
// the program's own files.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command.h"

namespace vb::windows {

struct PageFeature {
  std::string_view name;
  // Files of page-scripts/, joined in this order.
  std::array<std::string_view, 3> files;
  // A style sheet of page-scripts/ handed to the scripts as
  // window.__VELLUM_FOLLOWUP_CSS__ (empty: none).
  std::string_view style_sheet;
};

// The one list of the features and their scripts:
//   "fx"             the currency converter, on its first opening;
//   "followup"       the follow-up to-dos, while their switch is on;
//   "followup-langs" their texts in languages other than Chinese and
//                    English, when one of them is first asked for;
//   "ai"             the AI panels of the message rows (reply suggestions,
//                    explanation), once a conversation shows messages;
//   "voice"          voice-to-text, likewise;
//   "customer-lang"  the customer-language button of the conversation
//                    header, once a conversation is open;
//   "country"        the contacts' country and local time, once the chat
//                    list is there while that row or the converter's button
//                    is switched on;
//   "drop"           the receiver of dropped files, which the native side
//                    joins itself before it feeds a drop (file_drop.h).
inline constexpr std::array<PageFeature, 8> kPageFeatures = {{
    {"fx", {"fx-panel.js", "", ""}, ""},
    {"followup", {"followup-i18n.js", "followup-shim.js", "followup-todos.js"}, "followup-todos.css"},
    {"followup-langs", {"followup-i18n-more.js", "", ""}, ""},
    {"ai", {"ai-suggest-reply.js", "ai-explain.js", ""}, ""},
    {"voice", {"voice-stt.js", "", ""}, ""},
    {"customer-lang", {"customer-lang.js", "", ""}, ""},
    {"country", {"country-info.js", "", ""}, ""},
    {"drop", {"file-drop.js", "", ""}, ""},
}};

// The script that installs feature |name| and then tells the page's loader
// (window.__ombrelinFeatureLoaded(name)); nothing for a name outside the
// table. |script_text| answers the text of a file of page-scripts/.
std::optional<std::string> page_feature_script(std::string_view name,
                                               const std::function<std::string_view(std::string_view)>& script_text);
// The same from the program's own files of page-scripts/.
std::optional<std::string> page_feature_script(std::string_view name);

// |text| with every character outside ASCII written as a \uXXXX escape
// (two, a surrogate pair, above U+FFFF), so that the engine keeps the script's
// source as one byte a character rather than two. Valid in every place the
// page scripts hold such characters (string, template and regular-expression
// literals, comments). |text| unchanged when it is not valid UTF-8.
std::string ascii_script(std::string_view text);

void add_page_feature_commands(commands::CommandTable& table);

}  // namespace vb::windows
