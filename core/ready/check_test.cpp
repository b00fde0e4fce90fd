#include "core/ready/check.h"

#include <gtest/gtest.h>

#include "tests/support/runners.h"

namespace qmr {
namespace {

using testing::RunCall;
using testing::ScriptedRunner;

TEST(Ready, EnvSecondsReadsOnlyPlainWholeNumbers) {
  struct Case {
    std::optional<std::string> value;
    std::uint64_t want;
  };
  const Case cases[] = {
      {std::nullopt, 10}, {"0", 10},   {"", 10},   {"-5", 10},  {"+", 10},
      {" 7", 10},         {"7 ", 10},  {"ten", 10}, {"+7", 7},  {"007", 7},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 10}, {"-0", 10},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(env_seconds_of(c.value, 10, 1), c.want) << c.value.value_or("<unset>");
  }
  // The doctor's minimum of 0 lets 0 through.
  EXPECT_EQ(env_seconds_of("0", 15, 0), 0u);
}

TEST(Ready, HeadLineTakesTheFirstLineTrimmed) {
  EXPECT_EQ(head_line("  tmux 3.4\r\nmore\n"), "tmux 3.4");
  EXPECT_EQ(head_line("\u00a0git version 2.39.5\u2003"), "git version 2.39.5");
  EXPECT_EQ(head_line("\nsecond"), "");
  EXPECT_EQ(head_line(""), "");
}

TEST(Ready, SignInMethodFromTheStatusAnswer) {
  struct Case {
    std::string answer;
    std::string found;
    std::string code;
  };
  const Case cases[] = {
      {R"({"loggedIn":true,"authMethod":"claude.ai"})", "claude.ai", "found"},
      {"Checking…\n  {\n  \"authMethod\": \"api-key\"\n}\n", "api-key", "found"},
      {"noise {\n{\"authMethod\":\"console\"}\ntrailer", "console", "found"},
      {R"({"authMethod":null})", "signed in", "signed-in"},
      {R"({"authMethod":3})", "signed in", "signed-in"},
      {"You are signed in.\n", "signed in", "signed-in"},
      {R"(["authMethod"])", "signed in", "signed-in"},
      {R"({"authMethod":"a"} extra)", "signed in", "signed-in"},
  };
  for (const auto& c : cases) {
    const ReadyItem item = sign_in_item(c.answer);
    EXPECT_EQ(item.state, ReadyState::Ok) << c.answer;
    EXPECT_EQ(item.found, c.found) << c.answer;
    EXPECT_EQ(item.code, c.code) << c.answer;
    EXPECT_EQ(item.why, "found");
  }
}

// A runner whose tmux answers `-V` and the server probe as given.
ScriptedRunner tmux_runner(std::string version, std::optional<RawOutput> probe) {
  return ScriptedRunner([version, probe](const RunCall& call) -> Result<RawOutput, RunError> {
    if (call.args == Args{"-V"}) return RawOutput{version, "", 0};
    if (!probe) return err(RunError{RunError::Kind::NotFound, "tmux", ""});
    return *probe;
  });
}

TEST(Ready, TmuxNoteOnlyForAnotherRunningVersion) {
  const auto limit = std::chrono::seconds(1);
  struct Case {
    std::string name;
    std::optional<RawOutput> probe;
    std::optional<std::string> note;
    Params params;
  };
  const std::string tail = " running on this computer; quillmere brings 3.3a \u2014 close your own tmux "
                           "sessions if attaching fails.";
  const Case cases[] = {
      {"other version", RawOutput{"3.4\n", "", 0}, "tmux 3.4 is" + tail,
       {{"ours", "3.3a"}, {"running", "3.4"}}},
      {"mismatch whatever the status", RawOutput{"protocol version mismatch (client 8, server 7)\n", "", 1},
       "A tmux of another version is already" + tail, {{"ours", "3.3a"}}},
      {"too old", RawOutput{"server version is too old for client\n", "", 0},
       "A tmux of another version is already" + tail, {{"ours", "3.3a"}}},
      {"same version", RawOutput{"3.3a\n", "", 0}, std::nullopt, {}},
      {"no server", RawOutput{"no server running on /tmp/x\n", "", 1}, std::nullopt, {}},
      {"empty answer", RawOutput{"\n", "", 0}, std::nullopt, {}},
      {"probe not started", std::nullopt, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    auto runner = tmux_runner("tmux 3.3a\n", c.probe);
    const TmuxCheck check = check_tmux(runner, limit);
    EXPECT_EQ(check.item.state, ReadyState::Ok) << c.name;
    EXPECT_EQ(check.item.found, "tmux 3.3a") << c.name;
    ASSERT_EQ(check.note.has_value(), c.note.has_value()) << c.name;
    if (!c.note) continue;
    EXPECT_EQ(check.note->text, *c.note) << c.name;
    EXPECT_EQ(check.note->code, (NoteCode{"tmux-other-version", c.params})) << c.name;
  }
}

TEST(Ready, TmuxMissingUnlessItsVersionLineSaysTmux) {
  for (const std::string version : {"tmux\n", "screen 4.0\n", "", "tmux: wrapper failed\n"}) {
    auto runner = tmux_runner(version, RawOutput{"3.4\n", "", 0});
    const TmuxCheck check = check_tmux(runner, std::chrono::seconds(1));
    EXPECT_EQ(check.item.code, "tmux-missing") << version;
    EXPECT_EQ(check.item.state, ReadyState::Missing);
    EXPECT_FALSE(check.note) << version;
    // Without a tmux of its own nothing is asked of a running server.
    EXPECT_EQ(runner.calls().size(), 1u) << version;
  }
}

TEST(Ready, SignInStatusByExitStatus) {
  struct Case {
    std::optional<int> code;  // none: not started
    ReadyState state;
    std::string item_code;
  };
  const Case cases[] = {
      {0, ReadyState::Ok, "signed-in"},
      {1, ReadyState::Missing, "not-signed-in"},
      {2, ReadyState::Unknown, "sign-in-unknown"},
      {124, ReadyState::Unknown, "sign-in-unknown"},
      {std::nullopt, ReadyState::Unknown, "sign-in-unknown"},
  };
  for (const auto& c : cases) {
    ScriptedRunner runner([&c](const RunCall&) -> Result<RawOutput, RunError> {
      if (!c.code) return err(RunError{RunError::Kind::NotFound, "claude", ""});
      return RawOutput{"plain\n", "", *c.code};
    });
    const ReadyItem item = check_sign_in(runner, std::chrono::seconds(1));
    EXPECT_EQ(item.state, c.state);
    EXPECT_EQ(item.code, c.item_code);
    EXPECT_EQ(item.action, c.state == ReadyState::Ok ? std::nullopt
                                                     : std::optional<std::string>("sign-in-claude"));
    ASSERT_EQ(runner.calls().size(), 1u);
    EXPECT_EQ(runner.calls()[0].args, (Args{"auth", "status"}));
    EXPECT_EQ(runner.calls()[0].limit, std::chrono::seconds(1));
  }
}

}  // namespace
}  // namespace qmr
