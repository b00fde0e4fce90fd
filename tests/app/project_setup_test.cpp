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

}  // namespace
}  // namespace qmr
