// The app's answers as the page's types are checked against them: app-probe's answers for
// one fixture (a git board built with the real qmr, two members' worktrees, one of them at
// work in a window of a private tmux server, settings), kept in
// ui/src/lib/recorded/<command>.json. ui/src/lib/recorded.check.ts assigns each file to the
// answer type ui/src/lib/ipc.ts names for that command, so the page's type check fails when
// the page expects a shape the app does not send. Here an answer that differs from its file
// fails. When an answer changes on purpose, rewrite the files and let the type check judge:
//   QMR_RECORD_ANSWERS=1 build/tests/app/app_tests --gtest_filter='RecordedAnswers.*'
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/json.h"
#include "tests/app/probe.h"
#include "tests/support/fakes.h"
#include "tests/support/git_repos.h"
#include "tests/support/isolated.h"
#include "tests/support/tmux_session.h"

namespace qmr {
namespace {

using testing::Isolated;
using testing::probe_call;
using testing::ProbeRun;

namespace fs = std::filesystem;

struct Recorded {
  std::string name;  // the command, and the file's name; none for a call not recorded
  std::string call;
};

class RecordedAnswers : public ::testing::Test {
 protected:
  RecordedAnswers() {
    testing::make_dirs(iso_.path("keyring"));
    testing::install_fake(iso_, "fake-secret-tool", "secret-tool");
    project_ = iso_.path("web");
    testing::make_dirs(project_);
    testing::init_repo(iso_, project_);
    testing::commit_file(iso_, project_, "AGENTS.md", "# Web\n\nprovider: git\ntrunk: main\nsupervise: yes\n",
                         "start");
    testing::write_file(project_ + "/.git/info/exclude", ".worktrees/\n.agents/\n");
    dev_ = project_ + "/.worktrees/web-developer";
    testing::git_in(iso_, project_, {"worktree", "add", "-q", "-b", "web-developer", dev_});
    testing::make_dirs(dev_ + "/.agents");
    testing::write_file(dev_ + "/.agents/ROLE", "developer\n");
    // A second member, which the test runs in its window while the developer's is gone, so
    // that the snapshot holds the member view of a running member and of a stopped one. It
    // names its tool and had one command refused since it started.
    rev_ = project_ + "/.worktrees/web-reviewer";
    testing::git_in(iso_, project_, {"worktree", "add", "-q", "-b", "web-reviewer", rev_});
    testing::make_dirs(rev_ + "/.agents");
    testing::write_file(rev_ + "/.agents/ROLE", "reviewer\n");
    testing::write_file(rev_ + "/.agents/TOOL", "claude\n");
    testing::write_file(rev_ + "/.agents/started", "");
    testing::write_file(rev_ + "/.agents/refused", "2099-01-01T00:00:00Z Bash 'git push --force'\n");
    EXPECT_EQ(symlink(project_.c_str(), iso_.path("projects/web").c_str()), 0);
    // A project set up without members yet, and one not set up: the snapshot's other lists.
    const std::string configured = iso_.path("projects/cafe");
    testing::make_dirs(configured);
    testing::init_repo(iso_, configured);
    testing::commit_file(iso_, configured, "AGENTS.md", "# Cafe\n\nprovider: git\ntrunk: main\n", "start");
    const std::string plain = iso_.path("projects/notes");
    testing::make_dirs(plain);
    testing::init_repo(iso_, plain);
    // Settings with a key, its project choice and a project's identity, so that their
    // members are typed by a real answer and not by an empty list.
    testing::make_dirs(iso_.home() + "/.local/share/dev.quillmere.app");
    testing::write_file(iso_.home() + "/.local/share/dev.quillmere.app/settings.json",
                        R"({"notificationsEnabled":true,"showDockIcon":true,"credentials":[)"
                        R"({"label":"work","variable":"ANTHROPIC_API_KEY","vendor":"anthropic",)"
                        R"("check":{"state":"could_not_check","reason":"offline"},"checkedAt":5}],)"
                        R"("projectCredentials":{"web":"work"},"firstRun":"2026-01-01T00:00:00Z",)"
                        R"("projectIdentities":{"web":{"name":"Ann","email":"ann@example.org"}}})");
  }

  EnvChanges env() const {
    return {{"QMR_APP_CLI", testing::qmr_binary()},
            {"QMR_ACTOR", "ann"},
            {"FAKE_KEYRING", iso_.path("keyring")},
            {"LANGUAGE", "en"},
            // tmux writes the tabs of qmr's window listing only in a UTF-8 locale.
            {"LANG", "C.UTF-8"}};
  }

