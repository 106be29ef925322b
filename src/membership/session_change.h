#pragma once
// How the cloud session changes hands. Sign-in and sign-out each start a new
// generation of the session; a status refresh remembers the generation it
// began in and commits nothing when that has passed, so a refresh that was
// still on the network when the user signed out (or in again) never brings
// back the session it copied at its start — not in memory, not in the file
// and not in the credential store.
//
// Every change of the stored session goes through commit_session: the check,
// the save and the replacement happen under one commit lock, so the file and
// the memory always change in the same order. The session's own lock is
// still held only to copy or replace the record. Any thread; never across a
// network request.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "core/result.h"
#include "membership/session.h"

namespace vb::membership {

struct SessionGeneration {
  std::mutex commit;
  std::atomic<std::uint64_t> value{0};
};

// The current generation (0 until the first sign-in or sign-out).
std::uint64_t session_generation(App& app);

enum class Generation {
  keep,  // the same user's session, refreshed
  next,  // a sign-in or sign-out: older refreshes become stale
};

// Saves |auth| (credential store, then file) and makes it the in-memory
// session. With |expected| set, nothing happens when the generation has moved
// on since: the answer is then false. A failed save changes nothing in memory
// and answers its error; so does an unregistered or poisoned session.
[[nodiscard]] Result<bool> commit_session(App& app, const MembershipAuth& auth, std::optional<std::uint64_t> expected,
                                          Generation generation);

// Changes the in-memory session, then saves it, under the commit lock.
// |change| edits the session and answers whether that makes a new
// generation. The change stays in memory when the save fails (the error is
// answered).
[[nodiscard]] Status change_session(App& app, const std::function<Generation(MembershipAuth&)>& change);

}  // namespace vb::membership
