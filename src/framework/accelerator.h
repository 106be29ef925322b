#pragma once
// Accelerator texts of the global shortcut ("Alt+W", "CmdOrCtrl+Shift+W",
// "F1", "Super"): modifier tokens and one key joined by "+". GTK-free; any
// thread. The text is a user setting: validated, never trusted.

#include <string>
#include <string_view>

#include "core/result.h"

namespace vb::framework {

struct Accelerator {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
  // The key as an X keysym name: "w", "1", "F8", "Up", "space", "Super_L".
  std::string key;

  // One spelling per combination ("Ctrl+Alt+W"): two texts naming the same
  // keys give the same canonical text.
  [[nodiscard]] std::string canonical() const;
  friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// Modifiers (any letter case): CmdOrCtrl, CommandOrControl, Ctrl, Control
// (the Control key; Linux has no Command key), Alt, Option, Shift, Super,
// Meta, Cmd, Command (the Super key). Keys: A-Z, 0-9, F1-F24, arrows (Up,
// ArrowUp...), Space, Tab, Enter, Escape, Backspace, Delete, Insert, Home,
// End, PageUp, PageDown, Plus, Minus and the punctuation keys. A text that is
// only a modifier ("Super") is that modifier key pressed alone.
// Errc::parse for anything else.
[[nodiscard]] Result<Accelerator> parse_accelerator(std::string_view text);

}  // namespace vb::framework
