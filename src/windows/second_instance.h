#pragma once
// What a second launch of the program means to the running instance: a
// notification route, a whatsapp:// deep link, one of the flags, or simply a
// request to bring the program forward. Every chat it leads to is brought
// forward through show_main_window's gates: while locked only the lock
// window shows, without a session only the sign-in window.
//
// Main thread. The argument list is untrusted (program path first).

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vb {
class App;
}
namespace vb::commands {
class CommandTable;
}

namespace vb::windows {

// The first rule that applies wins: a route argument (queued for its
// account), a deep link (opened by phone in the active account, or queued
// until an account page has loaded), the flags "--test-ui", "--settings",
// "--test-notification", "--toggle", "--minimized" in that order of
// precedence wherever they stand, else show_main_window.
void handle_second_instance(App& app, const std::vector<std::string>& args);

// Hands each converted deep link of |urls| to the account page |label|,
// which opens the chat with the digits of the link's phone number. Nothing
// when no web view has the label; links of other hosts are skipped, and so
// are links without a phone or with a phone that is no number
// (phone_link_digits), each with a log line.
void open_chat_by_phone(App& app, const std::string& label, const std::vector<std::string>& urls);

// |value| as a JavaScript literal: its JSON text (ill-formed UTF-8
// replaced) with U+2028 and U+2029 escaped as well, so it is safe to embed
// anywhere in a script.
[[nodiscard]] std::string js_literal(const nlohmann::ordered_json& value);
[[nodiscard]] std::string js_string_literal(std::string_view s);

// Brings account |account_id| forward and asks its page to open the chat
// that |query| names, retrying every 250 ms (48 times at most) while the
// page's chat opener is not there yet. |query| is embedded as a string
// literal: no text can change what the script does.
void eval_followup_open_chat(App& app, const std::string& account_id, const std::string& query);
// The script eval_followup_open_chat evaluates in the account page.
[[nodiscard]] std::string followup_open_chat_script(std::string_view query);

// followup_open_chat {accountId, query}: from an account page, opens a chat
// in (usually) another account's page, on the user's own press in the
// calling page (it brings that account forward); refused otherwise.
void add_second_instance_commands(commands::CommandTable& table);

// The UI self-check a "--test-ui" launch evaluates in every account page.
[[nodiscard]] std::string ui_diagnostic_script();

}  // namespace vb::windows
