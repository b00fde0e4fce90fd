// Appending to an actor's log: chunks, the errors and the retry when another writer moves
// the ref against the in-memory git; the log's identity and git's own refusals in a real
// repository.
#include "core/provider/git/append.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "tests/support/git_repo.h"
#include "tests/support/memory_git.h"
#include "tests/support/runners.h"

namespace qmr {
namespace {

using testing::blob_in;
using testing::commit_in;
using testing::files_in;
using testing::GitRepo;
using testing::MemoryGit;
using testing::RunCall;
using testing::ScriptedRunner;
using testing::set_ref_in;
using testing::tree_in;

const std::string kActor = "studio-developer-p4h2vz6r";
const std::string kRef = "refs/qmr/log/" + kActor;
// Well formed as an id, but no test creates an object under it.
const std::string kMissingCommit = "0123456789012345678901234567890123456789";

// The task, time and text are fixed to what expected_line spells out, so the two have to change
// together. Another actor is passed only where the append is meant to be refused.
Event note_event(const std::string& id, uint64_t counter, const std::string& actor = kActor) {
  return new_event(id, EventKind::Id::NoteAdded, actor, counter, "2026-01-02T03:04:05Z",
                   std::string("abcdefgh"), {{"text", json::make_string("hi")}});
}

// Written out by hand instead of through stored_line, so that a change in field order or escaping
// of the stored form shows up as a failure.
std::string expected_line(const std::string& id, uint64_t counter) {
  return "{\"v\":1,\"id\":\"" + id +
         "\",\"kind\":\"note-added\",\"task\":\"abcdefgh\",\"actor\":\"" + kActor +
         "\",\"counter\":" + std::to_string(counter) +
         ",\"at\":\"2026-01-02T03:04:05Z\",\"text\":\"hi\"}";
}

// The call run for real, with `env` applied before the call's own changes.
Result<RawOutput, RunError> run_real(const RunCall& call, EnvChanges env) {
  env.insert(env.end(), call.env.begin(), call.env.end());
  Command cmd{.program = call.program, .args = call.args, .cwd = call.cwd, .env = env,
              .keep = Keep::Bytes};
  if (call.input) cmd.input = *call.input;
  return system_runner().run(cmd);
}

// Real git in the repository's isolated environment, with a hook that may act before a
// run or answer it instead.
struct HookedRunner {
  using Hook = std::function<std::optional<RawOutput>(const RunCall&)>;
  // The lambda keeps a reference to the repository, which therefore has to outlive the runner; the
  // hook is copied.
  HookedRunner(const GitRepo& repo, Hook hook)
      : runner([&repo, hook](const RunCall& call) -> Result<RawOutput, RunError> {
          if (hook) {
            // An answer from the hook replaces the run, so git is not started; nullopt lets the
            // call go through to real git.
            if (auto answer = hook(call)) return *answer;
          }
          return run_real(call, repo.isolated().env());
        }) {}
  ScriptedRunner runner;
};

// Tells the subcommand apart from the options in front of it. Arguments such as -C, a folder,
// update-ref step from index 0 to 2, where update-ref is compared.
bool is_git(const RunCall& c, std::string_view sub) {
  std::size_t i = 0;
  while (i + 1 < c.args.size() && (c.args[i] == "-C" || c.args[i] == "-c")) i += 2;
  return i < c.args.size() && c.args[i] == sub;
}

TEST(AppendEvent, FirstAndLaterLinesUnderTheLogsOwnIdentity) {
  GitRepo repo;
  // Identity variables of the caller never reach a log commit.
  ScriptedRunner runner([&](const RunCall& c) -> Result<RawOutput, RunError> {
    EnvChanges env = repo.isolated().env();
    // These go in ahead of the changes the call itself makes, so the identity checked below comes
    // out right only if the append sets its own.
    for (auto pair : {std::pair<std::string, std::string>{"GIT_AUTHOR_NAME", "Mallory"},
                      {"GIT_COMMITTER_EMAIL", "m@example.com"},
                      {"QMR_AUTHOR_NAME", "Someone"}})
      env.push_back(pair);
    return run_real(c, env);
  });

  sys::RunnerGit git(runner, repo.dir());
  ASSERT_TRUE(append_event(git, kActor, note_event("aaaaaaaa", 1)).ok());
  ASSERT_TRUE(append_event(git, kActor, note_event("bbbbbbbb", 2)).ok());
  // Both events share the first chunk, one per line in the order appended, and the last line ends
  // in a line feed too.
  EXPECT_EQ(repo.git({"cat-file", "blob", kRef + ":events-0001.jsonl"}),
            expected_line("aaaaaaaa", 1) + "\n" + expected_line("bbbbbbbb", 2) + "\n");
  // Git lists the newest commit first. Its %P names the first append's commit, while that one is a
  // root and has nothing after the last bar.
  EXPECT_EQ(repo.git({"log", "--format=%an <%ae>|%cn <%ce>|%s|%P", kRef}),
            "quillmere <event-log@quillmere.invalid>|quillmere <event-log@quillmere.invalid>|"
            "qmr event log|" + repo.git_line({"rev-parse", kRef + "~1"}) + "\n"
            "quillmere <event-log@quillmere.invalid>|quillmere <event-log@quillmere.invalid>|"
            "qmr event log|\n");
}

// Each case builds a log from the files in before, appends one event and compares the complete
// tree with after, so a chunk that was changed, renamed or dropped by mistake fails as well.
TEST(AppendEvent, WhereTheLineGoes) {
  const std::string line = expected_line("cccccccc", 9);
  std::string lines199, lines200;
  // The two texts sit on either side of the line limit: with 199 lines the new event becomes the
  // 200th, with 200 it has to open another chunk.
  for (int k = 0; k < 199; ++k) lines199 += "x\n";
  lines200 = lines199 + "x\n";
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, std::string>> before;
    std::vector<std::pair<std::string, std::string>> after;
  };
  // Size fills a chunk as well as line count: the 70000 bytes hold no line feed at all, yet the
  // event goes to the next number. The byte \xff cannot occur in UTF-8, so that chunk is left
  // alone even though it has room. An empty chunk takes the event as its first line, with no blank
  // line before it.
  const std::vector<Case> cases = {
      {"199 lines take a 200th", {{"events-0001.jsonl", lines199}},
       {{"events-0001.jsonl", lines199 + line + "\n"}}},
      {"200 lines start the next chunk", {{"events-0001.jsonl", lines200}},
       {{"events-0001.jsonl", lines200}, {"events-0002.jsonl", line + "\n"}}},
      {"a large chunk starts the next", {{"events-0004.jsonl", std::string(70000, 'y')}},
       {{"events-0004.jsonl", std::string(70000, 'y')}, {"events-0005.jsonl", line + "\n"}}},
      {"a chunk that is not text stays as it is", {{"events-0001.jsonl", "\xff\n"}},
       {{"events-0001.jsonl", "\xff\n"}, {"events-0002.jsonl", line + "\n"}}},
      {"a missing final line feed is added", {{"events-0001.jsonl", "x"}},
       {{"events-0001.jsonl", "x\n" + line + "\n"}}},
      {"the highest number is the last chunk",
       {{"events-0002.jsonl", "two\n"}, {"events-10.jsonl", "ten\n"}},
       {{"events-0002.jsonl", "two\n"}, {"events-10.jsonl", "ten\n" + line + "\n"}}},
      {"a chunk named in another form grows under its own name",
       {{"events-+7.jsonl", "seven\n"}}, {{"events-+7.jsonl", "seven\n" + line + "\n"}}},
      {"other files stay", {{"notes.txt", "keep"}, {"events-0001.jsonl", ""}},
       {{"events-0001.jsonl", line + "\n"}, {"notes.txt", "keep"}}},
  };
  for (const Case& c : cases) {
    MemoryGit git;
    const std::string before = commit_in(git, files_in(git, c.before));
    set_ref_in(git, kRef, before);
    auto done = append_event(git, kActor, note_event("cccccccc", 9));
    ASSERT_TRUE(done.ok()) << c.what << ": " << log_error_text(done.error());
    std::vector<std::pair<std::string, std::string>> after;
    // The comparison depends on order, and a tree lists its entries by name; that is why notes.txt
    // comes last in the expected files although the case puts it first.
    const auto entries = git.ls_tree(kRef).value();
    for (const sys::TreeEntry& e : entries)
      after.emplace_back(e.name, git.read_blob(e.object).value());
    EXPECT_EQ(after, c.after) << c.what;
    // The result has to name both ends of the move, the tip the append started from and the one it
    // left, which are the two tips moved_listing asks for.
    EXPECT_EQ(done->old_tip, before) << c.what;
    EXPECT_EQ(git.rev_parse(kRef).value(), done->tip) << c.what;
    auto commit = git.read_objects({done->tip}).value().at(0).value();
    // With a line feed on both sides the search matches a complete parent header, which shows that
    // the old log stays in the new tip's history.
    EXPECT_NE(commit.content.find("\nparent " + before + "\n"), std::string::npos) << c.what;
  }
}

TEST(AppendEvent, Refusals) {
  MemoryGit git;
  // An event may only go into the log of the actor it names.
  EXPECT_EQ(append_event(git, "other-developer-x", note_event("a", 1)).error(),
            LogError::foreign_event(kActor, "other-developer-x"));
  // Body fields are written at the same level as the event's own, so a body field called counter
  // would put that key into the line twice.
  Event reserved = note_event("a", 1);
  reserved.body["counter"] = json::make_string("2");
  EXPECT_EQ(append_event(git, kActor, reserved).error(), LogError::reserved_field("counter"));

  std::string full = blob_in(git, "x\n");
  // The chunk is full with 200 empty lines, and its number is the largest that fits 32 unsigned
  // bits, so there is no next chunk to open.
  std::vector<sys::TreeEntry> last_chunk{
      {"100644", "blob", blob_in(git, std::string(200, '\n')), "events-4294967295.jsonl"}};
  set_ref_in(git, kRef, commit_in(git, tree_in(git, last_chunk)));
  EXPECT_EQ(append_event(git, kActor, note_event("a", 1)).error(),
            LogError::write(kRef + " cannot grow: its last chunk, events-4294967295.jsonl, is "
                                   "full and no chunk number comes after it"));

  // The directory carries the highest chunk number. The append has to refuse it by name and not
  // fall back to events-0001.jsonl, which still has room.
  std::vector<sys::TreeEntry> with_dir{
      {"100644", "blob", full, "events-0001.jsonl"},
      {"040000", "tree", files_in(git, {{"x", "y"}}), "events-0003.jsonl"}};
  set_ref_in(git, kRef, commit_in(git, tree_in(git, with_dir)));
  EXPECT_EQ(append_event(git, kActor, note_event("a", 1)).error(),
            LogError::not_event_file(kRef, "events-0003.jsonl", "tree"));

  // Git cannot hold a ref and another ref below it as if it were a folder, so the existing /old
  // keeps the log's ref from being created.
  MemoryGit clashing;
  set_ref_in(clashing, kRef + "/old", commit_in(clashing, files_in(clashing, {{"events-0001.jsonl", "x\n"}})));
  EXPECT_EQ(append_event(clashing, kActor, note_event("a", 1)).error(),
            LogError::ref_directory_clash(kRef, kRef + "/old"));

  // A tip whose commit is gone names the broken log.
  MemoryGit gone;
  // The tip is handed in by the caller here, and the empty repository has no such commit.
  EXPECT_EQ(append_event(gone, kActor, note_event("a", 1), std::optional<std::string>(kMissingCommit)).error(),
            LogError::missing_tip(kRef, kMissingCommit, ""));
}

TEST(AppendEvent, RetriesWhenAnotherWriterMovedTheRef) {
  MemoryGit git;
  // Counts how many of the outer append's attempts a rival still beats. The hook runs before the
  // ref is updated, so each rival append makes the outer one's expected tip stale.
  int moves_left = 1;
  int update_refs = 0;
  bool inside = false;
  git.on_update_ref([&](const std::string&) -> std::optional<sys::GitError> {
    // The rival's own append reaches this hook too; without the flag it would be counted and could
    // start further rivals.
    if (inside) return std::nullopt;
    ++update_refs;
    if (moves_left-- > 0) {
      // Another writer lands first.
      inside = true;
      EXPECT_TRUE(append_event(git, kActor, note_event("dddddddd", 5)).ok());
      inside = false;
    }
    return std::nullopt;
  });
  ASSERT_TRUE(append_event(git, kActor, note_event("eeeeeeee", 6)).ok());
  // The first attempt loses and the second lands. The rival's line comes first in the chunk, so
  // the retry built on the rival's tip and did not overwrite it.
  EXPECT_EQ(update_refs, 2);
  EXPECT_EQ(git.read_blob(kRef + ":events-0001.jsonl").value(),
            expected_line("dddddddd", 5) + "\n" + expected_line("eeeeeeee", 6) + "\n");

  // A rival wins three times in a row. A fourth attempt would have met none, so the error shows
  // that the append itself stops after three.
  moves_left = 3;
  update_refs = 0;
  EXPECT_EQ(append_event(git, kActor, note_event("ffffffff", 7)).error(),
            LogError::contended(kRef, 3));
  EXPECT_EQ(update_refs, 3);
}

// A failed update-ref is a race only if the ref has moved. Here nobody moves it, so the error has
// to be git's own and not contended.
TEST(AppendEvent, UpdateRefFailingWithoutARace) {
  GitRepo repo;
  // With nothing on stderr, the message is made from the command and its exit code.
  HookedRunner quiet(repo, [](const RunCall& c) -> std::optional<RawOutput> {
    if (is_git(c, "update-ref")) return RawOutput{"", "", 1};
    return std::nullopt;
  });
  EXPECT_EQ(append_event(sys::RunnerGit(quiet.runner, repo.dir()), kActor, note_event("a", 1)).error(),
            LogError::git("git update-ref " + kRef + " exited 1"));
  // With several lines on stderr, only the first goes into the message.
  HookedRunner loud(repo, [](const RunCall& c) -> std::optional<RawOutput> {
    if (is_git(c, "update-ref")) return RawOutput{"", "fatal: locked\nmore\n", 128};
    return std::nullopt;
  });
  EXPECT_EQ(append_event(sys::RunnerGit(loud.runner, repo.dir()), kActor, note_event("a", 1)).error(),
            LogError::git("fatal: locked"));
}

// The signature is given between commit and verdict, where sorting by name would also put it, yet
// it has to be written after all other fields, which keep their order.
TEST(AppendEvent, SignatureGoesLast) {
  Event e = new_event("aaaaaaaa", EventKind::Id::VerdictRecorded, kActor, 3, "T",
                      std::string("t"),
                      {{"commit", json::make_string("c")},
                       {"sig", json::make_string("s")},
                       {"verdict", json::make_string("approved")}});
  EXPECT_EQ(stored_line(e).value(),
            "{\"v\":1,\"id\":\"aaaaaaaa\",\"kind\":\"verdict-recorded\",\"task\":\"t\",\"actor\":\"" +
                kActor + "\",\"counter\":3,\"at\":\"T\",\"commit\":\"c\",\"verdict\":\"approved\","
                         "\"sig\":\"s\"}");
}

}  // namespace
}  // namespace qmr
