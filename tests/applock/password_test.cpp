/*
 * Checks password hashing and verification for the app lock against Argon2 strings built apart
 * from the code under test. A test fills Argon2Params, phc turns them into a salt and a hash
 * through raw_hash and b64, and verify_lock_password must accept or refuse the resulting text. The
 * costs are stated twice, once in the parameters and once in the head text, and nothing compares
 * the two, so a test may make them differ on purpose.
 */
#include "applock/password.h"

#include <gtest/gtest.h>

#include <argon2.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace vb::applock {
namespace {

// Base64 without padding. Bytes 1 to 5 are 40 bits: six full groups, then 4 bits left over, 0101,
// which are shifted to 010100 and give the U that ends AQIDBAU.
std::string b64(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (auto b : bytes) {
    // Bits already written out stay in the accumulator and fall off the top, which is well defined
    // for an unsigned type. At most 12 bits are ever pending, so none still needed are lost.
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(acc >> bits) & 0x3F]);
    }
  }
  if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 0x3F]);
  return out;
}

struct Argon2Params {
  argon2_type type = Argon2_id;
  std::uint32_t version = ARGON2_VERSION_13;
  std::uint32_t m = 64, t = 1, p = 1;
  std::vector<std::uint8_t> ad;
  std::size_t salt_len = 16, hash_len = 32;
};

