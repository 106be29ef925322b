/*
 * Hashes the lock password with Argon2id into a PHC string and checks a password against such a
 * string. A new hash takes a fresh random salt and the kHash costs. A check goes the other way:
 * parse_phc splits the string, decodes its base64 parts and bounds its costs, and only then does
 * verify_lock_password repeat the computation with the parameters found there. Stored strings may
 * thus differ in variant, version, cost and length from those written here.
 */
#include "applock/password.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <argon2.h>
#include <fmt/format.h>
#include <openssl/crypto.h>

namespace vb::applock {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
// These bounds apply to strings being read, counted in decoded bytes; new hashes use the fixed 16
// and 32 above.
constexpr std::size_t kMinSaltBytes = 8;
constexpr std::size_t kMaxSaltBytes = 48;  // 64 base64 characters, the PHC limit
constexpr std::size_t kMinHashBytes = 10;
constexpr std::size_t kMaxHashBytes = 64;
constexpr std::size_t kMaxKeyIdBytes = 8;
constexpr std::size_t kMaxDataBytes = 32;
constexpr std::uint32_t kMaxLanes = 0xFFFFFF;

int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Unpadded standard base64, canonical only: no padding, no stray bits in the
// last character (two texts never decode to the same bytes).
std::optional<Bytes> b64_decode(std::string_view s) {
  // One character left over carries 6 bits, too few for a byte. A 16-byte salt is 22 characters:
  // 132 bits, of which the last 4 must be zero.
  if (s.size() % 4 == 1) return std::nullopt;
  Bytes out;
  out.reserve(s.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    const int v = b64_value(c);
    if (v < 0) return std::nullopt;
    // Old bits fall off the top of acc harmlessly, since fewer than 8 pending bits are carried
    // between characters.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

// Digits only, without a sign; from_chars rejects values above 32 bits. Ten characters fit
// 4294967295, and leading zeros are accepted within that length.
std::optional<std::uint32_t> parse_decimal(std::string_view s) {
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Keeps empty parts, so a doubled or trailing separator shows up as an empty part that the callers
// refuse. The views point into the caller's text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto p = s.find(sep);
    parts.push_back(s.substr(0, p));
    if (p == std::string_view::npos) break;
    s.remove_prefix(p + 1);
  }
  return parts;
}

// Parameters the string leaves out keep these defaults.
struct PhcHash {
  argon2_type type = Argon2_id;
  std::uint32_t version = ARGON2_VERSION_13;
  std::uint32_t m = kHashMemoryKib;
  std::uint32_t t = kHashPasses;
  std::uint32_t p = kHashLanes;
  Bytes data;
  Bytes salt;
  Bytes hash;
};

// Accepts the pairs in any order, each name at most once: a repeated m finds its flag already set,
// falls through the chain and is refused. On false, out may be partly filled and must be dropped.
bool read_params(std::string_view segment, PhcHash& out) {
  bool seen_m = false, seen_t = false, seen_p = false, seen_keyid = false, seen_data = false;
  for (std::string_view pair : split(segment, ',')) {
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) return false;
    const auto name = pair.substr(0, eq);
    const auto value = pair.substr(eq + 1);
    auto once = [](bool& seen) { return !std::exchange(seen, true); };
    if (name == "m" || name == "t" || name == "p") {
      const auto n = parse_decimal(value);
      if (!n) return false;
      if (name == "m" && once(seen_m)) out.m = *n;
      else if (name == "t" && once(seen_t)) out.t = *n;
      else if (name == "p" && once(seen_p)) out.p = *n;
      else return false;
    } else if (name == "keyid") {
      // Names the secret key another system hashed with; this program uses
      // none, so the id is only checked for form.
      const auto id = b64_decode(value);
      if (!once(seen_keyid) || !id || id->empty() || id->size() > kMaxKeyIdBytes) return false;
    } else if (name == "data") {
      auto data = b64_decode(value);
      if (!once(seen_data) || !data || data->empty() || data->size() > kMaxDataBytes) return false;
      out.data = std::move(*data);
    } else {
      // An unknown parameter could change the hash, so it is refused rather than skipped.
      return false;
    }
  }
  return true;
}

// "$<id>[$v=<version>][$<params>]$<salt>$<hash>"
std::optional<PhcHash> parse_phc(std::string_view text) {
  if (!text.starts_with('$')) return std::nullopt;
  const auto parts = split(text.substr(1), '$');
  if (parts.size() < 3 || parts.size() > 5) return std::nullopt;
  for (auto part : parts)
    if (part.empty()) return std::nullopt;

  PhcHash out;
  if (parts[0] == "argon2d") out.type = Argon2_d;
  else if (parts[0] == "argon2i") out.type = Argon2_i;
  else if (parts[0] == "argon2id") out.type = Argon2_id;
  else return std::nullopt;

  std::size_t next = 1;
  // Salt and hash are the last two parts, and what lies between id and salt is optional. With five
  // parts salt_at is 3, and next must go from 1 to 3 by taking a version and then parameters; with
  // three parts it is 1 and both steps are skipped. A part left over makes next miss salt_at.
  const std::size_t salt_at = parts.size() - 2;
  if (next < salt_at && parts[next].starts_with("v=")) {
    const auto v = parse_decimal(parts[next].substr(2));
    if (!v || (*v != ARGON2_VERSION_10 && *v != ARGON2_VERSION_13)) return std::nullopt;
    out.version = *v;
    ++next;
  }
  if (next < salt_at) {
    if (!read_params(parts[next], out)) return std::nullopt;
    ++next;
  }
  if (next != salt_at) return std::nullopt;

  auto salt = b64_decode(parts[salt_at]);
  auto hash = b64_decode(parts[salt_at + 1]);
  if (!salt || salt->size() < kMinSaltBytes || salt->size() > kMaxSaltBytes) return std::nullopt;
  if (!hash || hash->size() < kMinHashBytes || hash->size() > kMaxHashBytes) return std::nullopt;
  out.salt = std::move(*salt);
  out.hash = std::move(*hash);

  if (out.t < 1 || out.p < 1 || out.p > kMaxLanes) return std::nullopt;
  // Argon2 needs at least 8 KiB for each lane, so p=4 requires m=32 or more.
  if (static_cast<std::uint64_t>(out.m) < 8ull * out.p) return std::nullopt;
  // The stored string sets the cost of a check, so memory and passes are capped before anything is
  // computed.
  if (out.m > kMaxCheckMemoryKib || out.t > kMaxCheckPasses) return std::nullopt;
  return out;
}

}  // namespace

