/*
 * Names the tmux sessions and windows of projects and members, and opens a member's window with
 * its folder, environment and wrapper script. Names are computed from project, role and suffix, so
 * code that opens a window and code that looks for it agree without stored state.
 * open_member_window adds a window or creates the session, then records the credential label and
 * sets the terminal title. It does not call check_window_free itself, so a caller that needs a
 * free name must ask first.
 */
#include "core/session/tmux.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/credentials.h"
#include "core/session/files.h"
#include "core/session/tools.h"
#include "core/sys/console.h"
#include "core/sys/files.h"
#include "core/sys/tmux.h"
#include "core/text.h"

namespace qmr {

namespace {

// tmux expands this, not the code here: session qmr-app with window DEV shows as "app · DEV". The
// pattern must follow the prefix used in tmux_session_name.
constexpr std::string_view kTitleFormat = "#{s/^qmr-//:#S} \u00B7 #W";

struct Colour {
  std::string_view role;
  int red, green, blue;
};

// Channels run from 0 to 255. A role without a row here gets no tab colour.
constexpr Colour kColours[] = {
    {"developer", 0, 122, 255},
    {"maintainer", 52, 199, 89},
    {"reviewer", 255, 204, 0},
};

}  // namespace

// tmux targets use ':' and '.' to set off window and pane, so both are replaced: "my.app" gives
// "qmr-my_app".
std::string tmux_session_name(std::string_view repo) {
  return "qmr-" + text::replace_either_char(repo, '.', ':', '_');
}

// The '=' asks tmux for an exact match; without it "qmr-app" could match a session named
// "qmr-app2" by prefix.
std::string tmux_target(std::string_view repo) { return "=" + tmux_session_name(repo); }

// Both halves are exact: project app and label DEV give "=qmr-app:=DEV".
std::string window_target(std::string_view project, std::string_view label) {
  return tmux_target(project) + ":=" + std::string(label);
}

std::string role_abbrev(std::string_view role) {
  if (role == "developer") return "DEV";
  if (role == "reviewer") return "REV";
  if (role == "maintainer") return "MNT";
  if (role == "none") return "---";
  // Other roles use their first three characters in upper case, so "tester" gives "TES". Decoding
  // first keeps a multi-byte letter from being cut in half.
  std::u32string chars = text::decode(role);
  if (chars.size() > 3) chars.resize(3);
  return text::to_upper(text::encode(chars));
}

// "developer" with suffix "2" gives "DEV·2"; without a suffix the dot is left out as well.
std::string window_name(std::string_view role, std::string_view suffix) {
  std::string name = role_abbrev(role);
  if (!suffix.empty()) {
    name += "\u00B7";
    name += suffix;
  }
  return name;
}

std::optional<std::string> locate_on_path_in(const std::optional<std::string>& path,
                                             std::string_view program) {
  if (!path) return std::nullopt;
  std::string_view rest = *path;
  for (;;) {
    auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    // An empty entry in a search path means the current folder, as in "/bin::/usr/bin".
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + std::string(program);
    struct stat st {};
    // stat follows links, so a link to a program counts. One execute bit of the three is enough,
    // whether or not it applies to this user.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0)
      return candidate;
    // Tested after the candidate, so the last folder is tried as well.
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

bool find_on_path_in(const std::optional<std::string>& path, std::string_view program) {
  return locate_on_path_in(path, program).has_value();
}

bool find_on_path(const Environment& env, std::string_view program) {
  // The search path as the process has it: a folder need not be UTF-8.
  return find_on_path_in(env.bytes("PATH"), program);
}

// For side steps that must not stop a start: the failure is shown and the caller goes on. Errors
// of another kind, or without text, stay silent.
void say_refusal(const sys::TmuxResult<Unit>& done) {
  if (done) return;
  const sys::TmuxError& e = done.error();
  if (e.kind == sys::TmuxError::Kind::Failed && !e.text().empty()) sys::err_line(e.text());
}

Refusal tmux_missing_refusal() {
  return make_refusal(
      "qmr: tmux is not installed — quillmere uses it so sessions outlive the device looking "
      "at them",
      "start-tmux-missing");
}

// Gives the reason the name is taken, or nothing when it is free.
std::optional<std::string> check_window_free(const Runner& runner, std::string_view repo,
                                             std::string_view window,
                                             std::string_view worktree) {
  auto listed =
      sys::Tmux(runner).list_windows(tmux_target(repo), "#{window_name} #{pane_start_path}");
  // A failed listing is taken as free, as when the project has no session yet.
  if (!listed) return std::nullopt;
  std::string_view rest = *listed;
  while (!rest.empty()) {
    auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    // Moves on before the tests below, so that a continue cannot read the same line again.
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The name is printed first because a path may contain spaces: "DEV /srv/my work" splits into
    // "DEV" and "/srv/my work".
    auto space = line.find(' ');
    if (space == std::string_view::npos) continue;
    if (line.substr(0, space) != window) continue;
    std::string_view folder = line.substr(space + 1);
    // The start path is where the pane was opened, so it still identifies the worktree after the
    // program changes folder.
    if (folder != worktree) {
      return "a window called " + std::string(window) + " is already open for " +
             std::string(folder) +
             " — two roles would share one name, and stopping one could stop the other. Stop "
             "that one first, or start this role in another project session";
    }
    // The member is running already; a second window of one name could not be told apart.
    std::string name = std::filesystem::path(std::string(worktree)).filename().string();
    return "a window called " + std::string(window) + " is already open for " +
           std::string(worktree) + " — this member is running there. See it with qmr list " +
           std::string(repo) + ", or give it a fresh agent with qmr restart " +
           std::string(repo) + " " + name;
  }
  return std::nullopt;
}

// Returns an empty string when no colour applies: the setting is "0", neither variable names
// iTerm2, or the role has no row in kColours.
std::string tab_colour_escape(const Environment& env, std::string_view role) {
  auto setting = env.get("QMR_TAB_COLOUR");
  if (setting && *setting == "0") return {};
  auto term = env.get("TERM_PROGRAM");
  auto lc = env.get("LC_TERMINAL");
  if (!((term && *term == "iTerm2") || (lc && *lc == "iTerm2"))) return {};
  for (const auto& c : kColours) {
    if (c.role != role) continue;
    std::string escape;
    auto channel = [&](std::string_view name, int value) {
      escape += "\x1bPtmux;\x1b]6;1;bg;";
      escape += name;
      escape += ";brightness;";
      escape += std::to_string(value);
      escape += "\x07\x1b\\";
    };
    channel("red", c.red);
    channel("green", c.green);
    channel("blue", c.blue);
    return escape;
  }
  return {};
}

Args shell_wrapper(const Environment& env, std::string_view role, const Args& command) {
  // With sh -c, the word after the script is $0, so the colour escape is $1 and the command begins
  // at $2. The escape keeps its place even when empty, or the command's words would shift by one.
  // They are never joined into script text, so spaces in them need no quoting.
  Args words{"sh", "-c", std::string(kWrapperScript), "qmr", tab_colour_escape(env, role)};
  words.insert(words.end(), command.begin(), command.end());
  return words;
}

sys::WindowStart member_start(const Environment& env, std::string_view worktree,
                              std::string_view role, const Args& command) {
  // The worktree also goes into the environment under this name; open_member_window removes it
  // from a new session again.
  EnvChanges changes{{"QMR_WORKTREE", std::string(worktree)}};
  for (auto& pair : identity_env(env.reader())) changes.push_back(std::move(pair));
  return {std::string(worktree), std::move(changes), shell_wrapper(env, role, command)};
}

std::optional<std::string> open_member_window(const Context& ctx, std::string_view repo,
                                              std::string_view window,
                                              std::string_view worktree, std::string_view role,
                                              const Args& command) {
  const sys::Tmux tmux(ctx.runner);
  const std::string target = tmux_target(repo);
  const std::string path(worktree);
  // Must be asked before opening, since afterwards a session exists on either path.
  const bool existed = tmux.has_session(target).ok();
  const sys::WindowStart start = member_start(ctx.env, path, role, command);
  auto opened = existed ? tmux.open_window(target, window, start)
                        : tmux.new_session(tmux_session_name(repo), window, start);

  std::optional<std::string> reason;
  if (!opened) {
    reason = opened.error().text();
    // A set reason is what tells the caller of the failure, so it should not be blank.
    if (reason->empty()) reason = "tmux refused, with no reason on stderr";
  } else {
    // Later windows must not inherit the first member's worktree from the session.
    if (!existed) say_refusal(tmux.unset_environment(target, "QMR_WORKTREE"));
    keep_credential_record(ctx, path);
  }
  // The trailing colon makes tmux read the part before it as a session. A failure here is only
  // printed and does not change the returned reason.
  say_refusal(tmux.set_option(target + ":", "set-titles", "on"));
  say_refusal(tmux.set_option(target + ":", "set-titles-string", kTitleFormat));
  return reason;
}

// Makes the record follow the latest start: a label is written, and a start without one removes
// the old record. Failures only warn, because the window is already open.
void keep_credential_record(const Context& ctx, const std::string& worktree) {
  const std::string warning = "qmr: could not record the credential label for " + worktree +
                              " — a restart would start it without one";
  auto label = credential_label(ctx.env);
  const std::string dir = credentials_dir(ctx.env);
  auto record = credential_record_path(dir, ctx.runner, worktree);
  if (!record) {
    sys::err_line(warning);
    return;
  }
  if (label) {
    // A folder that cannot be made skips the write, and either failure gives the same single
    // warning.
    if (!make_real_dir(dir) || !replace_file(*record, *label + "\n")) sys::err_line(warning);
    return;
  }
  struct stat st {};
  // Finding nothing is the ordinary case of a worktree without a recorded label. lstat looks at a
  // link itself, so only a regular file goes on to be read and removed.
  if (::lstat(record->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  // Read before the unlink because the closing message names the old label.
  std::string old = record_first_line(sys::read_small_file(*record));
  if (::unlink(record->c_str()) != 0) {
    sys::err_line(warning);
    return;
  }
  sys::err_line("qmr: this worktree was last started with credential '" + old +
                "' and this start has none -- a later restart of either window restores none");
}

}  // namespace qmr
