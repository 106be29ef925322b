#include "platform/gtk/gtk_host.h"

#include <gdk/gdk.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include <fmt/format.h>

#include "core/log.h"
#include "platform/gtk/gtk_state.h"
#include "platform/page_api.h"
#include "platform/rendering.h"

namespace vb::platform {

using gtk::Binding;
using gtk::connect;
using gtk::GRefPtr;
using gtk::guarded;
using gtk::lock;
using gtk::to_px;
using gtk::GUniquePtr;
using gtk::ViewRec;
using gtk::WindowRec;

namespace {

std::unexpected<Error> not_found(std::string_view what, const std::string& label) {
  return fail(Errc::not_found, fmt::format("{} {} not found", what, label));
}

// ---------------------------------------------------------------------------
// Window signal handlers

gboolean on_delete_event(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto state = lock(data);
  if (!state) return FALSE;
  const auto& label = static_cast<Binding*>(data)->label;
  gboolean keep = FALSE;
  guarded(state.get(), "close request", [&] {
    WindowRec* rec = state->window_of(label, widget);
    if (!rec) return;
    state->emit_window_event(label, WindowEvent{WindowEvent::Kind::close_requested, {}, {}});
    rec = state->window_of(label, widget);
    if (!rec) return;
    auto ask = rec->on_close_requested;
    if (ask && !ask()) keep = TRUE;
  });
  return keep;
}

void on_window_destroy(GtkWidget* widget, gpointer data) {
  auto state = lock(data);
  if (!state) return;
  const auto label = static_cast<Binding*>(data)->label;
  guarded(state.get(), "window destroyed", [&] {
    WindowRec* rec = state->window_of(label, widget);
    if (!rec) return;
    state->remember_geometry(*rec);
    auto keep_alive = std::move(state->windows[label]);
    state->windows.erase(label);
    std::vector<std::string> gone;
    for (const auto& [view_label, view] : state->views)
      if (view->window_label == label) gone.push_back(view_label);
    for (const auto& v : gone) {
      state->views.erase(v);
      state->webview_reset(v);
    }
    state->save_window_states_now();
    const auto on_event = keep_alive->on_event;
    keep_alive.reset();
    if (on_event) on_event(WindowEvent{WindowEvent::Kind::destroyed, {}, {}});
    if (state->delegate) state->delegate->on_window_event(label, WindowEvent{WindowEvent::Kind::destroyed, {}, {}});
  });
}

// Reads the window's size and position once GTK has taken in a configure
// event (its own handler runs after ours and may stop the emission).
void check_geometry(const std::shared_ptr<GtkHost::State>& state, const std::string& label, const void* widget) {
  WindowRec* rec = state->window_of(label, widget);
  if (!rec) return;
  rec->geometry_check_pending = false;
  int w = 0, h = 0, x = 0, y = 0;
  gtk_window_get_size(rec->window.get(), &w, &h);
  gtk_window_get_position(rec->window.get(), &x, &y);
  const LogicalSize size{static_cast<double>(w), static_cast<double>(h)};
  const LogicalPosition pos{static_cast<double>(x), static_cast<double>(y)};
  const bool resized = size != rec->last_size;
  const bool moved = pos != rec->last_position;
  rec->last_size = size;
  rec->last_position = pos;
  state->remember_geometry(*rec);
  if (resized || moved) state->schedule_window_state_save();
  if (resized) state->emit_window_event(label, WindowEvent{WindowEvent::Kind::resized, size, {}});
  if (moved && state->window_of(label, widget))
    state->emit_window_event(label, WindowEvent{WindowEvent::Kind::moved, {}, pos});
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto state = lock(data);
  if (!state) return FALSE;
  const auto& label = static_cast<Binding*>(data)->label;
  WindowRec* rec = state->window_of(label, widget);
  if (!rec || rec->geometry_check_pending) return FALSE;
  rec->geometry_check_pending = true;
  auto* binding = new Binding(*static_cast<Binding*>(data));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        auto* b = static_cast<Binding*>(d);
        if (auto st = b->state.lock()) guarded(st.get(), "window geometry", [&] { check_geometry(st, b->label, b->widget); });
        return G_SOURCE_REMOVE;
      },
      binding, [](gpointer d) { delete static_cast<Binding*>(d); });
  return FALSE;
}

gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data) {
  auto state = lock(data);
  if (!state) return FALSE;
  const auto& label = static_cast<Binding*>(data)->label;
  guarded(state.get(), "window state", [&] {
    WindowRec* rec = state->window_of(label, widget);
    if (!rec) return;
    const auto s = event->new_window_state;
    rec->minimized = (s & GDK_WINDOW_STATE_ICONIFIED) != 0;
    rec->maximized = (s & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    rec->fullscreen = (s & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    state->remember_geometry(*rec);
    state->schedule_window_state_save();
  });
  return FALSE;
}

// A window says its pin again each time it is mapped, pinned or not: window
// managers drop a withdrawn window's states (_NET_WM_STATE), and GTK, which
// keeps the pin of a hidden window from what it last knew, may map it again
// without the pin, or with one set before it was first shown and turned
// off since (seen after a hide and a show).
void on_window_map(GtkWidget* widget, gpointer data) {
  auto state = lock(data);
  if (!state) return;
  const auto& label = static_cast<Binding*>(data)->label;
  guarded(state.get(), "window map", [&] {
    WindowRec* rec = state->window_of(label, widget);
    if (rec) gtk_window_set_keep_above(rec->window.get(), rec->always_on_top);
  });
}

// Tells the window manager again which window |win| belongs to. A window
// manager links a window to its owner when it takes the window in or the
// hint changes, and only to an owner it manages then (openbox): a window
// shown before its owner (after the lock, the owner hidden to the tray)
// stays unlinked, below a pinned owner, until the hint is written anew.
void announce_owner(GtkWindow* win) {
  if (GtkWindow* owner = gtk_window_get_transient_for(win)) gtk_window_set_transient_for(win, owner);
}

// Once a window is on screen (the window manager has taken it in), the shown
// windows that belong to it are linked to it again.
gboolean on_window_mapped(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto state = lock(data);
  if (!state) return FALSE;
  const auto& label = static_cast<Binding*>(data)->label;
  guarded(state.get(), "window mapped", [&] {
    WindowRec* rec = state->window_of(label, widget);
    if (!rec) return;
    for (const auto& [other, owned] : state->windows) {
      GtkWindow* win = owned->window.get();
      if (other != label && gtk_window_get_transient_for(win) == rec->window.get() &&
          gtk_widget_get_mapped(GTK_WIDGET(win)))
        announce_owner(win);
    }
  });
  return FALSE;
}

gboolean on_focus_change(GtkWidget* widget, GdkEventFocus* event, gpointer data) {
  auto state = lock(data);
  if (!state) return FALSE;
  const auto& label = static_cast<Binding*>(data)->label;
  guarded(state.get(), "window focus", [&] {
    if (!state->window_of(label, widget)) return;
    const auto kind = event->in ? WindowEvent::Kind::focused : WindowEvent::Kind::unfocused;
    state->emit_window_event(label, WindowEvent{kind, {}, {}});
  });
  return FALSE;
}

Result<GRefPtr<GdkPixbuf>> decode_png(const std::vector<std::uint8_t>& png) {
  auto loader = GRefPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return fail(Errc::unavailable, "no PNG decoder");
  GError* raw_error = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &raw_error) != FALSE;
  GUniquePtr<GError> error(raw_error);
  raw_error = nullptr;
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &raw_error : nullptr) != FALSE;
  GUniquePtr<GError> close_error(raw_error);
  if (!written || !closed) {
    const GError* e = error ? error.get() : close_error.get();
    return fail(Errc::parse, fmt::format("cannot decode the icon: {}", e ? e->message : "invalid PNG"));
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pixbuf) return fail(Errc::parse, "cannot decode the icon");
  return GRefPtr<GdkPixbuf>::ref(pixbuf);
}

// The termination signals end the program the way its own quit does: the
// loop ends, window state is saved and the web views and their data stores
// are closed, so that the engine writes their website data (cookies, service
// workers) before the process goes. Dying on the signal would lose them.
// The first signal quits; the later ones, and those that come while the
// program quits by its own means, are ignored to the end of the process
// (gtk::SignalWatch).
struct SignalHook {
  std::weak_ptr<GtkHost::State> state;
};

gboolean on_quit_signal(gpointer data) {
  const auto* hook = static_cast<SignalHook*>(data);
  if (auto state = hook->state.lock()) {
    state->quit_requested = true;
    if (gtk_main_level() > 0) gtk_main_quit();
    // A dialog that runs a loop of its own would hold the quit until its
    // user closed it.
    guarded(state.get(), "quit", [&] { state->close_engine_windows(); });
  }
  return G_SOURCE_REMOVE;
}

