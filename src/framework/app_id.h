#pragma once
// The application id that names the instance's socket and its login item:
// 1 to 64 of [A-Za-z0-9._-], not starting with a dot (it becomes a file
// name). Any thread.

#include <cctype>
#include <string_view>

namespace vb::framework {

inline bool valid_app_id(std::string_view id) {
  if (id.empty() || id.size() > 64 || id.front() == '.') return false;
  for (const char c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') return false;
  return true;
}

}  // namespace vb::framework
