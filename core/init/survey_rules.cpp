/*
 * Derives proposals from a repository scan without touching the disk. Fixed sections for the root
 * AGENTS.md come first, each produced only when its evidence survives the printable filter,
 * followed by whole-file proposals for sub-folders that have their own build file. Interface files
 * are split between the two: those at the top level feed the frontend section, while nested ones
 * can only turn an area into a frontend area. A separate pass lists the top-level folders that
 * neither a fixed word list nor the scan's findings account for.
 */
#include "core/init/survey_rules.h"

#include <algorithm>
#include <map>
#include <optional>

#include "core/text.h"

namespace qmr {

namespace {

// Compares whole words and respects case, so "Docs" does not match "docs".
bool in_word_list(std::string_view list, std::string_view word) {
  for (std::string_view w : text::split_white_space(list)) {
    if (w == word) return true;
  }
  return false;
}

// "apps/api/go.mod" gives "apps/api", and a path without a slash gives an empty view. The result
// points into the path passed in, so that string must stay alive while the view is used.
std::string_view folder_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

std::vector<std::string> printable_only(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const std::string& t : texts) {
    if (survey_printable(t)) out.push_back(t);
  }
  return out;
}

// `sentence` holds "{}" once, where the joined evidence goes.
std::optional<SurveyProposal> section(std::string id, std::string title, std::string_view sentence,
                                      const std::vector<std::string>& raw_evidence) {
  // Filtering comes before the empty check, so evidence made up only of unprintable names yields
  // no section at all.
  std::vector<std::string> evidence = printable_only(raw_evidence);
  if (evidence.empty()) return std::nullopt;
  const std::string joined = short_list(evidence);
  std::string filled(sentence);
  // Replaced once, after which the text is not searched again, so a "{}" inside an evidence path
  // stays as it is.
  if (const std::size_t at = filled.find("{}"); at != std::string::npos) filled.replace(at, 2, joined);
  SurveyProposal p;
  p.id = std::move(id);
  // Must be built before the title is moved from on the next line. The text carries the shortened
  // evidence, while p.evidence keeps the full filtered list.
  p.text = "## " + title + "\n\n" + filled + "\n\nRests on: " + joined + ".";
  p.title = std::move(title);
  p.place = "AGENTS.md";
  p.by_default = true;
  p.evidence = std::move(evidence);
  return p;
}


bool makes_area(const BuildFile& b, const SurveyScan& scan) {
  const std::string_view folder = folder_of(b.path);
  // A build file at the root describes the whole project, not an area. Past this check the path
  // has a folder part.
  if (b.path.find('/') == std::string::npos) return false;
  const std::vector<std::string_view> parts = text::split_at(folder, '/');
  // At most two levels deep: apps/api can be an area, a/b/c cannot.
  if (parts.size() > 2) return false;
  if (parts.back() == kDesktopShellFolder) return false;
  // One skipped name at either level is enough, so packages/vendor is ruled out as well as vendor.
  for (std::string_view p : parts) {
    if (in_word_list(kAreaSkipFolders, p)) return false;
  }
  if (!survey_printable(b.path)) return false;
  if (!folder.empty() && folder[0] == ':') return false;
  // Together with the check above, this rules out folders such as ":x" and "we*b".
  if (folder.find_first_of("*?[\\]") != std::string_view::npos) return false;
  const std::string own = std::string(folder) + "/";
  // A folder that already has its own instruction file gets no proposal for another one.
  for (const std::string& i : scan.instructions) {
    if (i == own + "AGENTS.md" || i == own + "CLAUDE.md") return false;
  }
  return true;
}

std::vector<SurveyProposal> areas(const SurveyScan& scan) {
  std::map<std::string, std::vector<std::string>> by_folder;  // byte order of the folder
  for (const BuildFile& b : scan.build_files) {
    // Several build files in one folder are gathered into a single area.
    if (makes_area(b, scan)) by_folder[std::string(folder_of(b.path))].push_back(b.path);
  }
  std::vector<SurveyProposal> out;
  for (const auto& [folder, build_files] : by_folder) {
    // Counts accepted areas only; a folder dropped below for a repeated id does not use up a
    // place.
    if (out.size() >= kMaxAreas) break;
    std::vector<std::string> ui;
    for (const std::string& i : scan.interface) {
      // Only interface files directly in the folder count: web/next.config.js belongs to web,
      // web/src/next.config.js does not.
      if (folder_of(i) == folder && survey_printable(i)) ui.push_back(i);
    }
    const bool frontend = !ui.empty();
    std::vector<std::string> evidence = build_files;
    evidence.insert(evidence.end(), ui.begin(), ui.end());
    std::sort(evidence.begin(), evidence.end());
    std::vector<std::string> short_names;
    // Cuts off the folder and its slash. Every evidence path lies directly in this folder, so
    // web/package.json becomes package.json.
    for (const std::string& e : evidence) short_names.push_back(e.substr(folder.size() + 1));

    SurveyProposal p;
    p.id = std::string(frontend ? "frontend" : "area") + "-" + folder_slug(folder);
    // Different folders can share a slug: Web and web both give area-web. The map's byte order
    // puts Web first, so it keeps the id and web is dropped.
    if (std::any_of(out.begin(), out.end(), [&](const SurveyProposal& a) { return a.id == p.id; })) continue;
    p.title = folder + "/";
    p.place = folder + "/AGENTS.md";
    p.by_default = false;
    const std::string subject = frontend ? "The user interface" : "A part of this project with its own build";
    p.text = "# " + folder + "/\n\n" + subject + " lives here (" + short_list(short_names) +
             "). This file holds what is true only in " + folder +
             "/; the project's AGENTS.md at the root holds the rest, and wins where the two "
             "disagree. A change to this file waits for a person before it goes in.\n\nRests on: " +
             short_list(evidence) + ".\n";
    // Moved only now, because the text above still reads it.
    p.evidence = std::move(evidence);
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

std::vector<SurveyProposal> apply_survey_rules(const SurveyScan& scan) {
  std::vector<SurveyProposal> out;
  std::vector<std::string> top_ui;
  for (const std::string& i : scan.interface) {
    if (i.find('/') == std::string::npos) top_ui.push_back(i);
  }
  // A section is proposed only when its evidence holds something printable.
  struct Rule {
    const char* id;
    const char* title;
    std::string_view sentence;
    // A reference, so the table copies no lists; the scan and top_ui both outlive it.
    const std::vector<std::string>& evidence;
  };
  // The order of this table is the order of the sections in the result.
  const Rule rules[] = {
      {"migrations", "Database migrations",
       "Migrations live in {}. A migration that may have run anywhere is never edited: a "
       "change is a new migration. Say in the change whether it can be undone, and how; one "
       "that drops or rewrites data is a one-way change \u2014 ask a person before you write it.",
       scan.migrations},
      {"frontend", "Frontend",
       "The user interface is built with {}. A change to what a person sees says so in the "
       "change, with the screen it touches. Text a person reads is written for them: plain "
       "words, no names from the code.",
       top_ui},
      {"desktop", "Desktop app",
       "This is a desktop app ({}). What the app may do on the computer is declared in its "
       "configuration; a change that widens it \u2014 a new permission, a new command the "
       "interface may call \u2014 is a person's decision: ask before you make it.",
       scan.desktop},
      {"ci", "Continuous integration",
       "CI runs from {}. Before you offer a change, run what CI runs, wherever ## Test "
       "commands lists it. A change to how CI runs is a person's decision: ask before you "
       "make it.",
       scan.ci},
  };
  for (const Rule& r : rules) {
    if (auto p = section(r.id, r.title, r.sentence, r.evidence)) out.push_back(std::move(*p));
  }
  for (SurveyProposal& a : areas(scan)) out.push_back(std::move(a));
  return out;
}

std::string folder_slug(std::string_view s) {
  const std::string lower = text::to_lower(s);
  std::string out;
  // Walks code points, not bytes, so a letter such as ü becomes one "-" and not two.
  for (char32_t c : text::decode(lower)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else if (out.empty() || out.back() != '-') {
      out += '-';
    }
  }
  const std::size_t first = out.find_first_not_of('-');
  // Input with no letter or digit, such as "___", and empty input both end here with an empty
  // slug.
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of('-') - first + 1);
}

std::vector<SurveyItem> unexplained_folders(const SurveyScan& scan) {
  std::vector<SurveyItem> out;
  for (const std::string& name : scan.folders) {
    if (in_word_list(kKnownFolders, name)) continue;
    // The slash keeps a folder from being explained by a longer name: "web/" does not match
    // "website/go.mod".
    const std::string prefix = name + "/";
    auto under = [&](const std::string& p) { return p.compare(0, prefix.size(), prefix) == 0; };
    bool explained = std::any_of(scan.build_files.begin(), scan.build_files.end(),
                                 [&](const BuildFile& b) { return under(b.path); });
    for (const auto* list : {&scan.instructions, &scan.ci, &scan.checks, &scan.migrations,
                             &scan.interface, &scan.desktop}) {
      // Once a finding has explained the folder, the remaining lists are not searched.
      explained = explained || std::any_of(list->begin(), list->end(), under);
    }
    if (explained) continue;
    out.push_back({prefix + " \u2014 qmr has no rule that says what it is", {prefix}, "folder-unknown", {{"path", prefix}}});
  }
  return out;
}

}  // namespace qmr
