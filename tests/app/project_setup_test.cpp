// Adding projects, their facts, the set-up wizard, the upload and the CLAUDE.md import line
// through app-probe with the real qmr (a fake gh and keychain tool where qmr wants them),
// and what is on disk afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"
#include "tests/app/probe.h"
#include "tests/support/fakes.h"
#include "tests/support/git_repos.h"
#include "tests/support/isolated.h"

namespace qmr {
namespace {

using testing::Isolated;
using testing::ok_line;
using testing::err_line;
using testing::probe_call;
using testing::ProbeRun;

namespace fs = std::filesystem;

// A machine with the real qmr, no network, and fakes for gh and the keychain.
class SetupMachine : public ::testing::Test {
 protected:
  SetupMachine() {
    testing::install_fake(iso_, "fake-gh", "gh");
    testing::install_fake(iso_, "fake-secret-tool", "secret-tool");
    testing::make_dirs(iso_.path("keyring"));
    testing::make_dirs(iso_.path("projects"));
  }

  EnvChanges env(std::string_view language = "en") const {
    return {{"QMR_APP_CLI", testing::qmr_binary()},
            {"QMR_NO_NETWORK", "1"},
            {"FAKE_KEYRING", iso_.path("keyring")},
            {"LANGUAGE", std::string(language)}};
  }
  ProbeRun probe(const std::vector<std::string>& calls, std::string_view language = "en") const {
    return testing::run_probe(iso_, calls, env(language));
  }
  // A repository with one commit, in work/<name>.
  std::string repo(const std::string& name) const {
    const std::string dir = iso_.path("work/" + name);
    testing::init_repo(iso_, dir);
    testing::commit_file(iso_, dir, "README", "hello\n", "start");
    return dir;
  }
  void link(const std::string& name, const std::string& dir) const {
    fs::create_symlink(dir, iso_.path("projects/" + name));
  }
  std::string git(const std::string& dir, const std::vector<std::string>& args) const {
    return testing::git_text(iso_, dir, args);
  }
  std::string settings_file() const { return iso_.home() + "/.local/share/dev.quillmere.app/settings.json"; }

