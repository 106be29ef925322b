"use strict";
// The string catalogue of the settings page: both language packs, the page's
// current language, lookups by dotted key with {name} placeholders, the
// texts of every element that names a key in one of five attributes, and the
// "ombrelin-ui-lang" event on every language switch. Chinese is the default.
(function () {
  // [key, English, Chinese]: one row per key, so both packs always hold the
  // same keys in the same order. An empty text falls back to the other pack.
  const ROWS = [
    ["doc.title", "Vellumbrook v{version} | Settings", "Vellumbrook v{version} | 设置"],

    ["titlebar.name", "Vellumbrook v{version} | Settings", "Vellumbrook v{version} | 设置"],
    ["titlebar.close", "Close", "关闭"],
    ["titlebar.closeTitle", "Close window", "关闭窗口"],

    ["brand.sub", "Multi-account workspace", "多账号工作台"],

    ["nav.overview", "Overview", "总览"],
    ["nav.accounts", "Accounts", "账号"],
    ["nav.focus", "Focus", "专注"],
    ["nav.appearance", "Appearance", "外观"],
    ["nav.interface", "Interface", "界面"],
    ["nav.notifications", "Notifications", "通知"],
    ["nav.preferences", "Preferences", "偏好"],
    ["nav.membership", "Membership", "会员"],
    ["nav.translation", "Translation", "翻译"],
    ["nav.backup", "Backup", "备份"],
    ["nav.security", "Security", "安全"],
    ["nav.about", "About", "关于"],

    ["rail.ready", "Ready", "就绪"],

    ["header.eyebrow", "Settings", "设置"],
    ["header.save", "Save changes", "保存更改"],

    ["panel.overview.title", "Overview", "总览"],
    ["panel.overview.desc", "Your accounts, focus state and style at a glance.", "一览账号、专注状态与当前风格。"],
    ["panel.accounts.title", "Accounts", "账号"],
    ["panel.accounts.desc", "Add, open, rename and remove WhatsApp accounts, each in its own isolated space.", "添加、打开、重命名和移除 WhatsApp 账号，每个账号独立隔离。"],
    ["panel.focus.title", "Focus", "专注"],
    ["panel.focus.desc", "Pause native notifications for a while.", "暂时停止系统通知。"],
    ["panel.appearance.title", "Appearance", "外观"],
    ["panel.appearance.desc", "Choose the look of the app and the chat windows.", "选择应用与聊天窗口的外观。"],
    ["panel.interface.title", "Interface", "界面"],
    ["panel.interface.desc", "Interface language and the extra tools shown in chats.", "界面语言以及聊天中显示的辅助工具。"],
    ["panel.notifications.title", "Notifications", "通知"],
    ["panel.notifications.desc", "How new messages are announced.", "新消息的提醒方式。"],
    ["panel.preferences.title", "Preferences", "偏好"],
    ["panel.preferences.desc", "Window, tray, startup, shortcut and network behaviour.", "窗口、托盘、启动、快捷键与网络设置。"],
    ["panel.membership.title", "Membership", "会员"],
    ["panel.membership.desc", "Your cloud account and its status.", "云端账号及其状态。"],
    ["panel.translation.title", "Translation", "翻译"],
    ["panel.translation.desc", "Message translation, engines, API keys and AI prompts.", "消息翻译、翻译接口、API 密钥与 AI 提示词。"],
    ["panel.backup.title", "Backup", "备份"],
    ["panel.backup.desc", "Export and import settings, and export contacts.", "导出与导入设置，导出联系人。"],
    ["panel.security.title", "Security", "安全"],
    ["panel.security.desc", "Control access to your Vellumbrook conversations.", "控制谁可以打开你的 Vellumbrook 会话。"],
    ["panel.about.title", "About", "关于"],
    ["panel.about.desc", "Version information and updates.", "版本信息与更新。"],

    ["overview.eyebrow", "Welcome", "欢迎"],
    ["overview.headline", "All your WhatsApp accounts, side by side.", "所有 WhatsApp 账号，并排使用。"],
    ["overview.body", "Each account runs in its own isolated space with its own profile and proxy, with translation and AI helpers built in.", "每个账号运行在独立隔离的空间中，拥有各自的指纹与代理，并内置翻译与 AI 助手。"],
    ["overview.metric.spaces", "Connected spaces", "已连接空间"],
    ["overview.metric.spacesHint", "Manage accounts", "管理账号"],
    ["overview.metric.attention", "Attention mode", "专注模式"],
    ["overview.metric.attentionHint", "Start a focus session", "开始专注"],
    ["overview.metric.attentionHintActive", "Focus is on: end or change it", "专注进行中：结束或更改"],
    ["overview.metric.style", "Current style", "当前风格"],
    ["overview.metric.styleHint", "Change appearance", "更改外观"],
    ["overview.quickEyebrow", "Quick start", "快速开始"],
    ["overview.focusPresets", "Focus presets", "专注预设"],
    ["overview.focusPresetsHint", "Pause notifications with one click.", "一键暂停通知。"],

    ["unit.minutes", "minutes", "分钟"],
    ["unit.hour", "hour", "小时"],
    ["unit.hours", "hours", "小时"],
    ["unit.seconds", "seconds", "秒"],

    ["accounts.eyebrow", "Workspace", "工作区"],
    ["accounts.title", "WhatsApp accounts", "WhatsApp 账号"],
    ["accounts.body", "Every account keeps its own session, browser profile and proxy.", "每个账号拥有独立的会话、浏览器指纹与代理。"],
    ["accounts.placeholder", "Account name", "账号名称"],
    ["accounts.add", "Add account", "添加账号"],
    ["accounts.macos", "Multiple accounts require macOS 14 or newer.", "多账号需要 macOS 14 或更新版本。"],
    ["accounts.open", "Open", "打开"],
    ["accounts.close", "Close", "关闭"],
    ["accounts.mute", "Mute", "静音"],
    ["accounts.unmute", "Unmute", "取消静音"],
    ["accounts.rename", "Rename", "重命名"],
    ["accounts.remove", "Remove", "移除"],
    ["accounts.renamePrompt", "Rename account", "重命名账号"],
    ["accounts.removeConfirm", "Remove account \"{name}\"? Its local session will be deleted.", "移除账号「{name}」？其本地会话将被删除。"],
    ["accounts.muteTitle", "Turn off notifications for this account", "关闭此账号的通知"],
    ["accounts.unmuteTitle", "Turn on notifications for this account", "开启此账号的通知"],
    ["accounts.countOne", "1 account", "1 个账号"],
    ["accounts.countMany", "{n} accounts", "{n} 个账号"],
    ["accounts.selectAll", "Select all", "全选"],
    ["accounts.openSelected", "Open selected", "打开选中"],
    ["accounts.openSelectedN", "Open selected ({n})", "打开选中（{n}）"],
    ["accounts.closeSelected", "Close selected", "关闭选中"],
    ["accounts.closeSelectedN", "Close selected ({n})", "关闭选中（{n}）"],
    ["accounts.batchCancel", "Cancel", "取消"],
    ["accounts.batchProgressOpen", "Opening {i}/{n}: {name}", "正在打开 {i}/{n}：{name}"],
    ["accounts.batchProgressClose", "Closing {i}/{n}: {name}", "正在关闭 {i}/{n}：{name}"],
    ["accounts.batchDoneOpen", "Opened {ok} account(s).", "已打开 {ok} 个账号。"],
    ["accounts.batchDoneClose", "Closed {ok} account(s).", "已关闭 {ok} 个账号。"],
    ["accounts.batchCancelledOpen", "Cancelled. Opened {ok}/{n}.", "已取消。打开完成 {ok}/{n}。"],
    ["accounts.batchCancelledClose", "Cancelled. Closed {ok}/{n}.", "已取消。关闭完成 {ok}/{n}。"],
    ["accounts.batchNoneOpen", "Select inactive accounts to open.", "请选择未打开的账号。"],
    ["accounts.batchNoneClose", "Select open accounts to close.", "请选择已打开的账号。"],
    ["accounts.batchFail", "Stopped: {error}", "已停止：{error}"],
    ["accounts.fingerprint", "Fingerprint", "指纹"],
    ["accounts.fingerprintTitle", "Browser fingerprint", "浏览器指纹"],
    ["accounts.fingerprintSubtitle", "Full stable profile for “{name}” ({id})", "账号「{name}」的完整稳定指纹（{id}）"],
    ["accounts.fingerprintCopy", "Copy JSON", "复制 JSON"],
    ["accounts.fingerprintClose", "Close", "关闭"],
    ["accounts.fingerprintCopied", "Copied to clipboard.", "已复制到剪贴板。"],
    ["accounts.fingerprintCopyFail", "Could not copy.", "复制失败。"],
    ["accounts.proxy", "Proxy", "代理"],
    ["accounts.proxyCustom", "Proxy ✓", "代理 ✓"],
    ["accounts.proxyTitle", "Account proxy", "账号代理"],
    ["accounts.proxySubtitle", "Proxy for “{name}” ({id})", "账号「{name}」的代理（{id}）"],
    ["accounts.proxyInherit", "Use global default", "使用全局默认"],
    ["accounts.proxyInheritHelp", "Follow the proxy set under Preferences → Network.", "跟随“偏好 → 网络”中设置的代理。"],
    ["accounts.proxyNeedHost", "Enter host and port, or use global default.", "请填写主机和端口，或使用全局默认。"],
    ["accounts.proxySaved", "Account proxy saved. Open tabs were recreated.", "账号代理已保存，已打开的标签页已重建。"],
    ["accounts.proxyRestartHint", "The change applies when the account tab is recreated.", "更改将在账号标签页重建后生效。"],

    ["focus.eyebrow", "Focus mode", "专注模式"],
    ["focus.title", "Pause notifications", "暂停通知"],
    ["focus.body", "While focus mode runs, no native notifications are shown. Messages still arrive and unread counts keep updating.", "专注模式期间不显示系统通知，消息照常接收，未读数照常更新。"],
    ["focus.custom", "Custom duration", "自定义时长"],
    ["focus.customHint", "1 to 1440 minutes", "1 至 1440 分钟"],
    ["focus.start", "Start focus", "开始专注"],
    ["focus.end", "End current focus", "结束当前专注"],
    ["focus.ready", "Ready", "就绪"],
    ["focus.active", "Focus · {label}", "专注 · {label}"],
    ["focus.enabled", "Focus mode enabled", "专注模式已开启"],
    ["focus.resumed", "Notifications resumed", "通知已恢复"],

    ["appearance.eyebrow", "Style", "风格"],
    ["appearance.title", "Theme", "主题"],
    ["appearance.body", "Pick a theme for the settings window, the tab bar and every chat window.", "为设置窗口、标签栏和所有聊天窗口选择主题。"],
    ["appearance.note", "The preview shows here at once; Save applies it to all open chat windows. Dark and Light keep WhatsApp's complete own interface with its doodles; the other themes change only the conversation wallpaper and hide the doodles.", "预览会立即显示在此处；保存后应用到所有已打开的聊天窗口。深色与浅色保留 WhatsApp 原生完整界面及涂鸦背景；其他主题仅更换聊天壁纸并隐藏涂鸦。"],

    ["theme.system", "Dark", "深色"],
    ["theme.systemHint", "Official WhatsApp dark with doodles", "WhatsApp 官方深色，带涂鸦背景"],
    ["theme.light", "Light", "浅色"],
    ["theme.lightHint", "Official WhatsApp light with doodles", "WhatsApp 官方浅色，带涂鸦背景"],
    ["theme.graphite", "Graphite", "石墨"],
    ["theme.graphiteHint", "Neutral grey, low contrast", "中性灰，低对比"],
    ["theme.midnight", "Midnight", "午夜"],
    ["theme.midnightHint", "Deep navy with teal accents", "深海军蓝，青色点缀"],
    ["theme.forest", "Forest", "森林"],
    ["theme.forestHint", "Deep green, easy on the eyes", "深绿色，护眼舒适"],
    ["theme.ocean", "Ocean", "海洋"],
    ["theme.oceanHint", "Dark teal with cyan accents", "深青色，蓝绿点缀"],
    ["theme.blush", "Blush", "腮红"],
    ["theme.blushHint", "Soft pink on warm white", "暖白底，柔和粉色"],
    ["theme.lavender", "Lavender", "薰衣草"],
    ["theme.lavenderHint", "Light lilac with violet accents", "浅丁香色，紫色点缀"],
    ["theme.candy", "Candy", "糖果"],
    ["theme.candyHint", "Pink and mint pastels", "粉色与薄荷色的柔和色调"],
    ["theme.aurora", "Aurora", "极光"],
    ["theme.auroraHint", "Pastel gradient of pink, violet, blue and green", "粉、紫、蓝、绿的柔和渐变"],

    ["interface.eyebrow", "Language & tools", "语言与工具"],
    ["interface.title", "Interface", "界面"],
    ["interface.body", "Choose the interface language and which helpers appear in the chat windows.", "选择界面语言，以及聊天窗口中显示哪些辅助工具。"],
    ["interface.langLabel", "Interface language", "界面语言"],
    ["interface.langHelp", "Applies to the settings window, the tab bar and the tools in chat windows.", "应用于设置窗口、标签栏以及聊天窗口中的工具。"],
    ["interface.lang.zh", "中文", "中文"],
    ["interface.lang.en", "English", "English"],
    ["interface.displayHeading", "Chat window tools", "聊天窗口工具"],
    ["interface.phrases", "Quick phrases", "常用短语"],
    ["interface.phrasesHelp", "Show a bar of saved phrases below the message box.", "在输入框下方显示常用短语栏。"],
    ["interface.phrasesSettings", "Manage quick phrases", "管理常用短语"],
    ["interface.phrasesEmpty", "No phrases yet. Add one below.", "暂无常用短语，请在下方添加。"],
    ["interface.phrasesNewPlaceholder", "Enter a new phrase", "输入新的常用语"],
    ["interface.phrasesAdd", "Add", "添加"],
    ["interface.phrasesDelete", "Delete", "删除"],
    ["interface.phrasesMoveUp", "Move up", "上移"],
    ["interface.phrasesMoveDown", "Move down", "下移"],
    ["interface.phrasesClose", "Close", "关闭"],
    ["interface.remark", "Quick remarks", "快捷备注"],
    ["interface.remarkHelp", "Show a remark field on the chat header for notes about the contact.", "在聊天顶部显示备注栏，记录联系人信息。"],
    ["interface.device", "Message device", "消息设备"],
    ["interface.deviceHelp", "Show whether a message was sent from a phone or a computer.", "显示消息来自手机还是电脑。"],
    ["interface.badge", "Business badge", "商业账号标识"],
    ["interface.badgeHelp", "Mark business accounts in the chat list.", "在聊天列表中标记商业账号。"],
    ["interface.country", "Country hints", "国家提示"],
    ["interface.countryHelp", "Show the country and local time next to phone numbers.", "在号码旁显示国家与当地时间。"],
    ["interface.fx", "Currency converter", "汇率换算"],
    ["interface.fxHelp", "Show the currency converter in chat windows.", "在聊天窗口中显示汇率换算工具。"],
    ["interface.followup", "Follow-up to-dos", "跟进待办"],
    ["interface.followupHelp", "Keep follow-up reminders per chat, synced with your cloud account.", "为每个聊天记录跟进提醒，并与云端账号同步。"],

    ["notifications.eyebrow", "Alerts", "提醒"],
    ["notifications.title", "Notifications", "通知"],
    ["notifications.body", "Native notifications for new messages, while the app is in the background.", "应用在后台时，新消息以系统通知提醒。"],
    ["notifications.native", "Native notifications", "系统通知"],
    ["notifications.nativeHelp", "Show a system notification for new messages.", "收到新消息时显示系统通知。"],
    ["notifications.previews", "Show message previews", "显示消息预览"],
    ["notifications.previewsHelp", "Include the sender and message text in notifications.", "通知中包含发送者与消息内容。"],
    ["notifications.duration", "Preview duration", "预览显示时长"],
    ["notifications.durationHelp", "How long a notification stays on screen (2 to 30 seconds).", "通知在屏幕上停留的时间（2 至 30 秒）。"],
    ["notifications.test", "Send test notification", "发送测试通知"],
    ["notifications.testOk", "Test delivered.", "测试通知已发送。"],

    ["preferences.eyebrow", "Behaviour", "行为"],
    ["preferences.title", "Preferences", "偏好"],
    ["preferences.body", "How the app starts, hides and comes back.", "应用的启动、隐藏与唤出方式。"],
    ["preferences.tray", "Close to tray", "关闭时最小化到托盘"],
    ["preferences.trayHelp", "Closing the main window keeps the app running in the tray.", "关闭主窗口后应用继续在托盘中运行。"],
    ["preferences.trayHelpNoTray", "Where the desktop has a tray, closing the main window keeps the app running there.", "在有托盘的桌面上，关闭主窗口后应用继续在托盘中运行。"],
    ["preferences.trayUnavailable", "No tray on this desktop: closing the window quits Vellumbrook. Minimize the window to keep it running.", "此桌面没有托盘：关闭窗口会退出 Vellumbrook。将窗口最小化即可让它继续运行。"],
    ["preferences.minimized", "Start minimized", "启动时最小化"],
    ["preferences.minimizedHelp", "Start hidden in the tray.", "启动时隐藏到托盘。"],
    ["preferences.minimizedHelpNoTray", "Start with the window minimized (this desktop has no tray to hide it in).", "启动时将窗口最小化（此桌面没有可隐藏窗口的托盘）。"],
    ["preferences.autostart", "Start at login", "开机自启动"],
    ["preferences.autostartHelp", "Launch the app when you sign in to your computer.", "登录电脑时自动启动应用。"],
    ["preferences.onTop", "Keep chat windows on top", "聊天窗口置顶"],
    ["preferences.onTopHelp", "Keep the main window above other windows.", "让主窗口保持在其他窗口之上。"],
    ["preferences.hotkey", "Global show/hide shortcut", "全局显示/隐藏快捷键"],
    ["preferences.hotkeyHelp", "Show or hide the main window from anywhere.", "在任何地方显示或隐藏主窗口。"],
    ["preferences.shortcut", "Shortcut", "快捷键"],
    ["preferences.hotkeyUnavailable", "not available on this desktop", "在此桌面上不可用"],
    ["preferences.record", "Record", "录制"],
    ["preferences.recording", "Press keys… (Esc to cancel)", "请按下组合键…（Esc 取消）"],
    ["preferences.recommended", "Recommended", "推荐"],
    ["preferences.useOption", "Option + W (recommended)", "Option + W（推荐）"],
    ["preferences.useCombo", "{combo} (recommended)", "{combo}（推荐）"],
    ["preferences.hintUnsupported", "Unsupported key — try another.", "不支持该按键，请换一个。"],
    ["preferences.hintModifier", "Add a modifier (Ctrl / Alt / Shift).", "请加上修饰键（Ctrl / Alt / Shift）。"],
    ["preferences.noteWin", "Alt + W is the Windows default. Use the adjacent presets if another app already owns it.", "Alt + W 是 Windows 默认快捷键。若已被其他应用占用，请使用旁边的预设。"],
    ["preferences.noteMac", "Option + W is the macOS default. Use the adjacent presets if another app already owns it.", "Option + W 是 macOS 默认快捷键。若已被其他应用占用，请使用旁边的预设。"],
    ["preferences.noteLinux", "Alt + W is the default. On Linux, Ctrl + Alt + W is recommended: many applications use Alt + W in their menus. Use the adjacent presets if another app already owns it.", "Alt + W 为默认快捷键。在 Linux 上推荐使用 Ctrl + Alt + W：许多应用的菜单会用到 Alt + W。若已被其他应用占用，请使用旁边的预设。"],

    ["network.title", "Network", "网络"],
    ["network.help", "The proxy for the app and for accounts that use the global default. Changes apply to newly opened tabs.", "应用以及使用全局默认的账号所用的代理。更改对新打开的标签页生效。"],
    ["network.mode", "Proxy mode", "代理模式"],
    ["network.modeSystem", "Follow system proxy", "跟随系统代理"],
    ["network.modeDirect", "Direct (no proxy)", "直连（不使用代理）"],
    ["network.modeCustom", "Custom proxy", "自定义代理"],
    ["network.scheme", "Protocol", "协议"],
    ["network.host", "Host", "主机"],
    ["network.port", "Port", "端口"],
    ["network.username", "Username", "用户名"],
    ["network.password", "Password", "密码"],
    ["network.check", "Check exit IP", "检测出口 IP"],
    ["network.checking", "Checking…", "检测中…"],
    ["network.checkOk", "OK · {ip} · {location} · {ms}ms · {via}", "成功 · {ip} · {location} · {ms}ms · {via}"],
    ["network.checkFail", "Failed · {error} · {via}", "失败 · {error} · {via}"],

    ["membership.eyebrow", "Cloud account", "云端账号"],
    ["membership.title", "Membership", "会员"],
    ["membership.body", "Sign in to use translation and other features.", "登陆可使用翻译等功能"],
    ["membership.signedInAs", "Signed in as", "当前登录账号"],
    ["membership.email", "Email", "邮箱"],
    ["membership.password", "Password", "密码"],
    ["membership.apiBase", "API base (optional)", "API 地址（可选）"],
    ["membership.signIn", "Sign in", "登录"],
    ["membership.signOut", "Sign out", "退出登录"],
    ["membership.signingOut", "Signing out…", "正在退出登录…"],
    ["membership.refresh", "Refresh status", "刷新状态"],
    ["membership.refreshing", "Refreshing…", "正在刷新…"],
    ["membership.refreshed", "Status updated at {time}.", "状态已更新（{time}）"],
    ["membership.refreshFail", "Refresh failed: {error}", "刷新失败：{error}"],
    ["membership.signedIn", "Signed in.", "已登录。"],
    ["membership.incorrectPassword", "Incorrect password", "密码错误"],
    ["membership.acctNotExist", "Account does not exist", "账号不存在"],
    ["membership.loginFailed", "Sign-in failed", "登录失败"],
    ["membership.invalidEmailOrPassword", "Incorrect email or password", "邮箱或密码不正确"],
    ["membership.emailAlready", "This email is already registered", "该邮箱已注册"],
    ["membership.networkError", "Network error. Please try again.", "网络错误，请稍后重试。"],

    ["translation.eyebrow", "Translation", "翻译"],
    ["translation.title", "Message translation", "消息翻译"],
    ["translation.body", "Translate incoming messages and what you write, with the engine of your choice.", "使用所选翻译接口翻译收到的消息和您输入的内容。"],
    ["translation.enable", "Enable message translation", "启用消息翻译"],
    ["translation.enableHelp", "Master switch for every translation feature in chat windows.", "聊天窗口中所有翻译功能的总开关。"],
    ["translation.incoming", "Auto-translate incoming", "自动翻译收到的消息"],
    ["translation.incomingHelp", "Show a translation under each message you receive.", "在收到的每条消息下方显示译文。"],
    ["translation.compose", "Add translation switch", "添加翻译开关"],
    ["translation.composeHelp", "Show an ON/OFF switch beside the message box to turn the translation of what you send off for a while. Without the switch it stays on.", "在输入框旁显示开/关开关，可暂时关闭发送翻译。不显示开关时，发送翻译始终开启。"],
    ["translation.autoSend", "Auto-translate before send", "发送前自动翻译"],
    ["translation.autoSendHelp", "On: Enter or the send button translates your text into the chat's language and sends the translation. Off: Enter puts the translation into the message box for you to send.", "开启：按 Enter 或发送按钮时，先将文字翻译成该聊天的语言再发送译文。关闭：按 Enter 时译文放入输入框，由您自行发送。"],
    ["translation.inline", "Inline translate button", "行内翻译按钮"],
    ["translation.inlineHelp", "Show the ON/OFF translation switch beside the message box.", "在输入框旁显示翻译开/关开关。"],
    ["translation.yourLang", "Your language", "您的语言"],
    ["translation.yourLangHelp", "Incoming messages are translated into this language.", "收到的消息将翻译成此语言。"],
    ["translation.customerLang", "Default customer language", "默认客户语言"],
    ["translation.customerLangHelp", "The language your messages are translated into, unless a chat has its own.", "发送消息默认翻译成的语言，除非该聊天单独设置了语言。"],
    ["translation.globalEngine", "Global compose translation engine", "全局输入框翻译接口"],
    ["translation.historyEngine", "Chat history translation engine", "聊天记录翻译接口"],
    ["translation.color", "Translation text color", "译文颜色"],
    ["translation.fontSize", "Translation font size", "译文字号"],
    ["translation.latencyTitle", "Engine latency", "引擎延时探测"],
    ["translation.latencyHelp", "Ping engine domains only (no translate body). Useful to see which APIs are reachable from this network.", "仅 Ping 引擎域名（不发翻译内容），用于判断当前网络能否连通各接口。"],
    ["translation.latencyProbe", "Probe latency", "探测延时"],
    ["translation.latencyProbing", "Probing…", "探测中…"],
    ["translation.latencyDone", "Updated {count} engines", "已更新 {count} 个引擎"],
    ["translation.latencyFail", "Latency probe failed: {error}", "延时探测失败：{error}"],
    ["translation.qualityTitle", "Quality test", "翻译质量测试"],
    ["translation.qualityHelp", "Pick source/target languages, translate a short sample with multiple engines, and compare results. Limited to 10 runs per day.", "在测试区选择源/目标语言，用多引擎翻译同一段短文并对比结果。每天最多 10 次。"],
    ["translation.qualitySource", "Source language", "源语言"],
    ["translation.qualityTarget", "Target language", "目标语言"],
    ["translation.qualitySample", "Sample text", "样例原文"],
    ["translation.qualityRun", "Run quality test", "开始质量测试"],
    ["translation.qualityCopyAi", "Copy for AI compare", "复制给 AI 对比"],
    ["translation.qualityBusy", "A test is already running…", "已有测试在进行中…"],
    ["translation.qualityEmpty", "Enter sample text first", "请先填写样例原文"],
    ["translation.qualityDailyLimit", "Daily limit reached ({limit}/day). Try again tomorrow.", "今日次数已用完（{limit} 次/天），请明天再试。"],
    ["translation.qualityQuota", "Today {count}/{limit}", "今日 {count}/{limit}"],
    ["translation.qualityRunning", "Testing… {done}/{total}", "测试中… {done}/{total}"],
    ["translation.qualityDone", "Done · {ok} ok · {fail} failed · {skip} skipped", "完成 · 成功 {ok} · 失败 {fail} · 跳过 {skip}"],
    ["translation.qualityFail", "Quality test failed: {error}", "质量测试失败：{error}"],
    ["translation.qualityCopyOk", "Copied — paste into ChatGPT to compare", "已复制，可粘贴到 ChatGPT 对比"],
    ["translation.qualityCopyFail", "Copy failed", "复制失败"],
    ["translation.qualityCopyEmpty", "Run a test with at least one successful result first", "请先完成测试并至少有一个成功译文"],
    ["translation.qualityStatusOk", "OK", "成功"],
    ["translation.qualityStatusFail", "Fail", "失败"],
    ["translation.qualityStatusSkip", "Skip", "跳过"],
    ["translation.qualityStatusPending", "Waiting", "等待中"],
    ["translation.qualitySkipKey", "Need API key", "需 API Key"],
    ["translation.qualityErrorTimeout", "Timeout", "超时"],
    ["translation.qualityErrorEmpty", "Empty translation", "译文为空"],
    ["translation.qualityErrorGeneric", "Translation failed", "翻译失败"],
    ["translation.qualityApplyBtn", "Use as compose engine", "设为输入框翻译接口"],
    ["translation.qualityApplied", "Compose engine set to {name}", "已设为输入框翻译接口：{name}"],
    ["translation.qualityApplyDeniedKey", "Please fill the required API key in settings first", "请先在翻译设置中填写对应 API Key"],
    ["translation.qualityApplyDeniedOpenaiCustom", "Please configure OpenAI Custom URL, model and API Key first", "请先在翻译设置中填写 OpenAI自定义 的接口地址、模型与 API Key"],
    ["translation.qualityApplyDeniedDeepseekCustom", "Please enter a Deepseek Custom API Key first", "请先在翻译设置中填写 Deepseek自定义 API Key"],
    ["translation.apiKeys", "API keys (optional)", "API 密钥（可选）"],
    ["translation.groupDeepl", "DeepL", "DeepL"],
    ["translation.groupChatgpt", "ChatGPT", "ChatGPT"],
    ["translation.groupOpenai", "OpenAI Custom", "OpenAI 自定义"],
    ["translation.groupDeepseek", "Deepseek Custom", "Deepseek 自定义"],
    ["translation.descOpenai", "Saved locally only, not synced to the server. Enter an OpenAI Chat Completions-compatible endpoint, model, and API Key.", "仅保存在本地，不同步到服务器。请填写兼容 OpenAI Chat Completions 的接口地址、模型与 API Key。"],
    ["translation.descDeepseek", "Saved locally only, not synced to the server. Enter a DeepSeek-compatible endpoint, model, and API Key.", "仅保存在本地，不同步到服务器。请填写兼容 DeepSeek 的接口地址、模型与 API Key。"],
    ["translation.lbDeeplKey", "DeepL API Key", "DeepL API 密钥"],
    ["translation.lbChatgptKey", "ChatGPT API Key", "ChatGPT API 密钥"],
    ["translation.lbChatgptModel", "ChatGPT model", "ChatGPT 模型"],
    ["translation.lbOpenaiUrl", "Endpoint URL", "接口地址"],
    ["translation.lbOpenaiKey", "API Key", "API Key"],
    ["translation.lbOpenaiModel", "Model", "模型"],
    ["translation.lbDeepseekKey", "API Key", "API Key"],
    ["translation.lbDeepseekUrl", "Endpoint URL", "接口地址"],
    ["translation.endpointOpenai", "OpenAI-compatible endpoint", "OpenAI 兼容接口地址"],
    ["translation.endpointDeepseek", "DeepSeek-compatible endpoint", "DeepSeek 兼容接口地址"],
    ["translation.endpoint_backslash", "{what}: the address holds a backslash (\\), which programs read differently.", "{what}：地址中含有反斜杠（\\），不同程序对它的解读不同。"],
    ["translation.endpoint_white_space", "{what}: the address holds white space or control characters.", "{what}：地址中含有空白或控制字符。"],
    ["translation.endpoint_not_url", "{what}: not a full web address (https://host/path).", "{what}：不是完整的网址（https://主机/路径）。"],
    ["translation.endpoint_userinfo", "{what}: the address holds a user name or password before the host (user@host).", "{what}：地址在主机名前含有用户名或密码（user@host）。"],
    ["translation.endpoint_scheme", "{what}: the address must start with https:// (http:// only for this computer: localhost, 127.0.0.1, [::1]).", "{what}：地址必须以 https:// 开头（http:// 仅限本机：localhost、127.0.0.1、[::1]）。"],
    ["translation.keyWithheld", "This key was saved for {saved} and is not sent to {endpoint}. Enter the key again to use it there.", "此密钥是为 {saved} 保存的，不会发送到 {endpoint}。如需在该地址使用，请重新输入密钥。"],
    ["translation.keyWithheldRefused", "This key was saved for {saved} and is not sent to {endpoint}.", "此密钥是为 {saved} 保存的，不会发送到 {endpoint}。"],
    ["translation.lbDeepseekModel", "Model", "模型"],
    ["translation.phApiKey", "Enter API Key", "请输入 API Key"],
    ["translation.phChatgptModel", "Enter model name, e.g. gpt-4o-mini", "请输入模型名，如 gpt-4o-mini"],
    ["translation.phOpenaiUrl", "https://api.openai.com/v1/chat/completions", "https://api.openai.com/v1/chat/completions"],
    ["translation.phOpenaiModel", "Enter model name, e.g. gpt-4o-mini", "请输入模型名，如 gpt-4o-mini"],
    ["translation.phDeepseekUrl", "https://api.deepseek.com/chat/completions", "https://api.deepseek.com/chat/completions"],
    ["translation.phDeepseekModel", "Enter model name, e.g. deepseek-chat", "请输入模型名，如 deepseek-chat"],
    ["translation.aiPromptTitle", "AI translation prompt", "AI 翻译提示词"],
    ["translation.aiPromptDesc", "System prompt for the selected AI translation engine. Use ${toCode} for the target language code.", "仅用于当前 AI 翻译接口的系统提示词。支持 ${toCode} 占位符表示目标语言代码。"],
    ["translation.aiPromptDescDeepseek", "System prompt used only for the Deepseek translation engine.", "仅用于 Deepseek 翻译接口的系统提示词。"],
    ["translation.aiPromptDescVolcDeepseek", "System prompt used only for the Volc Deepseek translation engine.", "仅用于火山 Deepseek 翻译接口的系统提示词。"],
    ["translation.aiPromptDescChatgpt", "System prompt used only for the ChatGPT translation engine.", "仅用于 ChatGPT 翻译接口的系统提示词。"],
    ["translation.aiPromptDescOpenaiCustom", "System prompt used only for the OpenAI Custom translation engine.", "仅用于 OpenAI 自定义翻译接口的系统提示词。"],
    ["translation.aiPromptDescDeepseekCustom", "System prompt used only for the Deepseek Custom translation engine.", "仅用于 Deepseek 自定义翻译接口的系统提示词。"],
    ["translation.aiPromptLabel", "System prompt", "系统提示词"],
    ["translation.aiPromptSave", "Save prompt", "保存提示词"],
    ["translation.aiPromptRestore", "Restore default", "恢复默认"],
    ["translation.aiPromptTemplate", "Industry prompt template", "行业提示词模板"],
    ["translation.aiPromptSaved", "AI translation prompt saved", "AI 翻译提示词已保存"],
    ["translation.aiPromptRestored", "Default prompt restored", "已恢复默认提示词"],

    ["devices.confirmOk", "OK", "确定"],
    ["devices.confirmCancel", "Cancel", "取消"],

    ["backup.eyebrow", "Data", "数据"],
    ["backup.title", "Backup", "备份"],
    ["backup.body", "Save your settings to a file, restore them, and export contacts from open accounts.", "将设置保存为文件或从文件恢复，并从已打开的账号导出联系人。"],

    ["cb.title", "Contacts export", "联系人导出"],
    ["cb.desc", "Export the contacts of an open account: group members, chats, labels or countries.", "导出已打开账号的联系人：群成员、聊天、标签或国家。"],
    ["cb.account", "Account", "账号"],
    ["cb.noOpenAccounts", "No open account tabs", "暂无已打开的账号标签页"],
    ["cb.refresh", "Refresh list", "刷新列表"],
    ["cb.openWa", "Open account", "打开账号"],
    ["cb.exportAll", "Export all open accounts", "导出所有已打开账号"],
    ["cb.tabGroups", "Groups", "群组"],
    ["cb.tabChats", "Chats", "聊天"],
    ["cb.tabLabels", "Labels", "标签"],
    ["cb.tabCountries", "Countries", "国家"],
    ["cb.includeAdmin", "Include admins", "包含管理员"],
    ["cb.modeChats", "Chat contacts", "聊天联系人"],
    ["cb.modeContacts", "Saved contacts", "已保存联系人"],
    ["cb.formatLabel", "File format", "文件格式"],
    ["cb.exportBtn", "Start export", "开始导出"],
    ["cb.downloadBtn", "Download", "下载"],
    ["cb.progress", "Progress {c}/{t}", "进度 {c}/{t}"],
    ["cb.noItems", "No items", "暂无项目"],
    ["cb.noSelection", "Select items to export first", "请先选择要导出的项目"],
    ["cb.groupMeta", "{n} members", "{n} 名成员"],
    ["cb.groupMetaOne", "1 member", "1 名成员"],
    ["cb.labelMeta", "{n} items", "{n} 项"],
    ["cb.labelMetaOne", "1 item", "1 项"],
    ["cb.countryMeta", "{n} contacts", "{n} 个联系人"],
    ["cb.countryMetaOne", "1 contact", "1 个联系人"],
    ["cb.chatsSummary", "About {a} chat contacts, {b} saved contacts", "聊天联系人约 {a} 个，已保存联系人约 {b} 个"],
    ["cb.statusUnknown", "WhatsApp status not checked yet", "尚未检测 WhatsApp 状态"],
    ["cb.statusLoading", "Reading contact lists…", "正在读取联系人列表…"],
    ["cb.statusMissing", "No open account tab. Open a WhatsApp account first.", "没有已打开的账号标签页，请先打开 WhatsApp 账号。"],
    ["cb.statusNotReady", "WhatsApp is not ready (sign in and wait for the chat list).", "WhatsApp 尚未就绪（请确认已扫码登录并等待聊天列表加载完成）"],
    ["cb.statusReady", "Ready to export", "已就绪，可以导出"],
    ["cb.statusError", "Check failed. Refresh the account tab and retry.", "检测失败，请刷新账号标签页后重试"],
    ["cb.statusExporting", "Exporting…", "正在导出，请稍候…"],
    ["cb.refreshWaHint", " (refresh the account tab)", "（请刷新账号标签页）"],
    ["cb.busyRefreshHint", "Previous task is still finishing. Try refresh again shortly.", "上一个任务仍在收尾，请稍后再刷新。"],
    ["cb.exportDone", "Collected {n} contacts — click Download", "已收集 {n} 条联系人，可点击下载"],
    ["cb.exportDoneOne", "Collected 1 contact — click Download", "已收集 1 条联系人，可点击下载"],
    ["cb.exportEmpty", "No contacts collected", "未收集到联系人"],
    ["cb.exportFail", "Export failed", "导出失败"],
    ["cb.badRows", "the account page sent malformed rows", "账号页面返回的数据格式不正确"],
    ["cb.exportAllProgress", "Exporting {name} ({i}/{n})…", "正在导出 {name}（{i}/{n}）…"],
    ["cb.exportAllDone", "Downloaded {n} file(s) for open accounts", "已为已打开账号下载 {n} 个文件"],
    ["cb.cancelBtn", "Cancel", "取消"],
    ["cb.exportCancelled", "Export cancelled", "导出已取消"],
    ["cb.exportAllCancelled", "Export cancelled; {n} file(s) downloaded before", "导出已取消，此前已下载 {n} 个文件"],
    ["cb.badPartCount", "the account page announced more parts than an export can have", "账号页面声明的分段数超出导出可能的数量"],
    ["cb.badPart", "the account page sent a part other than the one asked for", "账号页面返回的分段与所请求的不符"],
    ["cb.emptyPart", "the account page sent an empty part", "账号页面返回了空的分段"],
    ["cb.badMeta", "the account page sent malformed contact lists", "账号页面返回的联系人列表格式不正确"],

    ["sb.title", "Settings backup", "设置备份"],
    ["sb.desc", "Export the chosen groups of settings to a file, or import them from a backup file.", "将所选设置分组导出为文件，或从备份文件导入。"],
    ["sb.exportItemsTitle", "Items to back up", "备份内容"],
    ["sb.selectAll", "Select all", "全选"],
    ["sb.clearAll", "Clear", "清空"],
    ["sb.cat_translation", "Translation settings", "翻译设置"],
    ["sb.cat_customerLang", "Customer languages per chat", "各聊天的客户语言"],
    ["sb.cat_uiDisplay", "Interface and display", "界面与显示"],
    ["sb.cat_quickRemark", "Quick remarks", "快捷备注"],
    ["sb.cat_followup", "Follow-up to-dos", "跟进待办"],
    ["sb.cat_fx", "Currency converter", "汇率换算"],
    ["sb.exportBtn", "Export file", "导出文件"],
    ["sb.importModeTitle", "Import mode", "导入方式"],
    ["sb.importModeMerge", "Merge (fill in what is missing)", "合并（补全缺失项）"],
    ["sb.importModeReplace", "Replace (overwrite current values)", "替换（覆盖当前值）"],
    ["sb.importScopeHint", "Only the checked items are imported. Page data is restored to accounts that are open now.", "仅导入勾选的项目。页面数据只恢复到当前已打开的账号。"],
    ["sb.importBtn", "Choose file & import", "选择文件并导入"],
    ["sb.nothingSelected", "Select at least one item", "请至少选择一项"],
    ["sb.exportOk", "Settings exported", "设置已导出"],
    ["sb.exportFail", "Export failed", "导出失败"],
    ["sb.importOk", "Settings imported. Re-open account tabs if page data was restored.", "设置已导入。如已恢复页面数据，请重新打开账号标签页。"],
    ["sb.importFail", "Import failed", "导入失败"],
    ["sb.importBad", "Invalid or unsupported backup file", "备份文件无效或不受支持"],
    ["sb.confirmReplace", "Replace local settings for selected items with this backup?", "用此备份替换所选项目的本地设置？"],
    ["sb.skippedAccounts", "Skipped accounts", "已跳过的账号"],
    ["sb.confirmSending", "This backup changes what is sent on your behalf, or where, or what your screen shows:\n{list}\nApply these changes? If not, these keep their current values and everything else is still imported.", "此备份会更改代您发送的内容或发送地址，或屏幕上显示的内容：\n{list}\n是否应用这些更改？若不应用，这些项目保持当前值，其余内容仍会导入。"],
    ["sb.change", "{what}: {from} → {to}", "{what}：{from} → {to}"],
    ["sb.turnsOn", "{what}: off → on", "{what}：关闭 → 开启"],
    ["sb.prompt", "Translation prompt ({engine})", "翻译提示词（{engine}）"],
    ["sb.promptGeneral", "Translation prompt (general)", "翻译提示词（通用）"],
    ["sb.promptNew", "{what}: “{text}”", "{what}：“{text}”"],
    ["sb.promptUnseen", "{what}: “{text}” (only characters that cannot be seen change)", "{what}：“{text}”（仅更改了看不见的字符）"],
    ["sb.promptBuiltIn", "{what}: the built-in prompt", "{what}：内置提示词"],
    ["sb.promptWhole", "Show in full: {what}", "查看全文：{what}"],
    ["sb.tagText", "tag text “{text}”", "标签字符“{text}”"],
    ["sb.chatLangs", "Per-chat customer language or engine: {count} chat(s)", "各聊天的客户语言或翻译接口：{count} 个聊天"],
    ["sb.chatLangsList", "Show the chats", "查看这些聊天"],
    ["sb.chatChoice", "{lang}, {engine}", "{lang}，{engine}"],
    ["sb.chatLangDefault", "default language", "默认语言"],
    ["sb.chatEngineDefault", "global engine", "全局接口"],
    ["sb.importRefused", "Import refused, nothing was changed: {reason}", "已拒绝导入，未做任何更改：{reason}"],
    ["sb.notALanguage", "{what}: “{value}” is not a language of the list.", "{what}：“{value}”不是列表中的语言。"],
    ["sb.autoLangUi", "Your language on Auto detect, which follows the interface language: {from} → {to}", "自动检测时您的语言（跟随界面语言）：{from} → {to}"],

    ["security.eyebrow", "Privacy", "隐私"],
    ["security.title", "App lock", "应用锁"],
    ["security.body", "Require authentication before any Vellumbrook chat is revealed.", "在显示任何 Vellumbrook 聊天前要求身份验证。"],
    ["security.password", "Password (minimum 4 characters)", "密码（至少 4 个字符）"],
    ["security.confirm", "Confirm password", "确认密码"],
    ["security.enable", "Enable app lock", "启用应用锁"],
    ["security.biometric", "Biometric unlock", "生物识别解锁"],
    ["security.useBiometric", "Use {label}", "使用{label}"],
    ["security.lockLaunch", "Lock on launch", "启动时锁定"],
    ["security.lockHide", "Lock when hidden to tray", "隐藏到托盘时锁定"],
    ["security.idle", "Auto-lock after inactivity (minutes, 0 = off)", "闲置后自动锁定（分钟，0 = 关闭）"],
    ["security.idleUnavailable", "not available on this desktop", "在此桌面上不可用"],
    ["security.lockNow", "Lock now", "立即锁定"],
    ["security.notEnabled", "No app lock is set: set a password to lock Vellumbrook.", "尚未设置应用锁：请先设置密码，再锁定 Vellumbrook。"],
    ["security.changePw", "Change password", "修改密码"],
    ["security.disable", "Disable lock", "关闭锁定"],
    ["security.note", "App lock controls access to Vellumbrook windows. It does not encrypt session data on disk; use full-disk encryption for at-rest protection.", "应用锁控制对 Vellumbrook 窗口的访问，不会加密磁盘上的会话数据；静态保护请使用全盘加密。"],
    ["security.currentPw", "Current password:", "当前密码："],
    ["security.newPw", "New password (min 4):", "新密码（至少 4 位）："],
    ["security.changed", "Password changed.", "密码已更改。"],
    ["security.disablePrompt", "Enter your current password to disable the lock:", "请输入当前密码以关闭应用锁："],
    // The app-lock commands' refusals, as the panel shows them.
    ["security.errAlreadyEnabled", "An app lock is already set.", "应用锁已经启用。"],
    ["security.errMismatch", "Passwords do not match.", "两次输入的密码不一致。"],
    ["security.errTooShort", "The password must be at least 4 characters.", "密码至少需要 4 个字符。"],
    ["security.errCurrentWrong", "The current password is incorrect.", "当前密码不正确。"],
    ["security.errSetFirst", "Set an app-lock password first.", "请先设置应用锁密码。"],
    ["security.errBiometricFailed", "The biometric check did not succeed.", "生物识别验证未通过。"],
    ["security.errBiometricOff", "Biometric unlock is not on.", "生物识别解锁未启用。"],
    ["security.errBiometricUnavailable", "Biometric authentication is not available on this device.", "此设备不支持生物识别验证。"],
    ["security.errBiometricTimedOut", "The biometric prompt timed out.", "生物识别验证已超时。"],
    ["security.errRecordDamaged", "The app-lock record was damaged. Reset Vellumbrook to continue.", "应用锁记录已损坏，请重置 Vellumbrook 以继续。"],
    ["security.errLocked", "Vellumbrook is locked.", "Vellumbrook 已锁定。"],

    ["about.eyebrow", "About", "关于"],
    ["about.title", "Vellumbrook", "Vellumbrook"],
    ["about.body", "Version information and updates.", "版本信息与更新。"],
    ["about.tagline", "Multi-account WhatsApp with translation and AI helpers.", "多账号 WhatsApp，内置翻译与 AI 助手。"],
    ["about.thanks", "Thank you for using Vellumbrook.", "感谢使用 Vellumbrook。"],
    ["about.legal", "Vellumbrook is a multi-account fingerprint browser made for WhatsApp, with live translation and other features. It is not affiliated with WhatsApp or Meta.", "Vellumbrook 是为 WhatsApp 打造的多开指纹浏览器，提供实时翻译等功能，与 WhatsApp 及 Meta 无任何关联。"],
    ["about.checkUpdate", "Check for updates", "检查更新"],
    ["about.updateChecking", "Checking for updates…", "正在检查更新…"],
    ["about.updateAvailable", "Update available — opening installer dialog…", "发现新版本，正在打开安装窗口…"],
    ["about.updateLatest", "You are on the latest version ({version}).", "当前已是最新版本（{version}）。"],
    ["about.updateFail", "Could not check for updates: {error}", "检查更新失败：{error}"],
    ["about.updateUnsupported", "Updates are not available on this platform.", "此平台不提供自动更新。"],

    ["save.saving", "Saving changes…", "正在保存更改…"],
    ["save.ok", "All changes saved and applied.", "所有更改已保存并生效。"],
    ["save.warn", "Saved, with a warning: {warn}", "已保存，但有警告：{warn}"],
    ["save.fail", "Could not save changes: {error}", "无法保存更改：{error}"],
    ["save.loadFail", "Settings could not be loaded: {error}", "无法加载设置：{error}"],
    ["save.appearanceFail", "Could not apply translation appearance: {error}", "无法应用译文外观：{error}"],

    ["link.browser", "Choose a browser to open this link: {error}", "请选择浏览器打开此链接：{error}"],

    ["runtime.required", "Vellumbrook settings require the desktop runtime.", "Vellumbrook 设置需要桌面运行时。"],

    ["refusal.forbidden", "This action is not allowed here.", "此处不允许此操作。"],
    ["refusal.badArgs", "The request was not valid.", "请求无效。"],
    ["refusal.proxyHostPort", "Enter the proxy's host and port.", "请填写代理的主机和端口。"],
    ["refusal.proxyHostEmpty", "Proxy host: enter a host name, an IPv4 address or an IPv6 address in brackets.", "代理主机：请填写主机名、IPv4 地址或带方括号的 IPv6 地址。"],
    ["refusal.proxyHostSpace", "Proxy host: a host cannot contain spaces.", "代理主机：主机不能包含空格。"],
    ["refusal.proxyHostControl", "Proxy host: a host cannot contain control characters.", "代理主机：主机不能包含控制字符。"],
    ["refusal.proxyHostTooLong", "Proxy host: a host has at most 253 characters.", "代理主机：主机最多 253 个字符。"],
    ["refusal.proxyHostCharacter", "Proxy host: a host name has only the letters a to z, digits, dots, hyphens and underscores.", "代理主机：主机名只能包含字母 a 到 z、数字、点、连字符和下划线。"],
    ["refusal.proxyHostName", "Proxy host: each part between dots has 1 to 63 characters and neither starts nor ends with a hyphen.", "代理主机：点之间的每一段须为 1 到 63 个字符，且不能以连字符开头或结尾。"],
    ["refusal.proxyHostWithPort", "Proxy host: enter the port in the Port field, not after the host.", "代理主机：请把端口填在“端口”一栏，不要写在主机后面。"],
    ["refusal.proxyHostDottedQuad", "Proxy host: this is not an IPv4 address (four numbers from 0 to 255).", "代理主机：这不是有效的 IPv4 地址（四个 0 到 255 的数字）。"],
    ["refusal.proxyHostNeedsBrackets", "Proxy host: write an IPv6 address in brackets, as in [2001:db8::1].", "代理主机：IPv6 地址须写在方括号内，例如 [2001:db8::1]。"],
    ["refusal.proxyHostBracketed", "Proxy host: the text in brackets is not an IPv6 address.", "代理主机：方括号内不是有效的 IPv6 地址。"],
    ["refusal.proxyPortRange", "Proxy port: enter a whole number from 1 to 65535.", "代理端口：请填写 1 到 65535 之间的整数。"],
    ["refusal.focusTooLong", "Focus mode can be enabled for at most 24 hours.", "专注模式最多可开启 24 小时。"],
    ["refusal.engineEmpty", "Choose a translation engine.", "请选择翻译引擎。"],
    ["refusal.settingsNotSaved", "The settings could not be saved.", "无法保存设置。"],
    ["refusal.badHotkey", "The global shortcut must be modifier keys and one key joined by \"+\", such as Alt+W.",
      "全局显示/隐藏快捷键须为修饰键加一个按键，以“+”连接，例如 Alt+W。"],
    ["refusal.badDeeplKey", "The DeepL API key can hold only letters, digits and signs, without spaces, up to 512 characters.",
      "DeepL API 密钥只能包含字母、数字和符号，不能有空格，最多 512 个字符。"],
    ["refusal.badChatgptKey", "The ChatGPT API key can hold only letters, digits and signs, without spaces, up to 512 characters.",
      "ChatGPT API 密钥只能包含字母、数字和符号，不能有空格，最多 512 个字符。"],
    ["refusal.badOpenaiCustomKey",
      "The custom OpenAI-compatible API key can hold only letters, digits and signs, without spaces, up to 512 characters.",
      "自定义 OpenAI 兼容接口的 API 密钥只能包含字母、数字和符号，不能有空格，最多 512 个字符。"],
    ["refusal.badDeepseekCustomKey",
      "The custom DeepSeek API key can hold only letters, digits and signs, without spaces, up to 512 characters.",
      "自定义 DeepSeek 的 API 密钥只能包含字母、数字和符号，不能有空格，最多 512 个字符。"],
    ["refusal.badChatgptModel", "The ChatGPT model name must be one line of at most 128 characters.",
      "ChatGPT 模型名称须为一行，最多 128 个字符。"],
    ["refusal.badOpenaiCustomModel", "The custom OpenAI-compatible model name must be one line of at most 128 characters.",
      "自定义 OpenAI 兼容接口的模型名称须为一行，最多 128 个字符。"],
    ["refusal.badDeepseekCustomModel", "The custom DeepSeek model name must be one line of at most 128 characters.",
      "自定义 DeepSeek 的模型名称须为一行，最多 128 个字符。"],
    ["refusal.badTextColor", "The translation text colour must be a colour such as #333333.",
      "译文文字颜色须为颜色值，例如 #333333。"],
    ["refusal.badFontSize", "The translation font size must be from 10 to 28.", "译文字号须在 10 到 28 之间。"],
    ["refusal.promptTooLong", "An AI system prompt can be at most 20000 characters long.",
      "AI 系统提示词最多 20000 个字符。"],
    ["refusal.lastAccount", "The last account cannot be removed.", "无法移除最后一个账号。"],
    ["refusal.windowSystemGone", "The window system is no longer available.", "窗口系统已不可用。"],
    ["refusal.settingsOnClick", "The settings window opens only when you click.", "设置窗口只能由你点击打开。"],
    ["refusal.nameEmpty", "The account name cannot be empty.", "账号名称不能为空。"],
    ["refusal.nameTooLong", "The account name must be 60 characters or fewer.", "账号名称不能超过 60 个字符。"],
    ["refusal.nameControl", "The account name cannot contain control characters.", "账号名称不能包含控制字符。"],
    ["refusal.unknownAccount", "Unknown account: {detail}", "未知账号：{detail}"],
    ["refusal.unsupportedEngine", "This engine cannot translate chat history: {detail}", "此引擎不支持翻译聊天记录：{detail}"],
    ["refusal.notEndpoint", "Not an address setting: {detail}", "不是地址设置：{detail}"],
    ["refusal.settingsNotMerged", "The settings could not be combined: {detail}", "无法合并设置：{detail}"],
    ["refusal.cannotCreate", "Could not create a file or folder: {detail}", "无法创建文件或文件夹：{detail}"],
    ["refusal.cannotRead", "Could not read a file: {detail}", "无法读取文件：{detail}"],
    ["refusal.cannotWrite", "Could not write a file: {detail}", "无法写入文件：{detail}"],
    ["refusal.cannotRename", "Could not rename a file: {detail}", "无法重命名文件：{detail}"],
    ["refusal.cannotRemove", "Could not remove a file or folder: {detail}", "无法删除文件或文件夹：{detail}"],
    ["refusal.cannotOpen", "Could not open: {detail}", "无法打开：{detail}"],
    ["refusal.needChatgptKey", "Enter a ChatGPT API key first.", "请先填写 ChatGPT API 密钥。"],
    ["refusal.needOpenaiCustom", "Enter the custom OpenAI-compatible API key and address first.", "请先填写自定义 OpenAI 兼容接口的密钥和地址。"],
    ["refusal.needDeepseekCustom", "Enter a DeepSeek API key first.", "请先填写 DeepSeek API 密钥。"],
    ["refusal.needDeeplKey", "Enter a DeepL API key first.", "请先填写 DeepL API 密钥。"],
    ["refusal.cloudPasswordTooShort", "The password must be at least 6 characters.", "密码长度至少 6 位。"],
    ["refusal.noTokenReturned", "Signed in, but the service returned no session. Check the account or try again later.", "登录成功但未返回 token，请检查账号或稍后重试。"],
    ["refusal.registerFailed", "Registration failed.", "注册失败。"],
    ["refusal.emailRegistered", "This email is already registered.", "该邮箱已注册。"],
    ["refusal.sessionExpired", "Your session has expired. Sign in to your membership account again.", "会话已失效，请重新登录会员账号。"],
    ["refusal.reloginNoToken", "Signing in again failed: the service returned no session.", "重新登录失败：未返回 token。"],
    ["refusal.sessionNotReady", "The cloud session is not ready yet. Try again in a moment.", "云端会话尚未就绪，请稍后重试。"],
    ["refusal.invalidLink", "This link is not valid.", "此链接无效。"],
    ["refusal.notWebLink", "Only http and https links can be opened.", "只能打开 http 和 https 链接。"],
    ["refusal.linkTooLong", "This link is too long.", "此链接过长。"],
    ["refusal.linkNotByUser", "Links open only when you click them.", "链接只能由你点击打开。"],
    ["refusal.notificationsUnavailable", "Notifications are not available on this desktop.", "此桌面不支持通知。"],
    ["refusal.programClosing", "Vellumbrook is closing.", "Vellumbrook 正在关闭。"],
    ["refusal.autostartUnread", "Could not tell whether Vellumbrook starts at login: {detail}", "无法读取开机启动状态：{detail}"],
    ["refusal.autostartNotEnabled", "Could not turn on starting at login: {detail}", "无法开启开机启动：{detail}"],
    ["refusal.autostartNotDisabled", "Could not turn off starting at login: {detail}", "无法关闭开机启动：{detail}"],
    ["refusal.shortcutNotReleased", "The previous shortcut could not be released: {detail}", "无法释放之前的快捷键：{detail}"],
    ["refusal.shortcutNotRegistered", "The shortcut could not be registered: {detail}", "无法注册快捷键：{detail}"],
    ["refusal.needCloudLogin", "Sign in to your membership account to use the professional translation engines.", "需要登录会员以使用专业翻译引擎。"],
  ];

  function pack(column) {
    const out = {};
    for (const row of ROWS) out[row[0]] = row[column];
    return Object.freeze(out);
  }

  const STRINGS = Object.freeze({ en: pack(1), zh: pack(2) });

  // Attribute -> how apply() writes the text of its key.
  const BINDINGS = [
    ["data-i18n", function (el, text) {
      el.textContent = text;
    }],
    ["data-i18n-html", function (el, text) {
      el.innerHTML = text;
    }],
    ["data-i18n-placeholder", function (el, text) {
      el.setAttribute("placeholder", text);
    }],
    ["data-i18n-title", function (el, text) {
      el.setAttribute("title", text);
    }],
    ["data-i18n-aria-label", function (el, text) {
      el.setAttribute("aria-label", text);
    }],
  ];

  let current = "zh";

  function own(obj, key) {
    return Object.prototype.hasOwnProperty.call(obj, key);
  }

  function normalize(lang) {
    const v = String(lang === undefined || lang === null ? "" : lang)
      .trim()
      .toLowerCase();
    return v === "en" || v.startsWith("en-") || v.startsWith("en_") ? "en" : "zh";
  }

  function lookup(lang, key) {
    const p = STRINGS[lang];
    return own(p, key) && p[key] !== "" ? p[key] : "";
  }

  function appVersion() {
    try {
      const v = window.__ombrelinAppVersion;
      if (v === undefined || v === null || v === "") return "0.0.0";
      return String(v);
    } catch (_) {
      return "0.0.0";
    }
  }

  function t(key, vars) {
    const k = String(key);
    const text = lookup(own(STRINGS, current) ? current : "zh", k) || lookup("en", k) || lookup("zh", k) || k;
    const values = { version: appVersion() };
    if (vars && typeof vars === "object") {
      for (const name of Object.keys(vars)) values[name] = vars[name];
    }
    // "${toCode}" is the prompt placeholder shown to the user, not ours.
    return text.replace(/\{([A-Za-z0-9_]+)\}/g, function (match, name, offset, whole) {
      if (offset > 0 && whole.charAt(offset - 1) === "$") return match;
      const v = own(values, name) ? values[name] : undefined;
      return v === undefined || v === null ? "" : String(v);
    });
  }

  function apply(root) {
    const base = root || document;
    const doc = base.ownerDocument || base;
    for (const [attr, write] of BINDINGS) {
      const found = Array.from(base.querySelectorAll("[" + attr + "]"));
      if (base.nodeType === 1 && base.hasAttribute(attr)) found.unshift(base);
      for (const el of found) {
        const key = el.getAttribute(attr);
        if (key) write(el, t(key));
      }
    }
    doc.title = t("doc.title");
    doc.documentElement.setAttribute("lang", current === "en" ? "en" : "zh-CN");
  }

  function setLang(lang) {
    current = normalize(lang);
    apply(document);
    try {
      document.dispatchEvent(new CustomEvent("ombrelin-ui-lang", { detail: { lang: current } }));
    } catch (_) {
      // A page without events still has its texts.
    }
    return current;
  }

  function getLang() {
    return current;
  }

  function panelMeta(name) {
    return [t("panel." + name + ".title"), t("panel." + name + ".desc")];
  }

  // The picker label of a theme; "dark" is shown like "system".
  function themeLabel(theme) {
    const name = String(theme);
    const key = name === "dark" ? "theme.system" : "theme." + name;
    return lookup(current, key) || lookup("en", key) || name;
  }

  window.OmbrelinI18n = {
    normalize: normalize,
    t: t,
    apply: apply,
    setLang: setLang,
    getLang: getLang,
    panelMeta: panelMeta,
    themeLabel: themeLabel,
    STRINGS: STRINGS,
  };
})();
