/*
 * Checks ToolKeychain against scripted replies in place of the real tools, and tool_failure_detail
 * by itself. A case gives each tool a reply or leaves it uninstalled; tools() makes a script of
 * the pair, the runner plays it and records the calls, and describe() turns the result into one
 * text to compare. check_cases also counts the `secret-tool` runs, which shows whether the
 * keychain went on to the second tool or stopped at the first. Further checks on the recorded
 * calls cover arguments, input and how much output is kept, because that is where a secret could
 * leak.
 */
#include "core/keychain.h"

#include <gtest/gtest.h>

#include <functional>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/runners.h"

namespace qmr {
namespace {

using testing::RunCall;
using testing::ScriptedRunner;

using Reply = Result<RawOutput, RunError>;
// A tool's part in a case: nullopt is "not installed".
using Tool = std::optional<Reply>;
const Tool kAbsent = std::nullopt;

// Takes the exit code first, while RawOutput wants standard output, standard error and then the
// code.
Reply exits(int code, std::string out = {}, std::string err_text = {}) {
  return RawOutput{std::move(out), std::move(err_text), code};
}
// A run that could not start for a reason other than a missing tool; the keychain must report it
// and stop.
Reply io(std::string message) { return err(RunError{RunError::Kind::Io, {}, std::move(message)}); }

// The two keychain tools as the case has them; any other program is not installed.
ScriptedRunner::Script tools(Tool security, Tool secret_tool) {
  // The replies are captured by copy, because the script is called after the parameters of tools()
  // are gone.
  return [=](const RunCall& call) -> Reply {
    if (call.program == kSecurityTool && security) return *security;
    if (call.program == kSecretTool && secret_tool) return *secret_tool;
    // Reached for a tool set to nullopt as well as for an unknown program. NotFound is the one
    // kind that sort_run reads as "not installed".
    return err(RunError{RunError::Kind::NotFound, call.program, {}});
  };
}

std::vector<RunCall> calls_of(const ScriptedRunner& runner, const std::string& program) {
  std::vector<RunCall> out;
  for (auto& c : runner.calls()) {
    if (c.program == program) out.push_back(c);
  }
  return out;
}

// One text per outcome, so that a table can name what it expects.
std::string describe(const Result<KeychainValue, KeychainError>& r) {
  if (!r) return "error: " + r.error().text();
  // A present but empty value reads "value: ", which keeps it apart from "nothing".
  return *r ? "value: " + **r : "nothing";
}
std::string describe(const Result<bool, KeychainError>& r) {
  if (!r) return "error: " + r.error().text();
  return *r ? "yes" : "no";
}
std::string describe(const Result<std::vector<std::string>, KeychainError>& r) {
  if (!r) return "error: " + r.error().text();
  // With no names the text stays "accounts:", without a trailing blank, and the tables below
  // expect exactly that.
  std::string s = "accounts:";
  for (auto& a : *r) s += " " + a;
  return s;
}
std::string describe(const Result<Unit, KeychainError>& r) {
  return r ? "stored" : "error: " + r.error().text();
}

const std::string kNoTool =
    "error: no keychain tool found — neither `security` (macOS) nor `secret-tool` (Linux)";

struct Case {
  const char* name;
  Tool security;
  Tool secret_tool;
  std::string expected;
  // True by default, so a case that `security` settles alone has to say false.
  bool secret_tool_runs = true;
};

// Asks each case's question of a keychain over the case's tools: the answer as described and
// whether secret-tool ran; `ran` looks further at its call when it did.
template <class Ask>
void check_cases(const std::vector<Case>& cases, Ask ask,
                 const std::function<void(const RunCall&)>& ran = {}) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh runner for each case keeps the recorded calls of one case out of the next one's
    // count.
    ScriptedRunner runner(tools(c.security, c.secret_tool));
    ToolKeychain keychain(runner);
    EXPECT_EQ(describe(ask(keychain)), c.expected);
    auto st = calls_of(runner, kSecretTool);
    // The count is exact, so a second run of `secret-tool` fails the case just as a missing one
    // does.
    EXPECT_EQ(st.size(), c.secret_tool_runs ? 1u : 0u);
    if (ran && !st.empty()) ran(st.front());
  }
}

