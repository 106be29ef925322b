/*
 * Turns the arguments of a second launch into an action of the running program: a queued
 * notification route, a deep link, the work of a flag, or else the main window brought up. A deep
 * link becomes a web address whose host is checked, and then goes into a loaded account page as
 * script or waits in the pending queue, which the page-load handler drains through
 * open_chat_by_phone. A page command opens a chat by query in a given account along a similar
 * path. Text from outside enters a script only as a literal made by js_string_literal, so it
 * cannot end the string and run as code.
 */
#include "windows/second_instance.h"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "accounts/accounts_file.h"
#include "commands/command.h"
#include "core/log.h"
#include "core/text.h"
#include "core/url.h"
#include "lib/app.h"
#include "lib/labels.h"
#include "lib/states.h"
#include "lock/lock_state.h"
#include "platform/user_activation.h"
#include "settings/settings_file.h"
#include "settings/ui_texts.h"
#include "windows/account_views.h"
#include "windows/account_web.h"
#include "windows/launch_routes.h"
#include "windows/messaging_hosts.h"
#include "windows/page_actions.h"
#include "windows/window_set.h"

namespace vb::windows {
namespace {

// Matches a whole argument: "--toggle=1" is not "--toggle".
bool has_flag(const std::vector<std::string>& args, std::string_view flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}

// Answers -1 for any other character, so a caller must test the sign before it uses the value.
int hex_digit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// One form-encoded component: "+" is a blank, "%XX" that byte (a "%" not
// followed by two hexadecimal digits stays as it is), ill-formed UTF-8
// replaced by U+FFFD.
std::string form_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // One pass, so decoded text is not decoded again: "%2B49+1" gives "+49 1", and "%2541" gives
  // "%41". An escape cut short by the end, such as "%4", is kept as it is.
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  // Repaired only once all bytes are there, because one character may be spread over several
  // escapes.
  return text::utf8_lossy(out);
}

// The value of the first query pair whose decoded key is "phone", in any
// case.
std::optional<std::string> phone_of_query(std::string_view query) {
  std::size_t start = 0;
  // The "<=" lets an empty last pair through, which is then skipped. At the last pair end is
  // query.size(), so start becomes one more than that and the loop stops.
  while (start <= query.size()) {
    const auto end = std::min(query.find('&', start), query.size());
    const std::string_view pair = query.substr(start, end - start);
    start = end + 1;
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    if (text::ascii_lower(form_decode(pair.substr(0, eq))) != "phone") continue;
    // A bare "phone" without "=" counts as found with an empty value. The first match decides even
    // when it is empty: "phone=&phone=123" answers an empty string.
    return eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
  }
  return std::nullopt;
}

// The first web view, in the host's order, that is an account page.
std::optional<std::string> first_account_view(App& app) {
  for (auto& label : app.host().webview_labels())
    if (is_account_window_label(label)) return label;
  return std::nullopt;
}

// The window comes up before the link is examined, so a link that is turned down below still
// brings the program forward.
void handle_deep_link(App& app, const std::string& link) {
  log::write_log_line("single-instance: whatsapp:// deep link");
  show_main_window(app);
  auto url = deep_link_to_web_url(app.services(), link);
  if (!url) return;
  auto parsed = parse_url(*url);
  if (!parsed || !whatsapp_family_host(app.services(), *parsed)) return;
  show_main_window(app);

  std::optional<std::string> target;
  // Once the active-account state exists its label is used as it stands; the first account view is
  // asked for only while that state is absent.
  if (auto active = app.states().try_get<Guarded<ActiveAccountLabel>>()) {
    target = active->get().label;
  } else {
    target = first_account_view(app);
  }
  // All three must hold: a view to take the script, a page that has finished loading, since a
  // script evaluated earlier is lost, and open gates. Otherwise the address is queued, under an
  // empty label when there is no target.
  if (target && account_page_loaded(app, *target) && chats_may_open(app)) {
    open_chat_by_phone(app, *target, {*url});
  } else {
    // Waits for the page of the account that is active now (and, behind
    // the lock or sign-in gate, for that gate to open).
    queue_pending_navigation(app, std::move(*url), target.value_or(std::string()));
  }
}

void send_test_notification(App& app) {
  namespace t = settings::ui_texts;
  const std::string lang = settings::load_settings(app).ui_lang;
  if (auto s = app.host().show_notification(std::string(t::kNotificationCheck.in(lang)),
                                            std::string(t::kNotificationCheckBody.in(lang)), main_window_on_click(app));
      !s) {
    log::write_log_line("test-notification failed: " + s.error().message);
  }
}

// The findings do not come back through eval: each page reports its own through its dlog command,
// so one run can give several log lines.
void run_ui_diagnostic(App& app) {
  const std::string script = ui_diagnostic_script();
  for (auto& label : app.host().webview_labels())
    if (is_account_window_label(label)) static_cast<void>(app.host().eval(label, script));
}

// Counts UTF-8 bytes after trimming, not characters: a query of Chinese characters at 3 bytes each
// may hold 66 of them.
constexpr std::size_t kMaxFollowupQueryBytes = 200;

struct FollowupOpenChatArgs {
  std::string account_id;
  std::string query;
  static constexpr auto json_fields =
      std::make_tuple(json_read::field("accountId", &FollowupOpenChatArgs::account_id),
                      json_read::field("query", &FollowupOpenChatArgs::query));
};

Result<nlohmann::json> followup_open_chat(commands::Call& call, FollowupOpenChatArgs& args) {
  if (auto s = ensure_unlocked(call.app); !s) return fail(s.error());
  const std::string account_id(text::trim(args.account_id));
  const std::string query(text::trim(args.query));
  if (account_id.empty() || query.empty()) return fail(Errc::invalid, "invalid args");
  if (query.size() > kMaxFollowupQueryBytes) return fail(Errc::invalid, "query too long");
  const auto accounts = accounts::load_accounts(call.app).accounts;
  if (std::none_of(accounts.begin(), accounts.end(), [&](const auto& a) { return a.id == account_id; }))
    return fail(Errc::not_found, "unknown account");
  // It brings an account forward: only on the user's own click in the page.
  const std::string& page = call.caller.webview_label;
  // Comes after the checks of the arguments, so a malformed request or an unknown account leaves
  // the user's activation untaken. From here on it is taken even when page_may refuses.
  if (!page_may(call.app, PageAction::bring_forward, ActingPage::account_view(page),
                platform::take_user_activation(call.app.host(), page), "followup_open_chat"))
    return fail(Errc::denied, "the chat opens only on the user's click");
  // The null answer means only that the request was accepted. Whether a chat opened shows later,
  // in the "followup-open:" line the page logs.
  eval_followup_open_chat(call.app, account_id, query);
  return nullptr;
}

}  // namespace

