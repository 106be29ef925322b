/*
 * Reads UTF-8 with two measures of a sequence's length. The lenient one, seq_len, answers at least
 * 1 whatever it meets, so counting, cutting and trimming get through broken text; the strict one,
 * strict_len, tells well-formed from ill-formed and serves utf8_lossy and is_valid_utf8. The other
 * helpers compare bytes directly. Nothing is kept between calls, and utf8_prefix and trim answer
 * views into the caller's text, which must outlive them.
 */
#include "core/text.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace vb::text {
namespace {

// Length of the UTF-8 sequence starting at s[i], or 1 for a broken one.
std::size_t seq_len(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 1;
  // A sequence cut off by the end of the text counts as one byte; this keeps the reads below, and
  // the callers' indexes, within |s|.
  if (i + len > s.size()) return 1;
  for (std::size_t k = 1; k < len; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return 1;
  return len;
}

// Decodes the scalar at s[i] (len from seq_len).
std::uint32_t decode(std::string_view s, std::size_t i, std::size_t len) {
  const auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (len) {
    case 2: return ((b(0) & 0x1f) << 6) | (b(1) & 0x3f);
    // E3 80 80, for example, gives 0x3 << 12 with both tails zero: U+3000.
    case 3: return ((b(0) & 0x0f) << 12) | ((b(1) & 0x3f) << 6) | (b(2) & 0x3f);
    case 4: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3f) << 12) | ((b(2) & 0x3f) << 6) | (b(3) & 0x3f);
    default: return b(0);
  }
}

bool is_space(std::uint32_t c) {
  // Unicode White_Space.
  static constexpr std::array<std::uint32_t, 25> kSpaces = {
      0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20, 0x85, 0xa0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
      0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200a, 0x2028, 0x2029, 0x202f, 0x205f,
      0x3000};
  for (auto s : kSpaces)
    if (s == c) return true;
  return false;
}

// Length of the well-formed UTF-8 sequence at s[i], or 0 with |bad| set to
// the length of its maximal ill-formed subpart (at least 1).
std::size_t strict_len(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto at = [&](std::size_t k) -> int {
    // The -1 past the end lies below every |lo|, so a truncated sequence fails the range check as
    // a wrong byte does. Callers must keep i < s.size(): a -1 for the first byte would pass as
    // ASCII.
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : -1;
  };
  const int c = at(0);
  // These bounds are narrowed for the second byte only: after E0 and F0 to shut out overlong
  // forms, after ED surrogates, after F4 values above U+10FFFF.
  int need = 0, lo = 0x80, hi = 0xbf;
  if (c < 0x80) return 1;
  if (c >= 0xc2 && c <= 0xdf) need = 1;
  else if (c == 0xe0) need = 2, lo = 0xa0;
  else if (c == 0xed) need = 2, hi = 0x9f;
  else if (c >= 0xe1 && c <= 0xef) need = 2;
  else if (c == 0xf0) need = 3, lo = 0x90;
  else if (c == 0xf4) need = 3, hi = 0x8f;
  else if (c >= 0xf1 && c <= 0xf3) need = 3;
  else {
    bad = 1;
    return 0;
  }
  for (int k = 1; k <= need; ++k) {
    const int b = at(static_cast<std::size_t>(k));
    if (b < lo || b > hi) {
      // The k bytes before this one fitted and form one bad subpart; this byte is read afresh. E2
      // 82 41 gives bad = 2, then "A".
      bad = static_cast<std::size_t>(k);
      return 0;
    }
    lo = 0x80, hi = 0xbf;
  }
  return static_cast<std::size_t>(need) + 1;
}

}  // namespace

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t bad = 0;
    if (const auto len = strict_len(s, i, bad)) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += bad;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t bad = 0;
    const auto len = strict_len(s, i, bad);
    if (!len) return false;
    i += len;
  }
  return true;
}

std::string_view utf8_prefix(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < n; ++count) i += seq_len(s, i);
  return s.substr(0, i);
}

std::size_t utf8_length(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++count) i += seq_len(s, i);
  return count;
}

std::string_view trim(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    const auto len = seq_len(s, start);
    if (!is_space(decode(s, start, len))) break;
    start += len;
  }
  std::size_t end = s.size();
  while (end > start) {
    // Steps back over continuation bytes to a lead byte. In 61 E3 80 80, |begin| goes from 3 to 1,
    // the length 3 reaches |end|, and U+3000 is cut. A sequence that does not end exactly at |end|
    // is broken and stops the trimming.
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(s[begin]) & 0xc0) == 0x80) --begin;
    const auto len = seq_len(s, begin);
    if (begin + len != end || !is_space(decode(s, begin, len))) break;
    end = begin;
  }
  return s.substr(start, end - start);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  // Bytes of multi-byte characters lie outside A-Z, so they stay as they are and the length never
  // changes.
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string escape_markup(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // A single pass over the input, so the "&" of an entity just written is not escaped again.
  // Quotes are left alone.
  for (const char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // Searching on from behind the replacement lets |to| contain |from|: "a" to "aa" turns "aa" into
  // "aaaa" and stops. An empty |from| would match forever.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

bool has_control_character(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return true;
    // C1 controls are C2 80 to C2 9F in UTF-8; C2 A0, the no-break space, is not one.
    if (c == 0xc2 && i + 1 < s.size()) {
      const auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

// True for an empty |s|, so a caller that needs a value must test for that itself.
bool is_visible_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c >= 0x21 && c <= 0x7e;
  });
}

}  // namespace vb::text
