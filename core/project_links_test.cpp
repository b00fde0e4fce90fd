/*
 * Runs the project link functions against real folders, files and symbolic links under an isolated
 * root, and checks names, targets and refusals. The fixture supplies one plain folder as the
 * repository and a projects path. Its tests get a plan from choose_link_name, and those about
 * linking hand that plan to link_project, sometimes changing the disk in between. Refusals are
 * compared by code and in places by full text or parameters, so rewording a message breaks a test
 * here. The last test builds repositories with the git command itself.
 */
#include "core/project_links.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/isolated.h"

namespace qmr {
namespace {

namespace fs = std::filesystem;
using testing::Isolated;
using testing::make_dirs;
using testing::write_file;

TEST(LinkBaseName, SpellsOutUmlautsAndKeepsOnlySafeCharacters) {
  // Several cases fix the order of the steps. Two spaces give one dash, but " - " gives two,
  // because a dash in the folder name is kept while a run of replaced characters does not grow. In
  // the last case, cutting at 100 characters leaves 99 letters and a dash, and the expected 99
  // letters show that the ends are trimmed after the cut.
  const std::pair<std::string, std::string> cases[] = {
      {"/x/\u00dcber Stra\u00dfe", "Ueber-Strasse"},
      {"/x/Caf\u00e9 Cr\u00e8me", "Caf-Cr-me"},
      {"/x/Mu\u0308ller", "Mueller"},
      {"/x/\u0308x", "x"},  // a diaeresis with nothing before it is a "-", then trimmed
      {"/x/\u1e9eTRASSE", "SSTRASSE"},
      {"/x/a - b", "a--b"},
      {"/x/a  b", "a-b"},
      {"/x/a_b", "a_b"},
      {"/x/.hidden-", "hidden"},
      {"/x/...", "project"},
      {"/x/---", "project"},
      {"/", "project"},
      {"/x/..", "project"},
      {"/x/app/", "app"},
      {"/x/bad\xff", "bad"},
      {"/x/" + std::string(150, 'a'), std::string(100, 'a')},
      {"/x/" + std::string(99, 'a') + "-bbb", std::string(99, 'a')},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(link_base_name(path), name) << path;
}

TEST(CanonicalPath, ResolvesTheExistingPartAndKeepsTheRest) {
  Isolated iso;
  // The isolated root may itself be reached through a symbolic link, so expected paths are built
  // on its canonical form; iso.path would then not compare equal.
  const std::string real = fs::canonical(iso.root()).native();
  make_dirs(iso.path("a"));
  fs::create_symlink(iso.path("a"), iso.path("l"));
  // Only "l" exists and resolves to "a"; "x/y" is appended as written.
  EXPECT_EQ(canonical_path(iso.path("l/x/y")), fs::path(real + "/a/x/y"));
  // The result must have no trailing separator, since fs::path counts "a/" and "a" as different.
  EXPECT_EQ(canonical_path(iso.path("l/./")), fs::path(real + "/a"));
  // ".." after a missing folder cannot be resolved: the path stays as it is.
  EXPECT_EQ(canonical_path(iso.path("l/x/..")), fs::path(iso.path("l/x/..")));
  // With no existing part to resolve, a relative path is not made absolute either.
  EXPECT_EQ(canonical_path("no-such-relative-name"), fs::path("no-such-relative-name"));
}

// Members are initialised in the order declared, so `iso` has to stay ahead of the two paths taken
// from it. The repository is an ordinary folder without git data: choosing and linking work on
// paths alone here.
class ChooseLinkName : public ::testing::Test {
 protected:
  Isolated iso;
  fs::path projects = iso.path("projects");
  fs::path repo = iso.path("work/app");
  void SetUp() override { make_dirs(repo.native()); }
};

TEST_F(ChooseLinkName, TakenNamesOfAnyKindGetANumber) {
  // A check that followed links would report this name as free, since the target does not exist.
  fs::create_symlink("/nowhere", projects / "app");  // dangling
  write_file((projects / "app-2").native(), "");
  fs::create_symlink(iso.root(), projects / "app-3");  // a link elsewhere
  auto plan = choose_link_name(repo, projects, std::nullopt);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->name, "app-4");
  EXPECT_EQ(plan->new_link, projects / "app-4");
  EXPECT_EQ(plan->repository, repo);

  // Fills app-4 to app-99, so with the three entries above every candidate is taken and the search
  // has to end in a refusal instead of going on to app-100.
  for (int n = 4; n <= 99; ++n) write_file((projects / ("app-" + std::to_string(n))).native(), "");
  auto none = choose_link_name(repo, projects, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, "no-free-name");
  EXPECT_EQ(none.error().text, "qmr: no free name for " + repo.native() + " in " +
                                   projects.native() +
                                   " \u2014 app and app-2 \u2026 app-99 are all taken");
  EXPECT_EQ(none.error().params,
            (Params{{"base", "app"}, {"dir", repo.native()}, {"projects", projects.native()}}));
}

TEST_F(ChooseLinkName, ReusesTheFirstEntryThatReachesTheRepository) {
  fs::create_symlink(repo, projects / "zeta");
  // The target is spelled with "./", so the entry matches only when canonical paths are compared,
  // not the link's text. It is made after "zeta" yet chosen, because the names are sorted.
  fs::create_symlink(iso.path("work/./app"), projects / "alpha");
  fs::create_symlink(repo, projects / "status");  // a command word is never reused
  auto plan = choose_link_name(repo, projects, std::nullopt);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->name, "alpha");
  EXPECT_FALSE(plan->new_link);
}

// The projects directory has no entry called "status", so the number comes from the command word
// alone. The word check is case-sensitive: "Status" is not a command word.
TEST_F(ChooseLinkName, CommandWordsAreTaken) {
  const fs::path status = iso.path("work/status");
  make_dirs(status.native());
  auto plan = choose_link_name(status, projects, std::nullopt);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->name, "status-2");
  EXPECT_TRUE(is_command_word("credential-exec"));
  EXPECT_FALSE(is_command_word("Status"));
}

