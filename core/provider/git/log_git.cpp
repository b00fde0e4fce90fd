/*
 * Runs git for the board and turns each failure on the way into a LogError. A failed port call
 * keeps its message through log_error, and git_run also makes an error of a run that ended with a
 * non-zero code.
 */
#include "core/provider/git/log_git.h"

#include "core/text.h"

namespace qmr {

LogError log_error(const sys::GitError& e) { return LogError::git(e.message); }

Result<std::vector<TreeEntry>, LogError> log_tree(const sys::Git& git, const std::string& tree) {
  auto entries = logged(git.ls_tree(tree));
  if (!entries) return entries;
  for (const TreeEntry& e : *entries)
    if (!text::is_valid_utf8(e.name)) return err(LogError::name_not_text(tree));
  return entries;
}

Result<std::string, LogError> git_run(const sys::Git& git, const Args& args,
                                      std::optional<std::string_view> input) {
  auto out = git.run(args, input);
  if (!out) return err(log_error(out.error()));
  if (out->code == 0) return std::move(out->out);
  // git's own first error line wins; the exit code is told only when git said nothing. `args` may
  // be empty, hence the guard before front().
  if (!out->err_line.empty()) return err(LogError::git(std::move(out->err_line)));
  std::string sub = args.empty() ? std::string() : args.front();
  return err(LogError::git("git " + sub + " exited " + std::to_string(out->code)));
}

Result<std::string, LogError> git_text(const sys::Git& git, const Args& args) {
  auto out = git_run(git, args);
  if (!out) return out;
  return text::lossy_utf8(*out);
}

}  // namespace qmr
