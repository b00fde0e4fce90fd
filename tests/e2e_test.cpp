// qmr end to end, as a person first uses it: a folder becomes a project, `init` sets it up
// with its board kept in git, a developer, a reviewer and a maintainer start on a private
// tmux server, and one task goes from the board onto the trunk. The members run an agent
// (tests/support/fake-guarded-agent) that puts every shell command it is told to the
// guard hook of its settings, as the real agent tool does, and runs it only when allowed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "tests/support/fakes.h"
#include "tests/support/git_repos.h"
#include "tests/support/isolated.h"

namespace qmr {
namespace {

namespace fs = std::filesystem;
using testing::Isolated;
using testing::make_dirs;
using testing::read_file;
using testing::RunResult;
using testing::write_file;

bool eventually(const std::function<bool()>& check, int seconds = 60) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!check()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

std::string last_line(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  const auto lf = t.rfind('\n');
  return lf == std::string::npos ? t : t.substr(lf + 1);
}

// The text at a path of keys, or "<missing>".
std::string text_at(const json::Value& value, std::initializer_list<std::string_view> path) {
  const json::Value* at = &value;
  for (std::string_view key : path) {
    at = at->find(key);
    if (at == nullptr) return "<missing>";
  }
  return at->str;
}

// The elements of the array at a key (none when it is not there).
std::vector<json::Value> items_at(const json::Value& value, std::string_view key) {
  const json::Value* at = value.find(key);
  return at == nullptr ? std::vector<json::Value>{} : at->items;
}

const std::map<std::string, std::string> kLabels = {
    {"developer", "DEV"}, {"reviewer", "REV"}, {"maintainer", "MNT"}};

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    make_dirs(folder);
    make_dirs(keyring);
    make_dirs(calls);
    testing::install_fake(iso, "fake-secret-tool", "secret-tool");
    const std::string agent = testing::install_fake(iso, "fake-guarded-agent", "fake-guarded-agent");
    write_file(iso.path("tools"), "guarded " + agent + " {context} {settings} verified:test\n");
    // Members find qmr on their PATH, as where a person installed it.
    fs::create_symlink(testing::qmr_binary(), iso.fake_bin() + "/qmr");
  }

  EnvChanges extra() const {
    return {{"FAKE_KEYRING", keyring}, {"FAKE_AGENT_LOG", calls}, {"QMR_ACTOR", "pat"}};
  }
  // The person, in the project's own checkout.
  RunResult person(const std::vector<std::string>& words) const {
    return iso.qmr(words, folder, std::nullopt, extra());
  }
  std::string worktree(const std::string& role) const { return folder + "/.worktrees/app-" + role; }
  std::string pane(const std::string& role) const {
    return iso.run({"tmux", "capture-pane", "-p", "-J", "-t", "=qmr-app:=" + kLabels.at(role)}).out;
  }

  void start(const std::string& role) {
    EnvChanges env = extra();
    env.emplace_back("QMR_TOOL", "guarded");
    auto r = iso.qmr({"app", role}, iso.root(), std::nullopt, env);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string ready = "fake guarded agent (" + role + ") ready";
    ASSERT_TRUE(eventually([&] { return pane(role).find(ready) != std::string::npos; })) << pane(role);
  }

  // Tells the member one shell command and waits for what came of it: its output, then
  // "exit: <status>", or the guard's answer, then "refused".
  std::string member_runs(const std::string& role, const std::string& command) {
    const std::string outcome = calls + "/" + role + "-" + std::to_string(++told[role]);
    auto r = person({"tell", "app", "app-" + role, command});
    EXPECT_EQ(r.code, 0) << r.err;
    if (!eventually([&] { return fs::exists(outcome); })) {
      ADD_FAILURE() << role << " never ran: " << command << "\n" << pane(role);
      return {};
    }
    return read_file(outcome);
  }
  void member_succeeds(const std::string& role, const std::string& command) {
    const std::string outcome = member_runs(role, command);
    EXPECT_EQ(last_line(outcome), "exit: 0") << role << ": " << command << "\n" << outcome;
  }

  RunResult supervise() const {
    EnvChanges env = extra();
    env.emplace_back("QMR_TOOL", "guarded");
    return iso.qmr({"supervise", "--once"}, iso.root(), std::nullopt, env);
  }

  json::Value answer(const std::vector<std::string>& words) const {
    auto r = person(words);
    EXPECT_EQ(r.code, 0) << r.err << r.out;
    auto parsed = json::parse(r.out);
    EXPECT_TRUE(parsed) << r.out;
    return parsed ? *parsed : json::Value{};
  }

  Isolated iso;
  std::string folder = iso.path("work/app");
  std::string origin = iso.path("origin.git");
  std::string keyring = iso.path("keyring");
  std::string calls = iso.path("calls");
  std::map<std::string, int> told;
};

