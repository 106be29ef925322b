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
  EXPECT_EQ(membership_page_script(auth, "2.6.6"),
            "window.__ombrelinCaps={loggedIn:true};window.__ombrelinMembership="
            "{\"appVersion\":\"2.6.6\",\"hideOnlineSupportMenu\":false,\"loggedIn\":true}" + hook);
  auth.token.clear();
  auth.hide_online_support_menu = true;
  EXPECT_EQ(membership_page_script(auth, "2.6.6"),
            "window.__ombrelinCaps={loggedIn:false};window.__ombrelinMembership="
            "{\"appVersion\":\"2.6.6\",\"hideOnlineSupportMenu\":true,\"loggedIn\":false}" + hook);
}

}  // namespace
}  // namespace vb::membership
