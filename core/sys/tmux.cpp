/*
 * Turns requests about sessions, windows and panes into tmux command lines and runs them through
 * the injected Runner. The public methods assemble words and hand them to run(), which puts "-u"
 * in front and reports failures as TmuxError; those with nothing to print pass the result through
 * done(). The two version queries take probe() instead, which has a time limit and gives back
 * tmux's exit code as data. No session state is kept between calls: the object holds only the
 * runner reference and the environment changes, so the Runner must outlive it.
 */
#include "core/sys/tmux.h"

#include <utility>

namespace qmr::sys {

namespace {

// The words that start a window's command: its folder, its name when it gets one, the
// variables set in it, then the command.
Args with_start(Args words, std::optional<std::string_view> window, const WindowStart& start) {
  // The options must all come before the command: tmux stops reading options at the first plain
  // word and takes the rest as the command to run.
  words.push_back("-c");
  words.push_back(start.folder);
  if (window) {
    words.push_back("-n");
    words.emplace_back(*window);
  }
  // These travel as "-e NAME=value" words for the new pane, apart from cmd.env, which is applied
  // to the run of tmux itself.
  for (const auto& [name, value] : start.env) {
    words.push_back("-e");
    words.push_back(name + "=" + value);
  }
  words.insert(words.end(), start.command.begin(), start.command.end());
  return words;
}

// Drops the printed output and keeps the error, for commands whose success is the whole answer.
TmuxResult<Unit> done(TmuxResult<std::string> run) {
  if (!run) return err(std::move(run).error());
  return Unit{};
}

}  // namespace

Args tmux_words(const Args& words) {
  Args all;
  all.reserve(words.size() + 1);
  all.push_back("-u");
  all.insert(all.end(), words.begin(), words.end());
  return all;
}

Args attach_words(std::string_view target) { return {"attach", "-t", std::string(target)}; }

std::string TmuxError::text() const {
  return kind == Kind::NotStarted ? start.text() : first_error_line();
}

bool TmuxError::no_session() const {
  // A tmux that never started has said nothing about sessions, so that case must not read as a
  // missing one.
  if (kind != Kind::Failed) return false;
  auto has = [&](std::string_view s) { return stderr_text.find(s) != std::string::npos; };
  // A failed connection counts only when the socket file is absent: "error connecting to ...
  // (Permission denied)" gives false, since a server may well be running there.
  return has("can't find session") || has("no such session") || has("no server running") ||
         (has("error connecting to") && has("No such file or directory"));
}

// Callers pass their words without "-u", which is added here once.
TmuxResult<std::string> Tmux::run(Args words) const {
  Command cmd;
  cmd.program = "tmux";
  cmd.args = tmux_words(words);
  cmd.env = env_;
  return run_program<TmuxError>(runner_, cmd);
}

Result<TimedOutput, RunError> Tmux::probe(Args words, std::chrono::nanoseconds limit) const {
  Command cmd;
  cmd.program = "tmux";
  cmd.args = std::move(words);
  cmd.env = env_;
  cmd.limit = limit;
  cmd.keep = Keep::Merged;
  auto ran = runner_.run(cmd);
  if (!ran) return err(std::move(ran).error());
  // A non-zero exit is still a result here; an error comes back only when the runner reports one.
  // A run stopped at the limit gives 124 in place of its own code.
  return TimedOutput{std::move(ran->stdout_bytes), ran->timed_out ? 124 : ran->code};
}

TmuxResult<Unit> Tmux::has_session(std::string_view target) const {
  return done(run({"has-session", "-t", std::string(target)}));
}

TmuxResult<Unit> Tmux::new_session(std::string_view name, std::string_view window,
                                   const WindowStart& start) const {
  return done(run(with_start({"new-session", "-d", "-s", std::string(name)}, window, start)));
}

TmuxResult<Unit> Tmux::new_grouped_session(std::string_view name, std::string_view target) const {
  return done(run({"new-session", "-d", "-s", std::string(name), "-t", std::string(target)}));
}

TmuxResult<Unit> Tmux::kill_session(std::string_view target) const {
  return done(run({"kill-session", "-t", std::string(target)}));
}

TmuxResult<std::string> Tmux::list_windows(std::string_view session,
                                           std::string_view format) const {
  return run({"list-windows", "-t", std::string(session), "-F", std::string(format)});
}

TmuxResult<std::string> Tmux::list_panes(std::string_view session, std::string_view format) const {
  // With "-s" the target is read as a session; without it tmux would list the panes of a single
  // window.
  return run({"list-panes", "-s", "-t", std::string(session), "-F", std::string(format)});
}

TmuxResult<std::string> Tmux::list_all_panes(std::string_view format) const {
  return run({"list-panes", "-a", "-F", std::string(format)});
}

TmuxResult<Unit> Tmux::open_window(std::string_view session, std::string_view window,
                                   const WindowStart& start) const {
  return done(run(with_start({"new-window", "-t", std::string(session)}, window, start)));
}

TmuxResult<Unit> Tmux::respawn_pane(std::string_view target, const WindowStart& start) const {
  // "-k" is needed because tmux refuses to respawn a pane whose command is still running. No
  // window name is passed, as respawn-pane has no option for one.
  return done(
      run(with_start({"respawn-pane", "-k", "-t", std::string(target)}, std::nullopt, start)));
}

TmuxResult<Unit> Tmux::select_window(std::string_view target) const {
  return done(run({"select-window", "-t", std::string(target)}));
}

TmuxResult<Unit> Tmux::kill_window(std::string_view target) const {
  return done(run({"kill-window", "-t", std::string(target)}));
}

TmuxResult<Unit> Tmux::send_keys(std::string_view target, const Args& keys) const {
  Args words{"send-keys", "-t", std::string(target)};
  words.insert(words.end(), keys.begin(), keys.end());
  return done(run(std::move(words)));
}

TmuxResult<Unit> Tmux::type_text(std::string_view target, std::string_view text) const {
  // "-l" makes "Enter" arrive as five letters, and "--" lets the text begin with a dash without
  // being read as an option.
  return done(run({"send-keys", "-t", std::string(target), "-l", "--", std::string(text)}));
}

TmuxResult<Unit> Tmux::paste_text(std::string_view target, std::string_view buffer,
                                  std::string_view text) const {
  // Stops when the buffer could not be set, so that older contents under the same name are not
  // pasted instead.
  if (auto set = run({"set-buffer", "-b", std::string(buffer), "--", std::string(text)}); !set)
    return err(std::move(set).error());
  return done(
      run({"paste-buffer", "-p", "-d", "-b", std::string(buffer), "-t", std::string(target)}));
}

TmuxResult<std::string> Tmux::capture_pane(std::string_view target, bool joined,
                                           std::optional<int> from, std::optional<int> to) const {
  Args words{"capture-pane", "-p"};
  if (joined) words.push_back("-J");
  words.push_back("-t");
  words.emplace_back(target);
  // An absent bound adds no words, leaving tmux's default: joined with from = -50 and no `to`
  // gives "capture-pane -p -J -t TARGET -S -50".
  for (auto [flag, line] : {std::pair{"-S", from}, std::pair{"-E", to}}) {
    if (!line) continue;
    words.push_back(flag);
    words.push_back(std::to_string(*line));
  }
  return run(std::move(words));
}

TmuxResult<Unit> Tmux::set_option(std::string_view target, std::string_view name,
                                  std::string_view value) const {
  return done(
      run({"set-option", "-t", std::string(target), std::string(name), std::string(value)}));
}

TmuxResult<Unit> Tmux::set_window_option(std::string_view target, std::string_view name,
                                         std::string_view value) const {
  return done(run({"set-window-option", "-t", std::string(target), std::string(name),
                   std::string(value)}));
}

TmuxResult<Unit> Tmux::unset_environment(std::string_view target, std::string_view name) const {
  return done(run({"set-environment", "-t", std::string(target), "-u", std::string(name)}));
}

Result<TimedOutput, RunError> Tmux::version(std::chrono::nanoseconds limit) const {
  return probe({"-V"}, limit);
}

Result<TimedOutput, RunError> Tmux::server_version(std::chrono::nanoseconds limit) const {
  // The format is expanded by the server, so this can differ from "-V", which reports the
  // installed program, when tmux was upgraded under a running server.
  return probe({"display-message", "-p", "#{version}"}, limit);
}

}  // namespace qmr::sys
