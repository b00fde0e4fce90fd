/*
 * Decodes, classifies, trims, splits and re-cases UTF-8 text. The functions that look at whole
 * characters go through decode_one, which moves an index forward by at least one byte per call, so
 * their loops end even on ill-formed input; append_utf8 is the way back. Character classes beyond
 * ASCII are mostly looked up by binary search in the included tables, which must stay sorted. The
 * trimming and splitting functions return views into the caller's text, which must outlive them.
 * No state is kept between calls.
 */
#include "core/text.h"

#include <algorithm>

namespace qmr::text {
namespace {

// Both ends belong to the range.
struct Range {
  char32_t lo, hi;
};
// One character may map to as many as three; a zero marks an unused place and is skipped by
// map_case.
struct CaseEntry {
  char32_t cp;
  char32_t to[3];
};

#include "core/unicode_tables.inc"
#include "core/unicode_alphabetic_numeric.inc"

// Needs ranges sorted by lo that do not overlap. The search finds the first range starting after
// c, so only the one before it can hold c. With 10-20 and 30-40, c = 25 stops at 30, steps back to
// 10-20 and fails as 25 > 20. If no range starts at or before c, there is nothing to step back to.
template <std::size_t N>
bool in_ranges(const Range (&table)[N], char32_t c) {
  auto it = std::upper_bound(std::begin(table), std::end(table), c,
                             [](char32_t v, const Range& r) { return v < r.lo; });
  if (it == std::begin(table)) return false;
  --it;
  return c <= it->hi;
}

// Decodes one scalar at `i` following the well-formed byte table of UTF-8. On an
// ill-formed sequence it gives U+FFFD and consumes the maximal subpart (at least one
// byte), so that each such subpart becomes exactly one replacement character.
char32_t decode_one(std::string_view s, std::size_t& i, bool& ok) {
  // The first byte is read without a check, so the caller must make sure that i < s.size(). The
  // cast matters because char may be signed.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c0 = b(i);
  ok = true;
  if (c0 < 0x80) {
    ++i;
    return c0;
  }
  int need = 0;
  char32_t cp = 0;
  // Bounds for the second byte only; later bytes always range from 0x80 to 0xBF. The narrower
  // bounds set below shut out overlong forms (after E0 and F0), surrogates (after ED) and values
  // above U+10FFFF (after F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    need = 1;
    cp = c0 & 0x1F;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    need = 2;
    cp = c0 & 0x0F;
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    need = 3;
    cp = c0 & 0x07;
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;
  } else {
    // Reached by a continuation byte with no lead before it, by C0 and C1, which could only start
    // overlong forms, and by F5 and above.
    ok = false;
    ++i;
    return 0xFFFD;
  }
  std::size_t j = i + 1;
  for (int k = 0; k < need; ++k, ++j) {
    if (j >= s.size()) {
      ok = false;
      i = j;
      return 0xFFFD;
    }
    unsigned char c = b(j);
    unsigned char l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
    // The byte that does not fit is not consumed; the next call starts on it. E2 82 41 gives one
    // U+FFFD for the first two bytes and then "A".
    if (c < l || c > h) {
      ok = false;
      i = j;
      return 0xFFFD;
    }
    // Each continuation byte adds six bits: C3 A9 gives 0x03 shifted by six, plus 0x29, which is
    // U+00E9.
    cp = (cp << 6) | (c & 0x3F);
  }
  i = j;
  return cp;
}

// The table must be sorted by cp. A character without an entry is copied, and ill-formed bytes
// come out as U+FFFD. Each character is mapped by itself, without regard to its neighbours or the
// language, and the result may differ in length from the input.
template <std::size_t N>
std::string map_case(std::string_view utf8, const CaseEntry (&table)[N]) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  bool ok;
  while (i < utf8.size()) {
    char32_t c = decode_one(utf8, i, ok);
    auto it = std::lower_bound(std::begin(table), std::end(table), c,
                               [](const CaseEntry& e, char32_t v) { return e.cp < v; });
    if (it != std::end(table) && it->cp == c) {
      for (char32_t m : it->to)
        if (m) append_utf8(out, m);
    } else {
      append_utf8(out, c);
    }
  }
  return out;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  bool ok = true;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    decode_one(bytes, i, ok);
    if (!ok) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  // A replacement character takes three bytes and may stand for a single one, so the result can
  // outgrow the input; the extra 8 is only a head start.
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  bool ok;
  while (i < bytes.size()) append_utf8(out, decode_one(bytes, i, ok));
  return out;
}

std::u32string decode(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  bool ok;
  while (i < utf8.size()) out.push_back(decode_one(utf8, i, ok));
  return out;
}

// Does not check c: the caller must pass a scalar value, such as decode_one returns, for the
// output to be valid UTF-8.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // U+20AC becomes E2 82 AC: the top 4 bits, then twice 6 bits.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

