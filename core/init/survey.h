#pragma once
// What the survey of a repository answers before `qmr init` writes anything: what was
// found, what that was understood to mean (and what it rests on), what could not be
// placed, the recent history as colour, and the sections proposed for AGENTS.md. Also the
// small helpers that every list of the survey and its report goes through.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/coded.h"
#include "core/init/survey_scan.h"

namespace qmr {

// In the order the survey groups its findings.
enum class FoundKind { Language, Stack, Folder, Instructions, Ci, Checks, Migrations, Interface, Worktree, Branch };

// "language", "stack", "folder", "instructions", "ci", "checks", "migrations",
// "interface", "worktree", "branch".
std::string_view found_kind_name(FoundKind kind);

struct SurveyFound {
  FoundKind kind = FoundKind::Language;
  std::string path;
  std::optional<std::string> note;
  std::optional<std::string> note_code;
  Params note_params;
  friend bool operator==(const SurveyFound&, const SurveyFound&) = default;
};

// One point understood, or not understood: a sentence for a person, what it rests on, and
// a code with params for a caller that words it itself.
struct SurveyItem {
  std::string what;
  std::vector<std::string> evidence;
  std::string code;
  Params params;
  friend bool operator==(const SurveyItem&, const SurveyItem&) = default;
};

struct SurveyTouched {
  std::string dir;  // a top-level folder, without "/"
  std::size_t commits = 0;
  friend bool operator==(const SurveyTouched&, const SurveyTouched&) = default;
};

struct SurveyHistory {
  std::size_t commits = 0;            // read, at most 500
  bool thin = false;                  // fewer than 50
  std::vector<SurveyTouched> top;     // at most five, most commits first
  std::vector<std::string> recent;    // newest subjects first, at most five
  friend bool operator==(const SurveyHistory&, const SurveyHistory&) = default;
};

struct SurveyProposal {
  std::string id;     // what --sections names it by
  std::string title;
  std::string place;  // "AGENTS.md", or "<folder>/AGENTS.md" for an area's own file
  bool by_default = false;
  std::vector<std::string> evidence;
  std::optional<std::string> colour;
  std::string text;   // the section (or, for an area, the whole file) as it would be written
  std::optional<std::string> carried_from;
  std::optional<std::string> colour_code;
  Params colour_params;
  friend bool operator==(const SurveyProposal&, const SurveyProposal&) = default;
};

struct Survey {
  std::vector<SurveyFound> found;  // grouped by kind, in kind order
  std::vector<SurveyItem> understood;
  std::vector<SurveyItem> not_understood;
  std::optional<SurveyHistory> history;  // none when git's log could not be read
  std::vector<SurveyProposal> proposals;  // the rules' first, then the carried ones
};

// The first five texts joined by ", ", then "and N more" for the rest; empty for none.
std::string short_list(const std::vector<std::string>& texts);

// Appends "- what (evidence)\n", or "- what\n" without evidence, for each item.
void write_item_lines(const std::vector<SurveyItem>& items, std::string& out);

// Every control character (below U+0020, U+007F to U+009F, U+2028, U+2029) as one "?".
std::string escape_unprintable(std::string_view text);

// The paths of the foreign worktrees that git lists (true) or does not know (false).
std::vector<std::string> worktree_paths(const std::vector<ForeignWorktree>& worktrees, bool registered);

// One finding of the kind per path, without a note.
std::vector<SurveyFound> found_items(const std::vector<std::string>& paths, FoundKind kind);

}  // namespace qmr
