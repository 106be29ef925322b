#pragma once
// The page-load handler of account web views: tracks which pages have
// finished loading (LoadedWindows), delivers the routes and deep links
// waiting for them, and reveals a new view once. Also installs every
// handler of an account view.
//
// Main thread.

#include <memory>
#include <string>

#include "platform/host.h"

namespace vb {
class App;
}

namespace vb::windows {

struct RevealFlags;

// Takes |label| out of LoadedWindows: its view is closed, rebuilt or loading
// again, and must finish a page load before anything is delivered into it.
void forget_loaded_view(App& app, const std::string& label);

// A page-load event of the account view of |account_id|. A start takes the
// view out of LoadedWindows; a finished load puts it in, delivers the queued
// routes of the account and the deep links due to it, and reveals a new
// view once.
void on_account_page_load(App& app, const std::string& account_id, const std::shared_ptr<RevealFlags>& flags,
                          platform::PageLoadEvent event, const std::string& url);

// Fills the handlers of the account view of |account_id|: page load,
// navigation, new windows, downloads and file drops.
void install_account_view_handlers(App& app, const std::string& account_id, std::shared_ptr<RevealFlags> flags,
                                   platform::WebViewHandlers& handlers);

}  // namespace vb::windows
