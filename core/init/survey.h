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
#include "core/record.h"
#include "core/init/survey_scan.h"

namespace qmr {

// In the order the survey groups its findings.
enum class FoundKind { Language, Stack, Folder, Instructions, Ci, Checks, Migrations, Interface, Worktree, Branch };

// "language", "stack", "folder", "instructions", "ci", "checks", "migrations",
// "interface", "worktree", "branch".
std::string_view found_kind_name(FoundKind kind);
// Written as its name.
void write_value(std::string& out, FoundKind kind);

// The survey's records are written as they are (`qmr init --propose --json`), members in
// the order listed.

struct SurveyFound {
  FoundKind kind = FoundKind::Language;
  std::string path;
  std::optional<std::string> note;
  std::optional<std::string> note_code;
  Params note_params;
  friend bool operator==(const SurveyFound&, const SurveyFound&) = default;
  static constexpr std::string_view kName = "SurveyFound";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("kind", record::Need::Required, s.kind);
    f("path", record::Need::Required, s.path);
    f("note", record::Need::Nullable, s.note);
    f("note_code", record::Need::Default, s.note_code);
    f("note_params", record::Need::Default, s.note_params);
  }
};

// One point understood, or not understood: a sentence for a person, what it rests on, and
// a code with params for a caller that words it itself.
struct SurveyItem {
  std::string what;
  std::vector<std::string> evidence;
  std::string code;
  Params params;
  friend bool operator==(const SurveyItem&, const SurveyItem&) = default;
  static constexpr std::string_view kName = "SurveyItem";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("what", record::Need::Required, s.what);
    f("evidence", record::Need::Required, s.evidence);
    f("code", record::Need::Default, s.code);
    f("params", record::Need::Default, s.params);
  }
};

struct SurveyTouched {
  std::string dir;  // a top-level folder, without "/"
  std::size_t commits = 0;
  friend bool operator==(const SurveyTouched&, const SurveyTouched&) = default;
  static constexpr std::string_view kName = "SurveyTouched";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("dir", record::Need::Required, s.dir);
    f("commits", record::Need::Required, s.commits);
  }
};

struct SurveyHistory {
  std::size_t commits = 0;            // read, at most 500
  bool thin = false;                  // fewer than 50
  std::vector<SurveyTouched> top;     // at most five, most commits first
  std::vector<std::string> recent;    // newest subjects first, at most five
  friend bool operator==(const SurveyHistory&, const SurveyHistory&) = default;
  static constexpr std::string_view kName = "SurveyHistory";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("commits", record::Need::Required, s.commits);
    f("thin", record::Need::Required, s.thin);
    f("top", record::Need::Required, s.top);
    f("recent", record::Need::Required, s.recent);
  }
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
  static constexpr std::string_view kName = "SurveyProposal";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("id", record::Need::Required, s.id);
    f("title", record::Need::Required, s.title);
    f("place", record::Need::Required, s.place);
    f("default", record::Need::Required, s.by_default);
    f("evidence", record::Need::Required, s.evidence);
    f("colour", record::Need::Nullable, s.colour);
    f("text", record::Need::Required, s.text);
    f("carried_from", record::Need::Nullable, s.carried_from);
    f("colour_code", record::Need::Default, s.colour_code);
    f("colour_params", record::Need::Default, s.colour_params);
  }
};

struct Survey {
  std::vector<SurveyFound> found;  // grouped by kind, in kind order
  std::vector<SurveyItem> understood;
  std::vector<SurveyItem> not_understood;
  std::optional<SurveyHistory> history;  // none when git's log could not be read
  std::vector<SurveyProposal> proposals;  // the rules' first, then the carried ones
  static constexpr std::string_view kName = "Survey";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("found", record::Need::Required, s.found);
    f("understood", record::Need::Required, s.understood);
    f("not_understood", record::Need::Required, s.not_understood);
    f("history", record::Need::Nullable, s.history);
    f("proposals", record::Need::Required, s.proposals);
  }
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
