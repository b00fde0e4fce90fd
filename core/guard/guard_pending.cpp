// Stand-ins for the code-runner rules, which land in guard_code.cpp with their table.
// Until then no program counts as a code runner, so nothing is judged as code.
#include "core/guard/guard_code.h"

namespace qmr::guard {

struct CodeRunner {};

const CodeRunner* find_code_runner(std::string_view) { return nullptr; }

std::vector<std::string> eval_code_texts(const CodeRunner&, std::span<const std::string>) {
  return {};
}

std::optional<std::string> credential_place_in_code(std::string_view) { return std::nullopt; }

std::string code_runner_refusal(std::span<const std::string>, std::string_view) { return {}; }

}  // namespace qmr::guard
