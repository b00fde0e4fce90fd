/*
 * Turns an event into a line and commits it to the actor's log. append_event reads the tip, its
 * tree and the last chunk, writes a new blob, tree and commit, and moves the ref only from the tip
 * it read. If another writer moved the ref first, it starts over from the new tip, and the objects
 * of the lost attempt stay unreferenced. append_event does not take LogWriteLock itself; a caller
 * that wants writers to queue must hold one around the call.
 */
#include "core/provider/git/append.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/provider/git/logs.h"
#include "core/sys/files.h"
#include "core/text.h"

namespace qmr {
namespace {

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

// An unterminated last line is not counted.
std::size_t line_feeds(std::string_view s) {
  return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
}

std::string first_line_trimmed(const std::string& s) {
  return trimmed(std::string_view(s).substr(0, s.find('\n')));
}

// The actor becomes part of a lock file's name, so slashes, dots and upper case are ruled out.
bool plain_actor(std::string_view actor) {
  return !actor.empty() && std::all_of(actor.begin(), actor.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

}  // namespace

std::optional<std::string> common_git_dir(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path dot_git = fs::path(dir) / ".git";
  auto status = fs::status(dot_git, ec);
  if (ec) return std::nullopt;
  if (fs::is_directory(status)) return dot_git.string();
  if (!fs::is_regular_file(status)) return std::nullopt;
  auto pointer = sys::read_bounded(dot_git.string(), sys::kMarkerFileLimit);
  if (!pointer) return std::nullopt;
  std::string line = first_line_trimmed(*pointer);
  if (line.rfind("gitdir:", 0) != 0) return std::nullopt;
  // Skips the seven characters of "gitdir:". For example, /r/wt/.git holding "gitdir:
  // ../main/.git/worktrees/wt" is resolved against /r/wt, and a "commondir" of "../.." then leads
  // to /r/main/.git.
  fs::path git_dir = trimmed(std::string_view(line).substr(7));
  if (git_dir.is_relative()) git_dir = fs::path(dir) / git_dir;
  // A linked worktree's own folder names the folder the repository's refs live in.
  if (auto common = sys::read_bounded((git_dir / "commondir").string(), sys::kMarkerFileLimit)) {
    fs::path shared = first_line_trimmed(*common);
    if (shared.is_relative()) shared = git_dir / shared;
    return shared.lexically_normal().string();
  }
  // Without a "commondir" file, as in a submodule, the folder pointed to is itself the common one.
  return git_dir.string();
}

// Does not report failure: when the folder is not found or the lock is not obtained, the returned
// object holds nothing, and only held() tells.
LogWriteLock LogWriteLock::acquire(const std::string& dir, std::string_view actor) {
  auto common = common_git_dir(dir);
  if (!common) return LogWriteLock(std::nullopt);
  // Actors whose ids are not plain share one lock file, so they wait for each other although their
  // logs differ.
  std::string name = plain_actor(actor) ? "qmr-log-" + std::string(actor) + ".lock" : "qmr-log.lock";
  auto lock = sys::LockFile::hold(*common + "/" + name, {kLogLockWait, std::chrono::milliseconds(10)});
  if (!lock) return LogWriteLock(std::nullopt);
  return LogWriteLock(std::move(*lock));
}

std::string log_ref(std::string_view actor) { return std::string(kLogRefPrefix) + std::string(actor); }

Result<std::string, LogError> stored_line(const Event& event) {
  auto line = event_line(event);
  if (!line) return err(std::move(line.error()));
  auto sig = event.body.find("sig");
  if (sig == event.body.end()) return std::move(*line);
  // Joined by hand: "sig" goes after the signed line's own bytes, not in key order, so that
  // cutting it off gives back exactly what was signed.
  std::string out = std::move(*line);
  // Removes the closing brace, so {"a":1} with the signature "x" becomes {"a":1,"sig":"x"}. This
  // needs event_line to end in that brace and to hold at least one field, or the comma would
  // follow the opening brace.
  out.pop_back();
  out += ",\"sig\":";
  out += json::write_sorted(sig->second);
  out += '}';
  return out;
}

Result<std::optional<std::string>, LogError> ref_tip(const sys::Git& git, const std::string& ref) {
  return logged(git.rev_parse(ref));
}

// Git cannot have both refs/qmr/log/a and refs/qmr/log/a/b. The slash added to the ref keeps a
// neighbour such as refs/qmr/log/ab from matching, and the first ref found is enough to explain
// the failure.
Result<std::optional<std::string>, LogError> ref_directory_clash(const sys::Git& git,
                                                                 const std::string& ref) {
  auto out = logged(git.list_refs("%(refname)", ref + "/"));
  if (!out) return err(std::move(out.error()));
  std::string_view rest = *out;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string line = trimmed(rest.substr(0, nl));
    if (!line.empty()) return std::optional<std::string>(std::move(line));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return std::optional<std::string>();
}

Result<AppendedTip, LogError> append_event(const sys::Git& git, const std::string& log_actor,
                                           const Event& event,
                                           std::optional<std::optional<std::string>> seen_tip) {
  // Checked before anything is written, so an event cannot land in another actor's log.
  if (event.actor != log_actor) return err(LogError::foreign_event(event.actor, log_actor));
  auto made = stored_line(event);
  if (!made) return err(std::move(made.error()));
  const std::string line = std::move(*made);
  const std::string ref = log_ref(log_actor);

  // The commit carries the log's own identity, whatever identity the environment names.
  const sys::GitIdentity identity{std::string(kLogAuthorName), std::string(kLogAuthorEmail)};

  for (uint32_t attempt = 0;;) {
    Result<std::optional<std::string>, LogError> old_tip = std::optional<std::string>();
    if (seen_tip) {
      old_tip = std::move(*seen_tip);
      // Moving out of the optional leaves it engaged, so without the reset a retry would use the
      // moved-from value instead of asking git for the current tip.
      seen_tip.reset();
    } else {
      old_tip = ref_tip(git, ref);
    }
    if (!old_tip) return err(std::move(old_tip.error()));

    std::vector<TreeEntry> entries;
    // For a new log the entries stay empty, which leads to chunk number 1 below and a commit
    // without parents.
    if (*old_tip) {
      auto listed = log_tree(git, **old_tip);
      if (!listed) {
        // git's own text for a commit gc removed names no log and no way out.
        auto present = git.has_object(**old_tip);
        if (present && !*present) return err(LogError::missing_tip(ref, **old_tip, ""));
        return err(std::move(listed.error()));
      }
      entries = std::move(*listed);
      // Something other than a file under a chunk's name stops the append before anything is
      // written. Entries with other names are left alone and carried into the next tree.
      for (const TreeEntry& e : entries) {
        if (e.type != "blob" && chunk_number(e.name))
          return err(LogError::not_event_file(ref, e.name, e.type));
      }
    }

    uint32_t number = 1;
    std::string file_name;
    std::string content;
    auto chunks = chunk_files(entries);
    if (chunks.empty()) {
      content = line + "\n";
    } else {
      // Relies on chunk_files listing the chunks by rising number, so that the last one is the
      // newest.
      const auto& [last_number, last] = chunks.back();
      auto old = logged(git.read_blob(last.object));
      if (!old) return err(std::move(old.error()));
      const std::string& before = *old;
      // The limits apply to the chunk before the new line joins it. One of exactly 65535 bytes
      // still takes a line and ends up larger; one with 199 line feeds takes a line, and one with
      // 200 does not. A chunk that is not valid UTF-8 is kept as it is and a new one begun.
      if (before.size() > kChunkMaxBytes || !text::is_valid_utf8(before) ||
          line_feeds(before) >= kChunkMaxLines) {
        // Adding one to the largest number would wrap to 0 and put the newest line in the lowest
        // chunk.
        if (last_number == UINT32_MAX)
          return err(LogError::write(ref + " cannot grow: its last chunk, " + last.name +
                                     ", is full and no chunk number comes after it"));
        number = last_number + 1;
        content = line + "\n";
      } else {
        // The line joins the last chunk under the name it already has, whatever its form.
        number = last_number;
        file_name = last.name;
        content = before;
        // Ends an unterminated last line first, or two events would run together on one line.
        if (!content.empty() && content.back() != '\n') content += '\n';
        content += line;
        content += '\n';
      }
    }
    if (file_name.empty()) file_name = chunk_file_name(number);

    auto blob = logged(git.write_blob(content));
    if (!blob) return err(std::move(blob.error()));
    ++attempt;

    // The new tree starts with each entry except the chunk being rewritten; leaving one out would
    // drop it from the log's current state.
    std::vector<TreeEntry> next;
    for (const TreeEntry& e : entries)
      if (e.name != file_name) next.push_back(e);
    next.push_back(TreeEntry{"100644", "blob", std::move(*blob), file_name});
    auto tree = logged(git.make_tree(next));
    if (!tree) return err(std::move(tree.error()));

    std::vector<std::string> parents;
    if (*old_tip) parents.push_back(**old_tip);
    auto commit = logged(git.commit_tree(*tree, parents, std::string(kLogCommitMessage), identity));
    if (!commit) return err(std::move(commit.error()));

    std::string tip = std::move(*commit);
    // Passes the tip this attempt read as the expected old value, so a commit added by another
    // writer since then is not overwritten.
    auto update = git.update_ref(ref, tip, *old_tip);
    if (update) return AppendedTip{std::move(*old_tip), std::move(tip)};
    // Git did not start, so the ref cannot have lost a race and asking for it again would not
    // help.
    if (update.error().kind == sys::GitError::Kind::NotStarted) return err(log_error(update.error()));

    auto now_tip = ref_tip(git, ref);
    if (!now_tip) return err(std::move(now_tip.error()));
    // A moved tip means another writer won, and its line must be read before trying again. With
    // three attempts allowed, the third loss is reported as contention. An unmoved tip means the
    // update failed for another reason, so it is not retried: a ref below this one is named if
    // there is one, else git's own error is returned.
    if (*now_tip != *old_tip) {
      if (attempt >= kAppendAttempts) return err(LogError::contended(ref, kAppendAttempts));
      continue;
    }
    auto clash = ref_directory_clash(git, ref);
    if (!clash) return err(std::move(clash.error()));
    if (*clash) return err(LogError::ref_directory_clash(ref, **clash));
    return err(log_error(update.error()));
  }
}

}  // namespace qmr
