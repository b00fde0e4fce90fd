// qmr add, run as a person or the app runs it: in plain folders, in repositories made
// before and by itself, with and without a known author, and every way it refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/add/first_commit_checks.h"
#include "core/coded.h"
#include "tests/support/git_repos.h"
#include "tests/support/isolated.h"

namespace qmr {
namespace {

namespace fs = std::filesystem;
using testing::git_in;
using testing::git_text;
using testing::make_dirs;
using testing::read_file;
using testing::RunResult;
using testing::write_file;

// Compared as part of a longer output in one test and as the whole output under --check in
// another, so the line feed belongs to it.
constexpr std::string_view kNoAuthorLine =
    "No commit author is known: run qmr add again with --author-name and --author-email.\n";

// Builds the expected --json line with no details, no step and exit 1, so it fits only refusals of
// that shape. The text is passed without its "qmr: " prefix.
std::string refusal_answer(const std::string& code, const Params& params, const std::string& text) {
  return "{\"refusal\":{\"code\":\"" + code + "\",\"params\":" + params_json(params) +
         ",\"text\":\"" + json_quote(text) + "\",\"details\":[],\"step\":null,\"exit\":1}}\n";
}

// The flags are matched to the keys by position, so a call must give exactly seven in the order of
// the array. A shorter list would leave out the last keys, and a longer one would read past the
// array.
std::string added_answer(const std::string& name, const std::string& dir,
                         std::vector<bool> flags) {
  const char* keys[] = {"repository",  "has_commit",    "made_repository", "first_commit",
                        "linked",      "author_needed", "identity_missing"};
  std::string out = "{\"name\":\"" + json_quote(name) + "\",\"dir\":\"" + json_quote(dir) + "\"";
  for (std::size_t i = 0; i < flags.size(); ++i) {
    out += ",\"" + std::string(keys[i]) + "\":" + (flags[i] ? "true" : "false");
  }
  return out + "}\n";
}

// Sets a file's modification time that many seconds into the past.
void age(const std::string& path, int seconds) {
  timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= seconds;
  // The first entry is the access time and the second the modification time; both are set to the
  // same moment.
  times[1] = times[0];
  // A failed ASSERT leaves only this helper, not the calling test, which goes on with the file's
  // old time.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// A sparse file of the given size: large on paper, nothing on the disk.
void sparse(const std::string& path, off_t size) {
  // The file has to exist before truncate can extend it to the wanted size.
  write_file(path, "");
  ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

// Gives every test its own isolated surroundings with an empty folder to add, plus shortcuts to
// run qmr and git there. GoogleTest builds a new fixture per test, so nothing carries over from
// one test to another, while runs within a test share the folder, the projects directory and the
// state.
class Add : public ::testing::Test {
 protected:
  Add() {
    // canonical fails on a path that does not exist, so the folder is made first.
    make_dirs(folder);
    // Only real folder names appear in what qmr prints.
    folder = fs::canonical(folder).native();
    // These two are not created here: the constructor relies on Isolated having made both
    // directories.
    projects = fs::canonical(iso.path("projects")).native();
    state = fs::canonical(iso.path("state")).native();
  }

  // No author anywhere: the global config has no user.
  void forget_global_author() {
    // Replaces the whole file. The default branch is kept because a test expects the new
    // repository to be on main.
    write_file(iso.home() + "/.gitconfig", "[init]\n\tdefaultBranch = main\n");
  }

  // Runs qmr add in the test's folder unless another one is given. args is a copy, so putting
  // "add" in front does not change the caller's list.
  RunResult add(std::vector<std::string> args = {}, const EnvChanges& extra = {},
                const std::optional<std::string>& cwd = {}) {
    args.insert(args.begin(), "add");
    return iso.qmr(args, cwd.value_or(folder), {}, extra);
  }

  std::string git(const std::vector<std::string>& args) { return git_text(iso, folder, args); }
  // Returns only the exit code, for git calls that are expected to fail, such as asking for HEAD
  // before the first commit.
  int git_code(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"git", "-C", folder};
    argv.insert(argv.end(), args.begin(), args.end());
    return iso.run(argv).code;
  }
  std::string made_list() { return read_file(state + "/added-repositories.json"); }

  // Has to stay ahead of folder, whose initializer calls it; members are initialized in the order
  // they are declared.
  testing::Isolated iso;
  std::string folder = iso.path("work/proj");
  std::string projects, state;
};

// Follows one folder through three stages: made and linked without a commit, committed once an
// author is given, and then left alone by a rerun.
TEST_F(Add, APlainFolderBecomesAProjectAndItsFirstCommitWaitsForAnAuthor) {
  forget_global_author();
  write_file(folder + "/a.txt", "a\n");
  make_dirs(folder + "/sub");
  write_file(folder + "/sub/b.txt", "b\n");
  write_file(folder + "/.env.example", "KEY=\n");  // a template, not a secret
  make_dirs(folder + "/node_modules/x");
  // Missing from the tree listed further down, which shows that the written .gitignore keeps it
  // out of the commit.
  write_file(folder + "/node_modules/x/big.js", "ignored\n");

  auto first = add();
  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(first.out, "Made " + folder + " a git repository.\nLinked " + folder +
                           " as `proj` in " + projects + ".\n" + std::string(kNoAuthorLine));
  EXPECT_EQ(read_file(folder + "/.gitignore"), add::gitignore_text);
  EXPECT_EQ(git({"symbolic-ref", "HEAD"}), "refs/heads/main");
  // With --verify, git exits non-zero while the branch has no commit, so this holds only if the
  // first run really stopped before committing.
  EXPECT_NE(git_code({"rev-parse", "-q", "--verify", "HEAD"}), 0);
  EXPECT_EQ(git({"config", "--local", "quillmere.made"}), "true");
  EXPECT_EQ(fs::read_symlink(projects + "/proj"), folder);
  struct stat st;
  ASSERT_EQ(::lstat((folder + "/.git").c_str(), &st), 0);
  // The entry identifies .git by its device and inode numbers joined with a colon. They differ
  // from run to run, so the expected text is built from lstat.
  EXPECT_EQ(made_list(), "[\n  {\n    \"path\": \"" + folder + "\",\n    \"git_dir\": \"" +
                             std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) +
                             "\"\n  }\n]");

  // The spaces around the name are deliberate: the commit and the config below must hold it
  // trimmed.
  auto second = add({"--author-name", "  Ann Example ", "--author-email", "ann@example.invalid",
                     "--json"});
  EXPECT_EQ(second.code, 0) << second.err;
  // Only first_commit reports new work. made_repository and linked are false because the earlier
  // run had already done both.
  EXPECT_EQ(second.out, added_answer("proj", folder, {true, true, false, true, false, false, false}));
  // Nothing after the last bar means the commit has no parent. The committer is checked too, since
  // git keeps it apart from the author.
  EXPECT_EQ(git({"log", "--format=%an <%ae>|%cn|%s|%P"}),
            "Ann Example <ann@example.invalid>|Ann Example|Start with quillmere|");
  EXPECT_EQ(git({"ls-tree", "-r", "--name-only", "HEAD"}),
            ".env.example\n.gitignore\na.txt\nsub/b.txt");
  EXPECT_EQ(git({"config", "--local", "user.name"}), "Ann Example");
  // The author given by flags belongs in the repository's own config, so the global file must
  // still read as the test wrote it.
  EXPECT_EQ(read_file(iso.home() + "/.gitconfig"), "[init]\n\tdefaultBranch = main\n");

  // A rerun finds nothing to do and says nothing.
  const std::string head = git({"rev-parse", "HEAD"});
  const std::string list = made_list();
  // No author flags are needed this time: the commit exists, so the missing global author no
  // longer matters.
  auto third = add();
  EXPECT_EQ(third.code, 0) << third.err;
  EXPECT_EQ(third.out, "");
  EXPECT_EQ(third.err, "");
  EXPECT_EQ(git({"rev-parse", "HEAD"}), head);
  EXPECT_EQ(made_list(), list);
  EXPECT_EQ(add({"--json"}).out,
            added_answer("proj", folder, {true, true, false, false, false, false, false}));
}

TEST_F(Add, AKnownAuthorCommitsAtOnceWithoutHooksOrSigning) {
  // The person's own config asks for signing and has hooks that reject every commit.
  make_dirs(iso.path("hooks"));
  for (const char* hook : {"pre-commit", "commit-msg", "post-commit"}) {
    // The mode makes the hooks executable; without it git would skip them and the test would pass
    // even if hooks were not turned off.
    write_file(iso.path("hooks/") + hook, "#!/bin/sh\necho hook ran >&2\nexit 1\n", 0755);
  }
  // Also supplies the global author, which is why this run can commit without any author flags.
  write_file(iso.home() + "/.gitconfig",
             "[user]\n\tname = Global Person\n\temail = g@example.invalid\n"
             "[commit]\n\tgpgsign = true\n[core]\n\thooksPath = " + iso.path("hooks") + "\n");
  write_file(folder + "/a.txt", "a\n");

  auto r = add();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Made " + folder + " a git repository.\nCommitted what is in " + folder +
                       " as the first commit.\nLinked " + folder + " as `proj` in " + projects +
                       ".\n");
  // %G? prints N for a commit without a signature, so the gpgsign setting did not take effect.
  EXPECT_EQ(git({"log", "--format=%an|%s|%G?"}), "Global Person|Start with quillmere|N");
  EXPECT_EQ(git({"ls-tree", "-r", "--name-only", "HEAD"}), ".gitignore\na.txt");
}

TEST_F(Add, AFolderWithItsOwnGitignoreGetsTheBlockInExclude) {
  // Even an empty .gitignore counts as the folder's own. It must stay empty, and the patterns go
  // to .git/info/exclude instead.
  write_file(folder + "/.gitignore", "");
  write_file(folder + "/.env", "SECRET=1\n");
  write_file(folder + "/.env.example", "SECRET=\n");
  write_file(folder + "/a.txt", "a\n");

  auto r = add();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(read_file(folder + "/.gitignore"), "");
  const std::string exclude = read_file(folder + "/.git/info/exclude");
  const std::string block =
      "# quillmere: never in a commit\n" + std::string(add::never_in_commit_block);
  // Checked with ASSERT because the substr below would start at a wrapped-around position if
  // exclude were shorter than the block.
  ASSERT_GE(exclude.size(), block.size());
  EXPECT_EQ(exclude.substr(exclude.size() - block.size()), block);
  // find gives the first occurrence; since that is also the one at the end, the block was written
  // exactly once.
  EXPECT_EQ(exclude.find(block), exclude.size() - block.size());
  // The block has no re-inclusions, so the template stays out as well.
  EXPECT_EQ(git({"ls-tree", "-r", "--name-only", "HEAD"}), ".gitignore\na.txt");
}

TEST_F(Add, ARepositoryMadeBeforeIsOnlyLinked) {
  testing::init_repo(iso, folder);
  testing::commit_file(iso, folder, "README.md", "hi\n", "start");
  const std::string head = git({"rev-parse", "HEAD"});

  // An author is passed on purpose, to show that it has no effect on a repository qmr add did not
  // make.
  auto r = add({"--json", "--author-name", "X", "--author-email", "x@example.invalid"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Of the three flags for work done, only linked is true; the repository and its commit were
  // there before.
  EXPECT_EQ(r.out, added_answer("proj", folder, {true, true, false, false, true, false, false}));
  EXPECT_EQ(git({"rev-parse", "HEAD"}), head);
  EXPECT_EQ(git({"config", "--local", "user.name"}), "Test Person");  // flags ignored
  EXPECT_FALSE(fs::exists(folder + "/.gitignore"));
  EXPECT_FALSE(fs::exists(state + "/added-repositories.json"));

  // Without a commit it stays without one: qmr add did not make it.
  const std::string other = iso.path("work/empty");
  testing::init_repo(iso, other);
  // has_commit and author_needed are both false here: the missing commit is reported, but no
  // author is asked for.
  auto empty = add({"--json"}, {}, other);
  EXPECT_EQ(empty.code, 0) << empty.err;
  EXPECT_EQ(empty.out, added_answer("empty", fs::canonical(other).native(),
                                    {true, false, false, false, true, false, false}));
}

TEST_F(Add, ALinkedWorktreeLinksItsMainCheckout) {
  testing::init_repo(iso, folder);
  testing::commit_file(iso, folder, "README.md", "hi\n", "start");
  git_in(iso, folder, {"worktree", "add", "-q", iso.path("work/wt")});

  auto r = add({}, {}, iso.path("work/wt"));
  EXPECT_EQ(r.code, 0) << r.err;
  // The link is named `proj` after the main checkout, although the command ran in the folder wt.
  EXPECT_EQ(r.out, "Linked " + folder + " as `proj` in " + projects + ".\n");
}

TEST_F(Add, AFolderInsideARepositoryThatSpansTheHomeFolderIsMadeARepository) {
  // Makes the home folder itself a repository, so git run in the inner folder would find that one
  // first.
  git_in(iso, iso.home(), {"init", "-q"});
  const std::string inner = iso.home() + "/code/proj";
  make_dirs(inner);
  write_file(inner + "/a.txt", "a\n");

  auto r = add({"--json"}, {}, inner);
  EXPECT_EQ(r.code, 0) << r.err;
  // Repository, commit and link are all reported as new: the surrounding repository does not count
  // as the project's own.
  EXPECT_EQ(r.out, added_answer("proj", fs::canonical(inner).native(),
                                {true, true, true, true, true, false, false}));
  // Confirms that git now takes the inner folder as the top of its own repository and no longer
  // the home folder.
  EXPECT_EQ(git_text(iso, inner, {"rev-parse", "--show-toplevel"}), fs::canonical(inner).native());
}

TEST_F(Add, CheckReportsAndChangesNothing) {
  forget_global_author();
  write_file(folder + "/a.txt", "a\n");
  // Removed so that the directory found below must have been made by the --check run.
  fs::remove_all(state);

  auto r = add({"--check", "--json"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Everything reported as present or done is false. The last two flags say that a first commit
  // would need an author and that none is known.
  EXPECT_EQ(r.out, added_answer("proj", folder, {false, false, false, false, false, true, true}));
  EXPECT_FALSE(fs::exists(folder + "/.git"));
  EXPECT_FALSE(fs::exists(folder + "/.gitignore"));
  EXPECT_TRUE(fs::is_empty(projects));
  EXPECT_TRUE(fs::is_directory(state));  // the probe made it
  EXPECT_TRUE(fs::is_empty(state));

  auto text = add({"--check"});
  EXPECT_EQ(text.code, 0);
  EXPECT_EQ(text.out, kNoAuthorLine);

  // An existing repository with its author: only facts.
  testing::init_repo(iso, folder);
  // The repository has no commit yet, and no author is asked for. linked stays false because
  // --check makes no link.
  EXPECT_EQ(add({"--check", "--json"}).out,
            added_answer("proj", folder, {true, false, false, false, false, false, false}));
}

TEST_F(Add, UsageErrors) {
  // Pairs arguments with the expected line, without its line feed. The U+0085 case has its literal
  // split before the B, because B is a hex digit and would otherwise be read as part of the
  // escape.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--author-name", "Ann"}, "qmr add: --author-name and --author-email go together"},
      {{"--author-email", "a@x", "--json"}, "qmr add: --author-name and --author-email go together"},
      {{"--check", "--author-name", "A", "--author-email", "a@x"},
       "qmr add: --check changes nothing, so it takes no author"},
      {{"--author-name", "   ", "--author-email", "a@x"}, "qmr add: --author-name needs one line of text"},
      {{"--author-name", "A", "--author-email", "a\tb"}, "qmr add: --author-email needs one line of text"},
      {{"--author-name", "A\xc2\x85" "B", "--author-email", "a"}, "qmr add: --author-name needs one line of text"},
      {{"--author-name", "bad\xff", "--author-email", "a"}, "qmr add: --author-name needs one line of text"},
      {{"--author-name"}, "qmr add: --author-name needs one line of text"},
      {{"--jsn"}, "qmr add: '--jsn' is not a flag of qmr add"},
      {{"proj"}, "qmr add: 'proj' is not a flag of qmr add"},
  };
  for (const auto& [args, message] : cases) {
    auto r = add(args);
    // Wrong usage exits with 2, unlike a refusal, which exits with 1.
    EXPECT_EQ(r.code, 2) << message;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, message + "\n");
  }
  EXPECT_FALSE(fs::exists(folder + "/.git"));

  // --help stands where the value of --author-name would be and still has to win over the missing
  // value.
  auto help = add({"--json", "--author-name", "--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out,
            "usage: qmr add [--check] [--author-name <name> --author-email <email>] [--json]\n"
            "\n"
            "Makes the folder you are in a project: a git repository if it is none (with\n"
            "a .gitignore where it has none), its content as the first commit once a\n"
            "commit author is known, and a link by name under the projects directory. A\n"
            "repository that was there before is linked and nothing else.\n"
            "\n"
            "  --check                 report what qmr add would find; change nothing\n"
            "  --author-name <name>    who signs the first commit \u2014 kept in this\n"
            "  --author-email <email>  repository's own config, never the global one\n"
            "  --json                  answer as one JSON object\n");
}

// One refusal: how to set it up, where to run, and what must come out.
struct RefusalCase {
  std::string what;
  // Called just before the case is run, not when the table is built, so a case can use what an
  // earlier one made.
  std::function<void()> setup;
  std::string cwd;
  EnvChanges env;
  std::string code;
  Params params;
  // Starts with "qmr: " and has no line feed; the loop adds or cuts these as each output needs.
  std::string text;
};

// Runs a table of refusals in order against the same surroundings. Order matters: the .git case
// uses the repository that the subfolder case made, and files put into the projects directory stay
// there for later cases.
TEST_F(Add, Refusals) {
  const std::string bare = iso.path("work/bare.git");
  const std::string big = iso.path("work/big");
  const std::string many = iso.path("work/many");
  const std::string secrets = iso.path("work/secrets");
  const std::string outer = iso.path("work/outer");
  const std::string dotgit = iso.path("work/dotgit");
  const std::string taken = iso.path("work/taken");
  const std::string downloads = iso.home() + "/Downloads";
  // Made canonical because the refusal prints the folder's real path, as with the fixture's own
  // paths.
  const std::string root = fs::canonical(iso.root()).native();
  const std::string home = iso.home();
  const std::string dash = " \u2014 ";

  const std::vector<RefusalCase> cases = {
      {"no projects directory", [] {}, folder,
       {{"QMR_PROJECTS_DIR", kUnsetEnv}, {"XDG_DATA_HOME", kUnsetEnv}, {"HOME", kUnsetEnv}},
       "no-projects-dir", {},
       "qmr: neither QMR_PROJECTS_DIR nor a home directory is set (HOME; APPDATA on Windows)" +
           dash + "set QMR_PROJECTS_DIR to the directory quillmere keeps its projects in"},
      {"a subfolder of a repository",
       [&] {
         testing::init_repo(iso, outer);
         make_dirs(outer + "/src");
       },
       outer + "/src", {}, "inside-project", {{"dir", outer + "/src"}, {"project", outer}},
       "qmr: " + outer + "/src is inside the project " + outer + dash +
           "add that project's own folder instead; nothing was made or linked"},
      {"a repository's .git folder", [] {}, outer + "/.git", {}, "inside-project",
       {{"dir", outer + "/.git"}, {"project", outer}},
       "qmr: " + outer + "/.git is inside the project " + outer + dash +
           "add that project's own folder instead; nothing was made or linked"},
      {"a bare repository", [&] { testing::init_bare(iso, bare); }, bare, {}, "inside-project",
       {{"dir", bare}},
       "qmr: " + bare + " is part of a bare repository, which has no folder of files to work in" +
           dash + "add a clone of it instead; nothing was made or linked"},
      {"the home folder", [] {}, home, {}, "is-home", {{"dir", home}, {"home", home}},
       "qmr: " + home + " is the home directory " + home +
           ", which is not set up as a project" + dash +
           "run qmr init in the project's own folder; nothing was linked or written"},
      {"the folder holding the projects", [] {}, root, {}, "contains-projects",
       {{"dir", root}, {"projects", projects}},
       "qmr: " + root + " contains the projects directory " + projects +
           ", so it is not set up as a project" + dash +
           "run qmr init in a repository of its own, or set QMR_PROJECTS_DIR outside it; "
           "nothing was linked or written"},
      {"no free name",
       [&] {
         make_dirs(taken);
         write_file(projects + "/taken", "");
         // Together with the plain name this fills 99 names, up to taken-99. Empty files are
         // enough, since any entry occupies a name.
         for (int n = 2; n <= 99; ++n) write_file(projects + "/taken-" + std::to_string(n), "");
       },
       taken, {}, "no-free-name", {{"base", "taken"}, {"dir", taken}, {"projects", projects}},
       "qmr: no free name for " + taken + " in " + projects + dash +
           "taken and taken-2 \u2026 taken-99 are all taken"},
      // A project finds its running members by its tmux session: two projects on one
      // session, or one on the desktop app's terminal view, would reach each other's windows.
      {"a name whose tmux session another project has",
       [&] {
         make_dirs(iso.path("work/web_app"));
         // The dot becomes an underscore in a session name, so web.app already has qmr-web_app,
         // the session that web_app would get.
         write_file(projects + "/web.app", "");
       },
       iso.path("work/web_app"), {}, "session-taken",
       {{"dir", iso.path("work/web_app")}, {"name", "web_app"}, {"project", "web.app"}, {"session", "qmr-web_app"}},
       "qmr: web_app would share the tmux session qmr-web_app with the project web.app (\".\" and \":\" "
       "both become \"_\")" + dash + "rename " + iso.path("work/web_app") +
           " and try again; nothing was linked or written"},
      {"the terminal view's session",
       [&] { make_dirs(iso.path("work/app-terminal-view")); }, iso.path("work/app-terminal-view"), {},
       "session-reserved",
       {{"dir", iso.path("work/app-terminal-view")}, {"name", "app-terminal-view"}, {"session", "qmr-app-terminal-view"}},
       "qmr: app-terminal-view would get the tmux session qmr-app-terminal-view, which the desktop app keeps "
       "for its terminal view" + dash + "rename " + iso.path("work/app-terminal-view") +
           " and try again; nothing was linked or written"},
      {"state that cannot be written", [&] { write_file(iso.path("state-file"), ""); }, folder,
       {{"QMR_STATE_DIR", iso.path("state-file") + "/quillmere"}}, "repository-not-made",
       {{"dir", folder}, {"reason", "Not a directory (os error 20)"}},
       "qmr: could not make " + folder + " a repository: quillmere's own state in " +
           iso.path("state-file") +
           "/quillmere cannot be written (Not a directory (os error 20)); nothing was made"},
      {"a personal folder", [&] { make_dirs(downloads); }, downloads, {}, "personal-folder",
       {{"dir", downloads}},
       "qmr: " + downloads + " is one of your own folders, not a project" + dash +
           "choose the project's folder inside it; nothing was made or linked"},
      {"another repository inside",
       [&] {
         // A sibling of outer, not a folder in it; inside outer the run would be refused as
         // inside-project instead.
         make_dirs(outer + "2");
         testing::init_repo(iso, outer + "2/lib");
         testing::commit_file(iso, outer + "2/lib", "x", "x", "x");
       },
       outer + "2", {}, "has-inner-repository", {{"path", outer + "2/lib"}},
       "qmr: " + outer + "2 holds another repository, " + outer + "2/lib" + dash +
           "add that one on its own; nothing was made or linked"},
      {"a file too large",
       [&] {
         make_dirs(big);
         // Exactly 50 × 1024 × 1024 bytes is still allowed. Only the file one byte larger may be
         // named in the refusal.
         sparse(big + "/exactly-50-mb", 50 * 1024 * 1024);
         sparse(big + "/over", 50 * 1024 * 1024 + 1);
       },
       big, {}, "file-too-large", {{"path", big + "/over"}},
       "qmr: " + big + "/over is larger than 50 MB, too large for a repository; nothing was "
                       "made or linked"},
      {"a folder too large",
       [&] {
         make_dirs(many);
         // Eleven files of 50 MB make 550 MB, above the limit of 500 MB, while each one alone is
         // just within the limit for a file.
         for (int n = 0; n < 11; ++n) sparse(many + "/part" + std::to_string(n), 50 * 1024 * 1024);
       },
       many, {}, "folder-too-large", {{"dir", many}},
       "qmr: " + many + " holds more than 500 MB or 20 000 files, too much for a first commit; "
                        "nothing was made or linked"},
      {"files that look like secrets",
       [&] {
         // Names the new .gitignore does not catch (it is case-sensitive here).
         for (const char* name : {"A.PEM", "B.KEY", "C.P12", "ID_RSA", "id_", "x/.ENV", "y/.NETRC",
                                  "id_rsa.pub", "z/.env.example"}) {
           // Some names contain a slash, so their parent folder is made first. Seven of the nine
           // names are counted: id_rsa.pub and z/.env.example are not, and the refusal lists just
           // the first five.
           make_dirs(fs::path(secrets + "/" + name).parent_path().native());
           write_file(secrets + "/" + name, "s");
         }
       },
       secrets, {}, "secret-files",
       {{"count", "7"}, {"dir", secrets}, {"paths", "A.PEM, B.KEY, C.P12, ID_RSA, id_"}},
       "qmr: " + secrets + " holds 7 file(s) that look like secrets (A.PEM, B.KEY, C.P12, "
                           "ID_RSA, id_)" + dash +
           "they would be in the first commit; move them out of the folder or name them in "
           "its .gitignore; nothing was committed"},
      {"a .git that is no repository",
       [&] {
         make_dirs(dotgit);
         // A .git file that points to a folder which does not exist: something is there, but git
         // cannot open it as a repository.
         write_file(dotgit + "/.git", "gitdir: /nowhere\n");
       },
       dotgit, {}, "repository-not-made",
       {{"dir", dotgit}, {"reason", "there is a .git that git does not read as a repository"}},
       "qmr: could not make " + dotgit +
           " a repository (there is a .git that git does not read as a repository)"},
  };

  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    c.setup();
    // Counted after the setup, because some setups put entries into the projects directory
    // themselves.
    const auto before = std::distance(fs::directory_iterator(projects), fs::directory_iterator());
    // Each case runs twice on the same folder, so the second run also shows that the first refusal
    // left nothing behind that changes the answer.
    for (bool json : {false, true}) {
      auto r = add(json ? std::vector<std::string>{"--json"} : std::vector<std::string>{}, c.env,
                   c.cwd);
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.err, c.text + "\n");
      // Dropping five characters removes "qmr: ", which the JSON text does not carry. The error
      // output is the same in both modes.
      EXPECT_EQ(r.out, json ? refusal_answer(c.code, c.params, c.text.substr(5)) : "");
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(projects), fs::directory_iterator()), before);
  }
  // Refused before anything was made: no repository and no .gitignore appeared.
  for (const std::string& dir : {big, many, secrets, downloads}) {
    // Each of these folders had no .git beforehand, so finding one would mean that the checks ran
    // too late.
    EXPECT_FALSE(fs::exists(dir + "/.git")) << dir;
    EXPECT_FALSE(fs::exists(dir + "/.gitignore")) << dir;
  }
  // Under --check the checks refuse as well.
  EXPECT_EQ(add({"--check"}, {}, secrets).code, 1);
}

TEST_F(Add, RiskySettingsOfARepositoryItMadeStopTheFirstCommit) {
  forget_global_author();
  // Makes the repository but leaves the commit open for lack of an author, so the settings below
  // are in place before anything is committed.
  ASSERT_EQ(add().code, 0);
  const std::string author[] = {"--author-name", "A", "--author-email", "a@example.invalid"};
  const std::vector<std::string> with_author(std::begin(author), std::end(author));

  git_in(iso, folder, {"config", "extensions.worktreeConfig", "False"});  // harmless
  // Refused although the value is false: the test expects the setting's presence to be enough.
  git_in(iso, folder, {"config", "core.fsmonitor", "false"});
  auto r = add(with_author);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "qmr: " + folder +
                       " sets core.fsmonitor in its own git config, which would run with the "
                       "first commit \u2014 remove it and run qmr add again; nothing was "
                       "committed\n");
  EXPECT_NE(git_code({"rev-parse", "-q", "--verify", "HEAD"}), 0);

