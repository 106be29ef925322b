#pragma once
// Keeps the cloud session fresh: asks the cloud API for the account's status
// with the stored token, signs in again silently (stored email and password)
// when the service no longer takes the token, and commits the refreshed
// session. A failed refresh never signs the user out.
//
// Started at start-up and when the shell gains focus (each on a thread of
// its own, through AppHooks::refresh_membership_status) and by the settings
// page's membership_status command (on a blocking worker). Blocks on the
// network: never the main thread.

#include <cstdint>

#include "core/result.h"
#include "membership/refusals.h"
#include "membership/session.h"

namespace vb::membership {

struct RefreshOutcome {
  MembershipStatus status;
  // The session was committed (or there was none to refresh) in generation
  // |generation|. False: a sign-in or sign-out came first; |status| is then
  // that of the session as it is now, and nothing was written.
  bool current = true;
  std::uint64_t generation = 0;
};

// The refresh. Its error text is what the settings page shows.
[[nodiscard]] Result<RefreshOutcome> refresh_membership_status(App& app);

// Signs in again with the email and password of |copy| and puts the new
// token (trimmed) and refresh token into |copy|. Saves nothing.
[[nodiscard]] Status reauthenticate(App& app, MembershipAuth& copy);

// 120 ms later, on the main thread and under the window-step lock, pushes the
// session into the account pages — unless the session's generation has moved
// on from |generation|. Returns at once. Any thread.
void publish_after_refresh(App& app, std::uint64_t generation);

// The refresh followed by its publication: the step behind
// AppHooks::refresh_membership_status.
[[nodiscard]] Status refresh_and_publish(App& app);

}  // namespace vb::membership