// On the watch's thread: the host is closing from now on, whatever the main
// thread is busy with; the quit itself goes ahead of the loop's other work.
// The signal taken is said at once, on standard error (the log sink is the
// main thread's, which may be busy for a while yet, or past its loop).
void quit_on_signals(const std::shared_ptr<GtkHost::State>& state) {
  state->signal_watch = std::make_unique<gtk::SignalWatch>(
      [closing = state->closing, weak = std::weak_ptr<GtkHost::State>(state)](int signum) {
        const std::string said = fmt::format("platform: signal {} received: quitting\n", signum);
        static_cast<void>(::write(STDERR_FILENO, said.data(), said.size()));
        closing->store(true);
        g_main_context_invoke_full(nullptr, G_PRIORITY_HIGH, on_quit_signal, new SignalHook{weak},
                                   [](gpointer d) { delete static_cast<SignalHook*>(d); });
      });
}

}  // namespace

// ---------------------------------------------------------------------------
// State

GtkHost::State::~State() {
  remove_shortcut_filter();
  if (xembed_handler) g_signal_handler_disconnect(xembed_selection, xembed_handler);
  if (window_state_timer) g_source_remove(window_state_timer);
}

void GtkHost::State::log(const std::string& message) const {
  try {
    if (options.log) {
      options.log("platform: " + message);
    } else {
      std::cerr << "platform: " << message << '\n';
    }
  } catch (...) {
  }
}

WindowRec* GtkHost::State::window(const std::string& label) const {
  const auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.get();
}

ViewRec* GtkHost::State::view(const std::string& label) const {
  const auto it = views.find(label);
  return it == views.end() ? nullptr : it->second.get();
}

ViewRec* GtkHost::State::view_of(const std::string& label, const void* widget) const {
  ViewRec* rec = view(label);
  return rec && static_cast<const void*>(rec->view.get()) == widget ? rec : nullptr;
}

WindowRec* GtkHost::State::window_of(const std::string& label, const void* widget) const {
  WindowRec* rec = window(label);
  return rec && static_cast<const void*>(rec->window.get()) == widget ? rec : nullptr;
}

void GtkHost::State::emit_window_event(const std::string& label, const WindowEvent& event) {
  if (WindowRec* rec = window(label)) {
    const auto on_event = rec->on_event;  // the handler may destroy the window
    if (on_event) on_event(event);
  }
  if (delegate) delegate->on_window_event(label, event);
}

void GtkHost::State::webview_reset(const std::string& label) {
  if (delegate) delegate->on_webview_reset(label);
}

void GtkHost::State::remember_geometry(WindowRec& rec) {
  if (window_state_file.empty()) return;
  GtkWindow* win = rec.window.get();
  if (!rec.maximized && !rec.fullscreen && !rec.minimized && gtk_widget_get_realized(GTK_WIDGET(win))) {
    gtk_window_get_size(win, &rec.normal.width, &rec.normal.height);
    gtk_window_get_position(win, &rec.normal.x, &rec.normal.y);
  }
  if (rec.normal.width <= 0 || rec.normal.height <= 0) return;
  rec.normal.maximized = rec.maximized;
  rec.normal.fullscreen = rec.fullscreen;
  window_states[rec.label] = rec.normal;
}

void GtkHost::State::schedule_window_state_save() {
  if (window_state_file.empty() || window_state_timer) return;
  auto* weak = new std::weak_ptr<State>(weak_from_this());
  window_state_timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT_IDLE, 500,
      [](gpointer data) -> gboolean {
        if (auto state = static_cast<std::weak_ptr<State>*>(data)->lock()) {
          state->window_state_timer = 0;
          guarded(state.get(), "window state save", [&] { state->save_window_states_now(); });
        }
        return G_SOURCE_REMOVE;
      },
      weak, [](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); });
}

void GtkHost::State::save_window_states_now() {
  if (window_state_file.empty()) return;
  for (auto& [label, rec] : windows) remember_geometry(*rec);
  if (auto saved = framework::save_window_states(window_state_file, window_states); !saved)
    log("window state not saved: " + saved.error().message);
}

// ---------------------------------------------------------------------------
// Creation and the loop

GtkHost::GtkHost(std::shared_ptr<State> state) : state_(std::move(state)) {}

GtkHost::~GtkHost() {
  if (!state_) return;
  // What was posted for this host and has not run never will.
  state_->posted->close();
  guarded(state_.get(), "shutdown", [&] { state_->save_window_states_now(); });
  static_cast<void>(unregister_all_global_shortcuts());
  state_->delegate = nullptr;
  // Destroying the widgets runs their handlers, which find no delegate now.
  std::vector<GRefPtr<GtkWindow>> windows;
  for (const auto& [label, rec] : state_->windows) windows.push_back(rec->window);
  for (auto& w : windows) gtk_widget_destroy(GTK_WIDGET(w.get()));
  state_->views.clear();
  state_->windows.clear();
  state_->stores.clear();
}

