#include "core/provider/git/logs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/text.h"
#include "tests/support/git_repo.h"
#include "tests/support/memory_git.h"
#include "tests/support/runners.h"

namespace qmr {
namespace {

using testing::blob_in;
using testing::GitRepo;
using testing::MemoryGit;
using testing::RecordingRunner;

// One actor's log, built commit by commit with git's plumbing.
class Log {
 public:
  Log(const sys::Git& git, std::string actor)
      : git_(git), actor_(std::move(actor)), ref_("refs/qmr/log/" + actor_) {}

  const std::string& ref() const { return ref_; }
  const std::string& tip() const { return tip_; }
  std::map<std::string, std::string>& files() { return files_; }

  std::string line(std::string text = "") {
    ++counter_;
    std::string id = "e" + std::to_string(counter_);
    id.resize(8, 'a');
    return write_event_json(new_event(id, EventKind::Id::NoteAdded, actor_, counter_,
                                      "2024-05-01T10:00:00Z", "t1",
                                      {{"text", json::make_string(text.empty() ? id : text)}}));
  }
  // Commits the files as they stand now on top of the tip (and any further parents).
  std::string commit(const std::vector<std::string>& more_parents = {}) {
    std::vector<std::string> parents;
    if (!tip_.empty()) parents.push_back(tip_);
    parents.insert(parents.end(), more_parents.begin(), more_parents.end());
    std::vector<std::pair<std::string, std::string>> all(files_.begin(), files_.end());
    tip_ = git_.commit_tree(testing::files_in(git_, all), parents,
                            "qmr event log " + std::to_string(++commits_), {"Test User", "test@example.invalid"})
               .value();
    testing::set_ref_in(git_, ref_, tip_);
    return tip_;
  }
  // One more event line in the chunk, as its own commit.
  std::string append(const std::string& chunk = "events-0001.jsonl") {
    files_[chunk] += line() + "\n";
    return commit();
  }
  void reset_to(const std::string& commit, std::map<std::string, std::string> files) {
    tip_ = commit;
    files_ = std::move(files);
    testing::set_ref_in(git_, ref_, tip_);
  }

 private:
  const sys::Git& git_;
  std::string actor_, ref_, tip_;
  std::map<std::string, std::string> files_;
  uint64_t counter_ = 0;
  int commits_ = 0;
};

// Everything a read gives, as text, for comparing two reads whole.
std::string dump(const LogsRead& read) {
  std::string out;
  for (const LoggedEvent& e : read.events)
    out += "event " + e.log_ref() + " " + e.log_actor().value_or("-") + " " + std::string(e.line) + "\n";
  for (const LogError& e : read.unreadable) out += "unreadable " + log_error_text(e) + "\n";
  for (const std::string& n : read.replaced) out += "replaced " + n + "\n";
  return out;
}

// Reads the logs together and one by one, each way with its own memory, checks that both
// give the same, and answers the joint read.
LogsRead read_both(const sys::Git& git, TipsStore& joint_tips, TipsStore& alone_tips) {
  auto joint = verify_logs(git, joint_tips);
  auto alone = verify_logs_one_by_one(git, alone_tips);
  EXPECT_TRUE(joint.ok() && alone.ok());
  if (!joint.ok() || !alone.ok()) return {};
  EXPECT_EQ(dump(*joint), dump(*alone));
  return std::move(*joint);
}

// The logs in an in-memory git, remembered in files.
class Logs : public ::testing::Test {
 protected:
  Logs() : git_(iso_.path("repo")), tips_(iso_.path("cache/tips")), alone_tips_(iso_.path("cache/alone")) {}
  LogsRead read() { return read_both(git_, tips_, alone_tips_); }

