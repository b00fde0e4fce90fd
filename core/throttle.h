#pragma once
// The open pull-request cap: a project's AGENTS.md may say `max-open-prs: <n>`, and a
// developer member is not started while another runs and the project's open agent pull
// requests on GitHub have reached it. What cannot be measured lets the start go on.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/coded.h"
#include "core/result.h"
#include "core/sys/git.h"
#include "core/sys/runner.h"

namespace qmr {

inline constexpr int kPrListLimit = 200;

struct NoCapLine {};
struct Cap {
  std::uint32_t value = 0;
};
struct NotACap {
  std::string value;
};
using CapReading = std::variant<NoCapLine, Cap, NotACap>;

// The project's max-open-prs line: a whole number from 1 to 999999999 is a cap.
CapReading max_open_prs(const std::string& project);
// The value text of a max-open-prs line read as a cap.
CapReading cap_from_line(std::string_view line);

struct AgentPrCount {
  std::uint64_t count = 0;
  std::optional<std::string> oldest;  // creation time as GitHub gives it
  bool incomplete = false;            // the listing stopped at its limit
};

// Whether a head branch is a developer member's branch of the repo.
bool is_developer_branch(std::string_view repo, std::string_view branch);

// Counts the open pull requests of developer members' branches; the failure text of gh.
Result<AgentPrCount, std::string> count_agent_prs(const Runner& runner, const std::string& project,
                                                  std::string_view repo, std::string_view slug);
// The same over gh's listing text.
AgentPrCount count_agent_prs_in(std::string_view repo, std::string_view listing);

Refusal open_pr_cap_refusal(std::string_view repo, std::uint64_t count, std::uint32_t cap);

// Go on (nothing), go on with a warning (a line beginning "qmr: "), or the refusal.
struct CapWarning {
  std::string text;
};
using CapOutcome = std::variant<std::monostate, CapWarning, Refusal>;

// `project_git` is the git port of the project's folder.
CapOutcome check_open_pr_cap(const Runner& runner, const sys::Git& project_git,
                             std::string_view repo, std::string_view suffix);

}  // namespace qmr