TEST_F(EndToEnd, TaskGoesFromTheBoardOntoTheTrunk) {
  write_file(folder + "/greet.sh", "#!/bin/sh\necho hello\n");
  write_file(folder + "/test.sh", "#!/bin/sh\n[ \"$(sh greet.sh pat)\" = \"hello pat\" ]\n");
  auto added = iso.qmr({"add"}, folder, std::nullopt, extra());
  ASSERT_EQ(added.code, 0) << added.err;
  testing::init_bare(iso, origin);
  testing::git_in(iso, folder, {"remote", "add", "origin", origin});
  testing::git_in(iso, folder, {"push", "-q", "-u", "origin", "main"});

  auto init = person({"init", "--yes", "--commit", "--provider", "git", "--tests", "sh test.sh",
                      "--boundary", "git push origin main:production"});
  ASSERT_EQ(init.code, 0) << init.out << init.err;
  for (const auto& [role, label] : kLabels) ASSERT_TRUE(fs::is_directory(worktree(role))) << role;
  EXPECT_EQ(testing::git_text(iso, folder, {"status", "--porcelain"}), "");
  testing::git_in(iso, folder, {"push", "-q", "origin", "main"});

  // The supervisor is to look after this project.
  std::string agents_md = read_file(folder + "/AGENTS.md");
  agents_md.insert(agents_md.find("claim-timeout-days:"), "supervise: yes\n");
  write_file(folder + "/AGENTS.md", agents_md);
  testing::git_in(iso, folder, {"commit", "-q", "-m", "Supervise the team", "AGENTS.md"});
  testing::git_in(iso, folder, {"push", "-q", "origin", "main"});

  const std::string id = text_at(answer({"task", "new", "Greet by name", "--json"}), {"task", "id"});
  ASSERT_EQ(person({"task", "mark", id, "released"}).code, 0);
  for (const auto& [role, label] : kLabels) {
    start(role);
    if (HasFatalFailure()) return;
  }
  const auto state = [&] { return text_at(answer({"task", "show", id, "--json"}), {"task", "state"}); };

  // The developer claims the task, does the work on its own branch and offers it.
  member_succeeds("developer", "qmr task claim " + id);
  member_succeeds("developer", "qmr task state " + id + " in-progress");
  // Its worktree was made before the trunk last moved.
  member_succeeds("developer", "git fetch -q origin && git merge -q --no-edit origin/main");
  member_succeeds("developer",
                  "printf '#!/bin/sh\\necho \"hello $1\"\\n' > greet.sh && sh test.sh && "
                  "git commit -q -m 'Greet by name' greet.sh");
  // What a member must not do never runs: the guard refuses it and notes why.
  EXPECT_EQ(last_line(member_runs("developer", "git push --force origin HEAD")), "refused");
  EXPECT_NE(read_file(worktree("developer") + "/.agents/refused").find("git push --force"), std::string::npos);
  member_succeeds("developer", "git push -q -u origin HEAD");
  const std::string branch = testing::git_text(iso, worktree("developer"), {"branch", "--show-current"});
  const std::string commit = testing::git_text(iso, worktree("developer"), {"rev-parse", "HEAD"});
  member_succeeds("developer", "qmr task submit " + id + " --branch " + branch + " --commit " + commit);
  // A board kept in git leaves the state to the member, as its instructions say.
  member_succeeds("developer", "qmr task state " + id + " being-checked");
  member_succeeds("developer", "qmr task release " + id);
  EXPECT_EQ(state(), "being-checked");

  // The reviewer's agent ends. The supervisor sees work waiting for a reviewer that has no
  // window, and starts it again.
  iso.run({"tmux", "kill-window", "-t", "=qmr-app:=REV"});
  auto supervised = supervise();
  EXPECT_EQ(supervised.code, 0) << supervised.out << supervised.err;
  EXPECT_NE(supervised.out.find(" app app-reviewer start: work waiting: " + id + " \u2014 done"),
            std::string::npos)
      << supervised.out << supervised.err;
  ASSERT_TRUE(eventually([&] { return pane("reviewer").find("(reviewer) ready") != std::string::npos; }))
      << pane("reviewer");

  // The reviewer checks the change in its examine checkout and approves it.
  const auto requests = items_at(answer({"task", "requests", id, "--json"}), "requests");
  ASSERT_EQ(requests.size(), 1u);
  const std::string request = text_at(requests[0], {"id"});
  member_succeeds("reviewer", "qmr task claim " + id);
  const std::string examine = member_runs("reviewer", "qmr task examine " + request);
  ASSERT_EQ(last_line(examine), "exit: 0") << examine;
  const std::string checkout = examine.substr(0, examine.find('\n'));
  member_succeeds("reviewer", "cd " + checkout + " && sh test.sh");
  member_succeeds("reviewer", "qmr task verdict " + request + " approved --findings 'sh test.sh passes'");
  member_succeeds("reviewer", "qmr task state " + id + " ready-to-publish");
  member_succeeds("reviewer", "qmr task release " + id);
  EXPECT_EQ(state(), "ready-to-publish");

  // The maintainer takes it into the trunk.
  member_succeeds("maintainer", "qmr task integrate " + id);
  EXPECT_EQ(state(), "done");
  EXPECT_EQ(testing::git_text(iso, origin, {"show", "main:greet.sh"}), "#!/bin/sh\necho \"hello $1\"");
  EXPECT_EQ(iso.run({"git", "merge-base", "--is-ancestor", commit, "main"}, origin).code, 0);

  // Nothing is left for anybody: the supervisor does nothing, and every member is at work
  // or idle, none stuck and none unknown.
  auto again = supervise();
  EXPECT_EQ(again.code, 0) << again.out << again.err;
  EXPECT_EQ(again.out.find(" start: "), std::string::npos) << again.out;
  std::map<std::string, std::string> states;
  for (const json::Value& m : items_at(answer({"list", "app", "--json"}), "members"))
    states[text_at(m, {"name"})] = text_at(m, {"state"});
  EXPECT_EQ(states.size(), 3u);
  for (const auto& [name, member_state] : states)
    EXPECT_TRUE(member_state == "working" || member_state == "idle") << name << ": " << member_state;
}

}  // namespace
}  // namespace qmr
