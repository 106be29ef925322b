/*
 * Simulates a desktop host in memory: windows, web views, trays, shortcuts and notifications are
 * entries in maps and lists that tests read and change directly. Operations look their target up
 * by label or id, answer not_found when it is absent, and otherwise change the stored state or
 * append to a record. Deferred work goes into one queue, which runs only when run_posted drains
 * it, either from a test or from run. Failures are arranged beforehand through error fields and
 * sets of labels that the operations consult.
 */
#include "fakes/fake_host.h"

#include <algorithm>

#include "framework/proxy_args.h"

namespace vb::testing {
namespace {

// Returns the bare unexpected value, so the same helper serves functions returning Status and
// those returning Result of some type.
std::unexpected<Error> missing(const std::string& what, const std::string& label) {
  return fail(Errc::not_found, what + " " + label + " not found");
}

}  // namespace

// The thread that constructs the host counts as the main thread from then on.
FakeHost::FakeHost() : main_thread_(std::this_thread::get_id()) {}

// Runs queued functions in posting order until the queue is empty and returns how many ran. Work
// posted by a running function is run and counted in the same call, so a function that always
// posts itself again would keep this from returning.
std::size_t FakeHost::run_posted() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> fn;
    {
      // The lock covers only taking the function out. It must be released before fn runs, because
      // fn may call post_main, which takes the same lock.
      std::lock_guard lock(posted_mu_);
      if (posted_.empty()) return ran;
      fn = std::move(posted_.front());
      posted_.pop_front();
    }
    fn();
    ++ran;
  }
}

// Gives a copy of the scripts recorded under the label, empty when there are none. Closing a web
// view does not drop its record, so scripts stay readable afterwards, until clear_scripts.
std::vector<std::string> FakeHost::scripts(const std::string& webview) const {
  auto it = scripts_.find(webview);
  return it == scripts_.end() ? std::vector<std::string>{} : it->second;
}

void FakeHost::clear_scripts() { scripts_.clear(); }

// Only queues, even when called on the main thread, so fn never runs inside this call. The lock
// guards the queue alone; the window and web view maps are used without it.
void FakeHost::post_main(std::function<void()> fn) {
  std::lock_guard lock(posted_mu_);
  posted_.push_back(std::move(fn));
}

bool FakeHost::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

FakeHost::Window* FakeHost::window(const std::string& label) {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : &it->second;
}
const FakeHost::Window* FakeHost::window(const std::string& label) const {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : &it->second;
}
FakeHost::WebView* FakeHost::webview(const std::string& label) {
  auto it = webviews.find(label);
  return it == webviews.end() ? nullptr : &it->second;
}

// Adds the window and, when the spec has a page, a web view of the same label that fills it. That
// shared label is why it must be free in both maps. The scripted error is checked first and leaves
// nothing created.
Status FakeHost::create_window(platform::WindowSpec desc) {
  if (create_window_error) return fail(*create_window_error);
  if (windows.contains(desc.label) || webviews.contains(desc.label))
    return fail(Errc::exists, "a window labelled " + desc.label + " already exists");
  Window w;
  w.visible = desc.visible;
  w.always_on_top = desc.always_on_top;
  // An unknown owner is dropped silently here, whereas set_window_owner reports it as not_found.
  if (desc.owner && windows.contains(*desc.owner)) w.owner = desc.owner;
  w.decorations = desc.decorations;
  w.content_protected = desc.content_protected;
  w.title = desc.title;
  w.size = desc.inner_size;
  w.min_size = desc.min_size;
  w.appearance = desc.appearance;
  // Copied because desc is moved into the window below, while the label is still needed as the map
  // key.
  const std::string label = desc.label;
  if (desc.webview) {
    WebView v;
    v.desc = *desc.webview;
    // The view takes the window's label, whatever label its own spec carried.
    v.desc.label = label;
    v.window = label;
    v.size = desc.inner_size;
    v.url = v.desc.page.value;
    webviews.emplace(label, std::move(v));
  }
  w.desc = std::move(desc);
  windows.emplace(label, std::move(w));
  return {};
}

bool FakeHost::has_window(const std::string& label) const { return windows.contains(label); }

std::vector<std::string> FakeHost::window_labels() const {
  std::vector<std::string> out;
  for (const auto& [k, _] : windows) out.push_back(k);
  return out;
}

