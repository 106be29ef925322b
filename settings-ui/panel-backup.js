"use strict";
// The settings window's Backup panel (section "backup"): the markup of its
// two parts, the settings backup (settings-backup.js) and the contacts
// export (contacts-backup.js), which it starts once mounted. Showing the
// panel loads the contacts part's account list and metadata again; a
// language switch re-renders the texts.
//
// Registers window.__vellumPanels.backup = {mount(section, ctx), show()}.
(function () {
  const CATEGORY_IDS = ["translation", "customerLang", "uiDisplay", "quickRemark", "followup", "fx"];

  function categoryRows() {
    return CATEGORY_IDS.map(function (id) {
      return '    <label class="check-row"><input type="checkbox" id="sb-cat-' + id + '" checked>' +
        '<span data-i18n="sb.cat_' + id + '"></span></label>';
    }).join("\n");
  }

  const MARKUP = [
    '<p class="eyebrow" data-i18n="backup.eyebrow"></p>',
    '<h2 class="panel-card-title" data-i18n="backup.title"></h2>',
    '<p class="panel-card-body" data-i18n="backup.body"></p>',
    '<div class="card backup-card" id="settings-backup">',
    '  <h3 data-i18n="sb.title"></h3>',
    '  <p class="muted small" data-i18n="sb.desc"></p>',
    '  <div class="inline-field"><strong data-i18n="sb.exportItemsTitle"></strong>',
    '    <button type="button" id="sb-select-all" class="chip" data-i18n="sb.selectAll"></button>',
    '    <button type="button" id="sb-clear-all" class="chip" data-i18n="sb.clearAll"></button></div>',
    '  <div class="sb-categories">',
    categoryRows(),
    "  </div>",
    '  <div class="actions"><button type="button" id="sb-btn-export" class="btn primary" data-i18n="sb.exportBtn"></button></div>',
    '  <div class="inline-field"><strong data-i18n="sb.importModeTitle"></strong>',
    '    <label class="check-row"><input type="radio" name="sb-import-mode" value="merge" checked><span data-i18n="sb.importModeMerge"></span></label>',
    '    <label class="check-row"><input type="radio" name="sb-import-mode" value="replace"><span data-i18n="sb.importModeReplace"></span></label></div>',
    '  <p class="muted small" data-i18n="sb.importScopeHint"></p>',
    '  <div class="actions"><button type="button" id="sb-btn-import" class="btn" data-i18n="sb.importBtn"></button>',
    '    <input type="file" id="sb-import-file" accept="application/json,.json" hidden></div>',
    '  <p id="sb-hint" class="panel-note" role="status"></p>',
    "</div>",
    '<div class="card backup-card" id="contacts-backup">',
    '  <h3 data-i18n="cb.title"></h3>',
    '  <p class="muted small" data-i18n="cb.desc"></p>',
    '  <div class="inline-field"><label><span data-i18n="cb.account"></span> <select id="cb-account"></select></label>',
    '    <button type="button" id="cb-btn-refresh" class="btn" data-i18n="cb.refresh"></button>',
    '    <button type="button" id="cb-btn-open-wa" class="btn" data-i18n="cb.openWa"></button>',
    '    <button type="button" id="cb-btn-export-all" class="btn" data-i18n="cb.exportAll"></button></div>',
    '  <p id="cb-status" class="panel-note" data-state="unknown" role="status"></p>',
    '  <div class="contacts-backup-tabs" role="tablist">',
    '    <button type="button" class="contacts-backup-tab active" data-source="groups" data-i18n="cb.tabGroups"></button>',
    '    <button type="button" class="contacts-backup-tab" data-source="chats" data-i18n="cb.tabChats"></button>',
    '    <button type="button" class="contacts-backup-tab" data-source="labels" data-i18n="cb.tabLabels"></button>',
    '    <button type="button" class="contacts-backup-tab" data-source="countries" data-i18n="cb.tabCountries"></button>',
    "  </div>",
    '  <div id="cb-panel-groups" class="cb-source">',
    '    <label class="check-row"><input type="checkbox" id="cb-include-admin" checked><span data-i18n="cb.includeAdmin"></span></label>',
    '    <div id="cb-group-list" class="cb-list"></div></div>',
    '  <div id="cb-panel-chats" class="cb-source" hidden>',
    '    <div class="inline-field">',
    '      <label class="check-row"><input type="radio" name="cb-chats-mode" value="chats" checked><span data-i18n="cb.modeChats"></span></label>',
    '      <label class="check-row"><input type="radio" name="cb-chats-mode" value="contacts"><span data-i18n="cb.modeContacts"></span></label></div>',
    '    <p id="cb-chats-summary" class="muted small"></p></div>',
    '  <div id="cb-panel-labels" class="cb-source" hidden><div id="cb-label-list" class="cb-list"></div></div>',
    '  <div id="cb-panel-countries" class="cb-source" hidden><div id="cb-country-list" class="cb-list"></div></div>',
    '  <div class="inline-field"><strong data-i18n="cb.formatLabel"></strong>',
    '    <label class="check-row"><input type="radio" name="cb-format" value="excel" checked>Excel (.xlsx)</label>',
    '    <label class="check-row"><input type="radio" name="cb-format" value="csv">CSV</label>',
    '    <label class="check-row"><input type="radio" name="cb-format" value="json">JSON</label>',
    '    <label class="check-row"><input type="radio" name="cb-format" value="vcard">vCard</label></div>',
    '  <div class="actions"><button type="button" id="cb-btn-export" class="btn primary" data-i18n="cb.exportBtn"></button>',
    '    <button type="button" id="cb-btn-download" class="btn" data-i18n="cb.downloadBtn" disabled></button>',
    '    <button type="button" id="cb-btn-cancel" class="btn" data-i18n="cb.cancelBtn" hidden disabled></button></div>',
    '  <div id="cb-progress" class="cb-progress" hidden><div class="cb-progress-bar"><div id="cb-progress-fill"></div></div>',
    '    <span id="cb-progress-text"></span></div>',
    '  <p id="cb-result-summary" class="panel-note" role="status"></p>',
    "</div>",
  ].join("\n");

  let root = null;
  let ctx = null;

  function t(key) {
    const text = ctx && typeof ctx.t === "function" ? ctx.t(key) : key;
    return String(text === undefined || text === null ? key : text);
  }

  function applyTexts() {
    if (!root) return;
    for (const el of root.querySelectorAll("[data-i18n]")) el.textContent = t(el.getAttribute("data-i18n"));
  }

  function mount(section, context) {
    root = section;
    ctx = context || null;
    section.innerHTML = MARKUP;
    applyTexts();
    const sb = window.OmbrelinSettingsBackup;
    if (sb && typeof sb.init === "function") sb.init(ctx);
    const cb = window.OmbrelinContactsBackup;
    if (cb && typeof cb.init === "function") cb.init();
    document.addEventListener("ombrelin-ui-lang", function () {
      applyTexts();
      const m = window.OmbrelinContactsBackup;
      if (m && typeof m.refreshUi === "function") m.refreshUi();
    });
  }

  function show() {
    const cb = window.OmbrelinContactsBackup;
    if (cb && typeof cb.onPanelShow === "function") return cb.onPanelShow();
    return undefined;
  }

  window.__vellumPanels = window.__vellumPanels || {};
  window.__vellumPanels.backup = { mount: mount, show: show };
})();
