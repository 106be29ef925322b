// The shared page modules in the real engine: a key combination pressed on
// the keyboard (XTest) is recorded by the settings page's recorder into
// accelerator text, registered through the page API's global-shortcut
// plugin with the real X key grab, and the same keys then fire the
// shortcut. Also: the fake messaging page served over loopback HTTPS works
// in the engine, with the account pages' modules injected into it.

#include <fmt/format.h>

#include "context/assets.h"
#include "e2e_fixture.h"

// After the test headers: Xlib's macros (None, Bool, Status) clash with them.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace vb::e2e {
namespace {

using platform::PageSource;

// Routes the global-shortcut plugin's page calls to the host's real
// global-shortcut service, as the program's native side does for the
// settings it registers; everything else as the test delegate does.
class ShortcutDelegate : public TestDelegate {
 public:
  platform::GtkHost* host = nullptr;

  void on_invoke(platform::InvokeRequest request, platform::Responder responder) override {
    const std::string& cmd = request.command;
    if (cmd != "plugin:global-shortcut|register" && cmd != "plugin:global-shortcut|unregister")
      return TestDelegate::on_invoke(std::move(request), std::move(responder));
    calls.push_back(request);
    const auto it = request.args.find("shortcut");
    if (it == request.args.end() || !it->is_string()) return responder.error("missing shortcut");
    const std::string shortcut = it->get<std::string>();
    const auto s = cmd.ends_with("|register") ? host->register_global_shortcut(shortcut)
                                                : host->unregister_global_shortcut(shortcut);
    if (!s) return responder.error(s.error().message);
    responder.ok(nullptr);
  }
};

class PageModulesE2E : public E2E {
 protected:
  void SetUp() override {
    E2E::SetUp();
    ASSERT_TRUE(host_);
    shortcuts_.host = host_.get();
    host_->set_delegate(&shortcuts_);
  }
  void TearDown() override {
    if (host_) host_->set_delegate(&delegate_);
    E2E::TearDown();
  }

  ShortcutDelegate shortcuts_;
};

void press(Display* dpy, const std::vector<const char*>& keys) {
  for (const char* k : keys) XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, XStringToKeysym(k)), True, CurrentTime);
  for (auto it = keys.rbegin(); it != keys.rend(); ++it)
    XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, XStringToKeysym(*it)), False, CurrentTime);
  XFlush(dpy);
}

// The top-level X window titled |title|, or 0.
Window find_window(Display* dpy, Window parent, const std::string& title) {
  Window root_return = 0;
  Window parent_return = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(dpy, parent, &root_return, &parent_return, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(dpy, children[i], &name) && name) {
      if (title == name) found = children[i];
      XFree(name);
    }
    if (!found) found = find_window(dpy, children[i], title);
  }
  if (children) XFree(children);
  return found;
}

constexpr const char* kPreferencesPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"></head><body>
<input id="hotkey" value="Alt+W"><button id="record_hotkey">Record</button><p id="hotkey_hint" hidden></p>
<script src="hotkey.js"></script>
</body></html>)HTML";