TEST(Keychain, LookupOutcomes) {
  // Exit 44 is "not found" and leaves no error behind, while 1 and 51 are failures that come back
  // unless `secret-tool` has a value. Where `security` settles the matter, the other tool is given
  // a different reply, so a wrong choice would show in the text. The two-line error message must
  // come back as its first line only.
  const std::vector<Case> cases = {
      {"security's value, line feeds cut", exits(0, "pw\n\n"), exits(0, "other"), "value: pw",
       false},
      {"security's empty value", exits(0, "\n"), exits(0, "other"), "value: ", false},
      {"missing on a Mac without secret-tool", exits(44), kAbsent, "nothing"},
      {"neither tool", kAbsent, kAbsent, kNoTool},
      {"secret-tool's value", kAbsent, exits(0, "v\n"), "value: v"},
      {"secret-tool finds nothing", exits(44), exits(1), "nothing"},
      {"security failure kept when nothing found", exits(51), exits(1),
       "error: security: exited 51"},
      {"security failure, no secret-tool",
       exits(1, "", "security: SecKeychainSearchCopyNext: denied\nmore"), kAbsent,
       "error: security: SecKeychainSearchCopyNext: denied"},
      {"secret-tool settles a security failure", exits(1, "", "security: x"), exits(0, "v"),
       "value: v"},
      {"secret-tool output with a failure", kAbsent,
       exits(2, "junk", "secret-tool: no secret service"),
       "error: secret-tool: no secret service"},
      {"security cannot start", io("Permission denied"), exits(0, "v"),
       "error: security: Permission denied", false},
      {"secret-tool cannot start", exits(44), io("Too many open files"),
       "error: secret-tool: Too many open files"},
  };
  check_cases(cases, [](ToolKeychain& k) { return k.lookup("svc", "acct"); });
}

TEST(Keychain, LookupAsksBothToolsByServiceAndAccountWithNoInput) {
  // 44 and then 1 finds nothing in either place, so both calls are made and can be examined in
  // order.
  ScriptedRunner runner(tools(exits(44), exits(1)));
  ASSERT_TRUE(ToolKeychain(runner).lookup("svc", "acct").ok());

  auto calls = runner.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].program, "/usr/bin/security");
  EXPECT_EQ(calls[0].args, (Args{"find-generic-password", "-s", "svc", "-a", "acct", "-w"}));
  EXPECT_EQ(calls[1].program, "secret-tool");
  EXPECT_EQ(calls[1].args, (Args{"lookup", "service", "svc", "account", "acct"}));
  for (auto& c : calls) {
    // Secrets are taken as raw bytes from both tools, not as text.
    EXPECT_EQ(c.keep, Keep::Bytes);
    EXPECT_FALSE(c.input.has_value());
  }
}

TEST(Keychain, StoreRefusesValuesAndNamesBeforeRunningAnything) {
  const std::string kBadValue =
      "error: a credential's value may only be printable ASCII without spaces or quotes";
  const std::string kBadName =
      "error: security: service and account names may only hold ASCII letters, digits, '.', "
      "'_' and '-'";
  struct Row {
    std::string service, account, value, expected;
  };
  // The value rows cover an empty value, a blank, both quotes, a backslash, a UTF-8 letter, a tab,
  // DEL (127) and a line feed. Among the names, "svc -w x" would add an option to the command line
  // that `security` reads, and the one with a line feed would begin a second command.
  const std::vector<Row> rows = {
      {"svc", "acct", "", kBadValue},
      {"svc", "acct", "a b", kBadValue},
      {"svc", "acct", "a\"b", kBadValue},
      {"svc", "acct", "a'b", kBadValue},
      {"svc", "acct", "a\\b", kBadValue},
      {"svc", "acct", "caf\xc3\xa9", kBadValue},
      {"svc", "acct", "a\tb", kBadValue},
      {"svc", "acct", "a\x7f", kBadValue},
      {"svc", "acct", "line\n", kBadValue},
      {"svc -w x", "acct", "v", kBadName},
      {"svc", "a\nadd-generic-password", "v", kBadName},
      {"", "acct", "v", kBadName},
      {"svc", "", "v", kBadName},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.service + "|" + r.account + "|" + r.value);
    // Both tools would succeed, so a check that let a row through would show up as "stored".
    ScriptedRunner runner(tools(exits(0), exits(0)));
    EXPECT_EQ(describe(ToolKeychain(runner).store(r.service, r.account, r.value)), r.expected);
    // The refusal must come before any run, not from a tool's answer.
    EXPECT_TRUE(runner.calls().empty());
  }
}

