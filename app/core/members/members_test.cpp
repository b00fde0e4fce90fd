/*
 * Checks the path from the tool's output to what the person reads. The listing tests feed JSON
 * texts and finished runs to the readers, and one test runs a fake tool to see which calls are
 * made and how long they may take. The view tests build members by hand and compare words,
 * sentences and offers in both languages, down to the exact snapshot JSON.
 */
#include "app/core/members/members.h"

#include <gtest/gtest.h>

#include "tests/support/app/tool_run_for_tests.h"
#include "tests/support/fakes.h"
#include "tests/support/isolated.h"
#include "tests/support/scoped_env.h"

namespace qmr::app {
namespace {

using namespace std::chrono_literals;
using Kind = MemberListError::Kind;

// The first member has each known key and an unknown one; the second has little more than a name
// and a state. Unknown keys with nested values, beside the members and inside one, must not
// disturb the reading.
TEST(MemberListing, ReadsEveryKeyAndDefaultsTheMissingOnes) {
  auto read = read_wire_members(
      R"({"repo":"x","members":[)"
      R"({"name":"a","role":"developer","window":true,"state":"stuck","reason":"hung","until":"5pm",)"
      R"("silent_seconds":130,"left_for_a_person":true,"refused":2,"last_refused":"no","extra":[1,{}]},)"
      R"({"name":"b","window":null,"state":"napping","reason":"dozing"}],"more":{"members":1}})");
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0], (WireMember{"a", "developer", true, "stuck", "hung", "5pm", 130, true, 2, "no"}));
  // Words the tool may add later are kept as sent.
  WireMember b{"b", "", std::nullopt, "napping", "dozing", std::nullopt, std::nullopt, false, 0, std::nullopt};
  EXPECT_EQ((*read)[1], b);
  // An empty list is a success, not a missing answer.
  EXPECT_TRUE(read_wire_members(R"({"members":[],"other":null})")->empty());
}

// Each text has one fault, and the reader must name it instead of giving the members it could
// read.
TEST(MemberListing, OneFaultMakesTheWholeAnswerUnreadable) {
  struct Case {
    const char* answer;
    const char* error;
  };
  // The columns point at the closing brace of the object that lacks the key: 24 is the end of the
  // member, 11 the end of the whole text. The refused count is one above the largest 32-bit value.
  const Case cases[] = {
      {"", "EOF while parsing a value"},
      {R"({"members":[{"name":"a"}]})", "missing field `state` at line 1 column 24"},
      {R"({"other":1})", "missing field `members` at line 1 column 11"},
      {R"({"members":[],"members":[]})", "duplicate field `members`"},
      {R"({"members":[{"name":"a","state":"idle","state":"idle"}]})", "duplicate field `state`"},
      {R"({"members":[{"name":"a","state":"idle","refused":4294967296}]})", "4294967296"},
      {R"({"members":[{"name":"a","state":"idle","refused":null}]})", "invalid type: null"},
      {R"({"members":[{"name":"a","state":3}]})", "invalid type: integer `3`, expected a string"},
      {R"({"members":[]} {"members":[]})", "trailing characters"},
      {R"({"members":["a"]})", "expected struct WireMember"},
      {R"([])", "expected struct WireMembers"},
  };
  for (const Case& c : cases) {
    auto read = read_wire_members(c.answer);
    ASSERT_FALSE(read.ok()) << c.answer;
    // A part of the message is enough, so most cases leave the position open.
    EXPECT_NE(read.error().find(c.error), std::string::npos) << c.answer << " gave " << read.error();
  }
}

