#pragma once
// Small text helpers shared across subsystems. Any thread.

#include <string>
#include <string_view>

namespace vb::text {

// The fence a model puts around an answer it formats as a code block.
inline constexpr std::string_view kCodeFence = "```";

// The first |n| characters (Unicode scalar values) of UTF-8 text |s|. Bytes
// of a broken sequence count as one character each.
std::string_view utf8_prefix(std::string_view s, std::size_t n);

// Number of characters of UTF-8 text |s| (same counting as utf8_prefix).
std::size_t utf8_length(std::string_view s);

// |s| without leading and trailing white space (ASCII and Unicode white
// space such as U+00A0, U+3000).
std::string_view trim(std::string_view s);

// Whether |s| is empty once trimmed (trim).
bool is_blank(std::string_view s);

// Every occurrence of |from| (not empty) in |s| replaced by |to|, left to
// right; the replacement is not searched again.
void replace_all(std::string& s, std::string_view from, std::string_view to);

// ASCII lower case.
std::string ascii_lower(std::string_view s);

// An ASCII letter, A-Z or a-z.
constexpr bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// |s| with every ill-formed UTF-8 sequence (each maximal ill-formed
// subpart) replaced by U+FFFD, as decoders of the web do.
std::string utf8_lossy(std::string_view s);

// True when |s| is well-formed UTF-8 (no overlong forms, no surrogates).
bool is_valid_utf8(std::string_view s);

// Whether UTF-8 text |s| holds a control character: U+0000-U+001F, U+007F
// or a C1 control U+0080-U+009F.
bool has_control_character(std::string_view s);

// Whether |s| is only visible ASCII (U+0021-U+007E): nothing that ends or
// splits a header line or a token.
bool is_visible_ascii(std::string_view s);

// |s| with "&", "<" and ">" written as the markup entities "&amp;",
// "&lt;" and "&gt;", for services that read text as markup.
std::string escape_markup(std::string_view s);

}  // namespace vb::text
