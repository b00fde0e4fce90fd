#pragma once
// The readiness checks: git, tmux, the agent tool, its sign-in and a first project. Each
// runs at most two programs, every one bounded by the same time limit, and turns what it
// saw into one item with a state, a sentence for a person and a code for the app.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/coded.h"
#include "core/record.h"
#include "core/context.h"
#include "core/result.h"
#include "core/sys/runner.h"

namespace qmr {

enum class ReadyState { Ok, Missing, Blocked, Unknown };

std::string_view ready_state_text(ReadyState state);

// The answer of one check.
struct ReadyItem {
  std::string id;
  ReadyState state = ReadyState::Unknown;
  std::optional<std::string> found;   // only when ok
  std::optional<std::string> action;  // what would mend it
  std::string why;                    // "found" when ok
  std::string code;
  Params params;
  friend bool operator==(const ReadyItem&, const ReadyItem&) = default;
};

struct NoteCode {
  std::string code;
  Params params;
  friend bool operator==(const NoteCode&, const NoteCode&) = default;
  static constexpr std::string_view kName = "NoteCode";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("code", record::Need::Required, s.code);
    f("params", record::Need::Default, s.params);
  }
};

// Advice that does not change whether the machine is ready.
struct ReadyNote {
  std::string text;
  NoteCode code;
  friend bool operator==(const ReadyNote&, const ReadyNote&) = default;
};

// Whole seconds from an environment variable's value: an optional "+" and ASCII digits
// that fit in 64 bits, at least `minimum`; anything else, or no variable, gives the default.
std::uint64_t env_seconds_of(const std::optional<std::string>& value, std::uint64_t fallback,
                             std::uint64_t minimum);

// A limit in seconds as the runner takes it; one too long to count in nanoseconds is the
// longest the runner can wait.
std::chrono::nanoseconds limit_of(std::uint64_t seconds);

// What a program that could be started answered: its output and error output together.
struct RunAnswer {
  std::string text;
  int status = 0;
};

std::optional<RunAnswer> run_check(const Runner& runner, const std::string& program,
                                   const Args& args, std::chrono::nanoseconds limit);

// The first line, CR before LF dropped, white space removed at both ends.
std::string head_line(std::string_view text);

ReadyItem check_developer_tools(const Runner& runner, std::chrono::nanoseconds limit);

struct TmuxCheck {
  ReadyItem item;
  std::optional<ReadyNote> note;
};
TmuxCheck check_tmux(const Runner& runner, std::chrono::nanoseconds limit);

ReadyItem check_claude(const Runner& runner, const Environment& env,
                       std::chrono::nanoseconds limit);
ReadyItem check_sign_in(const Runner& runner, std::chrono::nanoseconds limit);
// Stands for the sign-in item when the agent tool itself is missing.
ReadyItem sign_in_blocked_item();
// The sign-in method of `claude auth status`'s answer, when it is exit status 0.
ReadyItem sign_in_item(std::string_view answer);

// The value of the top-level "authMethod" of one JSON object, when it is a string.
std::optional<std::string> parse_auth_status(std::string_view text);

ReadyItem first_project_item(const std::optional<std::filesystem::path>& projects);

// The folder's entries that are folders (links followed) holding ".git", sorted.
Result<std::vector<std::filesystem::path>, std::error_code> find_projects(
    const std::filesystem::path& folder);

ReadyItem count_projects(std::string found, std::size_t count);

}  // namespace qmr
