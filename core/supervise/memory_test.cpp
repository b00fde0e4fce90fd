/*
 * Checks the supervisor's memory file, log and lock against real files in isolated folders.
 * Parsing is tested on literal texts first, for accepted forms and then for exact error messages;
 * later tests go through the disk and end by reading the files back. Lock tests replace ps with a
 * scripted runner where the answer matters, so no other qmr has to run. Error texts are compared
 * whole, which makes their wording and positions part of what is kept stable.
 */
#include "core/supervise/memory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/isolated.h"
#include "tests/support/runners.h"

namespace qmr {
namespace {

TEST(Memory, ReadsWhatItKnowsAndSkipsWhatItDoesNot) {
  // Four ways to say nothing: no keys, an explicit null, a key the memory does not know, and the
  // array form with each value at its default.
  for (const char* empty : {"{}", "{\"states\": null}", "{\"future\": 1}",
                            "[[], {}, null, {}, [], {}, {}]"}) {
    auto m = parse_memory(empty);
    ASSERT_TRUE(m) << empty << ": " << m.error();
    EXPECT_EQ(*m, Memory{}) << empty;
  }
  // Each member gets a value that shows a rule: the repeated "dev-1 7" collapses in the set, a
  // negative time is accepted, 4294967295 is the largest count that fits, and the nested "extra"
  // must be skipped as a whole.
  auto m = parse_memory(R"({
  "restarted": ["dev-1 9", "dev-1 7", "dev-1 7"],
  "started_for": {"dev-1": ["9", "7"]},
  "states": {},
  "resume_at": {"dev-1": -5},
  "reported": ["queue developer"],
  "handled": {"dev-1": "You've hit your limit"},
  "unknown": {"rev": 4294967295},
  "extra": [1, {"x": null}]
})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->restarted, (std::set<std::string>{"dev-1 7", "dev-1 9"}));
  EXPECT_EQ(m->started_for.at("dev-1"), (std::set<std::string>{"7", "9"}));
  // An empty object is a board that was read and had no tasks; null means no board was read yet.
  // Both must survive parsing as different values.
  ASSERT_TRUE(m->states);
  EXPECT_TRUE(m->states->empty());
  EXPECT_EQ(m->resume_at.at("dev-1"), -5);
  EXPECT_EQ(m->handled.at("dev-1"), "You've hit your limit");
  EXPECT_EQ(m->unknown.at("rev"), 4294967295u);

  // Here position alone decides the member: the sixth value lands in handled because that is its
  // place in Memory::fields.
  auto array = parse_memory(R"([["a 1"], {}, null, {}, [], {"a": "x"}, {}])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->restarted, (std::set<std::string>{"a 1"}));
  EXPECT_EQ(array->handled.at("a"), "x");
}

TEST(Memory, RefusesWhatDoesNotRead) {
  // Columns count from 1 and mostly mark the last character of what was refused: in the -1 case
  // the number takes columns 19 and 20, and 20 is reported. For trailing characters it is the
  // first extra one, column 4 in "{} {}".
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"{\"restarted\": [], \"restarted\": []}", "duplicate field `restarted` at line 1 column 29"},
      {"{\"unknown\": {\"a\": -1}}", "invalid value: integer `-1`, expected u32 at line 1 column 20"},
      {"{\"unknown\": {\"a\": 4294967296}}",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 28"},
      {"{\"resume_at\": {\"a\": 1.5}}",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 23"},
      {"{\"restarted\": [1]}", "invalid type: integer `1`, expected a string at line 1 column 16"},
      {"\"x\"", "invalid type: string \"x\", expected struct Memory at line 1 column 3"},
      {"{} {}", "trailing characters at line 1 column 4"},
      // An array holds all seven values or none of the memory.
      {" [] ", "invalid length 0, expected struct Memory with 7 elements at line 1 column 3"},
      {"[[], {}]", "invalid length 2, expected struct Memory with 7 elements at line 1 column 8"},
      {"[[], {}, null, {}, [], {}, {}, 1]",
       "invalid length 8, expected struct Memory with 7 elements at line 1 column 33"},
  };
  for (const auto& c : cases) {
    auto m = parse_memory(c.text);
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error(), c.error) << c.text;
  }
  // Empty text is an error, not an empty memory; only a missing file gives that, and read_memory
  // decides it.
  EXPECT_FALSE(parse_memory(""));
}

TEST(Memory, FileMissingIsEmptyAndADamagedOneNamesItself) {
  testing::Isolated iso;
  const std::string folder = iso.path("supervise");
  testing::make_dirs(folder);
  // The folder exists but app.json does not, which must succeed with the default memory.
  auto missing = read_memory(folder, "app");
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, Memory{});

  testing::write_file(folder + "/app.json", "{\"handled\": {\"app-developer\": \"x\"}}");
  auto read = read_memory(folder, "app");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->handled.at("app-developer"), "x");

  // The text breaks off after the colon and a blank, 12 characters in, and the error points there.
  // The file name in front tells which project's memory is damaged.
  testing::write_file(folder + "/app.json", "{\"handled\": ");
  auto damaged = read_memory(folder, "app");
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error(),
            "its memory (app.json) could not be read: EOF while parsing a value at line 1 column 12");

  // The directory carries the name a project "dir" would use, so the path is found but is no
  // regular file. That must not be taken for a missing memory.
  testing::make_dirs(folder + "/dir.json");
  auto unreadable = read_memory(folder, "dir");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), "its memory (dir.json) could not be read: not a regular file");

  // A FIFO in the folder is refused at once instead of stalling the supervisor.
  ASSERT_EQ(::mkfifo((folder + "/fifo.json").c_str(), 0600), 0);
  // Nobody writes to this FIFO, so a plain blocking open would hang the test here rather than fail
  // it.
  auto fifo = read_memory(folder, "fifo");
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error(), "its memory (fifo.json) could not be read: not a regular file");
}

