"use strict";
// The notice of data files the program could not read and set aside
// (settings.json, accounts.json, the app-lock record): for each file, its
// name, where the unchanged copy lies, why in plain words and what the
// program kept, one file a line, until the user dismisses it. The tab bar
// loads this script only when there is something to show; the sign-in, lock
// and settings windows load it with their page.
//
// The small fixed windows (sign-in, lock) show it compact: the title, the
// files' names and the ways to the details and to dismiss, in two lines
// whatever the paths; the details open over the window, every line in full
// in a box of their own that scrolls, so the window's own controls keep
// their place (a copy's path may be thousands of characters long).
//
// Installs window.OmbrelinFileNotice.mount(host, options) and, once
// mounted, window.__ombrelinRefreshFileNotices (the native side calls it
// after the notices changed). options: invoke(cmd, args) -> Promise, lang
// ("en" or "zh"), notices (the list already fetched, optional),
// onResize(height) (the panel's height in CSS pixels, 0 once it is gone),
// compact (true for the compact form above).
(function () {
  if (window.OmbrelinFileNotice) return;

  const TEXTS = {
    en: {
      titleOne: "A file could not be read and was set aside",
      titleMany: "Some files could not be read and were set aside",
      line: "{file} could not be read: {reason}. {kept}",
      lineValues: "{file} was read, but {reason}. {kept}",
      "reason.not_json": "it is not valid JSON",
      "reason.cut_short": "it ends before its JSON is complete (it was probably cut short)",
      "reason.empty": "it is empty",
      "reason.bad_value": "it holds a value the program cannot use ({detail})",
      "reason.unreadable": "{detail}",
      "reason.values_left_out": "these values could not be used and are not in effect: {detail}",
      "kept.settings": "The program started with the default settings.",
      "kept.accounts": "The program started with its default account list; each account's own data stays on disk.",
      "kept.password": "The lock password was recovered from it; the other lock options are back to their defaults.",
      "kept.reset": "No lock password could be recovered from it: only a reset can unlock the program.",
      "kept.values": "Only those are back to their defaults; everything else was read as it was.",
      titleValues: "Some saved values could not be used",
      gap: " ",
      copy: "The unchanged file is kept as:",
      noCopy: "It could not be set aside ({error}).",
      dismiss: "Dismiss",
      dismissFailed: "Could not dismiss: {error}",
      details: "Details",
      hideDetails: "Back",
    },
    zh: {
      titleOne: "有一个文件无法读取，已另存",
      titleMany: "有文件无法读取，已另存",
      line: "无法读取 {file}：{reason}。{kept}",
      lineValues: "{file} 已读取，但{reason}。{kept}",
      "reason.not_json": "内容不是有效的 JSON",
      "reason.cut_short": "其 JSON 内容未完就已结束（文件可能被截断）",
      "reason.empty": "文件是空的",
      "reason.bad_value": "其中有程序无法使用的值（{detail}）",
      "reason.unreadable": "{detail}",
      "reason.values_left_out": "以下值无法使用，未生效：{detail}",
      "kept.settings": "程序已使用默认设置启动。",
      "kept.accounts": "程序已使用默认账号列表启动；各账号自己的数据仍保留在磁盘上。",
      "kept.password": "已从中恢复应用锁密码；其他锁定选项已恢复默认。",
      "kept.reset": "未能从中恢复应用锁密码：只能重置后解锁。",
      "kept.values": "仅这些值已恢复默认；其余内容均按原样读取。",
      titleValues: "有些已保存的值无法使用",
      gap: "",
      copy: "原文件已原样保存为：",
      noCopy: "无法另存该文件（{error}）。",
      dismiss: "知道了",
      dismissFailed: "无法关闭提示：{error}",
      details: "详情",
      hideDetails: "返回",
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
.file-notice-dismiss, .file-notice-more { flex: none; height: 26px; padding: 0 12px; border: 1px solid #c99a22;
  border-radius: 6px; background: #fffdf5; color: inherit; font: inherit; font-weight: 600; cursor: pointer; }
.file-notice-more { font-weight: 400; }
.file-notice.is-compact { padding: 7px 10px; }
.file-notice-summary { display: flow-root; }
.file-notice-summary::before { content: ""; float: right; width: 0; height: calc(1.45em + 2px); }
.file-notice-actions { float: right; clear: right; display: flex; gap: 6px; margin-left: 8px; }
.file-notice-actions button { height: 24px; padding: 0 10px; }
.file-notice.is-compact > .file-notice-error { overflow: hidden; white-space: nowrap; text-overflow: ellipsis; }
.file-notice-sheet { position: fixed; inset: 0; z-index: 100; display: flex; flex-direction: column; margin: 0;
  background: #fff6da; }
.file-notice-sheet[hidden] { display: none; }
.file-notice-sheet .file-notice-head { flex: none; margin: 0; padding: 12px 12px 10px; border-bottom: 1px solid #e0b84a; }
.file-notice-sheet-body { flex: 1 1 auto; min-height: 0; overflow-y: auto; padding: 10px 12px; outline: none; }
/* Nothing but the box's padding after the last line: a trailing margin would
   give a box whose lines just fit a scroll bar with only blank to show. */
.file-notice-sheet-body li:last-child { margin-bottom: 0; }
.file-notice-sheet-body > .file-notice-error { margin-top: 6px; }
.file-notice-sheet-body::-webkit-scrollbar { width: 10px; }
.file-notice-sheet-body::-webkit-scrollbar-thumb { border: 2px solid #fff6da; border-radius: 5px; background: #c99a22; }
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
    const compact = opts.compact === true;
    // The sheet of details is open (compact form only).
    let expanded = false;
    const sheetId = (host.id || "file-notice") + "-details";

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
      const line = notice.reason === "values_left_out" ? "lineValues" : "line";
      item.appendChild(document.createTextNode(t(line, { file: plain(notice.file), reason: reason, kept: kept })));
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

    function dismissButton() {
      const dismiss = document.createElement("button");
      dismiss.type = "button";
      dismiss.className = "file-notice-dismiss";
      dismiss.textContent = t("dismiss");
      dismiss.disabled = busy;
      dismiss.addEventListener("click", dismissShown);
      return dismiss;
    }

    function titleLine() {
      const title = document.createElement("p");
      title.className = "file-notice-title";
      const onlyValues = notices.every((n) => n && n.reason === "values_left_out");
      title.textContent = t(onlyValues ? "titleValues" : notices.length === 1 ? "titleOne" : "titleMany");
      return title;
    }

    function errorLine() {
      const failure = document.createElement("p");
      failure.className = "file-notice-error";
      failure.textContent = error;
      return failure;
    }

    function listOfLines() {
      const list = document.createElement("ul");
      for (const notice of notices) list.appendChild(lineOf(notice));
      return list;
    }

    // The whole notice: the way to dismiss heads it, a long one scrolls
    // below it.
    function renderFull() {
      const head = document.createElement("div");
      head.className = "file-notice-head";
      head.append(titleLine(), dismissButton());
      panel.append(head, listOfLines());
      if (error) panel.appendChild(errorLine());
    }

    function setExpanded(on) {
      if (expanded === on) return;
      expanded = on;
      render();
      const target = panel && panel.querySelector(on ? ".file-notice-sheet-body" : ".file-notice-more");
      if (target) target.focus({ preventScroll: true });
    }

    // The title in at most two lines beside the buttons (a reason for a
    // refused dismissal shortened to one line more); every line in full in
    // the sheet the details button opens.
    function renderCompact() {
      const more = document.createElement("button");
      more.type = "button";
      more.className = "file-notice-more";
      more.textContent = t("details");
      more.setAttribute("aria-expanded", expanded ? "true" : "false");
      more.setAttribute("aria-controls", sheetId);
      more.addEventListener("click", function () {
        setExpanded(true);
      });
      const actions = document.createElement("div");
      actions.className = "file-notice-actions";
      actions.append(more, dismissButton());
      const summary = document.createElement("div");
      summary.className = "file-notice-summary";
      summary.append(actions, titleLine());
      panel.appendChild(summary);
      if (error) {
        const failure = errorLine();
        failure.title = error;
        panel.appendChild(failure);
      }

      const sheet = document.createElement("div");
      sheet.className = "file-notice-sheet";
      sheet.id = sheetId;
      sheet.hidden = !expanded;
      sheet.setAttribute("role", "dialog");
      sheet.setAttribute("aria-modal", "true");
      const head = document.createElement("div");
      head.className = "file-notice-head";
      const title = titleLine();
      title.id = sheetId + "-title";
      sheet.setAttribute("aria-labelledby", title.id);
      const back = document.createElement("button");
      back.type = "button";
      back.className = "file-notice-more";
      back.textContent = t("hideDetails");
      back.addEventListener("click", function () {
        setExpanded(false);
      });
      head.append(title, back, dismissButton());
      const body = document.createElement("div");
      body.className = "file-notice-sheet-body";
      body.tabIndex = 0;
      body.appendChild(listOfLines());
      if (error) body.appendChild(errorLine());
      sheet.append(head, body);
      sheet.addEventListener("keydown", function (event) {
        if (event.key !== "Escape") return;
        event.preventDefault();
        event.stopPropagation();
        setExpanded(false);
      });
      panel.appendChild(sheet);
    }

    function render() {
      if (!notices.length) {
        if (observer) observer.disconnect();
        observer = null;
        if (panel) panel.remove();
        panel = null;
        expanded = false;
        reportSize();
        return;
      }
      ensureStyle();
      if (!panel) {
        panel = document.createElement("section");
        panel.className = compact ? "file-notice is-compact" : "file-notice";
        panel.setAttribute("role", "alert");
        host.appendChild(panel);
        if (typeof ResizeObserver === "function") {
          observer = new ResizeObserver(reportSize);
          observer.observe(panel);
        }
      }
      // A rebuilt sheet keeps the keyboard where it was.
      const hadFocus = expanded && panel.contains(document.activeElement);
      panel.textContent = "";
      if (compact) renderCompact();
      else renderFull();
      if (hadFocus) panel.querySelector(".file-notice-sheet-body").focus({ preventScroll: true });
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
