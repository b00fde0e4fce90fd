#pragma once
// `qmr doctor`: does each agent tool really start and receive the role text qmr hands
// it? Each tool is started once in a throwaway folder whose context asks it to print a
// marker line. Without a tool it also looks at the current folder's project; `--fix`
// adds the CLAUDE.md import line, the one thing qmr repairs itself.
#include <string>
#include <string_view>
#include <vector>

namespace qmr {

inline constexpr std::string_view kDoctorMarker = "QMR-DOCTOR-OK";

struct DoctorFinding {
  std::string text;
  std::string action;
  std::string kind;  // "fixable" or "human"
};

// The context file a tool is started with.
std::string doctor_context_text();

// The tool names to check: claude and codex, then each row's name of the tools file in
// file order, each once; `warnings` gets the lines with too few fields.
std::vector<std::string> doctor_tool_list(const std::string& file, const std::string* content,
                                          std::vector<std::string>& warnings);

}  // namespace qmr
