"use strict";
// The notice of data files the program could not read and set aside
// (settings.json, accounts.json, the app-lock record): for each file, its
// name, where the unchanged copy lies, why in plain words and what the
// program kept, one file a line, until the user dismisses it. The tab bar
// loads this script only when there is something to show; the sign-in, lock
// and settings windows load it with their page.
//
// Installs window.OmbrelinFileNotice.mount(host, options) and, once
// mounted, window.__ombrelinRefreshFileNotices (the native side calls it
// after the notices changed). options: invoke(cmd, args) -> Promise, lang
// ("en" or "zh"), notices (the list already fetched, optional),
// onResize(height) (the panel's height in CSS pixels, 0 once it is gone).
(function () {
  if (window.OmbrelinFileNotice) return;

  const TEXTS = {
    en: {
      titleOne: "A file could not be read and was set aside",
      titleMany: "Some files could not be read and were set aside",
      line: "{file} could not be read: {reason}. {kept}",
      "reason.not_json": "it is not valid JSON",
      "reason.cut_short": "it ends before its JSON is complete (it was probably cut short)",
      "reason.empty": "it is empty",
      "reason.bad_value": "it holds a value the program cannot use ({detail})",
      "reason.unreadable": "{detail}",
      "kept.settings": "The program started with the default settings.",
      "kept.accounts": "The program started with its default account list; each account's own data stays on disk.",
      "kept.password": "The lock password was recovered from it; the other lock options are back to their defaults.",
      "kept.reset": "No lock password could be recovered from it: only a reset can unlock the program.",
      gap: " ",
      copy: "The unchanged file is kept as:",
      noCopy: "It could not be set aside ({error}).",
      dismiss: "Dismiss",
      dismissFailed: "Could not dismiss: {error}",
    },
    zh: {
      titleOne: "有一个文件无法读取，已另存",
      titleMany: "有文件无法读取，已另存",
      line: "无法读取 {file}：{reason}。{kept}",
      "reason.not_json": "内容不是有效的 JSON",
      "reason.cut_short": "其 JSON 内容未完就已结束（文件可能被截断）",
      "reason.empty": "文件是空的",
      "reason.bad_value": "其中有程序无法使用的值（{detail}）",
      "reason.unreadable": "{detail}",
      "kept.settings": "程序已使用默认设置启动。",
      "kept.accounts": "程序已使用默认账号列表启动；各账号自己的数据仍保留在磁盘上。",
      "kept.password": "已从中恢复应用锁密码；其他锁定选项已恢复默认。",
      "kept.reset": "未能从中恢复应用锁密码：只能重置后解锁。",
      gap: "",
      copy: "原文件已原样保存为：",
      noCopy: "无法另存该文件（{error}）。",
      dismiss: "知道了",
      dismissFailed: "无法关闭提示：{error}",
    },
  };

  const STYLE = `
.file-notice { box-sizing: border-box; margin: 0; padding: 10px 12px; border: 1px solid #e0b84a; border-radius: 10px;
  background: #fff6da; color: #3d2f05; font: 12.5px/1.45 system-ui, sans-serif; text-align: start;
  user-select: text; -webkit-user-select: text; overflow-wrap: anywhere; }
.file-notice-head { display: flex; align-items: flex-start; gap: 10px; margin: 0 0 4px; }
.file-notice-title { margin: 0; flex: 1 1 auto; font-weight: 700; }
.file-notice ul { margin: 0; padding: 0; list-style: none; }
.file-notice li { margin: 0 0 6px; }
.file-notice-path { display: block; font-family: ui-monospace, monospace; font-size: 12px; }
.file-notice-error { margin: 0; color: #a3261b; }
.file-notice-dismiss { flex: none; height: 26px; padding: 0 12px; border: 1px solid #c99a22; border-radius: 6px;
  background: #fffdf5; color: inherit; font: inherit; font-weight: 600; cursor: pointer; }
`;

  // Characters that would change how the text reads without being seen
  // (controls, direction marks and overrides) are shown as their code.
  function unseen(code) {
    return code < 0x20 || (code >= 0x7f && code <= 0x9f) || code === 0x61c || code === 0x200e || code === 0x200f ||
      (code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069);
  }
  function plain(value) {
    let out = "";
    for (const c of String(value === undefined || value === null ? "" : value)) {
      const code = c.codePointAt(0);
      out += unseen(code) ? "\\u" + code.toString(16).toUpperCase().padStart(4, "0") : c;
    }
    return out;
  }

  function fill(text, vars) {
    return text.replace(/\{(\w+)\}/g, function (whole, name) {
      return Object.prototype.hasOwnProperty.call(vars, name) ? vars[name] : whole;
    });
  }

  function validNotices(list) {
    return (Array.isArray(list) ? list : []).filter(function (n) {
      return n && typeof n === "object" && typeof n.id === "string" && n.id;
    });
  }

  function mount(host, options) {
    const opts = options || {};
    let lang = opts.lang === "en" ? "en" : "zh";
    let notices = validNotices(opts.notices);
    let error = "";
    let busy = false;
    let panel = null;
    let observer = null;

    function t(key, vars) {
      let text = TEXTS[lang][key];
      if (text === undefined) text = TEXTS.en[key];
      if (text === undefined) text = key;
      return fill(text, vars || {});
    }

    function call(cmd, args) {
      try {
        return Promise.resolve(opts.invoke(cmd, args || {}));
      } catch (e) {
        return Promise.reject(e);
      }
    }

    function reportSize() {
      if (typeof opts.onResize !== "function") return;
      opts.onResize(panel ? Math.ceil(panel.getBoundingClientRect().height) : 0);
    }

    function ensureStyle() {
      if (document.getElementById("ombrelin-file-notice-style")) return;
      const style = document.createElement("style");
      style.id = "ombrelin-file-notice-style";
      style.textContent = STYLE;
      document.head.appendChild(style);
    }

    function lineOf(notice) {
      const item = document.createElement("li");
      const reasonKey = "reason." + notice.reason;
      const reason = Object.prototype.hasOwnProperty.call(TEXTS.en, reasonKey)
        ? t(reasonKey, { detail: plain(notice.detail) })
        : plain(notice.detail);
      const keptKey = "kept." + notice.kept;
      const kept = Object.prototype.hasOwnProperty.call(TEXTS.en, keptKey) ? t(keptKey) : "";
      item.appendChild(document.createTextNode(t("line", { file: plain(notice.file), reason: reason, kept: kept })));
      item.appendChild(document.createTextNode(t("gap")));
      if (notice.copy) {
        item.appendChild(document.createTextNode(t("copy")));
        const path = document.createElement("span");
        path.className = "file-notice-path";
        path.textContent = plain(notice.copy);
        item.appendChild(path);
      } else {
        item.appendChild(document.createTextNode(t("noCopy", { error: plain(notice.copy_error) })));
      }
      return item;
    }

    function render() {
      if (!notices.length) {
        if (observer) observer.disconnect();
        observer = null;
        if (panel) panel.remove();
        panel = null;
        reportSize();
        return;
      }
      ensureStyle();
      if (!panel) {
        panel = document.createElement("section");
        panel.className = "file-notice";
        panel.setAttribute("role", "alert");
        host.appendChild(panel);
        if (typeof ResizeObserver === "function") {
          observer = new ResizeObserver(reportSize);
          observer.observe(panel);
        }
      }
      panel.textContent = "";
      // The way to dismiss heads the notice: a long one scrolls below it.
      const head = document.createElement("div");
      head.className = "file-notice-head";
      const title = document.createElement("p");
      title.className = "file-notice-title";
      title.textContent = t(notices.length === 1 ? "titleOne" : "titleMany");
      const dismiss = document.createElement("button");
      dismiss.type = "button";
      dismiss.className = "file-notice-dismiss";
      dismiss.textContent = t("dismiss");
      dismiss.disabled = busy;
      dismiss.addEventListener("click", dismissShown);
      head.append(title, dismiss);
      const list = document.createElement("ul");
      for (const notice of notices) list.appendChild(lineOf(notice));
      panel.append(head, list);
      if (error) {
        const failure = document.createElement("p");
        failure.className = "file-notice-error";
        failure.textContent = error;
        panel.appendChild(failure);
      }
      reportSize();
    }

    // Dismisses what is shown, not a notice that came while it was shown.
    function dismissShown() {
      if (busy) return Promise.resolve();
      busy = true;
      error = "";
      render();
      const ids = notices.map(function (n) {
        return n.id;
      });
      return call("dismiss_file_notices", { ids: ids })
        .then(
          function () {
            notices = notices.filter(function (n) {
              return ids.indexOf(n.id) < 0;
            });
          },
          function (e) {
            error = t("dismissFailed", { error: plain((e && e.message) || e) });
          },
        )
        .finally(function () {
          busy = false;
          render();
        });
    }

    function refresh() {
      return call("file_notices").then(
        function (list) {
          notices = validNotices(list);
          render();
        },
        function () {},
      );
    }

    window.__ombrelinRefreshFileNotices = refresh;
    if (opts.notices) render();
    else refresh();
    return {
      setLang: function (next) {
        lang = next === "en" ? "en" : "zh";
        render();
      },
      refresh: refresh,
      dismiss: dismissShown,
    };
  }

  window.OmbrelinFileNotice = { mount: mount, plain: plain };
})();
