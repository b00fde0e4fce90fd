#include "core/provider/git/logs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/text.h"
#include "tests/support/git_repo.h"
#include "tests/support/runners.h"

namespace qmr {
namespace {

using testing::GitRepo;
using testing::RecordingRunner;

// One actor's log, built commit by commit with git's plumbing.
class Log {
 public:
  Log(const GitRepo& repo, std::string actor)
      : repo_(repo), actor_(std::move(actor)), ref_("refs/qmr/log/" + actor_) {}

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
    tip_ = repo_.commit(repo_.files(all), parents, "qmr event log " + std::to_string(++commits_));
    repo_.set_ref(ref_, tip_);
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
    repo_.set_ref(ref_, tip_);
  }

 private:
  const GitRepo& repo_;
  std::string actor_, ref_, tip_;
  std::map<std::string, std::string> files_;
  uint64_t counter_ = 0;
  int commits_ = 0;
};

// Everything a read gives, as text, for comparing two reads whole.
std::string dump(const LogsRead& read) {
  std::string out;
  for (const LoggedEvent& e : read.events)
    out += "event " + e.log_ref + " " + e.log_actor.value_or("-") + " " + e.line + "\n";
  for (const LogError& e : read.unreadable) out += "unreadable " + log_error_text(e) + "\n";
  for (const std::string& n : read.replaced) out += "replaced " + n + "\n";
  return out;
}

// Reads the logs together and one by one, each way with its own memory, checks that both
// give the same, and answers the joint read.
LogsRead read_both(const GitRepo& repo, TipsStore& joint_tips, TipsStore& alone_tips) {
  auto joint = verify_logs(repo.runner(), repo.dir(), joint_tips);
  auto alone = verify_logs_one_by_one(repo.runner(), repo.dir(), alone_tips);
  EXPECT_TRUE(joint.ok() && alone.ok());
  if (!joint.ok() || !alone.ok()) return {};
  EXPECT_EQ(dump(*joint), dump(*alone));
  return std::move(*joint);
}

class Logs : public ::testing::Test {
 protected:
  Logs() : tips_(repo_.isolated().path("cache/tips")), alone_tips_(repo_.isolated().path("cache/alone")) {}
  LogsRead read() { return read_both(repo_, tips_, alone_tips_); }

