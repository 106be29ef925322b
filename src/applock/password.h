#pragma once
// The lock password: hashed with Argon2id into a PHC string, and checked
// against a stored PHC string. Any thread; no state. Both calls cost one
// Argon2 computation and run on the calling thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace vb::applock {

// The costs every hash written by this program uses.
inline constexpr std::uint32_t kHashMemoryKib = 19456;
inline constexpr std::uint32_t kHashPasses = 2;
inline constexpr std::uint32_t kHashLanes = 1;

// The most a stored string may ask of a check. A stored record is a file any
// local program can write; without these limits a crafted hash could make
// one unlock attempt allocate gigabytes or run for minutes on the main
// thread. Hashes from common Argon2 tools and libraries (up to 256 MiB and a
// handful of passes) stay well inside.
inline constexpr std::uint32_t kMaxCheckMemoryKib = 256 * 1024;
inline constexpr std::uint32_t kMaxCheckPasses = 10;

// The Argon2id (v19, m=19456, t=2, p=1, 32-byte output) hash of |password|'s
// UTF-8 bytes with a fresh 16-byte salt from the OS, as a 97-character PHC
// string "$argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>". Fails only when the
// OS random source or the Argon2 computation fails (with its text).
[[nodiscard]] Result<std::string> hash_lock_password(std::string_view password);

// True when |password| matches the stored PHC string |phc|. Accepts argon2d,
// argon2i and argon2id, versions 16 and 19 (19 when absent), parameters m, t,
// p (defaults 19456, 2, 1), keyid (<= 8 bytes) and data (<= 32 bytes,
// associated data); m >= 8p, t >= 1, 1 <= p <= 16777215, m and t within the
// limits above, a salt of at least 8 bytes and a hash of 10 to 64 bytes.
// Anything else — a malformed string, a wrong password — is false. The
// comparison looks at every byte.
[[nodiscard]] bool verify_lock_password(std::string_view password, std::string_view phc);

}  // namespace vb::applock
