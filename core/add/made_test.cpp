/*
 * Tests the JSON list of made repositories, the making of a repository with its first commit, and
 * the search for an author. The MadeList tests need no git: they work on text and on a list file
 * in a temporary folder. The MadeRepository tests run real git on a project folder and a state
 * folder inside an isolated root, with this process's own environment switched for as long as the
 * fixture lives. A commit test calls make_repository first and then make_first_commit, which takes
 * the names that were checked and a start time.
 */
#include "core/add/made.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/add/git_step.h"
#include "core/context.h"
#include "tests/support/isolated.h"

namespace qmr::add {
namespace {

namespace fs = std::filesystem;
using testing::Isolated;
using testing::make_dirs;
using testing::read_file;
using testing::write_file;

TEST(MadeList, WrittenIndentedAndReadBack) {
  // The first path holds double quotes, so the expected text also pins how they are escaped.
  const std::vector<Made> list = {{"/a \"b\"", "1:2"}, {"/c", "3:4"}};
  const std::string text = write_made_list(list);
  EXPECT_EQ(text,
            "[\n  {\n    \"path\": \"/a \\\"b\\\"\",\n    \"git_dir\": \"1:2\"\n  },\n"
            "  {\n    \"path\": \"/c\",\n    \"git_dir\": \"3:4\"\n  }\n]");
  // The written text ends without a line feed, but a list read from a file may have one, so
  // trailing white space has to parse.
  EXPECT_EQ(*parse_made_list(text + "\n"), list);
  // Keys may come in either order, and an unknown key is passed over even when its value is an
  // array.
  EXPECT_EQ(*parse_made_list(R"([{"git_dir":"1:2","path":"/x","other":[1]}])"),
            (std::vector<Made>{{"/x", "1:2"}}));
}

TEST(MadeList, SaysWhatIsWrong) {
  // The position is part of each message. In the third case column 14 is the closing brace, since
  // a missing field is known only when the object ends; in the fourth, column 20 is the closing
  // quote of the second "path" key.
  const std::pair<const char*, const char*> cases[] = {
      {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
      {"[1]", "invalid type: integer `1`, expected struct Made at line 1 column 2"},
      {R"([{"path":"/x"}])", "missing field `git_dir` at line 1 column 14"},
      {R"([{"path":"/x","path":"/y","git_dir":"1:2"}])",
       "duplicate field `path` at line 1 column 20"},
      {R"([{"path":1,"git_dir":"1:2"}])",
       "invalid type: integer `1`, expected a string at line 1 column 10"},
      {"[]\n[]", "trailing characters at line 2 column 1"},
  };
  for (const auto& [text, message] : cases) {
    auto read = parse_made_list(text);
    // The assertion has to stop the test here, because error() may be asked only of a failed
    // result.
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), message) << text;
  }
}

// The list is read only when it is a regular file: a FIFO put in its place is refused,
// never waited on.
TEST(MadeList, OnlyARegularFileIsRead) {
  Isolated iso;
  auto missing = read_made_list(iso.root());
  // A folder that has no list yet reads as an empty list and not as an error.
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  ASSERT_EQ(::mkfifo(iso.path(std::string(kMadeListName)).c_str(), 0600), 0);
  auto fifo = read_made_list(iso.root());
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error(), "it is not a regular file");
}

// The engine runs git in this process: point the process at the isolated folders while a
// test runs, and put everything back afterwards.
class ProcessEnv {
 public:
  // Each old value is saved before its variable is changed. No value stands for a variable that
  // was not set, which the destructor must unset again rather than set to an empty text.
  explicit ProcessEnv(const EnvChanges& changes) {
    for (const auto& [name, value] : changes) {
      const char* old = std::getenv(name.c_str());
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value == kUnsetEnv) {
        ::unsetenv(name.c_str());
      } else {
        ::setenv(name.c_str(), value.c_str(), 1);
      }
    }
  }
  ~ProcessEnv() {
    // Undone in reverse, so that a name changed twice ends at its first value: X=0 changed to 1
    // and then 2 saves 0 and 1, and going backwards sets 1, then 0.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class MadeRepository : public ::testing::Test {
 protected:
  // The order of these members matters: env and the two paths are built from iso, and env is
  // destroyed before iso, so the process no longer points at the isolated folders when they go.
  Isolated iso;
  ProcessEnv env{iso.env()};
  fs::path root = iso.path("proj");
  fs::path state = iso.path("state");
  void SetUp() override { make_dirs(root.native()); }

  // Runs git in the project folder and expects exit code 0. A git call that is meant to fail goes
  // through iso.run instead.
  std::string git(std::vector<std::string> args) {
    args.insert(args.begin(), {"git", "-C", root.native()});
    auto r = iso.run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out;
  }
};

