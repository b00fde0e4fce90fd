#include "core/supervise/child.h"

#include "core/text.h"

namespace qmr {

Result<std::string, std::string> run_child(const PassContext& context,
                                           const std::vector<std::string>& args) {
  Args words{"-u", "QMR_WORKTREE", context.program};
  words.insert(words.end(), args.begin(), args.end());
  auto run = context.runner.output_whole("env", words, context.folder);
  if (!run) return err(run.error().text());
  std::string out = text::lossy_utf8(run->stdout_bytes);
  if (run->code == 0) return out;
  // The error goes into one log line: the line feeds that end it are not part of it.
  std::string_view said = run->stderr_text;
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.remove_suffix(1);
  if (!said.empty()) return err(std::string(said));
  std::string first = first_line(out);
  if (!first.empty()) return err(std::move(first));
  return err(std::string("it failed and said nothing"));
}

}  // namespace qmr