TEST(Memory, ALockThatIsNoRegularFileIsStale) {
  testing::Isolated iso;
  ASSERT_EQ(::mkfifo(lock_path(iso.root()).c_str(), 0600), 0);
  // The FIFO yields no holder to look up, so it is removed and a regular file with this process's
  // number takes its place.
  ASSERT_TRUE(take_lock(system_runner(), iso.root()));
  EXPECT_EQ(testing::read_file(lock_path(iso.root())), std::to_string(::getpid()));
}

// The lock's holder is looked up with `ps`: only a running qmr keeps the lock.
TEST(Memory, ALockIsKeptOnlyWhileAQmrHoldsIt) {
  testing::Isolated iso;
  const std::string lock = lock_path(iso.root());
  // A bare name and a full path both count as qmr; "bash" stands for a number reused by another
  // program, and the empty string for a process that is gone.
  for (const char* command : {"qmr", "/usr/local/bin/qmr", "bash", ""}) {
    testing::write_file(lock, "4242");
    testing::ScriptedRunner ps([&](const testing::RunCall& call) -> Result<RawOutput, RunError> {
      // The arguments are matched word for word. Other calls get exit code 1, so a changed ps
      // command would look like a dead holder and fail the two qmr cases.
      if (call.program == "ps" && call.args == Args{"-p", "4242", "-o", "comm="}) {
        // ps exits with 1 when it finds no such process, which the empty command imitates.
        return RawOutput{std::string(command) + "\n", "", *command ? 0 : 1};
      }
      return RawOutput{"", "", 1};
    });
    auto taken = take_lock(ps, iso.root());
    if (std::string_view(command).ends_with("qmr")) {
      ASSERT_FALSE(taken) << command;
      EXPECT_EQ(taken.error(), "another supervisor is running (pid 4242) \u2014 stop it first, or "
                               "delete " + lock + " if it is not");
      // A refusal must leave the holder's lock as it was.
      EXPECT_EQ(testing::read_file(lock), "4242");
    } else {
      EXPECT_TRUE(taken) << command;
      EXPECT_EQ(testing::read_file(lock), std::to_string(::getpid())) << command;
    }
    ::unlink(lock.c_str());
  }
}


TEST(Memory, WrittenTextReadsBackEqual) {
  // The states member is written as null rather than left out, so that none and an empty board
  // stay apart in the file too.
  EXPECT_EQ(memory_text(Memory{}),
            "{\n  \"restarted\": [],\n  \"started_for\": {},\n  \"states\": null,\n"
            "  \"resume_at\": {},\n  \"reported\": [],\n  \"handled\": {},\n  \"unknown\": {}\n}");
  Memory m;
  m.restarted = {"dev-1 7"};
  // The tasks are given out of order on purpose: the set sorts them, and the text below must list
  // "7" before "9".
  m.started_for["dev-1"] = {"9", "7"};
  m.states = std::map<std::string, std::string>{{"7", "in-progress"}};
  m.resume_at["dev-1"] = -5;
  m.reported = {"queue reviewer", "dev-1 login"};
  // Quotes and a line feed inside a value must be escaped on writing for the text to parse back to
  // the same string.
  m.handled["dev-1"] = "limit \"quoted\"\n";
  m.unknown["rev"] = 4294967295u;
  const std::string text = memory_text(m);
  EXPECT_NE(text.find("  \"started_for\": {\n    \"dev-1\": [\n      \"7\",\n      \"9\"\n    ]\n  },\n"),
            std::string::npos)
      << text;
  auto back = parse_memory(text);
  ASSERT_TRUE(back) << back.error();
  // Equality covers all members, so one that is written but not read, or the reverse, fails here.
  EXPECT_EQ(*back, m);

  testing::Isolated iso;
  const std::string folder = iso.path("supervise");
  testing::make_dirs(folder);
  ASSERT_TRUE(write_memory(folder, "app", m));
  EXPECT_EQ(testing::read_file(folder + "/app.json"), text);
  // A failed write names the system's error alone and leaves nothing behind.
  testing::make_dirs(folder + "/web.json/in-the-way");
  // A directory with something in it sits at the target path, so the final replacement cannot
  // succeed even though the folder itself is writable.
  auto failed = write_memory(folder, "web", Memory{});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Is a directory (os error 21)");
  EXPECT_EQ(testing::read_file(folder + "/app.json"), text);
  // The folder listing proves that the failed write left no temporary file next to the two
  // expected names.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"app.json", "web.json"}));
}

TEST(Memory, LogLines) {
  EXPECT_EQ(log_line(1772719629, "app", "-", "skipped", "why"),
            "2026-03-05T14:07:09Z app - skipped: why");
  testing::Isolated iso;
  ASSERT_TRUE(append_log(iso.root(), "one"));
  // A line feed inside the text is passed through as it is, so one append can make two lines in
  // the log.
  ASSERT_TRUE(append_log(iso.root(), "two\nlines"));
  EXPECT_EQ(testing::read_file(iso.path("log")), "one\ntwo\nlines\n");
  // Appending creates the log file but not its folder.
  EXPECT_EQ(append_log(iso.path("missing"), "x").error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace qmr