  git_in(iso, folder, {"config", "--unset", "core.fsmonitor"});
  // extensions.worktreeConfig is still set at this point, so the success also shows that this
  // setting does not stop the commit.
  ASSERT_EQ(add(with_author).code, 0);
  EXPECT_EQ(git({"log", "--format=%s"}), "Start with quillmere");
}

TEST_F(Add, AnIndexLockIsTakenAsLeftOverOnlyWhenOldEnough) {
  forget_global_author();
  write_file(folder + "/a.txt", "a\n");
  // Leaves a repository of qmr's own with its first commit pending, so that the next run has to
  // use the index.
  ASSERT_EQ(add().code, 0);
  const std::vector<std::string> with_author = {"--author-name", "A", "--author-email", "a@x"};
  const std::string lock = folder + "/.git/index.lock";

  write_file(lock, "");
  // Nine minutes here and eleven below enclose the age at which a lock counts as left over,
  // without testing the exact limit.
  age(lock, 9 * 60);
  auto young = add(with_author);
  EXPECT_EQ(young.code, 1);
  // Only the beginning is compared, because git's own message may continue after this sentence.
  EXPECT_TRUE(young.err.starts_with("qmr: could not stage the folder's content (fatal: Unable to "
                                    "create '" + lock + "': File exists."))
      << young.err;
  // A lock that may belong to a running git must not be removed by the failed run.
  EXPECT_TRUE(fs::exists(lock));

  age(lock, 11 * 60);
  auto old = add(with_author);
  EXPECT_EQ(old.code, 0) << old.err;
  EXPECT_EQ(git({"log", "--format=%s"}), "Start with quillmere");
}