// Covers the ways a finished run can give no members; timeouts and tools that do not start are
// tested with the fake tool below.
TEST(MemberListing, AFinishedRunGivesMembersOrTheReasonThereAreNone) {
  struct Case {
    const char* name;
    RawOutput output;
    Kind kind;
    std::string code;
    std::map<std::string, std::string> params;
  };
  // The cases go down the order in which a refusal is looked for: a code, an "error" key, words on
  // standard error, then nothing. In the coded one the number `n` must be left out of the params.
  // Blank lines on both outputs count as silence.
  const Case cases[] = {
      {"blank success", ran(0, " \n", ""), Kind::Unreadable, "", {}},
      {"coded refusal",
       ran(1, R"({"error":"not a repo","code":"list-not-a-repository","params":{"path":"/p","n":3}})", ""),
       Kind::Refused,
       "list-not-a-repository",
       {{"path", "/p"}}},
      {"error only", ran(1, R"({"error":"no"})", ""), Kind::Refused, "refused", {}},
      {"code of another type", ran(1, R"({"error":"no","code":7})", ""), Kind::Refused, "refused", {}},
      {"words on standard error", ran(2, "", "qmr: usage\n"), Kind::Refused, "refused", {}},
      {"silence", ran(1, " \n", "\n \n"), Kind::NoState, "", {}},
  };
  for (const Case& c : cases) {
    auto listing = listing_of(c.output);
    ASSERT_FALSE(listing.ok()) << c.name;
    EXPECT_EQ(listing.error().kind, c.kind) << c.name;
    // Text and params are compared for refusals alone; the text of an unreadable answer is the
    // parser's and is tested above.
    if (c.kind == Kind::Refused) {
      EXPECT_EQ(listing.error().text, c.code) << c.name;
      EXPECT_EQ(listing.error().params, c.params) << c.name;
    }
  }
  // The byte 0xff is not valid UTF-8. It must become the replacement character in the name and not
  // cost the whole listing.
  auto lossy = listing_of(ran(0, "{\"members\":[{\"name\":\"a\xff\",\"state\":\"idle\"}]}\n", ""));
  ASSERT_TRUE(lossy.ok()) << lossy.error().text;
  EXPECT_EQ((*lossy)[0].name, "a\uFFFD");
}

// The steps build on each other: the fake tool's calls are numbered from the first real run, so
// the refused names must not have used up a number.
TEST(MemberListing, RunsTheToolOnlyForAPlainNameAndBoundsItsTime) {
  testing::Isolated iso;
  testing::FakeQmr fake(iso);
  testing::ScopedEnv vars({{"FAKE_QMR_DIR", fake.dir()}});
  // One second instead of the default 20 keeps the timeout step short.
  const PollTool tool{system_runner(), fake.path(), 1s};
  // A leading dash would be read as an option, a slash is no plain name, and "list" is one of the
  // tool's own command words.
  for (const char* bad : {"-x", "a/b", "list"}) {
    auto listing = list_members(bad, tool);
    ASSERT_FALSE(listing.ok());
    EXPECT_EQ(listing.error().kind, Kind::BadRepo) << bad;
    EXPECT_EQ(listing.error().text, bad);
  }
  // Proves that the names were refused before a run, not by the tool.
  EXPECT_EQ(fake.calls(), 0);

  fake.answer(1, R"({"members":[{"name":"shop-developer","state":"working"}]})");
  auto listed = list_members("shop", tool);
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed->at(0).name, "shop-developer");
  EXPECT_EQ(fake.words(1), (std::vector<std::string>{"list", "shop", "--json"}));

  // The second call sleeps 5 seconds against a limit of 1, and the error must carry that limit.
  fake.sleep(2, "5");
  auto slow = list_members("shop", tool);
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error().kind, Kind::TimedOut);
  EXPECT_EQ(slow.error().limit, 1s);

  // A path with no program behind it must give NotRun, which is kept apart from a tool that ran
  // and refused.
  auto missing = list_members("shop", PollTool{system_runner(), iso.path("no-such-tool"), 1s});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, Kind::NotRun);
}

// A member with the usual name and role; the window stays unknown and the refused count 0 until a
// test sets them.
WireMember member(std::string state, std::optional<std::string> reason = std::nullopt) {
  WireMember m;
  m.name = "shop-developer";
  m.role = "developer";
  m.state = std::move(state);
  m.reason = std::move(reason);
  return m;
}

