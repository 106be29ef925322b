#include "windows/page_revival.h"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "lib/app.h"
#include "lib/app_handle.h"
#include "lock/lock_state.h"
#include "windows/clock.h"

namespace vb::windows {
namespace {

using std::chrono::milliseconds;

// One view's page as its ends have left it. Held by the view's handlers, so
// it goes with the view.
struct PageLife {
  std::string label;
  PageRevival revival;
  int ends = 0;
  // Ended, and no load started since.
  bool gone = false;
  // A notice shows in the view's place; |stopped|: the one that says the
  // page stopped, else the one of its pause.
  bool notice = false;
  bool stopped = false;
  // Where the page was when it last ended (keeps_place).
  std::optional<std::string> place;
  // When its last load finished (monotonic ms); none since the last end.
  std::optional<std::uint64_t> loaded_at;
  // Counts ends and loads: a pause that ran out after either is stale.
  std::uint64_t generation = 0;
};

// The page of each label, for the user's asks that come from elsewhere (a
// tab click, the tray). Main thread only.
struct PageLives {
  std::map<std::string, std::weak_ptr<PageLife>> by_label;
};

std::shared_ptr<PageLives> page_lives(App& app) {
  return app.states().get_or_manage_new<PageLives>();
}

void load_again(App& app, PageLife& life, std::string_view why) {
  // Closed meanwhile (the lock window at the unlock): nothing to load.
  if (!app.host().has_webview(life.label)) return;
  if (life.revival.waits_for_unlock && !is_app_unlocked(app)) {
    log::write_log_line(fmt::format("{}: its page is loaded again once unlocked", life.label));
    return;
  }
  log::write_log_line(fmt::format("{}: loading its page again {}", life.label, why));
  life.gone = false;
  ++life.generation;
  auto page = life.revival.page;
  if (life.place && page.kind == platform::PageSource::Kind::app_asset) page.value += "#" + *life.place;
  if (auto loaded = app.host().navigate_webview(life.label, page); !loaded)
    log::write_log_line(fmt::format("{}: its page could not be loaded again: {}", life.label, loaded.error().message));
}

// Loads the page after |pause| unless a load or another end came first.
void load_after(App& app, const std::shared_ptr<PageLife>& life, milliseconds pause) {
  auto again = [handle = app_handle(app), weak = std::weak_ptr(life), generation = life->generation] {
    handle->with([&](App& a) {
      a.host().post_main([handle, weak, generation] {
        handle->with([&](App& live) {
          const auto l = weak.lock();
          if (l && l->gone && l->generation == generation) load_again(live, *l, "after its pause");
        });
      });
    });
  };
  if (pause.count() == 0) return again();
  window_clock(app).run_after(pause, std::move(again));
}

// Shows |notice| in the page's place; false when it could not be shown.
bool show_notice(App& app, PageLife& life, const platform::WebViewNotice& notice, std::string_view says) {
  if (auto shown = app.host().show_webview_notice(life.label, notice); !shown) {
    log::write_log_line(fmt::format("{}: its notice could not be shown: {}", life.label, shown.error().message));
    return false;
  }
  life.notice = true;
  log::write_log_line(fmt::format("{}: its notice shows that its page {}", life.label, says));
  return true;
}

void on_page_ended(App& app, const std::shared_ptr<PageLife>& life) {
  if (life->revival.keeps_place && life->revival.page.kind == platform::PageSource::Kind::app_asset) {
    // A page the engine could not hand a place (an end before its first
    // load) keeps the place it had.
    if (auto url = app.host().webview_url(life->label); url && !url->empty())
      life->place = place_in_page(*url, life->revival.page.value);
  }
  std::optional<milliseconds> lived;
  const auto now = window_clock(app).monotonic_ms();
  if (life->loaded_at) lived = milliseconds(now >= *life->loaded_at ? now - *life->loaded_at : 0);
  life->ends = ends_in_a_row(life->ends, lived);
  life->loaded_at.reset();
  life->gone = true;
  ++life->generation;
  const auto answer = answer_to_end(life->ends, static_cast<bool>(life->revival.notice));
  log::write_log_line(
      answer.pause ? fmt::format("{}: its page's web process ended; loading it again in {} ms", life->label,
                                 answer.pause->count())
                   : fmt::format("{}: its page's web process ended {} times in a row; it waits for the user",
                                 life->label, life->ends));
  if (answer.notice && !life->stopped) {
    if (show_notice(app, *life, life->revival.notice(), "stopped")) {
      life->stopped = true;
      if (life->revival.on_stopped_changed) life->revival.on_stopped_changed();
    }
  } else if (!life->notice && answer.pause && answer.pause->count() > 0 && life->revival.pause_notice) {
    (void)show_notice(app, *life, life->revival.pause_notice(), "is loading again");
  }
  if (answer.pause) load_after(app, life, *answer.pause);
}

void on_page_load(App& app, PageLife& life, platform::PageLoadEvent event) {
  if (event == platform::PageLoadEvent::started) {
    life.gone = false;
    ++life.generation;
    return;
  }
  life.loaded_at = window_clock(app).monotonic_ms();
  if (!life.notice) return;
  life.notice = false;
  (void)app.host().clear_webview_notice(life.label);
  log::write_log_line(fmt::format("{}: its page is back; its notice is taken away", life.label));
  if (!std::exchange(life.stopped, false)) return;
  if (life.revival.on_stopped_changed) life.revival.on_stopped_changed();
}

// The user's ask: only a page that is gone or told stopped is loaded anew
// (one that is loading behind its notice of a pause is on its way).
bool ask_for(App& app, PageLife& life) {
  if (!life.gone && !life.stopped) return false;
  load_again(app, life, "at the user's request");
  return true;
}

}  // namespace

EndAnswer answer_to_end(int ends, bool tells_user) {
  constexpr milliseconds kFirst{1000};
  constexpr milliseconds kLongest{30000};
  if (ends <= 1) return {milliseconds{0}, false};
  if (tells_user && ends > kAutomaticLoads) return {std::nullopt, true};
  auto pause = kFirst;
  for (int i = 2; i < ends && pause < kLongest; ++i) pause *= 2;
  return {std::min(pause, kLongest), tells_user};
}

std::optional<std::string> place_in_page(std::string_view url, std::string_view page) {
  const auto hash = url.find('#');
  if (hash == std::string_view::npos) return std::nullopt;
  if (url.substr(0, hash) != fmt::format("{}/{}", platform::kAppOrigin, page)) return std::nullopt;
  const auto place = url.substr(hash + 1);
  if (place.empty() || place.size() > 64) return std::nullopt;
  // ASCII by its own rule: the locale's classes take other letters in.
  const auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  };
  if (!std::all_of(place.begin(), place.end(), plain)) return std::nullopt;
  return std::string(place);
}

