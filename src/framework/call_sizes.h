#pragma once
// How much argument text each page→native call may carry, judged on the
// raw text's size before a byte of it is read. Most commands take a few
// values (an id, a flag, a short text) and get kSmallArgsBytes. The few that
// carry a user's records or files get more, each for the reason given in
// kLargeArgsCommands. A call over its command's size is refused whole,
// unread. GTK-free; pure; any thread.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "framework/invoke_args.h"

namespace vb::framework {

// Every command not in kLargeArgsCommands: room for a notification with its
// message text, a link, a chat title, a log line, a batch of notifications.
inline constexpr std::size_t kSmallArgsBytes = 64 * 1024;
// A record the user edits: the settings record or a phrase or to-do list
// (the phrases alone may be 100,000 bytes of JSON text, escaped again inside
// the call), or the last few messages of a chat.
inline constexpr std::size_t kRecordArgsBytes = 1024 * 1024;
// A file or an export: a voice message's audio, an account page's contacts
// or stored page data. The most any call may carry.
inline constexpr std::size_t kFileArgsBytes = kMaxInvokeArgsBytes;

// The longest command name a call may give; a longer one is no command.
inline constexpr std::size_t kMaxCommandNameBytes = 256;

// What one page's calls may hold in the program while they wait for a
// worker. A call whose arguments exceed kSmallArgsBytes holds them from its
// arrival to its answer; at most kMaxLargeCallsHeld such calls of one page,
// with at most kMaxLargeBytesHeld of arguments between them (two of the
// largest), are in the program at once. Of the calls that wait behind one
// whose arguments a worker reads, at most kMaxCallsWaiting: as many as a
// page's own process lets go to the program at once. A call beyond either is
// refused at once, unread, with calls_waiting_text().
inline constexpr std::size_t kMaxLargeCallsHeld = 4;
inline constexpr std::size_t kMaxLargeBytesHeld = 2 * kMaxInvokeArgsBytes;
inline constexpr std::size_t kMaxCallsWaiting = 32;

// What the arguments of one page's held large calls may cost in memory once
// read, between them (framework::parse_invoke_args counts it as it reads).
// A text costs about its size, but a list of many small values costs far
// more: a million {"a":1} (8 MB of text) about 190 MB. A read that would
// pass what the page's other read calls leave of it stops there and its
// call is refused. An export's largest part (6 MiB of contact rows, about
// seven times that once read) fits on its own.
inline constexpr std::size_t kMaxLargeReadCost = 64 * 1024 * 1024;

struct ArgsSize {
  std::string_view command;
  std::size_t max_bytes;
  std::string_view carries;  // what makes the arguments large
};

// The commands that take more than kSmallArgsBytes.
inline constexpr ArgsSize kLargeArgsCommands[] = {
    {"ai_proxy", kFileArgsBytes, "a voice message's audio (Base64) for transcription"},
    {"contacts_backup_reply", kFileArgsBytes,
     "an account page's export (contacts, group members, chats, labels) or its stored page data for a backup"},
    {"contacts_backup_call", kFileArgsBytes, "a backup's stored page data written back into an account page"},
    {"set_settings", kRecordArgsBytes, "the whole settings record, its quick phrases included"},
    {"save_quick_phrases", kRecordArgsBytes, "the account page's quick phrases and their sync record"},
    {"common_phrases_push", kRecordArgsBytes, "the changes of the quick-phrase list sent to the cloud account"},
    {"followup_todos_push", kRecordArgsBytes, "the changes of the follow-up to-do list sent to the cloud account"},
    {"ai_suggest_reply", kRecordArgsBytes, "the last messages of the open chat"},
    {"ai_explain_meaning", kRecordArgsBytes, "the last messages of the open chat"},
};

// The most argument text |command| takes.
[[nodiscard]] std::size_t max_args_bytes(std::string_view command);

// The page's answer to a call whose |bytes| of arguments exceed what
// |command| takes; the web-process extension answers the same text.
[[nodiscard]] std::string args_too_large_text(std::string_view command, std::size_t max_bytes);

// The page's answer to a call refused because the page's earlier calls
// still hold what the program lets one page hold while they wait.
[[nodiscard]] std::string calls_waiting_text(std::string_view command);

// The page's answer to a call whose arguments alone would cost more than
// kMaxLargeReadCost once read.
[[nodiscard]] std::string args_too_dear_text(std::string_view command);

}  // namespace vb::framework