// Defines an operation that needs an existing window. The body is pasted in with w and label in
// scope; it may hold several statements split by semicolons, but a comma outside parentheses would
// be read as another macro argument.
#define VB_FAKE_WINDOW_OP(name, body)                       \
  Status FakeHost::name(const std::string& label) {         \
    Window* w = window(label);                              \
    if (!w) return missing("window", label);                \
    body;                                                   \
    return {};                                              \
  }

// Showing is logged as well as stored, so a test can check its order against destroy entries in
// the same log.
VB_FAKE_WINDOW_OP(show_window, w->visible = true; window_log.push_back("show " + label))
VB_FAKE_WINDOW_OP(hide_window, w->visible = false)
// Focusing presents the window, as GTK does: a hidden window comes on screen.
VB_FAKE_WINDOW_OP(focus_window, w->focused = true; w->visible = true)
VB_FAKE_WINDOW_OP(minimize_window, w->minimized = true)
VB_FAKE_WINDOW_OP(unminimize_window, w->minimized = false)
VB_FAKE_WINDOW_OP(toggle_maximize_window, w->maximized = !w->maximized)
VB_FAKE_WINDOW_OP(center_window, (void)w)
VB_FAKE_WINDOW_OP(start_window_drag, (void)w)
#undef VB_FAKE_WINDOW_OP

Result<bool> FakeHost::is_window_maximized(const std::string& label) const {
  const Window* w = window(label);
  if (!w) return missing("window", label);
  return w->maximized;
}
Result<bool> FakeHost::is_window_minimized(const std::string& label) const {
  const Window* w = window(label);
  if (!w) return missing("window", label);
  return w->minimized;
}
Result<bool> FakeHost::is_window_visible(const std::string& label) const {
  const Window* w = window(label);
  if (!w) return missing("window", label);
  return w->visible;
}
Result<bool> FakeHost::is_window_focused(const std::string& label) const {
  const Window* w = window(label);
  if (!w) return missing("window", label);
  return w->focused;
}

Status FakeHost::close_window(const std::string& label) {
  Window* w = window(label);
  if (!w) return missing("window", label);
  // A handler that returns false keeps the window open, and the call still reports success. To
  // learn whether the window went away, ask has_window afterwards.
  if (w->desc.on_close_requested && !w->desc.on_close_requested()) return {};
  // The label is looked up afresh, so w is not used after the handler, which may itself have
  // changed the windows.
  return destroy_window(label);
}

// Removes the window without asking its close handler.
Status FakeHost::destroy_window(const std::string& label) {
  if (!windows.erase(label)) return missing("window", label);
  window_log.push_back("destroy " + label);
  // Drops the window's own page and its child views alike, including views listed in
  // lingering_webviews.
  std::erase_if(webviews, [&](const auto& kv) { return kv.second.window == label; });
  return {};
}

