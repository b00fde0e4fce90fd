/*
 * Gets a member's worktree ready and takes the person's terminal into the tmux session.
 * prepare_worktree accepts or creates the folder, write_context_md and touch_started fill its
 * .agents folder, and exclude_in_git adds a pattern to git's own exclude file. Failures that must
 * stop a start are returned to the caller, while touch_started and exclude_in_git give up quietly.
 * attach_to_session does not return.
 */
#include "core/session/worktree.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "core/session/files.h"
#include "core/session/roles.h"
#include "core/session/tmux.h"
#include "core/sys/console.h"
#include "core/sys/files.h"
#include "core/sys/git.h"
#include "core/sys/runner.h"
#include "core/sys/tmux.h"
#include "core/text.h"

namespace qmr {

namespace {

// Compares whole lines, so "b" is not found in "a\nbc". A last line without a newline still
// counts.
bool has_line(std::string_view content, std::string_view wanted) {
  while (!content.empty()) {
    auto lf = content.find('\n');
    std::string_view line = content.substr(0, lf);
    if (line == wanted) return true;
    if (lf == std::string_view::npos) break;
    content.remove_prefix(lf + 1);
  }
  return false;
}

}  // namespace

// Gives the message for the first pattern character found: "/p/a[1]" is refused for its "[". A
// closing bracket alone passes.
std::optional<std::string> check_no_glob(std::string_view path) {
  std::string text = text::lossy_utf8(path);
  for (char c : text) {
    if (c == '\\' || c == '*' || c == '?' || c == '[') {
      return quote_value(text, 40) + " contains '" + std::string(1, c) +
             "', which Claude Code's path rules read as a pattern — the role's rules would "
             "silently match nothing; move the project to a path without \\ * ? or [";
    }
  }
  return std::nullopt;
}

// False only when both tries fail; git's reasons are not passed on.
bool add_worktree(const sys::Git& project, const std::string& worktree, const std::string& name) {
  // A branch of that name left by an earlier member is taken up again.
  return project.add_worktree(worktree, name).ok() || project.add_worktree(worktree, std::nullopt).ok();
}

Result<Unit, Refusal> prepare_worktree(const sys::Git& project, const std::string& worktree,
                                       const std::string& name) {
  if (sys::is_folder(worktree)) {
    // In a linked worktree .git is a file, not a folder. A worktree that is already there is taken
    // as it stands, so starting a member again keeps its work.
    if (entry_exists(worktree + "/.git", true)) return Unit{};
    return err(make_refusal(
        "qmr: " + quote_value(worktree, 200) +
            " is an ordinary folder rather than a git worktree, for example one left behind by "
            "an earlier attempt: move it aside, keeping anything you still need from it, then "
            "start the member again",
        "folder-in-the-way", {{"path", worktree}}));
  }
  if (add_worktree(project, worktree, name)) return Unit{};
  return err(make_refusal("qmr: could not create a worktree at " + worktree,
                          "worktree-not-created", {{"path", worktree}}));
}

void exclude_in_git(const sys::Git& git, std::string_view pattern) {
  const std::string& folder = git.folder();
  // Git is asked for the place because a linked worktree has no .git folder of its own to hold
  // info/exclude.
  auto run = git.git_path("info/exclude");
  if (!run) return;
  std::string path = text::lossy_utf8(*run);
  if (path.empty()) return;
  // A relative answer is meant from git's folder, not from where this process stands:
  // ".git/info/exclude" for /p/app becomes /p/app/.git/info/exclude.
  if (path.front() != '/') path = (std::filesystem::path(folder) / path).string();
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  // Keeps repeated starts from adding the same line again. If the file cannot be read, the line is
  // appended anyway.
  if (auto content = sys::read_bounded(path, sys::kTextFileLimit); content && has_line(*content, pattern)) return;
  // Appending keeps what the person wrote there.
  std::string line(pattern);
  line.push_back('\n');
  (void)sys::append_file(path, line);
}

std::string agents_dir(const std::string& worktree) { return worktree + "/.agents"; }

std::optional<std::string> write_context_md(const std::optional<std::string>& roles_folder,
                                            const std::string& worktree, std::string_view role) {
  const std::string dir = agents_dir(worktree);
  const std::string path = dir + "/context.md";
  // Emptied before the role texts are read, so a failure there leaves an empty file and not an
  // earlier role's instructions.
  if (!make_real_dir(dir) || !replace_file(path, "")) return "could not write to it";
  auto base = role_text(roles_folder, "_base");
  if (!base) return base.error().text();
  auto own = role_text(roles_folder, role);
  if (!own) return own.error().text();
  if (!replace_file(path, *base + "\n\n" + *own)) return "could not write to it";
  return std::nullopt;
}

void touch_started(const std::string& worktree) {
  const std::string dir = agents_dir(worktree);
  if (!make_real_dir(dir)) return;
  (void)replace_file(dir + "/started", "");
}

void attach_or_hint(std::string_view session, std::string_view repo) {
  // Both ends must be a terminal. Attaching does not come back, so the hint below is printed only
  // when there was no terminal to attach.
  if (::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO)) attach_to_session(repo);
  sys::out_line("started in tmux session " + std::string(session) + " — attach with: qmr attach " +
                std::string(repo));
}

void attach_to_session(std::string_view repo) {
  // On success tmux takes over this process, so the lines after this run only when it could not be
  // started.
  const int failure =
      replace_process(Command{.program = "tmux", .args = sys::attach_words(tmux_target(repo))});
  sys::err_line("qmr: cannot run tmux: " + error_text(failure));
  std::exit(126);
}

}  // namespace qmr
