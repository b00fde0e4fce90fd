/*
 * Decides whether one more developer session may start, by putting the cap from AGENTS.md against
 * the open pull requests on agent branches. The check runs from cheap to costly: the cap line,
 * then tmux panes and worktree folders, and only when another developer is found running, the git
 * remote and gh. Each step can end it early, either silently or with a warning, and only a count
 * that reaches the cap refuses. Parsing of the cap line and of the listing is kept apart from
 * running commands, so both work on plain text.
 */
#include "core/throttle.h"

#include <filesystem>
#include <vector>

#include "core/agents_md.h"
#include "core/provider/selection.h"
#include "core/session/tmux.h"
#include "core/sys/gh.h"
#include "core/sys/tmux.h"
#include "core/text.h"

namespace qmr {

namespace {

// Used both to find the line and to cut the key off it, so the two stay in step.
constexpr std::string_view kKey = "max-open-prs:";

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Shared wording for the cases where a cap applies and another developer runs, but the count
// cannot be had or relied on.
std::string unchecked(std::uint32_t cap, std::string_view reason) {
  return "qmr: could not count open agent PRs (" + std::string(reason) +
         ") — starting anyway, max-open-prs: " + std::to_string(cap) + " unchecked";
}

}  // namespace

// The line must begin with the key, since its length is cut off unchecked. For "max-open-prs: 3 #
// three at most" the steps leave " 3 # three at most", then " 3 ", then "3".
CapReading cap_from_line(std::string_view line) {
  std::string_view value = line.substr(kKey.size());
  // Without a "#", find gives npos and substr keeps the whole value.
  value = value.substr(0, value.find('#'));
  value = text::trim(value);
  // Nine digits at most keep the number within 32 bits and stoul from throwing. Barring a leading
  // zero rules out both "0" and "03".
  bool digits = !value.empty() && value.size() <= 9 && value.front() != '0';
  for (char c : value) digits = digits && c >= '0' && c <= '9';
  if (!digits) return NotACap{std::string(value)};
  return Cap{static_cast<std::uint32_t>(std::stoul(std::string(value)))};
}

CapReading max_open_prs(const std::string& project) {
  auto line = read_agents_md(project, kKey);
  if (!line) return NoCapLine{};
  return cap_from_line(*line);
}

// A bare "app-developer-" is not a member's branch: something must follow the hyphen.
// "app-developers" fails because the hyphen is part of the prefix.
bool is_developer_branch(std::string_view repo, std::string_view branch) {
  const std::string exact = std::string(repo) + "-developer";
  const std::string prefix = exact + "-";
  return branch == exact || (branch.starts_with(prefix) && branch.size() > prefix.size());
}

AgentPrCount count_agent_prs_in(std::string_view repo, std::string_view listing) {
  AgentPrCount result;
  while (!listing.empty() && listing.back() == '\n') listing.remove_suffix(1);
  // Counts every non-blank line, whatever its branch, because the limit applies to the whole
  // listing and not to agent branches alone.
  std::size_t listed = 0;
  while (!listing.empty()) {
    auto lf = listing.find('\n');
    std::string_view line = listing.substr(0, lf);
    listing = lf == std::string_view::npos ? std::string_view() : listing.substr(lf + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty()) continue;
    ++listed;
    std::u32string chars = text::decode(line);
    std::size_t cut = chars.size();
    for (std::size_t i = 0; i < chars.size(); ++i) {
      if (text::is_white_space(chars[i])) {
        cut = i;
        break;
      }
    }
    std::string branch = text::encode(std::u32string_view(chars).substr(0, cut));
    std::string created(trim_blanks(line.substr(branch.size())));
    if (!is_developer_branch(repo, branch)) continue;
    ++result.count;
    // Comparing as text gives time order because the timestamps share one fixed layout, from year
    // down to second: "2026-04-01T09:00:00Z" sorts before "2026-05-02T10:00:00Z".
    if (!result.oldest || created < *result.oldest) result.oldest = created;
  }
  // A listing of exactly the limit cannot be told from one that was cut off, so it counts as
  // incomplete too.
  result.incomplete = listed >= static_cast<std::size_t>(kPrListLimit);
  return result;
}

Result<AgentPrCount, std::string> count_agent_prs(const Runner& runner, const std::string& project,
                                                  std::string_view repo, std::string_view slug) {
  // The filter prints the branch, a space and the creation time, the order count_agent_prs_in
  // expects. Git allows no space in a branch name, so the first one ends it.
  auto run = sys::Gh(runner, project)
                 .open_pull_requests(slug, "headRefName,createdAt", std::to_string(kPrListLimit),
                                     ".[] | \"\\(.headRefName) \\(.createdAt)\"");
  if (!run) return err(run.error().text());
  return count_agent_prs_in(repo, *run);
}

Refusal open_pr_cap_refusal(std::string_view repo, std::uint64_t count, std::uint32_t cap) {
  // The same two strings fill the message and the parameters, so they cannot disagree.
  const std::string n = std::to_string(count), c = std::to_string(cap);
  return make_refusal("qmr: " + std::string(repo) + " has " + n +
                          " agent PRs open, at its cap (max-open-prs: " + c +
                          " in AGENTS.md), and a developer session is already running — not "
                          "starting another. Review the open PRs first; see docs/limits.md",
                      "open-pr-cap", {{"repo", std::string(repo)}, {"count", n}, {"cap", c}});
}

CapOutcome check_open_pr_cap(const Runner& runner, const sys::Git& project_git,
                             std::string_view repo, std::string_view suffix) {
  const std::string& project = project_git.folder();
  auto reading = max_open_prs(project);
  auto* cap = std::get_if<Cap>(&reading);
  // A value that is not a valid cap is treated here like a missing line: the start goes on without
  // a warning.
  if (cap == nullptr) return std::monostate{};

  const std::filesystem::path worktrees = std::filesystem::path(project) / ".worktrees";
  std::string own_name = std::string(repo) + "-developer";
  if (!suffix.empty()) own_name += "-" + std::string(suffix);
  const std::filesystem::path own = worktrees / own_name;

  // The leading "x" marks each pane's line, so a pane whose path expands to nothing still shows as
  // "x" and not as a blank line.
  auto panes = sys::Tmux(runner).list_panes(tmux_target(repo), "x#{pane_start_path}");
  if (!panes) return std::monostate{};
  std::string_view out = *panes;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.remove_suffix(1);
  if (out.empty()) return std::monostate{};
  std::vector<std::string> starts;
  bool reported = false;
  while (true) {
    auto lf = out.find('\n');
    std::string_view line = out.substr(0, lf);
    // One pane with a path after the mark is enough to show that tmux knows the field.
    if (line.size() > 1 && line.front() == 'x') reported = true;
    if (!line.empty() && line.front() == 'x') starts.emplace_back(line.substr(1));
    if (lf == std::string_view::npos) break;
    out.remove_prefix(lf + 1);
  }
  if (!reported) {
    return CapWarning{
        "qmr: this tmux cannot tell which session runs in which worktree (pane_start_path "
        "needs tmux 3.3) — max-open-prs not checked for this start"};
  }

  std::vector<std::filesystem::path> developers;
  std::error_code ec;
  const std::string exact = std::string(repo) + "-developer";
  // Checked on its own because the loop below takes only names with a hyphen after "developer". If
  // the worktrees folder is missing, both find nothing and the start goes on.
  if (std::filesystem::is_directory(worktrees / exact, ec)) developers.push_back(worktrees / exact);
  for (std::filesystem::directory_iterator it(worktrees, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.starts_with(exact + "-")) continue;
    // A separate error code keeps a failed look at one entry from ending the loop, which stops
    // when ec is set.
    std::error_code dir_ec;
    if (std::filesystem::is_directory(it->path(), dir_ec)) developers.push_back(it->path());
  }

  bool running = false;
  for (const auto& dev : developers) {
    // The member being started does not count as another one, so starting it again is not held
    // back by its own pane.
    if (dev == own) continue;
    for (const auto& start : starts) running = running || start == dev.string();
  }
  if (!running) return std::monostate{};

  auto slug = origin_github_slug(project_git);
  if (!slug) return CapWarning{unchecked(cap->value, "origin is not a GitHub remote")};
  auto counted = count_agent_prs(runner, project, repo, *slug);
  if (!counted) return CapWarning{unchecked(cap->value, counted.error())};
  // An incomplete count matters only below the cap, as unseen pull requests can only raise it.
  // With a cap of 2, finding 1 in a full listing warns, while finding 2 refuses.
  if (counted->incomplete && counted->count < cap->value) {
    return CapWarning{unchecked(cap->value, "the listing stopped at " +
                                                std::to_string(kPrListLimit) +
                                                " open PRs, so the count is incomplete")};
  }
  if (counted->count >= cap->value) return open_pr_cap_refusal(repo, counted->count, cap->value);
  return std::monostate{};
}

}  // namespace qmr