// One row for each state and each stuck reason, checked in both languages, with the offers that go
// with it.
TEST(MemberView, EachStateGivesItsWordSentenceAndOffers) {
  struct Case {
    const char* state;
    std::optional<std::string> reason;
    std::optional<bool> window;
    std::string word_en, word_de;
    std::optional<std::string> sentence_en, sentence_de;
    bool nudge;
    std::optional<RestartOffer> restart;
  };
  // Some rows hold traps: "working" carries the reason "hung", which must be ignored; the hung one
  // has an unknown window, so it may be restarted but not nudged; "Working" with a capital is not
  // the known word and is quoted back. The stuck row without a reason takes the general sentence.
  const Case cases[] = {
      {"working", "hung", true, "Working", "Arbeitet", std::nullopt, std::nullopt, false, std::nullopt},
      {"waiting", std::nullopt, true, "Waiting for you", "Wartet auf dich", "Waiting for your answer on a task.",
       "Wartet auf deine Antwort zu einer Aufgabe.", false, std::nullopt},
      {"asking", std::nullopt, true, "Needs you", "Braucht dich", "Asked for permission to do something.",
       "Hat um Erlaubnis f\u00fcr etwas gebeten.", false, std::nullopt},
      {"idle", std::nullopt, true, "Inactive", "Inaktiv", std::nullopt, std::nullopt, false, std::nullopt},
      {"stuck", "hung", std::nullopt, "Stuck", "H\u00e4ngt fest",
       "Has not written anything for a while and is not working.",
       "Hat eine Weile lang nichts geschrieben und arbeitet nicht.", false, RestartOffer::Restart},
      {"stuck", "stopped", true, "Stuck", "H\u00e4ngt fest", "Stopped while it still had a task.",
       "Hat aufgeh\u00f6rt, obwohl es noch eine Aufgabe hatte.", true, RestartOffer::Start},
      {"stuck", "limit", true, "Stuck", "H\u00e4ngt fest",
       "Claude's usage limit is reached. The team carries on when the limit resets.",
       "Das Nutzungslimit von Claude ist erreicht. Das Team macht weiter, sobald es zur\u00fcckgesetzt ist.", false,
       std::nullopt},
      {"stuck", "login", true, "Stuck", "H\u00e4ngt fest", "Cannot log in to Claude. A person has to sign in again.",
       "Kann sich nicht bei Claude anmelden. Ein Mensch muss sich neu anmelden.", false, std::nullopt},
      {"stuck", std::nullopt, true, "Stuck", "H\u00e4ngt fest", "Is stuck, and why could not be told.",
       "H\u00e4ngt fest, und warum, lie\u00df sich nicht sagen.", false, std::nullopt},
      {"unknown", std::nullopt, true, "Unknown", "Unbekannt", "Could not ask whether this agent is running.",
       "Lie\u00df sich nicht fragen, ob dieser Agent l\u00e4uft.", false, std::nullopt},
      {"Working", std::nullopt, true, "Unknown", "Unbekannt", "Says it is \"Working\", which this app does not know yet.",
       "Meldet \u201eWorking\u201c \u2013 das kennt diese App noch nicht.", false, std::nullopt},
  };
  for (const Case& c : cases) {
    WireMember m = member(c.state, c.reason);
    m.window = c.window;
    for (bool german : {false, true}) {
      MemberView v = member_view(german, m);
      const std::string label = std::string(c.state) + "/" + c.reason.value_or("-") + (german ? " de" : " en");
      EXPECT_EQ(v.word, german ? c.word_de : c.word_en) << label;
      EXPECT_EQ(v.sentence, german ? c.sentence_de : c.sentence_en) << label;
      EXPECT_EQ(v.nudge, c.nudge) << label;
      EXPECT_EQ(v.restart, c.restart) << label;
      // A reason belongs to a stuck member and to no other, even where the tool sent one.
      EXPECT_EQ(v.reason.has_value(), v.state == MemberState::Stuck) << label;
      EXPECT_EQ(v.window, c.window) << label;
    }
  }
}

// Covers the parts of a stuck sentence that vary: the length of the silence, the time a limit
// ends, and the addition for a member already restarted.
TEST(MemberView, SilenceLimitAndASecondStuckEpisodeAreWorded) {
  struct Case {
    std::optional<uint64_t> seconds;
    const char* en;
    const char* de;
  };
  // The values sit on the edges: 0 is raised to one minute, 119 is still one, 120 is the first to
  // give two, and 179 is rounded down. An hour stays in minutes.
  const Case silences[] = {{0, "1 minute", "1 Minute"},       {119, "1 minute", "1 Minute"},
                           {120, "2 minutes", "2 Minuten"},   {179, "2 minutes", "2 Minuten"},
                           {3600, "60 minutes", "60 Minuten"}};
  for (const Case& c : silences) {
    WireMember m = member("stuck", "hung");
    m.silent_seconds = c.seconds;
    EXPECT_EQ(member_view(false, m).sentence, "Has not written anything for " + std::string(c.en) + " and is not working.");
    EXPECT_EQ(member_view(true, m).sentence, "Hat " + std::string(c.de) + " lang nichts geschrieben und arbeitet nicht.");
  }

  WireMember limit = member("stuck", "limit");
  // The braces check that the time is put into the sentence as plain text and not read as a
  // placeholder.
  limit.until = "whenever {} comes";
  MemberView at_limit = member_view(false, limit);
  EXPECT_EQ(at_limit.sentence, "Claude's usage limit is reached. The team carries on at whenever {} comes.");
  EXPECT_EQ(at_limit.until, "whenever {} comes");

  WireMember stopped = member("stuck", "stopped");
  // The addition follows the sentence of the stuck reason, here the one for a stopped member.
  stopped.left_for_a_person = true;
  EXPECT_EQ(member_view(false, stopped).sentence,
            "Stopped while it still had a task. Restarted once already \u2014 it needs you now.");
  EXPECT_EQ(member_view(true, stopped).sentence, "Hat aufgeh\u00f6rt, obwohl es noch eine Aufgabe hatte. Schon einmal neu "
                                                 "gestartet \u2013 jetzt braucht es dich.");
  WireMember idle = member("idle");
  // The same flag on a member that is not stuck must add nothing, not even a sentence of its own.
  idle.left_for_a_person = true;
  EXPECT_EQ(member_view(false, idle).sentence, std::nullopt);
}