TEST(Keychain, StoreGivesTheValueToSecurityOnlyInItsInputLine) {
  ScriptedRunner runner(tools(exits(0), exits(0)));
  EXPECT_EQ(describe(ToolKeychain(runner).store("quillmere-cred-x", "API_KEY", "s3cr~t!")),
            "stored");

  auto calls = runner.calls();
  // One call in all: once `security` has stored the value, `secret-tool` is not asked.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].program, "/usr/bin/security");
  EXPECT_EQ(calls[0].keep, Keep::Text);
  // `-i` is the whole argument list, so neither the names nor the secret appear in it.
  EXPECT_EQ(calls[0].args, Args{"-i"});
  EXPECT_EQ(calls[0].input,
            "add-generic-password -U -s quillmere-cred-x -a API_KEY -w s3cr~t!\n");
}

TEST(Keychain, StoreFallsThroughToSecretToolWithTheValueOnItsInput) {
  ScriptedRunner runner(tools(kAbsent, exits(0)));
  EXPECT_EQ(describe(ToolKeychain(runner).store("svc", "acct", "v4lue")), "stored");

  auto calls = calls_of(runner, kSecretTool);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].keep, Keep::Text);
  EXPECT_EQ(calls[0].args,
            (Args{"store", "--label=quillmere", "service", "svc", "account", "acct"}));
  // The input is the value alone, without the line feed that the `security` line needs.
  EXPECT_EQ(calls[0].input, "v4lue");
}

TEST(Keychain, StoreOutcomes) {
  // Unlike in lookup, a failure of an installed `security` is final here: `secret-tool` would
  // succeed in the first two cases but must not run. Exit 3 with no message shows the "exited 3"
  // fallback.
  const std::vector<Case> cases = {
      {"security fails at once", exits(1, "", "security: write failed"), exits(0),
       "error: security: write failed", false},
      {"security cannot start", io("Permission denied"), exits(0),
       "error: security: Permission denied", false},
      {"secret-tool fails", kAbsent, exits(1, "", "secret-tool: locked"),
       "error: secret-tool: locked"},
      {"secret-tool fails silently", kAbsent, exits(3), "error: secret-tool: exited 3"},
      {"neither tool", kAbsent, kAbsent, kNoTool},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRunner runner(tools(c.security, c.secret_tool));
    EXPECT_EQ(describe(ToolKeychain(runner).store("svc", "acct", "v")), c.expected);
    EXPECT_EQ(calls_of(runner, kSecretTool).size(), c.secret_tool_runs ? 1u : 0u);
  }
}

TEST(Keychain, AccountsOutcomes) {
  // The account line is indented and ends in a carriage return, so both must be trimmed before the
  // name is read. The other lines also hold quoted text after `<blob>=` and must not be taken for
  // accounts.
  const std::string kEntry =
      "keychain: \"/Users/ann/Library/Keychains/login.keychain-db\"\n"
      "class: \"genp\"\n"
      "attributes:\n"
      "    0x00000007 <blob>=\"quillmere-cred-x\"\r\n"
      "    \"acct\"<blob>=\"OPENAI_API_KEY\"\r\n"
      "    \"svce\"<blob>=\"quillmere-cred-x\"\n";
  // Holds two accounts, of which only the first may be reported.
  const std::string kSearch =
      "attribute.service = quillmere-cred-x\nattribute.account = FROM_SECRET_TOOL\n"
      "attribute.account = SECOND\n";
  // The malformed lines are each followed by a good one, which tells "skip this line" from "stop
  // here": a quote inside the name or a bare prefix goes on to the next line, an empty name ends
  // the search. `<NULL>` lacks the opening quote and so does not match the prefix. The exit code
  // counts for `security` only.
  const std::vector<Case> cases = {
      {"one from each tool", exits(0, kEntry), exits(0, "", kSearch),
       "accounts: OPENAI_API_KEY FROM_SECRET_TOOL"},
      {"a quote inside the name passes the line over",
       exits(0, "\"acct\"<blob>=\"a\"b\"\n  \"acct\"<blob>=\"NEXT\"\n"), kAbsent,
       "accounts: NEXT"},
      {"an empty name ends the search",
       exits(0, "\"acct\"<blob>=\"\"\n\"acct\"<blob>=\"LATER\"\n"), kAbsent, "accounts:"},
      {"the bare prefix is passed over",
       exits(0, "\"acct\"<blob>=\"\n\"acct\"<blob>=<NULL>\n\"acct\"<blob>=\"K\"\n"), kAbsent,
       "accounts: K"},
      {"security's output is read only on success", exits(44, kEntry), exits(1, "", kSearch),
       "accounts: FROM_SECRET_TOOL"},
      {"secret-tool's empty account", exits(44), exits(0, "", "attribute.account = \n"),
       "accounts:"},
      {"secret-tool's exit code does not matter", kAbsent,
       exits(1, "", "attribute.account = K\n"), "accounts: K"},
      {"security found one, secret-tool absent", exits(0, kEntry), kAbsent,
       "accounts: OPENAI_API_KEY"},
      {"security failed, secret-tool absent", exits(1), kAbsent, "accounts:"},
      {"neither tool", kAbsent, kAbsent, kNoTool},
      {"security cannot start", io("Permission denied"), exits(0),
       "error: security: Permission denied", false},
  };
  check_cases(cases, [](ToolKeychain& k) { return k.accounts("quillmere-cred-x"); },
              [](const RunCall& search) {
                // The search prints secrets on standard output: it must never be read.
                EXPECT_EQ(search.keep, Keep::Status);
                EXPECT_EQ(search.args, (Args{"search", "--all", "service", "quillmere-cred-x"}));
              });
}