  testing::Isolated iso_;
  MemoryGit git_;
  TipsFile tips_, alone_tips_;
};

TEST_F(Logs, EventsOfEveryLogInRefOrder) {
  Log b(git_, "mac-reviewer-bbbbbbbb"), a(git_, "mac-developer-aaaaaaaa");
  std::string first = a.line(), second = a.line();
  a.files()["events-0001.jsonl"] = first + "\n" + second + "\n";
  a.commit();
  b.append();
  Log odd(git_, "Not_An_Id");
  odd.append();

  LogsRead read = this->read();
  ASSERT_EQ(read.events.size(), 4u);
  EXPECT_TRUE(read.unreadable.empty());
  EXPECT_TRUE(read.replaced.empty());
  // Byte order of the ref names: "N" before "m".
  EXPECT_EQ(read.events[0].log_ref(), "refs/qmr/log/Not_An_Id");
  EXPECT_EQ(read.events[0].log_actor(), std::nullopt);
  EXPECT_EQ(read.events[1].log_ref(), a.ref());
  EXPECT_EQ(read.events[1].log_actor(), "mac-developer-aaaaaaaa");
  EXPECT_EQ(read.events[1].counter(), 1u);
  EXPECT_EQ(read.events[2].counter(), 2u);
  EXPECT_EQ(read.events[1].line, first);
  EXPECT_EQ(read.events[2].line, second);
  EXPECT_EQ(read.events[3].log_ref(), b.ref());
  // Read again from the memory: the same.
  EXPECT_EQ(dump(this->read()), dump(read));
}

TEST_F(Logs, ChunksInTheOrderTheyWereAddedAndOtherFilesIgnored) {
  Log a(git_, "mac-developer-aaaaaaaa");
  a.append("events-0001.jsonl");
  a.append("events-0001.jsonl");
  a.files()["notes.txt"] = "anything\n";
  a.append("events-0002.jsonl");
  a.files()["notes.txt"] = "changed, and then gone\n";
  a.append("events-10.jsonl");
  a.files().erase("notes.txt");
  a.append("events-10.jsonl");
  LogsRead read = this->read();
  ASSERT_EQ(read.events.size(), 5u) << dump(read);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(read.events[i].counter(), i + 1);
}

// A faulty log is withheld whole with its one error; the good log beside it counts. Each
// fault is found on a first read and again on a read that starts from the memory.
TEST(LogFaults, FaultyLogWithheldWithItsOneError) {
  struct Case {
    std::string name;
    // Builds the fault; answers the expected text (empty: git's own words).
    std::function<std::string(const sys::Git&, Log&)> make;
  } cases[] = {
      {"empty line",
       [](const sys::Git&, Log& l) {
         l.files()["events-0001.jsonl"] += "\n" + l.line() + "\n";
         l.commit();
         return l.ref() + ":events-0001.jsonl, line 2: an empty line is not an event";
       }},
      {"not text",
       [](const sys::Git&, Log& l) {
         l.append();
         l.files()["events-0002.jsonl"] = "ab\xFF\n";
         l.commit();
         return l.ref() + ":events-0002.jsonl, line 1: not text \u2014 3 bytes that are not UTF-8";
       }},
      {"not an event, long",
       [](const sys::Git&, Log& l) {
         l.files()["events-0001.jsonl"] += std::string(250, 'x') + "\n";
         l.commit();
         return l.ref() + ":events-0001.jsonl, line 2: expected value at line 1 column 1 \u2014 " +
                std::string(200, 'x') + "\u2026";
       }},
      {"not an event, 200 characters",
       [](const sys::Git&, Log& l) {
         // The carriage return is the line's 200th character.
         std::string junk = "\u00e9" + std::string(198, 'x') + "\r";
         l.files()["events-0001.jsonl"] += junk + "\n";
         l.commit();
         return l.ref() + ":events-0001.jsonl, line 2: expected value at line 1 column 1 \u2014 " + junk;
       }},
      {"a number too large for any reader",
       [](const sys::Git&, Log& l) {
         std::string line = l.line();
         line.insert(line.size() - 1, ",\"n\":" + std::string(400, '9'));
         l.files()["events-0001.jsonl"] += line + "\n";
         l.commit();
         return l.ref() + ":events-0001.jsonl, line 2: " + parse_event(line).error() + " \u2014 " +
                line.substr(0, 200) + "\u2026";
       }},
      {"chunk added before a later one",
       [](const sys::Git&, Log& l) {
         l.append("events-0003.jsonl");
         std::string c = l.append("events-0002.jsonl");
         return l.ref() + ": commit " + c +
                " adds 'events-0002.jsonl', which does not come after every chunk already in this "
                "log \u2014 a log is only ever appended to, so what this ref holds is not the log it "
                "claims to be";
       }},
      {"earlier chunk changed",
       [](const sys::Git&, Log& l) {
         l.append("events-0001.jsonl");
         l.append("events-0002.jsonl");
         std::string c = l.append("events-0001.jsonl");
         return l.ref() + ": commit " + c +
                " changes 'events-0001.jsonl', which is not this log's last chunk \u2014 a log is "
                "only ever appended to, so what this ref holds is not the log it claims to be";
       }},
      {"chunk deleted",
       [](const sys::Git&, Log& l) {
         l.append("events-0001.jsonl");
         l.append("events-0002.jsonl");
         l.files().erase("events-0001.jsonl");
         std::string c = l.commit();
         return l.ref() + ": commit " + c +
                " does 'D' to 'events-0001.jsonl' \u2014 a log is only ever appended to, so what "
                "this ref holds is not the log it claims to be";
       }},
      {"merge",
       [](const sys::Git& git, Log& l) {
         std::string side = testing::commit_in(git, testing::files_in(git, {}));
         l.append();
         std::string c = l.commit({side});
         return l.ref() + ": commit " + c +
                " is a merge, and git reports no file changes for one, so a log that merged cannot "
                "be checked at all \u2014 a log is only ever appended to, so what this ref holds is "
                "not the log it claims to be";
       }},
      {"last chunk rewritten",
       [](const sys::Git& git, Log& l) {
         l.append();
         std::string before = blob_in(git, l.files()["events-0001.jsonl"]);
         l.files()["events-0001.jsonl"] = l.line() + "\n" + l.line() + "\n";
         l.commit();
         std::string after = blob_in(git, l.files()["events-0001.jsonl"]);
         return l.ref() + ": 'events-0001.jsonl' was rewritten rather than added to \u2014 " + before +
                " is not the beginning of " + after +
                " \u2014 a log is only ever appended to, so what this ref holds is not the log it "
                "claims to be";
       }},
      {"name not text",
       [](const sys::Git&, Log& l) {
         l.append();
         l.files()["bad\xFF"] = "x";
         std::string c = l.commit();
         return c + ": a name in this log's tree is not text \u2014 refusing to rewrite it";
       }},
      {"ref at a blob",
       [](const sys::Git& git, Log& l) {
         testing::set_ref_in(git, l.ref(), blob_in(git, "not a commit\n"));
         return std::string();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Isolated iso;
    MemoryGit git(iso.path("repo"));
    TipsFile joint(iso.path("joint")), alone(iso.path("alone"));
    Log good(git, "mac-developer-aaaaaaaa"), bad(git, "mac-developer-bbbbbbbb");
    good.append();
    bad.append();
    read_both(git, joint, alone);  // the bad log's first commit is remembered
    std::string want = c.make(git, bad);
    // Twice from the memory of the bad log's first commit, then once with no memory.
    NoTips cold_joint, cold_alone;
    for (int round = 0; round < 3; ++round) {
      LogsRead read = round < 2 ? read_both(git, joint, alone) : read_both(git, cold_joint, cold_alone);
      ASSERT_EQ(read.events.size(), 1u) << dump(read);
      EXPECT_EQ(read.events[0].log_ref(), good.ref());
      ASSERT_EQ(read.unreadable.size(), 1u) << dump(read);
      if (!want.empty()) {
        EXPECT_EQ(log_error_text(read.unreadable[0]), want);
      }
      EXPECT_TRUE(read.replaced.empty());
    }
  }
}

// Histories read with no memory: the joint read gives what the walk of each log alone
// gives, and diffs no commit's trees for the shapes qmr's appends make.
TEST(LogShapes, ReadWithoutMemoryAsEachLogAlone) {
  struct Case {
    std::string name;
    std::function<void(Log&)> make;
    bool without_diffs;
  } cases[] = {
      {"a line per commit over three chunks",
       [](Log& l) {
         for (const char* chunk : {"events-0001.jsonl", "events-0002.jsonl", "events-0010.jsonl"})
           for (int i = 0; i < 3; ++i) l.append(chunk);
       },
       true},
      {"no line feed after the last line",
       [](Log& l) {
         for (int i = 0; i < 4; ++i) {
           std::string& c = l.files()["events-0001.jsonl"];
           c += (c.empty() ? "" : "\n") + l.line();
           l.commit();
         }
       },
       true},
      {"several lines in one commit, and a commit that changes nothing",
       [](Log& l) {
         l.files()["events-0001.jsonl"] = l.line() + "\n" + l.line() + "\n";
         l.commit();
         l.append();
         l.commit();
         l.files()["events-0001.jsonl"] += l.line() + "\n" + l.line() + "\n" + l.line() + "\n";
         l.commit();
       },
       true},
      {"a chunk added while the last one grows",
       [](Log& l) {
         l.append();
         l.files()["events-0001.jsonl"] += l.line() + "\n";
         l.files()["events-0002.jsonl"] += l.line() + "\n";
         l.commit();
       },
       false},
      {"a line taken back and another written",
       [](Log& l) {
         l.append();
         std::string kept = l.files()["events-0001.jsonl"];
         l.append();
         l.files()["events-0001.jsonl"] = kept + l.line() + "\n" + l.line() + "\n";
         l.commit();
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryGit git;
    Log log(git, "mac-developer-aaaaaaaa");
    c.make(log);
    NoTips none;
    auto joint = verify_logs(git, none);
    const std::size_t joint_walks = git.asked("walk");
    auto alone = verify_logs_one_by_one(git, none);
    ASSERT_TRUE(joint.ok() && alone.ok());
    EXPECT_EQ(dump(*joint), dump(*alone));
    EXPECT_EQ(joint_walks == 0, c.without_diffs);
  }
}

// A replaced log is told on every read, whichever verb reads, until a listing has shown
// the notice; then the new history is simply remembered.
TEST_F(Logs, ReplacedHistoryIsReportedUntilShownAndRemembered) {
  Log a(git_, "mac-developer-aaaaaaaa");
  std::string first = a.append();
  std::map<std::string, std::string> at_first = a.files();
  std::string second = a.append();
  ASSERT_EQ(this->read().events.size(), 2u);
  auto shown = [&](const LogsRead& r) {
    tips_.notices_shown(git_.folder(), r.replaced);
    alone_tips_.notices_shown(git_.folder(), r.replaced);
  };

  // Shrunk back to its first commit.
  a.reset_to(first, at_first);
  LogsRead read = this->read();
  EXPECT_EQ(read.events.size(), 1u);
  ASSERT_EQ(read.replaced.size(), 1u);
  EXPECT_EQ(read.replaced[0],
            a.ref() + " no longer continues the history that checked out here (it stood at " + second +
                " and that commit is not in this ref's past any more) \u2014 what it holds now may be "
                "missing events, or be another log entirely");
  EXPECT_EQ(tips_.load(git_.folder(), a.ref())->tip, first);
  EXPECT_EQ(this->read().replaced, read.replaced);
  a.append();  // grown since: still told
  EXPECT_EQ(this->read().replaced, read.replaced);
  shown(read);
  EXPECT_TRUE(this->read().replaced.empty());

  // Replaced by another history that verifies by itself.
  Log other(git_, "mac-developer-aaaaaaaa");
  other.line();
  other.line();
  std::string replacement = other.append();
  read = this->read();
  EXPECT_EQ(read.events.size(), 1u);
  EXPECT_EQ(read.events[0].counter(), 3u);
  EXPECT_EQ(read.replaced.size(), 1u);
  EXPECT_EQ(tips_.load(git_.folder(), a.ref())->tip, replacement);
  // A notice other than the one shown stays.
  shown(LogsRead{{}, {}, {"another notice"}, {}});
  EXPECT_EQ(this->read().replaced, read.replaced);
}

TEST_F(Logs, MemoryThatDisagreesWithTheTreeIsCaught) {
  Log a(git_, "mac-developer-aaaaaaaa");
  a.append("events-0001.jsonl");
  std::string tip = a.append("events-0002.jsonl");
  ASSERT_EQ(this->read().events.size(), 2u);
  Verified remembered = *tips_.load(git_.folder(), a.ref());

  // An entry that forgets a chunk, and one that names a chunk the tree lacks.
  Verified forgetting{tip, {"events-0002.jsonl"}, remembered.last_version, std::nullopt};
  tips_.save(git_.folder(), a.ref(), forgetting);
  alone_tips_.save(git_.folder(), a.ref(), forgetting);
  LogsRead read = this->read();
  ASSERT_EQ(read.unreadable.size(), 1u);
  EXPECT_EQ(read.unreadable[0], LogError::rewritten(a.ref(), "'events-0001.jsonl' is in this log and no commit ever added it"));

  Verified inventing{tip, {"events-0001.jsonl", "events-0002.jsonl", "events-0003.jsonl"}, remembered.last_version, std::nullopt};
  tips_.save(git_.folder(), a.ref(), inventing);
  alone_tips_.save(git_.folder(), a.ref(), inventing);
  read = this->read();
  ASSERT_EQ(read.unreadable.size(), 1u);
  EXPECT_EQ(read.unreadable[0], LogError::rewritten(a.ref(), "'events-0003.jsonl' was added to this log and is not in it any more"));
}

TEST_F(Logs, ManyLogsSharingHistoryStillVerify) {
  // Two refs on one history, a third whose history is an older part of it.
  Log a(git_, "mac-developer-aaaaaaaa");
  std::string first = a.append();
  a.append();
  testing::set_ref_in(git_, "refs/qmr/log/mac-developer-cccccccc", a.tip());
  testing::set_ref_in(git_, "refs/qmr/log/mac-developer-bbbbbbbb", first);
  EXPECT_EQ(this->read().events.size(), 5u);
  a.append();
  testing::set_ref_in(git_, "refs/qmr/log/mac-developer-bbbbbbbb", a.tip());
  LogsRead read = this->read();
  EXPECT_EQ(read.events.size(), 8u) << dump(read);
  EXPECT_TRUE(read.replaced.empty());
}

// The number of git runs of a read does not depend on the number of events or commits,
// and a read whose logs have not moved since the memory was written walks no history.
TEST(LogRuns, FixedNumberOfGitRunsAndNoWalkFromTheMemory) {
  // Each operation of the port is one git run.
  auto runs = [](int commits) {
    testing::Isolated iso;
    MemoryGit git(iso.path("repo"));
    TipsFile tips(iso.path("tips"));
    for (const char* actor : {"mac-developer-aaaaaaaa", "mac-reviewer-bbbbbbbb", "pc-developer-cccccccc"}) {
      Log log(git, actor);
      for (int i = 0; i < commits; ++i) log.append(i < commits / 2 ? "events-0001.jsonl" : "events-0002.jsonl");
    }
    std::vector<std::size_t> counts;
    std::size_t before = git.asked();
    auto cold = verify_logs(git, tips);
    EXPECT_EQ(cold->events.size(), 3u * commits);
    counts.push_back(git.asked() - before);
    EXPECT_EQ(git.asked("commit_trees"), 1u);
    EXPECT_EQ(git.asked("walk"), 0u);

    before = git.asked();
    auto warm = verify_logs(git, tips);
    EXPECT_EQ(dump(*warm), dump(*cold));
    EXPECT_EQ(git.asked("walk"), 0u);
    EXPECT_EQ(git.asked("is_ancestor"), 0u);
    counts.push_back(git.asked() - before);
    return counts;
  };
  std::vector<std::size_t> small = runs(4), large = runs(16);
  EXPECT_EQ(small, large);
  // Cold: the listing, the tips and trees, the walk, the chunks; warm: the
  // listing and one read of every tree and chunk. Neither grows with the number of logs
  // either.
  EXPECT_EQ(small, (std::vector<std::size_t>{4, 2}));
}

// The logs in a real repository, for what real git is asked and answers.
class RealLogs : public ::testing::Test {
 protected:
  RealLogs() : tips_(repo_.isolated().path("cache/tips")) {}

  GitRepo repo_;
  const sys::RunnerGit writer_{repo_.runner(), repo_.dir()};
  TipsFile tips_;
};

// The joint read and the read of each log alone, both from the memory, on real git.
TEST_F(RealLogs, AppendAfterTheMemoryWalksOnlyTheNewCommits) {
  TipsFile alone(repo_.isolated().path("cache/alone"));
  Log a(writer_, "mac-developer-aaaaaaaa"), b(writer_, "mac-developer-bbbbbbbb");
  a.append();
  std::string remembered = a.append();
  b.append();
  ASSERT_EQ(read_both(writer_, tips_, alone).events.size(), 3u);
  a.append();
  RecordingRunner recording(repo_.runner());
  auto read = verify_logs(sys::RunnerGit(recording, repo_.dir()), tips_);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->events.size(), 4u);
  std::vector<testing::RunCall> walks;
  for (const auto& call : recording.calls())
    if (call.args.size() > 2 && call.args[2] == "log") walks.push_back(call);
  ASSERT_EQ(walks.size(), 1u);
  EXPECT_EQ(walks[0].args.back(), "^" + remembered);
  EXPECT_EQ(walks[0].args[walks[0].args.size() - 2], a.tip());
  EXPECT_EQ(dump(verify_logs_one_by_one(writer_, alone).value()), dump(*read));
}

// The trees of the tips and then the chunks they name are read by one cat-file.
TEST_F(RealLogs, AColdReadStartsOneObjectReader) {
  Log a(writer_, "mac-developer-aaaaaaaa"), b(writer_, "mac-developer-bbbbbbbb");
  a.append("events-0001.jsonl");
  a.append("events-0002.jsonl");
  b.append();
  RecordingRunner recording(repo_.runner());
  NoTips none;
  auto read = verify_logs(sys::RunnerGit(recording, repo_.dir()), none);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(dump(*read), dump(verify_logs_one_by_one(writer_, none).value()));
  std::vector<testing::RunCall> batches;
  for (const auto& call : recording.calls())
    if (std::find(call.args.begin(), call.args.end(), "--batch") != call.args.end()) batches.push_back(call);
  ASSERT_EQ(batches.size(), 1u);
  // Both reads went to it: the tips and their trees, then the chunks.
  const std::string& asked = batches[0].input.value_or("");
  EXPECT_NE(asked.find(a.tip() + "^{tree}\n"), std::string::npos);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), '\n'), 2 * 2 + 3);
}

TEST_F(Logs, ReadLogsKeysOnTheListing) {
  Log a(git_, "mac-developer-aaaaaaaa");
  a.append();
  LogsCache cache;
  auto first = read_logs(git_, tips_, cache);
  ASSERT_TRUE(first.ok());
  const std::size_t before = git_.asked();
  auto again = read_logs(git_, tips_, cache);
  EXPECT_EQ(again->get(), first->get());
  EXPECT_EQ(git_.asked() - before, 1u);
  EXPECT_EQ(git_.asked("list_refs"), 2u);
  // Any ref under refs/qmr/ that moves makes the next read read again.
  testing::set_ref_in(git_, "refs/qmr/other", a.tip());
  auto moved = read_logs(git_, tips_, cache);
  EXPECT_NE(moved->get(), first->get());
  a.append();
  auto appended = read_logs(git_, tips_, cache);
  EXPECT_EQ((*appended)->events.size(), 2u);
}

// A read keeps a plain line as places in it and any other line whole; either way every
// member reads exactly as the strict reader reads the line.
TEST(LoggedEvents, ReadAsTheStrictReaderReads) {
  const std::string own =
      R"("v":1,"id":"ab2c","kind":"note-added","task":"t1","actor":"m1-developer-a","counter":7,"at":"2024-05-01T10:00:00Z")";
  // A plain line of exactly `size` bytes, its own members before and after a long text.
  auto sized = [&](std::size_t size) {
    std::string line = R"({"text":")" + std::string(size, 'x') + R"(",)" + own + R"(,"z":"end"})";
    line.erase(10, line.size() - size);
    return line;
  };
  struct Case {
    std::string line;
    bool held;  // not plain: kept as parse_event read it
  } cases[] = {
      {"{" + own + R"(,"text":"a note"})", false},
      {sized(65535), false},
      // Too long for its places to be kept in the room a place is given.
      {sized(65536), true},
      {R"({"v":1,"id":"","kind":"actor","task":null,"actor":"m1-developer-a","counter":0,"at":"","public_key":"00"})", false},
      {R"({"at":"é","counter":18446744073709551615,"actor":"x","task":"","kind":"task-archived","id":"i","v":4294967295,"n":5})", false},
      {R"({"text":"first",)" + own + R"(,"text":"second","commit":"c","on":true,"z":null})", false},
      {"{" + own + R"(,"text":"say \"hi\"\nthen go"})", true},
      {R"({"v":1,"id":"i","kind":"note-\u0061dded","task":"t\/1","actor":"m1-developer-\u0061","counter":7,"at":"t"})", true},
      {"{" + own + R"(,"o":{"b":1,"a":[2,-3.5]}})", true},
      {"{ " + own + " }", true},
  };
  for (const Case& c : cases) {
    auto bytes = std::make_shared<const std::string>(c.line + "\n");
    auto read = chunk_events("refs/qmr/log/m1-developer-a", {"events-0001.jsonl"}, bytes, {*bytes});
    ASSERT_TRUE(read.ok()) << c.line;
    ASSERT_EQ(read->size(), 1u) << c.line;
    const LoggedEvent& e = read->front();
    auto strict = parse_event(c.line);
    ASSERT_TRUE(strict.ok()) << c.line;
    EXPECT_EQ(e.held() != nullptr, c.held) << c.line;
    EXPECT_EQ(e.line, c.line);
    EXPECT_EQ(e.id(), strict->id) << c.line;
    EXPECT_EQ(e.kind(), strict->kind.id) << c.line;
    EXPECT_EQ(e.kind_text(), strict->kind.text()) << c.line;
    EXPECT_EQ(e.task(), strict->task ? std::optional<std::string_view>(*strict->task) : std::nullopt) << c.line;
    EXPECT_EQ(e.actor(), strict->actor) << c.line;
    EXPECT_EQ(e.counter(), strict->counter) << c.line;
    EXPECT_EQ(e.at(), strict->at) << c.line;
    EXPECT_EQ(write_event_json(whole_event(e)), write_event_json(*strict)) << c.line;
  }
}

TEST(LogListing, FailureOfTheListingFailsTheRead) {
  GitRepo repo;
  NoTips tips;
  LogsCache cache;
  std::string nowhere = repo.isolated().path("not-a-repo");
  testing::make_dirs(nowhere);
  const sys::RunnerGit lost(repo.runner(), nowhere);
  auto read = read_logs(lost, tips, cache);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind, LogError::Kind::Git);
  EXPECT_EQ(read.error().message.rfind("fatal: not a git repository", 0), 0u) << read.error().message;
  EXPECT_FALSE(cache.logs);
  EXPECT_FALSE(verify_logs(lost, tips).ok());
  EXPECT_TRUE(verify_logs(sys::RunnerGit(repo.runner(), repo.dir()), tips)->events.empty());
}

}  // namespace
}  // namespace qmr
