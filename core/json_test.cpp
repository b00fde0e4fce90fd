/*
 * Checks the JSON reader and writer through their public functions, mainly with tables of input
 * and exact expected text. Input goes through `parse`; the resulting value is then inspected,
 * written back with `write` or `write_sorted`, or handed to a typed read. Errors are compared as
 * complete strings, so both the wording and the line and column are pinned. The positioned error
 * helpers get the same text the value was parsed from, since they turn byte offsets into lines and
 * columns with it. The tests share no state and can run in any order.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <string>

namespace qmr::json {
namespace {

// Reduces a parse to one comparable string. Success gives a fixed placeholder, so a case that
// wrongly parses fails the comparison instead of reading an error that is not there.
std::string error_text(std::string_view text) {
  auto r = parse(text);
  return r ? "(no error)" : r.error().text();
}

TEST(Json, SyntaxErrorsAreWordedAndPositioned) {
  struct Case {
    std::string in, error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n ", "EOF while parsing a value at line 2 column 1"},
      {"{\"a\":1}x", "trailing characters at line 1 column 8"},
      {"{\"a\":1}\n x", "trailing characters at line 2 column 2"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"[,1]", "expected value at line 1 column 2"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"[-]", "invalid number at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"[1e400]", "number out of range at line 1 column 6"},
      {"-1.8e308", "number out of range at line 1 column 8"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[\n1,\n]", "trailing comma at line 3 column 1"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\", "EOF while parsing a string at line 1 column 3"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"{\"k\n\":1}", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      // Ill-formed UTF-8 is reported once the string is read: a stray byte, an encoded
      // surrogate, an overlong form, a cut sequence.
      {"[\"a\xFF\" ]", "invalid unicode code point at line 1 column 5"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 4"},
      {"{\"\xE2\x82\":1}", "invalid unicode code point at line 1 column 5"},
  };
  // The input is printed in escaped form on failure, because several cases hold control bytes or
  // ill-formed UTF-8.
  for (const auto& c : cases) EXPECT_EQ(error_text(c.in), c.error) << testing::PrintToString(c.in);
}

TEST(Json, DepthLimitCountsTheOutermostLevel) {
  // Alternates arrays (even levels) and objects (odd levels), so both kinds must count towards the
  // same limit. The closing loop runs backwards so that each bracket matches its opener.
  auto nested = [](int levels) {
    std::string s;
    for (int k = 0; k < levels; ++k) s += k % 2 ? "{\"a\":" : "[";
    s += "0";
    for (int k = levels - 1; k >= 0; --k) s += k % 2 ? "}" : "]";
    return s;
  };
  EXPECT_TRUE(parse(nested(128)));
  // The first 128 levels take 64 × 1 + 64 × 5 = 384 bytes, so the bracket that opens level 129 is
  // byte 385.
  EXPECT_EQ(error_text(nested(129)), "recursion limit exceeded at line 1 column 385");
  // The input also ends without closing anything, but the limit is hit at the 129th bracket,
  // before the end is noticed.
  EXPECT_EQ(error_text(std::string(129, '[')), "recursion limit exceeded at line 1 column 129");
  EXPECT_EQ(parse("[[1]]", {.max_depth = 1}).error().text(),
            "recursion limit exceeded at line 1 column 2");
}

// The edges of each kind: one past the u64 maximum or one below the i64 minimum becomes Float
// rather than an error. `-0` is Float too, since an integer would lose the sign. Underflow is
// accepted, with `1e-400` reading as zero, whereas overflow is refused in the syntax cases above.
TEST(Json, NumbersKeepTheirKindAndRange) {
  struct Case {
    std::string in;
    Kind kind;
    std::string written;
  } cases[] = {
      {"0", Kind::Unsigned, "0"},
      {"18446744073709551615", Kind::Unsigned, "18446744073709551615"},
      {"18446744073709551616", Kind::Float, "1.8446744073709552e19"},
      {"-1", Kind::Signed, "-1"},
      {"-9223372036854775808", Kind::Signed, "-9223372036854775808"},
      {"-9223372036854775809", Kind::Float, "-9.223372036854776e18"},
      {"-0", Kind::Float, "-0.0"},
      {"1.0", Kind::Float, "1.0"},
      {"1E+2", Kind::Float, "100.0"},
      {"123.456e1", Kind::Float, "1234.56"},
      {"0.1", Kind::Float, "0.1"},
      {"0.00001", Kind::Float, "0.00001"},
      {"1.5e-7", Kind::Float, "1.5e-7"},
      {"1e15", Kind::Float, "1000000000000000.0"},
      {"1e16", Kind::Float, "1e16"},
      {"1e20", Kind::Float, "1e20"},
      {"-2.5e300", Kind::Float, "-2.5e300"},
      {"5e-324", Kind::Float, "5e-324"},
      {"1e-400", Kind::Float, "0.0"},
      {"1.7976931348623157e308", Kind::Float, "1.7976931348623157e308"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.in);
    // A fatal check, because the lines below dereference the result.
    ASSERT_TRUE(r) << c.in << ": " << r.error().text();
    EXPECT_EQ(r->kind, c.kind) << c.in;
    EXPECT_EQ(write(*r), c.written) << c.in;
    // The shortest form must still read back to exactly the same double, so equality is used
    // without a tolerance. Negative zero compares equal to zero, so its sign is checked only by
    // the written text.
    if (c.kind == Kind::Float) {
      double back = 0;
      std::from_chars(c.written.data(), c.written.data() + c.written.size(), back);
      EXPECT_EQ(back, r->f) << c.in;
    }
  }
  // Built by hand because `parse` refuses numbers that overflow, so no input text yields an
  // infinity.
  Value inf;
  inf.kind = Kind::Float;
  inf.f = INFINITY;
  EXPECT_EQ(write(inf), "null");
}

TEST(Json, StringsDecodeEscapesAndWriteBackMinimallyEscaped) {
  // The raw literal passes the backslashes through to the reader. The last two escapes are a
  // surrogate pair: 0x10000 + (0x3D << 10) + 0x200 = U+1F600, four bytes in UTF-8.
  auto r = parse(R"("q\" b\\ s\/ \b\f\n\r\t \u0001\u001F\u007f \u00e9\u20AC \ud83d\ude00")");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->str, "q\" b\\ s/ \b\f\n\r\t \x01\x1f\x7f \xC3\xA9\xE2\x82\xAC \xF0\x9F\x98\x80");
  EXPECT_EQ(write(*r),
            "\"q\\\" b\\\\ s/ \\b\\f\\n\\r\\t \\u0001\\u001f\x7f \xC3\xA9\xE2\x82\xAC "
            "\xF0\x9F\x98\x80\"");
  EXPECT_EQ(quote("a\"\\\n\x1b/"), "a\\\"\\\\\\n\\u001b/");
  // Raw UTF-8 passes through unchanged both ways.
  EXPECT_EQ(parse("\"\xE2\x82\xAC\xF0\x9F\x98\x80\"")->str, "\xE2\x82\xAC\xF0\x9F\x98\x80");
}

TEST(Json, ObjectsKeepOrderDuplicatesAndPositions) {
  std::string text = " {\"b\":1,\n\"a\":[true,false,null],\"b\":{\"z\":\"\",\"y\":-3}} ";
  auto r = parse(text);
  ASSERT_TRUE(r) << r.error().text();
  // Fatal, since `members[2]` is indexed below.
  ASSERT_EQ(r->members.size(), 3u);
  EXPECT_EQ(r->begin, 1u);
  EXPECT_EQ(r->end, text.size() - 1);
  // `b` occurs twice; the lookup must give the first, the number 1, not the object.
  EXPECT_EQ(r->find("b")->u, 1u);
  EXPECT_EQ(r->find("c"), nullptr);
  EXPECT_EQ(write(*r), R"({"b":1,"a":[true,false,null],"b":{"z":"","y":-3}})");
  // Sorting reaches into nested objects, and the two `b` members stay in their written order.
  EXPECT_EQ(write_sorted(*r), R"({"a":[true,false,null],"b":1,"b":{"y":-3,"z":""}})");
  EXPECT_EQ(write(*parse(write(*r))), write(*r));
  EXPECT_EQ(duplicate_field(text, r->members[2]).text(), "duplicate field `b` at line 2 column 25");
  EXPECT_EQ(missing_field(text, *r, "v").text(), "missing field `v` at line 2 column 42");

  // Starts just past the leading space and ends after the `]`; the text that follows is left to
  // the caller and is no error.
  std::size_t pos = 1;
  auto prefix = parse_prefix(" [1] tail", pos);
  ASSERT_TRUE(prefix);
  EXPECT_EQ(pos, 4u);
}

TEST(Json, TypedReadsWordTheirErrors) {
  struct Case {
    std::string value;
    // A plain function pointer, so the lambdas below must stay without captures to convert to it.
    // Each turns its differently typed result into one string, with "ok " marking success.
    std::string (*read)(std::string_view, const Value&);
    std::string error;
  };
  auto str = [](std::string_view t, const Value& v) {
    auto r = as_string(t, v);
    return r ? "ok " + *r : r.error().text();
  };
  auto u32 = [](std::string_view t, const Value& v) {
    auto r = as_u32(t, v);
    return r ? "ok " + std::to_string(*r) : r.error().text();
  };
  auto u64 = [](std::string_view t, const Value& v) {
    auto r = as_u64(t, v);
    return r ? "ok " + std::to_string(*r) : r.error().text();
  };
  auto i64 = [](std::string_view t, const Value& v) {
    auto r = as_i64(t, v);
    return r ? "ok " + std::to_string(*r) : r.error().text();
  };
  auto boolean = [](std::string_view t, const Value& v) {
    auto r = as_bool(t, v);
    return r ? std::string(*r ? "ok true" : "ok false") : r.error().text();
  };
  Case cases[] = {
      {"4294967295", u32, "ok 4294967295"},
      {"4294967296", u32, "invalid value: integer `4294967296`, expected u32 at line 1 column 15"},
      {"-1", u32, "invalid value: integer `-1`, expected u32 at line 1 column 7"},
      {"-1", u64, "invalid value: integer `-1`, expected u64 at line 1 column 7"},
      {"1.5", u64, "invalid type: floating point `1.5`, expected u64 at line 1 column 8"},
      {"1e3", u64, "invalid type: floating point `1000.0`, expected u64 at line 1 column 8"},
      {"\"7\"", u64, "invalid type: string \"7\", expected u64 at line 1 column 8"},
      {"9223372036854775807", i64, "ok 9223372036854775807"},
      {"9223372036854775808", i64,
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 24"},
      {"5", str, "invalid type: integer `5`, expected a string at line 1 column 6"},
      {"null", str, "invalid type: null, expected a string at line 1 column 9"},
      {"false", str, "invalid type: boolean `false`, expected a string at line 1 column 10"},
      // Arrays and objects are refused at their opening byte.
      {" [1]", str, "invalid type: sequence, expected a string at line 1 column 6"},
      {"{}", u32, "invalid type: map, expected u32 at line 1 column 5"},
      {"\"a\\\"b\\n\\u0007\\u0000\\u00e9\\u0301\"", boolean,
       "invalid type: string \"a\\\"b\\n\\u{7}\\0\xC3\xA9\\u{301}\", expected a boolean at line 1 "
       "column 37"},
      {"true", boolean, "ok true"},
  };
  for (const auto& c : cases) {
    // The wrapper adds five bytes before the value, so the ten digits of 4294967296 end at column
    // 15. For ` [1]` the column is 6: five bytes and the space, with the bracket itself not
    // counted.
    std::string text = "{\"v\":" + c.value + "}";
    auto r = parse(text);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(c.read(text, r->members[0].value), c.error) << text;
  }
}

}  // namespace
}  // namespace qmr::json
