/*
 * Pins down the parts of the update path that work on plain values: day arithmetic, minisign
 * verification, the match between signed comment and offer, and the JSON the page receives. Most
 * tests walk a table of cases and print the failing input. The exact error texts are compared too,
 * so rewording one in the implementation means changing it here.
 */
#include "app/core/desktop/updates.h"

#include <gtest/gtest.h>

#include "tests/support/minisign_key.h"

namespace qmr::app {
namespace {

// Days before 1970 are negative: -1 must give 1969-12-31, so the calendar arithmetic has to round
// down rather than towards zero. The table also covers a leap day and both ends of the four-digit
// years.
TEST(UpdateDates, DaysAndReleaseTimes) {
  struct Day {
    int64_t days;
    std::string text;
  } days[] = {{0, "1970-01-01"}, {-1, "1969-12-31"}, {19782, "2024-02-29"}, {-719468, "0000-03-01"}, {2932896, "9999-12-31"}};
  for (const auto& d : days) EXPECT_EQ(format_date(d.days), d.text) << d.days;

  // The offset is applied before the day is taken: 23:30 at -02:00 is 01:30 UTC on the next day,
  // and 00:30 at +01:00 is 23:30 UTC on the day before. A date alone, a time without an offset,
  // month 13 and trailing text give none.
  struct Stamp {
    std::string_view text;
    std::optional<std::string> day;
  } stamps[] = {
      {"2024-03-09T23:30:00-02:00", "2024-03-10"},
      {"2024-03-10T00:30:00+01:00", "2024-03-09"},
      {"1969-12-31T23:59:59.999Z", "1969-12-31"},
      {"2024-02-29T12:00:00Z", "2024-02-29"},
      {"2024-02-29", std::nullopt},
      {"2024-02-29T12:00:00", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-01-01T00:00:00Zjunk", std::nullopt},
  };
  for (const auto& s : stamps) {
    auto day = utc_day_of(s.text);
    EXPECT_EQ(day ? std::optional<std::string>(format_date(*day)) : std::nullopt, s.day) << s.text;
  }
}

TEST(UpdateSignature, OnlyTheRightKeyOverTheSameBytesAndComment) {
  testing::MinisignTestKey key;
  testing::MinisignTestKey other_id({9, 9, 9, 9, 9, 9, 9, 9});
  // Built with the same default id as `key`, so the id comparison passes and only the Ed25519
  // check can tell the two apart.
  testing::MinisignTestKey same_id_other_key;
  std::string data = "new executable bytes";
  std::string sig = key.sign(data);
  EXPECT_EQ(verify_minisign(key.public_key_b64(), sig, data).value(), "timestamp:1700000000\tfile:app");

  // The replacement has the same length and leaves the signature over the data intact, so only the
  // global signature can catch it.
  std::string comment_changed = sig;
  comment_changed.replace(comment_changed.find("file:app"), 8, "file:bad");
  struct Case {
    const char* what;
    std::string public_key, signature, data, error;
  } cases[] = {
      {"other data", key.public_key_b64(), sig, data + "!", "the signature does not match the download"},
      {"wrong key id", other_id.public_key_b64(), sig, data, "the signature was made with another key"},
      {"other key, same id", same_id_other_key.public_key_b64(), sig, data, "the signature does not match the download"},
      {"changed trusted comment", key.public_key_b64(), comment_changed, data,
       "the signature's trusted comment does not match"},
      {"not a signature", key.public_key_b64(), "hello", data, "the signature is not a minisign signature"},
      {"not a key", "bm90IGEga2V5", sig, data, "the update key is not a minisign public key"},
  };
  for (const auto& c : cases) {
    auto r = verify_minisign(c.public_key, c.signature, c.data);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

// The running version is 0.1.2 in each case. 0.1.10 counts as newer, which a plain text comparison
// would get wrong, and a leading "v" in the comment is accepted. A field's key must match whole:
// "xversion" is no version.
TEST(UpdateSignature, TheSignedCommentNamesTheOfferedNewerVersionForThisTarget) {
  const std::string target = update_target();
  EXPECT_TRUE(target == "linux-x86_64" || target == "linux-aarch64") << target;
  struct Case {
    std::string comment, offered;
    std::optional<std::string> error;
  } cases[] = {
      {"timestamp:1\tfile:quillmere-app\tversion:0.2.0\ttarget:" + target, "0.2.0", std::nullopt},
      {"version:v0.1.10\ttarget:" + target, "0.1.10", std::nullopt},
      // A validly signed older build offered as a newer one.
      {"timestamp:1\tversion:0.1.1\ttarget:" + target, "0.3.0", "the signature is for version 0.1.1, not the offered 0.3.0"},
      {"version:0.1.2\ttarget:" + target, "0.1.2", "version 0.1.2 is not newer than this app's 0.1.2"},
      {"version:0.1.1\ttarget:" + target, "0.1.1", "version 0.1.1 is not newer than this app's 0.1.2"},
      {"version:0.2.0\ttarget:windows-x86_64", "0.2.0", "the signature is for windows-x86_64, not " + target},
      {"timestamp:1700000000\tfile:app", "0.2.0", "the signature names no version and target"},
      {"xversion:0.2.0\ttarget:" + target, "0.2.0", "the signature names no version and target"},
  };
  for (const auto& c : cases) {
    auto r = check_signed_release(c.comment, c.offered, "0.1.2");
    if (!c.error) {
      // The message is evaluated only when the expectation fails, so `error()` is not read from a
      // success.
      EXPECT_TRUE(r) << c.comment << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.comment;
      EXPECT_EQ(r.error(), *c.error) << c.comment;
    }
  }
}

// Whole strings are compared, so member order counts. `pending` stays empty throughout: `version`
// alone makes "available" an object.
TEST(UpdateView, MembersInOrder) {
  UpdateState s;
  EXPECT_EQ(update_view_json(s, false), R"({"configured":false,"available":null,"readyToRestart":false})");
  s.version = "0.2.0";
  EXPECT_EQ(update_view_json(s, true),
            R"({"configured":true,"available":{"version":"0.2.0","released":null,"offer":{"state":"install"}},"readyToRestart":false})");
  s.released_day = 19782;
  s.ready_to_restart = true;
  EXPECT_EQ(update_view_json(s, true),
            R"({"configured":true,"available":{"version":"0.2.0","released":"2024-02-29","offer":{"state":"install"}},"readyToRestart":true})");
}

}  // namespace
}  // namespace qmr::app
