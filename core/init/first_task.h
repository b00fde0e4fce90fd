#pragma once
// The first task `qmr init` may put on an empty board, written by running qmr's own `task`
// command as a child and reading its JSON answer; and how such a child (and the worktree
// children) is found and judged.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/coded.h"
#include "core/init/stack.h"
#include "core/json.h"
#include "core/sys/runner.h"

namespace qmr {

inline constexpr std::string_view kFirstTaskTitle = "Set up tests and a linter";

// The program itself when `name` has a "/", else the first match on the search path
// (PATH's value); only a regular file with an execute bit counts.
std::optional<std::string> find_executable_in(std::string_view name, const std::optional<std::string>& path);

struct ChildAnswer {
  enum class Kind { Ok, NotJson, Exited, Failed };
  Kind kind = Kind::Failed;
  json::Value value;                // Ok
  int status = 0;                   // Exited
  std::string message;              // Failed
  std::optional<std::string> code;  // Failed, when the child's answer named one
  std::string params;               // with code: the answer's params as compact JSON
};

ChildAnswer run_qmr_child(const std::string& program, const Args& args, const Runner& runner);
// The same judgement over an output already collected.
ChildAnswer judge_child_output(const Output& out);

std::string first_task_description(const std::vector<StackKind>& stack);

// The text at /task/id; none when it is missing or not a text.
std::optional<std::string> task_id_of(const json::Value& answer);

// A child answer that is not ok, or an ok one that named no task (`named_none`).
struct FirstTaskFailure {
  ChildAnswer answer;
  bool named_none = false;
};

RefusalCode first_task_outcome(const FirstTaskFailure& failure);
std::string first_task_failure_text(const FirstTaskFailure& failure);
std::vector<std::string> first_task_command_line(std::string_view title);

}  // namespace qmr
