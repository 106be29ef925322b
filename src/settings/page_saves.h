#pragma once
// What account pages save into the settings record (their quick phrases,
// their chat-history engine). A page may save as often as it likes; the
// program pays for what changed, once:
// - a save that changes nothing in the stored record is answered at once
//   and writes nothing, applies nothing;
// - the rest are written behind, on a worker, one write at a time: the
//   saves that come while a write runs go together into the next one,
//   applied in the order they came (so a page's last save wins and another
//   page's save is kept), and each is answered once the write holding it
//   is done, with its own refusal if its change could not be made;
// - after a write, only the account pages' part of the settings is handed
//   to them (AppHooks::apply_page_settings): nothing else of the program
//   reads what these saves change.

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

// Takes |save| from the page of web view |caller|, and answers |responder|
// as above. Main thread. |save| was built from page content: untrusted.
void save_for_page(App& app, const std::string& caller, PageSave save, platform::Responder responder);

}  // namespace vb::settings
