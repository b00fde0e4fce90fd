/*
 * Keeps what is remembered of a repository's logs in one JSON file in a cache folder. A checkout
 * is first traced to the repository that owns its refs, and that path gives the file name, so all
 * worktrees meet in one file. Reading filters twice: read_tips_file refuses a file as a whole,
 * then usable refuses single entries. Writing reads the current record, changes it and replaces
 * the whole file, so the entries of other refs stay. A failure to read or write is not reported;
 * it looks like having nothing remembered.
 */
#include "core/provider/git/tips.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "core/provider/git/event.h"
#include "core/siphash.h"
#include "core/sys/files.h"
#include "core/text.h"

namespace qmr {
namespace {

std::optional<Remembered> parse_remembered(std::string_view text) {
  auto record = record::read_text<Remembered>(text);
  if (!record) return std::nullopt;
  return std::move(*record);
}

// Whether the verification may start from this entry.
bool usable(const Verified& entry) {
  if (text::trim(entry.tip).empty()) return false;
  // One name that is not a chunk name spoils the whole entry, because the order is only of use
  // when complete.
  for (const std::string& name : entry.order)
    if (!chunk_number(name)) return false;
  // The last version is there exactly when there is a chunk: an empty order with a version, or
  // chunks without one, is refused.
  return entry.last_version.has_value() == !entry.order.empty();
}

}  // namespace

std::string repository_text(const std::string& dir) {
  char* real = ::realpath(dir.c_str(), nullptr);
  if (!real) return text::lossy_utf8(dir);
  std::string resolved(real);
  ::free(real);
  return text::lossy_utf8(resolved);
}

// A main checkout has a .git folder and stands for itself. A linked worktree has a .git file
// instead, which leads in two steps to the shared folder: the file names the worktree's own git
// folder, and "commondir" in there names the common one.
std::string shared_repository(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path dot_git = fs::path(dir) / ".git";
  if (fs::is_directory(dot_git, ec)) return repository_text(dir);
  auto pointer = sys::read_small_file(dot_git.string(), 4096);
  if (!pointer || pointer->rfind("gitdir: ", 0) != 0) return repository_text(dir);
  // 8 is the length of "gitdir: ". A relative path in the file counts from the checkout, not from
  // the current folder.
  fs::path git_dir(std::string(text::trim(std::string_view(*pointer).substr(8))));
  if (git_dir.is_relative()) git_dir = fs::path(dir) / git_dir;
  auto common = sys::read_small_file((git_dir / "commondir").string(), 4096);
  // A git folder without "commondir" shares its refs with no other, so it stands for itself.
  if (!common) return repository_text(git_dir.string());
  fs::path common_dir(std::string(text::trim(*common)));
  // Typically "../..", which leads from /w/app/.git/worktrees/x to /w/app/.git once
  // repository_text has resolved the dots.
  if (common_dir.is_relative()) common_dir = git_dir / common_dir;
  std::string shared = repository_text(common_dir.string());
  // The main checkout's own git folder stands for the main checkout, so that it and its
  // worktrees name one and the same file.
  static constexpr std::string_view kDotGit = "/.git";
  // /w/app/.git becomes /w/app, while a bare /w/app.git does not end in "/.git" and stays as it
  // is.
  if (shared.size() > kDotGit.size() && shared.ends_with(kDotGit))
    shared.resize(shared.size() - kDotGit.size());
  return shared;
}

std::string tips_file_name(const std::string& folder, const std::string& dir) {
  std::string repo = shared_repository(dir);
  std::string_view base;
  std::string_view rest = repo;
  // Ends with the last part that is not empty, so a slash at the end does not matter.
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (!part.empty()) base = part;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string name;
  for (char c : base) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_';
    if (!keep) continue;
    name += c;
    if (name.size() == 40) break;
  }
  if (name.empty()) name = "repo";
  char hash[17];
  // 16 digits and the closing zero fill the 17 bytes. The hash covers the whole path, which keeps
  // repositories with the same folder name apart. The byte 0xFF cannot occur in UTF-8, so it marks
  // the end of the path clearly.
  std::snprintf(hash, sizeof hash, "%016llx",
                static_cast<unsigned long long>(siphash13(0, 0, repo + '\xFF')));
  return (std::filesystem::path(folder) / (name + "-" + hash + ".json")).string();
}

