/*
 * Checks the exact bytes of refusals and quoted values, since programs read the JSON form.
 * Refusals are built through the helpers and compared as whole strings, and the printed form is
 * captured from standard error with the process-wide switch off and then on. A table runs every
 * sample value through both quoting helpers, which escape the same input differently.
 */
#include "core/coded.h"

#include <gtest/gtest.h>

#include <string>

namespace qmr {
namespace {

TEST(RefusalJson, HasFixedShapeWithSortedParams) {
  EXPECT_EQ(refusal_json(make_refusal("qmr: no", "refused")),
            R"({"refusal":{"code":"refused","params":{},"text":"qmr: no"}})");

  // The keys go in as tool, file, line and come out as file, line, tool, because Params is a
  // sorted map.
  RefusalCode code{"tools-line-wrong", {}};
  code = refusal_param(std::move(code), "tool", "codex");
  code = refusal_param_string(std::move(code), "file", "/t/\"tools\"");
  code = refusal_param(std::move(code), "line", "12");
  code = refusal_param(std::move(code), "tool", "claude");  // replaces the first value
  Refusal r{"qmr: bad\tline \\ \"x\" \x1b", code.code, code.params};
  EXPECT_EQ(refusal_json(r),
            R"({"refusal":{"code":"tools-line-wrong","params":{"file":"/t/\"tools\"",)"
            R"("line":"12","tool":"claude"},"text":"qmr: bad\tline \\ \"x\" \u001b"}})");

  // The repeated "repo" shows that the last value wins in a list as well: "b" replaces "a".
  const Refusal built =
      refusal_params("qmr: x", "refused", {{"repo", "a"}, {"path", "p"}, {"repo", "b"}});
  EXPECT_EQ(params_json(built.params), R"({"path":"p","repo":"b"})");
}

TEST(PrintRefusal, WritesTextOrJsonLineToStandardError) {
  const Refusal r = make_refusal("qmr: not here", "refused", {{"repo", "r"}});
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  print_refusal(r);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "qmr: not here\n");

  // The switch is global to the process, so it is turned off again before the result is compared;
  // otherwise later tests would see JSON refusals.
  set_refusals_as_json(true);
  ::testing::internal::CaptureStderr();
  print_refusal(r);
  const std::string json = ::testing::internal::GetCapturedStderr();
  set_refusals_as_json(false);
  EXPECT_EQ(json, R"({"refusal":{"code":"refused","params":{"repo":"r"},"text":"qmr: not here"}})"
                  "\n");
  // Standard output has been captured since before the first print, so this covers both forms.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// Each value through both helpers: json_quote, and quote_value with the usual limit 40.
struct QuoteCase {
  const char* what;
  std::string input;
  std::string json;
  std::string value;
};

// The alphabet starts again after 'z'. Each letter is one byte and one character, so n is also the
// length that quote_value counts.
std::string letters(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i % 26));
  return s;
}

std::string repeat(std::string_view part, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += part;
  return s;
}

TEST(Quoting, JsonQuoteAndQuoteValue) {
  const std::string cut = "\u2026";
  const QuoteCase cases[] = {
      {"empty", "", "", "''"},
      {"non-ASCII and solidus", "\u00e9/x", "\u00e9/x", "'\u00e9/x'"},
      {"quote, backslash, tab", "a\"b\\c\td", R"(a\"b\\c\td)", R"('a\"b\\c\td')"},
      {"line breaks", "a\nb\rc", R"(a\nb\rc)", R"('a\nb\rc')"},
      {"NUL", std::string("a\0b", 3), R"(a\u0000b)", R"('a\0b')"},
      {"other controls", "\x1b\x0b\x1f\b\f", R"(\u001b\u000b\u001f\b\f)",
       R"('\u{1b}\u{b}\u{1f}\u{8}\u{c}')"},
      {"apostrophe", "it's", "it's", R"('it\'s')"},
      {"DEL and C1", "\x7f\u0085", "\x7f\u0085", R"('\u{7f}\u{85}')"},
      {"not printable beyond ASCII", "\u00a0\u0301\u200b\ue000\u0378",
       "\u00a0\u0301\u200b\ue000\u0378", R"('\u{a0}\u{301}\u{200b}\u{e000}\u{378}')"},
      {"malformed UTF-8",
       "a\xff"
       "b\xe2\x82",
       "a\ufffdb\ufffd", "'a\ufffdb\ufffd'"},
      {"40 characters shown whole", letters(40), letters(40), "'" + letters(40) + "'"},
      {"41 characters cut at 40", letters(41), letters(41), "'" + letters(40) + cut + "'"},
      {"characters are counted, not bytes", repeat("\u00e9", 41), repeat("\u00e9", 41),
       "'" + repeat("\u00e9", 40) + cut + "'"},
      {"escape ending exactly at the limit", letters(38) + "\n", letters(38) + "\\n",
       "'" + letters(38) + "\\n'"},
      {"escape passing the limit is not split", letters(39) + "\nz", letters(39) + "\\nz",
       "'" + letters(39) + cut + "'"},
      {"long escape passing the limit", letters(35) + "\x1b", letters(35) + "\\u001b",
       "'" + letters(35) + cut + "'"},
  };
  // The name of the row is printed on a mismatch, as the loop gives every row the same source
  // line.
  for (const auto& c : cases) {
    EXPECT_EQ(json_quote(c.input), c.json) << c.what;
    EXPECT_EQ(quote_value(c.input, 40), c.value) << c.what;
  }
}

}  // namespace
}  // namespace qmr
