/*
 * Checks the launch lines and the credential layers without a real keychain or a running agent.
 * The fake keychain answers from a map, and the fixture supplies the environment, a project folder
 * and the program's own path. Cases compare whole argument lists, and where a message matters they
 * capture standard error around the call. Each test gets a fresh fixture, so keychain entries set
 * in one are not seen by the next.
 */
#include "core/session/tools.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "core/self.h"
#include "tests/support/environment.h"
#include "tests/support/isolated.h"

namespace qmr {
namespace {

// A keychain of fixed entries: service -> (account, value).
class FakeKeychain final : public Keychain {
 public:
  // Keyed by service alone, so a service has one account here and a second assignment replaces the
  // first.
  std::map<std::string, std::pair<std::string, std::string>> entries;
  // Makes has_service fail and nothing else; the lookups go on answering from the map.
  bool broken = false;

  Result<KeychainValue, KeychainError> lookup(const std::string& service,
                                              const std::string& account) const override {
    auto it = entries.find(service);
    // An unknown service and a wrong account both give a successful result without a value, not an
    // error.
    if (it == entries.end() || it->second.first != account) return KeychainValue();
    return KeychainValue(it->second.second);
  }
  Result<Unit, KeychainError> store(const std::string&, const std::string&,
                                    const std::string&) const override {
    // Reports success but keeps nothing; the tests fill the map directly.
    return Unit{};
  }
  Result<std::vector<std::string>, KeychainError> accounts(const std::string& service) const override {
    auto it = entries.find(service);
    if (it == entries.end()) return std::vector<std::string>{};
    return std::vector<std::string>{it->second.first};
  }
  Result<KeychainValue, KeychainError> lookup_service(const std::string& service) const override {
    auto it = entries.find(service);
    if (it == entries.end()) return KeychainValue();
    return KeychainValue(it->second.second);
  }
  Result<bool, KeychainError> has_service(const std::string& service) const override {
    if (broken) return err(KeychainError::no_tool());
    return entries.contains(service);
  }
};

TEST(Tools, BuiltInLinesWhenNoRowNamesTheTool) {
  // There is no table text, so no row can match and each lookup below falls through to the
  // built-in lines.
  ToolsFileRead none{"/no/tools", std::nullopt, std::nullopt};
  auto claude = builtin_launch_line(none, "claude", "/w/.agents/context.md",
                                    std::string_view("/w/.agents/claude-settings.json"));
  ASSERT_TRUE(claude);
  EXPECT_EQ(claude->launch,
            (Args{"claude", "--settings", "/w/.agents/claude-settings.json", "--permission-mode",
                  "dontAsk", "--append-system-prompt-file", "/w/.agents/context.md"}));
  EXPECT_FALSE(claude->verified);
  // Without settings the permission mode goes too, not just the --settings pair.
  EXPECT_EQ(builtin_launch_line(none, "claude", "/c", std::nullopt)->launch,
            (Args{"claude", "--append-system-prompt-file", "/c"}));
  EXPECT_EQ(builtin_launch_line(none, "codex", "/c", std::string_view("/s"))->launch,
            (Args{"codex", "--prompt-file", "/c"}));
  // An unknown tool is not an error at this level: the lookup succeeds and only its launch line is
  // empty.
  EXPECT_EQ(builtin_launch_line(none, "aider", "/c", std::string_view("/s"))->launch, std::nullopt);

  // The row must beat the built-in claude line. Its placeholders are filled in, and the closing
  // verified: word sets the flag instead of becoming an argument.
  ToolsFileRead table{"/t", "claude my-claude --ctx {context} --settings {settings} verified:2026\n",
                      std::nullopt};
  auto row = builtin_launch_line(table, "claude", "/c", std::string_view("/s"));
  EXPECT_EQ(row->launch, (Args{"my-claude", "--ctx", "/c", "--settings", "/s"}));
  EXPECT_TRUE(row->verified);
}

class CredentialWrap : public ::testing::Test {
 protected:
  // wrap_in_credential_exec puts this same path at the front of each layer, so the expected
  // commands need it.
  void SetUp() override { self = program_path().value(); }
  static Environment labelled(const char* label) {
    return testing::env_of({{"QMR_CREDENTIAL", label}});
  }
  testing::Isolated iso;
  // Must stay below iso: members are initialised in the order they are declared, and this one
  // reads iso.
  const std::string project = iso.root();
  FakeKeychain keychain;
  Environment env;
  std::string self;
  Args launch{"claude", "--x"};
};

TEST_F(CredentialWrap, NothingToWrapForAnUnlabelledDeveloper) {
  EXPECT_EQ(credential_wrap(env, keychain, "developer", launch, project), launch);
  // An empty label has to count as no label; taken as a real one, it would end in a refusal.
  env = labelled("");
  EXPECT_EQ(credential_wrap(env, keychain, "developer", launch, project), launch);
}

TEST_F(CredentialWrap, LabelAndReviewerTokenWrapInThatOrder) {
  // The label "work" is looked up under the service name "quillmere-cred-work".
  keychain.entries["quillmere-cred-work"] = {"API_KEY", "secret"};
  keychain.entries["quillmere-reviewer"] = {"reviewer", "token"};
  env = labelled("work");
  auto command = credential_wrap(env, keychain, "reviewer", launch, project);
  // Read from the left, this is the order of running: the token's layer starts the label's layer,
  // which starts claude.
  EXPECT_EQ(command, (Args{self, "credential-exec", "--reviewer-token", "--", self,
                           "credential-exec", "work", "--", "claude", "--x"}));
  // The credential's value must not stand in the arguments. The other value, "token", could not be
  // searched for this way, because the flag --reviewer-token contains it.
  for (const auto& word : *command) EXPECT_EQ(word.find("secret"), std::string::npos);
}

TEST_F(CredentialWrap, RefusesAnUnusableLabel) {
  keychain.entries["quillmere-cred-empty"] = {"API_KEY", ""};
  // "a b" breaks the rule for labels, "missing" has no entry, and "empty" has an entry with an
  // empty value. Each must give no command and name the label in its message.
  for (const char* label : {"-x", "a b", "missing", "empty"}) {
    env = labelled(label);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(credential_wrap(env, keychain, "developer", launch, project), std::nullopt) << label;
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(label), std::string::npos) << err;
  }
  // The loop only looked for the label, so the full wording of two refusals is pinned from here
  // on.
  env = labelled("a b");
  ::testing::internal::CaptureStderr();
  credential_wrap(env, keychain, "developer", launch, project);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "qmr: 'a b' is not a credential label (letters, digits, - and _; see "
            "QMR_CREDENTIAL)\n");
  env = labelled("missing");
  ::testing::internal::CaptureStderr();
  credential_wrap(env, keychain, "developer", launch, project);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "qmr: no readable credential named 'missing' in the keychain — refusing to start "
            "without it. See docs/setup.md\n");
}

