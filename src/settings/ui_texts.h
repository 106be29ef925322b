#pragma once
// The texts the program itself shows outside its pages (its notices), each
// in the two interface languages side by side, so that none is written in
// one language only. A "{}" stands for a value the caller fills (fmt), in
// the same order in both. Constant data: any thread.

#include <string_view>

#include "settings/settings.h"

namespace vb::settings {

struct UiText {
  std::string_view en;
  std::string_view zh;
  // The text in the interface language |ui_lang| as ui_lang_code reads it.
  [[nodiscard]] std::string_view in(std::string_view ui_lang) const { return ui_lang_code(ui_lang) == "en" ? en : zh; }
};

namespace ui_texts {

// A download of the settings window or of an account's page ended.
inline constexpr UiText kDownloadComplete{"Download complete", "下载完成"};
inline constexpr UiText kDownloadFailed{"Download failed", "下载失败"};
inline constexpr UiText kDownloadFailedBody{"The file could not be downloaded. Please try again.",
                                            "文件未能下载，请重试。"};
inline constexpr UiText kDownloadSaved{"The file was saved.", "文件已保存。"};
inline constexpr UiText kDownloadSavedToDownloads{"{} — saved to your Downloads folder.", "{} — 已保存到“下载”文件夹。"};
inline constexpr UiText kDownloadSavedTo{"{} — saved to {}.", "{} — 已保存到 {}。"};
// The same without anything the page chose (previews off).
inline constexpr UiText kDownloadFinished{"A download has finished.", "一个下载已完成。"};
// A download a page started without the user's click went past the most it
// may save (the size in MB).
inline constexpr UiText kDownloadStopped{"Download stopped", "下载已停止"};
inline constexpr UiText kDownloadTooLargeBody{
    "The page started a download of more than {} MB without your click; it was stopped and nothing was kept.",
    "网页未经您点击开始的下载超过 {} MB，已停止，未保留任何内容。"};

// A link for the browser found no way to a browser.
inline constexpr UiText kChooseBrowser{"Choose a browser", "请选择浏览器"};
inline constexpr UiText kNoBrowserLauncher{"No browser launcher was available ({}). Choose a default browser and try again.",
                                           "没有可用的浏览器启动器（{}）。请选择默认浏览器后重试。"};

// The dialog of a launch that cannot start; the reason is the program's
// own technical words.
inline constexpr UiText kCouldNotStart{"{} could not start", "{} 无法启动"};
inline constexpr UiText kCouldNotStartReason{"What stopped it: {}", "原因：{}"};
inline constexpr UiText kClose{"Close", "关闭"};

// What a second launch with --test-notification shows.
inline constexpr UiText kNotificationCheck{"Vellumbrook notification check", "Vellumbrook 通知检查"};
inline constexpr UiText kNotificationCheckBody{"Native notifications are connected and ready.",
                                               "系统通知已连接，可以使用。"};

// Files dropped on an account's page that did not all reach it.
inline constexpr UiText kDropNotAttached{"Files not attached", "文件未附加"};
inline constexpr UiText kDropHandOverFailed{"The dropped files couldn't be handed to WhatsApp. Please try again.",
                                            "拖入的文件未能交给 WhatsApp，请重试。"};
inline constexpr UiText kDropNotReady{"WhatsApp wasn't ready to receive the dropped files. Please try again.",
                                      "WhatsApp 尚未准备好接收拖入的文件，请重试。"};
inline constexpr UiText kDropNothing{"Nothing was attached", "未附加任何内容"};
inline constexpr UiText kDropNothingBody{
    "That item can't be dropped directly. Drag the file from your file manager, or use the attach (+) button.",
    "该项目无法直接拖入。请从文件管理器中拖动文件，或使用附件（+）按钮。"};
inline constexpr UiText kDropSomeNotAttached{"Some files were not attached", "部分文件未附加"};
// The list of reasons, each a count of one or of several files.
inline constexpr UiText kDropSummary{"Not attached: {}.", "未附加：{}。"};
inline constexpr UiText kDropOverCapOne{"{} file over the 100 MB size limit", "{} 个文件超过 100 MB 的大小限制"};
inline constexpr UiText kDropOverCapMany{"{} files over the 100 MB size limit", "{} 个文件超过 100 MB 的大小限制"};
inline constexpr UiText kDropOverBudgetOne{"{} file over the 300 MB per-drop total", "{} 个文件超出单次拖放 300 MB 的总量"};
inline constexpr UiText kDropOverBudgetMany{"{} files over the 300 MB per-drop total",
                                            "{} 个文件超出单次拖放 300 MB 的总量"};
inline constexpr UiText kDropOverLimitOne{"{} file over the 30-file limit", "{} 个文件超出 30 个文件的数量限制"};
inline constexpr UiText kDropOverLimitMany{"{} files over the 30-file limit", "{} 个文件超出 30 个文件的数量限制"};
inline constexpr UiText kDropNotRegularOne{"{} folder(s) or special file", "{} 个文件夹或特殊文件"};
inline constexpr UiText kDropNotRegularMany{"{} folder(s) or special files", "{} 个文件夹或特殊文件"};
inline constexpr UiText kDropUnreadableOne{"{} unreadable file", "{} 个文件无法读取"};
inline constexpr UiText kDropUnreadableMany{"{} unreadable files", "{} 个文件无法读取"};
inline constexpr UiText kDropChangedOne{"{} file that changed while reading", "{} 个文件在读取时发生了变化"};
inline constexpr UiText kDropChangedMany{"{} files that changed while reading", "{} 个文件在读取时发生了变化"};

// Every text above, for the test that holds them to both languages.
inline constexpr const UiText* kAll[] = {
    &kDownloadComplete, &kDownloadFailed, &kDownloadFailedBody, &kDownloadSaved, &kDownloadSavedToDownloads,
    &kDownloadSavedTo,  &kDownloadFinished, &kDownloadStopped, &kDownloadTooLargeBody, &kChooseBrowser,    &kNoBrowserLauncher, &kNotificationCheck,
    &kNotificationCheckBody, &kDropNotAttached, &kDropHandOverFailed, &kDropNotReady, &kDropNothing,
    &kDropNothingBody, &kDropSomeNotAttached, &kDropSummary, &kDropOverCapOne, &kDropOverCapMany,
    &kDropOverBudgetOne, &kDropOverBudgetMany, &kDropOverLimitOne, &kDropOverLimitMany, &kDropNotRegularOne,
    &kDropNotRegularMany, &kDropUnreadableOne, &kDropUnreadableMany, &kDropChangedOne, &kDropChangedMany,
    &kCouldNotStart, &kCouldNotStartReason, &kClose,
};

}  // namespace ui_texts
}  // namespace vb::settings