// The count decides whether there is a note at all; the last command is added to it when some of
// it can be shown.
TEST(MemberView, RefusalsAreCountedAndTheLastOneShownWithinReach) {
  WireMember m = member("working");
  // Without refusals this text must not appear anywhere.
  m.last_refused = "rm -rf /";
  EXPECT_EQ(member_view(false, m).refused_word, std::nullopt);
  EXPECT_EQ(member_view(false, m).refused_note, std::nullopt);

  m.refused = 3;
  // The line with the file path is dropped first; the 301 characters left are then cut to 300 and
  // get an ellipsis.
  m.last_refused = std::string(301, 'x') + "\nsee docs/rules.md";
  MemberView v = member_view(false, m);
  EXPECT_EQ(v.refused_word, "refused 3\u00d7");
  const std::string base =
      "quillmere refused 3 of this agent's commands since it last started \u2014 each was something the project's "
      "rules do not allow. A few are normal; many mean it keeps trying something it may not do, and the rules may "
      "need a look.";
  EXPECT_EQ(v.refused_note, base + "\nLast: " + std::string(300, 'x') + "\u2026");
  // Exactly 300 characters is still within the limit, so there is no cut and no ellipsis.
  m.last_refused = std::string(300, 'x');
  EXPECT_EQ(member_view(false, m).refused_note, base + "\nLast: " + std::string(300, 'x'));
  m.last_refused = "see docs/rules.md";  // nothing within reach: the note alone
  EXPECT_EQ(member_view(false, m).refused_note, base);

  m.last_refused = "kein Zugriff";
  // One refusal has its own wording in German ("einen Befehl"), two use the number, so both are
  // checked by how the note begins.
  m.refused = 1;
  v = member_view(true, m);
  EXPECT_EQ(v.refused_word, "1\u00d7 abgelehnt");
  EXPECT_EQ(v.refused_note.value().rfind("quillmere hat seit dem letzten Start einen Befehl dieses Agents abgelehnt", 0),
            0u);
  EXPECT_TRUE(v.refused_note->ends_with("\nZuletzt: kein Zugriff"));
  m.refused = 2;
  EXPECT_EQ(member_view(true, m).refused_note.value().rfind("quillmere hat seit dem letzten Start 2 Befehle", 0), 0u);
}

// The written JSON is compared as a whole, so a changed order, a missing key or a null left out
// shows up here.
TEST(MemberView, TheSnapshotObjectHasEveryKeyInOrder) {
  WireMember m = member("stuck", "stopped");
  m.window = true;
  // The quote must come out escaped. A stopped member hands on its `until` as well, though its
  // sentence does not use it.
  m.until = "x\"y";
  EXPECT_EQ(record::write(member_view(false, m)),
            R"({"state":"stuck","reason":"stopped","word":"Stuck","sentence":"Stopped while it still had a task.",)"
            R"("window":true,"nudge":true,"restart":"start","until":"x\"y","refused_word":null,"refused_note":null})");
  // An idle member shows that empty values are written as null and not omitted.
  EXPECT_EQ(record::write(member_view(false, member("idle"))),
            R"({"state":"idle","reason":null,"word":"Inactive","sentence":null,"window":null,"nudge":false,)"
            R"("restart":null,"until":null,"refused_word":null,"refused_note":null})");
}

}  // namespace
}  // namespace qmr::app
