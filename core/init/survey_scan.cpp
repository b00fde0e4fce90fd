/*
 * Builds a SurveyScan from the names git lists, without opening the listed files. scan_repository
 * gathers git's files, worktrees and branches into a ScanListing; scan_listing does the rest and
 * also works on fixed text. File names are filtered, capped and then sorted, in that order, before
 * classify sees them one at a time. classify appends some findings straight to the scan, which
 * therefore come out in sorted order, and puts others into the sets of Collected, where many files
 * give one entry. The disk is consulted only for the .worktrees folder, for resolving paths and
 * for CLAUDE.md.
 */
#include "core/init/survey_scan.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "core/claude_md_scan.h"
#include "core/sys/git.h"
#include "core/text.h"

namespace qmr {

namespace fs = std::filesystem;

namespace {

// A hostile local configuration must not run a program during this read-only look
// (core.fsmonitor names a program that ls-files would start).
const std::vector<std::string> kAgentBranches = {"refs/heads/agent",  "refs/heads/agents",
                                                 "refs/heads/claude", "refs/heads/codex",
                                                 "refs/heads/cursor", "refs/heads/copilot"};

// The result holds views, so the text behind the table must outlive it. The callers pass constants
// from the header, which live as long as the program.
std::vector<std::string_view> words_of(std::string_view table) {
  std::vector<std::string_view> out;
  for (std::string_view w : text::split_white_space(table)) out.push_back(w);
  return out;
}

std::unordered_set<std::string_view> word_set(std::string_view table) {
  auto w = words_of(table);
  return {w.begin(), w.end()};
}

// Lines split at "\n", a "\r" before it removed; no empty last line.
std::vector<std::string_view> lines_of(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t lf = s.find('\n', pos);
    std::string_view l = s.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    // A "\r" belongs to the line ending only when a "\n" follows: "a\r\nb\r" gives "a" and "b\r".
    if (lf != std::string_view::npos && !l.empty() && l.back() == '\r') l.remove_suffix(1);
    out.push_back(l);
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
  return out;
}

fs::path canonical_or_same(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  // A path that cannot be resolved, such as a registered worktree whose folder is gone, is kept as
  // written, so it can still be listed and compared.
  return ec ? p : c;
}

std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const fs::path& c : p) {
    // Iterating a path that ends in a slash yields an empty last element. Dropping it makes "a/b/"
    // and "a/b" compare equal.
    if (!c.empty()) out.push_back(c);
  }
  return out;
}

// Compares whole components, so "/repo-old/x" does not begin with "/repo" although its text does.
// The size test comes first because std::equal would otherwise read past the end of the shorter
// path.
bool begins_with_path(const fs::path& p, const fs::path& prefix) {
  const auto a = components(p), b = components(prefix);
  return b.size() <= a.size() && std::equal(b.begin(), b.end(), a.begin());
}

bool ends_with_path(const fs::path& p, const fs::path& suffix) {
  const auto a = components(p), b = components(suffix);
  return b.size() <= a.size() && std::equal(b.rbegin(), b.rend(), a.rbegin());
}

