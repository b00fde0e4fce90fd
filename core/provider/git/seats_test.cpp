/*
 * Checks the seat, task, author and verdict signature helpers against small tables of inputs.
 * Events are built in memory, and the signature test signs one, splices the signature into its
 * line and verifies the result under good and damaged keys and signatures. Each table row carries
 * its expected result, and failures print the id or case name.
 */
#include "core/provider/git/seats.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/event_lines.h"

namespace qmr {
namespace {

TEST(Seats, MachineRoleAndSeat) {
  struct Case {
    std::string id;
    std::string machine, role, seat;
  };
  // The first seat literal is split because a hex escape takes as many hex digits as follow: the
  // "de" of "developer" would be read into it. The "r" of "reviewer" is no hex digit, so that
  // literal needs no split.
  const Case cases[] = {
      {"mac_1-developer-k3x9", "mac_1", "developer",
       "mac_1\x1f"
       "developer"},
      {"m1-reviewer-a", "m1", "reviewer", "m1\x1freviewer"},
      {"unknown-reviewer-a", "unknown", "reviewer", "unknown-reviewer-a"},
      {"alice", "", "", "alice"},
      {"M1-reviewer-a", "", "", "M1-reviewer-a"},
      {"m1--x", "", "", "m1--x"},
      {"m1-reviewer-a-b", "", "", "m1-reviewer-a-b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(actor_machine_role(c.id), std::pair(c.machine, c.role)) << c.id;
    EXPECT_EQ(seat_key(c.id), c.seat) << c.id;
  }
  // Ids that differ only in the last piece share a seat; a different role on the same machine does
  // not.
  EXPECT_EQ(seat_key("m1-reviewer-a"), seat_key("m1-reviewer-b"));
  EXPECT_NE(seat_key("m1-reviewer-a"), seat_key("m1-developer-a"));
}

// The fixed actor "m1-developer-x" is what the author checks below fall back to, with role
// "developer".
Event event_with(std::vector<std::pair<std::string, json::Value>> body,
                 std::optional<std::string> task = std::nullopt) {
  return new_event("abcdefgh", EventKind::Id::NoteAdded, "m1-developer-x", 1,
                   "2024-05-01T10:00:00Z", std::move(task), std::move(body));
}

TEST(Seats, TaskAndAuthorOfAnEvent) {
  FoldState state;
  // Positions 4, 5 and 6 tell the calls apart: the named task at 4 leaves no objection, the blank
  // one at 5 and the missing one at 6 leave one each.
  EXPECT_EQ(event_task(event_with({}, " t1\t"), 4, state), std::optional<std::string>("t1"));
  EXPECT_EQ(event_task(event_with({}, " "), 5, state), std::nullopt);
  EXPECT_EQ(event_task(event_with({}), 6, state), std::nullopt);
  // Asserted rather than expected, since the lines below index both entries.
  ASSERT_EQ(state.pending_objections.size(), 2u);
  EXPECT_EQ(state.pending_objections[0],
            std::pair(Position{5}, Objection{Objection::Tag::NoTask, {}}));
  EXPECT_EQ(state.pending_objections[1].first, 6u);

  auto s = json::make_string;
  EXPECT_EQ(event_author(event_with({{"author", s(" alice ")}, {"author_role", s(" qa ")}})),
            (Actor{"alice", "qa"}));
  EXPECT_EQ(event_author(event_with({{"author", s("alice")}, {"author_role", s(" ")}})),
            (Actor{"alice", std::nullopt}));
  // A blank author drops the body's role too, so "qa" must not show up beside the actor.
  EXPECT_EQ(event_author(event_with({{"author", s(" ")}, {"author_role", s("qa")}})),
            (Actor{"m1-developer-x", "developer"}));
  EXPECT_EQ(event_author(event_with({{"author", json::make_null()}})),
            (Actor{"m1-developer-x", "developer"}));
}

TEST(Seats, VerdictSignatureChecks) {
  // A fixed seed makes the key pair, and so the signature, the same on every run.
  std::array<unsigned char, 32> seed{};
  seed[0] = 42;
  SigningKey key = SigningKey::from_seed(seed);
  const std::string public_key = hex_lower(key.public_key());

  Event e = new_event(
      "abcdefgh", EventKind::Id::VerdictRecorded, "m1-reviewer-x", 3, "2024-05-01T10:00:00Z", "t1",
      {{"request", json::make_string("r1")}, {"verdict", json::make_string("approved")}});
  // Signed before any sig is in the body, as the signature covers the line without it.
  const std::string sig = *sign_event(e, key);
  const std::string unsigned_line = *event_line(e);
  // Drops the line's closing brace and appends the sig member last. Cutting that member out again
  // must give back unsigned_line byte for byte, or no row could verify.
  auto stored = [&](const std::string& sig_json) {
    Event with_sig = e;
    with_sig.body["sig"] = *json::parse(sig_json);
    return LoggedEvent(std::move(with_sig),
                       testing::kept_line(unsigned_line.substr(0, unsigned_line.size() - 1) + ",\"sig\":" + sig_json + "}"),
                       nullptr);
  };
  std::string upper = public_key;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  struct Case {
    std::string name;
    LoggedEvent event;
    std::string key;
    bool verifies;
  };
  // A good sig has 128 hex digits and a good key 64, so cutting or adding one digit tests the
  // exact length. The escaped newline after the sig is decoded from the JSON before trimming.
  const Case cases[] = {
      {"as signed", stored("\"" + sig + "\""), public_key, true},
      {"blanks around sig and key", stored("\" " + sig + "\\n\""), " " + public_key + "\t", true},
      {"upper-case key digits", stored("\"" + sig + "\""), upper, true},
      {"sig of 127 digits", stored("\"" + sig.substr(1) + "\""), public_key, false},
      {"sig of 129 digits", stored("\"" + sig + "0\""), public_key, false},
      {"sig a number", stored("12"), public_key, false},
      {"key of 63 digits", stored("\"" + sig + "\""), public_key.substr(1), false},
      {"key of 65 digits", stored("\"" + sig + "\""), public_key + "0", false},
      {"key not hex", stored("\"" + sig + "\""), "g" + public_key.substr(1), false},
      {"other key", stored("\"" + sig + "\""), std::string(63, '1') + "2", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(verify_verdict_signature(c.event, c.key), c.verifies) << c.name;
  }

  // A signature made over the line with "sig" still in it does not check out.
  std::string bad = hex_lower(key.sign(stored("\"" + sig + "\"").line));
  // The verifier removes the sig before checking, so its message differs from the one signed here.
  EXPECT_FALSE(verify_verdict_signature(stored("\"" + bad + "\""), public_key));

  LoggedEvent no_sig(e, unsigned_line, nullptr);  // the line lives to the end of the test
  EXPECT_FALSE(verify_verdict_signature(no_sig, public_key));

  EXPECT_EQ(parse_key_hex(upper), key.public_key());
  // The accented letter takes two bytes in UTF-8 and replaces two digits, so the length stays 64
  // and the digit check has to refuse it.
  EXPECT_FALSE(parse_key_hex("é" + public_key.substr(2)));
}

}  // namespace
}  // namespace qmr
