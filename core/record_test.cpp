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
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("id", Need::Required, s.id);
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
    ASSERT_EQ(r.ok(), c.ok);
    if (c.ok) EXPECT_EQ(r->role, c.role);
  }
}

TEST(RecordWriter, TextsThatAreNotUtf8ShowTheReplacementCharacter) {
  EXPECT_EQ(write(std::string("a\xff\"b")), "\"a\xef\xbf\xbd\\\"b\"");
  EXPECT_EQ(write(TextMap{{"k\xc3", "\x80"}}), "{\"k\xef\xbf\xbd\":\"\xef\xbf\xbd\"}");
  EXPECT_EQ(write(std::string("\xc3\xa9")), "\"\xc3\xa9\"");
}

}  // namespace
}  // namespace qmr::record