TEST(Keychain, LookupServiceOutcomes) {
  // The same replies mean something else than in lookup: an empty value from `security` passes the
  // question on, its failure is forgotten, and output from a failed `secret-tool` is ignored, not
  // reported.
  const std::vector<Case> cases = {
      {"security's value", exits(0, "tok\n"), exits(0, "other"), "value: tok", false},
      {"security's empty value goes on", exits(0, "\n\n"), exits(0, "tok\n"), "value: tok"},
      {"security failure is not remembered", exits(1, "", "security: bad"), exits(1),
       "nothing"},
      {"secret-tool's value", kAbsent, exits(0, "tok"), "value: tok"},
      {"secret-tool's empty value", exits(44), exits(0, "\n"), "nothing"},
      {"secret-tool fails", exits(44), exits(1, "junk"), "nothing"},
      {"missing on a Mac without secret-tool", exits(44), kAbsent, "nothing"},
      {"neither tool", kAbsent, kAbsent, kNoTool},
  };
  check_cases(cases, [](ToolKeychain& k) { return k.lookup_service("quillmere-reviewer"); });
  // With both tools absent a single question reaches each of them, so one run records both
  // argument lists.
  ScriptedRunner runner(tools(kAbsent, kAbsent));
  ASSERT_FALSE(ToolKeychain(runner).lookup_service("s").ok());
  auto calls = runner.calls();
  ASSERT_EQ(calls.size(), 2u);
  // Neither list names an account: the service alone selects the entry.
  EXPECT_EQ(calls[0].args, (Args{"find-generic-password", "-s", "s", "-w"}));
  EXPECT_EQ(calls[1].args, (Args{"lookup", "service", "s"}));
}

TEST(Keychain, HasServiceOutcomes) {
  // Only exit codes decide here, so no reply needs any output. As in lookup, a `security` failure
  // gives way to a hit in `secret-tool` and otherwise comes back as the error.
  const std::vector<Case> cases = {
      {"security finds it", exits(0), exits(1), "yes", false},
      {"secret-tool finds it", exits(44), exits(0), "yes"},
      {"secret-tool settles a security failure", exits(1, "", "security: bad"), exits(0),
       "yes"},
      {"neither finds it", exits(44), exits(1), "no"},
      {"security failure kept", exits(1, "", "security: bad"), exits(1),
       "error: security: bad"},
      {"security failure, no secret-tool", exits(51), kAbsent, "error: security: exited 51"},
      {"missing on a Mac without secret-tool", exits(44), kAbsent, "no"},
      {"neither tool", kAbsent, kAbsent, kNoTool},
  };
  check_cases(cases, [](ToolKeychain& k) { return k.has_service("quillmere-reviewer"); },
              [](const RunCall& lookup) {
                // `secret-tool lookup` prints the secret: only its status may be taken.
                EXPECT_EQ(lookup.keep, Keep::Status);
              });
}

TEST(Keychain, FailureDetail) {
  EXPECT_EQ(tool_failure_detail("security", "security: no access", 1), "no access");
  // With nothing after the prefix the text is kept whole, as cutting it would leave an empty
  // detail.
  EXPECT_EQ(tool_failure_detail("security", "security: ", 1), "security: ");
  EXPECT_EQ(tool_failure_detail("security", "something else", 1), "something else");
  EXPECT_EQ(tool_failure_detail("security", "", 51), "exited 51");
  // Only the named program's own prefix is cut; another program's name stays in the message.
  EXPECT_EQ(tool_failure_detail("secret-tool", "security: x", 1), "security: x");
}

}  // namespace
}  // namespace qmr
