#pragma once
// A worker's way to run one step of window work on the main thread and wait
// for its answer. The step is posted through the application handle; when
// the application is gone, or the event loop drops the step unrun (at
// shutdown), the worker gets no answer instead of waiting forever.
//
// Worker threads only: on the main thread the step runs at once (waiting
// there would never end).

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "core/log.h"
#include "lib/app.h"
#include "lib/app_handle.h"

namespace vb::windows {

namespace detail {
// Fulfils the promise with "no answer" unless the step answered first.
template <typename T>
struct MainReply {
  std::promise<std::optional<T>> promise;
  bool answered = false;
  void answer(T value) {
    answered = true;
    promise.set_value(std::move(value));
  }
  ~MainReply() {
    if (!answered) promise.set_value(std::nullopt);
  }
};
}  // namespace detail

// Runs |step| on the main thread and answers its value; none when it could
// not run. A step that throws is logged and answers none.
template <typename T>
std::optional<T> run_on_main(const std::shared_ptr<AppHandle>& handle, std::function<T(App&)> step) {
  std::optional<T> direct;
  bool on_main = false;
  handle->with([&](App& a) { on_main = a.host().is_main_thread(); });
  if (on_main) {
    handle->with([&](App& a) { direct = step(a); });
    return direct;
  }
  auto reply = std::make_shared<detail::MainReply<T>>();
  auto answer = reply->promise.get_future();
  const bool posted = handle->with([&](App& a) {
    a.host().post_main([handle, step = std::move(step), reply]() mutable {
      handle->with([&](App& live) {
        try {
          reply->answer(step(live));
        } catch (const std::exception& e) {
          log::write_log_line(std::string("window step failed: ") + e.what());
        }
      });
    });
  });
  // The closure owns the only other reference: once it has run, or been
  // dropped unrun, the promise is fulfilled.
  reply.reset();
  if (!posted) return std::nullopt;
  return answer.get();
}

}  // namespace vb::windows