Result<std::unique_ptr<GtkHost>> GtkHost::create(HostOptions options) {
  if (options.data_dir.empty()) return fail(Errc::invalid, "the host needs a data directory");
  if (!gtk_init_check(nullptr, nullptr)) return fail(Errc::unavailable, "cannot open the display");

  gtk::make_freed_memory_returnable();
  auto state = std::make_shared<State>();
  state->main_thread = std::this_thread::get_id();
  state->draw_without_compositing =
      draw_without_compositing("/dev/dri", std::getenv("WEBKIT_FORCE_COMPOSITING_MODE") != nullptr);
  if (!options.page_api_script.empty()) {
    state->page_api = options.page_api_script;
  } else {
    auto api = page_api_script();
    if (!api) return fail(api.error());
    state->page_api = std::move(*api);
  }
  auto watch = press_watch_script();
  if (!watch) return fail(watch.error());
  state->press_watch = std::move(*watch);
#ifdef VB_BENCH_SWITCHES
  // The press benchmark's program without the watch (bench builds only).
  if (const char* off = std::getenv("VB_BENCH_PRESS_WATCH"); off && std::string_view(off) == "off")
    state->press_watch.clear();
#endif

  std::filesystem::path webext = options.webext_dir;
  if (webext.empty()) {
    webext = VB_WEBEXT_BUILD_DIR;
    if (!std::filesystem::exists(webext / "libvb_webext.so")) webext = VB_WEBEXT_INSTALL_DIR;
  }
  if (!std::filesystem::exists(webext / "libvb_webext.so"))
    return fail(Errc::unavailable, fmt::format("the web-process extension is missing from {}", webext.string()));
  state->webext_dir = webext;

  if (!options.default_window_icon_rgba.empty()) {
    constexpr int kSide = 32;
    if (options.default_window_icon_rgba.size() == kSide * kSide * 4) {
      auto bytes = GRefPtr<GBytes>::adopt(
          g_bytes_new(options.default_window_icon_rgba.data(), options.default_window_icon_rgba.size()));
      auto icon = GRefPtr<GdkPixbuf>::adopt(
          gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, kSide, kSide, kSide * 4));
      if (icon) gtk_window_set_default_icon(icon.get());
    } else {
      state->log("default window icon ignored: not 32 x 32 RGBA");
    }
  }
  if (!options.window_state_file.empty()) {
    state->window_state_file = options.window_state_file;
    auto loaded = framework::load_window_states_or_set_aside(state->window_state_file);
    state->window_states = std::move(loaded.states);
    if (!loaded.problem.empty()) {
      state->log(loaded.problem);
      // Logged once setup has started this run's log.
      state->window_state_problem = std::move(loaded.problem);
    }
  }
  state->options = std::move(options);
  quit_on_signals(state);
  return std::unique_ptr<GtkHost>(new GtkHost(std::move(state)));
}

int GtkHost::run(HostDelegate& delegate) {
  state_->delegate = &delegate;
  state_->quit_requested = false;
  std::optional<Error> setup_error;
  struct Ready {
    std::weak_ptr<State> state;
    std::optional<Error>* error;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* ready = static_cast<Ready*>(data);
        auto state = ready->state.lock();
        if (!state || !state->delegate) return G_SOURCE_REMOVE;
        guarded(state.get(), "setup", [&] {
          if (auto s = state->delegate->on_ready(); !s) {
            *ready->error = s.error();
            state->exit_code = 1;
            if (gtk_main_level() > 0) gtk_main_quit();
          }
          if (!state->window_state_problem.empty()) {
            vb::log::write_log_line(state->window_state_problem);
            state->window_state_problem.clear();
          }
          if (state->draw_without_compositing)
            vb::log::write_log_line("rendering: no GPU render node; the pages draw without compositing");
        });
        return G_SOURCE_REMOVE;
      },
      new Ready{state_, &setup_error}, [](gpointer data) { delete static_cast<Ready*>(data); });
  if (!state_->quit_requested) gtk_main();
  // However the loop ended, the program is on its way out: a signal from now
  // on cuts nothing short.
  if (state_->signal_watch) state_->signal_watch->begin_ending();
  // Nothing posted runs any more: a worker waiting for its closure hears so
  // now rather than never (the program's exit waits for the workers).
  state_->closing->store(true);
  state_->posted->close();
  guarded(state_.get(), "exit", [&] { state_->save_window_states_now(); });
  state_->delegate = nullptr;
  if (setup_error) {
    state_->log("setup failed: " + setup_error->message);
    return 1;
  }
  return state_->exit_code;
}