int ends_in_a_row(int before, std::optional<milliseconds> lived) {
  if (lived && *lived >= kSettledPage) return 1;
  return std::max(before, 0) + 1;
}

void keep_page_alive(App& app, const std::string& label, PageRevival revival, platform::WebViewHandlers& handlers) {
  auto life = std::make_shared<PageLife>();
  life->label = label;
  life->revival = std::move(revival);
  page_lives(app)->by_label[label] = life;
  App* a = &app;
  // The engine runs these on the main thread, as the page's own handlers.
  handlers.on_page_load = [a, life, inner = std::move(handlers.on_page_load)](platform::PageLoadEvent event,
                                                                             const std::string& url) {
    on_page_load(*a, *life, event);
    if (inner) inner(event, url);
  };
  handlers.on_web_process_ended = [a, life, inner = std::move(handlers.on_web_process_ended)] {
    if (inner) inner();
    on_page_ended(*a, life);
  };
  handlers.on_reload_asked = [a, life] { (void)ask_for(*a, *life); };
}

namespace {

std::shared_ptr<PageLife> life_of(App& app, const std::string& label) {
  const auto lives = page_lives(app);
  const auto it = lives->by_label.find(label);
  if (it == lives->by_label.end()) return nullptr;
  auto life = it->second.lock();
  if (!life) lives->by_label.erase(it);
  return life;
}

}  // namespace

bool load_gone_page(App& app, const std::string& label) {
  const auto life = life_of(app, label);
  return life && ask_for(app, *life);
}

bool page_stopped(App& app, const std::string& label) {
  const auto life = life_of(app, label);
  return life && life->stopped;
}

}  // namespace vb::windows
