"use strict";
// The commands' refusals in the page's language. The native side words a
// refusal once, in English (the headers that declare them: src/core/fs.h,
// src/settings/refusals.h, src/windows/account_commands.h, the accounts' name
// rules and proxy fields (src/accounts/proxy_endpoint.h), the app lock's, src/translate/engine_refusals.h,
// src/membership/refusals.h, the links', the notifications', the save's
// warnings: src/windows/settings_warnings.h); the short codes pages branch on ("forbidden",
// "locked", "bad_args", "need_deepl_key") stay as they are there. Every panel of the settings
// window shows an error through here:
//
//   window.VellumRefusals.text(error, t[, otherwise])
//
// answers the catalogue's text (t(key, {detail})) for a refusal it knows, the
// error's own text otherwise (an engine's answer, a server's message), or
// what |otherwise|(error) answers where a panel words those itself. A
// refusal that carries a detail (a file and the system's reason, an account
// id) is known by its lead words; the detail follows the translated lead as
// it came.
(function () {
  const EXACT = {
    forbidden: "refusal.forbidden",
    bad_args: "refusal.badArgs",
    locked: "security.errLocked",
    "Enter the proxy's host and port.": "refusal.proxyHostPort",
    "Proxy host: enter a host name, an IPv4 address or an IPv6 address in brackets.": "refusal.proxyHostEmpty",
    "Proxy host: a host cannot contain spaces.": "refusal.proxyHostSpace",
    "Proxy host: a host cannot contain control characters.": "refusal.proxyHostControl",
    "Proxy host: a host has at most 253 characters.": "refusal.proxyHostTooLong",
    "Proxy host: a host name has only the letters a to z, digits, dots, hyphens and underscores.":
      "refusal.proxyHostCharacter",
    "Proxy host: each part between dots has 1 to 63 characters and neither starts nor ends with a hyphen.":
      "refusal.proxyHostName",
    "Proxy host: enter the port in the Port field, not after the host.": "refusal.proxyHostWithPort",
    "Proxy host: this is not an IPv4 address (four numbers from 0 to 255).": "refusal.proxyHostDottedQuad",
    "Proxy host: write an IPv6 address in brackets, as in [2001:db8::1].": "refusal.proxyHostNeedsBrackets",
    "Proxy host: the text in brackets is not an IPv6 address.": "refusal.proxyHostBracketed",
    "Proxy port: enter a whole number from 1 to 65535.": "refusal.proxyPortRange",
    "Focus mode can be enabled for at most 24 hours.": "refusal.focusTooLong",
    "engine empty": "refusal.engineEmpty",
    "the settings could not be saved": "refusal.settingsNotSaved",
    "The global shortcut must be modifier keys and one key joined by \"+\", such as Alt+W.": "refusal.badHotkey",
    "The DeepL API key can hold only letters, digits and signs, without spaces, up to 512 characters.":
      "refusal.badDeeplKey",
    "The ChatGPT API key can hold only letters, digits and signs, without spaces, up to 512 characters.":
      "refusal.badChatgptKey",
    "The custom OpenAI-compatible API key can hold only letters, digits and signs, without spaces, up to 512 characters.":
      "refusal.badOpenaiCustomKey",
    "The custom DeepSeek API key can hold only letters, digits and signs, without spaces, up to 512 characters.":
      "refusal.badDeepseekCustomKey",
    "The ChatGPT model name must be one line of at most 128 characters.": "refusal.badChatgptModel",
    "The custom OpenAI-compatible model name must be one line of at most 128 characters.":
      "refusal.badOpenaiCustomModel",
    "The custom DeepSeek model name must be one line of at most 128 characters.": "refusal.badDeepseekCustomModel",
    "The translation text colour must be a colour such as #333333.": "refusal.badTextColor",
    "The translation font size must be from 10 to 28.": "refusal.badFontSize",
    "An AI system prompt can be at most 20000 characters long.": "refusal.promptTooLong",
    "cannot remove the last account": "refusal.lastAccount",
    "the window system is gone": "refusal.windowSystemGone",
    "the settings window opens only on the user's click": "refusal.settingsOnClick",
    "account name cannot be empty": "refusal.nameEmpty",
    "account name must be 60 characters or fewer": "refusal.nameTooLong",
    "account name cannot contain control characters": "refusal.nameControl",
    "app lock is not enabled": "security.notEnabled",
    "app lock is already enabled": "security.errAlreadyEnabled",
    "passwords do not match": "security.errMismatch",
    "password must be at least 4 characters": "security.errTooShort",
    "current password is incorrect": "security.errCurrentWrong",
    "set an app-lock password first": "security.errSetFirst",
    "biometric test did not succeed": "security.errBiometricFailed",
    "biometric unlock is not enabled": "security.errBiometricOff",
    "biometric authentication is not available on this device": "security.errBiometricUnavailable",
    "biometric prompt timed out": "security.errBiometricTimedOut",
    "the app-lock record was damaged; reset the app to continue": "security.errRecordDamaged",
    need_chatgpt_key: "refusal.needChatgptKey",
    need_openai_custom: "refusal.needOpenaiCustom",
    need_deepseek_custom: "refusal.needDeepseekCustom",
    need_deepl_key: "refusal.needDeeplKey",
    "需要登录会员以使用专业翻译引擎": "refusal.needCloudLogin",
    "Missing email or password": "membership.invalidEmailOrPassword",
    "密码长度至少6位": "refusal.cloudPasswordTooShort",
    "登录成功但未返回 token，请检查账号或稍后重试": "refusal.noTokenReturned",
    "注册失败": "refusal.registerFailed",
    "该邮箱已注册": "refusal.emailRegistered",
    "会话已失效，请重新登录会员账号": "refusal.sessionExpired",
    "重新登录失败：未返回 token": "refusal.reloginNoToken",
    "the cloud session is not ready": "refusal.sessionNotReady",
    "invalid link": "refusal.invalidLink",
    "only http and https links can be opened": "refusal.notWebLink",
    "link is too long": "refusal.linkTooLong",
    "the link was not opened by the user": "refusal.linkNotByUser",
    "notifications are unavailable": "refusal.notificationsUnavailable",
    "the program is closing": "refusal.programClosing",
  };

  // [lead words, key]: the key's text holds {detail}.
  const LEADS = [
    ["unknown account: ", "refusal.unknownAccount"],
    ["unsupported chat history engine: ", "refusal.unsupportedEngine"],
    ["not an endpoint setting: ", "refusal.notEndpoint"],
    ["the settings could not be merged: ", "refusal.settingsNotMerged"],
    ["cannot create ", "refusal.cannotCreate"],
    ["cannot read ", "refusal.cannotRead"],
    ["cannot write ", "refusal.cannotWrite"],
    ["cannot rename ", "refusal.cannotRename"],
    ["cannot remove ", "refusal.cannotRemove"],
    ["cannot open ", "refusal.cannotOpen"],
    ["autostart status could not be read: ", "refusal.autostartUnread"],
    ["autostart could not be enabled: ", "refusal.autostartNotEnabled"],
    ["autostart could not be disabled: ", "refusal.autostartNotDisabled"],
    ["previous shortcut could not be released: ", "refusal.shortcutNotReleased"],
    ["shortcut could not be registered: ", "refusal.shortcutNotRegistered"],
  ];

  function own(object, key) {
    return Object.prototype.hasOwnProperty.call(object, key);
  }

  function messageOf(e) {
    if (e && typeof e === "object" && typeof e.message === "string") return e.message;
    return String(e === undefined || e === null ? "" : e);
  }

  // The catalogue's key for |text| and the detail after its lead words
  // ("" for a whole refusal); null for a text no refusal has.
  function match(text) {
    if (own(EXACT, text)) return { key: EXACT[text], detail: "" };
    for (const [lead, key] of LEADS) {
      if (text.startsWith(lead) && text.length > lead.length) return { key: key, detail: text.slice(lead.length) };
    }
    return null;
  }

  function text(e, t, otherwise) {
    const raw = messageOf(e);
    const found = match(raw);
    const asItCame = typeof otherwise === "function" ? otherwise(e) : raw;
    if (!found || typeof t !== "function") return asItCame;
    const told = t(found.key, { detail: found.detail });
    if (typeof told !== "string" || told === "" || told === found.key) return asItCame;
    return told.split("{detail}").join(found.detail);
  }

  window.VellumRefusals = { text: text, match: match };
})();
