#pragma once
// One tmux session per project, one window per running member: the names and targets,
// whether tmux is there, whether a window name is free, and opening a member's window.
#include <optional>
#include <string>
#include <string_view>

#include "core/coded.h"
#include "core/context.h"
#include "core/sys/runner.h"
#include "core/sys/tmux.h"

namespace qmr {

// "qmr-" and the repo with "." and ":" replaced by "_".
std::string tmux_session_name(std::string_view repo);
// The desktop app's own session that shows a member's window: no project may map to it.
inline constexpr std::string_view kViewSessionName = "qmr-app-terminal-view";
// "=" and the session name: tmux's exact-match form.
std::string tmux_target(std::string_view repo);
// The member's window: "=", the session name, ":=", the label.
std::string window_target(std::string_view project, std::string_view label);

// DEV, REV, MNT, --- for none; any other role's first three characters upper-cased.
std::string role_abbrev(std::string_view role);
// The abbreviation, or the abbreviation, "·" and the suffix.
std::string window_name(std::string_view role, std::string_view suffix);

// Whether a folder of PATH holds an executable regular file of that name (links followed).
bool find_on_path(const Environment& env, std::string_view program);
// That file's path in the first folder that holds one (an empty entry is ".").
std::optional<std::string> locate_on_path_in(const std::optional<std::string>& path,
                                             std::string_view program);
bool find_on_path_in(const std::optional<std::string>& path, std::string_view program);

// "start-tmux-missing".
Refusal tmux_missing_refusal();

// Prints the first line of what tmux said when it refused; nothing when it was not there.
void say_refusal(const sys::TmuxResult<Unit>& done);

// Nothing when no other window of the session carries the name; else the message. A
// window of the name that runs in this very worktree is the member itself, already
// running: that is refused too, pointing at list and restart.
std::optional<std::string> check_window_free(const Runner& runner, std::string_view repo,
                                             std::string_view window,
                                             std::string_view worktree);

// iTerm2's tab colour for the role, wrapped for tmux passthrough; empty when colours are
// off (QMR_TAB_COLOUR=0), outside iTerm2, or for a role without a colour.
std::string tab_colour_escape(const Environment& env, std::string_view role);
// The window runs this before the agent: the name it was given stays, the colour escape
// reaches the outer terminal, and the shell is replaced by the command.
inline constexpr std::string_view kWrapperScript =
    "\n"
    "    tmux set-window-option -t \"$TMUX_PANE\" automatic-rename off 2>/dev/null\n"
    "    tmux set-window-option -t \"$TMUX_PANE\" allow-rename off 2>/dev/null\n"
    "    tmux set-option -t \"$TMUX_PANE\" allow-passthrough on 2>/dev/null\n"
    "    printf \"%s\" \"$1\"\n"
    "    shift\n"
    "    exec \"$@\"\n"
    "  ";

// "sh", "-c", the wrapper script, "qmr", the colour escape, then the command's words.
Args shell_wrapper(const Environment& env, std::string_view role, const Args& command);
// How a member's window starts: in its worktree, with QMR_WORKTREE and the commit-identity
// pairs of the environment set, the command inside the wrapper.
sys::WindowStart member_start(const Environment& env, std::string_view worktree,
                              std::string_view role, const Args& command);

// Opens the member's window (creating the session when there is none) and keeps the
// credential record. Nothing, or the reason it could not.
std::optional<std::string> open_member_window(const Context& ctx, std::string_view repo,
                                              std::string_view window,
                                              std::string_view worktree, std::string_view role,
                                              const Args& command);

// Records QMR_CREDENTIAL's label for the worktree, or removes an old record when the start
// has none; warnings go to standard error.
void keep_credential_record(const Context& ctx, const std::string& worktree);

}  // namespace qmr