Status FakeHost::set_window_title(const std::string& label, const std::string& title) {
  Window* w = window(label);
  if (!w) return missing("window", label);
  w->title = title;
  return {};
}
Result<std::string> FakeHost::window_title(const std::string& label) const {
  const Window* w = window(label);
  if (!w) return missing("window", label);
  return w->title;
}
Status FakeHost::set_window_size(const std::string& label, platform::LogicalSize size) {
  Window* w = window(label);
  if (!w) return missing("window", label);
  w->size = size;
  return {};
}
Result<platform::LogicalSize> FakeHost::window_inner_size(const std::string& label) const {
  const Window* w = window(label);
  if (!w) return missing("window", label);
  return w->size;
}
Result<double> FakeHost::window_scale_factor(const std::string& label) const {
  if (!window(label)) return missing("window", label);
  // One display serves all windows, so they share its scale; without a display the scale is 1.0.
  return display ? display->scale_factor : 1.0;
}
Status FakeHost::set_window_min_size(const std::string& label, std::optional<platform::LogicalSize> size) {
  Window* w = window(label);
  if (!w) return missing("window", label);
  w->min_size = size;
  return {};
}
Status FakeHost::set_window_decorations(const std::string& label, bool on) {
  Window* w = window(label);
  if (!w) return missing("window", label);
  w->decorations = on;
  return {};
}
Status FakeHost::set_window_always_on_top(const std::string& label, bool on) {
  Window* w = window(label);
  if (!w) return missing("window", label);
  w->always_on_top = on;
  return {};
}
Result<bool> FakeHost::window_always_on_top(const std::string& label) const {
  const Window* w = window(label);
  if (!w) return missing("window", label);
  return w->always_on_top;
}
Status FakeHost::set_window_owner(const std::string& label, const std::optional<std::string>& owner) {
  Window* w = window(label);
  if (!w) return missing("window", label);
  // A named owner must exist, and a failure leaves the old owner in place. An empty optional
  // clears the owner.
  if (owner && !window(*owner)) return missing("window", *owner);
  w->owner = owner;
  return {};
}
// Checks the label but stores nothing, so the setting cannot be read back.
Status FakeHost::set_window_resizable(const std::string& label, bool) {
  if (!window(label)) return missing("window", label);
  return {};
}
Status FakeHost::set_window_content_protected(const std::string& label, bool on) {
  Window* w = window(label);
  if (!w) return missing("window", label);
  w->content_protected = on;
  return {};
}
Status FakeHost::set_window_icon(const std::string& label, const std::vector<std::uint8_t>&) {
  if (!window(label)) return missing("window", label);
  return {};
}
Status FakeHost::set_window_appearance(const std::string& label, platform::Appearance appearance) {
  Window* w = window(label);
  if (!w) return missing("window", label);
  // A label in this set fails although the window exists, and the window keeps its previous
  // appearance.
  if (appearance_failures.contains(label)) return fail(Errc::unavailable, "no appearance for " + label);
  w->appearance = appearance;
  return {};
}
Status FakeHost::set_window_background(const std::string& label, platform::Rgba) {
  if (!window(label)) return missing("window", label);
  return {};
}
std::optional<platform::DisplayInfo> FakeHost::main_display() const { return display; }

// Adds a view to an existing window. The label is checked against the other web views only, and
// all checks come before the count and the insertion, so a refused view leaves no trace.
Status FakeHost::add_child_webview(const std::string& window_label, platform::WebViewSpec desc) {
  if (!window(window_label)) return missing("window", window_label);
  if (webviews.contains(desc.label))
    return fail(Errc::exists, "a web view labelled " + desc.label + " already exists");
  // Proxy arguments the engine's layer refuses fail the view there too.
  if (!desc.opened_by) {
    // Only the verdict of the parse matters here; the parsed proxy is thrown away. Views with
    // opened_by set skip the check.
    if (auto proxy = framework::parse_proxy_args(desc.additional_browser_args, std::nullopt); !proxy)
      return fail(proxy.error());
  }
  // Counts successful additions and is not lowered when a view closes. Pages made by create_window
  // are not counted.
  ++webviews_built;
  WebView v;
  v.window = window_label;
  v.visible = desc.visible;
  v.zoom = desc.zoom;
  v.position = desc.position;
  v.size = desc.size;
  v.url = desc.page.value;
  const std::string label = desc.label;
  v.desc = std::move(desc);
  webviews.emplace(label, std::move(v));
  return {};
}

bool FakeHost::has_webview(const std::string& label) const { return webviews.contains(label); }

std::vector<std::string> FakeHost::webview_labels() const {
  std::vector<std::string> out;
  for (const auto& [k, _] : webviews) out.push_back(k);
  return out;
}

std::optional<std::string> FakeHost::webview_window(const std::string& label) const {
  auto it = webviews.find(label);
  if (it == webviews.end()) return std::nullopt;
  return it->second.window;
}

