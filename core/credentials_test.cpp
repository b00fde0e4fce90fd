/*
 * Tests the choice of a credential and the path of its record with no real keychain and no real
 * digest tool. A fake keychain serves fixed entries or errors and notes which services were asked
 * for. For the records, small rules are chained into a scripted runner that stands for the
 * installed programs, while the worktree is a real folder, because its path has to be resolved on
 * disk. Expected digests are computed with libsodium, independently of the tools being imitated.
 */
#include "core/credentials.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/environment.h"
#include "tests/support/runners.h"

namespace qmr {
namespace {

namespace fs = std::filesystem;
using testing::RunCall;
using testing::ScriptedRunner;
using Reply = Result<RawOutput, RunError>;
// Answers a run, or passes it on (nullopt).
using Rule = std::function<std::optional<Reply>(const RunCall&)>;

// One keychain service's entries, in the order the keychain lists them.
class FakeKeychain final : public Keychain {
 public:
  std::vector<std::pair<std::string, std::string>> entries;  // account, value
  std::optional<KeychainError> list_error;
  std::optional<KeychainError> lookup_error;
  // Mutable because the keychain's methods are const, yet each accounts or lookup call has to be
  // noted.
  mutable std::vector<std::string> services_asked;

  Result<KeychainValue, KeychainError> lookup(const std::string& service,
                                              const std::string& account) const override {
    services_asked.push_back(service);
    // The error is returned after the call was noted, so a failing request still shows up in
    // services_asked.
    if (lookup_error) return err(*lookup_error);
    for (auto& [a, v] : entries) {
      if (a == account) return KeychainValue(v);
    }
    // An empty value without an error means that the account does not exist, which differs from a
    // failed lookup.
    return KeychainValue();
  }
  Result<std::vector<std::string>, KeychainError> accounts(
      const std::string& service) const override {
    services_asked.push_back(service);
    if (list_error) return err(*list_error);
    std::vector<std::string> names;
    for (auto& e : entries) names.push_back(e.first);
    return names;
  }
  Result<Unit, KeychainError> store(const std::string&, const std::string&,
                                    const std::string&) const override {
    // credential_env needs only accounts and lookup, so a call to any of the remaining methods
    // fails the test that caused it.
    ADD_FAILURE() << "credentials never store";
    return Unit{};
  }
  Result<KeychainValue, KeychainError> lookup_service(const std::string&) const override {
    ADD_FAILURE() << "credentials read one account";
    return KeychainValue();
  }
  Result<bool, KeychainError> has_service(const std::string&) const override {
    ADD_FAILURE() << "credentials read one account";
    return false;
  }
};

// Flattens a result into one string, such as "API_KEY=v" or "NoEntry lbl", so that the tables can
// state success and failure in the same column.
std::string describe(const Result<CredentialPair, CredentialError>& r) {
  if (r) return r->name + "=" + r->value;
  switch (r.error().kind) {
    case CredentialError::Kind::BadLabel: return "BadLabel " + r.error().label;
    case CredentialError::Kind::NoEntry: return "NoEntry " + r.error().label;
    case CredentialError::Kind::Unreadable: return "Unreadable " + r.error().label;
    case CredentialError::Kind::Empty: return "Empty " + r.error().label;
  }
  return {};
}

TEST(Credentials, LabelsAreCheckedBeforeTheKeychainIsAsked) {
  for (std::string label : {"", "-x", "my key", "my.key", "k\xc3\xa9y", "a/b"}) {
    SCOPED_TRACE(label);
    FakeKeychain keychain;
    // A usable entry is present, so a bad label that slipped through would give "API_KEY=v" and
    // not merely another error.
    keychain.entries = {{"API_KEY", "v"}};
    EXPECT_EQ(describe(credential_env(keychain, label)), "BadLabel " + label);
    EXPECT_TRUE(keychain.services_asked.empty());
  }
  FakeKeychain keychain;
  keychain.entries = {{"API_KEY", "v"}};
  EXPECT_EQ(describe(credential_env(keychain, "my_key-2")), "API_KEY=v");
  // The service is asked twice: once to list its accounts and once to read the chosen one.
  EXPECT_EQ(keychain.services_asked,
            (std::vector<std::string>{"quillmere-cred-my_key-2", "quillmere-cred-my_key-2"}));
}

TEST(Credentials, TheFirstPermittedVariableNameIsTaken) {
  const KeychainError broken = KeychainError::tool("security", "denied");
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;
    std::string expected;
    // The defaults let most rows leave both errors out. A row that sets only the second must spell
    // out nullopt for the first.
    std::optional<KeychainError> list_error = std::nullopt;
    std::optional<KeychainError> lookup_error = std::nullopt;
  };
  // In the third row "1KEY" begins with a digit, "MY-KEY" holds a hyphen and "" is empty, so the
  // choice moves on to "K_2". With "A" and "B" both usable, the listing order decides and "B" is
  // never returned.
  const std::vector<Row> rows = {
      {"refused name skipped", {{"TMUX_X", "a"}, {"OPENAI_API_KEY", "sk-1"}},
       "OPENAI_API_KEY=sk-1"},
      {"only a refused name", {{"PATH", "/bin"}}, "NoEntry lbl"},
      {"names that are not variables", {{"1KEY", "a"}, {"MY-KEY", "b"}, {"", "c"}, {"K_2", "d"}},
       "K_2=d"},
      {"only one pair however many", {{"A", "1"}, {"B", "2"}}, "A=1"},
      {"no entries", {}, "NoEntry lbl"},
      {"listing fails", {{"A", "1"}}, "NoEntry lbl", broken},
      {"reading fails", {{"A", "1"}}, "Unreadable lbl", std::nullopt, broken},
      {"empty value", {{"A", ""}}, "Empty lbl"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    FakeKeychain keychain;
    keychain.entries = r.entries;
    keychain.list_error = r.list_error;
    keychain.lookup_error = r.lookup_error;
    EXPECT_EQ(describe(credential_env(keychain, "lbl")), r.expected);
  }

  // Listed, but gone by the time it is read.
  class Vanishing final : public Keychain {
    Result<KeychainValue, KeychainError> lookup(const std::string&,
                                                const std::string&) const override {
      return KeychainValue();
    }
    Result<Unit, KeychainError> store(const std::string&, const std::string&,
                                      const std::string&) const override {
      return Unit{};
    }
    Result<std::vector<std::string>, KeychainError> accounts(
        const std::string&) const override {
      // The account is listed here although lookup finds nothing, a state that FakeKeychain cannot
      // produce because both of its methods read the same entries.
      return std::vector<std::string>{"KEY"};
    }
    Result<KeychainValue, KeychainError> lookup_service(const std::string&) const override {
      return KeychainValue();
    }
    Result<bool, KeychainError> has_service(const std::string&) const override { return true; }
  } vanishing;
  EXPECT_EQ(describe(credential_env(vanishing, "lbl")), "Unreadable lbl");
}

TEST(Credentials, RefusedVariableNames) {
  // Every exact name is listed, then at least one name for each refused prefix, including the bare
  // "TMUX".
  for (const char* name :
       {"IFS", "ENV", "PWD", "PS4", "UID", "PATH", "HOME", "USER", "TERM", "EUID", "PPID",
        "SHELL", "OLDPWD", "TMPDIR", "CDPATH", "GROUPS", "RANDOM", "LINENO", "LOGNAME",
        "SECONDS", "BASHOPTS", "SHELLOPTS", "PROMPT_COMMAND", "BASH_ENV", "LD_PRELOAD",
        "DYLD_INSERT_LIBRARIES", "TMUX", "TMUX_PANE", "QMR_ACTOR"}) {
    EXPECT_TRUE(is_refused_env_name(name)) << name;
  }
  // Near misses: another case, a longer name, a refused word at the end, a prefix without its
  // underscore, and "LD_" that is not at the start.
  for (const char* name : {"Path", "PATHS", "MY_PATH", "BASH", "QMR", "XLD_A", "OPENAI_API_KEY",
                           "ANTHROPIC_API_KEY", "GH_TOKEN"}) {
    EXPECT_FALSE(is_refused_env_name(name)) << name;
  }
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // Two hex digits for each byte and one place for the closing NUL that sodium_bin2hex writes: 32
  // * 2 + 1 = 65.
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

// A digest tool that answers as shasum and sha256sum do: the digest of its input, then "  -".
Rule digest_tool(const std::string& program) {
  return [program](const RunCall& call) -> std::optional<Reply> {
    // nullopt passes the call to the next rule, so rules for different programs can be chained.
    if (call.program != program) return std::nullopt;
    // A run without input is hashed as the empty text. The trailing "  -" makes the caller pick
    // out the first word.
    return Reply(RawOutput{sha256_hex(call.input.value_or("")) + "  -\n", {}, 0});
  };
}

Rule replies(const std::string& program, Reply reply) {
  return [program, reply](const RunCall& call) -> std::optional<Reply> {
    if (call.program != program) return std::nullopt;
    return reply;
  };
}

Reply exits(int code, std::string out = {}) { return RawOutput{std::move(out), {}, code}; }

// The first rule that answers; a program no rule answers is not installed.
ScriptedRunner::Script rules(std::vector<Rule> all) {
  // The rules are moved into the lambda, since the script is still called after this function has
  // returned.
  return [all = std::move(all)](const RunCall& call) -> Reply {
    for (auto& rule : all) {
      // An empty rule stands for a tool that is absent; calling an empty std::function would
      // throw.
      if (!rule) continue;
      if (auto reply = rule(call)) return *reply;
    }
    return err(RunError{RunError::Kind::NotFound, call.program, {}});
  };
}

class CredentialRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "qmr-cred-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the template has to be a writable string, and
    // afterwards it holds the real name.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    // The temporary folder may itself be reached through a symbolic link. Without this step
    // worktree() would differ from the path that is hashed, and the expected digests would not
    // match.
    root_ = fs::canonical(tmpl);
    fs::create_directories(root_ / "repo" / ".worktrees" / "dev");
    fs::create_directory_symlink(root_ / "repo", root_ / "link");
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload does not report a failed removal by throwing, so cleaning up cannot
    // break off the test run.
    fs::remove_all(root_, ec);
  }
  std::string worktree() const { return (root_ / "repo" / ".worktrees" / "dev").string(); }

