#include "framework/runtime.h"

#include <exception>

#include <fmt/format.h>

namespace vb {

std::string describe_exception(std::exception_ptr e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return fmt::format("job panicked: {}", ex.what());
  } catch (...) {
    return "job panicked: unknown exception";
  }
  return "job panicked";
}

ThreadPool::ThreadPool(std::string name, std::size_t threads) : name_(std::move(name)) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { worker_loop(); });
}

ThreadPool::~ThreadPool() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
  // Destroying the dropped jobs answers their requests as cancelled.
  dropped.clear();
}

bool ThreadPool::submit(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return false;
    queue_.push_back(std::move(fn));
  }
  cv_.notify_one();
  return true;
}

void ThreadPool::worker_loop() {
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping and drained
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      fn();
    } catch (...) {
      // Thread entry: nothing may escape. Jobs report their own failures.
    }
  }
}

Runtime::Runtime(std::size_t scheduler_threads, std::size_t blocking_threads)
    : blocking_("blocking", blocking_threads), scheduler_("runtime", scheduler_threads) {}

void Runtime::spawn_task(std::function<void()> task) { scheduler_.submit(std::move(task)); }

void Runtime::spawn_blocking_task(std::function<void()> task) { blocking_.submit(std::move(task)); }

}  // namespace vb
