// `qmr credential-exec`: the credential reaches the wrapped command through its
// environment only, and every way it can fail says so and ends with its own status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fakes.h"
#include "tests/support/isolated.h"

namespace qmr {
namespace {

using testing::install_fake;
using testing::Isolated;
using testing::make_dirs;
using testing::read_file;
using testing::write_file;

// Runs a small shell script, `report`, through `credential-exec` and compares what it prints with
// what was put in a fake keychain. The fixture installs the fake and the script, store() writes an
// entry as a file, and run() passes the keyring folder on in FAKE_KEYRING, so entries must be
// stored before run() is called. Besides the output, tests search files in that folder for this
// value, which therefore must not occur in ordinary output.
constexpr char kSecret[] = "s3cr3t-Value-42";

// An isolated environment with a fake keychain and a command that reports how it ran.
class CredentialExec : public ::testing::Test {
 protected:
  // The keyring folder is made first because `calls` lies inside it. In the script,
  // ${API_KEY-unset} prints "unset" only when the variable is absent; one set to nothing prints as
  // empty, so removed and emptied variables look different. The last command copies the script's
  // own command line from /proc, where NUL bytes separate the words, and turns them into spaces.
  void SetUp() override {
    install_fake(iso, "fake-secret-tool", "secret-tool");
    make_dirs(keyring());
    write_file(keyring() + "/calls", "");
    // Prints its arguments and the variables the credential layer may touch.
    write_file(iso.fake_bin() + "/report",
               "#!/bin/sh\n"
               "for a in \"$@\"; do echo \"arg=$a\"; done\n"
               "echo \"API_KEY=${API_KEY-unset}\"\n"
               "echo \"GH_TOKEN=${GH_TOKEN-unset}\"\n"
               "echo \"GITHUB_TOKEN=${GITHUB_TOKEN-unset}\"\n"
               "tr '\\0' ' ' </proc/$$/cmdline >\"$FAKE_KEYRING/command-lines\"\n",
               0755);
  }

  std::string keyring() const { return iso.path("keyring"); }
  // An entry is a file named by service and account: service quillmere-cred-work with account
  // API_KEY becomes quillmere-cred-work/API_KEY under the keyring. An empty value still creates
  // the file, with just a newline in it, so an empty credential differs from a missing one.
  void store(const std::string& service, const std::string& account, const std::string& value) {
    make_dirs(keyring() + "/" + service);
    write_file(keyring() + "/" + service + "/" + account, value + "\n");
  }
  // Puts "credential-exec" before the words, so a switch that must come earlier on the line cannot
  // go through here. `extra` is taken by value because the keyring's path is added to it.
  testing::RunResult run(const std::vector<std::string>& words, EnvChanges extra = {}) {
    extra.emplace_back("FAKE_KEYRING", keyring());
    std::vector<std::string> args{"credential-exec"};
    args.insert(args.end(), words.begin(), words.end());
    return iso.qmr(args, {}, std::nullopt, extra);
  }

  // GoogleTest builds a new fixture for each test, so entries stored by one test are not seen by
  // the next.
  Isolated iso;
};

TEST_F(CredentialExec, LabelledCredentialOnlyInTheCommandsEnvironment) {
  store("quillmere-cred-work", "API_KEY", kSecret);
  // The separator after the label may be left out. With or without it, the script must get the
  // same two arguments: "a b" unsplit, and the later "--", which belongs to the command.
  for (const auto& words : std::vector<std::vector<std::string>>{
           {"work", "--", "report", "a b", "--"}, {"work", "report", "a b", "--"}}) {
    // The caller's own API_KEY must lose to the stored one; the output check below would show
    // "from-the-caller" otherwise.
    auto r = run(words, {{"API_KEY", "from-the-caller"}});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "arg=a b\narg=--\nAPI_KEY=" + std::string(kSecret) +
                         "\nGH_TOKEN=unset\nGITHUB_TOKEN=unset\n");
    EXPECT_EQ(r.err, "");
    // The process became the command: its command line holds the label at most.
    const std::string lines = read_file(keyring() + "/command-lines");
    // A search, not an equality, since the interpreter and the script's path come before these
    // words.
    EXPECT_NE(lines.find("report a b --"), std::string::npos) << lines;
    EXPECT_EQ(lines.find(kSecret), std::string::npos) << lines;
    const std::string calls = read_file(keyring() + "/calls");
    EXPECT_EQ(calls.find(kSecret), std::string::npos) << calls;
  }
}

// Both variables start as "old", so one left untouched would show. The token goes into GH_TOKEN
// alone, and GITHUB_TOKEN is removed.
TEST_F(CredentialExec, ReviewerTokenReplacesBothTokenVariables) {
  store("quillmere-reviewer", "reviewer", kSecret);
  auto r = run({"--reviewer-token", "--", "report"},
               {{"GITHUB_TOKEN", "old"}, {"GH_TOKEN", "old"}});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "API_KEY=unset\nGH_TOKEN=" + std::string(kSecret) + "\nGITHUB_TOKEN=unset\n");
  EXPECT_EQ(read_file(keyring() + "/command-lines").find(kSecret), std::string::npos);
}

