#pragma once
// Pushes the signed-in state into every open account page: the membership
// script of a session, evaluated in each account web view without waiting.

#include "membership/session.h"

namespace vb::membership {

// Evaluates the membership script of |auth| in every account web view
// ("wa-<id>"; not the popup, not call windows). Any thread: the script is
// built here, the evaluations run on the main thread. A failed evaluation
// (a view closing, a page loading) is ignored and stops nothing.
void broadcast_membership_state(App& app, const MembershipAuth& auth);

// Broadcasts the registered session, read under its lock. Nothing when no
// session is registered. Main thread.
void publish_membership_on_start(App& app);

}  // namespace vb::membership