bool same_path(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

// Looks only at the last two components. With the name "proj", any path ending in
// ".worktrees/proj-reviewer" counts as own, wherever its parent folder lies.
bool is_own_worktree(const fs::path& p, std::string_view name) {
  for (std::string_view role : kOwnRoles) {
    const fs::path own = fs::path(".worktrees") / (std::string(name) + "-" + std::string(role));
    if (ends_with_path(p, own)) return true;
  }
  return false;
}

// Without a slash, find gives npos and the whole name comes back. A caller that wants a folder
// must check for a slash first, as classify does.
std::string_view first_component(std::string_view name) {
  return name.substr(0, name.find('/'));
}

std::string_view file_name_of(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

std::string_view folder_part_of(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : name.substr(0, slash);
}

struct Language {
  std::string_view name;
  std::vector<std::string_view> extensions;
};

// Parsed once, on first use. The entry "ts,tsx:TypeScript" becomes the name "TypeScript" with the
// extensions "ts" and "tsx", in that order.
const std::vector<Language>& language_table() {
  static const std::vector<Language> table = [] {
    std::vector<Language> out;
    for (std::string_view entry : words_of(kLanguages)) {
      const std::size_t colon = entry.find(':');
      if (colon == std::string_view::npos) continue;
      out.push_back({entry.substr(colon + 1), text::split_at(entry.substr(0, colon), ',')});
    }
    return out;
  }();
  return table;
}

// The extension of a name's last component: after its last ".", none when it has no "."
// or its only "." is its first character.
std::optional<std::string_view> extension_of(std::string_view name) {
  const std::string_view last = file_name_of(name);
  // In ".." the last dot is at index 1, so without this test it would pass as a name with an empty
  // extension.
  if (last.empty() || last == "..") return std::nullopt;
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return last.substr(dot + 1);
}

std::vector<LanguageCount> count_languages(const std::vector<std::string>& names) {
  const auto& table = language_table();
  // Maps an extension to its language's index and its own index within that language, so one
  // lookup serves both the file count and the seen flag. The match is exact in case: "main.RS" is
  // not counted as Rust.
  std::unordered_map<std::string_view, std::pair<std::size_t, std::size_t>> by_ext;
  for (std::size_t l = 0; l < table.size(); ++l) {
    for (std::size_t e = 0; e < table[l].extensions.size(); ++e) by_ext.emplace(table[l].extensions[e], std::make_pair(l, e));
  }
  std::vector<std::size_t> files(table.size(), 0);
  std::vector<std::vector<bool>> seen(table.size());
  for (std::size_t l = 0; l < table.size(); ++l) seen[l].assign(table[l].extensions.size(), false);
  for (const std::string& n : names) {
    const auto ext = extension_of(n);
    if (!ext) continue;
    const auto it = by_ext.find(*ext);
    if (it == by_ext.end()) continue;
    ++files[it->second.first];
    seen[it->second.first][it->second.second] = true;
  }
  std::vector<LanguageCount> out;
  for (std::size_t l = 0; l < table.size(); ++l) {
    if (files[l] == 0) continue;
    LanguageCount c{std::string(table[l].name), {}, files[l]};
    // Walks the table rather than the names, so the extensions keep table order: "x.tsx" listed
    // before "y.ts" still gives "ts", "tsx".
    for (std::size_t e = 0; e < table[l].extensions.size(); ++e) {
      if (seen[l][e]) c.extensions.emplace_back(table[l].extensions[e]);
    }
    out.push_back(std::move(c));
  }
  // Equal counts are ordered by name, which makes the cut below repeatable: which languages
  // survive does not depend on the order of the names.
  std::sort(out.begin(), out.end(), [](const LanguageCount& a, const LanguageCount& b) {
    if (a.files != b.files) return a.files > b.files;
    return a.name < b.name;
  });
  if (out.size() > kMaxLanguages) out.resize(kMaxLanguages);
  return out;
}

bool ci_matches(std::string_view word, std::string_view name) {
  const std::size_t star = word.find('*');
  if (star == std::string_view::npos) return word == name;
  const std::string_view before = word.substr(0, star), after = word.substr(star + 1);
  if (name.substr(0, before.size()) != before) return false;
  const std::string_view rest = name.substr(before.size());
  return rest.find('/') == std::string_view::npos && rest.size() >= after.size() &&
         rest.substr(rest.size() - after.size()) == after;
}

// The CI words stay a list because a word may hold a "*" and has to be tried against the name; the
// others are matched whole and can be hashed.
struct Tables {
  std::unordered_set<std::string_view> instruction = word_set(kInstructionFiles);
  std::vector<std::string_view> ci = words_of(kCiFiles);
  std::unordered_set<std::string_view> checks = word_set(kCheckFiles);
  std::unordered_set<std::string_view> interface = word_set(kInterfaceFiles);
  std::unordered_set<std::string_view> desktop = word_set(kDesktopFiles);
};

struct Collected {
  std::set<std::string> folders, instructions, migrations;
};

// The blocks are independent, so one name can land in several lists: "src-tauri/tauri.conf.json"
// gives both a folder and a desktop entry.
void classify(const std::string& name, const Tables& t, SurveyScan& scan, Collected& c) {
  const std::string_view file = file_name_of(name);
  const std::string_view folder_part = folder_part_of(name);

  // A name without a slash is a file at the top and gives no folder. Folders starting with a dot,
  // such as .github, are left out too.
  if (name.find('/') != std::string::npos) {
    const std::string_view top = first_component(name);
    if (top.empty() || top[0] != '.') c.folders.emplace(top);
  }

  for (const BuildFileKind& b : kBuildFiles) {
    if (file == b.file) scan.build_files.push_back({name, std::string(b.stack)});
  }

  const std::vector<std::string_view> parts = text::split_at(name, '/');
  // The last part is the file's own name, so a plain file called ".claude" is not taken for a
  // folder. The subtraction needs at least one part; scan_listing drops empty names before this.
  const std::size_t folder_count = parts.size() - 1;
  std::optional<std::size_t> claude_at;
  for (std::size_t i = 0; i < folder_count; ++i) {
    if (parts[i] == ".claude") {
      claude_at = i;
      break;
    }
  }
  // The outermost .claude folder stands for everything below it: ".claude/CLAUDE.md" and
  // ".claude/settings.json" both insert ".claude/", which the set keeps once.
  if (claude_at) {
    std::string p;
    for (std::size_t i = 0; i <= *claude_at; ++i) {
      p += parts[i];
      p += '/';
    }
    c.instructions.insert(std::move(p));
  } else {
    // The table's names count at every depth, but the Copilot file only at this exact path, so
    // "docs/copilot-instructions.md" is not an instruction file.
    bool instruction = t.instruction.count(file) > 0 || name == ".github/copilot-instructions.md";
    for (std::size_t i = 0; i < folder_count && !instruction; ++i) {
      if (parts[i] == ".clinerules") instruction = true;
      if (i + 1 < folder_count && parts[i] == ".cursor" && parts[i + 1] == "rules") instruction = true;
    }
    if (instruction) c.instructions.insert(name);
  }

  for (std::string_view w : t.ci) {
    if (ci_matches(w, name)) {
      scan.ci.push_back(name);
      break;
    }
  }

  // At most two folders deep: "a/b/Makefile" is kept, "a/b/c/Makefile" is not.
  if (std::count(name.begin(), name.end(), '/') <= 2 && t.checks.count(file) > 0) scan.checks.push_back(name);

  const std::vector<std::string_view> folders = text::split_at(folder_part, '/');
  std::optional<std::size_t> end;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (folders[i] == "migrate" || folders[i] == "migrations") {
      end = i;
      break;
    }
  }
  // The two-folder form is tried only when no single folder name matched. Either way the path is
  // cut after the matching folder, so "db/migrations/001.sql" and "db/migrations/002.sql" share
  // the entry "db/migrations/".
  if (!end) {
    for (std::size_t i = 0; i + 1 < folders.size(); ++i) {
      if (folders[i] == "alembic" && folders[i + 1] == "versions") {
        end = i + 1;
        break;
      }
    }
  }
  if (end) {
    std::string p;
    for (std::size_t i = 0; i <= *end; ++i) {
      p += folders[i];
      p += '/';
    }
    c.migrations.insert(std::move(p));
  }

  // Interface files are matched by their last component at any depth, desktop files by their full
  // path from the repository's top.
  if (t.interface.count(file) > 0) scan.interface.push_back(name);
  if (t.desktop.count(name) > 0) scan.desktop.push_back(name);
}

std::vector<fs::path> registered_worktrees(std::string_view listing) {
  std::vector<fs::path> out;
  constexpr std::string_view kPrefix = "worktree ";
  for (std::string_view l : lines_of(listing)) {
    // Lines with another start, such as HEAD and branch in git's porcelain output, are ignored, so
    // the shorter text scan_repository makes reads the same way.
    if (l.substr(0, kPrefix.size()) == kPrefix) out.push_back(canonical_or_same(fs::path(std::string(l.substr(kPrefix.size())))));
  }
  return out;
}

std::vector<ForeignWorktree> foreign_worktrees(const fs::path& repo, std::string_view name,
                                               std::string_view listing) {
  const std::vector<fs::path> registered = registered_worktrees(listing);
  std::vector<ForeignWorktree> out;

  std::error_code ec;
  // When .worktrees does not exist, the error code is set and the loop is skipped; a later read
  // error ends it in the same way. Neither throws.
  fs::directory_iterator it(repo / ".worktrees", ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string entry = text::lossy_utf8(it->path().filename().native());
    if (entry.empty() || entry[0] == '.') continue;
    const fs::path path = repo / ".worktrees" / it->path().filename();
    if (is_own_worktree(path, name)) continue;
    // Both sides are resolved before comparing, so a symbolic link on the way to the repository
    // does not make a registered worktree look unregistered.
    const fs::path real = canonical_or_same(path);
    const bool known = std::any_of(registered.begin(), registered.end(),
                                   [&](const fs::path& r) { return same_path(r, real); });
    out.push_back({".worktrees/" + entry, known});
  }

  const fs::path root = canonical_or_same(repo);
  for (const fs::path& r : registered) {
    // Leaves out the repository's own main worktree and everything below it, so an entry the first
    // loop already reported from .worktrees is not listed twice.
    if (begins_with_path(r, root) || is_own_worktree(r, name)) continue;
    out.push_back({text::lossy_utf8(r.native()), true});
  }
  // A directory is read in no particular order; sorting makes the result repeatable.
  std::stable_sort(out.begin(), out.end(),
                   [](const ForeignWorktree& a, const ForeignWorktree& b) { return a.path < b.path; });
  return out;
}

}  // namespace

