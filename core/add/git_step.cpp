#include "core/add/git_step.h"

#include "core/git_in.h"

namespace qmr::add {

Result<GitRun, std::string> run_git(const Runner& runner, const std::filesystem::path& folder,
                                    const Args& args) {
  Command cmd;
  cmd.program = "git";
  cmd.args = git_args_in(folder, args);
  cmd.env = git_locating_unset();
  cmd.keep = Keep::Bytes;
  auto raw = runner.run(cmd);
  if (!raw) return err(raw.error().text());
  return GitRun{std::move(raw->stdout_bytes), std::move(raw->stderr_text), raw->code};
}

std::string git_failure(const Result<GitRun, std::string>& run) {
  return run ? run->err : run.error();
}

std::optional<std::string> git_line(const Runner& runner, const std::filesystem::path& folder,
                                    const Args& args) {
  auto run = run_git(runner, folder, args);
  if (!run || run->code != 0) return std::nullopt;
  std::string line = std::move(run->out);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.empty()) return std::nullopt;
  return line;
}

}  // namespace qmr::add
