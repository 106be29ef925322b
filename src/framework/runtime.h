#pragma once
// The application's asynchronous runtime: a few scheduler threads for short
// tasks that never block, and a pool of blocking workers for slow work. A
// command task reads files and waits on the network, so it runs on a
// blocking worker from the start (one hand-over a request).
//
// The blocking workers are shared fairly between callers (the web views
// whose calls the tasks answer): each caller's tasks wait in a queue of its
// own, the queues are served in turn, and no caller has more than half the
// workers at once. Callers that have a task running leave one worker to
// those that have none, and a caller with none running goes first; when
// every worker is inside a task (the busy callers' first tasks may take the
// last), it gets an extra worker of its own, up to as many as the pool has.
// Pages that keep many slow calls in flight, however many of them, then do
// not hold up a quiet page's or the settings window's call: it starts at
// once.
//
// Any thread may call spawn_task/spawn_blocking. Callbacks run on worker
// threads; post to the main thread (Host::post_main) for window work.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <stop_token>
#include <string_view>
#include <thread>
#include <vector>

#include "core/result.h"

namespace vb {

// Why a job did not complete: it threw (its text), or the runtime stopped
// before running it. The text is what the "… join failed: {}" answers show.
struct JoinError {
  std::string description;
};

class ThreadPool {
 public:
  // |per_caller|: the most jobs of one caller that run at once; 0 (or more
  // than |threads|) leaves only the pool's own limit. A pool whose callers
  // have such a limit also keeps one worker for a caller with no job
  // running: the others' jobs never take the last idle one.
  ThreadPool(std::string name, std::size_t threads, std::size_t per_caller = 0);
  ~ThreadPool();  // drops the jobs still queued, lets running ones finish, then joins
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues |fn| as a job of |caller| and wakes the worker that went idle
  // last, if one is idle and the job may start. Jobs of one caller start in
  // the order they were submitted. A caller with no job running starts its
  // next one before any other caller's, first come first served; the
  // callers with a job running and another waiting take turns, one job a
  // turn, while they leave a worker idle, and a caller that has |per_caller|
  // jobs running waits until one of them ends. Answers false once the pool
  // is stopping; |fn| is then destroyed without running.
  bool submit(std::string_view caller, std::function<void()> fn);
  // A job of the program's own, not of a page: the caller "".
  bool submit(std::function<void()> fn) { return submit({}, std::move(fn)); }
  [[nodiscard]] std::size_t size() const { return threads_.size(); }
  // The most jobs of one caller that run at once.
  [[nodiscard]] std::size_t per_caller() const { return per_caller_; }
  // The workers asleep, waiting for a job. Any thread.
  [[nodiscard]] std::size_t idle_workers();
  // The extra workers running: a caller with nothing running that found
  // every worker inside a job gets one of its own. Any thread.
  [[nodiscard]] std::size_t extra_workers();
  // Returns once no job is queued or running, those submitted meanwhile
  // included. Any thread but the pool's own workers.
  void wait_until_done();

 private:
  // Each worker sleeps on a condition variable of its own, so that a job
  // goes to the worker that went idle last: its stack, its allocator's
  // arena and the caches of the core it ran on are still warm, and a steady
  // stream of requests keeps landing on one thread. A shared condition
  // variable would wake the longest sleeper instead and spread consecutive
  // requests over every thread and core.
  struct Worker {
    std::condition_variable wake;
    bool woken = false;  // set under mu_ by the submit that took it off idle_
  };
  // One caller's jobs: those waiting, in order, and how many run now. Kept
  // while either is not zero.
  struct Caller {
    std::deque<std::function<void()>> waiting;
    std::size_t running = 0;
  };
  using Callers = std::map<std::string, Caller, std::less<>>;
  // A worker added while a caller with nothing running finds every worker
  // held; it ends once no such caller waits.
  struct Extra {
    std::thread thread;
    bool ended = false;  // under mu_
  };
  void worker_loop(Worker& self);
  void extra_loop(Extra& self);
  // Starts the job that may start next and runs it with mu_ released;
  // |lock| holds mu_ before and after (a job may start).
  // |own|: on one of the pool's workers, not an extra one.
  void run_next(std::unique_lock<std::mutex>& lock, bool own);
  // Hands a job that may start to an idle worker (answered, to be notified
  // once mu_ is released) or, for a caller with nothing running when none
  // is idle, to an extra worker (under mu_).
  Worker* wake_for_waiting();
  void start_extra();  // under mu_
  // Wakes the worker that went idle last, if one is (under mu_); answers it
  // so that the caller can notify it once the lock is released.
  Worker* take_idle_worker();
  // Puts a caller that has a job waiting and is in neither queue in the one
  // its jobs running say, if any (under mu_).
  void queue(Callers::iterator it);
  // Whether a waiting job may start now (under mu_).
  [[nodiscard]] bool can_start() const;

