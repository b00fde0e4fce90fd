#include "tests/app/probe.h"

#include <gtest/gtest.h>

#include "core/json.h"

namespace qmr::testing {

std::string probe_call(std::string_view cmd, std::string_view args, std::string_view window) {
  return R"({"cmd":)" + json::quoted(cmd) + R"(,"window":)" + json::quoted(window) + R"(,"args":)" +
         std::string(args) + "}";
}

ProbeRun run_probe(const Isolated& iso, const std::vector<std::string>& calls, const EnvChanges& extra) {
  std::string input;
  for (const auto& c : calls) input += c + "\n";
  // English unless the test says otherwise, whatever the machine's locale is.
  EnvChanges env = {{"LANGUAGE", "en"}, {"LC_ALL", kUnsetEnv}, {"LC_MESSAGES", kUnsetEnv}, {"LANG", kUnsetEnv}};
  env.insert(env.end(), extra.begin(), extra.end());
  RunResult r = iso.run({QMR_APP_PROBE}, std::nullopt, input, env);
  ProbeRun run;
  run.err = r.err;
  run.code = r.code;
  std::size_t pos = 0;
  while (pos < r.out.size()) {
    std::size_t nl = r.out.find('\n', pos);
    if (nl == std::string::npos) nl = r.out.size();
    std::string line = r.out.substr(pos, nl - pos);
    pos = nl + 1;
    run.lines.push_back(line);
    if (line.rfind(R"({"event":)", 0) == 0)
      run.events.push_back(line);
    else
      run.answers.push_back(line);
  }
  // The probe answers every call, so a missing answer is a failure of its own; it reads as an
  // empty line, and the checks after it fail instead of indexing past the end.
  if (run.answers.size() < calls.size()) {
    ADD_FAILURE() << "the probe answered " << run.answers.size() << " of " << calls.size()
                  << " calls (exit " << r.code << "): " << r.err;
    run.answers.resize(calls.size());
  }
  return run;
}

std::string ok_line(std::string_view value_json) { return R"({"ok":)" + std::string(value_json) + "}"; }
std::string err_line(std::string_view text) { return R"({"err":)" + json::quoted(text) + "}"; }

}  // namespace qmr::testing
