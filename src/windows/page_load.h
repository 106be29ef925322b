#pragma once
// The page-load handler of account web views: records the first finished
// load (LoadedWindows) and reveals a new view once. Also installs every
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

// A page-load event of the account view of |account_id|.
void on_account_page_load(App& app, const std::string& account_id, const std::shared_ptr<RevealFlags>& flags,
                          platform::PageLoadEvent event, const std::string& url);

// Fills the handlers of the account view of |account_id|: page load,
// navigation, new windows, downloads and file drops.
void install_account_view_handlers(App& app, const std::string& account_id, std::shared_ptr<RevealFlags> flags,
                                   platform::WebViewHandlers& handlers);

}  // namespace vb::windows
