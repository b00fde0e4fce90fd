/*
 * Pins down the exact bytes and error texts of the event line format, from writing and reading
 * through to file names and actor ids. Most writing tests build an event through sample and
 * compare the result with kHead plus the expected body. The reading tests start from raw lines: a
 * line in the writer's own form must come back unchanged, and where the plain reader takes a line
 * it must agree with the strict one. A change of member order, escaping or message wording
 * therefore fails here even when the data stays the same.
 */
#include "core/provider/git/event.h"

#include <gtest/gtest.h>

namespace qmr {
namespace {

json::Value str(std::string s) { return json::make_string(std::move(s)); }

// Fixes the own members to the values kHead spells out, so a test varies just the body and the
// task. Changing a value here means changing kHead with it.
Event sample(std::vector<std::pair<std::string, json::Value>> body,
             std::optional<std::string> task = "t1") {
  return new_event("abcdefgh", EventKind::Id::TaskCreated, "mac-developer-p4h2vz6r", 7,
                   "2024-05-01T10:00:00Z", std::move(task), std::move(body));
}

// Left without its closing brace: a test appends the body members, each with its leading comma,
// and then the brace.
const std::string kHead =
    R"({"v":1,"id":"abcdefgh","kind":"task-created","task":"t1","actor":"mac-developer-p4h2vz6r","counter":7,"at":"2024-05-01T10:00:00Z")";

TEST(EventLine, OwnMembersFirstThenBodyInByteOrder) {
  EXPECT_EQ(event_line(sample({})).value(), kHead + "}");
  // Z is 0x5A and a is 0x61, so Zed sorts ahead of the lower-case names; author precedes
  // author_role because a prefix sorts first.
  Event e = sample({{"title", str("T")}, {"author", str("a")}, {"description", str("")},
                    {"author_role", str("developer")}, {"Zed", str("z")}});
  EXPECT_EQ(event_line(e).value(),
            kHead + R"(,"Zed":"z","author":"a","author_role":"developer","description":"","title":"T"})");
  // A name given twice keeps the later value.
  EXPECT_EQ(event_line(sample({{"x", str("1")}, {"x", str("2")}})).value(), kHead + R"(,"x":"2"})");
  // An absent task must be written as null in its usual place. Were the member left out, find
  // would give npos, which differs from the offset of task in kHead.
  EXPECT_EQ(event_line(sample({}, std::nullopt)).value().find(R"("task":null)"), kHead.find(R"("task")"));
}

TEST(EventLine, SigIsLeftOutOfTheSignedLineOnly) {
  Event e = sample({{"commit", str("c")}, {"sig", str("5f")}, {"verdict", str("approved")}});
  EXPECT_EQ(event_line(e).value(), kHead + R"(,"commit":"c","verdict":"approved"})");
  EXPECT_EQ(write_event_json(e), kHead + R"(,"commit":"c","sig":"5f","verdict":"approved"})");
}

TEST(EventLine, RefusesReservedNamesAndTextThatIsNotUtf8) {
  EXPECT_EQ(event_line(sample({{"counter", str("1")}})).error(), LogError::reserved_field("counter"));
  // The body holds at before v in byte order, yet v is the name reported, so the order of the body
  // does not choose which reserved name is named.
  EXPECT_EQ(event_line(sample({{"at", str("")}, {"v", str("")}})).error(), LogError::reserved_field("v"));
  EXPECT_EQ(event_line(sample({{"text", str("bad\xFF")}})).error().kind, LogError::Kind::Write);
  json::Value nested;
  nested.kind = json::Kind::Array;
  // 0xC3 opens a two-byte UTF-8 sequence that never continues. It sits inside an array, so the
  // check has to descend into nested values and not stop at the top-level strings.
  nested.items.push_back(str("\xC3"));
  EXPECT_EQ(event_line(sample({{"list", nested}})).error().kind, LogError::Kind::Write);
}

TEST(EventLine, StringsEscapedAsJsonQuoteDoes) {
  // The literal is split after \x1f because a hex escape takes every hex digit that follows, and
  // the d would become part of it.
  Event e = sample({{"text", str("a\nb\tc\x1f" "d\x7f/\"\\\u00e9\b\f\r")}});
  EXPECT_EQ(event_line(e).value(),
            kHead + ",\"text\":\"a\\nb\\tc\\u001fd\x7f/\\\"\\\\\u00e9\\b\\f\\r\"}");
}

TEST(EventLine, ReadsBackExactly) {
  // Each line is already in the writer's form, so it can be compared byte for byte. The counter
  // 18446744073709551615 is the largest 64-bit value and would lose digits if it passed through a
  // double.
  const std::string lines[] = {
      kHead + "}",
      R"({"v":1,"id":"abcdefgh","kind":"actor","task":null,"actor":"a-b-c","counter":18446744073709551615,"at":"x","machine":"a","public_key":"00","role":"b"})",
      kHead + R"(,"arr":[1,-2,1.5,1e300,true,null,{"a":{"b":2,"c":1},"b":[]}],"n":0,"s":"\u0001\n"})",
      R"({"v":2,"id":"","kind":"task-archived","task":"","actor":"","counter":0,"at":""})",
      R"({"v":1,"id":"i","kind":"","task":null,"actor":"a","counter":1,"at":"t"})",
  };
  for (const std::string& line : lines) {
    auto e = parse_event(line);
    ASSERT_TRUE(e.ok()) << e.error();
    EXPECT_EQ(write_event_json(*e), line);
  }
  // Reading puts members where the writer puts them; a missing task reads as absent.
  auto e = parse_event(
      R"( {"at":"t","b":{"y":1,"x":2,"x":3},"counter":3,"actor":"a","kind":"note-added","id":"i","v":1,"a":1,"a":2}  )"
      "\r\n");
  ASSERT_TRUE(e.ok()) << e.error();
  EXPECT_EQ(e->kind, EventKind(EventKind::Id::NoteAdded));
  EXPECT_EQ(e->task, std::nullopt);
  // Within a and within b.x the later duplicate wins, giving 2 and 3, and the nested object is
  // sorted by name just as the body is.
  EXPECT_EQ(write_event_json(*e),
            R"({"v":1,"id":"i","kind":"note-added","task":null,"actor":"a","counter":3,"at":"t","a":2,"b":{"x":3,"y":1}})");
  auto other = parse_event(R"({"v":1,"id":"i","kind":"task-archived","actor":"a","counter":1,"at":"t"})");
  EXPECT_EQ(other->kind.id, EventKind::Id::Other);
  EXPECT_EQ(other->kind.text(), "task-archived");
}

// The plain reader must agree with the strict one on every line it takes, and leave to it
// every line it cannot read exactly.
TEST(EventLine, PlainReaderAgreesWithTheStrictOne) {
  // Has no braces, so a case can put members before or after it. Its first six characters are the
  // v member with its comma, which is why own.substr(6) lets a case supply another v without a
  // duplicate.
  const std::string own =
      R"("v":1,"id":"i","kind":"note-added","task":"t1","actor":"a-b-c","counter":7,"at":"t")";
  struct Case {
    std::string line;
    // Whether parse_plain_event must take the line. False covers valid lines outside the plain
    // form, such as one with a list, as well as broken ones, such as one ending in a stray comma.
    bool plain;
  } cases[] = {
      {"{" + own + "}", true},
      {"{" + own + R"(,"text":"x","n":0,"b":true,"f":false,"z":null,"u":"é {,:}[]"})", true},
      {R"({"text":"first",)" + own + R"(,"text":"second","commit":"c","commit":5})", true},
      {R"({"at":"t","counter":18446744073709551615,"actor":"a","task":null,"kind":"x","id":"","v":4294967295})", true},
      {"{" + own + R"(,"a":"text","text_2":"b","text":"c:\"d","ax":"\"text\":","z":"text"})", false},
      {"{" + own + R"(,"a":"text","text_2":"b:","text":"c:d","Text":"e","z":"text","n":1})", true},
      {"{" + own + R"(,"text":"a
b"})", false},
      {"{" + own + R"(,"list":[1]})", false},
      {"{" + own + R"(,"o":{}})", false},
      {"{" + own + R"(,"n":-1})", false},
      {"{" + own + R"(,"n":1.5})", false},
      {"{" + own + R"(,"n":01})", false},
      {"{" + own + R"(,"n":)" + std::string(400, '9') + "}", false},
      {"{" + own + R"(,"n":)" + std::string(21, '9') + "}", false},
      {"{" + own + R"(,"s":"tab	in"})", false},
      {"{" + own + R"(, "s":"x"})", false},
      {" {" + own + "}", false},
      {"{" + own + ",}", false},
      {"{" + own + R"(,"s":"x)", false},
      {"{" + own + R"(,"s":nul})", false},
      {"{" + own + R"(,"v":1})", false},
      {R"({"v":4294967296,)" + own.substr(6) + "}", false},
      {R"({"counter":18446744073709551616,)" + own.substr(0, own.find(R"("counter")")) + R"("at":"t"})", false},
      {R"({"v":"1",)" + own.substr(6) + "}", false},
      {R"({"v":1,"id":"i","kind":"k","actor":"a","at":"t"})", false},
      {R"({"task":5,)" + own.substr(0, own.find(R"("task")")) + own.substr(own.find(R"("actor")")) + "}", false},
  };
  for (const Case& c : cases) {
    std::optional<Event> plain = parse_plain_event(c.line);
    EXPECT_EQ(plain.has_value(), c.plain) << c.line;
    if (!plain) continue;
    auto strict = parse_event(c.line);
    ASSERT_TRUE(strict.ok()) << c.line;
    Event head = *strict;
    // The plain reader leaves the body empty, so the strict result is stripped before the two are
    // compared.
    head.body.clear();
    EXPECT_EQ(write_event_json(*plain), write_event_json(head)) << c.line;
    for (const auto& [name, value] : strict->body) {
      std::optional<std::string_view> text = plain_body_text(c.line, name);
      // The strict body holds the later of two equal names. With commit given as "c" and then 5,
      // the value is a number, so the lookup must find no text instead of falling back to "c".
      EXPECT_EQ(text.has_value(), value.is_string()) << c.line << " " << name;
      if (text && value.is_string()) {
        EXPECT_EQ(*text, value.str) << c.line;
      }
    }
    // The own names id and v are not body members, and tex, text_ and ext catch a search that
    // matches part of a name.
    for (std::string_view name : {"id", "v", "missing", "tex", "text_", "ext"})
      EXPECT_EQ(plain_body_text(c.line, name), std::nullopt) << c.line << " " << name;
  }
}

TEST(EventLine, ReaderErrors) {
  // Supplies every required member except v. A case that tests another member cuts the tail before
  // it, so that the member is not given twice.
  const std::string tail = R"("id":"i","kind":"k","actor":"a","counter":1,"at":"t"})";
  struct Case {
    // Columns count from 1 and mostly name the last byte read: in the duplicate v case the second
    // name ends at byte 10. Where several members are missing, the first in the writer's order is
    // named, so a line with just an id reports v.
    std::string line, error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1]", "invalid type: sequence, expected struct Event at line 1 column 0"},
      {"\"x\"", "invalid type: string \"x\", expected struct Event at line 1 column 3"},
      {R"({"v":1,"v":1,)" + tail, "duplicate field `v` at line 1 column 10"},
      {R"({"v":1,"id":"i","kind":"k","actor":"a"})", "missing field `counter` at line 1 column 39"},
      {R"({"id":"i"})", "missing field `v` at line 1 column 10"},
      {R"({"v":4294967296,)" + tail, "invalid value: integer `4294967296`, expected u32 at line 1 column 15"},
      {R"({"v":1,"counter":-1,)" + tail.substr(0, tail.find("\"counter\"")) + R"("at":"t"})",
       "invalid value: integer `-1`, expected u64 at line 1 column 19"},
      {R"({"counter":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 14"},
      {R"({"counter":1e3})", "invalid type: floating point `1000.0`, expected u64 at line 1 column 14"},
      {R"({"kind":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"task":{}})", "invalid type: map, expected a string at line 1 column 8"},
      {R"({"v":1,)" + tail + " x", "trailing characters at line 1 column 62"},
      {R"({"v":1,)" + tail + "\n\n{", "trailing characters at line 3 column 1"},
      {R"({"v":1)", "EOF while parsing an object at line 1 column 6"},
  };
  for (const Case& c : cases) {
    auto e = parse_event(c.line);
    ASSERT_FALSE(e.ok()) << c.line;
    EXPECT_EQ(e.error(), c.error) << c.line;
  }
  // 128 levels, the line's own object counted, are allowed; 129 are not.
  auto nested = [&](int depth) {
    // The object is one level and the arrays are depth - 1, so nested(128) opens 127 brackets.
    return R"({"v":1,"deep":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "," + tail;
  };
  EXPECT_TRUE(parse_event(nested(128)).ok());
  auto deep = parse_event(nested(129));
  ASSERT_FALSE(deep.ok());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // leaves the column open.
  EXPECT_EQ(deep.error().rfind("recursion limit exceeded at line 1 column ", 0), 0u) << deep.error();
}

