// The project snapshot as the main window gets it: real repositories linked in the projects
// folder, members in real git worktrees, their windows on a private tmux server running a
// fake agent, and a fake gh for the GitHub part.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include <unistd.h>

#include "tests/app/probe.h"
#include "tests/support/fakes.h"

namespace qmr::testing {
namespace {

namespace fs = std::filesystem;

// Messages about CLAUDE.md files name resolved paths, while the isolated root may be reached
// through a link. Expectations have to start from the resolved form to match on such a system.
std::string canonical_root(const Isolated& iso) { return fs::canonical(iso.root()).string(); }

// The identity is passed with -c on each call, so commits work without any git configuration in
// the isolated home. The return type is void because ASSERT_EQ needs that; a failure leaves this
// helper, but the caller carries on.
void git(const Isolated& iso, const std::string& dir, std::vector<std::string> words) {
  std::vector<std::string> argv = {"git", "-C", dir, "-c", "user.name=T", "-c", "user.email=t@example.com"};
  argv.insert(argv.end(), words.begin(), words.end());
  RunResult r = iso.run(argv);
  ASSERT_EQ(r.code, 0) << r.err;
}

// A repository under code/ (or wherever `dir` says) with the files given, one commit, linked
// into the projects folder as `name` unless it lies there already.
std::string make_project(const Isolated& iso, const std::string& name,
                         const std::vector<std::pair<std::string, std::string>>& files,
                         std::string dir = "") {
  // By default the repository lies outside the projects folder and is reached through a link.
  // ClaudeMdNoticesInBothLanguages passes a folder inside projects to get one that lies there
  // itself.
  if (dir.empty()) dir = iso.path("code/" + name);
  make_dirs(dir);
  git(iso, dir, {"init", "-q", "-b", "main"});
  for (const auto& [file, content] : files) write_file(dir + "/" + file, content);
  // The files are written but not yet added, so this first commit is empty, and the second one
  // below brings them in. The second needs --allow-empty as well, because a project such as solo
  // is made without files.
  git(iso, dir, {"commit", "-q", "--allow-empty", "-m", "start"});
  git(iso, dir, {"add", "-A"});
  git(iso, dir, {"commit", "-q", "--allow-empty", "-m", "files"});
  make_dirs(iso.path("projects"));
  const std::string link = iso.path("projects/" + name);
  // fs::exists follows links, so a repository made directly at projects/name is found and gets no
  // link onto itself.
  if (!fs::exists(link)) fs::create_directory_symlink(dir, link);
  return dir;
}

// A member worktree: on `branch` (detached when empty), with its role (and tool) written.
std::string add_member(const Isolated& iso, const std::string& project_dir, const std::string& worktree,
                       const std::string& branch, const std::string& role, const std::string& tool = "") {
  const std::string path = project_dir + "/.worktrees/" + worktree;
  // Git refuses to check out one branch in two worktrees, so a member without a branch of its own
  // gets a detached HEAD. The snapshot then shows the short commit id in place of a branch name.
  if (branch.empty())
    git(iso, project_dir, {"worktree", "add", "-q", "--detach", path});
  else
    git(iso, project_dir, {"worktree", "add", "-q", "-b", branch, path});
  make_dirs(path + "/.agents");
  // The role is written exactly as given, without a line feed added, so that tests can try
  // surrounding blanks, a missing line end or a blank role.
  write_file(path + "/.agents/ROLE", role);
  if (!tool.empty()) write_file(path + "/.agents/TOOL", tool);
  return path;
}

// The project's session with one window per label, each running the fake agent; waits
// until every window shows what the agent printed.
void start_agents(const Isolated& iso, const std::string& session, const std::vector<std::string>& labels) {
  const std::string agent = install_fake(iso, "fake-agent", "fake-agent");
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // The first label creates the session, at 80 by 24 and detached, and the others are added to
    // it as windows. The leading "=" asks tmux for an exact session name, since it would otherwise
    // accept a prefix; the final colon leaves the window index to tmux.
    RunResult r = i == 0 ? iso.run({"tmux", "new-session", "-d", "-s", session, "-n", labels[i], "-x", "80", "-y",
                                    "24", agent})
                         : iso.run({"tmux", "new-window", "-d", "-t", "=" + session + ":", "-n", labels[i], agent});
    ASSERT_EQ(r.code, 0) << r.err;
  }
  for (const auto& label : labels) {
    // Windows start in the background, so a snapshot taken too early could miss the activity line.
    // The wait gives up after 200 tries 20 ms apart, about four seconds plus the time the captures
    // take. The "=" before the label keeps "DEV" from matching a longer window name.
    for (int tries = 0;; ++tries) {
      RunResult pane = iso.run({"tmux", "capture-pane", "-p", "-t", "=" + session + ":=" + label});
      if (pane.out.find("fake agent started") != std::string::npos) break;
      ASSERT_LT(tries, 200) << "the fake agent never spoke in " << label;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

// The answer with the two values that move with the clock made fixed.
std::string steady(std::string answer) {
  answer = std::regex_replace(answer, std::regex(R"("generated_at":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ")"),
                              R"("generated_at":"T")");
  // Only digits are replaced, so an age of null stays null and the difference between a member
  // with and without a running window is still compared.
  return std::regex_replace(answer, std::regex(R"("age_seconds":\d+)"), R"("age_seconds":0)");
}

// This is the list the app offers for a project. It is pasted into expected answers as text, so
// its order and spelling are part of what is checked.
const std::string kAllRoles =
    R"([{"role_key":"developer","role":"Developer"},{"role_key":"reviewer","role":"Reviewer"},)"
    R"({"role_key":"maintainer","role":"Maintainer"}])";

// The two parts are joined without a separator, so a tail has to begin with its own comma. This
// lets members share a tail and differ only in the head.
std::string agent(const std::string& head, const std::string& tail) { return "{" + head + tail + "}"; }

TEST(AppSnapshot, ThreeLevelsMembersAndWindowsOnAPrivateTmuxServer) {
  Isolated iso;
  // The line @AGENTS.md is what makes a CLAUDE.md count as linked. Projects with this text get
  // null for claude_md_unlinked, while alpha, whose file lacks the line, is reported with
  // "CLAUDE.md".
  const std::string linked = "# Rules\n@AGENTS.md\n";
  const std::string shop = make_project(iso, "shop", {{"AGENTS.md", "# Agents\n"}, {"CLAUDE.md", linked}});
  add_member(iso, shop, "shop-developer-2", "feature", "developer\n", "claude\n");
  // Two things are tried at once: the blanks around the role have to be trimmed, and the detached
  // worktree has to show its commit id as the branch.
  const std::string reviewer = add_member(iso, shop, "shop-reviewer", "", " reviewer ");
  // Tester is not among the roles the app offers, yet it is shown with a name and label made from
  // the word itself. It takes no offered role away, so shop still has maintainer available.
  add_member(iso, shop, "shop-tester", "tester-work", "tester");
  add_member(iso, shop, "spare", "spare", "  \n");  // a blank role: not a member
  const std::string solo = make_project(iso, "solo", {});
  // The tool written here does not show up in the answer: solo-maintainer has no window, and the
  // expected tool of this stopped member is null.
  add_member(iso, solo, "solo-maintainer", "keep", "maintainer", "codex");
  make_project(iso, "alpha", {{"AGENTS.md", "# Agents\n"}, {"CLAUDE.md", "# nothing here\n"}});
  // The space makes this name invalid for the app, yet the project is still listed, with
  // name_valid false, rather than dropped.
  make_project(iso, "bad name", {{"AGENTS.md", "x\n"}, {"CLAUDE.md", linked}});
  make_project(iso, "Beta", {});
  make_project(iso, "gamma", {});
  make_dirs(iso.path("code/gamma/AGENTS.md"));  // a folder is no AGENTS.md
  // A folder without a repository belongs to none of the three lists and is not counted, which is
  // why the timing line below speaks of 6 repositories although projects has seven entries.
  make_dirs(iso.path("projects/not-a-repo"));
  // The output ends with a line feed, which is cut off where the id is put into the expected
  // answer.
  const std::string short_id = iso.run({"git", "-C", reviewer, "rev-parse", "--short", "HEAD"}).out;
  ASSERT_FALSE(short_id.empty());

  // No server at all yet: every member is inactive, nothing is unknown.
  ProbeRun before = run_probe(iso, {probe_call("get_snapshot", R"({"includeGithub":false})")});
  ASSERT_EQ(before.answers.size(), 1u) << before.err;
  // These searches look for the states that must not occur. An absent tmux server is an ordinary
  // condition, so it may neither invent a running member nor make one unknown.
  EXPECT_EQ(before.answers[0].find(R"("status":"working")"), std::string::npos) << before.answers[0];
  EXPECT_EQ(before.answers[0].find(R"("status":"unknown")"), std::string::npos) << before.answers[0];

  // How long the look took is said on standard error only when asked for.
  EXPECT_EQ(before.err.find("collect:"), std::string::npos) << before.err;

  // "DEV·2" belongs to shop-developer-2, whose suffix is part of the label. No window is opened
  // for the reviewer, who stays inactive, and "other" matches no member and must not be counted,
  // so running is 2.
  start_agents(iso, "qmr-shop", {"DEV\u00B72", "TES", "other"});
  ProbeRun run = run_probe(iso, {probe_call("get_snapshot", R"({"includeGithub":false})")}, {{"QMR_APP_TIMINGS", "1"}});
  ASSERT_EQ(run.answers.size(), 1u) << run.err;

  const std::string none_after_status =
      R"(,"headline":null,"activity":null,"age_seconds":null,"pr_number":null,"pr_url":null,"member":null)";
  // The activity is what the fake agent printed. For the tester, who has no TOOL file, the
  // expected tool is "sleep", the program its window is running.
  const std::string running_tail =
      R"(,"status":"working","headline":null,"activity":"fake agent started with 0 words","age_seconds":0,)"
      R"("pr_number":null,"pr_url":null,"member":null)";
  // The answer is compared in full, so key order, the order of projects and members and the
  // absence of "spare" and "not-a-repo" are checked along with the values.
  const std::string want =
      R"({"ok":{"generated_at":"T","github":{"checked":false,"error":null},"projects_dir":")" + iso.path("projects") +
      R"(","projects":[{"name":"shop","running":2,"needs_you":0,"stuck":0,"status_error":null,"agents":[)" +
      agent(R"("worktree":"shop-developer-2","window_label":"DEV·2","role":"Developer","role_key":"developer",)"
            R"("suffix":"2","branch":"feature","tool":"claude","tool_verified":true)",
            running_tail) +
      "," +
      agent(R"("worktree":"shop-reviewer","window_label":"REV","role":"Reviewer","role_key":"reviewer",)"
            R"("suffix":null,"branch":")" +
                short_id.substr(0, short_id.size() - 1) + R"(","tool":null,"tool_verified":null,"status":"inactive")",
            none_after_status) +
      "," +
      agent(R"("worktree":"shop-tester","window_label":"TES","role":"Tester","role_key":"tester",)"
            R"("suffix":null,"branch":"tester-work","tool":"sleep","tool_verified":null)",
            running_tail) +
      R"(],"available_roles":[{"role_key":"maintainer","role":"Maintainer"}],"all_roles":)" + kAllRoles +
      R"(,"name_valid":true,"claude_md_unlinked":null,"claude_md_shadows":[]},)"
      R"({"name":"solo","running":0,"needs_you":0,"stuck":0,"status_error":null,"agents":[)" +
      agent(R"("worktree":"solo-maintainer","window_label":"MNT","role":"Maintainer","role_key":"maintainer",)"
            R"("suffix":null,"branch":"keep","tool":null,"tool_verified":null,"status":"inactive")",
            none_after_status) +
      R"(],"available_roles":[{"role_key":"developer","role":"Developer"},{"role_key":"reviewer","role":"Reviewer"}],)"
      R"("all_roles":)" + kAllRoles +
      R"(,"name_valid":true,"claude_md_unlinked":null,"claude_md_shadows":[]}],"configured":[)"
      R"({"name":"alpha","roles":)" + kAllRoles +
      R"(,"name_valid":true,"claude_md_unlinked":"CLAUDE.md","claude_md_shadows":[]},)"
      R"({"name":"bad name","roles":)" + kAllRoles +
      R"(,"name_valid":false,"claude_md_unlinked":null,"claude_md_shadows":[]}],)"
      R"("unconfigured":[{"name":"Beta"},{"name":"gamma"}],"claude_md_above":[]}})";
  EXPECT_EQ(steady(run.answers[0]), want);
  EXPECT_NE(run.err.find("collect: classified 6 git repositories into 3 levels in "), std::string::npos) << run.err;
  // The first level counts projects that have members, not projects with something running: solo
  // is in it with no member at work. The others are alpha and "bad name", then Beta and gamma.
  EXPECT_NE(run.err.find("ms (2 running, 2 configured, 2 unconfigured)\n"), std::string::npos) << run.err;

  // tmux that fails for another reason: the project's members are unknown, not inactive.
  install_fake(iso, "fake-tmux", "tmux");
  ProbeRun broken = run_probe(iso, {probe_call("get_snapshot", R"({"includeGithub":false})")});
  ASSERT_EQ(broken.answers.size(), 1u) << broken.err;
  // Removing each unknown status and then finding no "status": left over shows that no member has
  // another state. The key status_error is not hit, because the search includes the quote and
  // colon after the word.
  EXPECT_EQ(std::regex_replace(broken.answers[0], std::regex(R"("status":"unknown")"), "").find(R"("status":)"),
            std::string::npos)
      << broken.answers[0];
}

TEST(AppSnapshot, MarkerFilesACloneControlsAreReadWithinTheProjectAndBounded) {
  Isolated iso;
  const std::string shop = make_project(iso, "shop", {{"AGENTS.md", "# Agents\n"}});
  add_member(iso, shop, "shop-developer", "work", "developer\n", "claude\n");
  // What a cloned repository can put there: a role that never ends, a role and a tool
  // outside the project, a role far longer than one.
  const std::string endless = add_member(iso, shop, "endless", "endless", "x");
  // add_member writes a plain ROLE first, so that file has to go before a link can take its name.
  // The same is done for the other members below.
  fs::remove(endless + "/.agents/ROLE");
  fs::create_symlink("/proc/self/pagemap", endless + "/.agents/ROLE");
  // The file holds a real role on purpose. If the app followed the link, "out" would appear as a
  // reviewer, so its absence shows that the link was not followed.
  write_file(iso.path("outside-role"), "reviewer\n");
  const std::string out = add_member(iso, shop, "out", "out", "x");
  fs::remove(out + "/.agents/ROLE");
  fs::create_symlink(iso.path("outside-role"), out + "/.agents/ROLE");
  // This member keeps a proper role and only its tool leads outside. It therefore has to stay in
  // the list, without "reviewer" showing up as its tool.
  const std::string tool = add_member(iso, shop, "tool-out", "tool-out", "tester", "x");
  fs::remove(tool + "/.agents/TOOL");
  fs::create_symlink(iso.path("outside-role"), tool + "/.agents/TOOL");
  // Trimmed, this would be a correct developer role, but the file has 8009 bytes. The member must
  // be missing, so an overlong file is refused rather than cut and trimmed into something that
  // fits.
  add_member(iso, shop, "long", "long", "developer" + std::string(8000, ' '));
  // A link that stays inside the project is the project's own.
  const std::string inside = add_member(iso, shop, "inside", "inside", "x");
  fs::remove(inside + "/.agents/ROLE");
  // A relative link is resolved from the folder it lies in: two steps up from inside/.agents is
  // .worktrees, and from there it reaches the ROLE of shop-developer.
  fs::create_symlink("../../shop-developer/.agents/ROLE", inside + "/.agents/ROLE");

  ProbeRun run = run_probe(iso, {probe_call("get_snapshot", R"({"includeGithub":false})")});
  ASSERT_EQ(run.answers.size(), 1u) << run.err;
  const std::string& answer = run.answers[0];
  // The searches include the quotes around the names, so "out" is not found inside "tool-out" when
  // the absent ones are looked for below.
  for (const char* member : {R"("worktree":"shop-developer")", R"("worktree":"inside")", R"("worktree":"tool-out")"})
    EXPECT_NE(answer.find(member), std::string::npos) << member << " " << answer;
  for (const char* absent : {R"("worktree":"endless")", R"("worktree":"out")", R"("worktree":"long")", R"("tool":"reviewer")"})
    EXPECT_EQ(answer.find(absent), std::string::npos) << absent << " " << answer;
}

// A member's activity is a whole line its pane finished: a line tmux wrapped comes joined
// and is cut at a space, and the line the cursor stands on, still being written, is not it.
TEST(AppSnapshot, ActivityIsTheLastWholeLine) {
  Isolated iso;
  const std::string shop = make_project(iso, "shop", {{"AGENTS.md", "a\n"}});
  add_member(iso, shop, "shop-developer", "feature", "developer", "claude");
  std::string words;
  // Twelve words of 11 letters with 11 spaces make 143 characters, which is more than the 80
  // columns of the pane, so tmux has to wrap the line.
  for (int i = 0; i < 12; ++i) words += (i ? " " : "") + std::string("instruction");
  // The first printf ends each of its two lines with a line feed; the second leaves its text
  // unfinished, with the cursor behind it. The sleep keeps the window open while the snapshot is
  // taken.
  const std::string script = "printf '%s\\n' 'Reading the task' '" + words + "'; printf 'Do the inst'; exec sleep 600";
  RunResult r = iso.run({"tmux", "new-session", "-d", "-s", "qmr-shop", "-n", "DEV", "-x", "80", "-y", "24", "sh", "-c", script});
  ASSERT_EQ(r.code, 0) << r.err;
  // The unfinished text is printed last, so once it is visible the two whole lines are in the pane
  // as well.
  for (int tries = 0;; ++tries) {
    RunResult pane = iso.run({"tmux", "capture-pane", "-p", "-t", "=qmr-shop:=DEV"});
    if (pane.out.find("Do the inst") != std::string::npos) break;
    ASSERT_LT(tries, 200) << pane.out;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ProbeRun run = run_probe(iso, {probe_call("get_snapshot", R"({"includeGithub":false})")});
  ASSERT_EQ(run.answers.size(), 1u) << run.err;
  // Seven words and their spaces fill 83 characters: six of them are kept.
  std::string kept;
  // Six words and five spaces are 71 characters. The ellipsis follows the last word directly, as
  // the space at the cut is dropped.
  for (int i = 0; i < 6; ++i) kept += (i ? " " : "") + std::string("instruction");
  EXPECT_NE(run.answers[0].find(R"("activity":")" + kept + "\u2026\""), std::string::npos) << run.answers[0];
}

TEST(AppSnapshot, ProjectsFolderThatCannotBeListed) {
  Isolated iso;
  make_dirs(iso.path("projects"));
  fs::permissions(iso.path("projects"), fs::perms::none);
  // Root can read a folder whatever its mode says, and the refusal this test needs would not
  // happen. Such a run is skipped, not failed.
  if (::access(iso.path("projects").c_str(), R_OK) == 0)
    GTEST_SKIP() << "runs with rights that read any folder";
  ProbeRun en = run_probe(iso, {probe_call("get_snapshot", R"({"includeGithub":false})")});
  ProbeRun de = run_probe(iso, {probe_call("get_snapshot", R"({"includeGithub":false})")}, {{"LANGUAGE", "de"}});
  // The rights are given back before the checks, so that the isolated folder can be cleaned up
  // whatever they find. Both runs have to be finished by then. The system's own error text stays
  // English inside the German sentence.
  fs::permissions(iso.path("projects"), fs::perms::owner_all);
  EXPECT_EQ(en.answers, std::vector<std::string>{err_line("quillmere can't read its list of projects (Permission denied (os error 13)).")});
  EXPECT_EQ(de.answers,
            std::vector<std::string>{err_line("quillmere kann seine Liste der Projekte nicht lesen (Permission denied (os error 13)).")});
}

TEST(AppSnapshot, ClaudeMdNoticesInBothLanguages) {
  Isolated iso;
  const std::string root = canonical_root(iso);
  // For alpha the missing line in its own CLAUDE.md is the one notice. Neither its CLAUDE.local.md
  // nor the file in code/ above it is mentioned in addition, and the list of shadows stays empty.
  make_project(iso, "alpha", {{"AGENTS.md", "a\n"}, {"CLAUDE.md", "no line\n"}, {"CLAUDE.local.md", "x\n"}});
  make_project(iso, "beta", {{"AGENTS.md", "a\n"}, {"CLAUDE.local.md", "mine\n"}});
  make_project(iso, "delta", {{"CLAUDE.local.md", "mine\n"}});  // no AGENTS.md: never a notice
  // gamma lies in the projects folder itself, so the CLAUDE.md in code/ is not above it, while the
  // CLAUDE.local.md in projects is. For the linked projects it is the other way round, since their
  // real place counts.
  make_project(iso, "gamma", {{"AGENTS.md", "a\n"}}, iso.path("projects/gamma"));
  // The line is present in this CLAUDE.local.md, so omega gets no notice about its own file, only
  // the one about the file in code/.
  make_project(iso, "omega", {{"AGENTS.md", "a\n"}, {"CLAUDE.local.md", "@AGENTS.md\n"}});
  write_file(iso.path("code/CLAUDE.md"), "above some repositories\n");
  // A file above the projects folder is reported once for the whole snapshot instead of for each
  // project. The message names beta, gamma and omega: alpha already has its own notice, and delta
  // has no AGENTS.md to be kept from.
  write_file(iso.path("CLAUDE.md"), "above everything\n");
  write_file(iso.path("projects/CLAUDE.local.md"), "in the projects folder\n");

  // The wanted text runs from "configured" to the end of the answer. What comes before it, such as
  // the time and the folder, does not depend on these files and is left out.
  struct Case {
    std::string language;
    std::string want;
  } cases[] = {
      {"en",
       R"("configured":[{"name":"alpha","roles":)" + kAllRoles +
           R"(,"name_valid":true,"claude_md_unlinked":"CLAUDE.md","claude_md_shadows":[]},)"
           R"({"name":"beta","roles":)" + kAllRoles +
           R"(,"name_valid":true,"claude_md_unlinked":null,"claude_md_shadows":["CLAUDE.local.md has no line )"
           R"(@AGENTS.md, so Claude Code does not read AGENTS.md — it is your own file; add the line yourself",")" +
           root + R"(/code/CLAUDE.md, above this repository, keeps Claude Code from reading AGENTS.md — quillmere )"
           R"(leaves it alone"]},{"name":"gamma","roles":)" + kAllRoles +
           R"(,"name_valid":true,"claude_md_unlinked":null,"claude_md_shadows":[]},{"name":"omega","roles":)" +
           kAllRoles + R"(,"name_valid":true,"claude_md_unlinked":null,"claude_md_shadows":[")" + root +
           R"(/code/CLAUDE.md, above this repository, keeps Claude Code from reading AGENTS.md — quillmere leaves )"
           R"(it alone"]}],"unconfigured":[{"name":"delta"}],"claude_md_above":[")" +
           root + R"(/CLAUDE.md, in a folder above your projects, keeps Claude Code from reading AGENTS.md in beta, )"
           R"(gamma and omega — quillmere leaves it alone",")" +
           root + R"(/projects/CLAUDE.local.md, in the folder with your projects, keeps Claude Code from reading )"
           R"(AGENTS.md in gamma — quillmere leaves it alone"]}})"},
      {"de",
       R"("configured":[{"name":"alpha","roles":)" + kAllRoles +
           R"(,"name_valid":true,"claude_md_unlinked":"CLAUDE.md","claude_md_shadows":[]},)"
           R"({"name":"beta","roles":)" + kAllRoles +
           R"(,"name_valid":true,"claude_md_unlinked":null,"claude_md_shadows":["CLAUDE.local.md hat keine Zeile )"
           R"(@AGENTS.md, deshalb liest Claude Code AGENTS.md nicht – es ist deine eigene Datei; trage die Zeile )"
           R"(selbst ein",")" +
           root + R"(/code/CLAUDE.md oberhalb dieses Repositorys hält Claude Code davon ab, AGENTS.md zu lesen – )"
           R"(quillmere lässt sie, wie sie ist"]},{"name":"gamma","roles":)" + kAllRoles +
           R"(,"name_valid":true,"claude_md_unlinked":null,"claude_md_shadows":[]},{"name":"omega","roles":)" +
           kAllRoles + R"(,"name_valid":true,"claude_md_unlinked":null,"claude_md_shadows":[")" + root +
           R"(/code/CLAUDE.md oberhalb dieses Repositorys hält Claude Code davon ab, AGENTS.md zu lesen – )"
           R"(quillmere lässt sie, wie sie ist"]}],"unconfigured":[{"name":"delta"}],"claude_md_above":[")" +
           root + R"(/CLAUDE.md in einem Ordner oberhalb deiner Projekte hält Claude Code davon ab, AGENTS.md in )"
           R"(beta, gamma und omega zu lesen – quillmere lässt sie, wie sie ist",")" +
           root + R"(/projects/CLAUDE.local.md im Ordner mit deinen Projekten hält Claude Code davon ab, AGENTS.md )"
           R"(in gamma zu lesen – quillmere lässt sie, wie sie ist"]}})"},
  };
  for (const auto& c : cases) {
    ProbeRun run = run_probe(iso, {probe_call("get_snapshot", R"({"includeGithub":false})")}, {{"LANGUAGE", c.language}});
    ASSERT_EQ(run.answers.size(), 1u) << run.err;
    const std::string& answer = run.answers[0];
    std::size_t at = answer.find(R"("configured":)");
    // substr throws when the position is npos, so an answer without the key, for instance an
    // error, has to stop here and show itself.
    ASSERT_NE(at, std::string::npos) << answer;
    EXPECT_EQ(answer.substr(at), c.want) << c.language;
  }
}

