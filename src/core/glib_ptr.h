#pragma once
// Owning pointers for the few GLib values the core modules use (GLib itself,
// not GTK): no bare g_free, g_error_free or g_object_unref outside these.

#include <glib-object.h>

#include <memory>

namespace vb::glib {

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
struct GStrvDeleter {
  void operator()(char** v) const { g_strfreev(v); }
};
struct GObjectDeleter {
  void operator()(gpointer p) const { g_object_unref(p); }
};

using GCharPtr = std::unique_ptr<char, GFreeDeleter>;
using GStrvPtr = std::unique_ptr<char*, GStrvDeleter>;
// A GObject reference the holder owns (a full reference, not a floating one).
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;

// Collects a GError out-parameter: `GErrorOut err; f(..., err.out()); if (err) …`.
class GErrorOut {
 public:
  GError** out() { return &raw_; }
  ~GErrorOut() {
    if (raw_) g_error_free(raw_);
  }
  explicit operator bool() const { return raw_ != nullptr; }
  const char* message() const { return raw_ && raw_->message ? raw_->message : "unknown error"; }
  const GError* get() const { return raw_; }

 private:
  GError* raw_ = nullptr;
};

}  // namespace vb::glib