// The raw Argon2 output of |password| under |s|, computed by the reference
// library on its own (not through the code under test); zeros for costs the
// library itself refuses.
std::vector<std::uint8_t> raw_hash(const std::string& password, const Argon2Params& s, const std::vector<std::uint8_t>& salt) {
  std::vector<std::uint8_t> out(s.hash_len);
  std::vector<std::uint8_t> pwd(password.begin(), password.end());
  // The context takes a non-const pointer, so the associated data is copied instead of being
  // pointed at inside the const parameters.
  auto ad = s.ad;
  // Zeroing the context leaves the secret empty, the flags clear and the allocator callbacks null,
  // so the library uses its own allocation.
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<std::uint32_t>(out.size());
  ctx.pwd = pwd.data();
  ctx.pwdlen = static_cast<std::uint32_t>(pwd.size());
  ctx.salt = const_cast<std::uint8_t*>(salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.ad = ad.empty() ? nullptr : ad.data();
  ctx.adlen = static_cast<std::uint32_t>(ad.size());
  ctx.t_cost = s.t;
  ctx.m_cost = s.m;
  ctx.lanes = s.p;
  ctx.threads = s.p;
  ctx.version = s.version;
  // With zeros in place of a hash, phc can still build a well-shaped string for refused input such
  // as 9 lanes with 64 KiB.
  if (argon2_ctx(&ctx, s.type) != ARGON2_OK) std::fill(out.begin(), out.end(), 0);
  return out;
}

// "$<id>$<head>$<salt>$<hash>" where |head| is written by the caller.
std::string phc(const std::string& password, const Argon2Params& s, const std::string& head) {
  std::vector<std::uint8_t> salt(s.salt_len);
  // The salt is fixed (1, 8, 15 and so on), so equal arguments give equal strings.
  for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return "$" + std::string(argon2_type2string(s.type, 0)) + head + "$" + b64(salt) + "$" +
         b64(raw_hash(password, s, salt));
}

TEST(LockPassword, HashesAreFreshlySaltedAndBothVerify) {
  auto a = hash_lock_password("abcd");
  auto b = hash_lock_password("abcd");
  ASSERT_TRUE(a && b);
  // The prefix takes 31 characters, the 16-byte salt 22, the separator 1 and the 32-byte hash 43,
  // which makes 97.
  EXPECT_EQ(a->size(), 97u);
  EXPECT_TRUE(a->starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << *a;
  EXPECT_EQ(a->find('$', 31), 31u + 22u);  // 22 salt characters, then 43 hash characters
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(verify_lock_password("abcd", *a));
  EXPECT_TRUE(verify_lock_password("abcd", *b));
  EXPECT_FALSE(verify_lock_password("abce", *a));
  EXPECT_FALSE(verify_lock_password("", *a));

  auto wide = hash_lock_password("пароль 密码");
  ASSERT_TRUE(wide);
  EXPECT_TRUE(verify_lock_password("пароль 密码", *wide));
}

TEST(LockPassword, ForeignArgon2StringsAreHonouredWithTheCostsTheyName) {
  // Written by the reference library's own encoder: argon2i, version 16.
  std::vector<std::uint8_t> salt(16, 0x5a);
  std::string pwd = "hunter2";
  // The length includes the terminating null, which is where the string built from this buffer
  // below stops.
  std::vector<char> encoded(argon2_encodedlen(3, 4096, 1, 16, 32, Argon2_i));
  ASSERT_EQ(argon2_hash(3, 4096, 1, pwd.data(), pwd.size(), salt.data(), salt.size(), nullptr, 32,
                        encoded.data(), encoded.size(), Argon2_i, ARGON2_VERSION_10),
            ARGON2_OK);
  const std::string v16(encoded.data());
  ASSERT_TRUE(v16.starts_with("$argon2i$v=16$m=4096,t=3,p=1$")) << v16;
  EXPECT_TRUE(verify_lock_password("hunter2", v16));
  EXPECT_FALSE(verify_lock_password("hunter3", v16));

  Argon2Params d;
  d.type = Argon2_d;
  d.p = 2;
  d.ad = {1, 2, 3, 4, 5};
  // A 10-byte hash and an 8-byte salt are the shortest accepted; the next test has 9 and 7
  // refused. The keyid in the head is not given to raw_hash, so the match also shows that it takes
  // no part in the hash.
  d.hash_len = 10;
  d.salt_len = 8;
  EXPECT_TRUE(verify_lock_password("pw", phc("pw", d, "$v=19$m=64,t=1,p=2,keyid=AAEC,data=AQIDBAU")));
  // Parameters in another order; the associated data takes part in the hash.
  EXPECT_TRUE(verify_lock_password("pw", phc("pw", d, "$v=19$data=AQIDBAU,p=2,t=1,m=64")));
  // The hash was still made with the associated data, so leaving it out of the head must give a
  // mismatch.
  EXPECT_FALSE(verify_lock_password("pw", phc("pw", d, "$v=19$m=64,t=1,p=2")));

  Argon2Params sixty_four;
  sixty_four.hash_len = 64;
  EXPECT_TRUE(verify_lock_password("pw", phc("pw", sixty_four, "$v=19$m=64,t=1,p=1")));
  // No version means 19; no parameters mean m=19456, t=2, p=1.
  EXPECT_TRUE(verify_lock_password("pw", phc("pw", Argon2Params{}, "$m=64,t=1,p=1")));
  Argon2Params defaults;
  defaults.m = 19456;
  defaults.t = 2;
  EXPECT_TRUE(verify_lock_password("pw", phc("pw", defaults, "$v=19")));
}

TEST(LockPassword, MalformedOrUnacceptableStringsAreMismatches) {
  // The version field stays at 19 and only the head says 18, so a verifier that ignored the number
  // would find a matching hash and fail the test.
  Argon2Params v18;
  Argon2Params short_salt;
  short_salt.salt_len = 7;
  Argon2Params short_hash;
  short_hash.hash_len = 9;
  Argon2Params long_hash;
  // The library can compute hashes of 9 and 65 bytes, so those two strings carry true hashes and
  // only the length rule can refuse them.
  long_hash.hash_len = 65;
  Argon2Params lanes;
  lanes.p = 9;
  const std::string good = phc("pw", Argon2Params{}, "$v=19$m=64,t=1,p=1");
  // This must hold first: several cases below are edits of this string, and their refusal means
  // something only if the unedited one verifies.
  ASSERT_TRUE(verify_lock_password("pw", good));

  const std::string cases[] = {
      "",
      "$",
      "$2b$10$N9qo8uLOickgx2ZMRZoMyeIjZAgcfl7p92ldGxad68LJZdL17lhWy",
      "$scrypt$ln=4,r=8,p=1$c2FsdHNhbHQ$aGFzaGhhc2hoYXNoaGFzaA",
      phc("pw", v18, "$v=18$m=64,t=1,p=1"),
      phc("pw", Argon2Params{}, "$v=19$m=64,t=1,p=1,x=1"),       // unknown parameter
      phc("pw", Argon2Params{}, "$v=19$m=64,m=64,t=1,p=1"),      // parameter twice
      phc("pw", Argon2Params{}, "$v=19$m=64,t=1,p=1,keyid=AAECAwQFBgcI"),  // key id of 9 bytes
      phc("pw", lanes, "$v=19$m=64,t=1,p=9"),            // m < 8p
      phc("pw", Argon2Params{}, "$v=19$m=64,t=0,p=1"),
      phc("pw", short_salt, "$v=19$m=64,t=1,p=1"),
      phc("pw", short_hash, "$v=19$m=64,t=1,p=1"),
      phc("pw", long_hash, "$v=19$m=64,t=1,p=1"),
      phc("pw", Argon2Params{}, "$v=19$m=+64,t=1,p=1"),
      good + "=",                                        // padded base64
      good + "$extra",
      good.substr(0, good.rfind('$')),                   // no hash
      "$ARGON2ID" + good.substr(9),
  };
  for (const auto& c : cases) EXPECT_FALSE(verify_lock_password("pw", c)) << c;
}

TEST(LockPassword, StoredCostsOverTheLimitsAreRefusedUnchecked) {
  Argon2Params at_limit;
  // 8 KiB is the least Argon2 allows for one lane, which keeps a run with the maximum number of
  // passes cheap.
  at_limit.m = 8;
  at_limit.t = kMaxCheckPasses;
  EXPECT_TRUE(verify_lock_password("pw", phc("pw", at_limit, "$v=19$m=8,t=" + std::to_string(kMaxCheckPasses) + ",p=1")));

  Argon2Params passes = at_limit;
  // The hash is computed with the extra pass, so it would match if the limit were not applied.
  passes.t = kMaxCheckPasses + 1;
  EXPECT_FALSE(verify_lock_password("pw", phc("pw", passes, "$v=19$m=8,t=" + std::to_string(passes.t) + ",p=1")));

  Argon2Params memory;
  // phc computes this hash as well, so the test itself needs slightly more memory than the limit.
  memory.m = kMaxCheckMemoryKib + 8;
  EXPECT_FALSE(verify_lock_password("pw", phc("pw", memory, "$v=19$m=" + std::to_string(memory.m) + ",t=1,p=1")));
}

}  // namespace
}  // namespace vb::applock
