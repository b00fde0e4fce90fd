/*
 * Puts an import line at the top of a project's CLAUDE.md and can commit just that file.
 * add_import_line drives the rest: it scans, compares fingerprints, asks git about the file, then
 * reads it again and looks for links right before the write. When the commit fails, the earlier
 * bytes are put back, but only while the file still holds exactly what was written. Failures
 * travel as ImportLineError values, which text() turns into sentences.
 */
#include "core/claude_md_import.h"

#include <cerrno>
#include <variant>

#include "core/claude_md_scan.h"
#include "core/sys/git.h"
#include "core/os_error.h"
#include "core/sys/files.h"
#include "core/text.h"

namespace qmr {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

ImportLineError error_of(ImportLineError::Kind kind, std::string path, std::string line = {},
                         std::string link = {}, std::string reason = {}) {
  return ImportLineError{kind, std::move(path), std::move(line), std::move(link), std::move(reason)};
}

// The link decides the kind: for path CLAUDE.md a link CLAUDE.md gives IsLink, while for
// .claude/CLAUDE.md a link .claude gives ReachedThroughLink.
ImportLineError link_error(const std::string& path, const std::string& link, const std::string& line) {
  if (link == path) return error_of(ImportLineError::Kind::IsLink, path, line);
  return error_of(ImportLineError::Kind::ReachedThroughLink, path, line, link);
}

}  // namespace

std::string ImportLineError::text() const {
  switch (kind) {
    case Kind::NothingToAdd:
      return "there is no CLAUDE.md here without the line — nothing to add";
    case Kind::ChangedSinceShown:
      return path + " changed since it was shown — left alone; look at it and try again";
    case Kind::IsLink:
      return path + " is a link; add " + line + " where it points";
    case Kind::ReachedThroughLink:
      return path + " is reached through the link " + link + "; add " + line + " where it points";
    case Kind::NotWritten:
      return "could not write " + path + ": " + reason;
    case Kind::NotCommitted:
      return "could not commit " + line + " in " + path + ", so it was taken out again: " + reason;
  }
  return {};
}

std::string prepend_import_line(std::string_view bytes, std::string_view line) {
  std::string out;
  out.reserve(bytes.size() + line.size() + 5);
  if (bytes.substr(0, kBom.size()) == kBom) {
    out += kBom;
    bytes.remove_prefix(kBom.size());
  }
  out += line;
  // An empty file, or one without a line end, falls to "\n", so "Rules" becomes
  // "@AGENTS.md\nRules".
  out += bytes.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  out += bytes;
  return out;
}

Result<Unit, int> replace_file_content(const fs::path& file, std::string_view bytes) {
  switch (sys::path_kind(file)) {
    case sys::PathKind::Link:
      return err(ELOOP);
    case sys::PathKind::Folder:
    case sys::PathKind::Other:
      return err(EINVAL);
    default:
      return sys::replace_file(file, bytes);
  }
}

FileStanding file_tracked_and_clean(const sys::Git& repo, const std::string& rel) {
  auto tracked = repo.is_tracked(rel);
  // A query that fails counts as Untracked too, so add_import_line keeps the line but makes no
  // commit.
  if (!tracked || !*tracked) return FileStanding::Untracked;
  auto changed = repo.path_changed(rel);
  if (!changed) return FileStanding::StatusUnknown;
  return *changed ? FileStanding::HadChanges : FileStanding::Clean;
}

Result<Unit, std::string> commit_path(const sys::Git& repo, const std::string& rel,
                                      std::string_view message) {
  auto out = repo.commit_only(rel, std::string(message));
  if (!out) return err(sys::runner_words(out.error()));
  if (out->code == 0) return Unit{};
  std::string reason(text::trim(out->err_line));
  // A hook may fail without a word; say at least that the commit did not happen.
  if (reason.empty()) reason = "git commit exited " + std::to_string(out->code);
  return err(std::move(reason));
}

Result<ImportLineAdded, ImportLineError> add_import_line(const sys::Git& git,
                                                         const std::optional<std::string>& fingerprint,
                                                         bool commit) {
  using Kind = ImportLineError::Kind;
  const fs::path repo = git.folder();
  const ClaudeMdScan scan = scan_claude_md(repo);
  if (const auto* through = std::get_if<ClaudeMdThroughLink>(&scan)) {
    return err(link_error(through->path, through->link, through->line));
  }
  const auto* missing = std::get_if<ClaudeMdMissing>(&scan);
  if (!missing) return err(error_of(Kind::NothingToAdd, {}));
  const std::string& path = missing->path;
  const std::string& line = missing->line;

  // claude_md_fingerprint writes lower-case hex, so only the caller's value needs lowering.
  // Without a fingerprint this test is skipped, but the content test below still runs.
  if (fingerprint && text::ascii_lower(*fingerprint) != missing->fingerprint) {
    return err(error_of(Kind::ChangedSinceShown, path));
  }
  std::optional<FileStanding> standing;
  // Asked before the write, because afterwards the new line itself would show up as a change and
  // the file could not count as Clean.
  if (commit) standing = file_tracked_and_clean(git, path);

  const fs::path file = repo / fs::path(path);
  auto before = read_regular_file(file);
  if (!before) return err(error_of(Kind::NotWritten, path, {}, {}, os_error_text(before.error().errnum)));
  // The bytes just read must be those the scan judged, since they are written back under the new
  // line and restored after a failed commit.
  if (claude_md_fingerprint(*before) != missing->fingerprint) {
    return err(error_of(Kind::ChangedSinceShown, path));
  }
  // The scan found no link, but one may have appeared since, for instance in place of the .claude
  // folder; replace_file_content itself tests only the file's own place.
  if (auto link = first_link_on_path(repo, path)) return err(link_error(path, *link, line));

  const std::string written = prepend_import_line(*before, line);
  if (auto w = replace_file_content(file, written); !w) {
    return err(error_of(Kind::NotWritten, path, {}, {}, os_error_text(w.error())));
  }
  if (!commit) return ImportLineAdded{path, line, ImportCommit::NotAsked};
  // standing is set whenever commit is true, so it holds a value here. Apart from Clean, each case
  // leaves the line in the file uncommitted, so a user's own edits are not committed with it.
  switch (*standing) {
    case FileStanding::Clean: break;
    case FileStanding::HadChanges: return ImportLineAdded{path, line, ImportCommit::HadChanges};
    case FileStanding::Untracked: return ImportLineAdded{path, line, ImportCommit::Untracked};
    case FileStanding::StatusUnknown: return ImportLineAdded{path, line, ImportCommit::StatusUnknown};
  }
  auto committed = commit_path(git, path, kImportCommitMessage);
  if (committed) return ImportLineAdded{path, line, ImportCommit::Committed};

  // Take the line out again, but only from the file exactly as written: a file somebody
  // changed since is left alone, and then the line was not taken out.
  if (!read_equals(read_regular_file(file), written)) {
    return err(error_of(Kind::ChangedSinceShown, path));
  }
  // The saved bytes go back whole rather than by cutting the line off, so the mark and line ends
  // return unchanged.
  if (auto w = replace_file_content(file, *before); !w) {
    return err(error_of(Kind::NotWritten, path, {}, {}, os_error_text(w.error())));
  }
  return err(error_of(Kind::NotCommitted, path, line, {}, committed.error()));
}

}  // namespace qmr
