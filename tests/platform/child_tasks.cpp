#include "child_tasks.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>

#include "core/termination_signals.h"
#include "platform/gtk/gtk_host.h"
#include "platform/gtk/gtk_loop.h"
#include "platform/user_activation.h"
#include "e2e_fixture.h"

namespace vb::e2e {

using namespace std::chrono_literals;

namespace {

// Shows one notification and prints the host's first line about it (a
// failure of the server), once one came.
int notify_task(const char* data_dir) {
  auto line = std::make_shared<std::string>();
  platform::HostOptions options;
  options.data_dir = data_dir;
  options.log = [line](const std::string& l) {
    if (line->empty() && l.find("notification") != std::string::npos) *line = l;
  };
  auto host = platform::GtkHost::create(std::move(options));
  if (!host) {
    std::cerr << host.error().message << "\n";
    return 1;
  }
  auto shown = (*host)->show_notification("title", "body", [] {});
  if (!shown) {
    std::cout << shown.error().message << std::endl;
    return 0;
  }
  while (line->empty()) g_main_context_iteration(nullptr, TRUE);
  std::cout << *line << std::endl;
  return 0;
}

// A window with a web view that has the keyboard, on a Wayland display
// (which cannot say which keys are down): a key pressed, pressed again
// while held, then pressed anew once the window gained the keyboard back.
// The events reach the window as GDK hands over the display's
// (gtk_main_do_event): weston's headless compositor has no keyboard to make
// them. Prints whether each press let the page act ("keys: 1 0 1"), or
// why it could not run.
int wayland_keys_task(const char* data_dir) {
  platform::HostOptions options;
  options.data_dir = data_dir;
  auto host = platform::GtkHost::create(std::move(options));
  if (!host) {
    std::cerr << host.error().message << "\n";
    return 1;
  }
  if (!GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) {
    std::cerr << "not on a Wayland display\n";
    return 1;
  }
  auto loaded = std::make_shared<bool>(false);
  platform::WindowSpec keys_window;
  keys_window.label = "keys";
  keys_window.title = "keys";
  keys_window.webview.emplace();
  keys_window.webview->label = "keys";
  keys_window.webview->page = platform::PageSource::blank();
  keys_window.webview->handlers.on_page_load = [loaded](platform::PageLoadEvent e, const std::string&) {
    if (e == platform::PageLoadEvent::finished) *loaded = true;
  };
  if (auto s = (*host)->create_window(std::move(keys_window)); !s) {
    std::cerr << s.error().message << "\n";
    return 1;
  }
  GtkWidget* window = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* w = toplevels; w; w = w->next)
    if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(w->data)), "keys") == 0) window = GTK_WIDGET(w->data);
  g_list_free(toplevels);
  if (!window || !(*host)->pump_until([&] {
        return *loaded && gtk_widget_get_window(window) && gdk_window_is_viewable(gtk_widget_get_window(window));
      }, 60s)) {
    std::cerr << "the window never showed its page\n";
    return 1;
  }
  if (auto s = (*host)->focus_webview("keys"); !s) {
    std::cerr << s.error().message << "\n";
    return 1;
  }
  const auto deliver = [&](GdkEvent* event) {
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    gtk_main_do_event(event);
    gdk_event_free(event);
  };
  const auto press = [&](std::uint32_t time) {
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.time = time;
    event->key.keyval = GDK_KEY_a;
    event->key.hardware_keycode = 38;
    event->key.string = g_strdup("a");
    event->key.length = 1;
    deliver(event);
    return platform::take_user_activation(**host, "keys") ? 1 : 0;
  };
  const int first = press(1000);
  const int held = press(1100);
  GdkEvent* focus = gdk_event_new(GDK_FOCUS_CHANGE);
  focus->focus_change.in = TRUE;
  deliver(focus);
  const int anew = press(1200);
  std::cout << "keys: " << first << " " << held << " " << anew << std::endl;
  return 0;
}

// A signal watch in a process on its way out, under a storm of termination
// signals: the first (|first|: "TERM", "INT", "HUP", or "own" for a quit
// of the program's own begun without one) quits, and neither the signals
// while the watch still lives nor those after it has gone end the process.
// Prints "quits=<n>" and exits 0, unless a signal ended it.
int signal_storm_task(const std::string& first) {
  struct Seen {
    std::mutex mu;
    std::condition_variable cv;
    int quits = 0;
  };
  auto seen = std::make_shared<Seen>();
  auto watch = std::make_unique<platform::gtk::SignalWatch>([seen](int) {
    std::lock_guard lock(seen->mu);
    ++seen->quits;
    seen->cv.notify_all();
  });
  const int kinds[] = {SIGTERM, SIGINT, SIGHUP};
  if (first == "own") {
    watch->begin_ending();
  } else {
    const int signum = first == "TERM" ? SIGTERM : first == "INT" ? SIGINT : SIGHUP;
    ::kill(::getpid(), signum);
    std::unique_lock lock(seen->mu);
    if (!seen->cv.wait_for(lock, 30s, [&] { return seen->quits > 0; })) {
      std::cerr << "the first signal never reached the watch\n";
      return 1;
    }
  }
  // The storm while the program winds down, then once its watch has gone.
  for (int i = 0; i < 30; ++i) ::kill(::getpid(), kinds[i % 3]);
  watch.reset();
  for (int i = 0; i < 30; ++i) ::kill(::getpid(), kinds[i % 3]);
  std::lock_guard lock(seen->mu);
  std::cout << "quits=" << seen->quits << std::endl;
  return 0;
}

