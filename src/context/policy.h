#pragma once
// The command-access policy: which window or web view, showing a page of
// which origin, may call which command. Built once at start-up from the
// capabilities below, read-only afterwards (any thread, no lock).
//
// Keys: an app command is its name ("get_settings"); a framework or plugin
// command is "plugin:<set>|<command>" ("plugin:window|close",
// "plugin:notification|notify"). Nothing is allowed by default.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace vb::context {

using platform::kAppHost;
using platform::kAppScheme;

// A parsed URL pattern "<scheme>://<host>[:<port>]/<path glob>".
struct UrlPattern {
  std::string scheme;
  std::string host;
  int port = -1;  // -1: the scheme's default
  std::string path_glob;

  [[nodiscard]] bool matches(std::string_view url) const;
};
std::optional<UrlPattern> parse_url_pattern(std::string_view pattern);

// True when |url| is a page of the program's own origin.
bool is_local_url(std::string_view url);

enum class ContextKind { local, remote };

struct CommandGrant {
  std::string capability;
  ContextKind context = ContextKind::local;
  std::optional<UrlPattern> remote;  // for remote grants
  std::vector<std::string> windows;  // glob patterns over window labels
  std::vector<std::string> webviews; // glob patterns over web-view labels
};

// "*" stands for any run of characters; everything else matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

// A permission of a manifest: the commands it allows and denies.
struct Permission {
  std::string id;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// A set of permissions under one identifier ("default" or a named set).
struct PermissionSet {
  std::string id;
  std::vector<std::string> permissions;  // ids in the same manifest, or "<manifest>:<id>"
};

struct Manifest {
  std::string id;          // "__app-acl__", "core:window", "notification", …
  std::string key_prefix;  // "" for app commands, "plugin:window|" …
  std::vector<Permission> permissions;
  std::vector<PermissionSet> sets;  // "default" among them when the manifest has one
};

struct Capability {
  std::string id;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool local = true;
  std::vector<std::string> remote_urls;
  std::vector<std::string> permissions;  // "<manifest>:<permission or set>" or "<manifest>" (its default)
};

struct Policy {
  std::vector<Manifest> manifests;
  std::vector<Capability> capabilities;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;

  // Plugin names the framework knows ("window", "event", "notification", …).
  [[nodiscard]] bool knows_plugin(std::string_view name) const;
  // Whether an app command is declared in the app manifest.
  [[nodiscard]] bool declares_app_command(std::string_view name) const;
};

// The app manifest's commands, in its order.
const std::vector<std::string>& app_manifest_commands();

// The "https://" + |messaging_host| + "/*" pattern of the remote context.
UrlPattern remote_capability_url_pattern(std::string_view messaging_host);

// Builds the manifests and capabilities and resolves them into grants.
Policy build_policy(std::string_view messaging_host);

struct AccessQuery {
  std::string_view key;
  std::string_view window_label;
  std::string_view webview_label;
  std::string_view page_url;  // the calling frame's URL
};

// Allowed when some grant of the key matches the page's context and the
// web view's label or the window's label.
bool check_command_access(const Policy& policy, const AccessQuery& q);

}  // namespace vb::context
