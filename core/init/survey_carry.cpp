/*
 * Builds the survey from one scan of the repository. survey_repository drives it: a failed scan
 * ends the survey, while an unreadable log only leaves the history empty. Rule proposals come
 * first and are coloured from the history, then the proposals carried from other tools' files are
 * appended, and last the lists of what was found, understood and not understood are filled. The
 * order counts, since colouring after the append would reach the carried proposals too.
 * select_proposals later picks from the finished survey.
 */
#include "core/init/survey_carry.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/init/survey_rules.h"
#include "core/init/survey_scan.h"
#include "core/sys/files.h"
#include "core/text.h"

namespace qmr {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kRecentSubjects = 5;
constexpr std::size_t kTopFolders = 5;
// Counted in code points, not bytes, and without the ellipsis that marks a cut.
constexpr std::size_t kSubjectChars = 80;
constexpr std::size_t kStackItemsPerName = 5;
constexpr std::size_t kCarriedSectionsMax = 8;

// Empty for a path at the root. A trailing slash leaves the folder's whole path, so "a/b/" gives
// "a/b", which understood_of relies on for entries that are folders. The result points into the
// argument, which must outlive it.
std::string_view folder_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

// Empty when the path ends in "/", so a folder entry matches no file name.
std::string_view file_name_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Escaping swaps one code point for one "?", so the length is the same before and after. Cutting
// the decoded text keeps a multi-byte character whole: 81 characters become 80 and an ellipsis,
// while 80 stay as they are.
std::string cut_subject(std::string_view subject) {
  const std::string printable = escape_unprintable(subject);
  const std::u32string chars = text::decode(printable);
  if (chars.size() <= kSubjectChars) return printable;
  return text::encode(std::u32string_view(chars).substr(0, kSubjectChars)) + "\u2026";
}

// A failed log gives no history at all, which a caller can tell from a history of zero commits.
std::optional<SurveyHistory> read_history(const sys::Git& git) {
  auto log = git.recent_history(kHistoryCommits);
  if (!log) return std::nullopt;
  return history_from_log(*log);
}

// ---- Carried instruction files -------------------------------------------------------

struct CarriedSection {
  // None for text that stands before the first heading, and for a whole file kept as one section.
  std::optional<std::string> heading;
  std::vector<std::string> lines;
};

bool has_content(const std::vector<std::string>& lines) {
  return std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return !text::is_blank(l); });
}

// Drops blank lines at both ends and quotes the rest, so a carried "## S1" becomes "> ## S1" and
// does not start a section of its own in AGENTS.md. Trimming each line's end turns a blank inner
// line into a bare ">". The result has no final line break; the caller adds the spacing.
std::string quoted_body(const std::vector<std::string>& lines) {
  std::size_t first = 0, last = lines.size();
  while (first < last && text::is_blank(lines[first])) ++first;
  while (last > first && text::is_blank(lines[last - 1])) --last;
  std::string out;
  for (std::size_t i = first; i < last; ++i) {
    if (i > first) out += '\n';
    out += text::trim_end("> " + lines[i]);
  }
  return out;
}

// Only the first three characters after the indent are looked at, so a fence with a language
// behind it counts as well.
bool opens_or_closes_fence(std::string_view line) {
  const std::string_view rest = text::trim_start(line);
  return rest.substr(0, 3) == "```" || rest.substr(0, 3) == "~~~";
}

// Brings each kind of line end to "\n" in two passes: first bytes, where "\r\n" and a lone "\r"
// each give one break, then code points for U+0085, U+2028 and U+2029. "a\r\nb\rc" gives three
// lines and no blank one between them. It has to run before escape_unprintable, which would turn
// these characters into "?" and join the lines.
std::string line_ends_as_lf(std::string_view content) {
  std::string out;
  out.reserve(content.size());
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (content[i] == '\r') {
      if (i + 1 < content.size() && content[i + 1] == '\n') ++i;
      out += '\n';
    } else {
      out += content[i];
    }
  }
  std::string result;
  result.reserve(out.size());
  for (char32_t c : text::decode(out)) {
    if (c == 0x85 || c == 0x2028 || c == 0x2029) c = '\n';
    text::append_utf8(result, c);
  }
  return result;
}

