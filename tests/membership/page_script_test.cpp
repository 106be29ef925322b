/*
 * Checks the script text that hands the membership state to the pages: it sets two window objects
 * and then calls the page's update hook if there is one. One test compares the whole text, so a
 * change in key order or spacing shows there. The other runs through the combinations of token and
 * e-mail.
 */
#include "membership/page_script.h"

#include <gtest/gtest.h>

namespace vb::membership {
namespace {

TEST(MembershipPageScript, PublishesTheSignedInStateAndCallsTheHook) {
  const std::string hook =
      ";try{if(typeof window.__ombrelinOnMembershipUpdate==='function')window.__ombrelinOnMembershipUpdate();}"
      "catch(_){};";
  MembershipAuth auth;
  auth.email = "a@b.c";
  auth.token = " ";  // a blank token still counts
  // Neither the token nor the e-mail is part of the published text, only the flag worked out from
  // them.
  EXPECT_EQ(membership_page_script(auth, "2.6.6"),
            "window.__ombrelinCaps={loggedIn:true};window.__ombrelinMembership="
            "{\"appVersion\":\"2.6.6\",\"hideOnlineSupportMenu\":false,\"loggedIn\":true}" + hook);
  // The e-mail stays set, so the change to false comes from the token alone.
  auth.token.clear();
  auth.hide_online_support_menu = true;
  EXPECT_EQ(membership_page_script(auth, "2.6.6"),
            "window.__ombrelinCaps={loggedIn:false};window.__ombrelinMembership="
            "{\"appVersion\":\"2.6.6\",\"hideOnlineSupportMenu\":true,\"loggedIn\":false}" + hook);
}

// The pages count a session as signed in only with both a token and an
// e-mail: a token alone is not enough.
TEST(MembershipPageScript, SignedInTakesATokenAndAnEmail) {
  struct Case {
    const char* token;
    const char* email;
    bool signed_in;
  };
  for (const Case c : {Case{"tok", "a@b.c", true}, Case{"tok", "", false}, Case{"", "a@b.c", false},
                       Case{"", "", false}}) {
    MembershipAuth auth;
    auth.token = c.token;
    auth.email = c.email;
    const std::string script = membership_page_script(auth, "2.6.6");
    const std::string flag = c.signed_in ? "true" : "false";
    EXPECT_TRUE(script.starts_with("window.__ombrelinCaps={loggedIn:" + flag + "};")) << c.token << "/" << c.email;
    // The flag is published in both objects and must agree. The closing brace can be part of the
    // search because loggedIn is the last key.
    EXPECT_NE(script.find("\"loggedIn\":" + flag + "}"), std::string::npos) << c.token << "/" << c.email;
  }
}

}  // namespace
}  // namespace vb::membership
