#pragma once
// A finished run of the tool as the runner gives it, for the tables of answers the app
// reads: exit code, standard output, standard error.
#include <string>
#include <utility>

#include "core/sys/runner.h"

namespace qmr::app {

inline RawOutput ran(int code, std::string out, std::string err) {
  RawOutput run;
  run.code = code;
  run.stdout_bytes = std::move(out);
  run.stderr_text = std::move(err);
  return run;
}

}  // namespace qmr::app