  std::string name_;
  const std::size_t per_caller_;
  // The most jobs that run at once while their callers have another
  // running: all workers but the one kept for callers with none.
  const std::size_t shared_;
  // The most extra workers at once: as many as the pool's own.
  const std::size_t max_extras_;
  std::list<Extra> extras_;      // under mu_
  std::size_t extras_live_ = 0;  // under mu_
  std::mutex mu_;
  Callers callers_;                   // under mu_
  std::size_t running_ = 0;           // under mu_; the jobs running on the pool's own workers
  // The callers that have a job waiting and none running, in the order
  // their jobs came; they go first, whatever the others have running.
  std::deque<Callers::iterator> first_;  // under mu_
  // The callers that have a job running and another waiting that they may
  // start, in the order they are served; each at most once, and never in
  // first_ too.
  std::deque<Callers::iterator> turns_;  // under mu_
  std::vector<Worker*> idle_;            // under mu_; the last went idle last
  bool stopping_ = false;                // under mu_
  std::condition_variable done_;         // callers_ became empty
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::thread> threads_;
};

class Runtime {
 public:
  explicit Runtime(std::size_t scheduler_threads = 2, std::size_t blocking_threads = 8);
  // Finishes the program's own tasks (finish_own_tasks) before the pools go.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs |task| on a scheduler thread. An exception it throws is caught and
  // dropped (tasks answer their requests themselves).
  void spawn_task(std::function<void()> task);

  // Runs |task| on a blocking worker, as work of |caller| (the label of the
  // web view whose call it answers; "" for the program's own work): the
  // callers share the workers fairly (ThreadPool::submit). An exception it
  // throws is caught and dropped (tasks answer their requests themselves);
  // a task still queued when the runtime stops is destroyed without running.
  void spawn_blocking_task(std::string_view caller, std::function<void()> task);
  void spawn_blocking_task(std::function<void()> task) { spawn_blocking_task({}, std::move(task)); }
  // The most tasks of one caller that run at once on the blocking workers.
  [[nodiscard]] std::size_t blocking_per_caller() const { return blocking_.per_caller(); }

  // Runs |task| on a worker of the program's own, which no page's task ever
  // gets: however many slow calls the pages keep in flight, it starts at
  // once. For the work the program has taken on for every page (the writer
  // of the pages' saves) and for the writes it has accepted: a task queued
  // here is never dropped, finish_own_tasks() runs it at the end. Tasks
  // here wait on no network. Any thread.
  void spawn_own_task(std::function<void()> task);
  // The end: from now on ending() holds and end_token() is stopped, and
  // this returns once every task of the program's own, queued or running,
  // has run (those spawned meanwhile too). Any thread but the own workers;
  // the program calls it once its event loop has ended, before anything
  // else winds down.
  void finish_own_tasks();
  // Whether the end has begun: a task that paces its work does it at once.
  [[nodiscard]] bool ending() const { return end_.stop_requested(); }
  // Stopped when the end begins: a task's wait for what the end makes
  // pointless (the pages' answers, once the loop is over) ends on it
  // (std::condition_variable_any's waits take it). Any thread.
  [[nodiscard]] std::stop_token end_token() const { return end_.get_token(); }

  // Runs |job| on a blocking worker and hands its outcome to |done| on that
  // worker: the job's value, or JoinError when it threw or never ran.
  // |done| is called exactly once.
  template <typename T>
  void spawn_blocking(std::function<T()> job,
                      std::function<void(std::expected<T, JoinError>)> done);

 private:
  ThreadPool blocking_;   // destroyed last: tasks may still hand it jobs
  ThreadPool scheduler_;
  // Two workers: the page-save writer, which paces its writes, never keeps
  // another write of the program's waiting.
  ThreadPool own_;
  std::stop_source end_;
};

std::string describe_exception(std::exception_ptr e);

template <typename T>
void Runtime::spawn_blocking(std::function<T()> job,
                             std::function<void(std::expected<T, JoinError>)> done) {
  // |done| must run exactly once, whether the job runs, throws or is dropped
  // with the pool; a shared flag settles which path answers.
  struct Shared {
    std::function<T()> job;
    std::function<void(std::expected<T, JoinError>)> done;
    std::once_flag once;
    void finish(std::expected<T, JoinError> r) {
      std::call_once(once, [&] { done(std::move(r)); });
    }
    ~Shared() {
      try {
        std::call_once(once, [&] { done(std::unexpected(JoinError{"job cancelled"})); });
      } catch (...) {
      }
    }
  };
  auto shared = std::make_shared<Shared>();
  shared->job = std::move(job);
  shared->done = std::move(done);
  blocking_.submit([shared] {
    std::optional<std::expected<T, JoinError>> outcome;
    try {
      outcome.emplace(shared->job());
    } catch (...) {
      outcome.emplace(std::unexpected(JoinError{describe_exception(std::current_exception())}));
    }
    try {
      shared->finish(std::move(*outcome));
    } catch (...) {
      // A completion callback must not throw; there is nobody left to tell.
    }
  });
}

}  // namespace vb