bool survey_printable(std::string_view s) {
  // Decoding comes first because the bytes 0x80 to 0x9F also occur inside ordinary UTF-8
  // characters, and a test on single bytes would refuse those.
  for (char32_t c : text::decode(s)) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) return false;
  }
  return true;
}

// When the scan says the import is there, the first existing path in kClaudeMdFiles order is
// reported. An outcome not handled here, or no existing file, gives None.
ClaudeMdPresence claude_md_presence(const fs::path& repo) {
  using Kind = ClaudeMdPresence::Kind;
  const ClaudeMdScan scan = scan_claude_md(repo);
  if (const auto* m = std::get_if<ClaudeMdMissing>(&scan)) return {Kind::LacksLine, m->path};
  if (const auto* t = std::get_if<ClaudeMdThroughLink>(&scan)) return {Kind::ThroughLink, t->path};
  if (std::holds_alternative<ClaudeMdReads>(scan)) {
    std::error_code ec;
    for (const ClaudeMdFile& f : kClaudeMdFiles) {
      if (fs::exists(repo / fs::path(std::string(f.path)), ec)) return {Kind::Imported, std::string(f.path)};
    }
  }
  return {Kind::None, {}};
}

std::optional<SurveyScan> scan_repository(const sys::Git& git, std::string_view name) {
  std::string files;
  auto listed = git.list_files(std::nullopt, [&files](std::string_view name) {
    files.append(name);
    // Names are joined by NUL because a file name may contain a newline but never a NUL;
    // scan_listing splits at the same character.
    files.push_back('\0');
    return false;
  });
  if (!listed) return std::nullopt;
  // Whatever git cannot list of the worktrees and branches is left out of the scan.
  std::string worktrees;
  if (auto paths = git.worktrees())
    for (const std::string& path : *paths) worktrees += "worktree " + text::lossy_utf8(path) + "\n";
  auto branches = git.list_refs("%(refname:short)", kAgentBranches);
  return scan_listing(git.folder(), name,
                      ScanListing{text::lossy_utf8(files), std::move(worktrees),
                                  branches ? text::lossy_utf8(*branches) : std::string()});
}

