#include "settings/page_saves.h"

#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "commands/command.h"
#include "core/fs.h"
#include "core/log.h"
#include "lib/app.h"
#include "settings/refusals.h"
#include "lib/app_handle.h"
#include "lib/states.h"
#include "settings/settings_file.h"

namespace vb::settings {
namespace {

struct WaitingSave {
  PageSave save;
  platform::Responder responder;
};

// The saves that wait for the next write, and whether a writer runs. Any
// thread, under |mu|.
struct PageSaveQueue {
  std::mutex mu;
  std::deque<WaitingSave> waiting;
  bool writing = false;
};

std::shared_ptr<PageSaveQueue> save_queue(App& app) {
  return app.states().get_or_manage_new<PageSaveQueue>();
}

// One write of every save that waits; false once none waited (the writer
// then ends). On the writer's worker.
bool write_waiting_saves(App& app, PageSaveQueue& queue) {
  std::vector<WaitingSave> batch;
  {
    std::lock_guard lock(queue.mu);
    if (queue.waiting.empty()) {
      queue.writing = false;
      return false;
    }
    for (auto& w : queue.waiting) batch.push_back(std::move(w));
    queue.waiting.clear();
  }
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
      // A change that fails leaves the record as the others made it.
      Settings next = s;
      made[i] = batch[i].save.change(next);
      if (made[i]) s = std::move(next);
    }
    if (s == *before) saved = std::move(s);
    else if (auto st = save_settings(app, s); !st) saved = fail(st.error());
    else saved = std::move(s);
  }
  // Posted before the answers, so that whoever learns of the save from its
  // answer finds the pages' configuration on its way.
  if (saved && before && *saved != *before) {
    app.host().post_main([handle = app_handle(app), applied = *saved] {
      handle->with([&](App& a) {
        if (a.hooks().apply_page_settings) a.hooks().apply_page_settings(a, applied);
      });
    });
  }
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (!saved) batch[i].responder.error(saved.error().message);
    else if (!made[i]) batch[i].responder.error(made[i].error().message);
    else batch[i].responder.ok(std::move(batch[i].save.answer));
  }
  return true;
}

}  // namespace

void save_for_page(App& app, const std::string& caller, PageSave save, platform::Responder responder) {
  auto queue = save_queue(app);
  if (!queue) return responder.error(kSettingsNotSaved);
  std::lock_guard lock(queue->mu);
  if (!queue->writing) {
    // Nothing waits that could change the record first: a save that
    // changes nothing in it is done.
    const auto stored = load_settings_snapshot(app);
    Settings next = *stored;
    if (auto made = save.change(next); !made) return responder.error(made.error().message);
    if (next == *stored) return responder.ok(std::move(save.answer));
  }
  queue->waiting.push_back(WaitingSave{std::move(save), std::move(responder)});
  if (queue->writing) return;
  queue->writing = true;
  commands::spawn_task(app, caller, [&app, queue] {
    while (write_waiting_saves(app, *queue)) {
    }
  });
}

}  // namespace vb::settings