std::optional<Remembered> read_tips_file(const std::string& folder, const std::string& dir) {
  auto data = sys::read_small_file(tips_file_name(folder, dir));
  if (!data || !text::is_valid_utf8(*data)) return std::nullopt;
  auto record = parse_remembered(*data);
  // The path inside the file is compared as well, since a matching file name proves only an equal
  // hash and short name.
  if (!record || record->format != 1 || record->repository != shared_repository(dir))
    return std::nullopt;
  return record;
}

std::string tips_json(const Remembered& remembered) { return record::write(remembered); }

std::optional<Verified> TipsFile::load(const std::string& dir, const std::string& ref) const {
  auto record = read_tips_file(folder_, dir);
  if (!record) return std::nullopt;
  auto found = record->refs.find(ref);
  if (found == record->refs.end() || !usable(found->second)) return std::nullopt;
  return found->second;
}

std::map<std::string, Verified> TipsFile::load_all(const std::string& dir) const {
  std::map<std::string, Verified> entries;
  auto record = read_tips_file(folder_, dir);
  if (!record) return entries;
  for (auto& [ref, entry] : record->refs)
    if (usable(entry)) entries.emplace(ref, std::move(entry));
  return entries;
}

void TipsFile::save(const std::string& dir, const std::string& ref, const Verified& entry) {
  // A file that cannot be used counts as empty here and is overwritten. Format and repository are
  // set each time, because read_tips_file would refuse the new file without them.
  Remembered record = read_tips_file(folder_, dir).value_or(Remembered{});
  record.format = 1;
  record.repository = shared_repository(dir);
  record.refs[ref] = entry;
  write(dir, record);
}

void TipsFile::notices_shown(const std::string& dir, const std::vector<std::string>& shown) {
  auto record = read_tips_file(folder_, dir);
  if (!record) return;
  bool changed = false;
  for (auto& [ref, entry] : record->refs) {
    // Notices are matched by their text. One that was not among those shown stays, to be told
    // again.
    if (entry.notice && std::find(shown.begin(), shown.end(), *entry.notice) != shown.end()) {
      entry.notice.reset();
      changed = true;
    }
  }
  // Without a change the file is left alone.
  if (changed) write(dir, *record);
}

void TipsFile::write(const std::string& dir, const Remembered& record) {
  std::string data = tips_json(record);

  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (ec) return;
  // A save that fails leaves nothing behind: neither a half file nor its temporary. Not
  // flushed: a file a crash left older or unreadable only makes a verification longer.
  (void)sys::replace_file(tips_file_name(folder_, dir), data, std::nullopt, sys::Flush::No);
}

std::optional<std::string> tips_folder(const EnvReader& env) {
  std::optional<std::string> cache = env("XDG_CACHE_HOME");
  std::filesystem::path base;
  if (cache && !cache->empty() && cache->front() == '/') {
    base = *cache;
  } else {
    // An empty HOME would put the cache into whatever folder the command runs in.
    std::optional<std::string> home = env("HOME");
    if (!home || home->empty()) return std::nullopt;
    base = std::filesystem::path(*home) / ".cache";
  }
  return (base / "quillmere" / "tips").string();
}

std::unique_ptr<TipsStore> tips_store(const EnvReader& env) {
  // Callers get a store in either case and need no check for a missing folder.
  if (auto folder = tips_folder(env)) return std::make_unique<TipsFile>(*folder);
  return std::make_unique<NoTips>();
}

}  // namespace qmr
