#pragma once
// The membership commands' refusals, in the words the pages receive (the
// cloud service's own texts are passed on as it words them). The settings
// window words each again in its own language (settings-ui/refusals.js).

namespace vb::membership {

inline constexpr const char* kMissingCredentials = "Missing email or password";
inline constexpr const char* kPasswordTooShort = "密码长度至少6位";
inline constexpr const char* kNoTokenReturned = "登录成功但未返回 token，请检查账号或稍后重试";
inline constexpr const char* kRegisterFailed = "注册失败";
inline constexpr const char* kEmailAlreadyRegistered = "该邮箱已注册";
inline constexpr const char* kSessionExpired = "会话已失效，请重新登录会员账号";
inline constexpr const char* kReloginNoToken = "重新登录失败：未返回 token";
inline constexpr const char* kSessionNotReady = "the cloud session is not ready";

}  // namespace vb::membership
