#pragma once
// What a reader cannot see in text: one table of the characters that draw
// nothing, the default-ignorable ones and the letters drawn blank. The page
// scripts and local pages hold the same two lists (a test holds each side to
// tests/fixtures/default-ignorable.txt and tests/fixtures/blank-letters.txt).
// Any thread.

#include <string>
#include <string_view>

namespace vb::text {

// Code points Unicode calls default-ignorable (Default_Ignorable_Code_Point):
// a renderer draws nothing for them where it does not know them (soft
// hyphen, combining grapheme joiner, zero-width and bidi marks, variation
// selectors, the Hangul fillers, tags). The page scripts read the same set
// as \p{Default_Ignorable_Code_Point}.
bool is_default_ignorable(char32_t c);

// Letters and signs that draw nothing though they are neither white space
// nor default-ignorable, and the Hangul fillers (default-ignorable too): the
// blank Braille pattern (U+2800), the Khitan small script filler (U+16FE4)
// and the musical null notehead (U+1D159).
bool is_blank_letter(char32_t c);

// What a reader cannot see: a default-ignorable code point or a blank
// letter. Text a reader must see as it is (an address, a file name) takes
// none.
bool draws_nothing(char32_t c);

// What does not show as what it is in a line of text: controls, format
// characters (zero-width characters, bidi marks and overrides, the byte
// order mark), the line and paragraph separators, and what draws nothing.
bool is_unseen_in_line(char32_t c);

// |s| as one line that reads as it shows: ill-formed UTF-8 replaced by
// U+FFFD, every is_unseen_in_line character left out ("a" RLO "fdp.exe"
// reads "afdp.exe", not "aexe.pdf"; no line break moves what follows out of
// view).
std::string visible_line(std::string_view s);

}  // namespace vb::text