Status FakeHost::close_webview(const std::string& label) {
  if (!webviews.contains(label)) return missing("web view", label);
  // A lingering view stays in the map although closing reports success. has_webview remains true
  // and adding the same label fails with exists, until the label leaves the set and the view is
  // closed again, or its window is destroyed.
  if (!lingering_webviews.contains(label)) webviews.erase(label);
  return {};
}
Status FakeHost::remove_website_data(const std::optional<std::string>& store_id, const std::string& origin) {
  if (store_id) {
    // A store cannot be cleared while a view in the map uses it, and a lingering view still counts
    // as a user. Without a store id no view is checked. Only successful removals are recorded.
    for (const auto& [label, view] : webviews)
      if (view.desc.data_store_id == store_id) return fail(Errc::exists, "data store in use by " + label);
  }
  removed_website_data.emplace_back(store_id, origin);
  return {};
}
Status FakeHost::show_webview(const std::string& label) {
  WebView* v = webview(label);
  if (!v) return missing("web view", label);
  v->visible = true;
  return {};
}
Status FakeHost::hide_webview(const std::string& label) {
  WebView* v = webview(label);
  if (!v) return missing("web view", label);
  v->visible = false;
  return {};
}
Status FakeHost::focus_webview(const std::string& label) {
  if (!webview(label)) return missing("web view", label);
  return {};
}
Status FakeHost::set_webview_bounds(const std::string& label, platform::LogicalPosition pos,
                                    platform::LogicalSize size) {
  WebView* v = webview(label);
  if (!v) return missing("web view", label);
  v->position = pos;
  v->size = size;
  return {};
}
Status FakeHost::set_webview_zoom(const std::string& label, double zoom) {
  WebView* v = webview(label);
  if (!v) return missing("web view", label);
  v->zoom = zoom;
  return {};
}
Status FakeHost::set_webview_background(const std::string& label, platform::Rgba) {
  if (!webview(label)) return missing("web view", label);
  return {};
}
Result<std::string> FakeHost::webview_url(const std::string& label) const {
  auto it = webviews.find(label);
  if (it == webviews.end()) return missing("web view", label);
  return it->second.url;
}
Status FakeHost::navigate_webview(const std::string& label, const platform::PageSource& page) {
  WebView* v = webview(label);
  if (!v) return missing("web view", label);
  // Only the current url changes; desc.page still holds the page the view was created with.
  v->url = page.value;
  return {};
}

Status FakeHost::show_webview_notice(const std::string& label, const platform::WebViewNotice& notice) {
  WebView* v = webview(label);
  if (!v) return missing("web view", label);
  v->notice = notice;
  return {};
}

Status FakeHost::clear_webview_notice(const std::string& label) {
  WebView* v = webview(label);
  if (!v) return missing("web view", label);
  v->notice.reset();
  return {};
}

Status FakeHost::eval(const std::string& webview_label, const std::string& script) {
  if (!webviews.contains(webview_label)) return missing("web view", webview_label);
  // A failing page is checked before recording, so its scripts do not appear in scripts().
  if (eval_failures.contains(webview_label)) return fail(Errc::unavailable, "page of " + webview_label + " is gone");
  scripts_[webview_label].push_back(script);
  return {};
}

// Records the script and computes the answer at once, but delivers it through the queue: done runs
// at the next run_posted, not during this call. For an unknown view done is never called. Labels
// in eval_failures are not consulted here.
Status FakeHost::eval_with_result(const std::string& webview_label, const std::string& script,
                                  std::function<void(Result<nlohmann::json>)> done) {
  if (!webviews.contains(webview_label)) return missing("web view", webview_label);
  scripts_[webview_label].push_back(script);
  // Without an eval_answer function the result is JSON null.
  Result<nlohmann::json> answer = eval_answer ? eval_answer(webview_label, script) : nlohmann::json(nullptr);
  // The lambda is mutable because the captured answer is moved out when it is delivered.
  post_main([done = std::move(done), answer = std::move(answer)]() mutable { done(std::move(answer)); });
  return {};
}

Status FakeHost::click_webview(const std::string& label, platform::LogicalPosition point) {
  const WebView* v = webview(label);
  if (!v) return missing("web view", label);
  const Window* w = window(v->window);
  // Both the view and its window must be visible and the window not minimized, otherwise the click
  // is refused.
  if (!v->visible || !w || !w->visible || w->minimized)
    return fail(Errc::unavailable, "web view " + label + " is not shown");
  // The point is in page units and the size in window units, so the zoom converts between them. In
  // a view 400 wide at zoom 1.5, x = 200 lands at 300 and is accepted, while x = 300 lands at 450
  // and is refused. The right and bottom edges are outside.
  const double x = point.x * v->zoom;
  const double y = point.y * v->zoom;
  if (x < 0 || y < 0 || x >= v->size.width || y >= v->size.height)
    return fail(Errc::invalid, "point outside web view " + label);
  // The point is recorded as passed, before zoom.
  clicks.emplace_back(label, point);
  return {};
}

// Each recorded press can be used once: with a count of 2, two calls return true and the third
// returns false.
bool FakeHost::take_user_activation(const std::string& label) {
  const auto it = user_presses.find(label);
  if (it == user_presses.end() || it->second <= 0) return false;
  --it->second;
  return true;
}