Result<std::string> hash_lock_password(std::string_view password) {
  std::array<std::uint8_t, kSaltBytes> salt{};
  std::size_t got = 0;
  // getrandom may be interrupted or return fewer bytes than asked; the loop goes on from what it
  // has.
  while (got < salt.size()) {
    const auto n = getrandom(salt.data() + got, salt.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Errc::io, fmt::format("cannot read random bytes: {}", std::strerror(errno)));
    }
    got += static_cast<std::size_t>(n);
  }
  // 97 characters and the terminating NUL.
  std::array<char, 98> encoded{};
  // The buffer fits only the present number of digits in the costs; if they grow longer, this call
  // fails with an encoding error.
  const int rc = argon2id_hash_encoded(kHashPasses, kHashMemoryKib, kHashLanes, password.data(),
                                       password.size(), salt.data(), salt.size(), kHashBytes,
                                       encoded.data(), encoded.size());
  if (rc != ARGON2_OK) return fail(Errc::internal, argon2_error_message(rc));
  return std::string(encoded.data());
}

bool verify_lock_password(std::string_view password, std::string_view phc) {
  auto parsed = parse_phc(phc);
  if (!parsed || password.size() > ARGON2_MAX_PWD_LENGTH) return false;

  // Argon2 mixes the output length into its result, so the hash is computed at the stored length,
  // not at kHashBytes. The comparison below relies on the equal sizes.
  Bytes computed(parsed->hash.size());
  Bytes pwd(password.begin(), password.end());
  argon2_context ctx{};
  ctx.out = computed.data();
  ctx.outlen = static_cast<std::uint32_t>(computed.size());
  ctx.pwd = pwd.data();
  ctx.pwdlen = static_cast<std::uint32_t>(pwd.size());
  ctx.salt = parsed->salt.data();
  ctx.saltlen = static_cast<std::uint32_t>(parsed->salt.size());
  ctx.ad = parsed->data.empty() ? nullptr : parsed->data.data();
  ctx.adlen = static_cast<std::uint32_t>(parsed->data.size());
  ctx.t_cost = parsed->t;
  ctx.m_cost = parsed->m;
  ctx.lanes = parsed->p;
  // One thread: the lanes give the same result one after the other, and a
  // stored string must not make the program start threads.
  ctx.threads = 1;
  ctx.version = parsed->version;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  const int rc = argon2_ctx(&ctx, parsed->type);
  // The default flags do not make the library clear the password, so this copy is wiped here,
  // before the result is looked at, on failure too.
  OPENSSL_cleanse(pwd.data(), pwd.size());
  if (rc != ARGON2_OK) return false;
  // Compares in constant time, so the duration does not tell how many leading bytes match.
  return CRYPTO_memcmp(computed.data(), parsed->hash.data(), computed.size()) == 0;
}

}  // namespace vb::applock
