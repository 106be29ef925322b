// Language packs of the follow-up to-dos (window.__waFollowupI18nPacks: the
// same keys in each, "{name}" placeholders) and the language object
// window.VellumbrookI18n that the follow-up scripts use to pick one. Chinese
// and English are here; the fourteen other languages (followup-i18n-more.js)
// join the page when one of them is first asked for, through the page's
// feature loader ("followup-langs"); until then, and without the loader,
// English stands in. Runs before followup-shim.js and followup-todos.js;
// reads the page configuration (uiLang) of page-main.js when it exists.
(function () {
  "use strict";
  if (window.__waFollowupI18nPacks) return;

  const PACKS = {
    "zh": {
      todayTodos: "今日待办",
      customerFollowup: "客户跟进",
      followupTodos: "跟进待办",
      customerTodos: "客户待办",
      allTodos: "全部待办",
      currentCustomer: "当前客户",
      customer: "客户",
      entryPosition: "入口位置",
      entryPositionTitle: "选择入口显示位置",
      floatLabel: "悬浮按钮",
      floatHint: "显示在窗口左下角",
      sidebarLabel: "侧边栏",
      sidebarHint: "显示在会话列表旁的导航栏中",
      entryMovedFloat: "入口已移到悬浮按钮",
      entryMovedSidebar: "入口已移到侧边栏",
      descOverdue: "有 {n} 项已逾期，建议优先处理",
      descToday: "今天还有 {n} 项待跟进",
      descNone: "今天没有待办",
      metricToday: "今日",
      metricOverdue: "逾期",
      metricAll: "未完成",
      footerTip: "提示：打开客户会话，点击顶部的待办按钮即可添加跟进。",
      tabToday: "今日",
      tabOverdue: "逾期",
      tabAll: "全部",
      tabDone: "已完成",
      sectionOverduePending: "逾期未处理",
      sectionTodayPlan: "今日计划",
      sectionOverdue: "已逾期",
      sectionToday: "今天",
      sectionLater: "以后",
      noTodos: "暂无待办",
      emptyTodayTitle: "今天没有待办",
      emptyTodayHint: "休息一下，或者安排下一次跟进。",
      emptyAllTitle: "没有未完成的待办",
      emptyAllHint: "打开客户会话即可添加跟进。",
      emptyDoneTitle: "还没有已完成的待办",
      emptyDoneHint: "完成的待办会显示在这里。",
      noItemsForCustomer: "该客户暂无跟进",
      setReminderHint: "设置提醒，不错过任何一次跟进。",
      markDone: "标记完成",
      edit: "编辑",
      delete: "删除",
      openChat: "打开会话",
      openChatShort: "会话",
      clickEditTime: "点击修改时间",
      overdue: "已逾期",
      expired: "已到期",
      pendingCount: "{n} 项未完成",
      pendingFollowup: "待跟进",
      close: "关闭",
      cancel: "取消",
      addFollowup: "添加跟进",
      editFollowup: "编辑跟进",
      followupContent: "跟进内容",
      titlePlaceholder: "例如：发送报价单后跟进",
      remindTime: "提醒时间",
      noteOptional: "备注（可选）",
      notePlaceholder: "需要记住的细节",
      saveReminder: "保存提醒",
      saveChanges: "保存修改",
      in30m: "30 分钟后",
      in1h: "1 小时后",
      tomorrow10: "明天 10:00",
      in3d: "3 天后",
      todayPrefix: "今天",
      tomorrowPrefix: "明天",
      yesterdayPrefix: "昨天",
      monthDay: "{m}月{d}日",
      added: "已添加跟进",
      updated: "已更新",
      doneFollowup: "已标记完成",
      rescheduled: "已改期：{label}",
      needTitle: "请填写跟进内容",
      needValidTime: "请选择有效的时间",
      openValidChat: "请先打开一个有效的客户会话",
      openChatFailed: "无法打开该会话",
      dueReminder: "跟进提醒",
      snooze: "稍后提醒",
      notifTitle: "客户跟进提醒",
      notifCustomerFallback: "客户",
      notifTaskFallback: "跟进事项",
      syncing: "同步中…",
      synced: "已同步",
      syncFailedRetry: "同步失败，将重试",
      syncNow: "立即同步",
      syncComplete: "同步完成",
      syncConflictSkipped: "有 {n} 条本地改动因云端更新而未覆盖",
      customerNotInList: "该客户不在会话列表中",
      noChatList: "会话列表尚未加载",
      searchingChat: "正在查找会话…",
    },
    "en": {
      todayTodos: "Today",
      customerFollowup: "Customer follow-ups",
      followupTodos: "Follow-ups",
      customerTodos: "Customer to-dos",
      allTodos: "All to-dos",
      currentCustomer: "Current customer",
      customer: "Customer",
      entryPosition: "Entry position",
      entryPositionTitle: "Where to show the entry",
      floatLabel: "Floating button",
      floatHint: "In the bottom-left corner of the window",
      sidebarLabel: "Sidebar",
      sidebarHint: "In the navigation column beside the chat list",
      entryMovedFloat: "Entry moved to the floating button",
      entryMovedSidebar: "Entry moved to the sidebar",
      descOverdue: "{n} overdue — handle these first",
      descToday: "{n} due later today",
      descNone: "Nothing due today",
      metricToday: "Today",
      metricOverdue: "Overdue",
      metricAll: "Pending",
      footerTip: "Tip: open a customer's chat and use the to-do button in its header to add a follow-up.",
      tabToday: "Today",
      tabOverdue: "Overdue",
      tabAll: "All",
      tabDone: "Done",
      sectionOverduePending: "Overdue — still open",
      sectionTodayPlan: "Planned for today",
      sectionOverdue: "Overdue",
      sectionToday: "Today",
      sectionLater: "Later",
      noTodos: "No to-dos",
      emptyTodayTitle: "Nothing due today",
      emptyTodayHint: "Take a breather, or plan your next follow-up.",
      emptyAllTitle: "No pending to-dos",
      emptyAllHint: "Open a customer's chat to add a follow-up.",
      emptyDoneTitle: "Nothing completed yet",
      emptyDoneHint: "Completed to-dos appear here.",
      noItemsForCustomer: "No follow-ups for this customer",
      setReminderHint: "Set a reminder so no follow-up slips through.",
      markDone: "Mark as done",
      edit: "Edit",
      delete: "Delete",
      openChat: "Open chat",
      openChatShort: "Chat",
      clickEditTime: "Click to change the time",
      overdue: "Overdue",
      expired: "Past due",
      pendingCount: "{n} pending",
      pendingFollowup: "Pending follow-up",
      close: "Close",
      cancel: "Cancel",
      addFollowup: "Add follow-up",
      editFollowup: "Edit follow-up",
      followupContent: "Follow-up",
      titlePlaceholder: "e.g. Follow up after sending the quote",
      remindTime: "Remind me at",
      noteOptional: "Note (optional)",
      notePlaceholder: "Details worth remembering",
      saveReminder: "Save reminder",
      saveChanges: "Save changes",
      in30m: "In 30 min",
      in1h: "In 1 hour",
      tomorrow10: "Tomorrow 10:00",
      in3d: "In 3 days",
      todayPrefix: "Today",
      tomorrowPrefix: "Tomorrow",
      yesterdayPrefix: "Yesterday",
      monthDay: "{m}/{d}",
      added: "Follow-up added",
      updated: "Follow-up updated",
      doneFollowup: "Marked as done",
      rescheduled: "Rescheduled: {label}",
      needTitle: "Please enter what to follow up on",
      needValidTime: "Please choose a valid time",
      openValidChat: "Please open a valid customer chat first",
      openChatFailed: "Couldn't open the chat",
      dueReminder: "Follow-up due",
      snooze: "Remind me later",
      notifTitle: "Customer follow-up",
      notifCustomerFallback: "Customer",
      notifTaskFallback: "Follow-up",
      syncing: "Syncing…",
      synced: "Synced",
      syncFailedRetry: "Sync failed — retrying",
      syncNow: "Sync now",
      syncComplete: "Sync complete",
      syncConflictSkipped: "{n} local change(s) skipped — cloud was newer",
      customerNotInList: "This customer isn't in the chat list",
      noChatList: "The chat list hasn't loaded yet",
      searchingChat: "Looking for the chat…",
    },
  };

  // The languages of followup-i18n-more.js.
  const MORE = ["es", "pt-PT", "pt-BR", "fr", "de", "it", "ja", "ko", "ru", "ar", "tr", "id", "nl", "pl"];

  window.__waFollowupI18nPacks = PACKS;

  function has(code) {
    return Object.prototype.hasOwnProperty.call(PACKS, code) || MORE.indexOf(code) >= 0;
  }

  // Settles once the pack of |code| is here, or could not be brought.
  let moreRequest = null;
  function whenPackReady(code) {
    if (Object.prototype.hasOwnProperty.call(PACKS, code) || MORE.indexOf(code) < 0) return Promise.resolve();
    const load = window.__ombrelinLoadFeature;
    if (typeof load !== "function") return Promise.resolve();
    if (!moreRequest) {
      moreRequest = Promise.resolve()
        .then(function () {
          return load("followup-langs");
        })
        .catch(function () {
          moreRequest = null;
        });
    }
    return moreRequest;
  }

  function normalizeUiLang(lang, fallback) {
    const fb = fallback === undefined ? "zh" : fallback;
    if (typeof lang !== "string" || !lang.trim()) return fb;
    const raw = lang.trim();
    if (has(raw)) return raw;
    const v = raw.toLowerCase().replace(/_/g, "-");
    if (has(v)) return v;
    if (v.indexOf("zh") === 0) return has("zh") ? "zh" : fb;
    if (v.indexOf("pt-br") === 0) return has("pt-BR") ? "pt-BR" : fb;
    if (v === "pt" || v.indexOf("pt-") === 0) {
      if (has("pt-PT")) return "pt-PT";
      return has("pt-BR") ? "pt-BR" : fb;
    }
    const base = v.split("-")[0];
    if (has(base)) return base;
    return has("en") ? "en" : fb;
  }

  function pageUiLang() {
    const cfg = window.__ombrelinTranslateCfg || window.__ombrelinTranslateBoot;
    const lang = cfg && typeof cfg === "object" ? cfg.uiLang : undefined;
    return typeof lang === "string" && lang.trim() ? lang : "";
  }

  function detectDefaultUiLang() {
    const nav = window.navigator || {};
    const lang = typeof nav.language === "string" && nav.language ? nav.language : "";
    return lang ? normalizeUiLang(lang, "zh") : "zh";
  }

  function getEffectiveUiLang() {
    const lang = pageUiLang();
    return lang ? normalizeUiLang(lang, "zh") : detectDefaultUiLang();
  }

  function pickPack(namespace, lang) {
    if (namespace !== "followup") return {};
    const code = lang ? normalizeUiLang(lang, "zh") : getEffectiveUiLang();
    if (!PACKS[code]) whenPackReady(code);
    return PACKS[code] || PACKS.en || PACKS.zh || {};
  }

  function getFollowupI18n() {
    const copy = {};
    for (const code of Object.keys(PACKS)) copy[code] = Object.assign({}, PACKS[code]);
    return copy;
  }

  window.VellumbrookI18n = {
    // Settles once the pack of |lang| (or of the effective language) is
    // here, or could not be brought.
    whenReady: function (lang) {
      return whenPackReady(lang ? normalizeUiLang(lang, "zh") : getEffectiveUiLang());
    },
    normalizeUiLang,
    detectDefaultUiLang,
    getEffectiveUiLang,
    setPreferredUiLang: function (lang) {
      return normalizeUiLang(lang, "zh");
    },
    pickPack,
    getFollowupI18n,
  };
})();