  Isolated iso_;
};

std::string folder_target(std::string_view path) {
  return R"({"kind":"folder","path":)" + json::quoted(path) + "}";
}
std::string name_target(std::string_view name) { return R"({"kind":"name","name":)" + json::quoted(name) + "}"; }
std::string add_call(const std::string& target, const std::string& author = "null") {
  return probe_call("project_add", R"({"target":)" + target + R"(,"author":)" + author + "}");
}
std::string refused(std::string_view message) {
  return ok_line(R"({"kind":"refused","message":)" + json::quoted(message) + "}");
}
// The value of an ok line.

TEST_F(SetupMachine, AddingAFolderLinksItAndRemembersWhoSigns) {
  const std::string web = repo("web");
  const std::string notes = iso_.path("work/notes");
  testing::make_dirs(notes);
  testing::write_file(notes + "/todo.txt", "milk\n");
  // A repository whose commits name nobody git would sign with now.
  const std::string old = repo("old");
  git(old, {"config", "--unset", "user.name"});
  git(old, {"config", "--unset", "user.email"});
  testing::write_file(iso_.home() + "/.gitconfig", "[init]\n\tdefaultBranch = main\n");
  ProbeRun run = probe({add_call(folder_target(web)),
                        add_call(folder_target(notes), R"({"name":" Ann Lee\n","email":" ann@example.com "})"),
                        add_call(folder_target(old)),
                        add_call(folder_target(old), R"(["Olga","olga@example.com"])"),
                        probe_call("project_facts", R"({"name":"web"})"),
                        probe_call("project_facts", R"({"name":"nothere"})")});
  ASSERT_EQ(run.answers.size(), 6u) << run.err;
  auto added = [](const std::string& name, const std::string& dir, const std::string& flags) {
    return ok_line(R"({"kind":"added","name":)" + json::quoted(name) + R"(,"dir":)" + json::quoted(dir) + "," + flags + "}");
  };
  EXPECT_EQ(run.answers[0], added("web", web, R"("repository":true,"has_commit":true,"made_repository":false,"first_commit":false,"linked":true,"author_needed":false,"identity_missing":false)"));
  EXPECT_EQ(run.answers[1], added("notes", notes, R"("repository":true,"has_commit":true,"made_repository":true,"first_commit":true,"linked":true,"author_needed":false,"identity_missing":false)"));
  // Without an author the gap is only reported; with one the app remembers it.
  EXPECT_EQ(run.answers[2], added("old", old, R"("repository":true,"has_commit":true,"made_repository":false,"first_commit":false,"linked":true,"author_needed":false,"identity_missing":true)"));
  EXPECT_EQ(run.answers[3], added("old", old, R"("repository":true,"has_commit":true,"made_repository":false,"first_commit":false,"linked":false,"author_needed":false,"identity_missing":false)"));
  EXPECT_EQ(run.answers[4], added("web", web, R"("repository":true,"has_commit":true,"made_repository":false,"first_commit":false,"linked":false,"author_needed":false,"identity_missing":false)"));
  EXPECT_EQ(run.answers[5].rfind(R"({"ok":{"kind":"refused","message":"quillmere could not start its helper: )", 0), 0u)
      << run.answers[5];
  EXPECT_EQ(fs::read_symlink(iso_.path("projects/web")), web);
  EXPECT_EQ(fs::read_symlink(iso_.path("projects/notes")), notes);
  EXPECT_EQ(git(notes, {"log", "-1", "--format=%an <%ae>"}), "Ann Lee <ann@example.com>");
  const std::string settings = testing::read_file(settings_file());
  EXPECT_NE(settings.find("\"projectIdentities\": {\n    \"old\": {\n      \"name\": \"Olga\",\n      \"email\": \"olga@example.com\"\n    }\n  }"),
            std::string::npos)
      << settings;
}

TEST_F(SetupMachine, RefusedAddsChangeNothingInEitherLanguage) {
  const std::string web = repo("web");
  link("web", web);
  testing::make_dirs(web + "/sub");
  const std::string plain = iso_.path("work/plain");
  testing::make_dirs(plain);
  testing::write_file(iso_.path("work/file.txt"), "x");
  struct Case {
    std::string call, en, de;
  } cases[] = {
      {add_call(folder_target(iso_.path("work/none"))),
       refused(iso_.path("work/none") + " is not a folder on this computer"),
       refused(iso_.path("work/none") + " ist kein Ordner auf diesem Computer")},
      {add_call(folder_target(iso_.path("work/file.txt"))),
       refused(iso_.path("work/file.txt") + " is not a folder on this computer"),
       refused(iso_.path("work/file.txt") + " ist kein Ordner auf diesem Computer")},
      {add_call(folder_target("relative/\"dir")), refused("Choose the folder by its full path, not \"relative/\\\"dir\""),
       refused("W\u00e4hle den Ordner mit seinem vollst\u00e4ndigen Pfad, nicht \"relative/\\\"dir\"")},
      {add_call(folder_target("rel\nx")), refused("The folder's path must be one line of plain text"),
       refused("Der Pfad des Ordners muss eine einzige Zeile reiner Text sein")},
      {add_call(name_target("-rf")), refused("repository must not start with '-': \"-rf\""),
       refused("Der Projektname darf nicht mit \u201e-\u201c beginnen: \"-rf\"")},
      {add_call(folder_target(plain), R"({"name":"  ","email":"a@b"})"), refused("Enter your name."),
       refused("Gib deinen Namen ein.")},
      {add_call(folder_target(plain), R"(["Ann","ann@"])"), refused("Enter an e-mail address with an @."),
       refused("Gib eine E-Mail-Adresse mit @ ein.")},
      {add_call(folder_target(plain), R"({"name":"Ann\tLee","email":"a@b"})"), refused("Enter your name."),
       refused("Gib deinen Namen ein.")},
      {add_call(folder_target(plain), R"({"name":"Ann","email":"a@b\n"})"), refused("Enter an e-mail address with an @."),
       refused("Gib eine E-Mail-Adresse mit @ ein.")},
      {add_call(folder_target(iso_.home())),
       refused(iso_.home() + " is your home folder. It holds far more than one project, so quillmere does not set it "
                             "up as one. Choose the project's own folder inside it; nothing was changed."),
       refused(iso_.home() + " ist dein Benutzerordner. Darin liegt weit mehr als ein Projekt, deshalb richtet "
                             "quillmere ihn nicht als Projekt ein. W\u00e4hle den eigenen Ordner des Projekts darin; "
                             "nichts wurde ver\u00e4ndert.")},
      {probe_call("project_facts", R"({"name":"-x"})"), refused("repository must not start with '-': \"-x\""),
       refused("Der Projektname darf nicht mit \u201e-\u201c beginnen: \"-x\"")},
      {probe_call("project_add", R"({"target":["name"]})"),
       err_line("invalid args `target` for command `project_add`: invalid length 0, expected 1 member after the kind"),
       err_line("invalid args `target` for command `project_add`: invalid length 0, expected 1 member after the kind")},
      {probe_call("project_add", R"({"target":{"kind":"Name","name":"web"}})"),
       err_line("invalid args `target` for command `project_add`: unknown variant `Name`, expected `name` or `folder`"),
       err_line("invalid args `target` for command `project_add`: unknown variant `Name`, expected `name` or `folder`")},
  };
  for (std::string_view language : {"en", "de"}) {
    std::vector<std::string> calls;
    for (const Case& c : cases) calls.push_back(c.call);
    ProbeRun run = probe(calls, language);
    ASSERT_EQ(run.answers.size(), std::size(cases)) << run.err;
    for (std::size_t i = 0; i < std::size(cases); ++i)
      EXPECT_EQ(run.answers[i], language == "en" ? cases[i].en : cases[i].de) << cases[i].call;
  }
  // The command word and the folder inside a project; the page is offered the project.
  ProbeRun more = probe({add_call(name_target("add")), add_call(folder_target(web + "/sub"))});
  ASSERT_EQ(more.answers.size(), 2u) << more.err;
  EXPECT_NE(more.answers[0].find(R"("kind":"refused")"), std::string::npos) << more.answers[0];
  EXPECT_NE(more.answers[1].find(R"(,"project":)" + json::quoted(web) + "}}"), std::string::npos) << more.answers[1];

  std::vector<std::string> linked;
  for (const auto& entry : fs::directory_iterator(iso_.path("projects"))) linked.push_back(entry.path().filename());
  EXPECT_EQ(linked, std::vector<std::string>{"web"});
  EXPECT_FALSE(fs::exists(plain + "/.git"));
  EXPECT_FALSE(fs::exists(iso_.home() + "/.git"));
  EXPECT_FALSE(fs::exists(settings_file()));
}

// The value of an ok line.
std::string ok_value(const std::string& line) {
  EXPECT_EQ(line.rfind("{\"ok\":", 0), 0u) << line;
  return line.size() > 7 ? line.substr(6, line.size() - 7) : "";
}

TEST_F(SetupMachine, TheProposalComesInEitherLanguageAndFollowsALanguageSwitch) {
  link("web", repo("web"));
  const std::string propose = probe_call("setup_propose", R"({"target":{"kind":"name","name":"web"},"values":{}})");
  ProbeRun en = probe({propose});
  ProbeRun de = probe({propose}, "de");
  ASSERT_EQ(en.answers.size(), 1u) << en.err;
  ASSERT_EQ(de.answers.size(), 1u) << de.err;
  const std::string en_view = ok_value(en.answers[0]);
  const std::string de_view = ok_value(de.answers[0]);
  auto view = json::parse(en_view);
  ASSERT_TRUE(view.ok()) << en_view;
  EXPECT_EQ(view->find("repo")->str, "web");
  EXPECT_EQ(view->find("codes")->u, 1u);
  const json::Value* provider = view->find("provider");
  ASSERT_TRUE(provider && provider->is_object()) << en_view;
  EXPECT_EQ(provider->find("why_code")->str, "provider-no-origin");
  EXPECT_NE(en_view, de_view);
  const std::string suggested = json::write(*provider);

  // The English view handed back while the page speaks German is the German one.
  ProbeRun back = probe({probe_call("setup_localise", R"({"proposal":)" + en_view + R"(,"suggested":)" + suggested + "}"),
                         probe_call("setup_localise", R"({"proposal":)" + de_view + "}"),
                         probe_call("setup_localise", R"({"suggested":null})"),
                         probe_call("setup_localise", R"({"proposal":"x"})"),
                         probe_call("setup_localise", R"({"proposal":)" + en_view + R"(,"suggested":"git"})")},
                        "de");
  ASSERT_EQ(back.answers.size(), 5u) << back.err;
  auto de_parsed = json::parse(de_view);
  ASSERT_TRUE(de_parsed.ok());
  EXPECT_EQ(back.answers[0], ok_line("[" + de_view + "," + json::write(*de_parsed->find("provider")) + "]"));
  EXPECT_EQ(back.answers[1], ok_line("[" + de_view + ",null]"));
  EXPECT_EQ(back.answers[2], err_line("invalid args `proposal` for command `setup_localise`: command setup_localise "
                                      "missing required key proposal"));
  EXPECT_EQ(back.answers[3], err_line("invalid args `proposal` for command `setup_localise`: invalid type: string "
                                      "\"x\", expected struct Proposal"));
  EXPECT_EQ(back.answers[4], err_line("invalid args `suggested` for command `setup_localise`: invalid type: string "
                                      "\"git\", expected struct ProviderProposal"));

  // Values the tool must never see are refused before it runs.
  ProbeRun bad = probe({probe_call("setup_propose", R"({"target":{"kind":"name","name":"web"},"values":{"provider":"GitHub"}})"),
                        probe_call("setup_propose", R"({"target":{"kind":"name","name":"web"},"values":{"trunk":"a\tb"}})"),
                        probe_call("setup_propose", R"({"target":{"kind":"name","name":"web"},"values":{"commit":null}})"),
                        probe_call("setup_propose", R"({"target":{"kind":"name","name":"nothere"},"values":{}})")});
  ASSERT_EQ(bad.answers.size(), 4u) << bad.err;
  EXPECT_EQ(bad.answers[0], err_line("Unknown provider \"GitHub\""));
  EXPECT_EQ(bad.answers[1], err_line("Trunk must be one line of plain text \u2014 no line breaks, tabs or other control characters"));
  EXPECT_EQ(bad.answers[2], err_line("invalid args `values` for command `setup_propose`: invalid type: null, expected a boolean"));
  EXPECT_EQ(bad.answers[3].rfind("{\"err\":", 0), 0u) << bad.answers[3];
}

TEST_F(SetupMachine, ASetUpRunLeavesTheBoardTheLinkTheCommitAndTheWorktrees) {
  const std::string web = repo("web");
  testing::init_bare(iso_, iso_.path("origin.git"));
  git(web, {"remote", "add", "origin", iso_.path("origin.git")});
  git(web, {"push", "-q", "origin", "main"});
  const std::string target = folder_target(web);
  ProbeRun run = probe({
      probe_call("setup_run", R"({"target":)" + target + R"(,"values":{"provider":"git"}})"),
      probe_call("setup_run", R"({"target":)" + target + R"(,"values":{"provider":"git","boundary":"","commit":true}})"),
      probe_call("team_upload", R"({"repo":"web"})"),
      probe_call("team_upload", R"({"repo":"web"})"),
      probe_call("team_upload", R"({"repo":"-web"})"),
  });
  ASSERT_EQ(run.answers.size(), 5u) << run.err;
  // No boundary for a new AGENTS.md: nothing runs, nothing is written, the next run is free.
  EXPECT_EQ(run.answers[0], ok_line(R"({"kind":"error","stopped_at":null,"message":"Choose a production boundary, or none, before setting up","steps":[],"results":[],"checklist":[]})"));
  auto outcome = json::parse(ok_value(run.answers[1]));
  ASSERT_TRUE(outcome.ok()) << run.answers[1];
  EXPECT_EQ(outcome->find("kind")->str, "done") << run.answers[1];
  EXPECT_FALSE(outcome->find("results")->items.empty()) << run.answers[1];
  // The run's words in both languages, for a page whose language changes on the result.
  const json::Value* languages = outcome->find("languages");
  ASSERT_TRUE(languages && languages->is_object()) << run.answers[1];
  const json::Value* en = languages->find("en");
  const json::Value* de = languages->find("de");
  ASSERT_TRUE(en && de) << run.answers[1];
  EXPECT_EQ(json::write(*en->find("results")), json::write(*outcome->find("results")));
  EXPECT_NE(json::write(*de->find("results")), json::write(*en->find("results")));
  EXPECT_EQ(run.answers[2], ok_line(R"({"kind":"done"})"));
  EXPECT_EQ(run.answers[3], ok_line(R"({"kind":"nothing"})"));
  EXPECT_EQ(run.answers[4], ok_line(R"({"kind":"failed","message":"The team's rules are set up on this computer but could not be uploaded yet. repository must not start with '-': \"-web\". Working here is not affected."})"));

  EXPECT_EQ(fs::read_symlink(iso_.path("projects/web")), web);
  EXPECT_NE(testing::read_file(web + "/AGENTS.md").find("provider: git"), std::string::npos);
  EXPECT_EQ(git(web, {"log", "-1", "--format=%s", "--", "AGENTS.md"}).empty(), false);
  EXPECT_EQ(git(web, {"status", "--porcelain", "--", "AGENTS.md"}), "");
  for (const char* role : {"developer", "reviewer", "maintainer"})
    EXPECT_TRUE(fs::is_directory(web + "/.worktrees/web-" + role)) << role;
  EXPECT_EQ(git(web, {"rev-parse", "main"}), git(iso_.path("origin.git"), {"rev-parse", "main"}));
}

TEST_F(SetupMachine, UploadFailuresNeverShowAPasswordAndNeverAsk) {
  // A stand-in for qmr that keeps what it was given and refuses the push with git's words.
  const std::string tool = iso_.path("tool/qmr");
  testing::make_dirs(iso_.path("tool"));
  testing::write_file(tool,
                      "#!/bin/sh\n"
                      "{ echo \"$*\"; echo \"prompt=$GIT_TERMINAL_PROMPT\"; echo \"ssh=$GIT_SSH_COMMAND\"; } >\"$0.seen\"\n"
                      "echo '{\"refusal\":{\"code\":\"upload-failed\",\"params\":{\"reason\":\"fatal: unable to access "
                      "'\\''https://ann:s3cret@git.example.com/team/web.git/'\\'': Could not resolve host\"},"
                      "\"text\":\"x\",\"details\":[],\"step\":null,\"exit\":1}}'\n"
                      "exit 1\n",
                      0755);
  link("web", repo("web"));
  EnvChanges environment = env();
  environment.emplace_back("QMR_APP_CLI", tool);
  ProbeRun run = testing::run_probe(iso_, {probe_call("team_upload", R"({"repo":"web"})")}, environment);
  ASSERT_EQ(run.answers.size(), 1u) << run.err;
  EXPECT_EQ(run.answers[0],
            ok_line(R"({"kind":"failed","message":"The team's rules are set up on this computer but could not be uploaded yet. )"
                    R"(No connection to the online storage — check the internet connection. Working here is not affected.",)"
                    R"("details":"fatal: unable to access 'https://***@git.example.com/team/web.git/': Could not resolve host"})"));
  EXPECT_EQ(run.answers[0].find("s3cret"), std::string::npos);
  EXPECT_EQ(testing::read_file(tool + ".seen"), "upload web --json\nprompt=0\nssh=ssh -o BatchMode=yes\n");
}

TEST_F(SetupMachine, TheImportLineIsAddedAndCommittedOnlyWhereThatIsSafe) {
  struct Project {
    std::string name;
    std::string dir;
  };
  auto project = [&](const std::string& name) {
    const std::string dir = repo(name);
    testing::commit_file(iso_, dir, "AGENTS.md", "# Agents\n", "rules");
    link(name, dir);
    return dir;
  };
  const std::string clean = project("clean");
  testing::commit_file(iso_, clean, "CLAUDE.md", "# Notes\r\nkeep\r\n", "notes");
  ASSERT_EQ(::chmod((clean + "/CLAUDE.md").c_str(), 0640), 0);
  const std::string changed = project("changed");
  testing::commit_file(iso_, changed, "CLAUDE.md", "# Notes\n", "notes");
  testing::write_file(changed + "/CLAUDE.md", "# Notes\nmine\n");
  const std::string untracked = project("untracked");
  testing::write_file(untracked + "/CLAUDE.md", "\xEF\xBB\xBFnew");
  const std::string hooked = project("hooked");
  testing::commit_file(iso_, hooked, "CLAUDE.md", "# Notes\n", "notes");
  testing::write_file(hooked + "/.git/hooks/pre-commit", "#!/bin/sh\necho 'hook says no' >&2\nexit 1\n", 0755);
  const std::string hooked_head = git(hooked, {"rev-parse", "HEAD"});
  const std::string done = project("done");
  testing::commit_file(iso_, done, "CLAUDE.md", "@AGENTS.md\n", "notes");
  const std::string bare = repo("bare");
  link("bare", bare);
  testing::make_dirs(iso_.home() + "/.local/share/dev.quillmere.app");
  testing::write_file(settings_file(), R"({"notificationsEnabled":true,"showDockIcon":true,"credentials":[],"projectCredentials":{},"firstRun":null,)"
                      R"("lastUpdateCheck":null,"firstProjectLater":false,"language":"auto","theme":null,"welcomeSeen":false,)"
                      R"("projectIdentities":{"clean":{"name":"Ida","email":"ida@example.com"}}})");

  auto line = [](std::string_view repo) { return probe_call("add_agents_md_line", R"({"repo":)" + json::quoted(repo) + "}"); };
  ProbeRun run = probe({line("clean"), line("changed"), line("untracked"), line("hooked"), line("done"), line("bare"), line(".x")});
  ASSERT_EQ(run.answers.size(), 7u) << run.err;
  EXPECT_EQ(run.answers[0], ok_line(R"("added @AGENTS.md as the first line of CLAUDE.md and committed it")"));
  EXPECT_EQ(run.answers[1].rfind(R"({"ok":"added @AGENTS.md as the first line of CLAUDE.md )", 0), 0u) << run.answers[1];
  EXPECT_EQ(run.answers[2].rfind(R"({"ok":"added @AGENTS.md as the first line of CLAUDE.md )", 0), 0u) << run.answers[2];
  EXPECT_EQ(run.answers[3].rfind(R"({"err":")", 0), 0u) << run.answers[3];
  EXPECT_NE(run.answers[3].find("hook says no"), std::string::npos) << run.answers[3];
  EXPECT_EQ(run.answers[4].rfind(R"({"err":")", 0), 0u) << run.answers[4];
  EXPECT_EQ(run.answers[5], err_line("This project has no AGENTS.md, so there is nothing for CLAUDE.md to hide"));
  EXPECT_EQ(run.answers[6].rfind(R"({"err":")", 0), 0u) << run.answers[6];

  // Clean and tracked: committed alone, by the project's identity, the file's mode kept.
  EXPECT_EQ(testing::read_file(clean + "/CLAUDE.md"), "@AGENTS.md\r\n# Notes\r\nkeep\r\n");
  EXPECT_EQ(git(clean, {"log", "-1", "--format=%s|%an <%ae>|%cn"}), "Import AGENTS.md from CLAUDE.md (qmr)|Ida <ida@example.com>|Ida");
  EXPECT_EQ(git(clean, {"status", "--porcelain"}), "");
  struct stat st {};
  ASSERT_EQ(::stat((clean + "/CLAUDE.md").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // The person's own changes are never committed; an untracked file is not added.
  EXPECT_EQ(testing::read_file(changed + "/CLAUDE.md"), "@AGENTS.md\n# Notes\nmine\n");
  EXPECT_EQ(git(changed, {"log", "-1", "--format=%s"}), "notes");
  EXPECT_EQ(testing::read_file(untracked + "/CLAUDE.md"), "\xEF\xBB\xBF@AGENTS.md\nnew");
  EXPECT_EQ(git(untracked, {"status", "--porcelain"}), "?? CLAUDE.md");
  // A refused commit takes the line out again.
  EXPECT_EQ(testing::read_file(hooked + "/CLAUDE.md"), "# Notes\n");
  EXPECT_EQ(git(hooked, {"rev-parse", "HEAD"}), hooked_head);
  EXPECT_EQ(testing::read_file(done + "/CLAUDE.md"), "@AGENTS.md\n");

  // The same refusals in German.
  ProbeRun de = probe({line("bare"), line("hooked")}, "de");
  ASSERT_EQ(de.answers.size(), 2u) << de.err;
  EXPECT_EQ(de.answers[0], err_line("Dieses Projekt hat keine AGENTS.md, also kann CLAUDE.md auch nichts verbergen"));
  EXPECT_EQ(de.answers[1].find("could not"), std::string::npos) << de.answers[1];
}

}  // namespace
}  // namespace qmr