TEST_F(Add, AListHeldByAnotherRunIsWaitedForThenTheRepositoryIsUndone) {
  write_file(folder + "/a.txt", "a\n");
  // Stands beside the list in the state directory, so it holds up every run that shares this
  // state, whichever folder it adds.
  const std::string lock = state + "/added-repositories.json.lock";
  write_file(lock, "");
  // Five seconds is recent enough for the lock to count as held by a live run.
  age(lock, 5);

  const auto start = std::chrono::steady_clock::now();
  auto r = add();
  // Only a lower bound, so a slow machine cannot fail it; it shows that the run kept trying before
  // it gave up.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "qmr: could not remember " + folder + " as made (" + lock +
                       " is held by another qmr add)\n");
  // The repository had to be made before it could be recorded, so its absence now shows that the
  // failed run took it away again.
  EXPECT_FALSE(fs::exists(folder + "/.git"));
  EXPECT_FALSE(fs::exists(folder + "/.gitignore"));
  EXPECT_TRUE(fs::exists(lock));  // not ours to remove
  EXPECT_TRUE(fs::is_empty(projects));

  // A lock two minutes old was left by a run that died.
  age(lock, 120);
  auto taken = add();
  EXPECT_EQ(taken.code, 0) << taken.err;
  // The second run took over the old lock and must have removed it when done.
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_NE(made_list().find(folder), std::string::npos);
}

