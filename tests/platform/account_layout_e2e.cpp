// The account page's own additions laid out in the real engine, compared by
// their rectangles: a chat row's quick-remark label keeps clear of the
// contact's name, country and time, and the AI chips of the latest incoming
// message stay inside its bubble and the conversation pane, in English and in
// Chinese, at the shell's default size and at its minimum size. Pictures of
// each state are left in the build's artifacts folder.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/fake_translators.h"
#include "program_fixture.h"
#include "x_window.h"

namespace vb::e2e {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Chat rows shaped as the messaging client shapes its own, put above the
// fake page's list: a fixed-height cell whose title block shares a flex row
// with the time, the name on one line cut with an ellipsis.
constexpr const char* kClientShapedRows = R"JS(
window.__clientRows = function (rows) {
  const style = document.createElement("style");
  style.textContent = [
    ".client-cell { display: flex; align-items: center; height: 72px; padding: 0 12px; background: #fff; }",
    ".client-avatar { flex: none; width: 49px; height: 49px; margin-right: 13px; border-radius: 50%; background: #dfe5e7; }",
    ".client-main { flex: 1 1 auto; min-width: 0; height: 100%; display: flex; flex-direction: column;" +
      " justify-content: center; border-bottom: 1px solid #e9edef; }",
    ".client-top { display: flex; align-items: baseline; }",
    ".client-title { display: flex; flex-grow: 1; overflow: hidden; font-size: 17px; line-height: 21px; }",
    ".client-title > span[title] { flex-grow: 1; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }",
    ".client-time { flex: none; margin-left: 6px; font-size: 12px; line-height: 14px; color: #667781; }",
    ".client-bottom { display: flex; align-items: center; min-height: 20px; margin-top: 2px; font-size: 14px;" +
      " line-height: 20px; color: #667781; }",
    ".client-preview { flex-grow: 1; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }",
  ].join("\n");
  document.head.appendChild(style);
  const pane = document.getElementById("pane-side");
  const list = pane.querySelector('[data-testid="chat-list"]');
  for (const r of rows) {
    const row = document.createElement("div");
    row.setAttribute("role", "row");
    const cell = document.createElement("div");
    cell.setAttribute("data-testid", "cell-frame-container");
    cell.className = "client-cell";
    cell.innerHTML = '<div class="client-avatar"></div><div class="client-main"><div class="client-top" role="gridcell">' +
      '<div data-testid="cell-frame-title" class="client-title"><span dir="auto"></span></div>' +
      '<div class="client-time"></div></div><div class="client-bottom"><span class="client-preview"></span></div></div>';
    const name = cell.querySelector("span[dir]");
    name.title = r.name;
    name.textContent = r.name;
    cell.querySelector(".client-time").textContent = r.time;
    cell.querySelector(".client-preview").textContent = r.preview;
    row.appendChild(cell);
    pane.insertBefore(row, list);
  }
};
)JS";

// What is wrong with the layout, one text per fault: every remark label of
// the chat list against every other text of its row, line by line, and the
// AI chips against the texts and buttons of their bubble, the bubble and the
// conversation pane; with |whole|, a chip whose label is cut is one too.
constexpr const char* kLayoutFaults = R"JS(((whole) => {
  const faults = [];
  const box = (r) => "[" + [r.left, r.top, r.right, r.bottom].map(Math.round).join(",") + "]";
  const meets = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
  const within = (a, b) => a.left >= b.left - 0.5 && a.right <= b.right + 0.5 && a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;
  // The shown part of |r|: what the ancestors of |node| up to |root| that
  // clip their content leave of it.
  const shown = (r, node, root) => {
    let { left, top, right, bottom } = r;
    for (let e = node.parentElement; e && e !== root.parentElement; e = e.parentElement) {
      if (getComputedStyle(e).overflowX === "visible") continue;
      const c = e.getBoundingClientRect();
      left = Math.max(left, c.left);
      top = Math.max(top, c.top);
      right = Math.min(right, c.right);
      bottom = Math.min(bottom, c.bottom);
    }
    return { left, top, right, bottom };
  };
  // The shown line boxes of every text under |root| but those under |skip|.
  const textBoxes = (root, skip) => {
    const out = [];
    const walk = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      if (!n.data.trim() || skip.some((s) => s.contains(n))) continue;
      const range = document.createRange();
      range.selectNodeContents(n);
      for (const line of range.getClientRects()) {
        const r = shown(line, n, root);
        if (r.right > r.left && r.bottom > r.top) out.push({ text: n.data.trim().slice(0, 24), r });
      }
    }
    return out;
  };
  for (const label of document.querySelectorAll("#pane-side .wa-quick-remark-text")) {
    const who = label.getAttribute("data-uid");
    const row = label.closest('[data-testid="cell-frame-container"]');
    const r = label.getBoundingClientRect();
    if (r.width < 1 || r.height < 10) faults.push(who + ": remark label hidden " + box(r));
    if (!row || !within(r, row.getBoundingClientRect())) faults.push(who + ": remark label " + box(r) + " outside its row");
    if (row) for (const t of textBoxes(row, [label])) if (meets(r, t.r)) faults.push(who + ": remark label " + box(r) + " over \"" + t.text + "\" " + box(t.r));
  }
  // The client-shaped rows keep their time at the end of the title's line.
  for (const time of document.querySelectorAll("#pane-side .client-time")) {
    const r = time.getBoundingClientRect();
    const line = time.parentElement.getBoundingClientRect();
    if (Math.abs(r.right - line.right) > 1) faults.push("time " + time.textContent + " " + box(r) + " off the end of its line " + box(line));
  }
  const pane = document.getElementById("main").getBoundingClientRect();
  const chips = Array.from(document.querySelectorAll(".wa-ai-explain-btn, .wa-ai-suggest-reply-btn"));
  // The conversation shows its latest message, as the client keeps it.
  if (chips.length) chips[0].closest("[data-id]").scrollIntoView({ block: "end" });
  for (const chip of chips) {
    const what = chip.textContent.trim();
    const r = chip.getBoundingClientRect();
    const bubble = chip.closest('[data-testid="msg-container"]');
    if (!within(r, pane)) faults.push(what + ": chip " + box(r) + " outside the conversation pane " + box(pane));
    if (!bubble) {
      faults.push(what + ": chip outside any bubble");
      continue;
    }
    const b = bubble.getBoundingClientRect();
    if (!within(r, b)) faults.push(what + ": chip " + box(r) + " outside its bubble " + box(b));
    const label = chip.lastElementChild;
    if (whole && label && label.scrollWidth > label.clientWidth) faults.push(what + ": chip label cut off");
    for (const t of textBoxes(bubble, [chip])) if (meets(r, t.r)) faults.push(what + ": chip " + box(r) + " over \"" + t.text + "\" " + box(t.r));
    for (const other of bubble.querySelectorAll("button")) {
      if (other !== chip && !chip.contains(other) && meets(r, other.getBoundingClientRect())) faults.push(what + ": chip over a button");
    }
  }
  return faults;
}))JS";

