#include "platform/gtk/gtk_loop.h"

#include <glib-unix.h>

#include <csignal>
#include <exception>
#include <iostream>

namespace vb::platform::gtk {

// ---------------------------------------------------------------------------
// SignalWatch

struct SignalWatch::Hook {
  SignalWatch* watch;
  int signum;
};

SignalWatch::SignalWatch(std::function<void(int)> on_signal)
    : on_signal_(std::move(on_signal)), context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  for (const int signum : {SIGTERM, SIGINT, SIGHUP}) {
    GSource* source = g_unix_signal_source_new(signum);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          const auto* hook = static_cast<Hook*>(data);
          try {
            hook->watch->on_signal_(hook->signum);
          } catch (const std::exception& e) {
            std::cerr << "platform: signal " << hook->signum << ": " << e.what() << '\n';
          } catch (...) {
            std::cerr << "platform: signal " << hook->signum << ": unknown exception\n";
          }
          return G_SOURCE_CONTINUE;
        },
        new Hook{this, signum}, [](gpointer data) { delete static_cast<Hook*>(data); });
    g_source_attach(source, context_);
    g_source_unref(source);
  }
  thread_ = std::thread([context = context_, loop = loop_] {
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(context);
  });
}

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
  thread_.join();
  g_main_loop_unref(loop_);
  // Destroys the signal sources with their hooks; the signals go back to
  // their default action once no other watch holds them.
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
