#pragma once
// Owning pointers for GLib and GObject values, in the manner of WebKit's
// GRefPtr and GUniquePtr: no bare unref or free outside these. GLib only (no
// GTK), so the core modules use them too.

#include <glib-object.h>

#include <memory>
#include <utility>

namespace vb::glib {

// Reference counting per type; GObject types use the default.
template <typename T>
struct GRefTraits {
  static void ref(T* p) { g_object_ref(p); }
  static void unref(T* p) { g_object_unref(p); }
  // A floating reference (GtkWidget, WebKitUserMessage) is sunk on adopt.
  static void sink(T* p) {
    if (g_object_is_floating(p)) g_object_ref_sink(p);
  }
};

template <>
struct GRefTraits<GVariant> {
  static void ref(GVariant* p) { g_variant_ref(p); }
  static void unref(GVariant* p) { g_variant_unref(p); }
  static void sink(GVariant* p) {
    if (g_variant_is_floating(p)) g_variant_ref_sink(p);
  }
};

template <>
struct GRefTraits<GBytes> {
  static void ref(GBytes* p) { g_bytes_ref(p); }
  static void unref(GBytes* p) { g_bytes_unref(p); }
  static void sink(GBytes*) {}
};

template <typename T>
class GRefPtr {
 public:
  GRefPtr() = default;
  GRefPtr(std::nullptr_t) {}
  GRefPtr(const GRefPtr& o) : p_(o.p_) {
    if (p_) GRefTraits<T>::ref(p_);
  }
  GRefPtr(GRefPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GRefPtr& operator=(GRefPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GRefPtr() {
    if (p_) GRefTraits<T>::unref(p_);
  }

  // Takes over a reference the caller owns (sinking a floating one).
  static GRefPtr adopt(T* p) {
    GRefPtr r;
    r.p_ = p;
    if (p) GRefTraits<T>::sink(p);
    return r;
  }
  // Adds a reference of its own.
  static GRefPtr ref(T* p) {
    GRefPtr r;
    r.p_ = p;
    if (p) GRefTraits<T>::ref(p);
    return r;
  }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // Hands the reference to the caller.
  [[nodiscard]] T* release() noexcept { return std::exchange(p_, nullptr); }
  void reset() { GRefPtr().swap(*this); }
  void swap(GRefPtr& o) noexcept { std::swap(p_, o.p_); }

 private:
  T* p_ = nullptr;
};

// Single-owner values freed with their own function.
template <typename T>
struct GFreeDeleter {
  void operator()(T* p) const { g_free(p); }
};
template <>
struct GFreeDeleter<GError> {
  void operator()(GError* p) const { g_error_free(p); }
};
template <>
struct GFreeDeleter<gchar*> {
  void operator()(gchar** p) const { g_strfreev(p); }
};

template <typename T>
using GUniquePtr = std::unique_ptr<T, GFreeDeleter<T>>;

// Collects a GError out-parameter: `GErrorOut err; f(..., err.out()); if (err) …`.
class GErrorOut {
 public:
  GErrorOut() = default;
  GErrorOut(const GErrorOut&) = delete;
  GErrorOut& operator=(const GErrorOut&) = delete;
  ~GErrorOut() {
    if (raw_) g_error_free(raw_);
  }
  GError** out() { return &raw_; }
  explicit operator bool() const { return raw_ != nullptr; }
  const char* message() const { return raw_ && raw_->message ? raw_->message : "unknown error"; }
  const GError* get() const { return raw_; }

 private:
  GError* raw_ = nullptr;
};

}  // namespace vb::glib