TEST_F(MadeRepository, AFileThatAppearsAfterTheCheckIsNotCommitted) {
  write_file((root / "a").native(), "a");
  ASSERT_TRUE(make_repository(sys::RunnerGit(system_runner(), root.native(), sys::locating_unset()), state));
  write_file((root / "late").native(), "late");
  timespec start{};
  ::clock_gettime(CLOCK_REALTIME, &start);
  // The checked names are separated by NUL bytes. The explicit length 2 keeps the NUL after "a",
  // which a string built from the bare literal would lose.
  auto made = make_first_commit(sys::RunnerGit(system_runner(), root.native(), sys::locating_unset()), std::string("a\0", 2), start);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().code, "folder-changed");
  EXPECT_EQ(made.error().text, "qmr: " + (root / "late").native() + " appeared in " +
                                   root.native() +
                                   " while it was being checked \u2014 run qmr add again; "
                                   "nothing was committed");
  EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "");  // unstaged again
  // HEAD resolves to nothing until a branch has its first commit, so a failing rev-parse shows
  // that none was made.
  EXPECT_NE(iso.run({"git", "-C", root.native(), "rev-parse", "-q", "--verify", "HEAD"}).code, 0);

  // The listed names and the .gitignore it wrote itself are what a commit may hold.
  fs::remove(root / "late");
  // The same list and start time succeed once the extra file is gone, so the refusal has left the
  // repository usable.
  ASSERT_TRUE(make_first_commit(sys::RunnerGit(system_runner(), root.native(), sys::locating_unset()), std::string("a\0", 2), start));
  EXPECT_EQ(git({"ls-tree", "-r", "--name-only", "HEAD"}), ".gitignore\na\n");
}

TEST_F(MadeRepository, ListedRecordReplacesAnOlderOneForTheSamePath) {
  // The old record is stored under the resolved path, so that it still names the same folder when
  // the temporary folder is reached through a symbolic link.
  const std::string real = fs::canonical(root).native();
  write_file((state / kMadeListName).native(),
             write_made_list({{real, "9:9"}, {"/other", "1:1"}}));
  ASSERT_TRUE(make_repository(sys::RunnerGit(system_runner(), root.native(), sys::locating_unset()), state));
  auto list = read_made_list(state);
  ASSERT_TRUE(list);
  // Two records and not three: the one with "9:9" is gone, "/other" is kept, and the new record
  // stands last.
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].path, "/other");
  EXPECT_EQ((*list)[1], *made_record_of(root));
  EXPECT_EQ(git({"config", "--local", "quillmere.made"}), "true\n");
  EXPECT_EQ(read_file((root / ".gitignore").native()), gitignore_text);
}

TEST_F(MadeRepository, AnUnreadableListUndoesTheRepository) {
  // Column 3 is the closing bracket, found where an object key should begin.
  write_file((state / kMadeListName).native(), "[{]");
  auto made = make_repository(sys::RunnerGit(system_runner(), root.native(), sys::locating_unset()), state);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().text, "qmr: could not remember " + root.native() + " as made (" +
                                   (state / kMadeListName).native() +
                                   " cannot be read (key must be a string at line 1 column 3))");
  // Nothing of the attempt may stay behind: a left-over .git would look like a made repository
  // that no list remembers, and a left-over lock could stand in the way of the next run.
  EXPECT_FALSE(fs::exists(root / ".git"));
  EXPECT_FALSE(fs::exists(root / ".gitignore"));
  EXPECT_FALSE(fs::exists(state / (std::string(kMadeListName) + ".lock")));
}

TEST_F(MadeRepository, AuthorFromTheLastConfigLine) {
  write_file(iso.home() + "/.gitconfig", "[user]\n\tname = Global\n\temail = g@x\n");
  git({"init", "-q"});
  const Runner& runner = system_runner();
  EXPECT_TRUE(find_author(sys::RunnerGit(runner, root.native(), sys::locating_unset()), Environment().reader()));
  // The local value overrides the global "Global", and a blank name does not count as a name, so
  // the global one is not used in its place.
  git({"config", "--local", "user.name", " "});  // a later, blank name wins
  EXPECT_FALSE(find_author(sys::RunnerGit(runner, root.native(), sys::locating_unset()), Environment().reader()));
  // No source here gives a whole identity: the QMR pair has a blank email, the committer has no
  // email, and the complete author pair does not make up for either.
  const Environment partial({{"QMR_AUTHOR_NAME", "Q"}, {"QMR_AUTHOR_EMAIL", " "},
                             {"GIT_AUTHOR_NAME", "a"}, {"GIT_AUTHOR_EMAIL", "b"},
                             {"GIT_COMMITTER_NAME", "c"}});
  EXPECT_FALSE(find_author(sys::RunnerGit(runner, root.native(), sys::locating_unset()), partial.reader()));
  // The two QMR values are enough by themselves, although the configured name is still blank.
  const Environment given({{"QMR_AUTHOR_NAME", "Q"}, {"QMR_AUTHOR_EMAIL", "q@x"}});
  EXPECT_TRUE(find_author(sys::RunnerGit(runner, root.native(), sys::locating_unset()), given.reader()));
}

}  // namespace
}  // namespace qmr::add
