#pragma once
// The global shortcut where the display takes no key grabs (a Wayland
// session): the XDG desktop portal's GlobalShortcuts interface on the session
// bus. The portal asks the user once to bind the shortcut, offering the
// accelerator as the preferred trigger, and reports each press. A portal that
// goes away drops the binding; when it comes back the wanted shortcut is
// asked for again. GTK-free.
//
// Main thread only: the portal's answers and signals are dispatched on the
// thread-default main context of the thread that made the object (the
// program's main loop).

#include <functional>
#include <memory>
#include <string>

#include "core/result.h"
#include "framework/accelerator.h"

namespace vb::framework {

// The portal's preferred-trigger text of |acc|: "CTRL+ALT+w", "LOGO+F8".
[[nodiscard]] std::string portal_trigger(const Accelerator& acc);

class PortalShortcuts {
 public:
  // |on_activated| gets the accelerator text as bound; |log| one line per
  // event worth keeping (a binding made, declined or lost).
  PortalShortcuts(std::function<void(const std::string&)> on_activated, std::function<void(const std::string&)> log);
  ~PortalShortcuts();
  PortalShortcuts(const PortalShortcuts&) = delete;
  PortalShortcuts& operator=(const PortalShortcuts&) = delete;

  // The portal offers GlobalShortcuts on the session bus now (a bounded
  // blocking question; the portal is started on demand).
  [[nodiscard]] bool available();

  // Wants |text| (already parsed as |acc|) as the shortcut: asks the portal
  // to bind it and returns once asked; the answer (the user's choice) comes
  // later and is logged. The same text again asks nothing new.
  // Errc::unavailable without a session bus.
  [[nodiscard]] Status bind(const std::string& text, const Accelerator& acc);

  // No shortcut wanted: presses are dropped. The portal's session stays, so
  // that wanting the same shortcut again does not ask the user again.
  void release();

  // The accelerator the portal confirmed, empty while none is.
  [[nodiscard]] std::string bound() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace vb::framework
