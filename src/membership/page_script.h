#pragma once
// The signed-in state as the account pages see it: a script that publishes
// window.__ombrelinCaps and window.__ombrelinMembership and then calls the
// pages' hook window.__ombrelinOnMembershipUpdate. Pure; any thread.

#include <string>
#include <string_view>

#include "membership/session.h"

namespace vb::membership {

// The membership script of |auth| for a program of version |app_version|,
// with |sync_key| (see membership/unsynced.h) as syncKey when not empty.
// The caller holds the session lock or owns a copy.
std::string membership_page_script(const MembershipAuth& auth, std::string_view app_version,
                                   std::string_view sync_key = {});

}  // namespace vb::membership
