#include "core/add/git_step.h"

namespace qmr::add {

Result<GitRun, std::string> run_git(const sys::Git& git, const Args& args) {
  auto run = git.run(args);
  if (!run) return err(sys::runner_words(run.error()));
  return GitRun{std::move(run->out), std::move(run->err), run->code};
}

std::string git_failure(const Result<GitRun, std::string>& run) {
  return run ? run->err : run.error();
}

std::optional<std::string> git_line(const sys::Git& git, const Args& args) {
  auto run = run_git(git, args);
  if (!run || run->code != 0) return std::nullopt;
  std::string line = std::move(run->out);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.empty()) return std::nullopt;
  return line;
}

}  // namespace qmr::add
