#pragma once
// The program's built-in configuration: who it is, where its local pages come
// from, the page API every page gets and the command-access policy. Built
// once at start-up (build_app_context), read-only afterwards: any thread.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/services.h"
#include "context/policy.h"

namespace vb::context {

struct SemVer {
  int major = 0, minor = 0, patch = 0;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

struct Identity {
  std::string product_name = "Vellumbrook";
  std::string executable_name = "vellumbrook";
  std::string version = "2.6.6";
  SemVer semver{2, 6, 6};
  std::string bundle_identifier = "app.ombrelin.desktop";
  std::string internal_name = "ombrelin";
  std::string description =
      "A focused, multi-account WhatsApp productivity desktop client with native privacy, "
      "notification, and personalization tools.";
  std::vector<std::string> bundle_icons = {"icons/32x32.png", "icons/128x128.png",
                                           "icons/128x128@2x.png", "icons/icon.icns",
                                           "icons/icon.ico"};
  // 32 x 32 RGBA, rows top to bottom.
  std::vector<std::uint8_t> default_window_icon;
};

struct AppContext {
  Identity identity;
  Policy policy;
  // The page API added to every page: the core API, then the autostart,
  // global-shortcut, notification and window-state plugins.
  std::string page_api_script;
};

// Builds the context for the messaging origin of |services|.
std::shared_ptr<const AppContext> build_app_context(const config::ServiceConfig& services);

// "<product> v<version>", the base of every window title.
std::string display_title(const Identity& identity);

}  // namespace vb::context