TEST(AppSnapshot, GithubOnlyWhenAskedWithPullRequestsAndTheLogin) {
  Isolated iso;
  const std::string shop = make_project(iso, "shop", {{"AGENTS.md", "a\n"}, {"CLAUDE.md", "@AGENTS.md\n"}});
  add_member(iso, shop, "shop-developer", "feature", "developer", "claude");
  add_member(iso, shop, "shop-reviewer", "review-me", "reviewer", "claude");
  add_member(iso, shop, "shop-maintainer", "", "maintainer");  // no window: never asked about
  start_agents(iso, "qmr-shop", {"DEV", "REV"});
  install_fake(iso, "fake-gh", "gh");
  const std::string log = iso.path("gh.log");
  const std::string rules = iso.path("gh.rules");
  // A rule is the words gh is called with, then its exit code and its output, separated by tabs.
  // The failing auth status is deliberate: the snapshot must report it and still show the pull
  // requests. The feature rule leaves out the title, so that headline is only "#9".
  write_file(rules,
             "auth status\t1\n"
             "api user\t0\tme\n"
             "pr list --head review-me\t0\t{\"number\":7,\"url\":\"https://example.com/pr/7\",\"isDraft\":false,"
             "\"title\":\"Fix it\",\"reviewDecision\":null,\"reviewRequests\":[{\"name\":\"team\"},{\"login\":\"me\"}],"
             "\"author\":{\"login\":\"bot\"}}\n"
             "pr list --head feature\t0\t{\"number\":9,\"url\":\"https://example.com/pr/9\",\"isDraft\":true,"
             "\"reviewRequests\":[{\"login\":\"me\"}],\"author\":{\"login\":\"me\"},\"reviewDecision\":\"CHANGES_REQUESTED\"}\n");
  EnvChanges gh_env = {{"FAKE_GH_LOG", log}, {"FAKE_GH_RULES", rules}};

  ProbeRun off = run_probe(iso, {probe_call("get_snapshot", R"({"includeGithub":false})")}, gh_env);
  ASSERT_EQ(off.answers.size(), 1u) << off.err;
  EXPECT_NE(off.answers[0].find(R"("github":{"checked":false,"error":null})"), std::string::npos);
  // The fake notes its runs in this log, so a log that does not exist means gh was not started at
  // all.
  EXPECT_FALSE(fs::exists(log)) << read_file(log);

  // A change of language in between makes the second call collect afresh rather than
  // share the first one's collection.
  ProbeRun on = run_probe(iso, {probe_call("get_snapshot", R"({"includeGithub":true})"),
                                probe_call("set_language", R"({"language":"en"})"),
                                probe_call("get_snapshot", R"({"includeGithub":true})")},
                          gh_env);
  ASSERT_EQ(on.answers.size(), 3u) << on.err;
  // The last of the three answers is not compared here; that the second collection took place is
  // seen from the log at the end.
  const std::string answer = steady(on.answers[0]);
  EXPECT_NE(answer.find(R"("github":{"checked":true,"error":"gh auth status failed"})"), std::string::npos) << answer;
  // The reviewer waits for the person (asked for a review) and comes first; the draft
  // shows its number but never waits for the person.
  EXPECT_NE(answer.find(R"("running":2,"needs_you":1,)"), std::string::npos) << answer;
  std::size_t rev = answer.find(R"({"worktree":"shop-reviewer")");
  std::size_t dev = answer.find(R"({"worktree":"shop-developer")");
  // In the other snapshots members come in the order of their names, which would put the developer
  // first. If the reviewer were missing, find would give npos, the largest value, and the check
  // would fail as well.
  ASSERT_LT(rev, dev) << answer;
  // The login "me" from api user is among the requested reviewers, which is what turns working
  // into needs_you. The other request has just a name and no login, and must not get in the way.
  EXPECT_NE(answer.find(R"("status":"needs_you","headline":"#7 Fix it","activity":"fake agent started with 0 words",)"
                        R"("age_seconds":0,"pr_number":7,"pr_url":"https://example.com/pr/7","member":null})"),
            std::string::npos)
      << answer;
  EXPECT_NE(answer.find(R"("status":"working","headline":"#9","activity":"fake agent started with 0 words",)"
                        R"("age_seconds":0,"pr_number":9,"pr_url":"https://example.com/pr/9","member":null})"),
            std::string::npos)
      << answer;
  // The login is asked once for the app's run; the maintainer without a window never.
  const std::string pr_words =
      " --state open --json number,url,isDraft,title,reviewDecision,reviewRequests,author --jq .[0]\n";
  // The log holds seven runs: four for the first collection and three for the second, which leaves
  // out api user. The pull requests are asked for by branch, feature before review-me, although
  // the answer shows the reviewer first.
  EXPECT_EQ(read_file(log), "auth status\npr list --head feature" + pr_words + "pr list --head review-me" + pr_words +
                                "api user --jq .login\nauth status\npr list --head feature" + pr_words +
                                "pr list --head review-me" + pr_words);
}

// gh refusals that follow only from this computer (nobody logged in; remotes that name no
// GitHub host) are gh's answer until its settings or the repository's remotes change: a
// later refresh shows the same without starting gh for them again.
TEST(AppSnapshot, GhIsNotAskedAgainWhatOnlyThisComputerDecides) {
  // The first code and text are what auth status gives, the second pair what pr list gives. An
  // empty text with code 0 stands for a login that works.
  struct Case {
    const char* name;
    int auth_code;
    const char* auth_err;
    int pr_code;
    const char* pr_err;
    int calls;  // gh's runs for two refreshes
  } cases[] = {
      {"never logged in", 1, "You are not logged into any GitHub hosts. Run gh auth login to authenticate.", 4,
       "To get started with GitHub CLI, please run:  gh auth login", 2},
      {"no GitHub host among the remotes", 0, "", 1,
       "none of the git remotes configured for this repository point to a known GitHub host. To tell gh about a "
       "new GitHub host, please use `gh auth login`",
       3},
      {"a failure that may pass", 0, "", 1, "error connecting to api.github.com", 4},
  };
  for (const Case& c : cases) {
    // A fresh setup for each case brings its own tmux server and its own count of gh runs, so
    // nothing gh answered in one case can be remembered in the next.
    Isolated iso;
    const std::string shop = make_project(iso, "shop", {{"AGENTS.md", "a\n"}, {"CLAUDE.md", "@AGENTS.md\n"}});
    add_member(iso, shop, "shop-developer", "feature", "developer", "claude");
    start_agents(iso, "qmr-shop", {"DEV"});
    install_fake(iso, "fake-gh-seq", "gh");
    const std::string calls = iso.path("gh-calls");
    make_dirs(calls);
    for (int n = 1; n <= 4; ++n) {
      // The fake answers by turn, not by words, so the files have to follow the expected order:
      // auth on odd turns, pull requests on even ones. A failure that may pass uses all four
      // turns. Without a GitHub host the second refresh asks just for auth, which makes three.
      // Never logged in ends after two, and both spare turns hold the auth refusal.
      const bool auth = n % 2 == 1 || (c.calls == 2 && n > 2);
      write_file(calls + "/" + std::to_string(n) + ".code", std::to_string(auth ? c.auth_code : c.pr_code));
      write_file(calls + "/" + std::to_string(n) + ".err", std::string(auth ? c.auth_err : c.pr_err) + "\n");
    }
    ProbeRun run = run_probe(iso, {probe_call("get_snapshot", R"({"includeGithub":true})"),
                                   probe_call("set_language", R"({"language":"en"})"),
                                   probe_call("get_snapshot", R"({"includeGithub":true})")},
                             {{"FAKE_GH_DIR", calls}});
    ASSERT_EQ(run.answers.size(), 3u) << c.name << run.err;
    // The answer between them belongs to set_language, which makes the second snapshot collect
    // anew. Equal answers show that the remembered refusal is reported just like the fresh one.
    EXPECT_EQ(steady(run.answers[2]), steady(run.answers[0])) << c.name;
    // The count is what tells remembering from asking again, since the snapshots look alike either
    // way. The fake ends the number with a line feed.
    EXPECT_EQ(read_file(calls + "/count"), std::to_string(c.calls) + "\n") << c.name;
  }
}

}  // namespace
}  // namespace qmr::testing
