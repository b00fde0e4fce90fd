/*
 * Finds out whether a project's CLAUDE.md files bring in AGENTS.md, and words what stands in the
 * way when they do not. scan_claude_md is the core: it reads the candidate files, looks for the
 * import line outside fenced code and code spans, and answers with a variant. claude_md_shadows
 * turns the link and absent answers into notices, while claude_md_findings climbs from a folder to
 * the repository root and reports on both. Nothing here writes to disk, and the scan passes over
 * files it cannot read.
 */
#include "core/claude_md_scan.h"

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "core/sys/files.h"
#include "core/text.h"

namespace qmr {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The file name as UTF-8 text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const fs::path& p) { return text::lossy_utf8(p.native()); }

std::optional<fs::path> canonical_or_none(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

std::size_t run_length(std::string_view s, std::size_t from, char c) {
  std::size_t n = 0;
  while (from + n < s.size() && s[from + n] == c) ++n;
  return n;
}

struct Fence {
  char c = 0;
  std::size_t len = 0;
};

// A line that opens or closes a fence: fewer than 4 bytes of leading white space, then a
// run of at least three backquotes or tildes. Answers the run and what follows it.
std::optional<std::pair<Fence, std::string_view>> fence_line(std::string_view line) {
  std::string_view rest = text::trim_start(line);
  // Three leading blanks still make a fence, four do not. A tab counts as one byte here.
  if (line.size() - rest.size() >= 4 || rest.empty()) return std::nullopt;
  const char c = rest[0];
  if (c != '`' && c != '~') return std::nullopt;
  const std::size_t n = run_length(rest, 0, c);
  if (n < 3) return std::nullopt;
  return std::make_pair(Fence{c, n}, rest.substr(n));
}

// The line with each inline code span (a run of N backquotes up to the next run of exactly
// N) replaced by one space. A run without its partner stays as text.
std::string without_code_spans(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] != '`') {
      out += line[i++];
      continue;
    }
    const std::size_t n = run_length(line, i, '`');
    std::size_t k = i + n;
    std::optional<std::size_t> close;
    while (k < line.size()) {
      if (line[k] != '`') {
        ++k;
        continue;
      }
      const std::size_t m = run_length(line, k, '`');
      // Only an equal run closes, so in "``a`b``" the single backquote is passed over and the last
      // two close.
      if (m == n) {
        close = k;
        break;
      }
      k += m;
    }
    if (close) {
      // The space keeps both sides apart: "x`y`z" becomes "x z", not "xz", so taking a span out
      // cannot form a word that was not there.
      out += ' ';
      i = *close + n;
    } else {
      // The whole run is copied at once; going on from its second backquote would let a shorter
      // run find a partner.
      out.append(line.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string shadow_above_sentence(const std::string& path) {
  return path + ", above this repository, keeps Claude Code from reading AGENTS.md — qmr leaves it alone";
}

}  // namespace

Result<std::string, ReadFileError> read_regular_file(const fs::path& file) {
  // A pipe in the working tree cannot hold the scan up: only regular files are read.
  auto bytes = sys::read_bounded_file(file, sys::kTextFileLimit);
  if (bytes) return std::move(*bytes);
  int e = bytes.error().errnum;
  // When the read gives no errno, EISDIR or EINVAL fills in, so that add_import_line has a reason
  // to put into words.
  if (e == 0) e = sys::path_kind(file, true) == sys::PathKind::Folder ? EISDIR : EINVAL;
  return err(ReadFileError{e});
}

bool has_import_line(std::string_view t, std::string_view line) {
  // Left in place, the mark would stick to the first word, and an import at the very start would
  // not match.
  if (t.substr(0, kBom.size()) == kBom) t.remove_prefix(kBom.size());
  const bool also_dot = line == "@AGENTS.md";
  std::optional<Fence> open;
  std::size_t pos = 0;
  while (pos < t.size()) {
    const std::size_t lf = t.find('\n', pos);
    std::string_view l = t.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    pos = lf == std::string_view::npos ? t.size() : lf + 1;
    if (lf != std::string_view::npos && !l.empty() && l.back() == '\r') l.remove_suffix(1);

    const auto fence = fence_line(l);
    if (open) {
      // A fence opened by four tildes is not closed by three, by backquotes, or by tildes with
      // text after them; such lines are content. A fence left open hides everything to the end of
      // the text.
      if (fence && fence->first.c == open->c && fence->first.len >= open->len &&
          text::is_blank(fence->second)) {
        open.reset();
      }
      continue;
    }
    if (fence) {
      open = fence->first;
      continue;
    }
    const std::string plain = without_code_spans(l);
    for (std::string_view w : text::split_white_space(plain)) {
      // Whole words are compared, so the import may stand amid other text, but "@AGENTS.md." with
      // a full stop does not match.
      if (w == line || (also_dot && w == "@./AGENTS.md")) return true;
    }
  }
  return false;
}

std::string claude_md_fingerprint(std::string_view bytes) {
  // This is 64-bit FNV-1a: xor the byte in, then multiply, with unsigned wrap-around as part of
  // the method. Empty input leaves the start value and gives cbf29ce484222325.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 0x100000001b3ULL;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  // Digits are filled from the right, lowest four bits first, so small values keep their leading
  // zeros.
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kHex[h & 0xF];
    h >>= 4;
  }
  return out;
}

std::optional<std::string> is_symlink_at(const fs::path& root, std::string_view prefix) {
  const fs::path p = root / fs::path(std::string(prefix));
  if (sys::path_kind(p) == sys::PathKind::Link) return std::string(prefix);
  return std::nullopt;
}

