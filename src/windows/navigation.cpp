#include "windows/navigation.h"

#include <atomic>
#include <memory>

#include <fmt/format.h>

#include "accounts/accounts_file.h"
#include "commands/command.h"
#include "commands/page_lines.h"
#include "core/log.h"
#include "core/url.h"
#include "framework/browser_launcher.h"
#include "framework/state.h"
#include "lib/app.h"
#include "lib/app_handle.h"
#include "lib/labels.h"
#include "lib/states.h"
#include "lock/lock_state.h"
#include "platform/user_activation.h"
#include "settings/settings_file.h"
#include "settings/ui_texts.h"
#include "windows/account_web.h"
#include "windows/downloads.h"
#include "windows/messaging_hosts.h"
#include "windows/page_actions.h"
#include "windows/window_set.h"

namespace vb::windows {
namespace {

using platform::LogicalSize;
using platform::NewWindowAnswer;
using platform::NewWindowRequest;

constexpr std::size_t kMaxLinkBytes = 8192;
constexpr LogicalSize kPopupDefaultSize{940, 640};
constexpr LogicalSize kPopupMinSize{320, 240};

// Numbers the call windows of the process: "wa-call-0", "wa-call-1", …
struct CallWindowCounter {
  std::atomic<std::uint64_t> next{0};
};

template <typename T>
std::shared_ptr<T> managed(App& app) {
  return app.states().get_or_manage_new<T>();
}

// The popups' owners (the program's start manages them; a test's first
// popup does).
std::shared_ptr<Guarded<PopupOwners>> popup_owners(App& app) { return managed<Guarded<PopupOwners>>(app); }

// The account page window |label| was built for; empty for none.
std::string owner_of(App& app, const std::string& label) {
  std::string owner;
  (void)popup_owners(app)->with([&](PopupOwners& o) {
    if (const auto it = o.account_page_by_label.find(label); it != o.account_page_by_label.end()) owner = it->second;
  });
  return owner;
}

// From now on window |label| is account page |account_page|'s (none: no
// account's): its profile, allowances and log lines.
void set_owner(App& app, const std::string& label, const std::string& account_page) {
  (void)popup_owners(app)->with([&](PopupOwners& o) {
    if (account_page.empty())
      o.account_page_by_label.erase(label);
    else
      o.account_page_by_label[label] = account_page;
  });
}

std::string popup_title(App& app, std::string_view text) {
  return fmt::format("{} v{} | {}", app.context().identity.product_name, app.context().identity.version, text);
}

std::string host_or(const Url& url, std::string_view fallback) {
  return url.host.empty() ? std::string(fallback) : url.host;
}

// The page's web view as the caller its log lines count against.
platform::Caller page_caller(const std::string& label) { return platform::Caller{"", label, ""}; }

void attach_handlers(App& app, const std::string& account_id, const std::string& label,
                     platform::WebViewHandlers& handlers) {
  // What the handlers log are the account page's lines, counted as its
  // calls' are, whichever of its windows asked (commands::lines_source).
  const ActingPage page{label, account_label(account_id)};
  handlers.on_navigation = [&app, page](const platform::NavigationRequest& r) {
    const auto lines = commands::lines_of(app, page_caller(page.view));
    return on_account_navigation(app, page, r);
  };
  handlers.on_new_window = [&app, account_id, page](const NewWindowRequest& r) {
    const auto lines = commands::lines_of(app, page_caller(page.view));
    return on_account_new_window(app, account_id, page.view, r);
  };
  handlers.on_download = [&app, page](const platform::DownloadRequest& r) {
    const auto lines = commands::lines_of(app, page_caller(page.view));
    return on_page_download(app, page, r);
  };
  handlers.on_download_finished = [&app, page](const platform::DownloadPlan& plan,
                                                platform::DownloadOutcome outcome) {
    const auto lines = commands::lines_of(app, page_caller(page.view));
    on_page_download_finished(app, page, plan, outcome);
  };
}

// A handler that closes the account's window |label| for |why|, once the
// engine's signal that asked for it is over; the line is the window's
// account's (commands::lines_source).
std::function<void()> closing_window(App& app, const std::string& label, const std::string& why) {
  return [&app, label, why] {
    const auto lines = commands::lines_of(app, page_caller(label));
    log::write_log_line(fmt::format("{}: {}", label, why));
    app.host().post_main([handle = app_handle(app), label] {
      handle->with([&](App& live) {
        if (live.host().has_window(label)) static_cast<void>(live.host().destroy_window(label));
      });
    });
  };
}

// The popup's web view, built from the opening account's profile, with the
// same handlers as the account's own web view.
platform::WebViewSpec popup_webview(App& app, const accounts::Account& account, const std::string& label,
                                    const std::string& url) {
  const AccountWebProfile profile = account_web_profile(app, account);
  platform::WebViewSpec view;
  view.label = label;
  view.page = platform::PageSource::url(url);
  view.user_agent = profile.user_agent;
  view.data_store_id = profile.data_store_id;
  view.additional_browser_args = profile.browser_args;
  view.proxy_credentials = profile.proxy_credentials;
  attach_handlers(app, account.id, label, view.handlers);
  // A call window's page lives in its opener's web process and its call in
  // the opener's script; the content popup shows a page the account's page
  // asked for once. When the process ends nothing could bring either back
  // as it was: the window goes rather than stay blank (a call's on top of
  // every other), and the account's own page comes back by itself.
  view.handlers.on_web_process_ended =
      closing_window(app, label, "its page's web process ended; the window is closed");
  return view;
}

// The call windows of account |account_id| that are open now; those the
// user or the page closed are forgotten on the way.
std::size_t open_call_windows(App& app, const std::string& account_id) {
  std::size_t n = 0;
  const std::string account_page = account_label(account_id);
  (void)popup_owners(app)->with([&](PopupOwners& o) {
    std::erase_if(o.account_page_by_label, [&](const auto& entry) { return !app.host().has_window(entry.first); });
    for (const auto& [label, owner] : o.account_page_by_label)
      n += label != kContentPopupLabel && owner == account_page ? 1u : 0u;
  });
  return n;
}

std::optional<accounts::Account> find_account(App& app, std::string_view id) {
  for (auto& account : accounts::load_accounts(app).accounts)
    if (account.id == id) return account;
  return std::nullopt;
}

// Shows the existing popup with the new page.
void reuse_content_popup(App& app, const Url& url) {
  auto& host = app.host();
  const std::string label(kContentPopupLabel);
  log::write_log_line("content popup: reused for a WhatsApp-family popup request");
  if (may_show_window(app, label)) {
    static_cast<void>(host.show_window(label));
    static_cast<void>(host.unminimize_window(label));
    static_cast<void>(host.focus_window(label));
  } else {
    show_after_unlock(app, label);
  }
  static_cast<void>(host.set_window_title(label, popup_title(app, host_or(url, "WhatsApp"))));
  const std::string target = nlohmann::json(url.text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (!host.eval(label, fmt::format("try {{ window.location.replace({}); }} catch (e) {{}}", target)))
    static_cast<void>(host.navigate_webview(label, platform::PageSource::url(url.text)));
}

// Builds the popup for |account_id|'s page, replacing a popup that holds
// another profile.
void build_content_popup(App& app, const std::string& account_id, const Url& url, LogicalSize size) {
  auto& host = app.host();
  const std::string label(kContentPopupLabel);
  const auto account = find_account(app, account_id);
  if (!account) {
    log::write_log_line(fmt::format("content popup: deferred build failed (unknown account: {})", account_id));
    return;
  }
  if (host.has_window(label)) static_cast<void>(host.destroy_window(label));
  platform::WindowSpec window;
  window.label = label;
  window.title = popup_title(app, host_or(url, "WhatsApp"));
  window.inner_size = size;
  window.min_size = kPopupMinSize;
  window.webview = popup_webview(app, *account, label, url.text);
  window.owner = main_window_owner(app, label);
  // Built while locked, the popup waits hidden for the unlock.
  const bool shows = may_show_window(app, label);
  window.visible = shows;
  // The account's from its first line on.
  set_owner(app, label, account_label(account_id));
  if (auto built = host.create_window(std::move(window)); !built) {
    set_owner(app, label, {});
    log::write_log_line(fmt::format("content popup: deferred build failed ({})", built.error().message));
    return;
  }
  if (!shows) show_after_unlock(app, label);
  log::write_log_line(fmt::format("content popup: created (deferred) for {}", log::page_text(host_or(url, "?"))));
}

NewWindowAnswer open_call_window(App& app, const std::string& account_id, const std::string& opener, const Url& url,
                                 LogicalSize size) {
  auto& host = app.host();
  const auto account = find_account(app, account_id);
  if (!account) {
    log::write_log_line(fmt::format("popup window: could not create (unknown account: {}); falling back to deny",
                                    account_id));
    return NewWindowAnswer::deny();
  }
  const auto n = managed<CallWindowCounter>(app)->next.fetch_add(1);
  platform::WindowSpec window;
  window.label = fmt::format("wa-call-{}", n);
  window.title = popup_title(app, "Call");
  window.inner_size = size;
  window.min_size = kPopupMinSize;
  window.webview = popup_webview(app, *account, window.label, url.text);
  window.webview->opened_by = opener;
  const std::string label = window.label;
  // A call ends in its page with window.close(): the window goes with it,
  // and with it its place among the account's call windows.
  window.webview->handlers.on_close_asked = closing_window(app, label, "its page closed it");
  const bool shows = may_show_window(app, label);
  window.visible = shows;
  set_owner(app, label, account_label(account_id));
  if (auto built = host.create_window(std::move(window)); !built) {
    set_owner(app, label, {});
    log::write_log_line(
        fmt::format("popup window: could not create ({}); falling back to deny", built.error().message));
    return NewWindowAnswer::deny();
  }
  if (!shows) show_after_unlock(app, label);
  static_cast<void>(host.set_window_always_on_top(label, true));
  log::write_log_line(fmt::format("call window: created for {}", log::page_text(host_or(url, "?"))));
  return NewWindowAnswer::opened(label);
}

struct OpenExternalUrlArgs {
  std::string url;
  static constexpr auto json_fields = std::make_tuple(json_read::field("url", &OpenExternalUrlArgs::url));
};

bool account_window_or_settings(const platform::Caller& caller) {
  return is_account_window_label(caller.webview_label) || caller.webview_label == kSettingsLabel;
}

}  // namespace

void attach_navigation_handlers(App& app, std::string_view account_id, platform::WebViewHandlers& handlers) {
  attach_handlers(app, std::string(account_id), account_label(account_id), handlers);
}

bool on_account_navigation(App& app, const ActingPage& page, const platform::NavigationRequest& request) {
  const auto url = parse_url(request.url);
  if (!url) return false;  // nothing a web view can load
  const bool web = url->scheme == "http" || url->scheme == "https";
  const bool family = whatsapp_family_host(app.services(), *url);
  if (web && !family) {
    // The engine's word alone is not enough: a click the program made for
    // the page (click_webview) reads as the user's to the engine too. And
    // the press must have landed on a link to this very address: a frame
    // the page adds or moves in the click's wake carries the engine's word
    // as well, and is not what the user clicked.
    const bool by_user =
        request.user_gesture && platform::take_user_activation_for_link(app.host(), page.view, request.url);
    if (!page_may(app, PageAction::open_browser, page, by_user, log::page_text(request.url))) return false;
    log::write_log_line(fmt::format("navigation: diverting external URL to browser: {}", log::page_text(request.url)));
    static_cast<void>(hand_url_to_browser(app, request.url));
    return false;
  }
  if (family) return true;
  return url->scheme != "file";
}

Status hand_url_to_browser(App& app, std::string_view link) {
  const auto url = parse_url(link);
  if (!url) return fail(Errc::invalid, kInvalidLink);
  if ((url->scheme != "http" && url->scheme != "https") || url->host.empty())
    return fail(Errc::invalid, kNotWebLink);
  if (link.size() > kMaxLinkBytes) return fail(Errc::invalid, kLinkTooLong);
  if (auto launched = framework::launch_default_browser(url->text); !launched) {
    namespace t = settings::ui_texts;
    const std::string lang = settings::load_settings(app).ui_lang;
    const std::string body = fmt::format(fmt::runtime(t::kNoBrowserLauncher.in(lang)), launched.error().message);
    static_cast<void>(
        app.host().show_notification(std::string(t::kChooseBrowser.in(lang)), body, main_window_on_click(app)));
    return fail(Errc::unavailable, body);
  }
  log::write_log_line(fmt::format("external link handed to the operating system: {}", log::page_text(url->text)));
  return {};
}

LogicalSize popup_size(const platform::Host& host, const std::optional<LogicalSize>& requested) {
  const LogicalSize wanted = requested.value_or(kPopupDefaultSize);
  return fit_to_main_display(host, wanted.width, wanted.height);
}

NewWindowAnswer on_account_new_window(App& app, std::string_view account_id, const std::string& opener,
                                      const NewWindowRequest& request) {
  auto url = parse_url(request.url);
  if (!url || url->scheme != "https" || !whatsapp_family_host(app.services(), *url)) return NewWindowAnswer::deny();
  const std::string id(account_id);
  const ActingPage page{opener, account_label(id)};
  const bool call = is_call_host(app.services(), *url);
  if (call) {
    // Asked for past the cap, the press stays for what the user does next.
    if (const auto open = open_call_windows(app, id); open >= kCallWindowsPerAccount) {
      page_refused(app, PageAction::open_window, page,
                   fmt::format("call window: not opened, {} already open for this account: {}", open,
                               log::page_text(request.url)));
      return NewWindowAnswer::deny();
    }
  }
  // One press, one window: a page that calls window.open in a loop from its
  // click handler gets the first.
  if (!page_may(app, PageAction::open_window, page, platform::take_user_activation(app.host(), opener),
                log::page_text(request.url)))
    return NewWindowAnswer::deny();
  const LogicalSize size = popup_size(app.host(), request.size);
  if (call) return open_call_window(app, id, opener, *url, size);

  // What the step writes later is the account page's too.
  app.host().post_main([&app, id, account = page.account, page_lines = commands::PageLines(app),
                        target = std::move(*url), size] {
    const auto lines = page_lines.of(account);
    // The popup is reused only while it holds this account's profile, as it
    // stands when the step runs: another account's step may have built it
    // anew since the page asked.
    const std::string popup(kContentPopupLabel);
    if (app.host().has_window(popup) && owner_of(app, popup) == account)
      reuse_content_popup(app, target);
    else
      build_content_popup(app, id, target, size);
  });
  return NewWindowAnswer::deny();
}

void close_account_popups(App& app, std::string_view account_id) {
  auto& host = app.host();
  std::vector<std::string> labels;
  const std::string account_page = account_label(account_id);
  (void)popup_owners(app)->with([&](PopupOwners& o) {
    std::erase_if(o.account_page_by_label, [&](const auto& entry) {
      if (entry.second != account_page) return false;
      labels.push_back(entry.first);
      return true;
    });
  });
  for (const auto& label : labels) {
    if (!host.has_window(label)) continue;
    if (auto closed = host.destroy_window(label); !closed)
      log::write_log_line(fmt::format("popup window: {} could not be closed: {}", label, closed.error().message));
  }
}

void add_navigation_commands(commands::CommandTable& table) {
  table.add(commands::sync_command<OpenExternalUrlArgs>(
      "open_external_url", account_window_or_settings,
      [](commands::Call& call, OpenExternalUrlArgs& args) -> Result<nlohmann::json> {
        // An account page hands a link on as its user opens it (its click
        // handler calls here); the program's own settings page is not held.
        // The press must have landed on a link to this very address: a
        // timer's call after any click opens nothing.
        const std::string& page = call.caller.webview_label;
        if (is_account_window_label(page) &&
            !page_may(call.app, PageAction::open_browser, ActingPage::account_view(page),
                      platform::take_user_activation_for_link(call.app.host(), page, args.url),
                      log::page_text(args.url)))
          return fail(Errc::denied, kLinkNotByUser);
        if (auto opened = hand_url_to_browser(call.app, args.url); !opened) return fail(opened.error());
        return nullptr;
      }));
}

}  // namespace vb::windows