TEST_F(ChooseLinkName, RefusesTheHomeFolderAndFoldersHoldingTheProjects) {
  fs::create_symlink(repo, iso.path("home-link"));
  // Home is given through a link to the repository, so the refusal depends on resolving both
  // sides, while its text still shows the paths as they were passed.
  auto home = choose_link_name(repo, projects, iso.path("home-link"));
  ASSERT_FALSE(home);
  EXPECT_EQ(home.error().code, "is-home");
  EXPECT_EQ(home.error().text,
            "qmr: " + repo.native() + " is the home directory " + iso.path("home-link") +
                ", which is not set up as a project \u2014 run qmr init in the project's own "
                "folder; nothing was linked or written");

  auto holds = choose_link_name(iso.root(), projects, std::nullopt);
  ASSERT_FALSE(holds);
  EXPECT_EQ(holds.error().code, "contains-projects");
  EXPECT_EQ(holds.error().params,
            (Params{{"dir", iso.root()}, {"projects", projects.native()}}));
  // A folder counts as containing itself, so the projects directory cannot become a project
  // either.
  auto is_it = choose_link_name(projects, projects, std::nullopt);
  ASSERT_FALSE(is_it);
  EXPECT_EQ(is_it.error().code, "contains-projects");
}

TEST_F(ChooseLinkName, LinkingMakesTheProjectsDirectoryAndTheLinkOnce) {
  // Neither "new" nor "new/projects" exists yet, so choosing a name must work without the
  // directory and linking must create both levels.
  const fs::path fresh = iso.path("new/projects");
  auto plan = choose_link_name(repo, fresh, std::nullopt);
  ASSERT_TRUE(plan);
  auto line = link_project(*plan);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "Linked " + repo.native() + " as `app` in " + fresh.native() + ".\n");
  EXPECT_EQ(fs::read_symlink(fresh / "app"), repo);

  auto again = choose_link_name(repo, fresh, std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->name, "app");
  // The second plan has no new link. The outer result is then a success and the optional inside it
  // is empty, which is why the two are checked separately.
  auto nothing = link_project(*again);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
  // The probe leaves nothing behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(repo), fs::directory_iterator()), 0);
}

// A plan only records what was free when it was made. The file written in between stands for
// another process taking the name, and making the link must then fail instead of replacing the
// entry.
TEST_F(ChooseLinkName, ANameTakenAfterTheChoiceIsNeverOverwritten) {
  auto plan = choose_link_name(repo, projects, std::nullopt);
  ASSERT_TRUE(plan);
  write_file((projects / "app").native(), "someone else's");
  auto failed = link_project(*plan);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "link-failed");
  EXPECT_EQ(failed.error().text, "qmr: could not link " + repo.native() + " as " +
                                     (projects / "app").native() +
                                     ": File exists (os error 17) \u2014 nothing was replaced");
  EXPECT_EQ(testing::read_file((projects / "app").native()), "someone else's");
}

TEST(MainCheckout, FromASubfolderAndALinkedWorktreeButNotABareRepository) {
  Isolated iso;
  const std::string main = iso.path("main");
  // An ASSERT inside a lambda leaves only the lambda, so a failing git command marks the test as
  // failed but the lines after the call still run.
  auto git = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "git");
    auto r = iso.run(args);
    ASSERT_EQ(r.code, 0) << r.err;
  };
  git({"init", "-q", main});
  // The worktree added next needs a commit to check out, hence the empty one.
  git({"-C", main, "commit", "-q", "--allow-empty", "-m", "x"});
  git({"-C", main, "worktree", "add", "-q", iso.path("wt")});
  git({"init", "-q", "--bare", iso.path("bare.git")});
  make_dirs(main + "/sub");

  // The runner's environment is the test process's; point git at the isolated home.
  auto in = [&](const std::string& folder) { return sys::RunnerGit(system_runner(), folder, iso.env()); };
  const fs::path real_main = fs::canonical(main);
  EXPECT_EQ(canonical_path(*main_checkout_of(in(main + "/sub"))), real_main);
  EXPECT_EQ(canonical_path(*main_checkout_of(in(iso.path("wt")))), real_main);
  // A bare repository has no checkout to name, and the isolated root lies in no repository; both
  // give none.
  EXPECT_FALSE(main_checkout_of(in(iso.path("bare.git"))));
  EXPECT_FALSE(main_checkout_of(in(iso.root())));
}

}  // namespace
}  // namespace qmr
