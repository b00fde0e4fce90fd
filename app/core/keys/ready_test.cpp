/*
 * Feeds made-up tool runs to ready_answer and compares the whole answer, so no process is started.
 * Three tables split the outcomes: reports that can be read, faults in the report together with
 * their position, and failed runs told in both languages. The expected texts are complete strings,
 * so a change in key order, wording or column counting breaks a case.
 */
#include "app/core/keys/ready.h"

#include <gtest/gtest.h>


namespace qmr::app {
namespace {

// Holds every item key in the order the writer uses, so the same string serves as input and as
// expected output.
const std::string kItemOk =
    R"({"id":"git","state":"ok","found":"2.39","action":null,"why":"git is there","code":null,"params":{}})";

// The second case gives its keys as notes, items, ready and gets them back as ready, items, notes,
// with the absent `found`, `action` and `code` as null and `params` as {}. In the third, the
// params b, a, B come back as B, a, b, since upper-case letters have lower byte values than
// lower-case ones.
TEST(ReadyAnswer, ReadableReportsAreWrittenAgainInTheFixedShape) {
  struct Case {
    const char* name;
    int code;
    std::string out;
    std::string want;
  } cases[] = {
      {"exit 0, everything given", 0,
       R"({"ready":true,"items":[)" + kItemOk + R"(],"notes":["n1"],"note_codes":[{"code":"c","params":{"x":"1"}}]})",
       R"({"ready":true,"items":[)" + kItemOk + R"(],"notes":["n1"],"note_codes":[{"code":"c","params":{"x":"1"}}]})"},
      {"exit 1 reads like exit 0; absent optionals become null and {}", 1,
       "  \n{\"notes\":[],\"items\":[{\"why\":\"w\",\"state\":\"missing\",\"id\":\"claude\"}],"
       "\"ready\":false}\n\n",
       R"({"ready":false,"items":[{"id":"claude","state":"missing","found":null,"action":null,"why":"w","code":null,"params":{}}],"notes":[],"note_codes":[]})"},
      {"params in byte order, unknown keys ignored", 0,
       R"({"ready":false,"extra":[1,{"a":2}],"items":[{"id":"i","state":"blocked","why":"w","action":"sign-in-claude","code":"k","params":{"b":"2","a":"1","B":"0"},"more":1}],"notes":["x"],"note_codes":[{"code":"n","params":{"z":"","y":"é"}}]})",
       R"({"ready":false,"items":[{"id":"i","state":"blocked","found":null,"action":"sign-in-claude","why":"w","code":"k","params":{"B":"0","a":"1","b":"2"}}],"notes":["x"],"note_codes":[{"code":"n","params":{"y":"é","z":""}}]})"},
  };
  for (const auto& c : cases) {
    auto got = ready_answer(false, {c.code, c.out, ""});
    // The message after << is built only when the assertion fails, so error() is not asked of a
    // good result. A failure here ends the whole test before `*got` is read.
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(ReadyAnswer, UnreadableReportsNameTheFaultAndWhere) {
  const std::string prefix = "The check of this computer answered something unreadable: ";
  struct Case {
    const char* name;
    std::string out;
    // Fault text with its position. For example, the second `ready` key ends at column 21, and a
    // missing `notes` is reported at the object's closing brace, column 25. The array "[]" is
    // reported at column 0, before its first character.
    std::string fault;
  } cases[] = {
      {"nothing but white space", " \n\t", "EOF while parsing a value at line 1 column 0"},
      {"a second value after the report", R"({"ready":true,"items":[],"notes":[]} {})",
       "trailing characters at line 1 column 38"},
      {"other text after the report", "{\"ready\":true,\"items\":[],\"notes\":[]}\nok",
       "trailing characters at line 2 column 1"},
      {"not an object", "[]", "invalid type: sequence, expected struct ReadyReport at line 1 column 0"},
      {"missing notes", R"({"ready":true,"items":[]})", "missing field `notes` at line 1 column 25"},
      {"ready given twice", R"({"ready":true,"ready":false,"items":[],"notes":[]})",
       "duplicate field `ready` at line 1 column 21"},
      {"why is null", R"({"ready":true,"items":[{"id":"a","state":"ok","why":null}],"notes":[]})",
       "invalid type: null, expected a string at line 1 column 56"},
      {"item without why", R"({"ready":true,"items":[{"id":"a","state":"ok"}],"notes":[]})",
       "missing field `why` at line 1 column 46"},
      {"item not an object", R"({"ready":true,"items":[3],"notes":[]})",
       "invalid type: integer `3`, expected struct ReadyItem at line 1 column 24"},
      {"a param that is no text", R"({"ready":true,"items":[{"id":"a","state":"ok","why":"w","params":{"a":1}}],"notes":[]})",
       "invalid type: integer `1`, expected a string at line 1 column 71"},
      {"a param given twice", R"({"ready":true,"items":[{"id":"a","state":"ok","why":"w","params":{"a":"1","a":"2"}}],"notes":[]})",
       "duplicate field `a` at line 1 column 77"},
      {"note code without code", R"({"ready":true,"items":[],"notes":[],"note_codes":[{"params":{}}]})",
       "missing field `code` at line 1 column 63"},
      {"note_codes null", R"({"ready":true,"items":[],"notes":[],"note_codes":null})",
       "invalid type: null, expected a sequence at line 1 column 53"},
      {"ready as text", R"({"ready":"yes","items":[],"notes":[]})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 14"},
  };
  for (const auto& c : cases) {
    // Standard error is blank but not empty here; if it held a line, that line would replace the
    // fault under test.
    auto got = ready_answer(false, {0, c.out, "  \n"});
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error(), prefix + c.fault) << c.name;
  }
}

// In the first case standard output holds a valid report, yet status 2 keeps it from being parsed,
// and the first line of standard error that is not blank is told, trimmed at both ends.
TEST(ReadyAnswer, FailuresPreferWhatTheToolSaid) {
  struct Case {
    const char* name;
    ReadyRun run;
    std::string en;
    std::string de;
  } cases[] = {
      {"exit 2 with a refusal on standard error",
       {2, "{\"ready\":true,\"items\":[],\"notes\":[]}", "\n  qmr: usage: qmr ready  \nmore\n"},
       "The check of this computer failed: qmr: usage: qmr ready",
       "Die Prüfung deines Computers ist fehlgeschlagen: qmr: usage: qmr ready"},
      {"exit 2, standard error without a final line break", {2, "partial", "qmr: boom"},
       "The check of this computer failed: qmr: boom", "Die Prüfung deines Computers ist fehlgeschlagen: qmr: boom"},
      {"exit 3, only standard output speaks", {3, "\r\n first \r\n", ""},
       "The check of this computer failed: first", "Die Prüfung deines Computers ist fehlgeschlagen: first"},
      {"exit 5 in silence", {5, " ", "\n"}, "The check of this computer failed (exit status: 5)",
       "Die Prüfung deines Computers ist fehlgeschlagen (exit status: 5)"},
      {"unreadable, but standard error has a line", {0, "garbage", "\n warning: x \n"},
       "The check of this computer failed: warning: x", "Die Prüfung deines Computers ist fehlgeschlagen: warning: x"},
      {"unreadable in silence", {1, "", ""},
       "The check of this computer answered something unreadable: EOF while parsing a value at line 1 column 0",
       "Die Prüfung deines Computers hat etwas Unlesbares geantwortet: EOF while parsing a value at line 1 "
       "column 0"},
  };
  for (const auto& c : cases) {
    // Each run is answered in both languages; the tool's own words, the parse fault and "exit
    // status" stay untranslated.
    for (bool german : {false, true}) {
      auto got = ready_answer(german, c.run);
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error(), german ? c.de : c.en) << c.name;
    }
  }
}

}  // namespace
}  // namespace qmr::app