// The content is filled for Text alone; the other kinds carry just the reason why nothing was
// read.
struct ReadCarried {
  enum class Kind { Text, Link, Unreadable, TooLong } kind = Kind::Unreadable;
  std::string content;
};

// Every leading part of the path is looked at without following links, and the file itself
// is opened without following one: a link would carry another file's words in.
ReadCarried read_carried_file(const fs::path& dir, std::string_view path) {
  std::string part;
  // For ".github/copilot-instructions.md" the loop looks at ".github" and then at the whole path,
  // so a link at either level is reported before the file is opened. A part that lstat cannot look
  // at is not called a link; the read below then decides.
  for (std::string_view component : text::split_at(path, '/')) {
    if (!part.empty()) part += '/';
    part += component;
    struct stat st {};
    if (::lstat((dir / part).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return {ReadCarried::Kind::Link, {}};
  }
  // One byte past the limit tells a file that is too long.
  auto bytes = sys::read_regular_file((dir / std::string(path)).string(), kCarriedFileLimit + 1, false);
  if (!bytes) return {ReadCarried::Kind::Unreadable, {}};
  if (bytes->size() > kCarriedFileLimit) return {ReadCarried::Kind::TooLong, {}};
  // The code that splits and escapes the content decodes it as UTF-8, so other bytes stop here and
  // are reported like a file that could not be opened.
  if (!text::is_valid_utf8(*bytes)) return {ReadCarried::Kind::Unreadable, {}};
  return {ReadCarried::Kind::Text, std::move(*bytes)};
}

// The path goes in twice: as evidence for a person, and as the "path" param for a caller that
// words the code itself.
SurveyItem path_item(std::string what, std::string_view path, std::string code) {
  return {std::move(what), {std::string(path)}, std::move(code), {{"path", std::string(path)}}};
}

// Kept apart because they end in different places: the items among the points not understood, the
// proposals behind those of the rules.
struct Carried {
  std::vector<SurveyItem> items;
  std::vector<SurveyProposal> proposals;
};

// Gives one item for each file of a known tool, whether or not it could be read, and proposals
// only for those read as text. Both lists follow the order of the instruction paths.
Carried carry_instruction_files(const fs::path& dir, const std::vector<std::string>& instructions) {
  Carried out;
  // Shared by all files, since select_proposals picks by id: if two paths lead to the same id, the
  // first proposal keeps it and the later one is dropped.
  std::set<std::string> ids;
  for (const std::string& path : instructions) {
    const std::string name = text::ascii_lower(file_name_of(path));
    // Judged by file name alone and in any letter case. This matters below .cursor/rules/, where
    // carried_tool would otherwise take a file named AGENTS.md for one of Cursor's.
    if (name == "agents.md" || name == "claude.md" || name == "claude.local.md") continue;
    const auto tool = carried_tool(path);
    // The path is put into sentences, titles and ids, so one that survey_printable refuses is
    // passed over without an item.
    if (!tool || !survey_printable(path)) continue;
    const ReadCarried read = read_carried_file(dir, path);
    switch (read.kind) {
      case ReadCarried::Kind::Link:
        out.items.push_back(path_item(path + " is a link \u2014 qmr does not read through links", path, "carried-link"));
        // Here continue moves on to the next path. Only the Text case breaks out of the switch and
        // reaches the proposals below.
        continue;
      case ReadCarried::Kind::Unreadable:
        out.items.push_back(path_item(path + " is not text qmr can read", path, "carried-unreadable"));
        continue;
      case ReadCarried::Kind::TooLong:
        out.items.push_back(path_item(
            path + " is longer than 16 KB \u2014 too long to carry over whole; read it yourself", path,
            "carried-too-long"));
        continue;
      case ReadCarried::Kind::Text: break;
    }
    const std::string t(*tool);
    out.items.push_back({path + " is " + t + "'s instruction file, and qmr cannot tell whether anyone here still uses " + t +
                             ": if nobody does, what it says can be carried into AGENTS.md (proposed below, off by "
                             "default); if someone does, leave it, or the two copies drift apart",
                         {path},
                         "carried-file",
                         {{"path", path}, {"tool", t}}});
    for (SurveyProposal& p : carried_proposals(path, read.content)) {
      if (ids.insert(p.id).second) out.proposals.push_back(std::move(p));
    }
  }
  return out;
}

// ---- Found, understood, not understood ---------------------------------------------

std::string count_text(std::size_t n, std::string_view one, std::string_view many) {
  return n == 1 ? "1 " + std::string(one) : std::to_string(n) + " " + std::string(many);
}

// The findings come out grouped because the kinds are appended in the order FoundKind declares
// them; there is no sort by kind afterwards. A new kind has to be appended at its place in that
// order.
std::vector<SurveyFound> found_of(const SurveyScan& scan) {
  std::vector<SurveyFound> out;
  for (const LanguageCount& l : scan.languages) {
    std::string path = "*.";
    // One extension "rs" gives "*.rs"; two, such as "ts" and "tsx", give "*.{ts,tsx}".
    if (l.extensions.size() == 1) {
      path += l.extensions[0];
    } else {
      path += "{";
      for (std::size_t i = 0; i < l.extensions.size(); ++i) path += (i ? "," : "") + l.extensions[i];
      path += "}";
    }
    out.push_back({FoundKind::Language, path, l.name + ", " + count_text(l.files, "file", "files"), "language-files",
                   {{"count", std::to_string(l.files)}, {"name", l.name}}});
  }
  for (const BuildFile& b : scan.build_files) out.push_back({FoundKind::Stack, b.path, b.stack, std::nullopt, {}});
  for (const std::string& f : scan.folders) out.push_back({FoundKind::Folder, f + "/", std::nullopt, std::nullopt, {}});
  // The pairs hold pointers, so no list is copied; their order is again that of the kinds.
  for (const auto& [list, kind] : {std::pair{&scan.instructions, FoundKind::Instructions},
                                   std::pair{&scan.ci, FoundKind::Ci},
                                   std::pair{&scan.checks, FoundKind::Checks},
                                   std::pair{&scan.migrations, FoundKind::Migrations}}) {
    for (SurveyFound& f : found_items(*list, kind)) out.push_back(std::move(f));
  }
  // Interface paths and desktop paths share one kind, so they are merged and sorted by path. The
  // sort is stable: where both lists name a path, the plain finding stays before the one noted as
  // a desktop app.
  std::vector<SurveyFound> ui = found_items(scan.interface, FoundKind::Interface);
  for (const std::string& d : scan.desktop) ui.push_back({FoundKind::Interface, d, "desktop app", "desktop-app", {}});
  std::stable_sort(ui.begin(), ui.end(), [](const SurveyFound& a, const SurveyFound& b) { return a.path < b.path; });
  for (SurveyFound& f : ui) out.push_back(std::move(f));
  // Listed whether git knows the worktree or not; understood_of and not_understood_of draw that
  // line.
  for (const ForeignWorktree& w : scan.worktrees) out.push_back({FoundKind::Worktree, w.path, std::nullopt, std::nullopt, {}});
  for (SurveyFound& f : found_items(scan.branches, FoundKind::Branch)) out.push_back(std::move(f));
  return out;
}

// Words each point that could be placed, in a fixed order: stacks, then lists such as CI and
// checks, the CLAUDE.md that the scan singled out, instruction files, worktrees and branches.
std::vector<SurveyItem> understood_of(const SurveyScan& scan) {
  std::vector<SurveyItem> out;

  std::map<std::string, std::size_t> per_stack;
  std::vector<std::pair<std::string, std::vector<std::string>>> overflow;  // by first overflow
  for (const BuildFile& b : scan.build_files) {
    // The first five build files of a stack get an item each, and later ones are gathered into
    // one. Seven files of one stack give five items and then "in 2 more places", with those two
    // paths as evidence.
    if (++per_stack[b.stack] > kStackItemsPerName) {
      auto it = std::find_if(overflow.begin(), overflow.end(), [&](const auto& o) { return o.first == b.stack; });
      if (it == overflow.end()) {
        overflow.push_back({b.stack, {}});
        // Taken afresh, because push_back may move the vector's storage and leave older iterators
        // invalid.
        it = std::prev(overflow.end());
      }
      it->second.push_back(b.path);
      continue;
    }
    const std::string dir(folder_of(b.path));
    if (b.path.find('/') == std::string::npos) {
      out.push_back({b.stack + " at the root", {b.path}, "stack-at-root", {{"stack", b.stack}}});
    } else {
      out.push_back({b.stack + " in " + dir + "/", {b.path}, "stack-in", {{"dir", dir}, {"stack", b.stack}}});
    }
  }
  for (auto& [stack, files] : overflow) {
    // Counted before the files are moved into the item, since the params after them need the
    // number too.
    const std::size_t n = files.size();
    out.push_back({stack + " in " + count_text(n, "more place", "more places"), std::move(files), "stack-more",
                   {{"count", std::to_string(n)}, {"stack", stack}}});
  }

  // Each list that is not empty gives one item, with all its paths as evidence.
  const std::pair<const std::vector<std::string>*, std::pair<const char*, const char*>> lists[] = {
      {&scan.ci, {"CI is defined here", "ci-here"}},
      {&scan.checks,
       {"Checks are configured here \u2014 AGENTS.md's ## Test commands is where their commands go, for members to "
        "run them",
        "checks-here"}},
      {&scan.migrations, {"Database migrations live here", "migrations-here"}},
      {&scan.interface, {"A user interface is built here", "interface-here"}},
      {&scan.desktop, {"This is a desktop app", "desktop-here"}},
  };
  for (const auto& [list, texts] : lists) {
    if (!list->empty()) out.push_back({texts.first, *list, texts.second, {}});
  }

  const ClaudeMdPresence& memory = scan.claude_md;
  const std::string& mp = memory.path;
  switch (memory.kind) {
    case ClaudeMdPresence::Kind::None: break;
    case ClaudeMdPresence::Kind::LacksLine:
      out.push_back(path_item(mp + " is loaded by Claude Code in every session, so it stays the one copy: qmr never "
                                   "copies it, and offers the line @AGENTS.md at its top so that AGENTS.md is read too",
                              mp, "memory-offer"));
      break;
    case ClaudeMdPresence::Kind::Imported:
      out.push_back(path_item(mp + " is loaded by Claude Code in every session and already reads AGENTS.md \u2014 qmr "
                                   "never copies it",
                              mp, "memory-imported"));
      break;
    case ClaudeMdPresence::Kind::ThroughLink:
      out.push_back(path_item(
          mp + " is loaded by Claude Code in every session; it is a link, so qmr neither copies it nor writes to it", mp,
          "memory-link"));
      break;
  }

  // A folder entry, ending in "/", is tested first because it has no file name to compare. A
  // CLAUDE.md at the root matches no branch, as the switch above speaks for it, and neither do
  // other tools' files, which carry_instruction_files reports.
  for (const std::string& i : scan.instructions) {
    const std::string dir(folder_of(i));
    const std::string_view name = file_name_of(i);
    if (!i.empty() && i.back() == '/') {
      out.push_back({dir + "/ holds Claude Code's settings \u2014 left as it is", {i}, "claude-settings-here", {{"dir", dir}}});
    } else if (name == "CLAUDE.md" && !dir.empty()) {
      out.push_back({i + " is loaded by Claude Code when it works in " + dir + "/ \u2014 left as it is", {i},
                     "claude-md-in", {{"dir", dir}, {"path", i}}});
    } else if (name == "AGENTS.md" && !dir.empty()) {
      out.push_back({i + " already describes " + dir + "/ \u2014 left as it is, and nothing is proposed for " + dir + "/",
                     {i}, "agents-md-in", {{"dir", dir}, {"path", i}}});
    } else if (i == "AGENTS.md") {
      out.push_back({"AGENTS.md is already here \u2014 qmr leaves it as it is and adds nothing to it", {i},
                     "agents-md-here", {}});
    }
  }

  if (const auto foreign = worktree_paths(scan.worktrees, true); !foreign.empty()) {
    out.push_back({"Worktrees that are not qmr's \u2014 left alone; qmr's own go beside them", foreign,
                   "foreign-worktrees", {}});
  }
  if (!scan.branches.empty()) {
    out.push_back({"Branches from an earlier agent \u2014 left alone; nothing loads a branch", scan.branches,
                   "agent-branches", {}});
  }
  return out;
}

// Starts from the folders no rule explains; survey_repository appends the items about carried
// files behind these.
std::vector<SurveyItem> not_understood_of(const SurveyScan& scan) {
  std::vector<SurveyItem> out = unexplained_folders(scan);
  constexpr std::string_view kWorktreesPrefix = ".worktrees/";
  for (const std::string& p : worktree_paths(scan.worktrees, false)) {
    // ".worktrees/old" is called "old" in the sentence, while the evidence keeps the full path. A
    // path without the prefix is used whole.
    const std::string name = p.compare(0, kWorktreesPrefix.size(), kWorktreesPrefix) == 0 ? p.substr(kWorktreesPrefix.size()) : p;
    out.push_back({name + " is in .worktrees, but git knows no worktree there", {p}, "worktree-unknown", {{"name", name}}});
  }
  if (scan.languages.empty()) out.push_back({"qmr could not tell what this project is written in", {}, "language-unknown", {}});
  // Only the number is told: the names themselves would break the line they are printed on.
  if (scan.unprintable > 0) {
    const std::string n = std::to_string(scan.unprintable);
    out.push_back({n + " name(s) hold a line break or another control character \u2014 qmr left them out, and proposes "
                       "nothing from them",
                   {}, "unprintable-names", {{"count", n}}});
  }
  if (scan.capped) {
    const std::string limit = std::to_string(kMaxScannedNames);
    out.push_back({"more than " + limit + " files \u2014 qmr looked at the first " + limit, {}, "capped", {{"limit", limit}}});
  }
  return out;
}

// Gives a proposal one remark about recent work in a folder its evidence lies in. Whether it is
// proposed or on by default stays untouched.
void colour_proposals(std::vector<SurveyProposal>& proposals, const SurveyHistory& history) {
  for (SurveyProposal& p : proposals) {
    // These views point into the proposal's evidence, which must not change while the set is in
    // use. Evidence at the root has no slash and adds no folder.
    std::set<std::string_view> folders;
    for (const std::string& e : p.evidence) {
      if (const std::size_t slash = e.find('/'); slash != std::string::npos) folders.insert(std::string_view(e).substr(0, slash));
    }
    // The list runs from most commits to fewest, so the first match is the busiest of the
    // proposal's folders and the loop stops there. With "web/package.json" as evidence and web in
    // 2 of 13 commits, the remark is "web/ was touched by 2 of the last 13 commits".
    for (const SurveyTouched& t : history.top) {
      if (folders.count(t.dir) == 0) continue;
      const std::string n = std::to_string(t.commits), total = std::to_string(history.commits);
      p.colour = t.dir + "/ was touched by " + n + " of the last " + total + " commits";
      p.colour_code = "touched-by";
      p.colour_params = {{"commits", n}, {"dir", t.dir}, {"total", total}};
      break;
    }
  }
}

}  // namespace

// Counts commits and, for each top-level folder, the commits that touched it. Everything is taken
// from the text given, so the caller's limit on the log is what bounds the numbers.
SurveyHistory history_from_log(std::string_view log) {
  SurveyHistory h;
  std::map<std::string, std::size_t> touched;
  const std::vector<std::string_view> pieces = text::split_at(log, '\x1e');
  // The separator stands before each commit, so piece 0 is whatever came ahead of the first one
  // and is no commit.
  for (std::size_t c = 1; c < pieces.size(); ++c) {
    ++h.commits;
    const std::vector<std::string_view> lines = text::split_at(pieces[c], '\n');
    std::string_view subject = lines[0];
    // Removed before escaping, which would otherwise show it as a "?" at the end of the subject.
    if (!subject.empty() && subject.back() == '\r') subject.remove_suffix(1);
    if (h.recent.size() < kRecentSubjects) h.recent.push_back(cut_subject(subject));
    // Started anew for each commit, so a commit that changes b/1 and b/2 adds one to b, not two.
    // Lines without a slash, such as root files and the blank line after the subject, count for no
    // folder.
    std::set<std::string_view> seen;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      const std::size_t slash = lines[i].find('/');
      if (slash == std::string_view::npos) continue;
      const std::string_view top = lines[i].substr(0, slash);
      if (!survey_printable(top)) continue;
      if (seen.insert(top).second) ++touched[std::string(top)];
    }
  }
  // The map yields the folders in byte order and the stable sort keeps that order among equal
  // counts, so the same log gives the same list. The cut to five has to follow the sort, or busy
  // folders late in the alphabet would be lost.
  for (const auto& [dir, n] : touched) h.top.push_back({dir, n});
  std::stable_sort(h.top.begin(), h.top.end(),
                   [](const SurveyTouched& a, const SurveyTouched& b) { return a.commits > b.commits; });
  if (h.top.size() > kTopFolders) h.top.resize(kTopFolders);
  h.thin = h.commits < kThinHistory;
  return h;
}

