#pragma once
// The app's one live terminal: a pseudo-terminal whose child is either a tmux client
// viewing a member's window or a readiness action. Every session carries a generation
// number; the page names it in every call, and calls or events of an older generation
// never reach the current session. A reader thread per session forwards the child's
// output as "terminal-output" events and ends with one "terminal-closed".
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/dispatch/environment.h"
#include "app/core/desktop/shell.h"
#include "core/result.h"
#include "core/session/tmux.h"
#include "core/sys/runner.h"

namespace qmr::app {

enum class TerminalKind { View, Action };

// What runs in a session: the program (found on the search path), its arguments, the
// changes to the app's own environment, and an optional working folder.
struct PtyCommand {
  std::string program;
  Args args;
  EnvChanges env;
  Cwd cwd;
};

// The environment every session child gets: TERM for the page's terminal emulator, and
// no TMUX or TMUX_PANE, so a tmux run inside never takes itself for a nested client of
// whatever tmux the app was started from.
EnvChanges pty_env();

// The app's tmux session that views a member's window.
inline constexpr std::string_view kViewSession = kViewSessionName;

// Kills the view session; its outcome is ignored.
void kill_view_session(const Runner& runner);

struct TerminalState {
 public:
  // The view session's tmux runs through `runner`.
  explicit TerminalState(const Runner& runner);
  ~TerminalState();
  TerminalState(const TerminalState&) = delete;
  TerminalState& operator=(const TerminalState&) = delete;

  // The counter: 0 at start, one more per opened session and per detach of the current
  // generation.
  uint64_t generation() const;
  const Runner& runner() const;

  // Page calls. A generation that is not current does nothing and is no error. Every
  // refusal here and below is worded in German when `german`.
  Result<Unit, std::string> write(bool german, uint64_t generation, std::string_view data);
  Result<Unit, std::string> resize(bool german, uint64_t generation, uint16_t cols, uint16_t rows);
  Result<Unit, std::string> detach(bool german, uint64_t generation);

  // Runs under the lock after the old session is closed and before the new one opens;
  // a text it answers rejects the open.
  using Prepare = std::function<std::optional<std::string>()>;

  // Opens a session, closing whatever the slot holds first (its children are ended).
  // `scratch` is a folder of the session's own, removed when the session is released.
  // Answers the new generation.
  Result<uint64_t, std::string> replace(bool german, Shell& shell, const PtyCommand& command,
                                        TerminalKind kind, uint16_t cols, uint16_t rows,
                                        std::string scratch = {}, const Prepare& prepare = {});

  // Closes the session (its children ended) and waits a little for every reader thread
  // to send its "terminal-closed", so that nothing is left behind at the app's end.
  void close_all();

#ifdef QMR_APP_TEST_BUILD
  // Faults the next open exactly where the reader thread would start.
  void fail_next_reader_start();
  // Marks the lock as left by an operation that ended abnormally.
  void poison();
#endif

  struct Inner;

 private:
  std::shared_ptr<Inner> inner_;
};

// Shows the member's tmux window in the terminal: a view session grouped with the
// project's session, its current window the member's (found by its exact name), a tmux
// client attached to it. Only a project listed in `projects_dir` is shown.
Result<uint64_t, std::string> terminal_attach(bool german, TerminalState& state, Shell& shell,
                                              const std::optional<std::string>& projects_dir,
                                              const std::string& repo,
                                              const std::string& window_label, uint16_t cols,
                                              uint16_t rows);

// The readiness actions, by the ids the tool's readiness report names.
enum class ReadyAction { InstallDeveloperTools, InstallClaude, SignInClaude };
std::optional<ReadyAction> ready_action_from(std::string_view id);

// Runs the action in the terminal (it replaces whatever the terminal shows) and answers
// its generation. `installer_url` replaces the installer's address in a test build only.
Result<uint64_t, std::string> run_action(bool german, TerminalState& state, Shell& shell, const AppEnvironment& env,
                                         ReadyAction action,
                                         uint16_t cols, uint16_t rows,
                                         const std::optional<std::string>& installer_url = {});

// Opens a terminal window of the desktop attached to the member's tmux window (a project
// of the projects folder, the window found by its exact name); does not wait for it.
Result<Unit, std::string> open_in_terminal(bool german, const AppEnvironment& env, const Runner& runner,
                                           const std::string& repo,
                                           const std::string& window_label);

// The window-label check: the name rules, or a label the tool itself gives a member with
// a suffix (the role's short form, "·", the suffix). Nothing, or the message.
std::optional<std::string> check_window_label(bool german, std::string_view label);

// Standard base64 with "=" padding.
std::string base64(std::string_view bytes);

}  // namespace qmr::app