void GtkHost::set_delegate(HostDelegate* delegate) { state_->delegate = delegate; }

bool GtkHost::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A ticking source so that the blocking iteration wakes up to look at the clock.
  const guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = false;
  while (true) {
    if (done()) {
      ok = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return ok;
}

void GtkHost::post_main(std::function<void()> fn) { state_->posted->post(std::move(fn)); }

bool GtkHost::is_main_thread() const { return std::this_thread::get_id() == state_->main_thread; }

void GtkHost::exit(int code) {
  state_->exit_code = code;
  state_->quit_requested = true;
  state_->closing->store(true);
  if (state_->signal_watch) state_->signal_watch->begin_ending();
  if (gtk_main_level() > 0) gtk_main_quit();
  // A dialog that runs a loop of its own would hold the quit until its
  // user closed it.
  guarded(state_.get(), "quit", [&] { state_->close_engine_windows(); });
  // Said once the end has begun: a signal from now on is ignored.
  state_->log(fmt::format("quitting (status {})", code));
}

// ---------------------------------------------------------------------------
// Windows

Status GtkHost::create_window(WindowSpec desc) {
  auto& st = *state_;
  if (desc.label.empty()) return fail(Errc::invalid, "a window needs a label");
  if (st.window(desc.label) || st.view(desc.label))
    return fail(Errc::exists, fmt::format("a window labelled {} already exists", desc.label));

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto rec = std::make_unique<WindowRec>();
  rec->label = desc.label;
  rec->window = GRefPtr<GtkWindow>::ref(GTK_WINDOW(widget));
  rec->on_close_requested = std::move(desc.on_close_requested);
  rec->on_event = std::move(desc.on_event);
  GtkWindow* win = rec->window.get();

  gtk_window_set_title(win, desc.title.c_str());
  gtk_window_set_default_size(win, to_px(desc.inner_size.width), to_px(desc.inner_size.height));
  gtk_window_set_resizable(win, desc.resizable);
  gtk_window_set_decorated(win, desc.decorations);
  if (desc.always_on_top) {
    gtk_window_set_keep_above(win, TRUE);
    rec->always_on_top = true;
  }
  if (desc.owner)
    if (WindowRec* owner = st.window(*desc.owner)) gtk_window_set_transient_for(win, owner->window.get());
  if (desc.min_size) {
    GdkGeometry geometry{};
    geometry.min_width = to_px(desc.min_size->width);
    geometry.min_height = to_px(desc.min_size->height);
    gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }

  const std::string label = desc.label;
  if (desc.webview) {
    desc.webview->label = label;
    rec->has_own_view = true;
    rec->holder = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(win), rec->holder);
    gtk_widget_show(rec->holder);
  } else {
    rec->layout = gtk_layout_new(nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(win), rec->layout);
    gtk_widget_show(rec->layout);
  }

  const Binding binding{state_, label, widget};
  connect(widget, "delete-event", G_CALLBACK(on_delete_event), binding);
  connect(widget, "destroy", G_CALLBACK(on_window_destroy), binding);
  connect(widget, "configure-event", G_CALLBACK(on_configure), binding);
  connect(widget, "window-state-event", G_CALLBACK(on_window_state), binding);
  connect(widget, "map", G_CALLBACK(on_window_map), binding);
  connect(widget, "map-event", G_CALLBACK(on_window_mapped), binding);
  connect(widget, "focus-in-event", G_CALLBACK(on_focus_change), binding);
  connect(widget, "focus-out-event", G_CALLBACK(on_focus_change), binding);
  connect(widget, "key-press-event", G_CALLBACK(gtk::on_window_key_down), binding);
  connect(widget, "key-release-event", G_CALLBACK(gtk::on_window_key_up), binding);
  connect(widget, "focus-in-event", G_CALLBACK(gtk::on_window_keys_back), binding);
  connect(widget, "key-press-event", G_CALLBACK(gtk::on_unclaimed_key), binding, true);

  // Saved geometry wins over the requested one.
  bool restored_position = false;
  bool restore_maximized = false;
  if (!st.window_state_file.empty()) {
    if (const auto it = st.window_states.find(label); it != st.window_states.end()) {
      const auto& g = it->second;
      gtk_window_set_default_size(win, g.width, g.height);
      gtk_window_move(win, g.x, g.y);
      rec->normal = g;
      restored_position = true;
      restore_maximized = g.maximized;
    }
  }
  if (desc.centered && !restored_position) gtk_window_set_position(win, GTK_WIN_POS_CENTER);

  st.windows.emplace(label, std::move(rec));

  if (desc.webview) {
    if (auto added = add_child_webview(label, std::move(*desc.webview)); !added) {
      static_cast<void>(destroy_window(label));
      return added;
    }
  }
  if (!desc.icon_png.empty()) {
    if (auto s = set_window_icon(label, desc.icon_png); !s) st.log(s.error().message);
  }
  if (desc.appearance) {
    if (auto s = set_window_appearance(label, *desc.appearance); !s) st.log(s.error().message);
  }
  if (desc.background) {
    if (auto s = set_window_background(label, *desc.background); !s) st.log(s.error().message);
  }
  if (desc.content_protected) {
    if (auto s = set_window_content_protected(label, true); !s) st.log(s.error().message);
  }
  if (restore_maximized) gtk_window_maximize(win);
  if (desc.visible) gtk_widget_show(widget);
  return {};
}

