#include "framework/runtime.h"

#include <algorithm>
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

ThreadPool::ThreadPool(std::string name, std::size_t threads, std::size_t per_caller)
    : name_(std::move(name)),
      per_caller_(per_caller == 0 || per_caller > threads ? threads : per_caller),
      shared_(per_caller_ < threads ? threads - 1 : threads),
      max_extras_(per_caller_ < threads ? threads : 0) {
  workers_.reserve(threads);
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    Worker& w = *workers_.emplace_back(std::make_unique<Worker>());
    threads_.emplace_back([this, &w] { worker_loop(w); });
  }
}

ThreadPool::~ThreadPool() {
  std::vector<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    first_.clear();
    turns_.clear();
    for (auto& [_, caller] : callers_) {
      for (auto& fn : caller.waiting) dropped.push_back(std::move(fn));
      caller.waiting.clear();
    }
  }
  for (auto& w : workers_) w->wake.notify_one();
  for (auto& t : threads_) t.join();
  // Extra workers end after the job they run: no lock is needed to join
  // them now that none can be added.
  for (auto& extra : extras_) extra.thread.join();
  // Destroying the dropped jobs answers their requests as cancelled.
  dropped.clear();
}

ThreadPool::Worker* ThreadPool::take_idle_worker() {
  if (idle_.empty()) return nullptr;
  Worker* w = idle_.back();
  idle_.pop_back();
  w->woken = true;
  return w;
}

void ThreadPool::queue(Callers::iterator it) {
  const Caller& c = it->second;
  if (c.running == 0) {
    first_.push_back(it);
  } else if (c.running < per_caller_) {
    turns_.push_back(it);
  }
  // A caller at its share waits for one of its jobs to end.
}

bool ThreadPool::can_start() const { return !first_.empty() || (!turns_.empty() && running_ < shared_); }

ThreadPool::Worker* ThreadPool::wake_for_waiting() {
  if (!can_start()) return nullptr;
  if (Worker* w = take_idle_worker()) return w;
  // None idle. While one of the pool's workers is between jobs it looks
  // again and takes a caller with nothing running first. When every one is
  // inside a job, the reserve has gone too: it keeps the busy callers' later
  // jobs off the last worker, not a busy caller's first, which may take it
  // and hold it as long as its call lasts. A caller with nothing running
  // then gets a worker of its own, so that its call never waits behind the
  // others'.
  if (!first_.empty() && running_ == workers_.size()) start_extra();
  return nullptr;
}

void ThreadPool::start_extra() {
  if (stopping_ || extras_live_ >= max_extras_) return;
  // Join the extras that ended (each ended under mu_, so its thread has
  // nothing left but to return).
  for (auto e = extras_.begin(); e != extras_.end();) {
    if (!e->ended) {
      ++e;
      continue;
    }
    e->thread.join();
    e = extras_.erase(e);
  }
  ++extras_live_;
  Extra& extra = extras_.emplace_back();
  extra.thread = std::thread([this, &extra] { extra_loop(extra); });
}

void ThreadPool::extra_loop(Extra& self) {
  std::unique_lock lock(mu_);
  // Only the first jobs of callers with nothing running: the busy callers'
  // jobs stay on the pool's own workers.
  while (!stopping_ && !first_.empty()) run_next(lock, false);
  self.ended = true;
  --extras_live_;
}

bool ThreadPool::submit(std::string_view caller, std::function<void()> fn) {
  Worker* wake = nullptr;
  {
    std::lock_guard lock(mu_);
    if (stopping_) return false;
    auto it = callers_.find(caller);
    if (it == callers_.end()) it = callers_.emplace(std::string(caller), Caller{}).first;
    Caller& c = it->second;
    c.waiting.push_back(std::move(fn));
    // The first job waiting puts the caller in line; later ones wait behind it.
    if (c.waiting.size() == 1) queue(it);
    // A worker only sleeps while no job may start, so with none idle every
    // worker is awake and starts one once it looks again. A job that may
    // not start yet wakes nobody: the end of a running job makes room.
    wake = wake_for_waiting();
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

std::size_t ThreadPool::extra_workers() {
  std::lock_guard lock(mu_);
  return extras_live_;
}

void ThreadPool::run_next(std::unique_lock<std::mutex>& lock, bool own) {
  // A caller with nothing running goes first; otherwise the caller whose
  // turn it is. It runs one job and, with more waiting and a free share,
  // queues up again behind the others.
  std::deque<Callers::iterator>& line = first_.empty() ? turns_ : first_;
  const auto it = line.front();
  line.pop_front();
  Caller& caller = it->second;
  std::function<void()> fn = std::move(caller.waiting.front());
  caller.waiting.pop_front();
  ++caller.running;
  if (own) ++running_;
  if (!caller.waiting.empty() && caller.running < per_caller_) turns_.push_back(it);
  // More jobs may start than this worker can take: hand one to another.
  Worker* also = wake_for_waiting();
  lock.unlock();
  if (also) also->wake.notify_one();
  try {
    fn();
  } catch (...) {
    // Thread entry: nothing may escape. Jobs report their own failures.
  }
  // Destroyed before the lock is taken again: a job's captures may
  // submit work when they go.
  fn = nullptr;
  lock.lock();
  if (own) --running_;
  const bool was_at_share = caller.running-- == per_caller_;
  if (!caller.waiting.empty() && caller.running == 0) {
    // Nothing of its own running any more: it goes first again.
    if (const auto turn = std::find(turns_.begin(), turns_.end(), it); turn != turns_.end()) turns_.erase(turn);
    first_.push_back(it);
  } else if (!caller.waiting.empty() && was_at_share) {
    // A caller that was at its share gets its turn back.
    turns_.push_back(it);
  } else if (caller.waiting.empty() && caller.running == 0) {
    callers_.erase(it);
    if (callers_.empty()) done_.notify_all();
  }
}

void ThreadPool::wait_until_done() {
  std::unique_lock lock(mu_);
  done_.wait(lock, [&] { return callers_.empty(); });
}

void ThreadPool::worker_loop(Worker& self) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (can_start()) {
      run_next(lock, true);
      // This worker looks at what may start next.
      continue;
    }
    if (stopping_) return;
    self.woken = false;
    idle_.push_back(&self);
    self.wake.wait(lock, [&] { return self.woken || stopping_; });
    // Woken by a submit or another worker: off idle_ already. Woken by the
    // stop: the loop ends with no job that may start, and nobody reads idle_
    // again.
  }
}

// A caller may have half the blocking workers: as many as a page's own
// translation of the messages in view keeps in flight (four), while the other
// half stays free for every other caller; and however many pages are that
// busy, they leave one worker for a caller with nothing running.
Runtime::Runtime(std::size_t scheduler_threads, std::size_t blocking_threads)
    : blocking_("blocking", blocking_threads, std::max<std::size_t>(1, blocking_threads / 2)),
      scheduler_("runtime", scheduler_threads),
      own_("own", 2) {}

Runtime::~Runtime() { finish_own_tasks(); }

void Runtime::spawn_own_task(std::function<void()> task) { own_.submit(std::move(task)); }

void Runtime::finish_own_tasks() {
  end_.request_stop();
  own_.wait_until_done();
}

void Runtime::spawn_task(std::function<void()> task) { scheduler_.submit(std::move(task)); }

void Runtime::spawn_blocking_task(std::string_view caller, std::function<void()> task) {
  blocking_.submit(caller, std::move(task));
}

}  // namespace vb
