#include "platform/gtk/gtk_loop.h"

#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <exception>
#include <iostream>
#include <mutex>
#include <string>

#include "core/termination_signals.h"

namespace vb::platform::gtk {

// ---------------------------------------------------------------------------
// SignalWatch

struct SignalWatch::Hook {
  SignalWatch* watch;
  int signum;
};

namespace {

// Keeps GLib's handler of the termination signals installed for the rest of
// the process, on a context that nobody runs: a signal is caught there and
// goes nowhere. GLib puts a signal back to its default action (the end of
// the process) as soon as the last of its sources for it is gone, so this is
// made before an ending watch lets its own go, and never goes itself.
void keep_signals_ignored() {
  static GMainContext* const held = [] {
    GMainContext* context = g_main_context_new();
    for (const int signum : termination::kSignals) {
      GSource* source = g_unix_signal_source_new(signum);
      g_source_set_callback(source, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
      g_source_attach(source, context);
      g_source_unref(source);
    }
    return context;
  }();
  static_cast<void>(held);
}

}  // namespace

SignalWatch::SignalWatch(std::function<void(int)> on_signal, SignalWatchOptions options)
    : on_signal_(std::move(on_signal)),
      options_(std::move(options)),
      context_(g_main_context_new()),
      loop_(g_main_loop_new(context_, FALSE)) {
  for (const int signum : termination::kSignals) {
    GSource* source = g_unix_signal_source_new(signum);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          const auto* hook = static_cast<Hook*>(data);
          hook->watch->on_signal(hook->signum);
          return G_SOURCE_CONTINUE;
        },
        new Hook{this, signum}, [](gpointer data) { delete static_cast<Hook*>(data); });
    g_source_attach(source, context_);
    g_source_unref(source);
  }
  thread_ = std::thread([context = context_, loop = loop_, start = options_.on_thread_start] {
    if (start) start();
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(context);
  });
}

void SignalWatch::on_signal(int signum) {
  // However the end began, a signal from now on ends nothing early; a
  // shutdown that hangs is still ended.
  start_watchdog();
  if (ending_.exchange(true)) return;
  try {
    on_signal_(signum);
  } catch (const std::exception& e) {
    std::cerr << "platform: signal " << signum << ": " << e.what() << '\n';
  } catch (...) {
    std::cerr << "platform: signal " << signum << ": unknown exception\n";
  }
}

// On the watch's own loop, which runs nothing slow: it ends with the watch,
// so that a process that outlives its host (a test's, one host after
// another) is not ended for an end that is over.
void SignalWatch::start_watchdog() {
  if (watchdog_started_) return;
  watchdog_started_ = true;
  using Limit = std::chrono::milliseconds;
  const Limit limit = std::max(options_.shutdown_limit, Limit{0});
  GSource* source = g_timeout_source_new(static_cast<guint>(limit.count()));
  g_source_set_callback(
      source, [](gpointer data) -> gboolean { termination::end_overdue(*static_cast<Limit*>(data)); },
      new Limit(limit), [](gpointer data) { delete static_cast<Limit*>(data); });
  g_source_attach(source, context_);
  g_source_unref(source);
}

void SignalWatch::begin_ending() { ending_.store(true); }

SignalWatch::~SignalWatch() {
  // Quit from inside the loop: a quit made before its thread entered
  // g_main_loop_run() would be lost (the run starts by marking the loop
  // running), and the join would wait for ever.
  GSource* quit = g_idle_source_new();
  g_source_set_callback(
      quit,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_, nullptr);
  g_source_attach(quit, context_);
  g_source_unref(quit);
  if (options_.on_end_asked) options_.on_end_asked();
  thread_.join();
  g_main_loop_unref(loop_);
  // A program on its way out keeps ignoring the signals to its end; any
  // other watch's end gives them back their default action once no other
  // watch holds them.
  if (ending_.load()) keep_signals_ignored();
  // Destroys the signal sources with their hooks, and the watchdog.
  g_main_context_unref(context_);
}

// ---------------------------------------------------------------------------
// PostedTasks

struct PostedTasks::Task {
  std::function<void()> fn;
  std::weak_ptr<PostedTasks> owner;
  GSource* source = nullptr;
};

void PostedTasks::post(std::function<void()> fn) {
  if (!fn) return;
  auto* task = new Task{std::move(fn), weak_from_this(), nullptr};
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &PostedTasks::run, task, &PostedTasks::release);
  {
    std::lock_guard lock(mu_);
    if (!closed_) {
      task->source = source;
      pending_.insert(source);
      g_source_attach(source, nullptr);
      g_source_unref(source);  // the context holds it until it ran or is destroyed
      return;
    }
  }
  // Never attached: this frees the closure, outside the lock (its destructor
  // may post again).
  g_source_unref(source);
}

gboolean PostedTasks::run(gpointer data) {
  auto* task = static_cast<Task*>(data);
  if (auto owner = task->owner.lock()) {
    std::lock_guard lock(owner->mu_);
    owner->pending_.erase(task->source);
  }
  try {
    task->fn();
  } catch (const std::exception& e) {
    std::cerr << "platform: posted task: " << e.what() << '\n';
  } catch (...) {
    std::cerr << "platform: posted task: unknown exception\n";
  }
  return G_SOURCE_REMOVE;
}

void PostedTasks::release(gpointer data) { delete static_cast<Task*>(data); }

void PostedTasks::close() {
  std::set<GSource*> pending;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    pending.swap(pending_);
  }
  // Each closure is destroyed with its source, outside the lock.
  for (GSource* source : pending) g_source_destroy(source);
}

bool PostedTasks::closed() {
  std::lock_guard lock(mu_);
  return closed_;
}

}  // namespace vb::platform::gtk
