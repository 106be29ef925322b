#include "settings/page_saves.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/fs.h"
#include "core/log.h"
#include "lib/app.h"
#include "settings/refusals.h"
#include "lib/app_handle.h"
#include "lib/states.h"
#include "settings/settings_file.h"
#include "windows/clock.h"

namespace vb::settings {
namespace {

struct WaitingSave {
  PageSaveBuilder build;
  platform::Responder responder;
};

// The saves that wait for the next write, whether a writer runs, and when
// (the window clock's monotonic time) the last write began. Any thread,
// under |mu|.
struct PageSaveQueue {
  std::mutex mu;
  std::deque<WaitingSave> waiting;
  bool writing = false;
  // The first that waits was read and changes the stored record: it waits
  // for its write, and so do all after it.
  bool head_changes = false;
  std::optional<std::uint64_t> last_write_ms;
};

std::shared_ptr<PageSaveQueue> save_queue(App& app) {
  return app.states().get_or_manage_new<PageSaveQueue>();
}

// One write of every save that waits; false once none waited (the writer
// then ends). On the writer's worker.
bool write_waiting_saves(App& app, PageSaveQueue& queue, windows::WindowClock& clock) {
  std::vector<WaitingSave> batch;
  {
    std::lock_guard lock(queue.mu);
    if (queue.waiting.empty()) {
      queue.writing = false;
      return false;
    }
    for (auto& w : queue.waiting) batch.push_back(std::move(w));
    queue.waiting.clear();
    queue.head_changes = false;
    queue.last_write_ms = clock.monotonic_ms();
  }
  // Read and checked here, off the main thread: a save refused now is
  // answered with its refusal and changes nothing.
  std::vector<Result<PageSave>> saves;
  saves.reserve(batch.size());
  for (auto& w : batch) saves.push_back(w.build());
  std::vector<Status> made(batch.size());
  std::optional<Settings> before;
  Result<Settings> saved = fail(Errc::internal, kSettingsNotSaved);
  if (auto path = settings_file_path(app.data_dir()); !path) {
    saved = fail(path.error());
  } else {
    // Under the file's lock, as update_settings, but a batch that changes
    // nothing writes nothing.
    auto lock = fs::lock_file(*path);
    Settings s = load_settings(app);
    before = s;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (!saves[i]) continue;
      // A change that fails leaves the record as the others made it.
      Settings next = s;
      made[i] = saves[i]->change(next);
      if (made[i]) s = std::move(next);
    }
    if (s == *before) saved = std::move(s);
    else if (auto st = save_settings(app, s); !st) saved = fail(st.error());
    else saved = std::move(s);
  }
  // Posted before the answers, so that whoever learns of the save from its
  // answer finds the pages' configuration on its way.
  if (saved && before && *saved != *before) {
    app.host().post_main([handle = app_handle(app), was = std::move(*before), applied = *saved] {
      handle->with([&](App& a) {
        if (a.hooks().apply_page_settings) a.hooks().apply_page_settings(a, was, applied);
      });
    });
  }
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (!saves[i]) batch[i].responder.reply(fail(std::move(saves[i].error())));
    else if (!saved) batch[i].responder.error(saved.error().message);
    else if (!made[i]) batch[i].responder.error(made[i].error().message);
    else batch[i].responder.ok(std::move(saves[i]->answer));
  }
  return true;
}

// Answers at once, one by one, the saves at the head of the queue that
// change nothing in the stored record (or are refused), until one that
// changes it, which stays at the head, read, for its write. False once none
// waited (the writer then ends). On the writer's worker: reading and
// merging a list of 100 kB takes milliseconds that every page's calls would
// wait for on the main thread.
bool answer_saves_that_change_nothing(App& app, PageSaveQueue& queue) {
  for (;;) {
    WaitingSave w;
    {
      std::lock_guard lock(queue.mu);
      if (queue.waiting.empty()) {
        queue.writing = false;
        return false;
      }
      if (queue.head_changes) return true;
      w = std::move(queue.waiting.front());
      queue.waiting.pop_front();
    }
    // Nothing before it waits: the stored record is the one it changes.
    auto save = w.build();
    if (!save) {
      w.responder.reply(fail(std::move(save.error())));
      continue;
    }
    const auto stored = load_settings_snapshot(app);
    Settings next = *stored;
    if (auto made = save->change(next); !made) {
      w.responder.error(made.error().message);
      continue;
    }
    if (next == *stored) {
      w.responder.ok(std::move(save->answer));
      continue;
    }
    std::lock_guard lock(queue.mu);
    queue.waiting.push_front(WaitingSave{
        [built = std::make_shared<PageSave>(std::move(*save))]() -> Result<PageSave> { return std::move(*built); },
        std::move(w.responder)});
    queue.head_changes = true;
    return true;
  }
}

// How long the writer waits before its next write: none for the first, or
// once the last began kPageSaveWriteSpacing ago, or once the end has begun;
// none either when nothing waits (the writer then ends).
std::optional<std::chrono::milliseconds> wait_before_write(App& app, PageSaveQueue& queue,
                                                          windows::WindowClock& clock) {
  std::lock_guard lock(queue.mu);
  if (queue.waiting.empty()) {
    queue.writing = false;
    return std::nullopt;
  }
  if (!queue.last_write_ms || app.runtime().ending()) return std::chrono::milliseconds(0);
  const std::uint64_t due = *queue.last_write_ms + static_cast<std::uint64_t>(kPageSaveWriteSpacing.count());
  const std::uint64_t now = clock.monotonic_ms();
  return std::chrono::milliseconds(now >= due ? 0 : due - now);
}

// The writer: writes what waits, at most one write per
// kPageSaveWriteSpacing, until nothing waits. The saves that come while it
// waits or writes join the next write. On the program's own worker.
void run_writer(App& app, const std::shared_ptr<PageSaveQueue>& queue) {
  const auto clock = windows::shared_window_clock(app);
  for (;;) {
    if (!answer_saves_that_change_nothing(app, *queue)) return;
    const auto wait = wait_before_write(app, *queue, *clock);
    if (!wait) return;
    if (wait->count() > 0) clock->sleep_for(*wait);
    if (!write_waiting_saves(app, *queue, *clock)) return;
  }
}

}  // namespace

void save_for_page(App& app, PageSaveBuilder build, platform::Responder responder) {
  auto queue = save_queue(app);
  if (!queue) return responder.error(kSettingsNotSaved);
  std::lock_guard lock(queue->mu);
  queue->waiting.push_back(WaitingSave{std::move(build), std::move(responder)});
  if (queue->writing) return;
  queue->writing = true;
  // The writer serves every page: it runs as the program's own task, where
  // no page's slow calls hold it up and the end runs it rather than drop it.
  app.runtime().spawn_own_task([&app, queue] { run_writer(app, queue); });
}

}  // namespace vb::settings
