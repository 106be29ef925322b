/*
 * Builds the script that hands the session's state to an account page. It assigns both window
 * globals before calling the page's update hook, so the hook sees the new values, and an exception
 * from the hook is swallowed.
 */
#include "membership/page_script.h"

#include <nlohmann/json.hpp>

namespace vb::membership {

std::string membership_page_script(const MembershipAuth& auth, std::string_view app_version,
                                   std::string_view sync_key) {
  const bool signed_in = is_signed_in(auth);
  // Keys in byte order: appVersion, hideOnlineSupportMenu, loggedIn, syncKey.
  nlohmann::json object = {{"appVersion", std::string(app_version)},
                           {"hideOnlineSupportMenu", auth.hide_online_support_menu},
                           {"loggedIn", signed_in}};
  if (signed_in && !sync_key.empty()) object["syncKey"] = std::string(sync_key);
  std::string object_text;
  try {
    // Invalid UTF-8 in the version or sync key becomes U+FFFD here; the default handler would
    // throw and lose the whole object.
    object_text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const nlohmann::json::exception&) {
    object_text = "{}";
  }
  std::string out = "window.__ombrelinCaps={loggedIn:";
  out += signed_in ? "true" : "false";
  out += "};window.__ombrelinMembership=";
  out += object_text;
  out += ";try{if(typeof window.__ombrelinOnMembershipUpdate==='function')window.__ombrelinOnMembershipUpdate();}"
         "catch(_){};";
  return out;
}

}  // namespace vb::membership