  GitRepo repo_;
  TipsFile tips_, alone_tips_;
};

TEST_F(Logs, EventsOfEveryLogInRefOrder) {
  Log b(repo_, "mac-reviewer-bbbbbbbb"), a(repo_, "mac-developer-aaaaaaaa");
  std::string first = a.line(), second = a.line();
  a.files()["events-0001.jsonl"] = first + "\n" + second + "\n";
  a.commit();
  b.append();
  Log odd(repo_, "Not_An_Id");
  odd.append();

  LogsRead read = this->read();
  ASSERT_EQ(read.events.size(), 4u);
  EXPECT_TRUE(read.unreadable.empty());
  EXPECT_TRUE(read.replaced.empty());
  // Byte order of the ref names: "N" before "m".
  EXPECT_EQ(read.events[0].log_ref, "refs/qmr/log/Not_An_Id");
  EXPECT_EQ(read.events[0].log_actor, std::nullopt);
  EXPECT_EQ(read.events[1].log_ref, a.ref());
  EXPECT_EQ(read.events[1].log_actor, "mac-developer-aaaaaaaa");
  EXPECT_EQ(read.events[1].event.counter, 1u);
  EXPECT_EQ(read.events[2].event.counter, 2u);
  EXPECT_EQ(read.events[1].line, first);
  EXPECT_EQ(read.events[2].line, second);
  EXPECT_EQ(read.events[3].log_ref, b.ref());
  // Read again from the memory: the same.
  EXPECT_EQ(dump(this->read()), dump(read));
}

TEST_F(Logs, ChunksInTheOrderTheyWereAddedAndOtherFilesIgnored) {
  Log a(repo_, "mac-developer-aaaaaaaa");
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
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(read.events[i].event.counter, i + 1);
}

// A faulty log is withheld whole with its one error; the good log beside it counts. Each
// fault is found on a first read and again on a read that starts from the memory.
TEST(LogFaults, FaultyLogWithheldWithItsOneError) {
  struct Case {
    std::string name;
    // Builds the fault; answers the expected text (empty: git's own words).
    std::function<std::string(const GitRepo&, Log&)> make;
  } cases[] = {
      {"empty line",
       [](const GitRepo&, Log& l) {
         l.files()["events-0001.jsonl"] += "\n" + l.line() + "\n";
         l.commit();
         return l.ref() + ":events-0001.jsonl, line 2: an empty line is not an event";
       }},
      {"not text",
       [](const GitRepo&, Log& l) {
         l.append();
         l.files()["events-0002.jsonl"] = "ab\xFF\n";
         l.commit();
         return l.ref() + ":events-0002.jsonl, line 1: not text \u2014 3 bytes that are not UTF-8";
       }},
      {"not an event, long",
       [](const GitRepo&, Log& l) {
         l.files()["events-0001.jsonl"] += std::string(250, 'x') + "\n";
         l.commit();
         return l.ref() + ":events-0001.jsonl, line 2: expected value at line 1 column 1 \u2014 " +
                std::string(200, 'x') + "\u2026";
       }},
      {"not an event, 200 characters",
       [](const GitRepo&, Log& l) {
         // The carriage return is the line's 200th character.
         std::string junk = "\u00e9" + std::string(198, 'x') + "\r";
         l.files()["events-0001.jsonl"] += junk + "\n";
         l.commit();
         return l.ref() + ":events-0001.jsonl, line 2: expected value at line 1 column 1 \u2014 " + junk;
       }},
      {"chunk added before a later one",
       [](const GitRepo&, Log& l) {
         l.append("events-0003.jsonl");
         std::string c = l.append("events-0002.jsonl");
         return l.ref() + ": commit " + c +
                " adds 'events-0002.jsonl', which does not come after every chunk already in this "
                "log \u2014 a log is only ever appended to, so what this ref holds is not the log it "
                "claims to be";
       }},
      {"earlier chunk changed",
       [](const GitRepo&, Log& l) {
         l.append("events-0001.jsonl");
         l.append("events-0002.jsonl");
         std::string c = l.append("events-0001.jsonl");
         return l.ref() + ": commit " + c +
                " changes 'events-0001.jsonl', which is not this log's last chunk \u2014 a log is "
                "only ever appended to, so what this ref holds is not the log it claims to be";
       }},
      {"chunk deleted",
       [](const GitRepo&, Log& l) {
         l.append("events-0001.jsonl");
         l.append("events-0002.jsonl");
         l.files().erase("events-0001.jsonl");
         std::string c = l.commit();
         return l.ref() + ": commit " + c +
                " does 'D' to 'events-0001.jsonl' \u2014 a log is only ever appended to, so what "
                "this ref holds is not the log it claims to be";
       }},
      {"merge",
       [](const GitRepo& repo, Log& l) {
         std::string side = repo.commit(repo.files({}), {}, "side");
         l.append();
         std::string c = l.commit({side});
         return l.ref() + ": commit " + c +
                " is a merge, and git reports no file changes for one, so a log that merged cannot "
                "be checked at all \u2014 a log is only ever appended to, so what this ref holds is "
                "not the log it claims to be";
       }},
      {"last chunk rewritten",
       [](const GitRepo& repo, Log& l) {
         l.append();
         std::string before = repo.blob(l.files()["events-0001.jsonl"]);
         l.files()["events-0001.jsonl"] = l.line() + "\n" + l.line() + "\n";
         l.commit();
         std::string after = repo.blob(l.files()["events-0001.jsonl"]);
         return l.ref() + ": 'events-0001.jsonl' was rewritten rather than added to \u2014 " + before +
                " is not the beginning of " + after +
                " \u2014 a log is only ever appended to, so what this ref holds is not the log it "
                "claims to be";
       }},
      {"name not text",
       [](const GitRepo&, Log& l) {
         l.append();
         l.files()["bad\xFF"] = "x";
         std::string c = l.commit();
         return c + ": a name in this log's tree is not text \u2014 refusing to rewrite it";
       }},
      {"ref at a blob",
       [](const GitRepo& repo, Log& l) {
         repo.set_ref(l.ref(), repo.blob("not a commit\n"));
         return std::string();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GitRepo repo;
    TipsFile joint(repo.isolated().path("joint")), alone(repo.isolated().path("alone"));
    Log good(repo, "mac-developer-aaaaaaaa"), bad(repo, "mac-developer-bbbbbbbb");
    good.append();
    bad.append();
    read_both(repo, joint, alone);  // the bad log's first commit is remembered
    std::string want = c.make(repo, bad);
    // Twice from the memory of the bad log's first commit, then once with no memory.
    NoTips cold_joint, cold_alone;
    for (int round = 0; round < 3; ++round) {
      LogsRead read = round < 2 ? read_both(repo, joint, alone) : read_both(repo, cold_joint, cold_alone);
      ASSERT_EQ(read.events.size(), 1u) << dump(read);
      EXPECT_EQ(read.events[0].log_ref, good.ref());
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
    GitRepo repo;
    Log log(repo, "mac-developer-aaaaaaaa");
    c.make(log);
    NoTips none;
    RecordingRunner recording(repo.runner());
    auto joint = verify_logs(recording, repo.dir(), none);
    auto alone = verify_logs_one_by_one(repo.runner(), repo.dir(), none);
    ASSERT_TRUE(joint.ok() && alone.ok());
    EXPECT_EQ(dump(*joint), dump(*alone));
    EXPECT_EQ(recording.count("git", "log") == 0, c.without_diffs);
  }
}

// A replaced log is told on every read, whichever verb reads, until a listing has shown
// the notice; then the new history is simply remembered.
TEST_F(Logs, ReplacedHistoryIsReportedUntilShownAndRemembered) {
  Log a(repo_, "mac-developer-aaaaaaaa");
  std::string first = a.append();
  std::map<std::string, std::string> at_first = a.files();
  std::string second = a.append();
  ASSERT_EQ(this->read().events.size(), 2u);
  auto shown = [&](const LogsRead& r) {
    tips_.notices_shown(repo_.dir(), r.replaced);
    alone_tips_.notices_shown(repo_.dir(), r.replaced);
  };

  // Shrunk back to its first commit.
  a.reset_to(first, at_first);
  LogsRead read = this->read();
  EXPECT_EQ(read.events.size(), 1u);
  ASSERT_EQ(read.replaced.size(), 1u);
  EXPECT_EQ(read.replaced[0],
            a.ref() + " no longer continues the history that checked out here (it stood at " + second +
                " and that commit is not in this ref's past any more) \u2014 what it holds now may be "
                "missing events, or be another log entirely; told until `qmr task list` has shown it");
  EXPECT_EQ(tips_.load(repo_.dir(), a.ref())->tip, first);
  EXPECT_EQ(this->read().replaced, read.replaced);
  a.append();  // grown since: still told
  EXPECT_EQ(this->read().replaced, read.replaced);
  shown(read);
  EXPECT_TRUE(this->read().replaced.empty());

  // Replaced by another history that verifies by itself.
  Log other(repo_, "mac-developer-aaaaaaaa");
  other.line();
  other.line();
  std::string replacement = other.append();
  read = this->read();
  EXPECT_EQ(read.events.size(), 1u);
  EXPECT_EQ(read.events[0].event.counter, 3u);
  EXPECT_EQ(read.replaced.size(), 1u);
  EXPECT_EQ(tips_.load(repo_.dir(), a.ref())->tip, replacement);
  // A notice other than the one shown stays.
  shown(LogsRead{{}, {}, {"another notice"}});
  EXPECT_EQ(this->read().replaced, read.replaced);
}

TEST_F(Logs, MemoryThatDisagreesWithTheTreeIsCaught) {
  Log a(repo_, "mac-developer-aaaaaaaa");
  a.append("events-0001.jsonl");
  std::string tip = a.append("events-0002.jsonl");
  ASSERT_EQ(this->read().events.size(), 2u);
  Verified remembered = *tips_.load(repo_.dir(), a.ref());

  // An entry that forgets a chunk, and one that names a chunk the tree lacks.
  Verified forgetting{tip, {"events-0002.jsonl"}, remembered.last_version, std::nullopt};
  tips_.save(repo_.dir(), a.ref(), forgetting);
  alone_tips_.save(repo_.dir(), a.ref(), forgetting);
  LogsRead read = this->read();
  ASSERT_EQ(read.unreadable.size(), 1u);
  EXPECT_EQ(read.unreadable[0], LogError::rewritten(a.ref(), "'events-0001.jsonl' is in this log and no commit ever added it"));

  Verified inventing{tip, {"events-0001.jsonl", "events-0002.jsonl", "events-0003.jsonl"}, remembered.last_version, std::nullopt};
  tips_.save(repo_.dir(), a.ref(), inventing);
  alone_tips_.save(repo_.dir(), a.ref(), inventing);
  read = this->read();
  ASSERT_EQ(read.unreadable.size(), 1u);
  EXPECT_EQ(read.unreadable[0], LogError::rewritten(a.ref(), "'events-0003.jsonl' was added to this log and is not in it any more"));
}

TEST_F(Logs, ManyLogsSharingHistoryStillVerify) {
  // Two refs on one history, a third whose history is an older part of it.
  Log a(repo_, "mac-developer-aaaaaaaa");
  std::string first = a.append();
  a.append();
  repo_.set_ref("refs/qmr/log/mac-developer-cccccccc", a.tip());
  repo_.set_ref("refs/qmr/log/mac-developer-bbbbbbbb", first);
  EXPECT_EQ(this->read().events.size(), 5u);
  a.append();
  repo_.set_ref("refs/qmr/log/mac-developer-bbbbbbbb", a.tip());
  LogsRead read = this->read();
  EXPECT_EQ(read.events.size(), 8u) << dump(read);
  EXPECT_TRUE(read.replaced.empty());
}

// The number of git runs of a read does not depend on the number of events or commits,
// and a read whose logs have not moved since the memory was written walks no history.
TEST(LogRuns, FixedNumberOfGitRunsAndNoWalkFromTheMemory) {
  auto runs = [](int commits) {
    GitRepo repo;
    TipsFile tips(repo.isolated().path("tips"));
    for (const char* actor : {"mac-developer-aaaaaaaa", "mac-reviewer-bbbbbbbb", "pc-developer-cccccccc"}) {
      Log log(repo, actor);
      for (int i = 0; i < commits; ++i) log.append(i < commits / 2 ? "events-0001.jsonl" : "events-0002.jsonl");
    }
    RecordingRunner recording(repo.runner());
    std::vector<std::size_t> counts;
    auto cold = verify_logs(recording, repo.dir(), tips);
    EXPECT_EQ(cold->events.size(), 3u * commits);
    counts.push_back(recording.count("git"));
    EXPECT_EQ(recording.count("git", "rev-list"), 1u);
    EXPECT_EQ(recording.count("git", "log"), 0u);
    recording.clear();

    auto warm = verify_logs(recording, repo.dir(), tips);
    EXPECT_EQ(dump(*warm), dump(*cold));
    EXPECT_EQ(recording.count("git", "log"), 0u);
    EXPECT_EQ(recording.count("git", "merge-base"), 0u);
    counts.push_back(recording.count("git"));
    return counts;
  };
  std::vector<std::size_t> small = runs(4), large = runs(16);
  EXPECT_EQ(small, large);
  // Cold: the listing, the tips and trees, the walk, the chunks; warm: the listing and one
  // read of every tree and chunk. Neither grows with the number of logs either.
  EXPECT_EQ(small, (std::vector<std::size_t>{4, 2}));
}

TEST_F(Logs, AppendAfterTheMemoryWalksOnlyTheNewCommits) {
  Log a(repo_, "mac-developer-aaaaaaaa"), b(repo_, "mac-developer-bbbbbbbb");
  a.append();
  std::string remembered = a.append();
  b.append();
  ASSERT_EQ(this->read().events.size(), 3u);
  a.append();
  RecordingRunner recording(repo_.runner());
  auto read = verify_logs(recording, repo_.dir(), tips_);
  EXPECT_EQ(read->events.size(), 4u);
  std::vector<testing::RunCall> walks;
  for (const auto& call : recording.calls())
    if (call.args.size() > 2 && call.args[2] == "log") walks.push_back(call);
  ASSERT_EQ(walks.size(), 1u);
  EXPECT_EQ(walks[0].args.back(), "^" + remembered);
  EXPECT_EQ(walks[0].args[walks[0].args.size() - 2], a.tip());
}

TEST_F(Logs, ReadLogsKeysOnTheListing) {
  Log a(repo_, "mac-developer-aaaaaaaa");
  a.append();
  RecordingRunner recording(repo_.runner());
  LogsCache cache;
  auto first = read_logs(recording, repo_.dir(), tips_, cache);
  ASSERT_TRUE(first.ok());
  recording.clear();
  auto again = read_logs(recording, repo_.dir(), tips_, cache);
  EXPECT_EQ(again->get(), first->get());
  EXPECT_EQ(recording.count("git"), 1u);
  // Any ref under refs/qmr/ that moves makes the next read read again.
  repo_.set_ref("refs/qmr/other", a.tip());
  auto moved = read_logs(recording, repo_.dir(), tips_, cache);
  EXPECT_NE(moved->get(), first->get());
  a.append();
  auto appended = read_logs(recording, repo_.dir(), tips_, cache);
  EXPECT_EQ((*appended)->events.size(), 2u);
}

TEST(LogListing, FailureOfTheListingFailsTheRead) {
  GitRepo repo;
  NoTips tips;
  LogsCache cache;
  std::string nowhere = repo.isolated().path("not-a-repo");
  testing::make_dirs(nowhere);
  auto read = read_logs(repo.runner(), nowhere, tips, cache);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind, LogError::Kind::Git);
  EXPECT_EQ(read.error().message.rfind("fatal: not a git repository", 0), 0u) << read.error().message;
  EXPECT_FALSE(cache.logs);
  EXPECT_FALSE(verify_logs(repo.runner(), nowhere, tips).ok());
  EXPECT_TRUE(verify_logs(repo.runner(), repo.dir(), tips)->events.empty());
}

TEST(LogPieces, CatBlobsStopsAtTheFirstObjectThatIsNotABlob) {
  GitRepo repo;
  std::string one = repo.blob("one\n"), two = repo.blob(std::string("t\0o", 3));
  std::string tree = repo.tree({});
  auto got = cat_blobs(repo.runner(), repo.dir(), {one, two, one, tree, one});
  ASSERT_TRUE(got.ok());
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(*got, (Pairs{{one, "one\n"}, {two, std::string("t\0o", 3)}}));
  EXPECT_EQ(*cat_blobs(repo.runner(), repo.dir(), {std::string(40, '0'), one}), Pairs{});
  EXPECT_TRUE(cat_blobs(repo.runner(), repo.dir(), {})->empty());
}

TEST(LogPieces, GitOutputMessages) {
  GitRepo repo;
  auto silent = git_output(repo.runner(), repo.dir(), {"rev-parse", "--verify", "--quiet", "refs/none"});
  EXPECT_EQ(silent.error(), LogError::git("git rev-parse exited 1"));
  auto loud = git_output(repo.runner(), repo.dir(), {"cat-file", "blob", "nothing"});
  EXPECT_EQ(loud.error(), LogError::git("fatal: Not a valid object name nothing"));
  auto none = git_output(repo.runner(), repo.dir(), {});
  EXPECT_EQ(none.error().message.rfind("git (nothing) exited ", 0), 0u) << none.error().message;
  auto captured = git_capture(repo.runner(), repo.dir(), {"hash-object", "--stdin"}, "x");
  EXPECT_EQ(captured->code, 0);
  EXPECT_EQ(captured->stdout_text, repo.blob("x") + "\n");
}

TEST(LogPieces, LogCommitsCarryThePlaceholderIdentity) {
  GitRepo repo;
  testing::EnvRunner someone({{"GIT_AUTHOR_NAME", "Some One"}, {"GIT_COMMITTER_EMAIL", "one@example.org"},
                              {"QMR_AUTHOR_NAME", "Other"}, {"QMR_AUTHOR_EMAIL", "other@example.org"}});
  std::string tree = repo.tree({});
  auto commit = git_output_env(someone, repo.dir(), {"commit-tree", tree, "-m", "qmr event log"}, log_identity_env());
  ASSERT_TRUE(commit.ok()) << log_error_text(commit.error());
  std::string id(text::trim(*commit));
  EXPECT_EQ(repo.git_line({"log", "-1", "--format=%an <%ae> / %cn <%ce>", id}),
            "quillmere <event-log@quillmere.invalid> / quillmere <event-log@quillmere.invalid>");
}

}  // namespace
}  // namespace qmr
