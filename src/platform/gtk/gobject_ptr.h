#pragma once
// The GLib owning pointers, under the names the GTK host uses.

#include "core/glib_ptr.h"

namespace vb::platform::gtk {

using glib::GRefPtr;
using glib::GUniquePtr;

}  // namespace vb::platform::gtk
