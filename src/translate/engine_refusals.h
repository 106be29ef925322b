#pragma once
// The refusals of the translation engines that stand before any request: a
// key or address the user has not entered, a cloud engine without a cloud
// session. The codes are what the page scripts branch on; the settings
// window words each in its own language (settings-ui/refusals.js), as it
// does the cloud login's sentence, which the messaging page shows as it is.

namespace vb::translate {

inline constexpr const char* kNeedChatgptKey = "need_chatgpt_key";
inline constexpr const char* kNeedOpenaiCustom = "need_openai_custom";
inline constexpr const char* kNeedDeepseekCustom = "need_deepseek_custom";
inline constexpr const char* kNeedDeeplKey = "need_deepl_key";
inline constexpr const char* kNeedCloudLogin = "需要登录会员以使用专业翻译引擎";

}  // namespace vb::translate