bool GtkHost::has_window(const std::string& label) const { return state_->window(label) != nullptr; }

std::vector<std::string> GtkHost::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, rec] : state_->windows) labels.push_back(label);
  return labels;
}

#define VB_WINDOW_OR_FAIL(rec, label)                     \
  WindowRec* rec = state_->window(label);                 \
  if (!(rec)) return not_found("window", label)

// A window hidden (to the tray, by the lock) comes back where it was.
Status GtkHost::show_window(const std::string& label) {
  VB_WINDOW_OR_FAIL(rec, label);
  GtkWidget* widget = GTK_WIDGET(rec->window.get());
  if (!gtk_widget_get_visible(widget)) {
    if (rec->hidden_at) gtk_window_move(rec->window.get(), rec->hidden_at->first, rec->hidden_at->second);
    // The pin the program holds now, not the one GDK kept for the window
    // from before (a pin set while it was hidden, then turned off): GDK
    // writes its own into the window's first states.
    gtk_window_set_keep_above(rec->window.get(), rec->always_on_top);
  }
  gtk_widget_show(widget);
  return {};
}

Status GtkHost::hide_window(const std::string& label) {
  VB_WINDOW_OR_FAIL(rec, label);
  GtkWidget* widget = GTK_WIDGET(rec->window.get());
  if (gtk_widget_get_visible(widget) && gtk_widget_get_realized(widget) && !rec->minimized && !rec->maximized &&
      !rec->fullscreen) {
    int x = 0, y = 0;
    gtk_window_get_position(rec->window.get(), &x, &y);
    rec->hidden_at = std::pair{x, y};
  }
  gtk_widget_hide(widget);
  return {};
}

Status GtkHost::focus_window(const std::string& label) {
  VB_WINDOW_OR_FAIL(rec, label);
  // Brought forward by a click on a notification: the server's token for
  // the click lets the window manager give it the focus.
  if (!state_->activation_token.empty())
    gtk_window_set_startup_id(rec->window.get(), state_->activation_token.c_str());
  // Brought forward, a window that belongs to another comes above it, also
  // where the window manager had lost the link.
  announce_owner(rec->window.get());
  gtk_window_present_with_time(rec->window.get(), GDK_CURRENT_TIME);
  return {};
}

Status GtkHost::minimize_window(const std::string& label) {
  VB_WINDOW_OR_FAIL(rec, label);
  gtk_window_iconify(rec->window.get());
  return {};
}

Status GtkHost::unminimize_window(const std::string& label) {
  VB_WINDOW_OR_FAIL(rec, label);
  gtk_window_deiconify(rec->window.get());
  return {};
}

Status GtkHost::toggle_maximize_window(const std::string& label) {
  VB_WINDOW_OR_FAIL(rec, label);
  if (gtk_window_is_maximized(rec->window.get())) {
    gtk_window_unmaximize(rec->window.get());
  } else {
    gtk_window_maximize(rec->window.get());
  }
  return {};
}

Result<bool> GtkHost::is_window_maximized(const std::string& label) const {
  VB_WINDOW_OR_FAIL(rec, label);
  return gtk_window_is_maximized(rec->window.get()) != FALSE;
}

Result<bool> GtkHost::is_window_minimized(const std::string& label) const {
  VB_WINDOW_OR_FAIL(rec, label);
  return rec->minimized;
}

Result<bool> GtkHost::is_window_visible(const std::string& label) const {
  VB_WINDOW_OR_FAIL(rec, label);
  return gtk_widget_get_visible(GTK_WIDGET(rec->window.get())) != FALSE;
}

