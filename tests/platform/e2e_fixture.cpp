/*
 * Runs a real GtkHost inside the test process and plays the program's side of it. SetUp builds the
 * host from test options and attaches the delegate, open() gives each web view a window titled
 * with its label, and page calls then arrive at on_invoke, which picks the answer by command name.
 * Waiting goes through the host's pump_until, so page loads, script results and calls can make
 * progress while a test waits. TearDown takes the windows down before the host.
 */
#include "e2e_fixture.h"

#include <unistd.h>

#include <fmt/format.h>

#include "x_window.h"

namespace vb::e2e {

TestDelegate::~TestDelegate() {
  // A std::thread destroyed while still joinable ends the process, so each "later" worker is
  // joined first.
  for (auto& t : workers_) t.join();
}

void TestDelegate::on_invoke(platform::InvokeRequest request, platform::Responder responder) {
  // Recorded before the command is judged, so refused, failed and unknown calls are in the list
  // too. It is a copy because the arguments are still needed below.
  calls.push_back(request);
  const std::string& cmd = request.command;
  if (cmd == "echo" || (cmd == "ai_proxy" && !request.args.contains("hold"))) return responder.ok(request.args);
  if (cmd == "refuse") return responder.error("Command refuse not allowed by ACL");
  if (cmd == "fail") return responder.error(request.args.value("message", std::string("failed")));
  if (cmd == "later") {
    // The worker owns the responder and a copy of the arguments, since it answers after this call
    // has returned.
    workers_.emplace_back([r = std::move(responder), args = request.args]() mutable {
      std::this_thread::sleep_for(20ms);
      r.ok(args);
    });
    return;
  }
  if (cmd == "hold" || cmd == "ai_proxy") {
    held_.emplace_back(std::move(responder), request.args);
    return;
  }
  // The bar is part of each prefix: "plugin:event|x" gets null, while a bare "plugin:event" falls
  // through to the not-found error.
  if (cmd.starts_with("plugin:event|") || cmd.starts_with("plugin:window|") ||
      cmd.starts_with("plugin:notification|") || cmd.starts_with("plugin:autostart|") ||
      cmd.starts_with("plugin:global-shortcut|") || cmd.starts_with("plugin:window-state|"))
    return responder.ok(nullptr);
  responder.error(fmt::format("Command {} not found", cmd));
}

void TestDelegate::release_held() {
  // The list is taken out first, so a call held while these are being answered goes into the
  // emptied list and waits for the next release.
  auto held = std::move(held_);
  held_.clear();
  for (auto& [responder, args] : held) responder.ok(args);
}

std::vector<platform::InvokeRequest> TestDelegate::calls_of(const std::string& command) const {
  std::vector<platform::InvokeRequest> out;
  for (const auto& c : calls)
    if (c.command == command) out.push_back(c);
  return out;
}

void E2E::SetUp() {
  ASSERT_FALSE(tmp_.path().empty());
  auto cert = testing::write_certificate_files(testing::make_test_certificate(), tmp_.path());
  ASSERT_TRUE(cert) << cert.error().message;
  cert_ = std::move(*cert);
  platform::HostOptions options;
  options.data_dir = tmp_.path() / "appdata";
  options.window_state_file = options.data_dir / ".window-state.json";
  options.asset_provider = [this](std::string_view path) -> std::optional<platform::AssetResponse> {
    std::string key(path);
    // The query is cut off before the lookup: "/index.html?a=1" finds the asset "/index.html".
    if (const auto q = key.find('?'); q != std::string::npos) key.resize(q);
    const auto it = assets_.find(key);
    if (it == assets_.end()) return std::nullopt;
    return platform::AssetResponse{it->second, key.ends_with(".js") ? "text/javascript" : "text/html"};
  };
  for (const char* host : {"127.0.0.1", "127.0.0.2"})
    options.trusted_certificates.push_back(platform::TrustedCertificate{cert_->cert, host});
  // The callback shares ownership of the line list and doesn't reach it through the fixture.
  options.log = [lines = host_log_](const std::string& line) {
    lines->push_back(line);
    fmt::print(stderr, "{}\n", line);
  };
  // Runs after the defaults are set, so a subclass can replace them, and before the options are
  // moved into the host.
  adjust_options(options);
  auto host = platform::GtkHost::create(std::move(options));
  ASSERT_TRUE(host) << host.error().message;
  host_ = std::move(*host);
  host_->set_delegate(&delegate_);
  // No lock here: the engine's windows a user opens (a list's menu, the page
  // menu) may show, as in the unlocked program.
  host_->set_engine_window_gate([](const std::string&) { return true; });
}

void E2E::TearDown() {
  // Null when SetUp stopped at a failed assertion before the host was made.
  if (host_) {
    for (const auto& label : host_->window_labels()) static_cast<void>(host_->destroy_window(label));
    // Let the web processes see their views go before the host does.
    host_->pump_until([] { return false; }, 100ms);
    host_->set_delegate(nullptr);
    host_.reset();
  }
}

platform::WebViewSpec E2E::view_spec(const std::string& label, platform::PageSource page) {
  platform::WebViewSpec desc;
  desc.label = label;
  desc.page = std::move(page);
  return desc;
}

Status E2E::open(platform::WebViewSpec desc, platform::LogicalSize size) {
  // Copied because desc is moved into the window below while the label is still needed.
  const std::string label = desc.label;
  auto user_hook = desc.handlers.on_page_load;
  desc.handlers.on_page_load = [this, label, user_hook](platform::PageLoadEvent e, const std::string& url) {
    // Counted before the caller's hook runs, so the hook already sees the new total.
    if (e == platform::PageLoadEvent::finished) ++loads_[label];
    if (user_hook) user_hook(e, url);
  };
  platform::WindowSpec window;
  window.label = label;
  window.title = label;
  window.inner_size = size;
  window.webview = std::move(desc);
  return host_->create_window(std::move(window));
}

bool E2E::wait_loaded(const std::string& label, int count, std::chrono::milliseconds timeout) {
  // The count is a running total for the label: after one load and a reload, wait for 2. A label
  // not seen yet counts as 0.
  return wait([&] { return loads_[label] >= count; }, timeout);
}

bool E2E::user_click(const std::string& label, const std::string& on_click) {
  // The listener sits in the capture phase and removes itself at the first trusted click; clicks
  // made by script are ignored. The finally sets the flag even if on_click throws.
  if (!js(label, "window.__userPressed = false; const f = (e) => { if (!e.isTrusted) return;"
                 " removeEventListener('click', f, true); try { " + on_click + "; } finally {"
                 " window.__userPressed = true; } }; addEventListener('click', f, true); return true;"))
    return false;
  XWindows x;
  if (!x.open()) return false;
  // Found by exact title, which open() set to the label. A 640 by 480 window is then clicked at
  // 320, 240.
  const auto window = x.shown(::getpid(), [&](const std::string& title) { return title == label; });
  if (!window) return false;
  const auto [width, height] = x.size(window);
  if (!x.click(window, width / 2, height / 2)) return false;
  // A script error counts as not pressed yet, so polling goes on until the time-out.
  return wait([&] { return js(label, "return window.__userPressed;").value_or(false) == true; });
}

bool E2E::wait(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return host_->pump_until(done, timeout);
}

Waiter E2E::pumping() {
  // Holds the fixture's pointer, so the waiter must not be used after TearDown has reset the host.
  return [this](const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return host_->pump_until(done, timeout);
  };
}

Result<nlohmann::json> E2E::js(const std::string& label, const std::string& body,
                               std::chrono::milliseconds timeout) {
  // The answer may come after the time-out (or when the view closes): it
  // goes into a slot it shares, never into this call's frame.
  auto result = std::make_shared<std::optional<Result<nlohmann::json>>>();
  // A script that can't be started returns its error at once, without waiting.
  if (auto s = host_->eval_with_result(label, body, [result](Result<nlohmann::json> r) { *result = std::move(r); });
      !s)
    return fail(s.error());
  if (!wait([&] { return result->has_value(); }, timeout)) return fail(Errc::timeout, "script timed out");
  // The page's own failure comes back here as an error result, distinct from the time-out above.
  return std::move(**result);
}

}  // namespace vb::e2e