TEST_F(PageModulesE2E, RecordedKeysRegisterAsTheGlobalShortcutTheyName) {
  const auto hotkey_js = context::get_asset("/hotkey.js");
  ASSERT_TRUE(hotkey_js) << "hotkey.js is not among the built assets";
  assets_["/index.html"] = kPreferencesPage;
  assets_["/hotkey.js"] = *hotkey_js;
  ASSERT_TRUE(open(view_spec("prefs", PageSource::asset("index.html"))));
  ASSERT_TRUE(wait_loaded("prefs"));
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  // No window manager runs in the test session: give the window the
  // keyboard focus ourselves, as a window manager would on a click.
  const Window window = find_window(dpy, DefaultRootWindow(dpy), "prefs");
  ASSERT_NE(window, 0u);
  XRaiseWindow(dpy, window);
  XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
  XSync(dpy, False);
  wait([] { return false; }, 200ms);

  struct Case {
    std::vector<const char*> keys;
    const char* accelerator;
  };
  const Case cases[] = {
      {{"Control_L", "Shift_L", "k"}, "CmdOrCtrl+Shift+K"},
      {{"Alt_L", "Shift_L", "1"}, "Alt+Shift+1"},  // the key, not the "!" it types
      {{"Control_L", "Alt_L", "Up"}, "CmdOrCtrl+Alt+Up"},
      {{"F9"}, "F9"},
      // The logo key: the engine reports it as "Super"/"OSLeft" without a
      // metaKey on the keys pressed with it; the recorder tracks it.
      {{"Super_L", "j"}, "Super+J"},
      {{"Control_L", "Super_L", "F3"}, "CmdOrCtrl+Super+F3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accelerator);
    // A window the program shows meanwhile may take the focus: give it back
    // before each key combination.
    XRaiseWindow(dpy, window);
    XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
    XSync(dpy, False);
    auto started = js("prefs", R"JS(
      document.getElementById('hotkey').value = 'Alt+W';
      window.focus();
      document.getElementById('record_hotkey').focus();
      OmbrelinHotkeyRecorder.toggleRecording();
      return OmbrelinHotkeyRecorder.isRecording();
    )JS");
    ASSERT_TRUE(started) << started.error().message;
    ASSERT_EQ(*started, true);
    press(dpy, c.keys);
    std::string recorded;
    ASSERT_TRUE(wait(
        [&] {
          auto v = js("prefs", "return OmbrelinHotkeyRecorder.isRecording() ? '' : document.getElementById('hotkey').value;");
          if (v && v->is_string()) recorded = v->get<std::string>();
          return !recorded.empty();
        },
        10s))
        << "the page did not record the keys";
    EXPECT_EQ(recorded, c.accelerator);

    auto registered = js("prefs", fmt::format(R"JS(
      try {{ await window.__VELLUM__.globalShortcut.register({}); return 'ok'; }}
      catch (e) {{ return 'error: ' + e.message; }}
    )JS", nlohmann::json(recorded).dump()));
    ASSERT_TRUE(registered) << registered.error().message;
    ASSERT_EQ(*registered, "ok");

    const auto before = shortcuts_.shortcuts.size();
    press(dpy, c.keys);
    ASSERT_TRUE(wait([&] { return shortcuts_.shortcuts.size() == before + 1; }, 5s))
        << "the registered shortcut did not fire";
    EXPECT_EQ(shortcuts_.shortcuts.back(), recorded);
    ASSERT_TRUE(host_->unregister_global_shortcut(recorded));
  }
  XCloseDisplay(dpy);
}

TEST_F(PageModulesE2E, TheFakeMessagingPageWorksOverHttpsWithThePageModules) {
  PageServer server("127.0.0.1", &*cert_);
  ASSERT_TRUE(server.running());
  server.add_directory("/", messaging_page_dir());
  ASSERT_TRUE(open(view_spec("wa-fake", PageSource::url(server.url("/")))));
  ASSERT_TRUE(wait_loaded("wa-fake"));
  EXPECT_FALSE(server.requests_for("/fake-wa.js").empty());
  EXPECT_FALSE(server.requests_for("/fake-wa.css").empty());

  for (const char* name : {"page-i18n.js", "vellum-engine-list.js", "vellum-lang-list.js"}) {
    const auto text = vb::testing::read_file(std::filesystem::path(VB_SOURCE_DIR) / "page-scripts" / name);
    ASSERT_TRUE(host_->eval("wa-fake", text)) << name;
  }
  auto r = js("wa-fake", R"JS(
    const wa = window.__fakeWa;
    wa.openChat('15551230001@c.us');
    const input = document.querySelector('footer [data-testid="conversation-compose-box-input"][contenteditable="true"]');
    const editor = input.__lexicalEditor;
    const state = { root: { type: 'root', version: 1, direction: null, format: '', indent: 0, children: [
      { type: 'paragraph', version: 1, direction: null, format: '', indent: 0, children: [
        { type: 'text', version: 1, text: 'Hola', detail: 0, format: 0, mode: 'normal', style: '' } ] } ] } };
    editor.setEditorState(editor.parseEditorState(JSON.stringify(state)));
    input.focus();
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true }));
    const langs = window.__ombrelinLangList.listTranslateLanguages('zh');
    const rest = langs.slice(23).map((e) => e.text);
    const collator = new Intl.Collator('zh-CN', { sensitivity: 'base' });
    return {
      origin: location.origin,
      sent: wa.sent.map((s) => s.text),
      rows: document.querySelectorAll('[data-testid="conversation-panel-messages"] [data-id][role="row"]').length,
      visibleComposer: input.getClientRects().length > 0,
      captionHidden: (() => {
        // The media composer's caption exists only while that composer is open.
        const caption = document.querySelector('[data-testid="media-caption-input-container"]');
        return !caption || caption.getClientRects().length === 0;
      })(),
      engines: window.__ombrelinEngineList.GLOBAL_INPUT_ENGINES.length,
      count: langs.length,
      collated: rest.every((t, i) => i === 0 || collator.compare(rest[i - 1], t) <= 0),
      en: window.__ombrelinPageI18n.t('en', 'fxTitle', '汇率转换'),
    };
  )JS");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ((*r)["origin"], server.origin());
  EXPECT_EQ((*r)["sent"], nlohmann::json::array({"Hola"}));
  EXPECT_EQ((*r)["rows"], 4);
  EXPECT_EQ((*r)["visibleComposer"], true);
  EXPECT_EQ((*r)["captionHidden"], true);
  EXPECT_EQ((*r)["engines"], 17);
  EXPECT_EQ((*r)["count"], 250);
  EXPECT_EQ((*r)["collated"], true);
  EXPECT_EQ((*r)["en"], "Currency converter");
}

