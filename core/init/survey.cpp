/*
 * Turns survey values into text and plain lists: a kind becomes its fixed name, items become
 * bullet lines with shortened evidence, and paths become findings. The functions share no state.
 * Two of them append to a string the caller owns, so output can be built up over several calls.
 */
#include "core/init/survey.h"

#include "core/json.h"
#include "core/text.h"

namespace qmr {

std::string_view found_kind_name(FoundKind kind) {
  switch (kind) {
    case FoundKind::Language: return "language";
    case FoundKind::Stack: return "stack";
    case FoundKind::Folder: return "folder";
    case FoundKind::Instructions: return "instructions";
    case FoundKind::Ci: return "ci";
    case FoundKind::Checks: return "checks";
    case FoundKind::Migrations: return "migrations";
    case FoundKind::Interface: return "interface";
    case FoundKind::Worktree: return "worktree";
    case FoundKind::Branch: return "branch";
  }
  // The switch covers the ten enumerators, so only a value cast from outside them gets here.
  return "language";
}

void write_value(std::string& out, FoundKind kind) { json::append_quoted(out, found_kind_name(kind)); }

std::string short_list(const std::vector<std::string>& texts) {
  constexpr std::size_t kShown = 5;
  std::string out;
  for (std::size_t i = 0; i < texts.size() && i < kShown; ++i) {
    if (i) out += ", ";
    out += texts[i];
  }
  // Seven texts give the first five and ", and 2 more"; exactly five get no tail.
  if (texts.size() > kShown) out += ", and " + std::to_string(texts.size() - kShown) + " more";
  return out;
}

void write_item_lines(const std::vector<SurveyItem>& items, std::string& out) {
  for (const SurveyItem& item : items) {
    out += "- " + item.what;
    if (!item.evidence.empty()) out += " (" + short_list(item.evidence) + ")";
    out += "\n";
  }
}

std::string escape_unprintable(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Decoded first, because U+2028 is three bytes in UTF-8 and has to come out as one "?". Line
  // feeds are below 0x20 and are replaced too, so text must be split into lines before it comes
  // here.
  for (char32_t c : text::decode(s)) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
      out += '?';
    } else {
      text::append_utf8(out, c);
    }
  }
  return out;
}

std::vector<std::string> worktree_paths(const std::vector<ForeignWorktree>& worktrees, bool registered) {
  std::vector<std::string> out;
  for (const ForeignWorktree& w : worktrees) {
    if (w.registered == registered) out.push_back(w.path);
  }
  return out;
}

std::vector<SurveyFound> found_items(const std::vector<std::string>& paths, FoundKind kind) {
  std::vector<SurveyFound> out;
  out.reserve(paths.size());
  for (const std::string& p : paths) out.push_back({kind, p, std::nullopt, std::nullopt, {}});
  return out;
}

}  // namespace qmr
