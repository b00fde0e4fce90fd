/*
 * Checks the path rules, the reading of the tools file and the search in its table. The path tests
 * run tables of cases through a map-backed EnvReader or plain values, so the process's own
 * environment plays no part. The reading tests work on real files in a fresh temporary folder for
 * each test, while the table tests pass a ToolsFileRead built in memory and need no file. Warning
 * texts are compared whole, so a change of wording in tools_table must be made here too.
 */
#include "core/dirs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "core/context.h"

namespace qmr {
namespace {

using Env = std::map<std::string, std::string>;

// The lambda holds its own copy of the map, so the reader stays usable after the caller's map is
// gone. An absent name gives nullopt and a present empty value gives "", two cases that the code
// under test receives separately.
EnvReader reader(const Env& env) {
  return [env](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

TEST(Dirs, ProjectsDirFromEnvironment) {
  struct Case {
    Env env;
    std::optional<std::string> want;
  };
  // The cases follow the order of choice: QMR_PROJECTS_DIR even when relative, then an absolute
  // XDG_DATA_HOME, then HOME. Empty values and a relative XDG_DATA_HOME are passed over. "/data/"
  // and "/home/ann/" show that a trailing slash is not doubled, since these paths are joined by
  // std::filesystem.
  const Case cases[] = {
      {{{"QMR_PROJECTS_DIR", "/p"}, {"HOME", "/home/ann"}}, "/p"},
      {{{"QMR_PROJECTS_DIR", "rel/p"}}, "rel/p"},
      {{{"QMR_PROJECTS_DIR", ""}, {"HOME", "/home/ann"}},
       "/home/ann/.local/share/quillmere/projects"},
      {{{"HOME", "/home/ann/"}}, "/home/ann/.local/share/quillmere/projects"},
      {{{"XDG_DATA_HOME", "/data/"}, {"HOME", "/home/ann"}}, "/data/quillmere/projects"},
      {{{"XDG_DATA_HOME", "/data"}}, "/data/quillmere/projects"},
      {{{"XDG_DATA_HOME", "data"}, {"HOME", "/home/ann"}},
       "/home/ann/.local/share/quillmere/projects"},
      {{{"XDG_DATA_HOME", "data"}}, std::nullopt},
      {{{"HOME", ""}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = projects_dir_from(reader(c.env));
    std::optional<std::string> text;
    // Compared as text, because path equality would treat "/data//quillmere" and "/data/quillmere"
    // as the same.
    if (got) text = got->string();
    EXPECT_EQ(text, c.want) << (c.want ? *c.want : "none");
  }
}

TEST(Dirs, StateDirFromValues) {
  using O = std::optional<std::string>;
  struct Case {
    O state, xdg, home;
    std::string want;
  };
  // The third case keeps the double slash of joining by text, unlike the projects directory. The
  // last has no value at all and still gets a path, starting at the root.
  const Case cases[] = {
      {"/s", "/x", "/h", "/s"},
      {"", "/var/st", "/h", "/var/st/quillmere"},
      {std::nullopt, "/var/st/", "/h", "/var/st//quillmere"},
      {std::nullopt, "var/st", "/h", "/h/.local/state/quillmere"},
      {std::nullopt, "", "/h", "/h/.local/state/quillmere"},
      {std::nullopt, std::nullopt, std::nullopt, "/.local/state/quillmere"},
  };
  for (const auto& c : cases) EXPECT_EQ(state_dir_from(c.state, c.xdg, c.home), c.want) << c.want;
}

TEST(Dirs, ToolsFilePathFromEnvironment) {
  struct Case {
    Env env;
    std::string want;
  };
  // A relative QMR_TOOLS_FILE is taken as given, while a relative XDG_CONFIG_HOME is passed over
  // in favour of HOME. With nothing set the path starts at "/.config".
  const Case cases[] = {
      {{{"QMR_TOOLS_FILE", "t"}, {"HOME", "/h"}}, "t"},
      {{{"QMR_TOOLS_FILE", ""}, {"XDG_CONFIG_HOME", "/c"}}, "/c/quillmere/tools"},
      {{{"XDG_CONFIG_HOME", "c"}, {"HOME", "/home/ann"}}, "/home/ann/.config/quillmere/tools"},
      {{}, "/.config/quillmere/tools"},
  };
  for (const auto& c : cases) EXPECT_EQ(tools_file_path_from(reader(c.env)), c.want) << c.want;
}

TEST(Dirs, VariableThatIsNotUtf8CountsAsUnset) {
  // The byte 0xff cannot occur in UTF-8. Each bad variable is paired with a good one of the next
  // choice, so the expected path shows that the bad value was passed over rather than cleaned up
  // and used.
  const Environment env({{"QMR_STATE_DIR", "/bad\xff"},
                         {"XDG_STATE_HOME", "/x"},
                         {"QMR_TOOLS_FILE", "/bad\xff"},
                         {"XDG_CONFIG_HOME", "/c"},
                         {"QMR_PROJECTS_DIR", "/bad\xff"},
                         {"XDG_DATA_HOME", "/d"}});
  EXPECT_EQ(state_dir_from(env.reader()), "/x/quillmere");
  EXPECT_EQ(tools_file_path_from(env.reader()), "/c/quillmere/tools");
  EXPECT_EQ(projects_dir_from(env.reader()), std::filesystem::path("/d/quillmere/projects"));
}

// Gives each test its own folder, made before it and removed with everything in it afterwards, so
// tests cannot see each other's files.
class ReadToolsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so it needs a writable buffer; dir_ takes the
    // finished name afterwards.
    std::string tmpl = std::filesystem::temp_directory_path() / "qmr-dirs-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    // Binary mode keeps the bytes as given. The stream is a temporary, so the file is flushed and
    // closed before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::string dir_;
};

// Covers the three outcomes a caller must tell apart: content alone, an error alone, or neither.
TEST_F(ReadToolsFile, MissingIsSilentOtherFailuresAreErrors) {
  const auto ok = read_tools_file(write("tools", "codex x {context} ok\n"));
  EXPECT_EQ(ok.content, "codex x {context} ok\n");
  EXPECT_EQ(ok.error, std::nullopt);

  const auto missing = read_tools_file(dir_ + "/none");
  EXPECT_EQ(missing.path, dir_ + "/none");
  EXPECT_EQ(missing.content, std::nullopt);
  // Neither content nor error: this is how a missing file differs from an unreadable one.
  EXPECT_EQ(missing.error, std::nullopt);

  const auto folder = read_tools_file(dir_);
  EXPECT_EQ(folder.content, std::nullopt);
  // The system's wording for EISDIR, as Linux gives it.
  EXPECT_EQ(folder.error, "Is a directory");

  // A FIFO at the name is never opened: qmr does not hang on it.
  ASSERT_EQ(::mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  // Opening a FIFO for reading normally waits for a writer, so a change that opened it first would
  // hang the test here instead of failing it.
  const auto fifo = read_tools_file(dir_ + "/fifo");
  EXPECT_EQ(fifo.content, std::nullopt);
  EXPECT_EQ(fifo.error, "not a regular file");

  // The row would be well formed but for its one bad byte, and still no content comes back.
  const auto binary = read_tools_file(write("bin", "codex \xff {context} ok\n"));
  EXPECT_EQ(binary.content, std::nullopt);
  EXPECT_TRUE(binary.error.has_value());
}

// Stands for a file that was read successfully; "/t/tools" appears in the expected warnings and
// need not exist.
ToolsFileRead file(std::string content) { return {"/t/tools", std::move(content), std::nullopt}; }

TEST(ToolsTable, FindsFirstRowAndReplacesWholePlaceholders) {
  const auto lookup =
      tools_table(file("# tools\n"
                       "\n"
                       "   # indented comment\n"
                       "aider only-two\n"
                       "codex codex --ctx {context} {context}x {settings} {context} verified:2024\n"
                       "codex other {context} ok\n"
                       "short line\n"),
                  "codex", "/ctx.md", "/s.json");
  ASSERT_TRUE(lookup.ok());
  EXPECT_EQ(lookup->warnings,
            std::vector<std::string>{"qmr: /t/tools:4: too few fields (need name, command with "
                                     "{context}, status) \u2014 skipping"});
  // Both whole "{context}" words are replaced, and "{context}x" stays as written. The row's name
  // "codex" is not part of the launch; the first word here is the command's own.
  EXPECT_EQ(lookup->launch, (std::vector<std::string>{"codex", "--ctx", "/ctx.md", "{context}x",
                                                      "/s.json", "/ctx.md"}));
  EXPECT_TRUE(lookup->verified);

  // Without settings the "{settings}" word vanishes and leaves no empty argument behind. The CR LF
  // ending does not reach the launch words.
  const auto no_settings =
      tools_table(file("codex run {settings} {context} ok\r\n"), "codex", "/c", {});
  ASSERT_TRUE(no_settings.ok());
  EXPECT_EQ(no_settings->launch, (std::vector<std::string>{"run", "/c"}));
  EXPECT_FALSE(no_settings->verified);
}

TEST(ToolsTable, NoRowForTheTool) {
  // Blank and comment lines are no short rows, so they must not warn.
  const auto quiet = tools_table(file("# only comments\n\n  \n"), "codex", "/c", {});
  ASSERT_TRUE(quiet.ok());
  EXPECT_TRUE(quiet->warnings.empty());
  EXPECT_EQ(quiet->launch, std::nullopt);

  // A missing file gives the same quiet answer as a file without a row.
  const auto missing = tools_table({"/t/tools", std::nullopt, std::nullopt}, "codex", "/c", {});
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->warnings.empty());
  EXPECT_EQ(missing->launch, std::nullopt);

  // Here the lookup also succeeds without a launch, but the reason for the failed read is passed
  // on as a warning.
  const auto unreadable =
      tools_table({"/t/tools", std::nullopt, "Permission denied"}, "codex", "/c", {});
  ASSERT_TRUE(unreadable.ok());
  EXPECT_EQ(unreadable->warnings,
            std::vector<std::string>{"qmr: /t/tools: could not read the tools file (Permission "
                                     "denied) \u2014 falling back to the built-in table"});
  EXPECT_EQ(unreadable->launch, std::nullopt);
}

TEST(ToolsTable, VerifiedOnlyWithExactPrefix) {
  // The prefix alone is enough and what follows it is not examined. A missing colon or a capital
  // letter makes the row unverified.
  const std::pair<const char*, bool> statuses[] = {{"verified:", true},
                                                   {"verified:2024-05-01", true},
                                                   {"verified", false},
                                                   {"Verified:x", false}};
  for (const auto& [status, want] : statuses) {
    const auto lookup =
        tools_table(file(std::string("codex run {context} ") + status + "\n"), "codex", "/c", {});
    ASSERT_TRUE(lookup.ok());
    EXPECT_EQ(lookup->verified, want) << status;
  }
}

TEST(ToolsTable, RowWithoutContextIsAnError) {
  const auto lookup = tools_table(file("x y\ncodex run --flag verified:yes\n"), "codex", "/c", {});
  ASSERT_FALSE(lookup.ok());
  EXPECT_EQ(lookup.error().path, "/t/tools");
  EXPECT_EQ(lookup.error().line, 2u);
  EXPECT_EQ(lookup.error().tool, "codex");
}

TEST(ToolsTable, ClaudeRowWithoutSettingsWarnsOnlyWhenSettingsAreGiven) {
  const auto with = tools_table(file("\nclaude claude {context} ok\n"), "claude", "/c", "/s.json");
  ASSERT_TRUE(with.ok());
  EXPECT_EQ(
      with->warnings,
      std::vector<std::string>{
          "qmr: /t/tools:2: this claude line has no {settings}, so the member starts without "
          "its role's allowlist and guard \u2014 add '--settings {settings} --permission-mode "
          "dontAsk' to that line"});
  EXPECT_EQ(with->launch, (std::vector<std::string>{"claude", "/c"}));

  const auto without = tools_table(file("claude claude {context} ok\n"), "claude", "/c", {});
  ASSERT_TRUE(without.ok());
  EXPECT_TRUE(without->warnings.empty());

  // The warning is claude's alone.
  const auto other = tools_table(file("codex codex {context} ok\n"), "codex", "/c", "/s.json");
  ASSERT_TRUE(other.ok());
  EXPECT_TRUE(other->warnings.empty());
}

}  // namespace
}  // namespace qmr
