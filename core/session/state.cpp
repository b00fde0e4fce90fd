/*
 * Gathers a worktree's situation from git and GitHub into a heading and eight labelled lines, and
 * writes them as one file. A git question that fails leaves its "could not ask" text standing and
 * does not stop the others. The GitHub part is a chain: the branch name finds the pull request,
 * its body names an issue, and that issue leads to the claim ref and the hold. The text is
 * complete before the file is replaced.
 */
#include "core/session/state.h"

#include <filesystem>

#include "core/session/files.h"
#include "core/session/worktree.h"
#include "core/sys/gh.h"
#include "core/sys/git.h"
#include "core/text.h"

namespace qmr {

namespace {

constexpr std::string_view kCouldNotAsk = "could not ask";
// Yields one line, number, draft flag and body separated by tabs, or an empty text when there is
// no pull request. The body comes last and loses its line feeds, so tabs inside it cannot shift
// the other fields.
constexpr std::string_view kPrFilter =
    ".[0] | if . == null then \"\" else \"\\(.number)\\t\\(.isDraft)\\t\\((.body // \"\") | "
    "gsub(\"\\n\";\" \"))\" end";
// The state is tested before the labels: a closed issue that still carries needs-decision answers
// "closed", not "true".
constexpr std::string_view kHoldFilter =
    "if .state == \"CLOSED\" then \"closed\" else (any(.labels[]; .name == \"needs-decision\") | "
    "tostring) end";

std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Pads label and colon to 14 characters and adds a space, so values start in one column. "commits
// ahead:" is exactly 14 long; a longer label would push its value out of line.
std::string line(std::string_view label, std::string_view value) {
  std::string out(label);
  out += ':';
  while (out.size() < 14) out += ' ';
  out += ' ';
  out += value;
  out += '\n';
  return out;
}

// The issue number after the first "closes #" that digits follow, in the lower-cased body.
std::optional<std::string> closed_issue(std::string_view body) {
  const std::string lower = text::to_lower(body);
  constexpr std::string_view key = "closes #";
  std::size_t from = 0;
  for (;;) {
    auto at = lower.find(key, from);
    if (at == std::string::npos) return std::nullopt;
    std::size_t start = at + key.size(), end = start;
    while (end < lower.size() && lower[end] >= '0' && lower[end] <= '9') ++end;
    if (end > start) return lower.substr(start, end - start);
    // No digits followed, so the search goes on behind this key: "closes #x, then Closes #12"
    // gives 12.
    from = start;
  }
}

}  // namespace

std::string state_file_text(const Runner& runner, const sys::Git& repo, std::string_view role) {
  const std::string& worktree = repo.folder();

  std::string branch(kCouldNotAsk);
  if (auto head = repo.head_name(); head && *head) branch = std::move(**head);

  std::string count(kCouldNotAsk);
  if (auto n = repo.unpushed_commits()) count = std::to_string(*n);
  std::string subject(kCouldNotAsk);
  if (auto run = repo.head_subject(); run) {
    // An empty subject counts as no answer, so the preset text stays.
    std::string out = trimmed(text::lossy_utf8(*run));
    if (!out.empty()) subject = out;
  }
  std::string uncommitted(kCouldNotAsk);
  if (auto changed = repo.changed_files())
    uncommitted = changed->empty() ? "none" : std::to_string(changed->size()) + " file(s)";

  std::string pr, claim, hold;
  const sys::Gh gh(runner, worktree);
  auto prs = gh.branch_pull_requests(branch, "number,isDraft,body", kPrFilter);
  if (!prs) {
    // gh's own words when it ran, even none.
    pr = "could not ask: " + (prs.error().kind == sys::GhError::Kind::Failed ? prs.error().first_error_line()
                                                                             : prs.error().text());
    // Claim and hold hang on the issue named in the pull request, so without the list neither can
    // be asked.
    claim = hold = kCouldNotAsk;
  } else if (std::string out = trimmed(*prs); out.empty()) {
    pr = claim = hold = "none";
  } else {
    std::string_view rest = out;
    auto tab = rest.find('\t');
    std::string number(rest.substr(0, tab));
    // The check for a missing tab is needed: npos + 1 wraps to 0, and the number would be read
    // again as the draft flag.
    rest = tab == std::string_view::npos ? std::string_view() : rest.substr(tab + 1);
    tab = rest.find('\t');
    std::string_view draft = rest.substr(0, tab);
    std::string_view body = tab == std::string_view::npos ? std::string_view() : rest.substr(tab + 1);
    pr = "#" + number + " (" + (draft == "true" ? "draft" : "ready") + ")";
    // Stands when the body closes no issue; otherwise both are asked below.
    claim = hold = "none";
    if (auto issue = closed_issue(body)) {
      pr += " \u2014 closes #" + *issue;
      const std::string ref = "refs/claims/issue-" + *issue;
      claim = kCouldNotAsk;
      if (auto run = repo.remote_refs("origin", ref); run) {
        // A successful query with empty output means that origin has no such ref, which differs
        // from a query that failed.
        claim = trimmed(text::lossy_utf8(*run)).empty() ? "none" : ref;
      }
      hold = kCouldNotAsk;
      if (auto view = gh.view_issue(*issue, std::nullopt, "labels,state", kHoldFilter)) {
        // Any answer other than these three leaves "could not ask" in place.
        std::string answer = trimmed(*view);
        if (answer == "true") hold = "#" + *issue + " is on hold (needs-decision) \u2014 wait for the human's answer";
        if (answer == "false") hold = "#" + *issue + " is not on hold";
        if (answer == "closed") hold = "#" + *issue + " is closed \u2014 read why on the issue before doing anything";
      }
    }
  }

  std::string name = std::filesystem::path(worktree).filename().string();
  std::string out = "## State (collected by qmr, not reported by the session)\n\n";
  out += line("role", role);
  out += line("worktree", name);
  out += line("branch", branch);
  out += line("commits ahead", count + "  last: \"" + subject + "\"");
  out += line("uncommitted", uncommitted);
  out += line("open PR", pr);
  out += line("claim held", claim);
  out += line("hold", hold);
  return out;
}

Result<Unit, std::string> write_state_file(const Runner& runner, const sys::Git& worktree,
                                           std::string_view role) {
  std::string content = state_file_text(runner, worktree, role);
  return replace_file(agents_dir(worktree.folder()) + "/state.md", content);
}

}  // namespace qmr
