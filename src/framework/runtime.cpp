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
  workers_.reserve(threads);
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    Worker& w = *workers_.emplace_back(std::make_unique<Worker>());
    threads_.emplace_back([this, &w] { worker_loop(w); });
  }
}

ThreadPool::~ThreadPool() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  for (auto& w : workers_) w->wake.notify_one();
  for (auto& t : threads_) t.join();
  // Destroying the dropped jobs answers their requests as cancelled.
  dropped.clear();
}

bool ThreadPool::submit(std::function<void()> fn) {
  Worker* wake = nullptr;
  {
    std::lock_guard lock(mu_);
    if (stopping_) return false;
    queue_.push_back(std::move(fn));
    // A worker only sleeps with the queue empty, so with none idle every
    // worker is awake and takes this job once it looks at the queue again.
    if (!idle_.empty()) {
      wake = idle_.back();
      idle_.pop_back();
      wake->woken = true;
    }
  }
  // Outside the lock: the woken worker does not block on the mutex at once.
  // Workers live as long as the pool, so |wake| is valid here.
  if (wake) wake->wake.notify_one();
  return true;
}

std::size_t ThreadPool::idle_workers() {
  std::lock_guard lock(mu_);
  return idle_.size();
}

void ThreadPool::worker_loop(Worker& self) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (!queue_.empty()) {
      std::function<void()> fn = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        fn();
      } catch (...) {
        // Thread entry: nothing may escape. Jobs report their own failures.
      }
      // Destroyed before the lock is taken again: a job's captures may
      // submit work when they go.
      fn = nullptr;
      lock.lock();
      continue;
    }
    if (stopping_) return;
    self.woken = false;
    idle_.push_back(&self);
    self.wake.wait(lock, [&] { return self.woken || stopping_; });
    // Woken by a submit: off idle_ already. Woken by the stop: the loop ends
    // with the queue empty, and no submit reads idle_ again.
  }
}

Runtime::Runtime(std::size_t scheduler_threads, std::size_t blocking_threads)
    : blocking_("blocking", blocking_threads), scheduler_("runtime", scheduler_threads) {}

void Runtime::spawn_task(std::function<void()> task) { scheduler_.submit(std::move(task)); }

void Runtime::spawn_blocking_task(std::function<void()> task) { blocking_.submit(std::move(task)); }

}  // namespace vb
