/*
 * Builds the whole report by appending to one string from top to bottom, and returns it without
 * printing or reading anything. Neighbouring findings of one kind are folded into a single line,
 * so the order of the survey's findings decides the grouping. The parts for understood items,
 * proposals and history disappear when they have no content, while the headings for what was found
 * and not understood and the closing promise are written every time.
 */
#include "core/init/survey_report.h"

namespace qmr {

namespace {

constexpr std::size_t kEntriesPerKind = 8;

// Entries past the cap are only counted: nine folders print the first eight, then ", and 1 more".
// The pointers are borrowed from the survey, which must outlive the call.
std::string found_line(FoundKind kind, const std::vector<const SurveyFound*>& entries) {
  std::string out = "- " + std::string(found_kind_label(kind)) + ": ";
  for (std::size_t i = 0; i < entries.size() && i < kEntriesPerKind; ++i) {
    if (i) out += ", ";
    out += entries[i]->path;
    if (entries[i]->note) out += " (" + *entries[i]->note + ")";
  }
  if (entries.size() > kEntriesPerKind) out += ", and " + std::to_string(entries.size() - kEntriesPerKind) + " more";
  return out + "\n";
}

}  // namespace

std::string_view found_kind_label(FoundKind kind) {
  switch (kind) {
    case FoundKind::Language: return "Languages";
    case FoundKind::Stack: return "Build files";
    case FoundKind::Folder: return "Top-level folders";
    case FoundKind::Instructions: return "Instruction files";
    case FoundKind::Ci: return "CI";
    case FoundKind::Checks: return "Check configuration";
    case FoundKind::Migrations: return "Migrations";
    case FoundKind::Interface: return "User interface";
    case FoundKind::Worktree: return "Worktrees that are not qmr's";
    case FoundKind::Branch: return "Branches of an earlier agent";
  }
  // Reached only by a value outside the cases above; its line in the report would then start with
  // "- : ".
  return "";
}

std::string print_survey(std::string_view dir, std::string_view name, const Survey& survey) {
  std::string out = "\nWhat qmr found in " + std::string(dir) + " (it only looked \u2014 nothing here was changed):\n";

  out += "\nFound:\n";
  // No increment here: the inner loop moves i past the whole run. It advances at least once,
  // because the first entry matches its own kind, so the outer loop ends. Findings of one kind
  // that are not neighbours would get two lines with the same label.
  for (std::size_t i = 0; i < survey.found.size();) {
    const FoundKind kind = survey.found[i].kind;
    std::vector<const SurveyFound*> entries;
    for (; i < survey.found.size() && survey.found[i].kind == kind; ++i) entries.push_back(&survey.found[i]);
    out += found_line(kind, entries);
  }

  if (!survey.understood.empty()) {
    out += "\nUnderstood:\n";
    write_item_lines(survey.understood, out);
  }

  out += "\nNot understood:\n";
  if (survey.not_understood.empty()) {
    out += "- nothing \u2014 qmr could place everything it found\n";
  } else {
    write_item_lines(survey.not_understood, out);
  }

  if (!survey.proposals.empty()) {
    out += "\nProposed for AGENTS.md:\n";
    for (const SurveyProposal& p : survey.proposals) {
      out += "- " + p.title + ", in " + p.place + " \u2014 rests on " + short_list(p.evidence);
      if (p.colour) out += "; " + *p.colour;
      // The std::string comes first because two plain character pointers cannot be joined with +.
      out += std::string(" (default ") + (p.by_default ? "yes" : "no") + ")\n";
    }
  }

  if (survey.history) {
    const SurveyHistory& h = *survey.history;
    out += "\nHistory, as colour only \u2014 nothing is proposed from it: " + std::to_string(h.commits) + " commits read";
    // A thin history stops after the commit count; top and recent are left out even when they are
    // filled.
    if (h.thin) {
      out += " \u2014 too few to say where the work happens.\n";
    } else {
      if (!h.top.empty()) {
        out += "; most touched: ";
        for (std::size_t i = 0; i < h.top.size(); ++i) {
          if (i) out += ", ";
          out += h.top[i].dir + "/ (" + std::to_string(h.top[i].commits) + ")";
        }
      }
      if (!h.recent.empty()) {
        out += "; newest: ";
        for (std::size_t i = 0; i < h.recent.size(); ++i) {
          if (i) out += ", ";
          out += "\"" + h.recent[i] + "\"";
        }
      }
      out += "\n";
    }
  }

  // The name is spliced into the worktree path, so "proj" gives .worktrees/proj-<role>.
  out += "\nqmr builds beside what is here: it writes only new files \u2014 AGENTS.md where there is none, a folder's "
         "own AGENTS.md where you say yes, its worktrees under .worktrees/" +
         std::string(name) +
         "-<role> \u2014 and edits, moves or deletes nothing that is here, except, if you say yes, the line "
         "@AGENTS.md at the top of CLAUDE.md and a provider: line in an AGENTS.md that names none. What an earlier "
         "attempt left stays as it was until you remove it.\n";
  return out;
}

}  // namespace qmr