Result<bool> GtkHost::is_window_focused(const std::string& label) const {
  VB_WINDOW_OR_FAIL(rec, label);
  return gtk_window_is_active(rec->window.get()) != FALSE;
}

Status GtkHost::close_window(const std::string& label) {
  VB_WINDOW_OR_FAIL(rec, label);
  // Goes through "delete-event", so the window's close handler decides.
  gtk_window_close(rec->window.get());
  return {};
}

Status GtkHost::destroy_window(const std::string& label) {
  VB_WINDOW_OR_FAIL(rec, label);
  auto window = rec->window;  // the destroy handler drops the record
  gtk_widget_destroy(GTK_WIDGET(window.get()));
  return {};
}

Status GtkHost::set_window_title(const std::string& label, const std::string& title) {
  VB_WINDOW_OR_FAIL(rec, label);
  gtk_window_set_title(rec->window.get(), title.c_str());
  return {};
}

Result<std::string> GtkHost::window_title(const std::string& label) const {
  VB_WINDOW_OR_FAIL(rec, label);
  const char* title = gtk_window_get_title(rec->window.get());
  return std::string(title ? title : "");
}

Status GtkHost::set_window_size(const std::string& label, LogicalSize size) {
  VB_WINDOW_OR_FAIL(rec, label);
  gtk_window_resize(rec->window.get(), to_px(size.width), to_px(size.height));
  return {};
}

Result<LogicalSize> GtkHost::window_inner_size(const std::string& label) const {
  VB_WINDOW_OR_FAIL(rec, label);
  int w = 0, h = 0;
  gtk_window_get_size(rec->window.get(), &w, &h);
  return LogicalSize{static_cast<double>(w), static_cast<double>(h)};
}

Result<double> GtkHost::window_scale_factor(const std::string& label) const {
  VB_WINDOW_OR_FAIL(rec, label);
  return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(rec->window.get())));
}

Status GtkHost::set_window_min_size(const std::string& label, std::optional<LogicalSize> size) {
  VB_WINDOW_OR_FAIL(rec, label);
  GdkGeometry geometry{};
  if (size) {
    geometry.min_width = to_px(size->width);
    geometry.min_height = to_px(size->height);
    gtk_window_set_geometry_hints(rec->window.get(), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  } else {
    gtk_window_set_geometry_hints(rec->window.get(), nullptr, &geometry, GdkWindowHints(0));
  }
  return {};
}

Status GtkHost::center_window(const std::string& label) {
  VB_WINDOW_OR_FAIL(rec, label);
  GtkWindow* win = rec->window.get();
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(win));
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(win));
  GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window)
                                   : gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) {
    gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    return {};
  }
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  int w = 0, h = 0;
  gtk_window_get_size(win, &w, &h);
  gtk_window_move(win, area.x + (area.width - w) / 2, area.y + (area.height - h) / 2);
  return {};
}

Status GtkHost::set_window_decorations(const std::string& label, bool on) {
  VB_WINDOW_OR_FAIL(rec, label);
  gtk_window_set_decorated(rec->window.get(), on);
  return {};
}

Status GtkHost::set_window_always_on_top(const std::string& label, bool on) {
  VB_WINDOW_OR_FAIL(rec, label);
  gtk_window_set_keep_above(rec->window.get(), on);
  rec->always_on_top = on;
  return {};
}

Result<bool> GtkHost::window_always_on_top(const std::string& label) const {
  VB_WINDOW_OR_FAIL(rec, label);
  return rec->always_on_top;
}

Status GtkHost::set_window_owner(const std::string& label, const std::optional<std::string>& owner) {
  VB_WINDOW_OR_FAIL(rec, label);
  GtkWindow* parent = nullptr;
  if (owner) {
    if (*owner == label) return fail(Errc::invalid, fmt::format("window {} cannot belong to itself", label));
    VB_WINDOW_OR_FAIL(owner_rec, *owner);
    parent = owner_rec->window.get();
  }
  GtkWindow* win = rec->window.get();
  if (gtk_window_get_transient_for(win) != parent) gtk_window_set_transient_for(win, parent);
  return {};
}

Status GtkHost::set_window_resizable(const std::string& label, bool on) {
  VB_WINDOW_OR_FAIL(rec, label);
  gtk_window_set_resizable(rec->window.get(), on);
  return {};
}

