/*
 * Classifies code points by one table of inclusive ranges and filters text with the result. find
 * looks a character up, the predicates read the kind of the range it met, and is_unseen_in_line
 * adds GLib's general categories. visible_line repairs the text first, then drops what that last
 * test names.
 */
#include "core/unseen.h"

#include <glib.h>

#include <algorithm>
#include <iterator>

#include "core/text.h"

namespace vb::text {
namespace {

// |both| makes a range answer yes to is_default_ignorable and is_blank_letter alike, since each of
// them only rules out the other's kind.
enum class Kind { default_ignorable, blank_letter, both };

struct Range {
  char32_t first, last;
  Kind kind;
};

// Every character that draws nothing, in code point order.
constexpr Range kDrawNothing[] = {
    {0x00ad, 0x00ad, Kind::default_ignorable},   {0x034f, 0x034f, Kind::default_ignorable},
    {0x061c, 0x061c, Kind::default_ignorable},   {0x115f, 0x1160, Kind::both},
    {0x17b4, 0x17b5, Kind::default_ignorable},   {0x180b, 0x180f, Kind::default_ignorable},
    {0x200b, 0x200f, Kind::default_ignorable},   {0x202a, 0x202e, Kind::default_ignorable},
    {0x2060, 0x206f, Kind::default_ignorable},   {0x2800, 0x2800, Kind::blank_letter},
    {0x3164, 0x3164, Kind::both},                {0xfe00, 0xfe0f, Kind::default_ignorable},
    {0xfeff, 0xfeff, Kind::default_ignorable},   {0xffa0, 0xffa0, Kind::both},
    {0xfff0, 0xfff8, Kind::default_ignorable},   {0x16fe4, 0x16fe4, Kind::blank_letter},
    {0x1bca0, 0x1bca3, Kind::default_ignorable}, {0x1d159, 0x1d159, Kind::blank_letter},
    {0x1d173, 0x1d17a, Kind::default_ignorable}, {0xe0000, 0xe0fff, Kind::default_ignorable},
};

const Range* find(char32_t c) {
  const auto it = std::find_if(std::begin(kDrawNothing), std::end(kDrawNothing),
                               [c](const Range& r) { return c >= r.first && c <= r.last; });
  return it == std::end(kDrawNothing) ? nullptr : it;
}

}  // namespace

bool is_default_ignorable(char32_t c) {
  const Range* r = find(c);
  return r && r->kind != Kind::blank_letter;
}

bool is_blank_letter(char32_t c) {
  const Range* r = find(c);
  return r && r->kind != Kind::default_ignorable;
}

bool draws_nothing(char32_t c) { return find(c) != nullptr; }

bool is_unseen_in_line(char32_t c) {
  // Neither test is enough alone: a line feed is a control but not in the table, while U+2800 is a
  // symbol by category and only the table catches it.
  const GUnicodeType type = g_unichar_type(static_cast<gunichar>(c));
  return type == G_UNICODE_CONTROL || type == G_UNICODE_FORMAT || type == G_UNICODE_LINE_SEPARATOR ||
         type == G_UNICODE_PARAGRAPH_SEPARATOR || draws_nothing(c);
}

std::string visible_line(std::string_view s) {
  // GLib's reading and stepping below need valid UTF-8, so the repair must come first. The U+FFFD
  // it puts in is kept.
  const std::string valid = utf8_lossy(s);
  std::string out;
  out.reserve(valid.size());
  // Bounded by size rather than by a NUL, so an embedded NUL is dropped as a control and the text
  // after it survives. Tabs go too: "a", tab, "b" becomes "ab".
  for (const char* p = valid.data(); p < valid.data() + valid.size(); p = g_utf8_next_char(p)) {
    if (!is_unseen_in_line(g_utf8_get_char(p))) out.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
  }
  return out;
}

}  // namespace vb::text