// Goes from the outermost folder inward: for .claude/CLAUDE.md it tests .claude, then the whole
// path, and answers the first link met. The root itself is not tested.
std::optional<std::string> first_link_on_path(const fs::path& root, std::string_view rel) {
  for (std::size_t i = 0; i < rel.size(); ++i) {
    if (rel[i] != '/') continue;
    if (auto link = is_symlink_at(root, rel.substr(0, i))) return link;
  }
  return is_symlink_at(root, rel);
}

ClaudeMdScan scan_claude_md(const fs::path& repo) {
  const std::optional<fs::path> agents = canonical_or_none(repo / "AGENTS.md");
  std::optional<ClaudeMdScan> candidate;
  for (const ClaudeMdFile& f : kClaudeMdFiles) {
    const fs::path file = repo / fs::path(std::string(f.path));
    auto bytes = read_regular_file(file);
    if (!bytes) continue;
    // The test on agents comes first because two empty optionals compare equal, and a missing
    // AGENTS.md must not pass as a match. A CLAUDE.md that links to AGENTS.md counts as reading
    // it.
    if (agents && canonical_or_none(file) == agents) return ClaudeMdReads{};
    if (has_import_line(text::lossy_utf8(*bytes), f.line)) return ClaudeMdReads{};
    // The first candidate is kept, yet the loop goes on, as a later file that reads AGENTS.md
    // overrules it.
    if (candidate) continue;
    if (auto link = first_link_on_path(repo, f.path)) {
      candidate = ClaudeMdThroughLink{std::string(f.path), *link, std::string(f.line)};
    } else {
      // Taken from the raw bytes, not the UTF-8 text made for the search, since add_import_line
      // compares it with the bytes it reads again.
      candidate = ClaudeMdMissing{std::string(f.path), std::string(f.line),
                                  claude_md_fingerprint(*bytes)};
    }
  }
  if (candidate) return *candidate;
  return ClaudeMdAbsent{};
}

std::vector<ClaudeMdShadow> claude_md_shadows(const fs::path& repo) {
  std::vector<ClaudeMdShadow> out;
  const ClaudeMdScan scan = scan_claude_md(repo);
  if (const auto* through = std::get_if<ClaudeMdThroughLink>(&scan)) {
    if (through->link == through->path) {
      out.push_back({through->path,
                     through->path + " is a link; add " + through->line + " where it points",
                     "shadow-link",
                     {{"line", through->line}, {"path", through->path}}});
    } else {
      out.push_back({through->path,
                     through->path + " is reached through the link " + through->link + "; add " +
                         through->line + " where it points",
                     "shadow-through-link",
                     {{"line", through->line}, {"path", through->path}, {"through", through->link}}});
    }
    return out;
  }
  // A missing line is no shadow; claude_md_findings reports that case itself. Past this point the
  // scan could read no CLAUDE.md in the repository.
  if (!std::holds_alternative<ClaudeMdAbsent>(scan)) return out;

  if (auto local = read_regular_file(repo / "CLAUDE.local.md")) {
    if (!has_import_line(text::lossy_utf8(*local), "@AGENTS.md")) {
      out.push_back({"CLAUDE.local.md",
                     "CLAUDE.local.md has no line @AGENTS.md, so Claude Code does not read "
                     "AGENTS.md — it is your own file; add the line yourself",
                     "shadow-local",
                     {}});
    }
  }
  const fs::path start = canonical_or_none(repo).value_or(repo);
  fs::path dir = start;
  // Ends at the file system root, whose parent is itself. The step up comes before the look, so
  // files in the repository's own folder are not reported as above it.
  while (dir.has_parent_path() && dir.parent_path() != dir) {
    dir = dir.parent_path();
    for (const char* name : {"CLAUDE.md", "CLAUDE.local.md"}) {
      const fs::path file = dir / name;
      if (!sys::is_file(file)) continue;
      const std::string p = path_text(file);
      out.push_back({p, shadow_above_sentence(p), "shadow-above", {{"path", p}}});
    }
  }
  return out;
}

std::optional<fs::path> find_repository_root(const fs::path& dir) {
  std::error_code ec;
  fs::path d = fs::canonical(dir, ec);
  if (ec) {
    // A folder that does not exist cannot be made canonical, so the path is tidied by its text
    // alone, and ".." is folded without regard to links.
    d = fs::absolute(dir, ec);
    if (ec) return std::nullopt;
    d = d.lexically_normal();
  }
  for (;;) {
    // Takes .git as a file or a folder, as linked worktrees have a file there. An error counts as
    // not found, and the climb goes on.
    if (fs::exists(d / ".git", ec)) return d;
    if (!d.has_parent_path() || d.parent_path() == d) return std::nullopt;
    d = d.parent_path();
  }
}

std::vector<ClaudeMdFinding> claude_md_findings(const fs::path& dir) {
  std::vector<ClaudeMdFinding> out;
  const std::optional<fs::path> root = find_repository_root(dir);
  if (!root) return out;
  if (!sys::is_file(*root / "AGENTS.md")) return out;
  const ClaudeMdScan scan = scan_claude_md(*root);
  if (const auto* missing = std::get_if<ClaudeMdMissing>(&scan)) {
    out.push_back({missing->path + " has no line " + missing->line +
                       ", so Claude Code never reads this project's AGENTS.md",
                   "run `qmr doctor --fix` — it adds the line at the top and commits it if the "
                   "file had no other changes",
                   false});
    return out;
  }
  // Reached only when no line was reported missing, so a project gets either that one finding or
  // the shadow notices, never both.
  for (const ClaudeMdShadow& s : claude_md_shadows(*root)) {
    out.push_back({s.sentence,
                   "qmr does not write this file — change it yourself, then run `qmr doctor` "
                   "again",
                   true});
  }
  return out;
}

}  // namespace qmr
