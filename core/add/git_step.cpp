/*
 * Tells whether a git step succeeded and picks the words for failure.
 */
#include "core/add/git_step.h"

namespace qmr::add {

bool git_done(const GitStep& run) { return run && run->code == 0; }

std::string git_failure(const GitStep& run) {
  return run ? run->err : sys::runner_words(run.error());
}

}  // namespace qmr::add
