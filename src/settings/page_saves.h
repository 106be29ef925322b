#pragma once
// What account pages save into the settings record (their quick phrases,
// their chat-history engine). A page may save as often as it likes; the
// program pays for what changed, once:
// - every save is read and checked on the program's own worker, never on
//   the main thread that every page's calls wait for (a phrase list of
//   100 kB takes milliseconds to read and merge);
// - a save that changes nothing in the stored record is answered at once
//   and writes nothing, applies nothing;
// - the rest are written behind, on that worker (no page's slow calls hold
//   it up, and the end of the program writes what waits), one write at a
//   time and at most one per kPageSaveWriteSpacing: the saves that come
//   while a write runs or waits go together into the next one, applied in
//   the order they came (so a page's last save wins and another page's
//   save is kept), and each is answered once the write holding it is done,
//   with its own refusal if its change could not be made; a save that
//   waits behind one that changes the record takes no shortcut (one that
//   puts back the stored value must still win over those before it);
// - after a write, the account pages are handed what changed of their part
//   of the settings (AppHooks::apply_page_settings with the record before
//   and after): nothing else of the program reads what these saves change.

#include <chrono>
#include <functional>
#include <string>

#include "core/result.h"
#include "platform/host.h"
#include "settings/settings.h"

namespace vb {
class App;
}

namespace vb::settings {

// A change a page asks of the record, and what its call answers once the
// change is stored.
struct PageSave {
  std::function<Status(Settings&)> change;
  platform::Reply answer;
};

// The least time between the starts of two writes of the pages' saves: a
// page that saves as fast as it can costs the program four writes a second.
inline constexpr std::chrono::milliseconds kPageSaveWriteSpacing{250};

// Makes a page's save from what the page sent (reads and checks it): its
// refusal, or the change. Runs once, on the calling thread or the writer's.
using PageSaveBuilder = std::function<Result<PageSave>()>;

// Takes a save from a page, and answers |responder| as above. While a write
// runs or waits, the save joins the next write as it came: it is read and
// checked (|build|) on the writer's worker, with the others of that write,
// so that a page saving large values as fast as it can costs the main
// thread nothing. Main thread. |build| reads page content: untrusted.
void save_for_page(App& app, PageSaveBuilder build, platform::Responder responder);

}  // namespace vb::settings
