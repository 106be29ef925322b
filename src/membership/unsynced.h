#pragma once
// What a sign-out does with the work that never reached the cloud.
//
// Quick phrases live in the settings, with the ids not yet pushed in their
// sync meta. Before the session ends they are pushed with it; what the cloud
// did not take is moved out of the settings into "unsynced_phrases.json",
// under the cloud account (API base and e-mail) it was made for, and merged
// back, still marked unpushed, at the next sign-in of that account. Another
// account's sign-in leaves it where it is: one person's phrases never go up
// to another's cloud.
//
// Follow-up to-dos live in each account page; the pages keep theirs the
// same way (per cloud account, by the page's syncKey). Before the session
// ends every account page that has loaded is asked to push
// (window.__ombrelinBeforeSignOut) and answers with sign_out_flushed; the
// sign-out waits for the answers at most kFlushWait, so a dead network never
// holds it up.
//
// Worker threads (they make requests and wait), except where said.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "commands/command.h"
#include "membership/session.h"
#include "membership/sync_relay.h"

namespace vb::membership {

inline constexpr const char* kUnsyncedPhrasesFile = "unsynced_phrases.json";
inline constexpr std::chrono::milliseconds kFlushWait{5000};

// The opaque key of a cloud account as the pages see it (syncKey): 32 hex
// digits of a digest of the effective API base and the e-mail in lower
// case. Empty when |auth| is not signed in. Pure; any thread.
std::string sync_key(const App& app, const MembershipAuth& auth);

// Pushes the phrases the settings mark unpushed with |session|; the ids the
// cloud took, unchanged since, stop being marked. Answers whether the cloud
// took them (true when there was nothing to push).
bool push_unsynced_phrases(App& app, const SyncSession& session);

// Moves the still-unpushed phrases into the kept file under |auth|'s
// account and empties the settings' list and sync meta. A failure to keep
// them leaves the settings untouched (and is logged).
void keep_unsynced_phrases(App& app, const MembershipAuth& auth);

// Merges the phrases kept for |auth|'s account into the settings, marked
// unpushed, and forgets them there. Nothing when none were kept.
void restore_unsynced_phrases(App& app, const MembershipAuth& auth);

// Hands the stored phrase list to every account page (the translate
// configuration they read it from), after the steps already posted. Any
// thread.
void publish_phrases(App& app);

// Asks every account page that has loaded to push its to-dos and waits for
// their answers, at most |wait|.
void flush_pages_before_sign_out(App& app, std::chrono::milliseconds wait = kFlushWait);

// sign_out_flushed: an account page's answer to the flush. Account web
// views only.
void add_unsynced_commands(commands::CommandTable& table);

}  // namespace vb::membership