SurveyScan scan_listing(const fs::path& repo, std::string_view name, const ScanListing& listing) {
  SurveyScan scan;
  std::vector<std::string> names;
  std::size_t printable = 0;
  for (std::string_view n : text::split_at(listing.files, '\0')) {
    // Dropped before counting, so files below .worktrees affect neither the cap nor the
    // unprintable count.
    if (n.empty() || first_component(n) == ".worktrees") continue;
    if (!survey_printable(n)) {
      ++scan.unprintable;
      continue;
    }
    // Counting goes on after the cap is reached. That is how exactly 100000 names, not capped, are
    // told from 100001, capped.
    ++printable;
    if (names.size() < kMaxScannedNames) names.emplace_back(n);
  }
  scan.capped = printable > kMaxScannedNames;
  std::sort(names.begin(), names.end());

  for (ForeignWorktree& w : foreign_worktrees(repo, name, listing.worktrees)) {
    if (survey_printable(w.path)) {
      scan.worktrees.push_back(std::move(w));
    } else {
      // The same counter serves files, worktrees and branches, so it tells how many entries were
      // withheld but not of which sort.
      ++scan.unprintable;
    }
  }

  for (std::string_view b : lines_of(listing.branches)) {
    if (survey_printable(b)) {
      scan.branches.emplace_back(b);
    } else {
      ++scan.unprintable;
    }
  }

  scan.languages = count_languages(names);
  static const Tables tables;
  Collected c;
  for (const std::string& n : names) classify(n, tables, scan, c);
  scan.folders.assign(c.folders.begin(), c.folders.end());
  scan.instructions.assign(c.instructions.begin(), c.instructions.end());
  scan.migrations.assign(c.migrations.begin(), c.migrations.end());

  // Looks at the disk rather than the listing, so the answer does not depend on whether git lists
  // the file.
  scan.claude_md = claude_md_presence(repo);
  return scan;
}

}  // namespace qmr
