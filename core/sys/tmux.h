#pragma once
// The tmux port: every conversation with tmux about a project's session and its windows
// (list, open, type, read the screen, close) goes through here. The session and window
// names and targets are made in core/session/tmux.h.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/sys/program_error.h"
#include "core/sys/runner.h"

namespace qmr::sys {

// The words of one tmux command as tmux is started with them: "-u" first, so that tmux
// prints window names, paths and screens as UTF-8 whatever the locale. Without it, in a
// non-UTF-8 locale "DEV·1" comes back as "DEV_1" and a running member looks gone.
Args tmux_words(const Args& words);

// The words after "tmux" that attach a terminal to a session or window. No "-u": the
// client draws on the person's own terminal, whose locale says what it can show.
Args attach_words(std::string_view target);

// Why a tmux command failed.
struct TmuxError : ProgramError {
  // NotStarted: the start error's text; Failed: the first line of standard error.
  std::string text() const;
  // tmux said that the session is not there, or that no server runs at all.
  bool no_session() const;
};

template <class T>
using TmuxResult = Result<T, TmuxError>;

// How a new window (or a pane started again) is set off: its folder, the variables set
// in it, and the command it runs.
struct WindowStart {
  std::string folder;
  EnvChanges env;
  Args command;
};

// tmux reached through a Runner. `env` is applied to every run after the runner's own
// changes for tmux (the app removes what would point tmux at another server).
class Tmux {
 public:
  explicit Tmux(const Runner& runner, EnvChanges env = {})
      : runner_(runner), env_(std::move(env)) {}

  TmuxResult<Unit> has_session(std::string_view target) const;
  // A detached session whose first window is named and started as given.
  TmuxResult<Unit> new_session(std::string_view name, std::string_view window,
                               const WindowStart& start) const;
  // A detached session sharing the windows of `target`, with its own current window.
  TmuxResult<Unit> new_grouped_session(std::string_view name, std::string_view target) const;
  TmuxResult<Unit> kill_session(std::string_view target) const;

  // The lines of `list-windows` in the given format, as UTF-8 text.
  TmuxResult<std::string> list_windows(std::string_view session, std::string_view format) const;
  // The lines of `list-panes` over every window of the session.
  TmuxResult<std::string> list_panes(std::string_view session, std::string_view format) const;
  // The lines of `list-panes -a`: every pane of every session of the server, in one run.
  TmuxResult<std::string> list_all_panes(std::string_view format) const;
  TmuxResult<Unit> open_window(std::string_view session, std::string_view window,
                               const WindowStart& start) const;
  // Kills what runs in the window's pane and starts the command there instead.
  TmuxResult<Unit> respawn_pane(std::string_view target, const WindowStart& start) const;
  TmuxResult<Unit> select_window(std::string_view target) const;
  TmuxResult<Unit> kill_window(std::string_view target) const;

  // Keys by their tmux names ("C-u", "Enter"); a word that names no key is typed as is.
  TmuxResult<Unit> send_keys(std::string_view target, const Args& keys) const;
  // The text typed literally, whatever key names it holds.
  TmuxResult<Unit> type_text(std::string_view target, std::string_view text) const;
  // The text pasted as one bracketed paste through a buffer of that name, deleted after.
  TmuxResult<Unit> paste_text(std::string_view target, std::string_view buffer,
                              std::string_view text) const;
  // The screen as UTF-8 text; `joined` rejoins wrapped lines, `from` starts that many
  // lines up in the history (negative) instead of at the top of the screen, `to` ends at
  // that line of the screen (0 the top) instead of at its bottom.
  TmuxResult<std::string> capture_pane(std::string_view target, bool joined,
                                       std::optional<int> from = std::nullopt,
                                       std::optional<int> to = std::nullopt) const;

  TmuxResult<Unit> set_option(std::string_view target, std::string_view name,
                              std::string_view value) const;
  TmuxResult<Unit> set_window_option(std::string_view target, std::string_view name,
                                     std::string_view value) const;
  // Takes the variable out of the session's environment, so new windows do not inherit it.
  TmuxResult<Unit> unset_environment(std::string_view target, std::string_view name) const;

  // `tmux -V`, and the version of a server already running: both streams together,
  // code 124 when stopped at the limit. Their answers are ASCII, so no "-u".
  Result<TimedOutput, RunError> version(std::chrono::nanoseconds limit) const;
  Result<TimedOutput, RunError> server_version(std::chrono::nanoseconds limit) const;

 private:
  TmuxResult<std::string> run(Args words) const;
  Result<TimedOutput, RunError> probe(Args words, std::chrono::nanoseconds limit) const;
  const Runner& runner_;
  EnvChanges env_;
};

}  // namespace qmr::sys