// The script looks for the page's opening function at once and then up to 48 times more, 250 ms
// apart, so it gives up silently after about 12 seconds. The first function found is called once
// and ends the search, whatever comes of the call. Only a result whose ok is exactly true is
// logged as ok; a rejected promise logs nothing.
std::string followup_open_chat_script(std::string_view query) {
  return "(function(){var q=" + js_string_literal(query) +
         ";var n=0;function attempt(){var w=window,fn=null,self=w;"
         "if(typeof w.__ombrelinOpenChatByQuery==='function'){fn=w.__ombrelinOpenChatByQuery;}"
         "else if(w.__waext&&typeof w.__waext.openChatByQueryMain==='function')"
         "{fn=w.__waext.openChatByQueryMain;self=w.__waext;}"
         "if(fn){var p;try{p=Promise.resolve(fn.call(self,q));}catch(e){return;}"
         "p.then(function(r){var pub=w.__VELLUM__&&w.__VELLUM__.core;"
         "if(!pub||typeof pub.invoke!=='function')return;"
         "try{Promise.resolve(pub.invoke('dlog',{msg:'followup-open:'+(r&&r.ok===true?'ok':'fail')}))"
         ".catch(function(){});}catch(e){}},function(){});return;}"
         "if(n<48){n++;setTimeout(attempt,250);}}"
         "attempt();})();";
}

// Activation comes first, and the view is looked up after it. There is no wait for the page's
// functions here, as the script's own retries cover those that are installed late.
void eval_followup_open_chat(App& app, const std::string& account_id, const std::string& query) {
  activate_account(app, account_id, true);
  const std::string label = account_label(account_id);
  if (!app.host().has_webview(label)) return;
  if (auto s = app.host().eval(label, followup_open_chat_script(query)); !s)
    log::write_log_line("followup open chat eval failed: " + s.error().message);
}

void add_second_instance_commands(commands::CommandTable& table) {
  table.add(commands::sync_command<FollowupOpenChatArgs>("followup_open_chat", commands::rules::account_window,
                                                         followup_open_chat));
}

std::string js_literal(const nlohmann::ordered_json& value) {
  // Compact output with non-ASCII text kept. With the replace handler ill-formed UTF-8 becomes
  // U+FFFD; the default handler would throw.
  const std::string json = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    // U+2028 and U+2029 (bytes E2 80 A8 and E2 80 A9) may stand raw in JSON, but older JavaScript
    // engines take them for line ends inside a string literal. They can occur only within JSON
    // strings, as the rest of the syntax is ASCII, so an escape is valid wherever they are found.
    if (json[i] == '\xe2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
        (json[i + 2] == '\xa8' || json[i + 2] == '\xa9')) {
      out += json[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out.push_back(json[i]);
    }
  }
  return out;
}

// The result carries its own double quotes, so callers add none.
std::string js_string_literal(std::string_view s) { return js_literal(nlohmann::ordered_json(std::string(s))); }

