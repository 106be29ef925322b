#pragma once
// Shared program state: values behind their own mutex (Guarded<T>) and the
// registry that holds the managed states by type for the life of the process.
// Any thread.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>

#include "core/result.h"

namespace vb {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

// A value behind its own mutex. A holder that throws while it holds the lock
// leaves the value "poisoned": with() then refuses (the value may be half
// changed).
template <typename T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  // Runs |fn| on the value under the lock; Error(kPoisonedLock) when an
  // earlier holder failed inside.
  template <typename Fn>
  auto with(Fn&& fn) -> Result<std::invoke_result_t<Fn, T&>> {
    using R = std::invoke_result_t<Fn, T&>;
    std::lock_guard lock(mu_);
    if (poisoned_) return fail(Errc::internal, kPoisonedLock);
    try {
      if constexpr (std::is_void_v<R>) {
        fn(value_);
        return {};
      } else {
        return fn(value_);
      }
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  // A copy of the value (poisoned or not).
  T get() const {
    std::lock_guard lock(mu_);
    return value_;
  }

  void set(T value) {
    std::lock_guard lock(mu_);
    value_ = std::move(value);
    poisoned_ = false;
  }

  [[nodiscard]] bool poisoned() const {
    std::lock_guard lock(mu_);
    return poisoned_;
  }

 private:
  mutable std::mutex mu_;
  T value_{};
  bool poisoned_ = false;
};

// Managed states looked up by type. Registering a type twice leaves the
// first value in place.
class StateRegistry {
 public:
  // Answers false (and keeps the existing value) when T is already managed.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mu_);
    return states_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  template <typename T, typename... A>
  bool manage_new(A&&... args) {
    return manage<T>(std::make_shared<T>(std::forward<A>(args)...));
  }

  // The managed value of type T, a new one managed first when there is
  // none: callers that race each get the one value.
  template <typename T>
  std::shared_ptr<T> get_or_manage_new() {
    std::lock_guard lock(mu_);
    auto [it, added] = states_.try_emplace(std::type_index(typeid(T)));
    if (added) it->second = std::make_shared<T>();
    return std::static_pointer_cast<T>(it->second);
  }

  // The managed value of type T, or null when none is managed.
  template <typename T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mu_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace vb
