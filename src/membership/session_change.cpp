/*
 * Serialises replacements of the session under one commit mutex and counts sign-ins and sign-outs.
 * commit_session saves first and then replaces the memory; change_session edits the memory first
 * and then saves. Both take the commit mutex before the session's own lock, which keeps the lock
 * order the same.
 */
#include "membership/session_change.h"

#include "lib/app.h"
#include "membership/refusals.h"

namespace vb::membership {
namespace {

std::shared_ptr<SessionGeneration> generation_state(App& app) {
  return app.states().get_or_manage_new<SessionGeneration>();
}

// Saves and replaces; the commit lock is held by the caller.
Status save_and_replace(App& app, MembershipState& state, const MembershipAuth& auth) {
  if (auto saved = save_membership_auth(app, auth); !saved) return saved;
  auto replaced = state.with([&](MembershipAuth& current) { current = auth; });
  if (!replaced) return fail(std::move(replaced.error()));
  return {};
}

}  // namespace

std::uint64_t session_generation(App& app) { return generation_state(app)->value.load(); }

Result<bool> commit_session(App& app, const MembershipAuth& auth, std::optional<std::uint64_t> expected,
                            Generation generation) {
  auto state = membership_state(app);
  if (!state) return fail(Errc::unavailable, kSessionNotReady);
  auto gen = generation_state(app);
  std::lock_guard lock(gen->commit);
  // A refresh that began at generation 4 finds 5 after a sign-out and stops here; false is a
  // result, not an error.
  if (expected && *expected != gen->value.load()) return false;
  if (auto s = save_and_replace(app, *state, auth); !s) return fail(std::move(s.error()));
  // Counted only after the save and the replacement, so a failed sign-in leaves running refreshes
  // valid.
  if (generation == Generation::next) gen->value.fetch_add(1);
  return true;
}

Status change_session(App& app, const std::function<Generation(MembershipAuth&)>& change) {
  auto state = membership_state(app);
  if (!state) return fail(Errc::unavailable, kSessionNotReady);
  auto gen = generation_state(app);
  std::lock_guard lock(gen->commit);
  // The callback runs with both locks held: it must not call commit_session or change_session,
  // since std::mutex is not recursive.
  auto changed = state->with([&](MembershipAuth& auth) {
    const auto generation = change(auth);
    if (generation == Generation::next) gen->value.fetch_add(1);
    return auth;
  });
  if (!changed) return fail(std::move(changed.error()));
  return save_membership_auth(app, *changed);
}

}  // namespace vb::membership