TEST_F(CredentialWrap, ReviewerWithoutTokenStartsUnwrappedAfterAWarning) {
  const std::string warning = "qmr: no reviewer token found — approvals will fail. See docs/setup.md\n";
  // No row stores a reviewer token. A broken keychain must behave like one without the token, and
  // with a git board it must stay silent as well. The last row also shows that a comment after the
  // provider's name is ignored.
  const struct {
    const char* agents_md;  // none: no AGENTS.md
    bool broken;
    std::string said;
  } cases[] = {
      {nullptr, false, warning},
      {nullptr, true, warning},
      {"provider: github\n", false, warning},
      {"provider: gitlab\n", false, warning},
      // A board kept in git approves through signed events: no token is used there.
      {"provider: git\n", false, ""},
      {"provider: git # local\n", true, ""},
  };
  for (const auto& c : cases) {
    if (c.agents_md) {
      testing::write_file(project + "/AGENTS.md", c.agents_md);
    } else {
      // The rows share one project folder, so a file left by an earlier row would otherwise decide
      // this one.
      std::remove((project + "/AGENTS.md").c_str());
    }
    keychain.broken = c.broken;
    ::testing::internal::CaptureStderr();
    // The missing token costs only the layer: the launch line comes back unchanged in each row.
    EXPECT_EQ(credential_wrap(env, keychain, "reviewer", launch, project), launch);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.said) << (c.agents_md ? c.agents_md : "none");
  }
}

}  // namespace
}  // namespace qmr
