// File drop receiver of an account page. The program takes files dropped on
// the account page away from the page, reads them and streams them here
// through window.__ombrelinDropFeed in Base64 chunks, drop by drop (each with
// its own id): reserve, then begin / chunk… / end (or abort) per file, then
// commit. A committed drop is attached through the service's own attach
// controls so that its usual composer (preview, caption, send) opens; drops
// are attached one at a time, and a drop that arrives while a composer is
// open is added to it. Escape while files are still arriving cancels the
// latest drop.
//
// Joins the page with the first drop: the native side evaluates it before
// it feeds the drop (see page_features.h). Self-contained: its own guard, its
// own invoke wrapper; only in the messaging service's page (the origin of
// window.__ombrelinMessagingHosts, the service's own without it, as
// page-main.js checks it).
(function () {
  "use strict";

  const configured = window.__ombrelinMessagingHosts && window.__ombrelinMessagingHosts.webOrigin;
  const origin = typeof configured === "string" && configured ? configured : "https://web.whatsapp.com";
  try {
    if (window.location.origin !== new URL(origin).origin) return;
  } catch (_) {
    return;
  }

  if (window.__ombrelinDropFeedInstalled) return;
  try {
    Object.defineProperty(window, "__ombrelinDropFeedInstalled", { value: true });
  } catch (_) {
    return;
  }

  const EXPIRY_MS = 60000;
  const drop = {
    pending: new Map(),
    inFlight: new Map(),
    queue: Promise.resolve(),
    suppressCancelEscapeUntil: 0,
    pickerSuppressedUntil: 0,
    NATIVE_VIDEO: ["video/mp4", "video/3gpp", "video/quicktime"],
  };

  function now() {
    return Date.now();
  }

  function sleep(ms) {
    return new Promise(function (resolve) {
      setTimeout(resolve, ms);
    });
  }

  drop.log = function (message) {
    const text = String(message);
    try {
      console.log("[Vellumbrook drop] " + text);
    } catch (_) {
      // no console
    }
    try {
      const api = window.__VELLUM__;
      const call = api && api.core && typeof api.core.invoke === "function" ? api.core.invoke : null;
      if (call) Promise.resolve(call("dlog", { msg: text.slice(0, 280) })).catch(function () {});
    } catch (_) {
      // the report is best effort
    }
  };

  function normalizedRouteText(value) {
    return String(value === null || value === undefined ? "" : value)
      .replace(/\s+/g, " ")
      .trim();
  }

  function routeValueMatches(el, chatTitle) {
    const title = normalizedRouteText(chatTitle).toLowerCase();
    if (!title || !el || !el.querySelectorAll) return false;
    const nodes = el.querySelectorAll("[title], [aria-label], span, div");
    for (const n of nodes) {
      const t = n.getAttribute("title");
      const a = n.getAttribute("aria-label");
      const v = t !== null ? t : a !== null ? a : n.textContent;
      if (normalizedRouteText(v).toLowerCase() === title) return true;
    }
    return false;
  }

  drop.qs = function (selectors, root) {
    const base = root || document;
    for (const s of selectors) {
      try {
        const el = base.querySelector(s);
        if (el) return el;
      } catch (_) {
        // an unsupported selector
      }
    }
    return null;
  };

  drop.b64ToBytes = function (b64) {
    const bin = atob(String(b64 || ""));
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    return bytes;
  };

  drop.dataTransfer = function (files) {
    const dt = new DataTransfer();
    for (const f of files) dt.items.add(f);
    return dt;
  };

  drop.isMedia = function (file) {
    const type = String((file && file.type) || "").toLowerCase();
    return type.indexOf("image/") === 0 || drop.NATIVE_VIDEO.indexOf(type) >= 0;
  };

  drop.poll = async function (fn, ms) {
    const until = now() + ms;
    for (;;) {
      const v = fn();
      if (v) return v;
      if (now() >= until) return null;
      await sleep(60);
    }
  };

  drop.waitFor = async function (predicate, ms) {
    const until = now() + ms;
    for (;;) {
      if (predicate()) return true;
      if (now() >= until) return false;
      await sleep(80);
    }
  };

  // --- the open conversation ------------------------------------------------

  drop.conversationPanel = function () {
    return drop.qs([
      '[data-testid="conversation-panel-body"]',
      '[data-testid="conversation-panel-messages"]',
      '[data-testid="conversation-panel-wrapper"]',
    ]);
  };

  drop.currentChatTitle = function () {
    const header = drop.qs([
      '[data-testid="conversation-header"]',
      '[data-testid="conversation-info-header"]',
      "header[data-tab]",
    ]);
    if (!header) return "";
    const el = header.querySelector(
      "[title], [aria-label], [data-testid='conversation-info-header-chat-title']",
    );
    let text = "";
    if (el) text = el.getAttribute("title") || el.getAttribute("aria-label") || el.textContent || "";
    if (!text) text = header.textContent || "";
    return normalizedRouteText(text);
  };

  drop.findChatRow = function (title) {
    const list = drop.qs(["#pane-side", '[data-testid="chat-list"]', '[aria-label="Chat list"]']);
    if (!list) return null;
    const rowSel = "[data-testid='cell-frame-container'], [role='row'], [data-id]";
    const selected = list.querySelector("[aria-selected='true'], [data-selected='true']");
    if (selected) return selected.closest(rowSel) || selected;
    if (!title) return null;
    let best = null;
    let bestArea = Infinity;
    for (const row of list.querySelectorAll(rowSel)) {
      if (!routeValueMatches(row, title)) continue;
      const r = row.getBoundingClientRect();
      if (!(r.width > 0 && r.height > 0)) continue;
      const area = r.width * r.height;
      if (area < bestArea) {
        best = row;
        bestArea = area;
      }
    }
    return best;
  };

  drop.captureChat = function () {
    const title = drop.currentChatTitle();
    return { title: title, row: drop.findChatRow(title), panel: !!drop.conversationPanel() };
  };

  drop.ensureChat = async function (snapshot) {
    if (!snapshot || !snapshot.panel) return false;
    const title = drop.currentChatTitle();
    if (drop.conversationPanel() && (!title || !snapshot.title || title === snapshot.title)) return true;
    let row = snapshot.row;
    if (!row || !row.isConnected || typeof row.click !== "function") row = drop.findChatRow(snapshot.title);
    if (!row) return false;
    row.click();
    return !!(await drop.poll(function () {
      return drop.conversationPanel();
    }, 1200));
  };

  // --- the service's file inputs --------------------------------------------

  drop.fileInputs = function () {
    return Array.from(document.querySelectorAll('input[type="file"]')).filter(function (i) {
      return i.isConnected;
    });
  };

  drop.inputKind = function (input) {
    const accept = String(input.getAttribute("accept") || "")
      .trim()
      .toLowerCase();
    if (accept === "" || accept === "*" || accept === "*/*") return "document";
    if (accept.indexOf("video") >= 0) return "media";
    if (accept.indexOf("image") >= 0) return "sticker";
    return "document";
  };

  drop.describeInputs = function () {
    const parts = drop.fileInputs().map(function (i) {
      return drop.inputKind(i) + " accept=" + JSON.stringify(i.getAttribute("accept") || "");
    });
    return parts.length ? parts.join("; ") : "(none)";
  };

  drop.findMediaInput = function () {
    return (
      drop.fileInputs().find(function (i) {
        return drop.inputKind(i) === "media";
      }) || null
    );
  };

  drop.findDocInput = function () {
    return (
      drop.fileInputs().find(function (i) {
        return drop.inputKind(i) === "document";
      }) || null
    );
  };

  drop.openMenu = function () {
    const el = drop.qs([
      '[data-icon="plus"]',
      '[data-icon="attach-menu-plus"]',
      '[data-icon="clip"]',
      '[data-testid="clip"]',
      '[data-testid="attach-menu-plus"]',
      'footer [data-icon="plus"]',
      'button[title="Attach"]',
      '[aria-label="Attach"]',
      '[title="Attach"]',
      '[aria-label*="附件"]',
      '[aria-label*="附加"]',
      '[title*="附件"]',
      '[aria-label*="Adjuntar"]',
      '[aria-label*="Anexar"]',
    ]);
    if (!el) {
      drop.log("attach (+) button not found");
      return false;
    }
    (el.closest('button,[role="button"]') || el).click();
    return true;
  };

  const MENU_ITEMS = {
    media: [
      '[data-testid="attach-image"]',
      '[data-testid="mi-attach-media"]',
      '[data-icon="media-multiple"]',
      '[data-icon="image"]',
      '[aria-label*="Photos"]',
      '[aria-label*="hoto"]',
      '[aria-label*="photos"]',
      '[aria-label*="照片"]',
      '[aria-label*="相片"]',
      '[aria-label*="图片"]',
      '[aria-label*="圖片"]',
      '[aria-label*="影片"]',
      '[aria-label*="视频"]',
      '[title*="Photos"]',
      '[title*="照片"]',
    ],
    document: [
      '[data-testid="attach-document"]',
      '[data-testid="mi-attach-document"]',
      '[data-icon="document"]',
      '[data-icon="document-outline"]',
      '[aria-label*="Document"]',
      '[aria-label*="ocument"]',
      '[aria-label*="文档"]',
      '[aria-label*="文件"]',
      '[aria-label*="文書"]',
      '[title*="Document"]',
      '[title*="文档"]',
    ],
  };

  let pickerGuardInstalled = false;
  drop.installPickerGuard = function () {
    if (pickerGuardInstalled) return;
    pickerGuardInstalled = true;
    document.addEventListener(
      "click",
      function (e) {
        const t = e.target;
        if (now() < drop.pickerSuppressedUntil && t && t.tagName === "INPUT" && t.type === "file") {
          e.preventDefault();
          e.stopImmediatePropagation();
        }
      },
      true,
    );
  };

  drop.withPickerSuppressed = function (action) {
    drop.installPickerGuard();
    drop.pickerSuppressedUntil = now() + 1500;
    const proto = window.HTMLInputElement && window.HTMLInputElement.prototype;
    const savedClick = proto ? proto.click : null;
    const savedShow = proto ? proto.showPicker : undefined;
    let clickGuard = null;
    let showGuard = null;
    // |saved| as it was, except on a file input while pickers are held back.
    const guard = function (saved, what) {
      return function () {
        if (this.type === "file" && now() < drop.pickerSuppressedUntil) {
          drop.log("native " + what + " suppressed during drop attachment");
          return undefined;
        }
        return saved.apply(this, arguments);
      };
    };
    if (proto) {
      clickGuard = guard(savedClick, "file picker");
      proto.click = clickGuard;
      if (typeof savedShow === "function") {
        showGuard = guard(savedShow, "showPicker");
        proto.showPicker = showGuard;
      }
    }
    try {
      return action();
    } finally {
      setTimeout(function () {
        if (!proto) return;
        if (proto.click === clickGuard) proto.click = savedClick;
        if (showGuard && proto.showPicker === showGuard) proto.showPicker = savedShow;
      }, 1550);
    }
  };

  drop.clickMenuItem = function (kind) {
    const el = drop.qs(MENU_ITEMS[kind] || []);
    if (!el) {
      drop.log(kind + " attach menu item not found");
      return false;
    }
    const target = el.closest('li,button,[role="button"],div[role="button"]') || el;
    drop.withPickerSuppressed(function () {
      target.click();
    });
    return true;
  };

  drop.inject = function (input, files) {
    try {
      input.files = drop.dataTransfer(files).files;
    } catch (e) {
      drop.log("input.files assign threw: " + (e && e.message ? e.message : e));
      return false;
    }
    input.dispatchEvent(new Event("change", { bubbles: true }));
    input.dispatchEvent(new Event("input", { bubbles: true }));
    return true;
  };

  drop.directDrop = function (files) {
    const panel = drop.conversationPanel();
    if (!panel) return false;
    const dt = drop.dataTransfer(files);
    for (const type of ["dragenter", "dragover", "drop"]) {
      let ev;
      try {
        ev = new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt });
      } catch (_) {
        ev = new Event(type, { bubbles: true, cancelable: true });
        try {
          Object.defineProperty(ev, "dataTransfer", { value: dt });
        } catch (_) {
          // the plain event goes without
        }
      }
      panel.dispatchEvent(ev);
    }
    return true;
  };

  drop.hideAttachUi = function () {
    const noop = function () {};
    if (document.getElementById("ombrelin-drop-menu-guard")) return noop;
    let style;
    try {
      style = document.createElement("style");
      style.id = "ombrelin-drop-menu-guard";
      style.textContent =
        '[role="menu"],[data-animate-dropdown],div[data-testid="interaction-popup"]' +
        "{opacity:0!important;pointer-events:none!important;transition:none!important;animation:none!important}";
      (document.head || document.documentElement).appendChild(style);
    } catch (_) {
      return noop;
    }
    return function (options) {
      if (options && options.dismiss) {
        drop.suppressCancelEscapeUntil = now() + 800;
        document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
      }
      setTimeout(function () {
        style.remove();
      }, 120);
    };
  };

  drop.composerOpen = function () {
    return !!drop.qs([
      '[data-testid="media-caption-input-container"]',
      '[data-testid="media-editor"]',
      '[data-testid="document-caption-input-container"]',
      '[data-testid="draw-overlay"]',
      'span[data-icon="media-cancel"]',
      'span[data-icon="x-viewer"]',
      '[data-animate-modal-body="true"] [data-icon="send"]',
      '[data-animate-modal-body="true"] [data-testid="send"]',
    ]);
  };

  drop.injectInto = async function (input, files, restore) {
    if (!drop.inject(input, files)) {
      restore({ dismiss: true });
      return false;
    }
    const opened = await drop.waitFor(drop.composerOpen, 1500);
    restore({ dismiss: !opened });
    drop.log(opened ? "composer opened after input inject" : "composer not detected after input inject");
    return true;
  };

  drop.mountAndInject = async function (kind, files) {
    const primary = kind === "media" ? drop.findMediaInput : drop.findDocInput;
    const fallback = kind === "media" ? drop.findDocInput : null;
    const find = function () {
      return primary() || (fallback && fallback()) || null;
    };
    const present = primary();
    if (present) {
      drop.log(kind + " input already present");
      return drop.inject(present, files);
    }
    const backup = fallback && fallback();
    if (backup) {
      drop.log(drop.inputKind(backup) + "-fallback input already present");
      return drop.inject(backup, files);
    }
    const restore = drop.hideAttachUi();
    if (!drop.openMenu()) {
      restore({ dismiss: false });
      return false;
    }
    let input = await drop.poll(find, 1200);
    if (input) return drop.injectInto(input, files, restore);
    if (!drop.clickMenuItem(kind) && kind === "media") drop.clickMenuItem("document");
    input = await drop.poll(find, 1500);
    if (input) return drop.injectInto(input, files, restore);
    restore({ dismiss: true });
    drop.log(kind + " input NOT found after opening attach menu; saw: " + drop.describeInputs());
    return false;
  };

  // --- appending to an open composer ----------------------------------------

  drop.composerRoots = function () {
    const roots = [];
    const add = function (el) {
      if (el && roots.indexOf(el) < 0) roots.push(el);
    };
    add(document.querySelector('[data-testid="media-editor"]'));
    add(document.querySelector('[data-animate-modal-body="true"]'));
    add(document.querySelector('[data-testid="draw-overlay"]'));
    let el = drop.qs([
      '[data-testid="media-caption-input-container"]',
      '[data-testid="document-caption-input-container"]',
    ]);
    for (let i = 0; el && i < 10; i++, el = el.parentElement) add(el);
    return roots;
  };

  const ADD_MORE = [
    '[data-testid="add-media"]',
    '[data-testid="add-file"]',
    '[data-testid="media-editor-add"]',
    '[data-icon="plus"]',
    '[data-icon="add"]',
    'button[aria-label*="Add" i]',
    '[aria-label*="Add more" i]',
    '[aria-label*="Add file" i]',
    '[aria-label*="添加"]',
    '[aria-label*="新增"]',
    '[title*="Add" i]',
    '[title*="添加"]',
  ];

  drop.clickAddMore = function () {
    const roots = drop.composerRoots();
    for (const sel of ADD_MORE) {
      for (const root of roots) {
        let found;
        try {
          found = root.querySelectorAll(sel);
        } catch (_) {
          continue;
        }
        for (const el of found) {
          if (el.closest("footer,#side,#pane-side")) continue;
          const control = el.closest('button,[role="button"],span[role="button"]') || el;
          const r = control.getBoundingClientRect();
          if (r.width < 2 || r.height < 2) continue;
          drop.withPickerSuppressed(function () {
            control.click();
          });
          drop.log("clicked composer add-more via " + sel);
          return true;
        }
      }
    }
    drop.log("composer add-more (+) not found");
    return false;
  };

  drop.appendToOpenComposer = async function (kind, files) {
    if (!drop.composerOpen()) return false;
    const before = drop.fileInputs();
    if (!drop.clickAddMore()) {
      const dispatched = drop.directDrop(files);
      await drop.waitFor(drop.composerOpen, dispatched ? 500 : 0);
      return dispatched;
    }
    let input = await drop.poll(function () {
      return (
        drop.fileInputs().find(function (i) {
          const k = drop.inputKind(i);
          return before.indexOf(i) < 0 && k !== "sticker" && (kind !== "document" || k === "document");
        }) || null
      );
    }, 1500);
    if (!input) input = kind === "media" ? drop.findMediaInput() || drop.findDocInput() : drop.findDocInput();
    if (!input) {
      drop.log("add-more input NOT found after (+); saw: " + drop.describeInputs());
      return false;
    }
    drop.log("appending " + files.length + " file(s) via " + drop.inputKind(input) + " input");
    return drop.inject(input, files);
  };

  // --- attaching a committed drop -------------------------------------------

  drop.injectBatch = async function (files, state) {
    const media = files.filter(drop.isMedia);
    const docs = files.filter(function (f) {
      return !drop.isMedia(f);
    });
    let kind;
    let batch;
    if (media.length && docs.length) {
      kind = "document";
      batch = files;
      drop.log("mixed drop: routing all " + files.length + " file(s) as documents");
    } else if (media.length) {
      kind = "media";
      batch = media;
    } else {
      kind = "document";
      batch = docs;
    }
    if (drop.composerOpen()) {
      drop.log("drop: composer open — appending " + batch.length + " file(s) (" + kind + ")");
      const ok = await drop.appendToOpenComposer(kind, batch);
      drop.log(kind + (ok ? " append dispatched" : " append FAILED"));
      return ok;
    }
    const ready = await drop.ensureChat(state.chat);
    if (!ready || state.cancelled) return false;
    drop.log("drop: attaching " + batch.length + " file(s) via " + kind + " input");
    let ok = await drop.mountAndInject(kind, batch);
    if (!ok && !state.cancelled) {
      drop.log("input inject failed; trying synthetic conversation drop");
      ok = drop.directDrop(batch);
      await drop.waitFor(drop.composerOpen, ok ? 700 : 0);
    }
    drop.log(kind + (ok ? " inject dispatched" : " inject FAILED"));
    if (state.cancelled) return false;
    const opened = await drop.waitFor(drop.composerOpen, 1800);
    drop.log((opened ? "composer opened (" : "composer NOT detected (") + kind + ")");
    return opened;
  };

  drop.runQueued = function (job) {
    const run = drop.queue.then(job, job);
    drop.queue = run.catch(function () {});
    return run;
  };

  // --- drop states and the feed ---------------------------------------------

  drop.touch = function (state) {
    if (state.timer) clearTimeout(state.timer);
    state.timer = setTimeout(function () {
      if (drop.pending.get(state.id) !== state) return;
      drop.pending.delete(state.id);
      drop.log("drop #" + state.id + " expired uncommitted");
    }, EXPIRY_MS);
  };

  drop.state = function (id) {
    let state = drop.pending.get(id);
    if (!state) {
      state = {
        id: id,
        files: new Map(),
        chat: drop.captureChat(),
        cancelled: false,
        transferActive: true,
        reservedAt: now(),
        timer: null,
      };
      drop.pending.set(id, state);
    }
    drop.touch(state);
    return state;
  };

  function commit(state) {
    clearTimeout(state.timer);
    state.timer = null;
    drop.pending.delete(state.id);
    if (state.cancelled) {
      state.transferActive = false;
      drop.ensureChat(state.chat).catch(function () {});
      return "CANCELLED";
    }
    const files = [];
    const positions = Array.from(state.files.keys()).sort(function (a, b) {
      return a - b;
    });
    for (const pos of positions) {
      const entry = state.files.get(pos);
      if (!entry.done || entry.got !== entry.size) {
        drop.log("drop #" + state.id + " file " + pos + " incomplete (" + entry.got + "/" + entry.size + "), skipped");
        continue;
      }
      files.push(new File(entry.parts, entry.name, { type: entry.type }));
      entry.parts = [];
    }
    state.files.clear();
    if (!files.length) return "EMPTY";
    drop.inFlight.set(state.id, state);
    const finish = function () {
      state.transferActive = false;
      drop.inFlight.delete(state.id);
    };
    drop.runQueued(function () {
      return drop.injectBatch(files, state).then(finish, function (e) {
        drop.log("inject error: " + (e && e.message ? e.message : e));
        finish();
      });
    });
    return "QUEUED:" + files.length;
  }

  function feed(msg) {
    try {
      if (!msg || typeof msg !== "object" || typeof msg.drop !== "number" || !Number.isFinite(msg.drop))
        return "BADMSG";
      const state = drop.state(msg.drop);
      const pos = Number(msg.file);
      switch (msg.op) {
        case "reserve":
          return "RESERVED";
        case "begin":
          state.files.set(pos, {
            name: typeof msg.name === "string" ? msg.name : "file",
            type: typeof msg.type === "string" ? msg.type : "application/octet-stream",
            size: Number(msg.size) >>> 0,
            parts: [],
            got: 0,
            done: false,
          });
          return "OK";
        case "chunk": {
          const entry = state.files.get(pos);
          if (!entry || entry.done) return "NOFILE";
          const bytes = drop.b64ToBytes(typeof msg.b64 === "string" ? msg.b64 : "");
          entry.parts.push(bytes);
          entry.got += bytes.length;
          return "OK";
        }
        case "end": {
          const entry = state.files.get(pos);
          if (entry) entry.done = true;
          return "OK";
        }
        case "abort":
          state.files.delete(pos);
          drop.log("drop #" + state.id + " file " + msg.file + " aborted by sender");
          return "OK";
        case "commit":
          return commit(state);
        default:
          return "BADOP";
      }
    } catch (e) {
      drop.log("feed error: " + (e && e.message ? e.message : e));
      return "ERR";
    }
  }

  // Escape while a drop's files are still arriving cancels the latest one.
  document.addEventListener(
    "keydown",
    function (e) {
      if (e.key !== "Escape" || drop.composerOpen() || now() < drop.suppressCancelEscapeUntil) return;
      let latest = null;
      for (const s of [...drop.pending.values(), ...drop.inFlight.values()]) {
        if (s.transferActive && (!latest || s.reservedAt >= latest.reservedAt)) latest = s;
      }
      if (!latest) return;
      latest.cancelled = true;
      e.preventDefault();
      e.stopPropagation();
      drop.ensureChat(latest.chat).catch(function () {});
      drop.log("drop #" + latest.id + " cancelled before attachment");
    },
    true,
  );

  try {
    Object.defineProperty(window, "__ombrelinDropFeed", { value: feed, configurable: true });
    drop.log("drop injector v5 (append-to-open-composer) ready");
  } catch (_) {
    // another script holds the name
  }
})();
