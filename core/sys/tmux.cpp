#include "core/sys/tmux.h"

namespace qmr::sys {

Args tmux_words(const Args& words) {
  Args all;
  all.reserve(words.size() + 1);
  all.push_back("-u");
  all.insert(all.end(), words.begin(), words.end());
  return all;
}

Result<Output, RunError> tmux(const Runner& runner, const Args& words) {
  return runner.output("tmux", tmux_words(words), std::nullopt);
}

}  // namespace qmr::sys