bool FakeHost::take_user_activation_for_link(const std::string& label, const std::string& url) {
  const auto link = pressed_links.find(label);
  // The url must match the pressed link exactly. A mismatch returns before a press is used up, so
  // it stays available to a later call.
  if (link == pressed_links.end() || link->second != url) return false;
  return take_user_activation(label);
}

// Only stores the code; nothing stops here. run returns it once the queue is drained, and a later
// call overwrites an earlier one.
void FakeHost::exit(int code) { exit_code = code; }

Result<std::uint64_t> FakeHost::system_idle_ms() { return idle_ms; }

Status FakeHost::show_notification(const std::string& title, const std::string& body,
                                   std::function<void()> on_click, const std::string& group) {
  if (notification_error) return fail(*notification_error);
  // The click handler is kept with the entry and not called here; a test can invoke it to act as
  // the user.
  notifications.push_back({title, body, std::move(on_click), group});
  return {};
}

Status FakeHost::register_global_shortcut(const std::string& accelerator) {
  // Compared as plain text, so "Ctrl+K" and "ctrl+k" count as two shortcuts.
  if (std::find(shortcuts.begin(), shortcuts.end(), accelerator) != shortcuts.end())
    return fail(Errc::exists, accelerator + " is already registered");
  shortcuts.push_back(accelerator);
  return {};
}
Status FakeHost::unregister_global_shortcut(const std::string& accelerator) {
  // Removing a shortcut that is not registered succeeds.
  std::erase(shortcuts, accelerator);
  return {};
}
Status FakeHost::unregister_all_global_shortcuts() {
  // With a scripted error the registered shortcuts stay in place.
  if (unregister_error) return fail(*unregister_error);
  shortcuts.clear();
  return {};
}

Status FakeHost::create_tray(platform::TraySpec tray) {
  if (trays.contains(tray.id)) return fail(Errc::exists, "tray " + tray.id + " already exists");
  // Copied first because the tray, which owns the id, is moved in the next line.
  const std::string id = tray.id;
  trays.emplace(id, std::move(tray));
  return {};
}

bool FakeHost::has_tray(const std::string& id) const { return trays.contains(id); }

Status FakeHost::set_tray_menu(const std::string& id, std::vector<platform::TrayMenuEntry> entries) {
  if (!trays.contains(id)) return fail(Errc::not_found, "no tray " + id);
  if (tray_menu_error) return fail(*tray_menu_error);
  // What a tray shows is kept apart from its spec, and the entry appears with the first setter
  // that gets this far. The initial menu of the spec is not copied in, and menu_sets counts only
  // successful changes.
  auto& shown = tray_shown[id];
  shown.menu = std::move(entries);
  ++shown.menu_sets;
  return {};
}

Status FakeHost::set_tray_tooltip(const std::string& id, const std::string& text) {
  if (!trays.contains(id)) return fail(Errc::not_found, "no tray " + id);
  tray_shown[id].tooltip = text;
  return {};
}

Status FakeHost::set_tray_title(const std::string& id, const std::optional<std::string>& title) {
  if (!trays.contains(id)) return fail(Errc::not_found, "no tray " + id);
  auto& shown = tray_shown[id];
  // An empty optional is stored as well and counts as a change.
  shown.title = title;
  ++shown.title_sets;
  return {};
}

Status FakeHost::set_tray_icon(const std::string& id, const std::vector<std::uint8_t>& png) {
  if (!trays.contains(id)) return fail(Errc::not_found, "no tray " + id);
  // A PNG signature is eight bytes long; only that length and the first two bytes are checked. The
  // image itself is not kept, just the number of accepted icons.
  if (png.size() < 8 || png[0] != 0x89 || png[1] != 'P') return fail(Errc::invalid, "not a PNG image");
  ++tray_shown[id].icon_sets;
  return {};
}

Status FakeHost::set_badge_count(const std::string& window_label, std::optional<std::int64_t> count) {
  if (!window(window_label)) return fail(Errc::not_found, "no window " + window_label);
  // Keeps the history of values in call order, empty ones included, without noting which window
  // they were for.
  badges.push_back(count);
  return {};
}

// Runs on_ready, drains the queue once and returns instead of waiting for events. If on_ready
// fails the result is 1 and queued work stays unrun; without a call to exit the result is 0.
int FakeHost::run(platform::HostDelegate& delegate) {
  if (auto s = delegate.on_ready(); !s) return 1;
  run_posted();
  return exit_code.value_or(0);
}

}  // namespace vb::testing
