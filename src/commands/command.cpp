#include "commands/command.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "lib/app.h"
#include "lib/labels.h"

namespace vb::commands {

namespace rules {
bool any(const Caller&) { return true; }
bool account_window(const Caller& c) { return is_account_window_label(c.webview_label); }
bool not_account_window(const Caller& c) { return !is_account_window_label(c.webview_label); }
}  // namespace rules

void CommandTable::add(CommandEntry entry) {
  std::string name = entry.name;
  if (!entries_.emplace(name, std::move(entry)).second) {
    std::cerr << "command registered twice: " << name << "\n";
    std::abort();
  }
}

const CommandEntry* CommandTable::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& [name, _] : entries_) out.push_back(name);
  std::sort(out.begin(), out.end());
  return out;
}

std::string internal_failure(std::string_view command, std::exception_ptr e) {
  std::string what = "unknown exception";
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    what = ex.what();
  } catch (...) {
  }
  return fmt::format("command {} failed: {}", command, what);
}

void spawn_task(App& app, std::function<void()> task) { app.runtime().spawn_blocking_task(std::move(task)); }

}  // namespace vb::commands
