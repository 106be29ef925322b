#pragma once
// What a reader cannot see in text. Any thread.

namespace vb::text {

// Code points Unicode calls default-ignorable (Default_Ignorable_Code_Point):
// a renderer draws nothing for them where it does not know them (soft
// hyphen, combining grapheme joiner, zero-width and bidi marks, variation
// selectors, the Hangul fillers, tags). The page scripts read the same set
// as \p{Default_Ignorable_Code_Point}; a test holds both to one list.
bool is_default_ignorable(char32_t c);

// What a reader cannot see: a default-ignorable code point or a letter
// drawn blank (is_blank_letter). Text a reader must see as it is (an
// address, a file name) takes none.
bool draws_nothing(char32_t c);

}  // namespace vb::text
