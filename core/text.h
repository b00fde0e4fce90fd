#pragma once
// Text helpers shared by every module: UTF-8 decoding with replacement, Unicode white
// space, and the printable test used when a value is shown in a message.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qmr::text {

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each maximal ill-formed subpart replaced by one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Decodes well-formed UTF-8 into code points (ill-formed parts become U+FFFD, as above).
std::u32string decode(std::string_view utf8);
// Appends one code point as UTF-8.
void append_utf8(std::string& out, char32_t c);
std::string encode(std::u32string_view text);

// Number of code points (characters) in the text.
std::size_t char_count(std::string_view utf8);

// Unicode White_Space.
bool is_white_space(char32_t c);
// Text with Unicode white space removed at both ends (trimmed), and at one end.
std::string_view trim(std::string_view utf8);
std::string_view trim_start(std::string_view utf8);
std::string_view trim_end(std::string_view utf8);
// Empty after trimming.
bool is_blank(std::string_view utf8);
// Splits at runs of Unicode white space; no empty words.
std::vector<std::string_view> split_white_space(std::string_view utf8);
// Splits at every `sep`, empty pieces kept: "a//b" is "a", "", "b"; "" is one empty piece.
std::vector<std::string_view> split_at(std::string_view s, char sep);
// The lines of a program's answer or a file: split at line feeds, a carriage return before
// one dropped; a final line feed starts no further line, and "" has none.
std::vector<std::string_view> split_lines(std::string_view s);

// Unicode's Alphabetic property (letters, letter numbers and the marks that count as
// letters), or a number (general categories Nd, Nl, No).
bool is_alphabetic_or_numeric(char32_t c);
// The character that begins at byte `pos`, and the one that ends just before it (U+FFFD
// for an ill-formed sequence; 0 when there is none).
char32_t char_at(std::string_view utf8, std::size_t pos);
char32_t char_before(std::string_view utf8, std::size_t pos);

// Unicode Grapheme_Extend (combining marks and the like).
bool is_grapheme_extend(char32_t c);
// Shown as itself in a message: not a control, not white space other than the space,
// not Grapheme_Extend, not a format, private-use, separator or unassigned code point.
bool is_printable(char32_t c);

// Unicode letters and numbers (general categories L and N), and upper case (Lu and
// Other_Uppercase).
bool is_alphanumeric(char32_t c);
bool is_uppercase(char32_t c);

// The text with each occurrence of `a` or `b` replaced by `with`.
std::string replace_either_char(std::string_view text, char a, char b, char with);
// The text with every occurrence of `pattern` (not empty) replaced by the character.
std::string replace_text_with_char(std::string_view text, std::string_view pattern, char with);

// Full Unicode lower and upper case mapping (may change the length).
std::string to_lower(std::string_view utf8);
std::string to_upper(std::string_view utf8);
// ASCII-only lower case, for words the tool compares without regard to letter case.
std::string ascii_lower(std::string_view s);

// Decimal digits with an optional leading "+", fitting 64 or 32 bits; none otherwise.
std::optional<uint64_t> plus_decimal_u64(std::string_view digits);
std::optional<uint32_t> plus_decimal_u32(std::string_view digits);

}  // namespace qmr::text
