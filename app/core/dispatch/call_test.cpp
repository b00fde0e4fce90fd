/*
 * Pins what Args reads from a page's JSON and the exact wording of each refusal. One payload with
 * a key for each JSON kind serves both the reads that succeed and a table of reads that fail. A
 * second test covers payloads that are not an object at all. The texts are compared whole, so a
 * change of wording in the readers or in json::describe shows up here.
 */
#include "app/core/dispatch/call.h"

#include <gtest/gtest.h>

namespace qmr::app {
namespace {

// Gives the refusal as plain text, so results of different value types fit one table. A read that
// wrongly succeeds shows as "(read)", which matches no expected text.
template <class T>
std::string failure(const ArgResult<T>& r) {
  return r ? std::string("(read)") : r.error();
}

TEST(Args, ReadsEachKindWithTheTextsThePageSees) {
  // 65535 is the largest value u16 takes, and 70000 lies above it but fits u64. The null entry
  // reads as none with text_or_null and is refused by text.
  Args a("cmd", R"({"s":"x","b":true,"n":65535,"big":70000,"neg":-1,"f":1.5,"nul":null,"arr":[1],"obj":{}})");
  EXPECT_EQ(*a.text("s"), "x");
  EXPECT_EQ(*a.boolean("b"), true);
  EXPECT_EQ(*a.u16("n"), 65535);
  EXPECT_EQ(*a.u64("big"), 70000u);
  EXPECT_EQ(*a.text_or_null("nul"), std::nullopt);
  EXPECT_EQ(*a.text_or_null("s"), "x");
  EXPECT_EQ(a.any("arr")->kind, json::Kind::Array);

  struct Case {
    std::string got;
    std::string want;
  } cases[] = {
      {failure(a.text("missing")), "command cmd missing required key missing"},
      {failure(a.text("b")), "invalid args `b` for command `cmd`: invalid type: boolean `true`, expected a string"},
      {failure(a.text("nul")), "invalid args `nul` for command `cmd`: invalid type: null, expected a string"},
      {failure(a.boolean("s")), "invalid args `s` for command `cmd`: invalid type: string \"x\", expected a boolean"},
      {failure(a.u16("big")), "invalid args `big` for command `cmd`: invalid value: integer `70000`, expected u16"},
      {failure(a.u16("neg")), "invalid args `neg` for command `cmd`: invalid value: integer `-1`, expected u16"},
      {failure(a.u16("f")), "invalid args `f` for command `cmd`: invalid type: floating point `1.5`, expected u16"},
      {failure(a.u64("neg")), "invalid args `neg` for command `cmd`: invalid value: integer `-1`, expected u64"},
      {failure(a.u64("s")), "invalid args `s` for command `cmd`: invalid type: string \"x\", expected u64"},
      {failure(a.text_or_null("arr")), "invalid args `arr` for command `cmd`: invalid type: sequence, expected a string"},
      {failure(a.one_of("s", {"install-developer-tools", "install-claude", "sign-in-claude"})),
       "invalid args `s` for command `cmd`: unknown variant `x`, expected one of `install-developer-tools`, "
       "`install-claude`, `sign-in-claude`"},
      {failure(a.one_of("s", {"a", "b"})), "invalid args `s` for command `cmd`: unknown variant `x`, expected `a` or `b`"},
      {failure(a.one_of("n", {"a", "b"})),
       "invalid args `n` for command `cmd`: invalid type: integer `65535`, expected string or map"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Args, NoObjectMeansEveryKeyIsMissingAndNoJsonIsABytesPayload) {
  // An array is valid JSON without keys, so the key is missing. The two control bytes below are no
  // JSON, which gives the bytes payload text.
  EXPECT_EQ(failure(Args("c", "[1,2]").text("repo")), "command c missing required key repo");
  EXPECT_EQ(failure(Args("c", "\x01\x02").text("repo")),
            "command c expected a value for key repo but the IPC call used a bytes payload");
}

}  // namespace
}  // namespace qmr::app
