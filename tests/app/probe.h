#pragma once
// Runs app-probe in an isolated environment with a list of calls and splits what it wrote
// into answers (in call order) and events.
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/isolated.h"

namespace qmr::testing {

// One call line: {"cmd": …, "window": …, "args": …}; `args` is JSON text.
std::string probe_call(std::string_view cmd, std::string_view args = "{}",
                       std::string_view window = "main");

struct ProbeRun {
  std::vector<std::string> answers;  // {"ok": …} / {"err": …} lines, in order
  std::vector<std::string> events;   // {"event": …} lines, in order
  std::vector<std::string> lines;    // everything, in order
  std::string err;
  int code = -1;
};

// Runs the probe over the calls (one line each), in English (LANGUAGE=en, the locale
// variables unset) unless `extra`, which comes last, says otherwise.
ProbeRun run_probe(const Isolated& iso, const std::vector<std::string>& calls,
                   const EnvChanges& extra = {});

// The ok answer `{"ok":<value>}` and refusal `{"err":"<text>"}` lines as the probe writes
// them.
std::string ok_line(std::string_view value_json);
std::string err_line(std::string_view text);

}  // namespace qmr::testing