// The update dialog in the engine: it renders the offer the host hands it
// before its script runs, asks for a window height fitted to its content,
// and shows a failed install in words.
TEST_F(PageModulesE2E, TheUpdateDialogRendersFitsAndReportsAFailedInstall) {
  for (const char* name : {"/update-dialog.html", "/update-dialog.js", "/update-dialog.css"}) {
    const auto asset = context::get_asset(name);
    ASSERT_TRUE(asset) << name << " is not among the built assets";
    assets_[name] = *asset;
  }
  auto spec = view_spec("update", PageSource::asset("update-dialog.html"));
  spec.init_script =
      R"(window.__UPDATE_UI_LANG = "en"; window.__UPDATE_BOOT = {currentVersion: "2.6.6", latestVersion: "2.7.0",
         forceUpdate: false, response: {success: true, latestVersion: "2.7.0", changelog: "Faster start",
         forceNoticeVersion: "", downloadUrl: "https://dl.test/setup.exe", deviceType: "linux", sha256: ""}};)";
  ASSERT_TRUE(open(std::move(spec), {420, 400}));
  ASSERT_TRUE(wait_loaded("update"));
  ASSERT_TRUE(wait([&] { return !shortcuts_.calls_of("update_resize").empty(); }));
  const auto height = shortcuts_.calls_of("update_resize").front().args.at("height");
  ASSERT_TRUE(height.is_number()) << height;
  EXPECT_GT(height.get<double>(), 200);
  EXPECT_LT(height.get<double>(), 720);

  auto shown = js("update", R"(return [document.getElementById("update-title").textContent,
                                       document.getElementById("update-latest").textContent,
                                       document.getElementById("update-changelog").textContent];)");
  ASSERT_TRUE(shown) << shown.error().message;
  EXPECT_EQ(*shown, (nlohmann::json{"Update available", "Latest version: 2.7.0", "Faster start"}));

  // The test delegate knows no install command: the failure is shown and
  // Install offers a retry.
  ASSERT_TRUE(js("update", R"(document.getElementById("update-btn-install").click(); return null;)"));
  ASSERT_TRUE(wait([&] { return !shortcuts_.calls_of("update_download_and_install").empty(); }));
  auto failed = js("update", R"(await new Promise((r) => setTimeout(r, 100));
    return [document.getElementById("update-error").textContent,
            document.getElementById("update-btn-install").textContent];)");
  ASSERT_TRUE(failed) << failed.error().message;
  EXPECT_EQ(*failed, (nlohmann::json{"Retry: Command update_download_and_install not found", "Retry"}));
  EXPECT_EQ(shortcuts_.calls_of("update_download_and_install").front().args.at("response").at("downloadUrl"),
            "https://dl.test/setup.exe");
}

}  // namespace
}  // namespace vb::e2e