// Each address stands alone: one that is refused or fails is passed over and the next is tried.
// The host is checked here too, since addresses also arrive from the pending queue.
void open_chat_by_phone(App& app, const std::string& label, const std::vector<std::string>& urls) {
  auto& host = app.host();
  if (!host.has_webview(label)) return;
  for (const auto& url : urls) {
    auto parsed = parse_url(url);
    if (!parsed || !whatsapp_family_host(app.services(), *parsed)) continue;
    auto phone = phone_of_query(parsed->query);
    if (!phone || phone->empty()) {
      log::write_log_line("navigation: deep link without phone param ignored");
      continue;
    }
    // Only a number reaches the page: any other text would be matched by
    // its digits and open some unrelated chat.
    const auto digits = phone_link_digits(*phone);
    if (!digits) {
      // Quoted as a literal so that a line break in the value is escaped and cannot start a log
      // line of its own; only the start of a long value is kept.
      log::write_log_line("deep link phone rejected: " + js_string_literal(text::utf8_prefix(*phone, 64)));
      continue;
    }
    // The page's answer, "no-bridge" included, is not read here, so the success line below says
    // that the script was handed over, not that a chat opened.
    const std::string script =
        "Promise.resolve(window.__ombrelinOpenChatByPhone ? window.__ombrelinOpenChatByPhone(" +
        js_string_literal(*digits) + ") : 'no-bridge').catch(function(){return 'no-bridge';});";
    if (auto s = host.eval(label, script); s) {
      log::write_log_line("navigation: deep link handed to account window (open by phone)");
    } else {
      log::write_log_line("navigation: deep link failed: " + s.error().message);
    }
  }
}

// The first match wins and the rest is ignored: a route goes before a deep link, and a link before
// any flag, so a link given together with "--toggle" is opened and the window is not toggled.
void handle_second_instance(App& app, const std::vector<std::string>& args) {
  if (auto route = parse_route_argument(args)) {
    log::write_log_line("single-instance: toast route payload for account " + route->first);
    queue_notification_route(app, route->first, std::move(route->second));
    return;
  }
  if (auto link = find_deep_link_argument(args)) {
    handle_deep_link(app, *link);
    return;
  }
  if (has_flag(args, "--test-ui")) {
    run_ui_diagnostic(app);
  } else if (has_flag(args, "--settings")) {
    open_settings_or_login(app);
  } else if (has_flag(args, "--test-notification")) {
    send_test_notification(app);
  } else if (has_flag(args, "--toggle")) {
    toggle_shell_window(app);
  } else if (has_flag(args, "--minimized")) {
    // A second launch asking to stay minimised changes nothing.
  } else {
    show_main_window(app);
  }
}

// The script clicks the first control labelled "you", waits 1.2 seconds for what that opens, and
// looks for the log-out button. author is true only when the credit element has text and directly
// follows the row of that button. A second click on the same control then undoes the first. The
// labels are compared in English, so a page in another language reports you=false and is not
// clicked.
std::string ui_diagnostic_script() {
  return R"JS((function ombreLinUiDiagnostic(){
var internals=window.__VELLUM_INTERNALS__;
if(!internals||typeof internals.invoke!=='function')return;
function log(msg){try{Promise.resolve(internals.invoke('dlog',{msg:String(msg).slice(0,280)})).catch(function(){});}catch(e){}}
function norm(s){return String(s||'').replace(/\s+/g,' ').trim().toLowerCase();}
var root=document.documentElement;
var theme=(root&&root.getAttribute('data-ombrelin-theme'))||'system';
var style=!!document.getElementById('ombrelin-chat-theme');
var host=document.getElementById('app')||root;
var surface=false;
try{surface=String(getComputedStyle(host).getPropertyValue('--WDS-background-surface-default')||'').trim()!=='';}catch(e){}
var credit=document.querySelectorAll('[id="ombrelin-author-credit"]').length;
var head='ui-check theme='+theme+' style='+style+' surface='+surface+' ordinary_credit='+credit;
var you=null;
var cands=document.querySelectorAll('button,[role="button"],[aria-label],[title]');
for(var i=0;i<cands.length;i++){var el=cands[i];
var label=el.getAttribute('aria-label')||el.getAttribute('title')||el.textContent;
if(norm(label)==='you'){you=el;break;}}
if(!you){log(head+' you=false');return;}
you.click();
setTimeout(function(){
var logout=null;
var items=document.querySelectorAll('span,div');
for(var j=0;j<items.length;j++){var t=norm(items[j].textContent);
if(t==='log out'||t==='logout'){logout=items[j].closest('button');break;}}
var author=false;
var card=document.getElementById('ombrelin-author-credit');
if(logout&&card){var row=logout.parentElement;
author=!!row&&card.parentElement===row.parentElement&&row.nextElementSibling===card&&
norm(card.textContent).length>0;}
log(head+' you=true logout='+(!!logout)+' author='+author);
try{you.click();}catch(e){}
},1200);
})();)JS";
}

}  // namespace vb::windows