// Compares the whole path, letter case included, so "docs/GEMINI.md" is no match. The names
// returned point at string literals and stay valid after the call.
std::optional<std::string_view> carried_tool(std::string_view path) {
  struct Known {
    std::string_view path, tool;
  };
  static constexpr Known kKnown[] = {
      {"GEMINI.md", "Gemini CLI"},
      {".clinerules", "Cline"},
      {".cursorrules", "Cursor"},
      {".windsurfrules", "Windsurf"},
      {".github/copilot-instructions.md", "GitHub Copilot"},
  };
  for (const Known& k : kKnown) {
    if (path == k.path) return k.tool;
  }
  constexpr std::string_view kCursorRules = ".cursor/rules/";
  // Any file directly in the folder counts, whatever its extension; the folder itself and files in
  // deeper folders do not.
  if (path.substr(0, kCursorRules.size()) == kCursorRules) {
    const std::string_view rest = path.substr(kCursorRules.size());
    if (!rest.empty() && rest.find('/') == std::string_view::npos) return "Cursor";
  }
  return std::nullopt;
}

// Splits one file into sections at its headings and makes a proposal of each, off by default. The
// lines pass through fixed steps: line ends unified, split, escaped, front matter skipped, fences
// followed, empty sections dropped, and only then counted and numbered.
std::vector<SurveyProposal> carried_proposals(std::string_view path, std::string_view content) {
  const std::string normalized = line_ends_as_lf(content);
  std::vector<std::string> lines;
  // Escaped line by line after the split, as a line break would itself become "?".
  for (std::string_view l : text::split_at(normalized, '\n')) lines.push_back(escape_unprintable(l));

  std::size_t start = 0;
  // Front matter is skipped only if it opens on the very first line and is closed later. Without a
  // closing "---" the start stays 0 and the whole text is kept.
  if (!lines.empty() && text::trim_end(lines[0]) == "---") {
    for (std::size_t i = 1; i < lines.size(); ++i) {
      if (text::trim_end(lines[i]) == "---") {
        start = i + 1;
        break;
      }
    }
  }

  // Begins with one section that has no heading, so back() is valid for lines before the first
  // heading.
  std::vector<CarriedSection> sections(1);
  bool in_fence = false;
  for (std::size_t i = start; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    // Only one or two "#" followed by a space split the text; "### " stays in the body of its
    // section. That space also means the search for the first other character finds one.
    if (!in_fence && (l.rfind("# ", 0) == 0 || l.rfind("## ", 0) == 0)) {
      std::string heading(text::trim(std::string_view(l).substr(l.find_first_not_of('#'))));
      sections.push_back({heading.empty() ? "untitled" : heading, {}});
      continue;
    }
    if (opens_or_closes_fence(l)) in_fence = !in_fence;
    sections.back().lines.push_back(l);
  }
  // Done before counting, so headings with nothing under them neither use up the limit nor leave
  // gaps in the numbers.
  std::erase_if(sections, [](const CarriedSection& s) { return !has_content(s.lines); });
  if (sections.empty()) return {};
  // Eight sections stay eight proposals; nine become one. That one is rebuilt from the lines, not
  // from the sections, so the headings are in it again.
  if (sections.size() > kCarriedSectionsMax) {
    sections = {{std::nullopt, std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(start), lines.end())}};
  }

  const std::string p(path);
  const std::string slug = folder_slug(path);
  std::vector<SurveyProposal> out;
  for (std::size_t n = 0; n < sections.size(); ++n) {
    const CarriedSection& s = sections[n];
    const std::string heading = s.heading ? *s.heading : sections.size() == 1 ? "all of it" : "before the first heading";
    SurveyProposal prop;
    // A single section gets the bare id, such as "carried-gemini-md"; several get "-1", "-2" and
    // so on, in file order.
    prop.id = sections.size() == 1 ? "carried-" + slug : "carried-" + slug + "-" + std::to_string(n + 1);
    prop.title = "From " + p + ": " + heading;
    prop.place = "AGENTS.md";
    prop.by_default = false;
    prop.evidence = {p};
    prop.carried_from = p;
    prop.text = "## From " + p + ": " + heading + "\n\n" + quoted_body(s.lines) + "\n\nCarried over once by qmr init from " +
                p + ", which the team does not read; that file is left as it was.";
    out.push_back(std::move(prop));
  }
  return out;
}

