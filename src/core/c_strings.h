#pragma once
// Texts handed to exec and spawn calls, which take argument and environment
// lists as null-terminated arrays of C strings.

#include <string>
#include <vector>

namespace vb {

// Pointers into |texts|, then a null: valid while |texts| lives unchanged.
inline std::vector<char*> null_terminated(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace vb
