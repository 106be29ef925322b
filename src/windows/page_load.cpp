#include "windows/page_load.h"

#include "lib/app.h"
#include "lib/log.h"
#include "lib/states.h"
#include "windows/account_views.h"
#include "windows/account_web.h"
#include "windows/file_drop.h"
#include "windows/navigation.h"

namespace vb::windows {

void on_account_page_load(App& app, const std::string& account_id, const std::shared_ptr<RevealFlags>& flags,
                          platform::PageLoadEvent event, const std::string&) {
  if (event != platform::PageLoadEvent::finished) return;
  const std::string label = account_label(account_id);
  if (auto loaded = app.states().try_get<Guarded<LoadedWindows>>()) {
    (void)loaded->with([&](LoadedWindows& w) { w.labels.insert(label); });
  }
  if (flags && flags->take()) {
    reveal_account(app, account_id);
    log::write_log_line("account webview " + label + " ready after initial page load");
  }
}

void install_account_view_handlers(App& app, const std::string& account_id, std::shared_ptr<RevealFlags> flags,
                                   platform::WebViewHandlers& handlers) {
  App* a = &app;
  handlers.on_page_load = [a, account_id, flags = std::move(flags)](platform::PageLoadEvent event,
                                                                    const std::string& url) {
    on_account_page_load(*a, account_id, flags, event, url);
  };
  // Files dropped on the page go to the program, which feeds them to the page.
  handlers.on_file_drop = [a, account_id](const platform::FileDrop& drop) {
    feed_dropped_files(*a, account_label(account_id), drop.paths, drop.position);
  };
  attach_navigation_handlers(app, account_id, handlers);
}

}  // namespace vb::windows
