#pragma once
// Whether the desktop shows the program's tray icon now: a tray host is there.
//
// The icon is a status-notifier item (libayatana-appindicator). It is shown
// while the StatusNotifierWatcher on the session bus
// (org.kde.StatusNotifierWatcher) has a host registered: a panel that draws
// the items (IsStatusNotifierHostRegistered, and the signals
// StatusNotifierHostRegistered / StatusNotifierHostUnregistered). A watcher
// without a host (a panel that crashed, a desktop that runs only the watcher)
// shows nothing, and the library does not fall back while a watcher takes its
// items. With no watcher on the bus at all, the library falls back on an
// XEmbed tray icon, which shows while an XEmbed tray manager runs on an X11
// display; the display layer tells that part (set_xembed_tray).
//
// GTK-free. Main thread only: the bus's answers and signals are dispatched
// on the thread-default main context of the thread that made the object (the
// program's main loop). What other programs on the bus say is believed only
// from the current owner of the watcher's name.

#include <functional>
#include <memory>
#include <string>

#include "core/result.h"

namespace vb::framework {

inline constexpr const char* kStatusNotifierWatcher = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kStatusNotifierWatcherPath = "/StatusNotifierWatcher";

// What is known of the desktop's trays.
struct TrayHostFacts {
  bool watcher = false;          // the watcher's name has an owner
  bool host_registered = false;  // that watcher says a host is registered
  bool xembed_tray = false;      // an XEmbed tray manager runs on the display

  // Whether the icon shows: the watcher decides while there is one; the
  // XEmbed tray only when there is none (the library falls back then only).
  [[nodiscard]] bool icon_shown() const { return watcher ? host_registered : xembed_tray; }
  // For the log: "a status-notifier host", "a status-notifier watcher
  // without a host", "an XEmbed tray", "no status-notifier watcher and no
  // XEmbed tray".
  [[nodiscard]] std::string describe() const;
  friend bool operator==(const TrayHostFacts&, const TrayHostFacts&) = default;
};

class TrayHostWatch {
 public:
  // |on_change| gets the new TrayHostFacts::icon_shown() each time it
  // changes, after start() (main thread).
  explicit TrayHostWatch(std::function<void(bool shown)> on_change);
  ~TrayHostWatch();
  TrayHostWatch(const TrayHostWatch&) = delete;
  TrayHostWatch& operator=(const TrayHostWatch&) = delete;

  // Follows the watcher on the session bus: its name's owner coming and
  // going, and its answer to IsStatusNotifierHostRegistered, asked whenever
  // a watcher appears and whenever it signals that a host came or left.
  // Returns at once; the answers come through the main loop (known()).
  // Errc::unavailable without a session bus: only the XEmbed tray counts then.
  [[nodiscard]] Status start();

  // An XEmbed tray manager runs, or no longer runs (the display layer's
  // word; X11 only).
  void set_xembed_tray(bool running);

  // Whether the icon shows now (false until the first answers are in).
  [[nodiscard]] bool icon_shown() const;
  [[nodiscard]] TrayHostFacts facts() const;
  // The first answers of the bus are in (or there is no bus).
  [[nodiscard]] bool known() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace vb::framework