  fs::path root_;
};

TEST_F(CredentialRecord, OneWorktreeHasOneRecordHoweverItIsReached) {
  ScriptedRunner runner(rules({digest_tool("shasum")}));
  const std::string expected = "/state/credentials/" + sha256_hex(worktree());

  EXPECT_EQ(credential_record_path("/state/credentials", runner, worktree()), expected);
  // The same folder through the "link" symbolic link and with a final ".": both vanish when the
  // path is made canonical, so the digest is unchanged.
  EXPECT_EQ(credential_record_path("/state/credentials", runner,
                                   (root_ / "link" / ".worktrees" / "dev" / ".").string()),
            expected);
  for (auto& call : runner.calls()) {
    EXPECT_EQ(call.program, "shasum");
    EXPECT_EQ(call.args, (Args{"-a", "256"}));
    EXPECT_EQ(call.input, worktree());  // the canonical path exactly, no line feed
  }
}

TEST_F(CredentialRecord, DigestToolOutcomes) {
  const std::string expected = "/c/" + sha256_hex(worktree());
  // An empty rule, which rules() skips, so the program ends up as NotFound.
  const Rule kAbsent = nullptr;
  struct Row {
    const char* name;
    Rule shasum;
    Rule sha256sum;
    std::optional<std::string> expected;
    // The programs expected to be run, in order. This shows whether the second tool was tried,
    // which the returned path alone cannot.
    std::vector<std::string> programs;
  };
  // sha256sum gets its turn when shasum is missing, cannot start or prints only white space. After
  // exit code 1 it is not tried, although the row offers a working one. The output "abc  -" with
  // exit code 2 shows that a failed tool's text is not used.
  const std::vector<Row> rows = {
      {"shasum missing", kAbsent, digest_tool("sha256sum"), expected, {"shasum", "sha256sum"}},
      {"shasum cannot start", replies("shasum", Reply(err(RunError{RunError::Kind::Io, {}, "denied"}))),
       digest_tool("sha256sum"), expected, {"shasum", "sha256sum"}},
      {"shasum says nothing", replies("shasum", exits(0, " \n")), digest_tool("sha256sum"),
       expected, {"shasum", "sha256sum"}},
      {"shasum fails", replies("shasum", exits(1, "x")), digest_tool("sha256sum"),
       std::nullopt, {"shasum"}},
      {"sha256sum fails", kAbsent, replies("sha256sum", exits(2, "abc  -\n")),
       std::nullopt, {"shasum", "sha256sum"}},
      {"sha256sum says nothing", kAbsent, replies("sha256sum", exits(0)), std::nullopt,
       {"shasum", "sha256sum"}},
      {"no digest tool", kAbsent, kAbsent, std::nullopt, {"shasum", "sha256sum"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // A new runner for each row keeps the calls of earlier rows out of the list.
    ScriptedRunner runner(rules({r.shasum, r.sha256sum}));
    EXPECT_EQ(credential_record_path("/c", runner, worktree()), r.expected);
    std::vector<std::string> programs;
    for (auto& call : runner.calls()) programs.push_back(call.program);
    EXPECT_EQ(programs, r.programs);
  }
}

TEST_F(CredentialRecord, NoRecordForAMissingWorktree) {
  ScriptedRunner runner(rules({digest_tool("shasum")}));
  EXPECT_EQ(credential_record_path("/c", runner, (root_ / "gone").string()), std::nullopt);
  // The path cannot be resolved, so the function gives up before it starts a digest tool.
  EXPECT_TRUE(runner.calls().empty());
}

TEST(Credentials, RecordFirstLine) {
  EXPECT_EQ(record_first_line(std::string("openai\nstarted 2024\n")), "openai");
  // Only the line feed ends the line, so the carriage return is kept.
  EXPECT_EQ(record_first_line(std::string("openai\r\n")), "openai\r");
  EXPECT_EQ(record_first_line(std::string("openai")), "openai");
  EXPECT_EQ(record_first_line(std::string("")), "");
  // Only the first line has to be UTF-8: a bad byte in it gives the empty text even though "ok"
  // follows, while the bad byte after "ok" in the next check does no harm.
  EXPECT_EQ(record_first_line(std::string("bad\xff\nok\n")), "");
  EXPECT_EQ(record_first_line(std::string("ok\n\xff")), "ok");
  EXPECT_EQ(record_first_line(std::nullopt), "");
}

TEST(Credentials, DirectoryIsInTheStateDirectory) {
  for (const char* state : {"/var/qmr-state/", "/var/qmr-state"}) {
    // XDG_STATE_HOME is set too, to show that QMR_STATE_DIR comes first. With or without its final
    // slash, the joined path has a single separator.
    const Environment env({{"QMR_STATE_DIR", state}, {"XDG_STATE_HOME", "/x"}});
    EXPECT_EQ(credentials_dir(env), "/var/qmr-state/credentials") << state;
  }
  // Under XDG_STATE_HOME a "quillmere" folder comes in between; QMR_STATE_DIR is used as it is.
  EXPECT_EQ(credentials_dir(testing::env_of({{"XDG_STATE_HOME", "/x"}})),
            "/x/quillmere/credentials");
}

}  // namespace
}  // namespace qmr