// A signal watch whose end hangs (|how|: "signal", a termination signal
// quits; "own", a quit of the program's own, then a signal), or that ends
// after a signal while its process goes on ("watch-ended"). The watch's
// limit is 300 ms: the hung ones must be ended by it (status 1, with its
// message); the other prints "lived" once well past the limit and exits 0.
int hung_end_task(const std::string& how) {
  struct Seen {
    std::mutex mu;
    std::condition_variable cv;
    bool quit = false;
  };
  auto seen = std::make_shared<Seen>();
  platform::gtk::SignalWatchOptions options;
  options.shutdown_limit = 300ms;
  auto watch = std::make_unique<platform::gtk::SignalWatch>(
      [seen](int) {
        std::lock_guard lock(seen->mu);
        seen->quit = true;
        seen->cv.notify_all();
      },
      options);
  if (how == "own") watch->begin_ending();
  ::kill(::getpid(), SIGTERM);
  if (how == "watch-ended") {
    {
      std::unique_lock lock(seen->mu);
      if (!seen->cv.wait_for(lock, 30s, [&] { return seen->quit; })) {
        std::cerr << "the signal never reached the watch\n";
        return 2;
      }
    }
    watch.reset();
    std::this_thread::sleep_for(options.shutdown_limit * 4);
    std::cout << "lived" << std::endl;
    return 0;
  }
  // The end that hangs.
  std::this_thread::sleep_for(60s);
  std::cerr << "never ended\n";
  return 2;
}

// A host that quits of its own accord (|how|: "in-loop", exit() while its
// loop runs; "before-loop", exit() and no loop; "setup-failure", its loop
// ended by a failed setup), then goes away, and a storm of termination
// signals after it: none ends the process. Prints "lived" and exits 0.
int own_quit_task(const std::string& how, const char* data_dir) {
  struct FailingSetup : TestDelegate {
    Status on_ready() override { return fail(Errc::internal, "setup failed on purpose"); }
  };
  platform::HostOptions options;
  options.data_dir = data_dir;
  auto host = platform::GtkHost::create(std::move(options));
  if (!host) {
    std::cerr << host.error().message << "\n";
    return 2;
  }
  TestDelegate delegate;
  FailingSetup failing;
  if (how == "in-loop") {
    (*host)->post_main([h = host->get()] { h->exit(0); });
    if ((*host)->run(delegate) != 0) return 2;
  } else if (how == "before-loop") {
    (*host)->exit(0);
  } else if ((*host)->run(failing) != 1) {
    return 2;
  }
  host->reset();
  const int kinds[] = {SIGTERM, SIGINT, SIGHUP};
  for (int i = 0; i < 30; ++i) ::kill(::getpid(), kinds[i % 3]);
  std::cout << "lived" << std::endl;
  return 0;
}

// The dialog of a launch that cannot start, in a program that catches the
// termination signals from its first step (|signal|: "caught", one came
// while it started; "none"). Prints "returned" once the dialog is gone.
int startup_failure_task(const std::string& signal) {
  termination::catch_from_start();
  if (signal == "caught") ::raise(SIGTERM);
  platform::show_startup_failure({"Vellumbrook", "Vellumbrook could not start", "a test refuses it", "Close"});
  std::cout << "returned" << std::endl;
  return 0;
}

}  // namespace

int run_child_task(int argc, char** argv) {
  if (argc == 2 && std::string(argv[0]) == "notify") return notify_task(argv[1]);
  if (argc == 2 && std::string(argv[0]) == "signals") return signal_storm_task(argv[1]);
  if (argc == 2 && std::string(argv[0]) == "hung-end") return hung_end_task(argv[1]);
  if (argc == 3 && std::string(argv[0]) == "own-quit") return own_quit_task(argv[1], argv[2]);
  if (argc == 2 && std::string(argv[0]) == "startup-failure") return startup_failure_task(argv[1]);
  if (argc == 2 && std::string(argv[0]) == "wayland-keys") return wayland_keys_task(argv[1]);
  if (argc != 5 || std::string(argv[0]) != "page") {
    std::cerr << "usage: --child page <data-dir> <store-id> <url> <script-body>\n";
    return 2;
  }
  platform::HostOptions options;
  options.data_dir = argv[1];
  auto host = platform::GtkHost::create(std::move(options));
  if (!host) {
    std::cerr << host.error().message << "\n";
    return 1;
  }
  auto loaded = std::make_shared<bool>(false);
  platform::WindowSpec window;
  window.label = "child";
  window.webview.emplace();
  window.webview->page = platform::PageSource::url(argv[3]);
  window.webview->data_store_id = std::string(argv[2]);
  window.webview->handlers.on_page_load = [loaded](platform::PageLoadEvent e, const std::string&) {
    if (e == platform::PageLoadEvent::finished) *loaded = true;
  };
  if (auto s = (*host)->create_window(std::move(window)); !s) {
    std::cerr << s.error().message << "\n";
    return 1;
  }
  if (!(*host)->pump_until([&] { return *loaded; }, 20s)) return 1;
  // A late answer (after the time-out, or when the host closes the view on
  // the way out) lands in a slot of its own, not in a frame that is gone.
  auto result = std::make_shared<std::optional<Result<nlohmann::json>>>();
  if (!(*host)->eval_with_result("child", argv[4], [result](Result<nlohmann::json> r) { *result = std::move(r); }))
    return 1;
  if (!(*host)->pump_until([&] { return result->has_value(); }, 20s) || !**result) return 1;
  std::cout << (**result)->dump() << std::endl;
  static_cast<void>((*host)->destroy_window("child"));
  // Give the network process a moment to write its cookie database.
  (*host)->pump_until([] { return false; }, 300ms);
  return 0;
}

}  // namespace vb::e2e