// Nothing is stored here. Unlike a missing labelled credential, this does not stop the command: it
// runs and its status 0 is passed on. The caller's old tokens are still removed, so they cannot
// take the missing token's place.
TEST_F(CredentialExec, MissingReviewerTokenWarnsAndRunsWithoutTokens) {
  auto r = run({"--reviewer-token", "--", "report"},
               {{"GITHUB_TOKEN", "old"}, {"GH_TOKEN", "old"}});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "API_KEY=unset\nGH_TOKEN=unset\nGITHUB_TOKEN=unset\n");
  EXPECT_EQ(r.err,
            "qmr: the reviewer token could not be read here — starting without GH_TOKEN or "
            "GITHUB_TOKEN; approvals will fail. See docs/setup.md\n");
}

TEST_F(CredentialExec, FailuresSayWhyAndEndWithTheirOwnStatus) {
  // With a good entry, the rows for "work" get past the lookup and fail on the command alone.
  store("quillmere-cred-work", "API_KEY", kSecret);
  store("quillmere-cred-blank", "API_KEY", "");
  // The rows also fix the order of the checks. "nobody" has no command either, yet the missing
  // credential is reported, so the lookup comes before the check for a command. In "work -- --
  // report" only the first separator is dropped, so the second is taken as the program to run.
  struct Case {
    std::vector<std::string> words;
    std::string err;
    // 2 when a label or command is left out, 1 when the credential is refused, 126 when the
    // program cannot be run.
    int code;
  } cases[] = {
      {{}, "qmr: credential-exec: a credential label is required\n", 2},
      {{"work"}, "qmr: credential-exec: no command to run after --\n", 2},
      {{"work", "--"}, "qmr: credential-exec: no command to run after --\n", 2},
      {{"nobody"},
       "qmr: no credential named \"nobody\" in the keychain -- refusing to start without it. "
       "See docs/setup.md\n",
       1},
      {{"blank", "--", "report"},
       "qmr: credential \"blank\" is empty -- refusing to start without it. See docs/setup.md\n",
       1},
      {{"-x", "--", "report"},
       "qmr: \"-x\" is not a credential label -- refusing to start without it.\n", 1},
      {{"a b", "--", "report"},
       "qmr: \"a b\" is not a credential label -- refusing to start without it.\n", 1},
      {{"", "--", "report"}, "qmr: \"\" is not a credential label -- refusing to start without it.\n",
       1},
      {{"work", "--", "--", "report"}, "qmr: cannot run --: No such file or directory\n", 126},
      {{"work", "--", "no-such-program"},
       "qmr: cannot run no-such-program: No such file or directory\n", 126},
  };
  for (const auto& c : cases) {
    auto r = run(c.words);
    EXPECT_EQ(r.code, c.code) << ::testing::PrintToString(c.words);
    EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.words);
    // `report` always prints, so an empty stdout shows that it was not started.
    EXPECT_EQ(r.out, "");
  }
  // Plain text, also when refusals are asked for as JSON.
  auto json = iso.qmr({"--refusals-json", "credential-exec", "nobody", "--", "report"}, {},
                      std::nullopt, {{"FAKE_KEYRING", keyring()}});
  EXPECT_EQ(json.code, 1);
  EXPECT_EQ(json.err,
            "qmr: no credential named \"nobody\" in the keychain -- refusing to start without it. "
            "See docs/setup.md\n");
}

// `script -c` takes the command as one string, and -e makes it return that command's status,
// without which the 1 could not be seen. The terminal merges both streams into r.out and ends
// lines with \r\n. Without a terminal the same refusal has no line about the window, as the table
// above shows.
TEST_F(CredentialExec, OnATerminalTheWindowWaitsForEnter) {
  // `script` gives the command a terminal; the line fed to it is the person's Enter.
  auto r = iso.run({"script", "-qec", testing::qmr_binary() + " credential-exec nobody -- report",
                    "/dev/null"},
                   {}, std::string("\n"), {{"FAKE_KEYRING", keyring()}});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("qmr: no credential named \"nobody\" in the keychain -- refusing to start "
                       "without it. See docs/setup.md\r\nqmr: this window stays open so the "
                       "reason above can be read -- press Enter to close it.\r\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("API_KEY="), std::string::npos);
}

// The outer call sets GH_TOKEN and becomes a second qmr, which adds API_KEY and becomes `report`.
// The inner layer must leave the outer one's token in place.
TEST_F(CredentialExec, BothLayersGiveTheCommandBothVariables) {
  store("quillmere-cred-work", "API_KEY", kSecret);
  store("quillmere-reviewer", "reviewer", "token-1");
  const std::string self = testing::qmr_binary();
  // The first "--" belongs to the outer call and the second to the inner one.
  auto r = run({"--reviewer-token", "--", self, "credential-exec", "work", "--", "report"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "API_KEY=" + std::string(kSecret) + "\nGH_TOKEN=token-1\nGITHUB_TOKEN=unset\n");
}

}  // namespace
}  // namespace qmr