TEST(EventNames, ChunkFiles) {
  struct Case {
    std::string name;
    std::optional<uint32_t> number;
  } cases[] = {
      {"events-7.jsonl", 7},          {"events-007.jsonl", 7},   {"events-0007.jsonl", 7},
      {"events-+7.jsonl", 7},         {"events-0200.jsonl", 200}, {"events-4294967295.jsonl", 4294967295u},
      {"events-.jsonl", std::nullopt}, {"events-+.jsonl", std::nullopt}, {"events--1.jsonl", std::nullopt},
      {"events-1a.jsonl", std::nullopt}, {"events-4294967296.jsonl", std::nullopt},
      {"events-200.json", std::nullopt}, {"Events-1.jsonl", std::nullopt},
      {"events-" + std::string(30, '0') + "1.jsonl", 1},
  };
  // The limit is on the value, not on the digit count: 4294967295 fits 32 bits and 4294967296 does
  // not, while thirty zeros before a 1 still read as 1.
  for (const Case& c : cases) EXPECT_EQ(chunk_number(c.name), c.number) << c.name;
  EXPECT_EQ(chunk_file_name(1), "events-0001.jsonl");
  EXPECT_EQ(chunk_file_name(200), "events-0200.jsonl");
  // Four digits is a minimum width, so a longer number keeps all its digits.
  EXPECT_EQ(chunk_file_name(12345), "events-12345.jsonl");
}

TEST(EventNames, ActorIds) {
  EXPECT_EQ(split_actor_id("studio_mac-developer-p4h2vz6r").value(), "studio_mac-developer-p4h2vz6r");
  for (const char* bad : {"Studio-dev-x", "a--b", "a-b-c-d", "a-b-", "-a-b", "a-b", "", "a-b-c\n", "a-b-\xC3\xA9"})
    EXPECT_EQ(split_actor_id(bad).error(), LogError::not_actor_id(bad)) << bad;
  using Parts = std::array<std::string, 3>;
  // Only the first two dashes split, so the third part keeps its own dash. split_actor_id refuses
  // an id of that shape, as a-b-c-d shows above.
  EXPECT_EQ(actor_id_parts("mac-developer-abc-d"), (Parts{"mac", "developer", "abc-d"}));
  EXPECT_EQ(actor_id_parts("alice"), (Parts{"alice", "", ""}));
  EXPECT_EQ(actor_id_parts("a-"), (Parts{"a", "", ""}));
}

}  // namespace
}  // namespace qmr
