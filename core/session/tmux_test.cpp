/*
 * Pins the exact strings behind session names, window targets, the wrapper command and the
 * messages for a window name already in use. Names and colours are compared with fixed text, and
 * the PATH search runs over small folders made for the test. The free-window check is tried first
 * against a scripted runner, whose answer the test changes between calls, and then against a real
 * tmux session in a C locale.
 */
#include "core/session/tmux.h"

#include <gtest/gtest.h>

#include "tests/support/environment.h"
#include "tests/support/isolated.h"
#include "tests/support/runners.h"
#include "tests/support/tmux_session.h"

namespace qmr {
namespace {

using testing::RunCall;
using testing::ScriptedRunner;

TEST(Tmux, NamesAndTargets) {
  EXPECT_EQ(tmux_session_name("my.app:2"), "qmr-my_app_2");
  EXPECT_EQ(tmux_target("my.app:2"), "=qmr-my_app_2");
  // Session and window each carry their own "=", so tmux matches both exactly rather than by
  // prefix.
  EXPECT_EQ(window_target("app", "DEV\u00B72"), "=qmr-app:=DEV\u00B72");
  // The dot is added only before a suffix that is not empty, and a role shorter than three
  // characters is used whole, as "qa" shows.
  const struct {
    const char* role;
    const char* suffix;
    const char* window;
  } cases[] = {{"developer", "", "DEV"},  {"reviewer", "", "REV"},
               {"maintainer", "", "MNT"}, {"none", "", "---"},
               {"qa", "", "QA"},          {"tester", "night", "TES\u00B7night"},
               {"developer", "2", "DEV\u00B72"}};
  for (const auto& c : cases) EXPECT_EQ(window_name(c.role, c.suffix), c.window) << c.role;
}

TEST(Tmux, FindOnPathWantsAnExecutableFile) {
  testing::Isolated iso;
  testing::make_dirs(iso.path("a"));
  testing::make_dirs(iso.path("b"));
  // A folder normally has its execute bit set, so a check of permissions alone would accept this
  // one.
  testing::make_dirs(iso.path("c/tmux"));
  testing::write_file(iso.path("a/tmux"), "", 0644);
  testing::write_file(iso.path("b/tmux"), "#!/bin/sh\n", 0700);
  EXPECT_FALSE(find_on_path_in(iso.path("a") + ":" + iso.path("c"), "tmux"));
  // Neither the non-executable a/tmux nor the empty entry between the colons may end the search
  // before b is reached.
  EXPECT_TRUE(find_on_path_in(iso.path("a") + "::" + iso.path("b"), "tmux"));
  EXPECT_FALSE(find_on_path_in(std::nullopt, "tmux"));
}

TEST(Tmux, WrapperKeepsEveryWordAndColoursOnlyInITerm) {
  Args words = shell_wrapper(testing::env_of({{"TERM_PROGRAM", "Apple_Terminal"}}), "developer",
                             {"claude", "--x", "a b"});
  // The empty colour still holds its place as $1: the script prints that word and shifts it away,
  // so without it "claude" would be lost.
  EXPECT_EQ(words, (Args{"sh", "-c", std::string(kWrapperScript), "qmr", "", "claude", "--x", "a b"}));

  const Environment iterm = testing::env_of({{"TERM_PROGRAM", "iTerm2"}});
  EXPECT_EQ(tab_colour_escape(iterm, "developer"),
            "\x1bPtmux;\x1b]6;1;bg;red;brightness;0\x07\x1b\\"
            "\x1bPtmux;\x1b]6;1;bg;green;brightness;122\x07\x1b\\"
            "\x1bPtmux;\x1b]6;1;bg;blue;brightness;255\x07\x1b\\");
  EXPECT_EQ(tab_colour_escape(iterm, "designer"), "");
  const Environment off = testing::env_of({{"TERM_PROGRAM", "iTerm2"}, {"QMR_TAB_COLOUR", "0"}});
  EXPECT_EQ(tab_colour_escape(off, "developer"), "");
  // LC_TERMINAL is enough to recognise iTerm2, and an empty QMR_TAB_COLOUR does not switch colours
  // off as "0" does.
  const Environment lc = testing::env_of({{"LC_TERMINAL", "iTerm2"}, {"QMR_TAB_COLOUR", ""}});
  EXPECT_NE(tab_colour_escape(lc, "reviewer"), "");
}

TEST(Tmux, WindowNameIsFreeOnlyWhenNoWindowCarriesIt) {
  std::string listing;
  int code = 0;
  // Captures by reference, so each new value of listing or code below changes what the next call
  // answers.
  ScriptedRunner runner([&](const RunCall&) -> Result<RawOutput, RunError> {
    return RawOutput{listing, "", code};
  });
  const std::string mine = "/p/app/.worktrees/app-reviewer";

  code = 1;  // no server or no session
  EXPECT_EQ(check_window_free(runner, "app", "REV", mine), std::nullopt);
  EXPECT_EQ(runner.calls().at(0).args,
            (Args{"-u", "list-windows", "-t", "=qmr-app", "-F", "#{window_name} #{pane_start_path}"}));

  code = 0;
  // REVX only begins with the wanted name, and a line without a space must not upset the parsing.
  listing = "DEV /p/app/.worktrees/app-developer\nREVX /elsewhere\nnospace\n";
  EXPECT_EQ(check_window_free(runner, "app", "REV", mine), std::nullopt);

  // The carriage return must not end up in the folder the message quotes.
  listing = "REV /p/other/.worktrees/x\r\n";
  EXPECT_EQ(check_window_free(runner, "app", "REV", mine),
            "a window called REV is already open for /p/other/.worktrees/x — two roles would "
            "share one name, and stopping one could stop the other. Stop that one first, or "
            "start this role in another project session");

  listing = "REV \n";  // a tmux that cannot report the folder
  EXPECT_TRUE(check_window_free(runner, "app", "REV", mine));

  // The member's own folder changes the advice, not the outcome: the name still counts as taken.
  listing = "REV " + mine + "\n";
  EXPECT_EQ(check_window_free(runner, "app", "REV", mine),
            "a window called REV is already open for " + mine +
                " — this member is running there. See it with qmr list app, or give it a fresh "
                "agent with qmr restart app app-reviewer");
}

// In a locale that is not UTF-8, tmux would print "DEV·1" as "DEV_1" unless told otherwise,
// and a second window of the same name would be let through.
TEST(Tmux, WindowNameTakenInAnyLocale) {
  testing::Isolated iso;
  ASSERT_TRUE(testing::start_tmux_session(iso, "qmr-app", {"DEV\u00B71"}));
  EnvChanges env = iso.env();
  env.emplace_back("LC_ALL", "C");
  env.emplace_back("LANG", "C");
  testing::EnvRunner runner(env);
  auto taken = check_window_free(runner, "app", "DEV\u00B71", "/p/app/.worktrees/app-developer-1");
  ASSERT_TRUE(taken);
  // Only the start is compared, because the folder after it depends on where the test session was
  // opened.
  EXPECT_TRUE(taken->starts_with("a window called DEV\u00B71 is already open for ")) << *taken;
}

}  // namespace
}  // namespace qmr
