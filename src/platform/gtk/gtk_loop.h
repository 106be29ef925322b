#pragma once
// The main loop's ways in from other threads, made so that the end of the
// program never waits on a loop that is busy or already over.
//
// A page can keep the main thread inside one long dispatch: the engine hands
// over all the navigations and calls its web process queued in one go. A
// termination signal watched on the main loop then waits for the whole
// batch, however long the program takes over each item. The signals are
// watched on a thread of their own instead, which marks the host as ending
// at once (the handlers of the batch then refuse what is left cheaply) and
// hands the quit itself to the main loop.
//
// Closures posted to the main loop that have not run when the loop ends are
// dropped then, and later ones at once: a worker waiting for one hears that
// it will not run (its closure's destructor says so) instead of holding up
// the program's exit, which waits for the workers.

#include <glib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "core/termination_signals.h"

namespace vb::platform::gtk {

// What a signal watch may be told besides its handler. The defaults are the
// program's; tests order the watch's start against its end with the hooks.
struct SignalWatchOptions {
  // From the first signal on, a shutdown that has not ended the process
  // within this ends it (status 1), saying so on standard error: the later
  // signals no longer can. The watch's end disarms it: the end it guarded
  // has then come as far as the host's own end.
  std::chrono::milliseconds shutdown_limit = termination::kEndLimit;
  // Runs on the watch's thread before its loop begins.
  std::function<void()> on_thread_start;
  // Runs in the destructor once the end of the loop has been asked for,
  // before it waits for the thread.
  std::function<void()> on_end_asked;
};

// Watches SIGTERM, SIGINT and SIGHUP for as long as it lives. Main thread
// creates and destroys it.
//
// The first signal quits the program; from then on, and from begin_ending()
// on, every further signal is ignored, to the end of the process (past the
// watch's own end too): a second Ctrl+C or a logout's repeated SIGTERM then
// cannot cut short the orderly end that writes the pages' website data, and
// the exit status is that end's.
class SignalWatch {
 public:
  // |on_signal| runs on the watch's own thread with the first signal's
  // number: keep it short, and reach the main loop through
  // g_main_context_invoke().
  explicit SignalWatch(std::function<void(int)> on_signal, SignalWatchOptions options = {});
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  // The program has begun to quit by its own means: the signals from now on
  // are ignored. Any thread.
  void begin_ending();

 private:
  struct Hook;
  void on_signal(int signum);
  void start_watchdog();  // the watch's thread
  std::function<void(int)> on_signal_;
  SignalWatchOptions options_;
  std::atomic<bool> ending_{false};
  bool watchdog_started_ = false;  // the watch's thread
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

// The closures posted to the main loop (the default main context) and not
// run yet. Any thread may post; close() on the main thread.
class PostedTasks : public std::enable_shared_from_this<PostedTasks> {
 public:
  // Runs |fn| on the main thread at default priority, in the order posted;
  // once closed, destroys it without running it.
  void post(std::function<void()> fn);
  // Destroys the closures not run yet, and every closure posted from now
  // on. Main thread.
  void close();
  [[nodiscard]] bool closed();

 private:
  struct Task;
  static gboolean run(gpointer data);
  static void release(gpointer data);

  std::mutex mu_;
  bool closed_ = false;         // under mu_
  std::set<GSource*> pending_;  // under mu_; attached, not dispatched yet
};

}  // namespace vb::platform::gtk