// Counts an ill-formed subpart as one character, so the result equals the length of what decode
// returns.
std::size_t char_count(std::string_view utf8) {
  std::size_t n = 0, i = 0;
  bool ok;
  while (i < utf8.size()) {
    decode_one(utf8, i, ok);
    ++n;
  }
  return n;
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // The zero width space, U+200B, lies just past this range and does not count as white space.
      return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {
// Length in bytes of the white space character at the start of s, or 0.
std::size_t ws_prefix(std::string_view s) {
  if (s.empty()) return 0;
  std::size_t i = 0;
  bool ok;
  char32_t c = decode_one(s, i, ok);
  return ok && is_white_space(c) ? i : 0;
}
// Length in bytes of the white space character at the end of s, or 0.
std::size_t ws_suffix(std::string_view s) {
  if (s.empty()) return 0;
  std::size_t start = s.size() - 1;
  // Step back over continuation bytes, at most three.
  for (int k = 0; k < 3 && start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80; ++k)
    --start;
  std::size_t i = start;
  bool ok;
  char32_t c = decode_one(s, i, ok);
  // The decoded character must end exactly at the end of s. For a space followed by a stray 0x80,
  // the step back lands on the space, which ends one byte early; without this test both bytes
  // would be trimmed.
  return ok && i == s.size() && is_white_space(c) ? s.size() - start : 0;
}
}  // namespace

std::string_view trim_start(std::string_view s) {
  while (std::size_t n = ws_prefix(s)) s.remove_prefix(n);
  return s;
}

std::string_view trim_end(std::string_view s) {
  while (std::size_t n = ws_suffix(s)) s.remove_suffix(n);
  return s;
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool is_blank(std::string_view s) { return trim_start(s).empty(); }

// Runs of white space separate words without giving empty ones, also at either end. Ill-formed
// bytes count as part of a word.
std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0, word_start = std::string_view::npos;
  while (i < s.size()) {
    // Kept before decode_one moves i past the character, because a word ends where the white space
    // begins.
    std::size_t at = i;
    bool ok;
    char32_t c = decode_one(s, i, ok);
    bool ws = ok && is_white_space(c);
    if (ws && word_start != std::string_view::npos) {
      words.push_back(s.substr(word_start, at - word_start));
      word_start = std::string_view::npos;
    } else if (!ws && word_start == std::string_view::npos) {
      word_start = at;
    }
  }
  if (word_start != std::string_view::npos) words.push_back(s.substr(word_start));
  return words;
}

// Keeps empty parts, so there is one part more than there are separators: "a,,b" gives three, "a,"
// gives two and an empty text gives one empty part.
std::vector<std::string_view> split_at(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> lines;
  while (!s.empty()) {
    const std::size_t lf = s.find('\n');
    std::string_view line = s.substr(0, lf);
    // A carriage return is dropped only before a line feed: "a\r\nb\r" gives "a" and "b\r". A
    // final line feed adds no empty line, and an empty text has no lines.
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    s.remove_prefix(lf + 1);
  }
  return lines;
}

bool is_alphabetic_or_numeric(char32_t c) {
  // Setting bit 0x20 turns an ASCII capital into its small letter, so one range test covers both.
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  return in_ranges(kAlphabeticOrNumeric, c);
}

// pos is a byte offset, passed by value, so the caller's position does not move. Past the end the
// answer is 0, the same as for a NUL character in the text.
char32_t char_at(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return 0;
  bool ok;
  return decode_one(s, pos, ok);
}

char32_t char_before(std::string_view s, std::size_t pos) {
  if (pos == 0 || pos > s.size()) return 0;
  std::size_t start = pos - 1;
  for (int k = 0; k < 3 && start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80; ++k)
    --start;
  std::size_t i = start;
  bool ok;
  char32_t c = decode_one(s, i, ok);
  // U+FFFD is returned for ill-formed bytes and also when pos lies inside a character, since
  // decoding then does not end at pos.
  return ok && i == pos ? c : U'\uFFFD';
}

bool is_grapheme_extend(char32_t c) { return c >= 0x300 && in_ranges(kGraphemeExtend, c); }

bool is_printable(char32_t c) {
  if (c >= 0x20 && c < 0x7F) return true;
  // The table lists what is not printable, so a character it does not mention counts as printable.
  // Control characters and 0x7F miss the shortcut above and are looked up here.
  return !in_ranges(kNonPrintable, c);
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return in_ranges(kAlphanumeric, c);
}

bool is_uppercase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return in_ranges(kUppercase, c);
}

// Works byte by byte, so a, b and with should be ASCII; other values could match inside a longer
// character.
std::string replace_either_char(std::string_view text, char a, char b, char with) {
  std::string out(text);
  for (char& c : out)
    if (c == a || c == b) c = with;
  return out;
}

std::string replace_text_with_char(std::string_view text, std::string_view pattern, char with) {
  // An empty pattern would be found at every position without moving at forward, and the loop
  // would not end.
  if (pattern.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (;;) {
    auto hit = text.find(pattern, at);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(at, hit - at));
    out.push_back(with);
    // The search goes on behind the match, so matches do not overlap: "aaa" with pattern "aa"
    // gives the new character and then "a".
    at = hit + pattern.size();
  }
  out.append(text.substr(at));
  return out;
}

std::string to_lower(std::string_view utf8) { return map_case(utf8, kLower); }
std::string to_upper(std::string_view utf8) { return map_case(utf8, kUpper); }

// Leaves bytes from 0x80 up alone, so the length and all byte offsets stay the same.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Accepts one leading plus sign and otherwise digits only: "+7" gives 7, while "", "+", "++7",
// "-7" and " 7" give none.
std::optional<uint64_t> plus_decimal_u64(std::string_view digits) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, since the product itself could wrap around. With n =
    // 1844674407370955161 a next digit 5 gives the largest 64-bit value and passes; a 6 is
    // refused.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

std::optional<uint32_t> plus_decimal_u32(std::string_view digits) {
  auto n = plus_decimal_u64(digits);
  if (!n || *n > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(*n);
}

}  // namespace qmr::text
