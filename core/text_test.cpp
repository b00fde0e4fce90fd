/*
 * Pins down the edge cases of the shared text helpers, mostly with tables that pair an input with
 * its expected result. The inputs sit on both sides of a boundary, such as the last value that
 * fits an integer, or a space that counts as white space next to one that does not. Most tables
 * stream the input into the failure message, so a broken row names itself. The tests share no
 * state and can run in any order.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qmr::text {
namespace {

TEST(Text, LossyReplacesEachMaximalIllFormedSubpartOnce) {
  // In the row with FF, the literal is split before "b" because a hex escape takes every hex digit
  // that follows, and "b" is one.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      // A truncated three-byte sequence is one subpart.
      {"\xE2\x82", "\xEF\xBF\xBD"},
      {"\xE2\x82x", "\xEF\xBF\xBDx"},
      // A surrogate encoding: ED A0 is ill-formed at the second byte, so three subparts.
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      // Overlong: C0 and AF are separate subparts.
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << testing::PrintToString(c.in);
    // Validity and replacement must agree: text is well formed exactly when the lossy conversion
    // leaves it unchanged.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
}

TEST(Text, TrimUsesUnicodeWhiteSpace) {
  EXPECT_EQ(trim(" \t\u00A0x y\u3000\n"), "x y");
  EXPECT_EQ(trim("\u200Bx"), "\u200Bx");  // zero width space is not White_Space
  EXPECT_TRUE(is_blank("\u2003 \r\n"));
  EXPECT_FALSE(is_blank(" a "));
  EXPECT_EQ(trim(""), "");
  // The words are views, which stay usable here because a string literal lives as long as the
  // program.
  std::vector<std::string_view> words = split_white_space("  a\u2002bc\t d ");
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0], "a");
  EXPECT_EQ(words[1], "bc");
  EXPECT_EQ(words[2], "d");
}

TEST(Text, SplitAtKeepsEmptyPieces) {
  using Pieces = std::vector<std::string_view>;
  // N separators give N + 1 pieces, so the four slashes of "/a//b/" give five, three of them
  // empty.
  const std::pair<std::string_view, Pieces> cases[] = {
      {"", {""}}, {"a", {"a"}}, {"a/b", {"a", "b"}}, {"/a//b/", {"", "a", "", "b", ""}}};
  for (const auto& [in, pieces] : cases) EXPECT_EQ(split_at(in, '/'), pieces) << in;
}

TEST(Text, SplitLinesDropsACarriageReturnOnlyBeforeALineFeed) {
  using Lines = std::vector<std::string_view>;
  // The last "\r" of "a\r\nb\r" has no line feed after it and stays in the line. "\r\n" is one
  // empty line, while "" is no line at all.
  const std::pair<std::string_view, Lines> cases[] = {
      {"", {}},           {"a", {"a"}},          {"a\n", {"a"}},     {"a\n\nb", {"a", "", "b"}},
      {"a\r\nb\r", {"a", "b\r"}}, {"\r\n", {""}}};
  for (const auto& [in, lines] : cases) EXPECT_EQ(split_lines(in), lines) << in;
}

TEST(Text, PrintableClasses) {
  struct Case {
    char32_t c;
    bool printable;
  } cases[] = {
      {U'a', true},     {U' ', true},      {U'\u00E9', true}, {U'\u4E2D', true},
      {0x1F600, true},  {U'\n', false},    {0x7F, false},     {0x85, false},
      {0xA0, false},    {0x2028, false},   {0x200B, false},   {0xE000, false},
      {0x0301, false},  {0x0378, false},   {0xFEFF, false},   {0x3000, false},
  };
  // The cast is needed because C++20 deletes the stream operator for char32_t on narrow streams.
  for (const auto& c : cases) EXPECT_EQ(is_printable(c.c), c.printable) << std::hex << static_cast<uint32_t>(c.c);
  EXPECT_TRUE(is_grapheme_extend(0x0301));
  // U+200C is a format character by category, yet it has the Grapheme_Extend property, so category
  // alone cannot decide this test.
  EXPECT_TRUE(is_grapheme_extend(0x200C));
  EXPECT_FALSE(is_grapheme_extend(U'a'));
}

TEST(Text, LetterDigitAndUpperCaseClasses) {
  for (char32_t c : {U'a', U'Z', U'7', U'\u00E9', U'\u4E2D', U'\u0663', U'\u00BD'})
    EXPECT_TRUE(is_alphanumeric(c)) << std::hex << static_cast<uint32_t>(c);
  for (char32_t c : {U'.', U' ', U'_', U'\u00A0', U'\u2014', char32_t{0x1F600}})
    EXPECT_FALSE(is_alphanumeric(c)) << std::hex << static_cast<uint32_t>(c);
  // U+2160 is a letter number and U+24B6 a symbol; both are upper case only through
  // Other_Uppercase. The title-case U+01C5 below is not upper case.
  for (char32_t c : {U'A', U'\u00C4', U'\u0394', U'\u2160', U'\u24B6'}) EXPECT_TRUE(is_uppercase(c));
  for (char32_t c : {U'a', U'\u00DF', U'1', U'\u01C5'}) EXPECT_FALSE(is_uppercase(c));
}

TEST(Text, Replacements) {
  EXPECT_EQ(replace_either_char("my.app:2", '.', ':', '_'), "my_app_2");
  // Replacement is a single pass. In "\r\r\n\n" the middle pair becomes "\n", and the "\r" left
  // before it forms a new "\r\n" that is not replaced again.
  EXPECT_EQ(replace_text_with_char("a\r\nb\r\r\n\n", "\r\n", '\n'), "a\nb\r\n\n");
}

TEST(Text, AlphabeticOrNumericAndNeighbours) {
  // U+0E31 is a combining vowel sign that has the Alphabetic property, whereas the accent U+0301
  // in the next list is a mark without it.
  for (char32_t c : {U'a', U'Z', U'7', U'\u00e9', U'\u0416', U'\u4e2d', U'\u0663', U'\u2167',
                     U'\u00bd', U'\u0e31'}) {
    EXPECT_TRUE(is_alphabetic_or_numeric(c)) << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'_', U'-', U'.', U'/', U' ', U'\u2192', U'\u00a0', U'\u0301', U'\uFFFD'}) {
    EXPECT_FALSE(is_alphabetic_or_numeric(c)) << static_cast<unsigned>(c);
  }
  // Characters begin at bytes 0, 1 and 3, and the text ends at 6, so char_at(6) and char_before(0)
  // both find nothing and give 0.
  const std::string s = "a\u00e9\u2192";  // 1 + 2 + 3 bytes
  EXPECT_EQ(char_at(s, 0), U'a');
  EXPECT_EQ(char_at(s, 1), U'\u00e9');
  EXPECT_EQ(char_at(s, 3), U'\u2192');
  EXPECT_EQ(char_at(s, 6), 0u);
  EXPECT_EQ(char_before(s, 0), 0u);
  EXPECT_EQ(char_before(s, 1), U'a');
  EXPECT_EQ(char_before(s, 3), U'\u00e9');
  EXPECT_EQ(char_before(s, 6), U'\u2192');
  EXPECT_EQ(char_before("\xe2\x86", 2), U'\uFFFD');
}

TEST(Text, FullCaseMapping) {
  EXPECT_EQ(to_lower("ÄBC Straße"), "äbc straße");
  EXPECT_EQ(to_upper("straße"), "STRASSE");
  // One character becomes two here, "i" and a combining dot, so callers cannot assume that lower
  // casing keeps the length.
  EXPECT_EQ(to_lower("İ"), "i\u0307");
  EXPECT_EQ(ascii_lower("ÄbC"), "Äbc");
  EXPECT_EQ(char_count("aé中😀"), 4u);
}

TEST(Text, PlusDecimalReaders) {
  struct Case {
    std::string_view text;
    std::optional<uint64_t> u64;
    std::optional<uint32_t> u32;
  };
  // The largest 64-bit value and the two rows after it all have 20 digits, so counting digits is
  // not enough to detect overflow. Leading zeros are accepted, as "0007" shows.
  for (const Case& c : std::vector<Case>{
           {"0", 0, 0},
           {"+42", 42, 42},
           {"0007", 7, 7},
           {"4294967295", 4294967295u, 4294967295u},
           {"4294967296", 4294967296u, std::nullopt},
           {"18446744073709551615", UINT64_MAX, std::nullopt},
           {"18446744073709551616", std::nullopt, std::nullopt},
           {"99999999999999999999", std::nullopt, std::nullopt},
           {"", std::nullopt, std::nullopt},
           {"+", std::nullopt, std::nullopt},
           {"-1", std::nullopt, std::nullopt},
           {"++1", std::nullopt, std::nullopt},
           {" 1", std::nullopt, std::nullopt},
           {"1x", std::nullopt, std::nullopt},
       }) {
    EXPECT_EQ(plus_decimal_u64(c.text), c.u64) << c.text;
    EXPECT_EQ(plus_decimal_u32(c.text), c.u32) << c.text;
  }
}

}  // namespace
}  // namespace qmr::text
