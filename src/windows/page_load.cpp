#include "windows/page_load.h"

#include "commands/command.h"
#include "core/log.h"
#include "lib/app.h"
#include "lib/states.h"
#include "windows/account_views.h"
#include "windows/account_web.h"
#include "windows/file_drop.h"
#include "windows/launch_routes.h"
#include "windows/navigation.h"
#include "windows/second_instance.h"

namespace vb::windows {

void forget_loaded_view(App& app, const std::string& label) {
  if (auto loaded = app.states().try_get<Guarded<LoadedWindows>>())
    (void)loaded->with([&](LoadedWindows& w) { w.labels.erase(label); });
}

void on_account_page_load(App& app, const std::string& account_id, const std::shared_ptr<RevealFlags>& flags,
                          platform::PageLoadEvent event, const std::string&) {
  const std::string label = account_label(account_id);
  if (event != platform::PageLoadEvent::finished) {
    // A page that starts loading again (reload, navigation) cannot take a
    // route until it has finished: what is evaluated now would be lost.
    forget_loaded_view(app, label);
    return;
  }
  if (auto loaded = app.states().try_get<Guarded<LoadedWindows>>()) {
    (void)loaded->with([&](LoadedWindows& w) { w.labels.insert(label); });
  }
  route_notification_to_chat(app, label);
  if (chats_may_open(app)) {
    if (auto urls = take_pending_navigations(app, label); !urls.empty()) open_chat_by_phone(app, label, urls);
  }
  if (flags && flags->take()) {
    reveal_account(app, account_id, flags->in_place.load());
    log::write_log_line("account webview " + label + " ready after initial page load");
  }  // The first page the user sees is there: the accounts that waited for it
  // start now.
  start_waiting_accounts(app);
}

void install_account_view_handlers(App& app, const std::string& account_id, std::shared_ptr<RevealFlags> flags,
                                   platform::WebViewHandlers& handlers) {
  App* a = &app;
  // What the handlers log are the page's lines, counted as its calls' are:
  // a page that reloads itself in a loop writes no more than one that calls.
  handlers.on_page_load = [a, account_id, flags = std::move(flags)](platform::PageLoadEvent event,
                                                                    const std::string& url) {
    const auto lines = commands::lines_of(*a, platform::Caller{"", account_label(account_id), ""});
    on_account_page_load(*a, account_id, flags, event, url);
  };
  // Files dropped on the page go to the program, which feeds them to the page.
  handlers.on_file_drop = [a, account_id](const platform::FileDrop& drop) {
    const auto lines = commands::lines_of(*a, platform::Caller{"", account_label(account_id), ""});
    feed_dropped_files(*a, account_label(account_id), drop.paths, drop.position);
  };
  attach_navigation_handlers(app, account_id, handlers);
}

}  // namespace vb::windows