Status GtkHost::start_window_drag(const std::string& label) {
  VB_WINDOW_OR_FAIL(rec, label);
  GtkWindow* win = rec->window.get();
  if (!gtk_widget_get_realized(GTK_WIDGET(win))) return fail(Errc::invalid, "the window is not shown");
  // Calls from pages arrive outside any GTK event: take the pointer's place.
  GdkEvent* current = gtk_get_current_event();
  if (current && current->type == GDK_BUTTON_PRESS) {
    gtk_window_begin_move_drag(win, static_cast<gint>(current->button.button),
                               static_cast<gint>(current->button.x_root), static_cast<gint>(current->button.y_root),
                               current->button.time);
  } else {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(win));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) {
      if (current) gdk_event_free(current);
      return fail(Errc::unavailable, "no pointer device");
    }
    // The page asks on its mousedown, and a click has let the button go by
    // the time the call is here: nothing is to be dragged. A move begun
    // without a held button stays with the window manager until the next
    // click (openbox: the window follows the pointer, and with the keyboard
    // held by it no window of the program counts as having the keyboard,
    // so the lock would not know which one to give it back to).
    GdkModifierType held{};
    gdk_window_get_device_position(gtk_widget_get_window(GTK_WIDGET(win)), pointer, nullptr, nullptr, &held);
    if ((held & GDK_BUTTON1_MASK) == 0) {
      if (current) gdk_event_free(current);
      return {};
    }
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(win, 1, x, y, GDK_CURRENT_TIME);
  }
  if (current) gdk_event_free(current);
  return {};
}

Status GtkHost::set_window_content_protected(const std::string& label, bool on) {
  VB_WINDOW_OR_FAIL(rec, label);
  if (!on) return {};
  return fail(Errc::unavailable, "X11 cannot withhold a window from screen capture");
}

Status GtkHost::set_window_icon(const std::string& label, const std::vector<std::uint8_t>& png) {
  VB_WINDOW_OR_FAIL(rec, label);
  auto pixbuf = decode_png(png);
  if (!pixbuf) return fail(pixbuf.error());
  gtk_window_set_icon(rec->window.get(), pixbuf->get());
  return {};
}

Status GtkHost::set_window_appearance(const std::string& label, Appearance appearance) {
  VB_WINDOW_OR_FAIL(rec, label);
  // GTK 3 has one dark-theme preference per process, not per window: the
  // latest call decides for every window.
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return fail(Errc::unavailable, "no GTK settings");
  g_object_set(settings, "gtk-application-prefer-dark-theme", appearance == Appearance::dark ? TRUE : FALSE,
               nullptr);
  return {};
}

Status GtkHost::set_window_background(const std::string& label, Rgba colour) {
  VB_WINDOW_OR_FAIL(rec, label);
  GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(rec->window.get()));
  if (rec->background) gtk_style_context_remove_provider(style, GTK_STYLE_PROVIDER(rec->background.get()));
  rec->background = GRefPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
  const std::string css = fmt::format("* {{ background-color: rgba({},{},{},{:.3f}); }}", colour.r, colour.g,
                                      colour.b, colour.a / 255.0);
  gtk_css_provider_load_from_data(rec->background.get(), css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(rec->background.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  if (rec->layout) {
    GtkStyleContext* layout_style = gtk_widget_get_style_context(rec->layout);
    gtk_style_context_add_provider(layout_style, GTK_STYLE_PROVIDER(rec->background.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  return {};
}

std::optional<DisplayInfo> GtkHost::main_display() const {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(monitor, &geometry);
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  return DisplayInfo{static_cast<double>(geometry.width) * scale, static_cast<double>(geometry.height) * scale,
                     static_cast<double>(scale)};
}

#undef VB_WINDOW_OR_FAIL

Result<std::unique_ptr<HostLoop>> make_gtk_host(HostConfig config) {
  HostOptions options;
  options.app_id = std::move(config.app_id);
  if (!config.display_name.empty()) options.app_name = std::move(config.display_name);
  options.data_dir = std::move(config.data_dir);
  options.asset_provider = std::move(config.assets);
  options.page_api_script = std::move(config.page_api_script);
  options.inspector = config.developer_extras;
  if (!config.tls_certificate_file.empty() && !config.tls_certificate_host.empty())
    options.trusted_certificates.push_back({config.tls_certificate_file, config.tls_certificate_host});
  options.window_state_file = std::move(config.window_state_file);
  options.default_window_icon_rgba = std::move(config.default_window_icon_rgba);
  // The program's log, as every other part of the program has it.
  options.log = [](const std::string& line) { log::write_log_line(line); };
  auto host = GtkHost::create(std::move(options));
  if (!host) return fail(host.error());
  return std::unique_ptr<HostLoop>(std::move(*host));
}

}  // namespace vb::platform