// All runs share one state directory and so one list. If two of them read and rewrote it without
// waiting for each other, the later write would lose the other's entry.
TEST_F(Add, RunsAtTheSameTimeAreAllRecorded) {
  constexpr int kRuns = 6;
  std::vector<std::string> folders;
  for (int n = 0; n < kRuns; ++n) {
    folders.push_back(iso.path("work/p" + std::to_string(n)));
    make_dirs(folders.back());
    write_file(folders.back() + "/f", std::to_string(n));
  }
  // Sized before the threads start, so each one writes to its own element and the vector never
  // moves its content.
  std::vector<RunResult> results(kRuns);
  std::vector<std::thread> threads;
  for (int n = 0; n < kRuns; ++n) {
    // n is captured by value because the loop changes it while the threads run; by reference,
    // several could see the same number or one past the end.
    threads.emplace_back([&, n] { results[n] = add({}, {}, folders[n]); });
  }
  // Both the results and the list are complete only after every thread has been joined.
  for (auto& t : threads) t.join();
  const std::string list = made_list();
  for (int n = 0; n < kRuns; ++n) {
    EXPECT_EQ(results[n].code, 0) << results[n].err;
    // The list holds real paths, so the folder is made canonical before it is looked up.
    EXPECT_NE(list.find("\"path\": \"" + fs::canonical(folders[n]).native() + "\""),
              std::string::npos)
        << list;
  }
  EXPECT_FALSE(fs::exists(state + "/added-repositories.json.lock"));
}

}  // namespace
}  // namespace qmr