class AccountLayoutE2E : public ProgramFixture {
 protected:
  // The faults of the page's layout (a one-element list naming the error
  // when the page could not be asked).
  json faults(bool whole) {
    auto r = eval("account:default", std::string(kLayoutFaults) + (whole ? "(true)" : "(false)"));
    return r ? *r : json::array({r.error().message});
  }

  // Waits until the layout has no fault; false (and the faults in |seen|)
  // when it keeps one.
  bool settles(bool whole, json& seen) {
    return wait_for(
        [&] {
          seen = faults(whole);
          return seen.empty();
        },
        10s);
  }
};

TEST_F(AccountLayoutE2E, RemarksKeepClearOfTheRowAndAiChipsStayInTheirBubble) {
  testing::FakeTranslators translators;
  auto site = driven_messaging_page(cert_, kClientShapedRows);
  ASSERT_TRUE(site->running());
  sign_in();
  settings::Settings s;
  s.autostart = false;
  s.hotkey_enabled = false;
  s.ui_lang = "en";
  s.translate_source_lang = "en";
  write_settings(s);
  write_one_account("default", "Account default");
  const auto fake = translators.services();
  start_inspectable({{"messaging_origin", site->origin()},
                     {"messaging_tls_certificate", cert_.cert.string()},
                     {"http_extra_ca_file", fake.http_extra_ca_file},
                     {"google_web_origin", fake.google_web_origin},
                     {"google_web_api_key", fake.google_web_api_key},
                     {"google_api_origin", fake.google_api_origin},
                     {"google_chrome_origin", fake.google_chrome_origin}});
  ASSERT_TRUE(wait_account_shown("default", 60s)) << report();
  XWindows x;
  ASSERT_TRUE(x.open());
  XWindowId shell = 0;
  ASSERT_TRUE(wait_for(
      [&] {
        shell = x.shown(pid_, [](const std::string& title) {
          return title.starts_with("Vellumbrook v") && !title.ends_with("| Settings") && !title.ends_with("| 设置") &&
                 !title.ends_with("| Sign in") && !title.ends_with("| 登录") && !title.ends_with("| Locked") &&
                 !title.ends_with("| 已锁定");
        });
        return shell != 0;
      },
      30s))
      << report();
  ASSERT_TRUE(page_shows("account:default", "!!(window.__fakeContacts && window.__ombrelinQuickRemarks)", true, 60s))
      << report();

  // Long names that wrap in the fake page's rows and are cut in the
  // client-shaped ones, short and 200-character remarks, and Lena Berger's
  // note from the messaging service's own notes.
  const std::string long_remark =
      "Orders every second month; wants the invoice in English and in German, the delivery before noon, and a call "
      "the day before. Ask for Mr. Hohenberg at reception; never leave parcels with the neighbours.";
  ASSERT_EQ(long_remark.size(), 200u);
  const json remarks = {
      {"+44 20 7946-0958", long_remark},
      {"Jonas Weber", "Wholesale"},
      {"Maximiliane Alexandra von Hohenberg-Wittelsbach", long_remark},
      {"Alexandra Hohenberg-Wittelsbach (Hamburg office, accounts payable)", long_remark},
      {"+44 20 7946 0000", "Prefers calls"},
      {"Ann Lee", "VIP, call before delivery"},
  };
  const std::string setup = R"JS((() => {
    window.__clientRows([
      { name: "Alexandra Hohenberg-Wittelsbach (Hamburg office, accounts payable)", time: "Yesterday", preview: "See you then" },
      { name: "+44 20 7946 0000", time: "09:12", preview: "Thanks, received" },
      { name: "Ann Lee", time: "Mon", preview: "Ok" },
    ]);
    window.__fakeContacts.install();
    window.__fakeWa.addChat({ id: "4917612345678@c.us", name: "Maximiliane Alexandra von Hohenberg-Wittelsbach",
      messages: [{ id: "3EBD01", dir: "in", text: "Wann kommt die Lieferung?", time: "07:55" }] });
    window.__fakeWa.openChat("15551230001@c.us");
    window.__fakeStore.setActive("15551230001@c.us");
    const q = window.__ombrelinQuickRemarks;
    for (const [title, text] of Object.entries()JS" +
                            remarks.dump() + R"JS()) q.saveRemark(q.normalizeKey(title), text);
    return true;
  })())JS";
  auto done = eval("account:default", setup);
  ASSERT_TRUE(done) << done.error().message << report();
  // The open chat's remark, typed into its header as the user does.
  const std::string header = "document.querySelector('.wa-quick-remark-ipt--header[data-uid=\"+15551230001\"]')";
  // (The header may renew its input meanwhile: typing goes to the one shown.)
  ASSERT_TRUE(wait_for(
      [&] {
        return act_in("account:default", "const i = " + header +
                                             "; i.value = 'Pays on Fridays, invoices by e-mail';"
                                             " i.dispatchEvent(new Event('change'));")
            .empty();
      },
      30s))
      << report();

  // Every remark, the countries and both chips are shown.
  const std::string shown = R"JS(({
    remarks: Array.from(document.querySelectorAll("#pane-side .wa-quick-remark-text"), (l) => l.getAttribute("data-uid")).sort(),
    countries: Array.from(document.querySelectorAll("#pane-side .wa-country-info"), (c) => c.getAttribute("data-wa-iso")).sort(),
    chips: Array.from(document.querySelectorAll(".wa-ai-explain-btn, .wa-ai-suggest-reply-btn"), (c) => c.textContent.trim()),
  }))JS";
  const auto wait_shown = [&](const json& chips) {
    json seen;
    const bool ok = wait_for(
        [&] {
          auto r = eval("account:default", shown);
          seen = r ? *r : json(r.error().message);
          return seen.is_object() && seen["remarks"].size() == remarks.size() + 2 && seen["countries"].size() >= 7 &&
                 seen["chips"] == chips;
        },
        60s);
    EXPECT_TRUE(ok) << seen.dump() << report();
    return ok;
  };
  const json english = {"AI Analyze", "AI Suggest Reply"};
  const json chinese = {"AI分析", "AI推荐回复"};
  ASSERT_TRUE(wait_shown(english));

  const auto artifact = [](const std::string& name) {
    return std::filesystem::path(VB_ARTIFACT_DIR) / ("account-layout-" + name + ".png");
  };
  const auto view_is = [&](int width, int height) {
    return wait_for(
        [&] { return eval("account:default", "[innerWidth, innerHeight]").value_or(nullptr) == json{width, height}; },
        20s);
  };
  json seen;
  EXPECT_TRUE(settles(true, seen)) << "English, default size: " << seen.dump(1);
  EXPECT_TRUE(x.picture(shell, artifact("en-default")));

  // The shell's minimum size: 560 × 480, the account view under the 68
  // pixels of the tab bar.
  ASSERT_TRUE(x.resize(shell, 560, 480));
  ASSERT_TRUE(view_is(560, 412)) << eval("account:default", "[innerWidth, innerHeight]").value_or("?").dump();
  EXPECT_TRUE(settles(false, seen)) << "English, minimum size: " << seen.dump(1);
  EXPECT_TRUE(x.picture(shell, artifact("en-minimum")));

  // The same in Chinese.
  ASSERT_TRUE(eval("account:default",
                   "(window.__ombrelinApplyTranslateConfig(Object.assign({}, window.__ombrelinTranslateBoot, "
                   "{uiLang: 'zh'})), true)"));
  ASSERT_TRUE(wait_shown(chinese));
  EXPECT_TRUE(settles(false, seen)) << "Chinese, minimum size: " << seen.dump(1);
  EXPECT_TRUE(x.picture(shell, artifact("zh-minimum")));
  ASSERT_TRUE(x.resize(shell, 1100, 800));
  ASSERT_TRUE(view_is(1100, 732));
  EXPECT_TRUE(settles(true, seen)) << "Chinese, default size: " << seen.dump(1);
  EXPECT_TRUE(x.picture(shell, artifact("zh-default")));
  EXPECT_TRUE(running()) << program_output();
}

}  // namespace
}  // namespace vb::e2e