std::optional<Survey> survey_repository(const sys::Git& git, std::string_view name) {
  const fs::path dir = git.folder();
  const std::optional<SurveyScan> scan = scan_repository(git, name);
  if (!scan) return std::nullopt;

  Survey s;
  s.proposals = apply_survey_rules(*scan);
  s.history = read_history(git);
  // Has to stay ahead of the carried proposals: their evidence may lie in a busy folder as well,
  // and they are meant to have no colour.
  if (s.history) colour_proposals(s.proposals, *s.history);

  Carried carried = carry_instruction_files(dir, scan->instructions);
  for (SurveyProposal& p : carried.proposals) s.proposals.push_back(std::move(p));

  s.not_understood = not_understood_of(*scan);
  for (SurveyItem& i : carried.items) s.not_understood.push_back(std::move(i));
  s.found = found_of(*scan);
  s.understood = understood_of(*scan);
  return s;
}

// Walks the survey rather than the ids, so its order holds, an unknown id is ignored and a
// repeated one selects once. An empty list of ids selects nothing, unlike no list, which falls
// back to the defaults.
std::vector<SurveyProposal> select_proposals(const Survey* survey, const std::optional<std::vector<std::string>>& ids) {
  std::vector<SurveyProposal> out;
  if (!survey) return out;
  for (const SurveyProposal& p : survey->proposals) {
    const bool chosen = ids ? std::find(ids->begin(), ids->end(), p.id) != ids->end() : p.by_default;
    if (chosen) out.push_back(p);
  }
  return out;
}

}  // namespace qmr