  // A qmr task verb as ann, or as the developer when `member`.
  std::string task(std::vector<std::string> args, bool member = false) {
    args.insert(args.begin(), "task");
    EnvChanges e = env();
    if (member) e.push_back({"QMR_ACTOR", kUnsetEnv});
    testing::RunResult r = iso_.qmr(args, member ? dev_ : project_, std::nullopt, e);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    return r.out;
  }
  std::string create(const std::string& title) {
    auto v = json::parse(task({"new", title, "--json"}));
    EXPECT_TRUE(v.ok());
    std::string id = v.ok() ? v->find("task")->find("id")->str : std::string();
    ids_.push_back(id);
    return id;
  }

  // What moves from run to run made fixed: the fixture's folder, task ids, times.
  std::string steady(std::string answer) const {
    auto replace_all = [&](const std::string& from, const std::string& to) {
      for (std::size_t at = 0; (at = answer.find(from, at)) != std::string::npos; at += to.size())
        answer.replace(at, from.size(), to);
    };
    replace_all(fs::canonical(iso_.root()).string(), "/fixture");
    replace_all(iso_.root(), "/fixture");
    for (std::size_t i = 0; i < ids_.size(); ++i) replace_all(ids_[i], "task-" + std::to_string(i + 1));
    answer = std::regex_replace(answer, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z)"),
                                "2026-01-01T00:00:00Z");
    return std::regex_replace(answer, std::regex(R"("age_seconds":\d+)"), R"("age_seconds":0)");
  }

  Isolated iso_;
  std::string project_, dev_, rev_;
  std::vector<std::string> ids_;
};

TEST_F(RecordedAnswers, EachAnswerAsItsFileHoldsIt) {
  const std::string asked = create("Pick one");
  const std::string built = create("Build it");
  const std::string ready = create("Go ahead");
  task({"claim", asked}, true);
  task({"note", asked, "Which way?\n\n## Options:\n1. Keep it (can be undone)\n2. Drop it\nRecommended: 1 \u2014 safer"},
       true);
  task({"state", asked, "waiting-for-person", "--reason", "two ways"}, true);
  task({"mark", ready, "released"});
  task({"blocked-by", built, ready});
  task({"claim", built}, true);
  task({"state", built, "in-progress"}, true);
  // The reviewer at work in its window on the project's session (the private tmux server);
  // the developer has none, holding a task in progress: stopped.
  ASSERT_EQ(iso_.run({"tmux", "new-session", "-d", "-s", "qmr-web", "-n", "REV", "-x", "80", "-y", "24", "-c", rev_,
                      "sh", "-c", "echo Reading the change; exec sleep 3600"},
                     std::nullopt, std::nullopt, env())
                .code,
            0);
  ASSERT_TRUE(testing::eventually([&] {
    return iso_.run({"tmux", "capture-pane", "-p", "-t", "=qmr-web:=REV"}).out.find("Reading the change") !=
           std::string::npos;
  }));

  const std::string repo = R"({"repo":"web"})";
  const std::vector<Recorded> recorded = {
      {"get_tasks", probe_call("get_tasks", repo)},
      {"get_task", probe_call("get_task", R"({"repo":"web","id":)" + json::quoted(asked) + "}")},
      {"get_task_counts", probe_call("get_task_counts")},
      // The member watch's pass first, so that the snapshot holds each member's view.
      {"", probe_call("probe_tick", R"({"poll":"members"})")},
      {"get_snapshot", probe_call("get_snapshot", R"({"includeGithub":false})")},
      {"get_settings", probe_call("get_settings")},
      {"get_update_state", probe_call("get_update_state")},
      {"list_credentials", probe_call("list_credentials")},
      {"project_facts", probe_call("project_facts", R"({"name":"web"})")},
      // No window to nudge: the action's reply as it refuses.
      {"nudge_member", probe_call("nudge_member", R"({"repo":"web","worktree":"web-developer"})")},
      // Last, as it writes to the board.
      {"release_task", probe_call("release_task", R"({"repo":"web","id":)" + json::quoted(built) + "}")},
  };
  std::vector<std::string> calls;
  for (const Recorded& r : recorded) calls.push_back(r.call);
  ProbeRun run = testing::run_probe(iso_, calls, env());
  ASSERT_EQ(run.answers.size(), recorded.size()) << run.err;

  const bool refresh = std::getenv("QMR_RECORD_ANSWERS") != nullptr;
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    const std::string& line = run.answers[i];
    ASSERT_TRUE(line.starts_with(R"({"ok":)")) << recorded[i].name << ": " << line;
    if (recorded[i].name.empty()) continue;
    // The value as the app wrote it, ended by a line feed.
    const std::string answer = steady(line.substr(6, line.size() - 7)) + "\n";
    const std::string file = std::string(QMR_SOURCE_DIR) + "/ui/src/lib/recorded/" + recorded[i].name + ".json";
    if (refresh) testing::write_file(file, answer);
    EXPECT_EQ(testing::read_file(file), answer) << recorded[i].name << " differs from " << file;
  }
}

}  // namespace
}  // namespace qmr
