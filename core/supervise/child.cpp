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
  // The error goes into one log line. Warnings may come before the refusal and a usage
  // text after it, so the refusal is the last line that begins "qmr: ".
  std::string refusal;
  std::string first;
  std::string_view said = run->stderr_text;
  while (!said.empty()) {
    std::string line = first_line(said);
    const std::size_t lf = said.find('\n');
    said.remove_prefix(lf == std::string_view::npos ? said.size() : lf + 1);
    if (line.starts_with("qmr: ")) refusal = line;
    if (first.empty()) first = std::move(line);
  }
  if (!refusal.empty()) return err(std::move(refusal));
  if (!first.empty()) return err(std::move(first));
  first = first_line(out);
  if (!first.empty()) return err(std::move(first));
  return err(std::string("it failed and said nothing"));
}

}  // namespace qmr
