/*
 * Pins the exact JSON text that `write` and `write_indented` produce, and what `read_text`
 * accepts, refuses and reports. Two sample records drive most of it: a `fields` template in each
 * lists key, Need and member, and the order of those calls fixes both the key order of the output
 * and the positions in the array form. Expected texts are compared whole, so a change in spacing,
 * key order or error wording fails here.
 */
#include "core/record.h"

#include <gtest/gtest.h>

namespace qmr::record {
namespace {

// A member left out while none: the shape of an answer where a key's absence says "none".
struct Holder {
  std::string id;
  std::optional<std::string> role;
  std::optional<std::string> since;
  static constexpr std::string_view kName = "Holder";
  // S is deduced as const or not from the record passed in, so one member list can serve both
  // writing and reading.
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("id", Need::Required, s.id);
    // When none, the key is not written; on reading, an absent key and an explicit null both give
    // none.
    f("role", Need::Omitted, s.role);
    f("since", Need::Nullable, s.since);
  }
};

TEST(RecordOmitted, WrittenOnlyWhenPresentAndReadWhenLeftOut) {
  EXPECT_EQ(write(Holder{"a", std::nullopt, std::nullopt}), R"({"id":"a","since":null})");
  EXPECT_EQ(write(Holder{"a", "dev", "t"}), R"({"id":"a","role":"dev","since":"t"})");

  struct Case {
    const char* text;
    bool ok;
    std::optional<std::string> role;
  };
  const Case cases[] = {
      {R"({"id":"a","since":null})", true, std::nullopt},
      {R"({"id":"a","role":"dev","since":null})", true, "dev"},
      {R"({"since":null,"role":null,"id":"a"})", true, std::nullopt},
      {R"(["a",null,null])", true, std::nullopt},
      // In the array form the nullable member after it still has to be there.
      {R"(["a"])", false, std::nullopt},
      {R"({"role":"dev"})", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_text<Holder>(c.text);
    // Stops the test on a mismatch, since `r->role` below needs a result that holds a value.
    ASSERT_EQ(r.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(r->role, c.role);
    }
  }
}

TEST(RecordWriter, TextsThatAreNotUtf8ShowTheReplacementCharacter) {
  // 0xff cannot occur in UTF-8, so that one byte becomes U+FFFD (ef bf bd), while the quote after
  // it is still escaped.
  EXPECT_EQ(write(std::string("a\xff\"b")), "\"a\xef\xbf\xbd\\\"b\"");
  // Keys are repaired as well as values: a lead byte without its continuation and a lone
  // continuation byte each become one replacement character.
  EXPECT_EQ(write(TextMap{{"k\xc3", "\x80"}}), "{\"k\xef\xbf\xbd\":\"\xef\xbf\xbd\"}");
  // A well-formed two-byte character passes through as raw bytes, not as an escape.
  EXPECT_EQ(write(std::string("\xc3\xa9")), "\"\xc3\xa9\"");
}


// The shapes the files a person reads hold: records, lists and maps nested, empty ones, a
// none, a member left out.
struct Shelf {
  std::string name;
  std::vector<Holder> holders;
  std::map<std::string, std::set<std::string>> groups;
  std::optional<std::map<std::string, int64_t>> counts;
  std::vector<std::string> empty;
  static constexpr std::string_view kName = "Shelf";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("name", Need::Required, s.name);
    f("holders", Need::Required, s.holders);
    f("groups", Need::Required, s.groups);
    f("counts", Need::Nullable, s.counts);
    f("empty", Need::Required, s.empty);
  }
};

TEST(RecordWriter, IndentedFormNestsTwoSpacesALevel) {
  Shelf shelf{"s", {Holder{"a", std::nullopt, "t"}}, {{"g", {"x", "y"}}, {"h", {}}}, std::nullopt, {}};
  // The role that is none leaves no line behind, an empty set stays on its key's line as `[]`, and
  // no newline follows the last brace.
  EXPECT_EQ(write_indented(shelf),
            "{\n"
            "  \"name\": \"s\",\n"
            "  \"holders\": [\n"
            "    {\n"
            "      \"id\": \"a\",\n"
            "      \"since\": \"t\"\n"
            "    }\n"
            "  ],\n"
            "  \"groups\": {\n"
            "    \"g\": [\n"
            "      \"x\",\n"
            "      \"y\"\n"
            "    ],\n"
            "    \"h\": []\n"
            "  },\n"
            "  \"counts\": null,\n"
            "  \"empty\": []\n"
            "}");
  shelf.counts = std::map<std::string, int64_t>{{"n", -3}};
  shelf.groups.clear();
  EXPECT_EQ(write(shelf),
            R"({"name":"s","holders":[{"id":"a","since":"t"}],"groups":{},"counts":{"n":-3},"empty":[]})");
  EXPECT_EQ(write_indented(std::vector<Holder>{}), "[]");
  EXPECT_EQ(write_indented(std::map<std::string, std::string>{}), "{}");
}

// Sets and maps read back what is written; a set takes a repeated item once, a map keeps
// the last value of a repeated key.
TEST(RecordReader, SetsAndMapsReadBackWhatIsWritten) {
  Shelf shelf{"s", {}, {{"g", {"x", "y"}}, {"h", {}}}, std::map<std::string, int64_t>{{"n", -3}}, {}};
  for (const std::string& text : {write(shelf), write_indented(shelf)}) {
    auto back = read_text<Shelf>(text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back->groups, shelf.groups);
    EXPECT_EQ(back->counts, shelf.counts);
  }
  // The second "g" replaces the first set instead of merging with it, so {x, y} is gone and {z} is
  // left; likewise n ends as 2.
  auto repeated = read_text<Shelf>(
      R"({"name":"s","holders":[],"groups":{"g":["y","x","y"],"g":["z"]},"counts":{"n":1,"n":2},"empty":[]})");
  ASSERT_TRUE(repeated) << repeated.error().text();
  EXPECT_EQ(repeated->groups, (std::map<std::string, std::set<std::string>>{{"g", {"z"}}}));
  EXPECT_EQ(repeated->counts, (std::map<std::string, int64_t>{{"n", 2}}));

  // For a refused list or map the reported column is the one before its opening bracket: the `[`
  // of groups stands at column 35 and 34 is reported. The integer 1 stands at column 41 and is
  // reported there.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"name":"s","holders":[],"groups":[],"counts":null,"empty":[]})",
       "invalid type: sequence, expected a map at line 1 column 34"},
      {R"({"name":"s","holders":[],"groups":{"g":{}},"counts":null,"empty":[]})",
       "invalid type: map, expected a sequence at line 1 column 39"},
      {R"({"name":"s","holders":[],"groups":{"g":[1]},"counts":null,"empty":[]})",
       "invalid type: integer `1`, expected a string at line 1 column 41"},
  };
  for (const auto& [text, message] : refused) {
    auto r = read_text<Shelf>(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().text(), message) << text;
  }
}

TEST(RecordWriter, DigitsAreWrittenBareAndOnlyMadeFromDigits) {
  struct Case {
    const char* text;
    const char* written;
  };
  // Digits are kept as text, not converted: leading zeros survive, and 30 digits pass although
  // they exceed 64 bits. A sign, a space, a point or an empty text gives null.
  const Case cases[] = {
      {"42", "42"}, {"007", "007"}, {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"", "null"}, {"-1", "null"}, {"4 2", "null"}, {"1.5", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(write(digits(c.text)), c.written);
  }
}

}  // namespace
}  // namespace qmr::record
