/*
 * Decides, from a fixed table of rules, whether something a page asks of the web engine may go
 * ahead. An ask's enum value is its row index, so the rows must stay in the order of EngineAsk; a
 * row out of place would apply one ask's rule to another. The five booleans of a row are, in
 * order, ever, needs_view_power, needs_press, while_locked and one_at_a_time, and decide reads
 * only these, while the texts after them describe the outcome. The table is constant; the one
 * state kept between calls is the time LogPace remembers.
 */
#include "platform/engine_asks.h"

namespace vb::platform {

// clang-format off
const std::array<AskRule, kEngineAskCount> kEngineAskRules{{
  {EngineAsk::print, "WebKitWebView::print",
   false, false, false, false, false,
   "a modal print dialog (its own main loop) over the page's window; Print to File writes the page",
   "nothing printed, nothing shown; logged once a minute per page, without the page's text",
   "nothing", "nothing", "nothing (window.print() of any frame)"},
  {EngineAsk::site_sign_in, "WebKitWebView::authenticate (not for a proxy)",
   false, false, false, false, false,
   "a sign-in dialog over the view quoting the site's realm; what is typed goes to the site",
   "answered without credentials and without a dialog: the page gets the server's 401; logged once a minute per page",
   "as unlocked", "as unlocked", "as unlocked"},
  {EngineAsk::proxy_sign_in, "WebKitWebView::authenticate (for the proxy)",
   true, false, false, true, false,
   "a sign-in dialog over the view",
   "the account's proxy credentials given, once; none or refused: the load fails, no dialog",
   "as unlocked (no window)", "as unlocked (no window)", "as unlocked (no window)"},
  {EngineAsk::full_screen, "WebKitWebView::enter-fullscreen (and the enable-fullscreen setting)",
   false, false, false, false, false,
   "the page's element fills the screen in the view's window",
   "off: with the setting off the engine leaves the API out (Element.requestFullscreen and "
   "document.fullscreenEnabled undefined: a call throws a TypeError); the signal is refused besides",
   "refused", "refused", "refused"},
  {EngineAsk::file_chooser, "WebKitWebView::run-file-chooser",
   true, true, true, false, true,
   "the desktop's file chooser for any request the engine lets through",
   "the program's chooser for the user's own press in an account page or the settings window "
   "(attachments, the settings import), one at a time, one per press; cancelled as the lock engages or the program ends",
   "refused (cancelled)", "refused: a new press of the user in the view is needed for each",
   "as the top page: the user's press in the view counts"},
  {EngineAsk::color_chooser, "WebKitWebView::run-color-chooser",
   false, false, false, false, false,
   "the desktop's colour chooser dialog", "refused (cancelled)", "refused", "refused", "refused"},
  {EngineAsk::option_menu, "WebKitWebView::show-option-menu",
   true, false, true, false, false,
   "the engine's popup menu of a <select>",
   "the program's own list of the options the engine hands over, for the user's own press in the view, one per press; "
   "closed with the page's value unchanged as the lock engages or the program ends",
   "refused, but in the lock window's own page", "refused (closed)", "as the top page: the user's press in the view counts"},
  {EngineAsk::context_menu, "WebKitWebView::context-menu",
   true, false, true, false, false,
   "the engine's page menu (Back, Reload, links, images, Inspect)",
   "the program's own pages: editing items only; remote pages: the engine's menu; for the user's press; "
   "dismissed as the lock engages or the program ends",
   "refused, but in the lock window's own page", "refused (no menu)", "as the top page: the user's press in the view counts"},
  {EngineAsk::script_dialog, "WebKitWebView::script-dialog",
   false, false, false, false, false,
   "a modal dialog over the view with the page's text (alert, confirm, prompt, leave page)",
   "answered at once without a dialog: alert dismissed, confirm false, prompt null, leaving allowed",
   "as unlocked", "as unlocked", "as unlocked"},
  {EngineAsk::permission, "WebKitWebView::permission-request",
   false, false, false, false, false,
   "each kind's own default (most deny); nothing shown",
   "denied, every kind (location, camera and microphone, notifications, pointer lock, storage access, "
   "clipboard, media keys); logged once a minute per page",
   "denied", "denied", "denied"},
  {EngineAsk::notification, "WebKitWebView::show-notification",
   false, false, false, false, false,
   "a desktop notification with the page's texts",
   "nothing shown: a page's notifications go through the program's own notice (its one door)",
   "nothing", "nothing", "nothing"},
}};

// These rows are descriptive text that decide does not consult, and no enum indexes them, so their
// order carries no meaning. The size is written here and in the header's declaration, and both
// must change with a new row; too few rows would still compile and leave blank entries at the end.
const std::array<SignalNote, 12> kEngineSignalNotes{{
  {"WebKitWebView::create", "none: no window unless the embedder builds one",
   "the program's new-window rules (a popup or call window of the account, for the user's act); never a local page"},
  {"WebKitWebView::decide-policy", "navigations followed, unknown types shown or ignored",
   "the program's navigation rules; a main-frame response the engine cannot show is downloaded; all refused while ending"},
  {"WebKitWebContext::download-started, WebKitDownload::decide-destination",
   "saved in the Downloads folder without asking", "the program's download rules (a free name it picks; a page's own bounded and cancelled at the lock), else cancelled"},
  {"WebKitWebView::run-as-modal", "a main loop of its own (showModalDialog)",
   "never reached: the engine no longer offers showModalDialog; the quit does not wait for a page's loop"},
  {"WebKitWebView::query-permission-state", "answers prompt", "kept: no window; every request is then denied"},
  {"WebKitWebView::insecure-content-detected", "nothing shown (active mixed content blocked by the engine)", "kept"},
  {"WebKitWebView::load-failed-with-tls-errors", "the load fails; no window",
   "kept: no exception for a page; only the test servers' certificates the program is given are trusted"},
  {"WebKitWebView::close", "nothing", "the program's own close of a window a page opened"},
  {"WebKitWebContext::initialize-notification-permissions", "no origin allowed", "kept"},
  {"WebKitWebContext::automation-started", "refused unless automation is allowed", "kept: automation is never allowed"},
  {"WebKitWebInspector::open-window and its kin", "the inspector's window",
   "developer extras off but for the end-to-end tests; no page can open it"},
  {"WebKitWebsiteDataManager", "no signals", "-"},
}};
// clang-format on

const AskRule& rule_of(EngineAsk ask) { return kEngineAskRules[static_cast<std::size_t>(ask)]; }

// Runs the row's conditions as a chain in which the first failure refuses. For example,
// file_chooser with locked false, view_power true and open_already true gets past the lock and
// power checks, then is refused as a second chooser, with the user's press still unused.
AskAnswer decide(EngineAsk ask, const AskFacts& facts, const std::function<bool()>& take_press) {
  const AskRule& rule = rule_of(ask);
  // A row with ever false ends here whatever the facts are, so its other four flags have no
  // effect.
  if (!rule.ever) return AskAnswer::refuse;
  // The lock window's own view arrives with locked false, which is how its option and context
  // menus still pass. Of the rows that can pass, only proxy_sign_in sets while_locked, so loads
  // through a proxy can still get credentials behind the lock.
  if (facts.locked && !rule.while_locked) return AskAnswer::refuse;
  if (rule.needs_view_power && !facts.view_power) return AskAnswer::refuse;
  // Only file_chooser sets this flag; for the other asks open_already is ignored.
  if (rule.one_at_a_time && facts.open_already) return AskAnswer::refuse;
  // Calling take_press uses up the press, so this check has to stay last. An empty function is
  // tested first, because calling one would throw, and counts as no press. Rows that need no
  // press, such as proxy_sign_in, never call it.
  if (rule.needs_press && !(take_press && take_press())) return AskAnswer::refuse;
  return AskAnswer::allow;
}

// The first call is due, since last_ starts empty. Calls at 0, 59 and 60 seconds answer true,
// false and true.
bool LogPace::due(std::chrono::steady_clock::time_point now) {
  if (last_ && now - *last_ < kPeriod) return false;
  // Moved only when a line is due: if refused calls moved it too, a page asking without pause
  // would push the next line back forever.
  last_ = now;
  return true;
}

}  // namespace vb::platform
