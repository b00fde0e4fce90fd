/*
 * Decides whether a folder's content may become a first commit, and returns the names it judged,
 * each ended by a NUL. check_first_commit tests the settings of an existing repository, then the
 * personal folders, then lists the files through git. A folder without a repository is listed with
 * the help of a temporary bare one that carries the ignore rules. Each listed name passes the size
 * and secret checks: a size or access problem ends the listing, while secret-looking names are
 * counted to its end and refused afterwards.
 */
#include "core/add/first_commit_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cerrno>
#include <system_error>

#include "core/add/git_step.h"
#include "core/git.h"
#include "core/os_error.h"
#include "core/project_links.h"
#include "core/sys/files.h"
#include "core/text.h"

namespace qmr::add {

namespace fs = std::filesystem;

// Secrets and keys of every kind; shared by both ignore texts, in the same order.
#define QMR_SECRET_PATTERNS                                                             \
  ".env\n.env.*\n.env-*\n.env_*\n*.env\n.envrc\n.secrets\nsecrets.y*ml\n"               \
  "id_rsa*\nid_dsa*\nid_ecdsa*\nid_ed25519*\nid_xmss*\n"                                \
  "*.pem\n*.key\n*.p8\n*.ppk\n*.p12\n*.pfx\n*.jks\n*.keystore\n"                        \
  ".git-credentials\n.netrc\n.npmrc\n.pgpass\n.pypirc\n.htpasswd\n"                     \
  "**/.docker/config.json\n.kube/\n.ssh/\n.aws/\n"                                      \
  "credentials*.json\nservice-account*.json\n*.tfstate*\n"

// Order matters, because in git the last matching pattern wins. ".env.example" is first ignored by
// ".env.*" and then let back in by "!.env.example"; the later ".env.example/" ignores it again
// when it is a folder.
const std::string_view gitignore_text =
    ".DS_Store\n" QMR_SECRET_PATTERNS
    "!.env.example\n!.env.sample\n!.env.template\n!.env.dist\n"
    ".env.example/\n.env.sample/\n.env.template/\n.env.dist/\n"
    "node_modules/\n.worktrees/\ntarget/\ndist/\nbuild/\n.venv/\n__pycache__/\n.idea/\n"
    ".vscode/\n";

// For a folder with its own .gitignore. Git ranks that file above the exclusion file, so its rules
// can override these. Build folders are missing here, which leaves them to the folder's own rules.
const std::string_view never_in_commit_block =
    QMR_SECRET_PATTERNS ".DS_Store\nnode_modules/\n.venv/\n__pycache__/\n";

#undef QMR_SECRET_PATTERNS

namespace {

constexpr std::string_view kRiskyPattern =
    "^(filter\\..+|diff\\..+\\.textconv|core\\.hookspath|core\\.fsmonitor|include\\..+|"
    "includeif\\..+|extensions\\.worktreeconfig)$";

// An empty detail leaves out the parentheses. When the settings could not be read, the callers
// pass "config" as the key and the failure as the detail.
Refusal risky(const fs::path& root, std::string_view key, std::string_view detail) {
  const std::string dir = display_path(root);
  std::string shown_detail = detail.empty() ? "" : " (" + std::string(detail) + ")";
  return refusal_params("qmr: " + dir + " sets " + std::string(key) + " in its own git config" +
                            shown_detail +
                            ", which would run with the first commit \u2014 remove it and run "
                            "qmr add again; nothing was committed",
                        "risky-config", {{"dir", dir}, {"key", key}});
}

// Returns at least one part, so back() on the result is valid: "a/b" gives "a" and "b", "a/" gives
// "a" and an empty part. The parts point into s, whose text must outlive them.
std::vector<std::string_view> split_at(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  while (true) {
    std::size_t at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) break;
    s.remove_prefix(at + 1);
  }
  return parts;
}

// A bare repository in the temporary folder whose exclusion file holds the ignore rules
// the new repository will have, so that a listing through it predicts the first commit.
class ScratchRepository {
 public:
  ~ScratchRepository() {
    // An empty path means no folder was made. The error code keeps a failed removal from throwing
    // out of the destructor.
    if (!dir_.empty()) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
  }

  Result<Unit, std::string> make(const sys::Git& repo) {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) return err(os_error_text(ec));
    // A name nobody can guess, made by us alone and open to us alone: a folder put there
    // first by someone else would decide what the listing predicts.
    std::string dir = (tmp / "qmr-add-XXXXXX").native();
    // mkdtemp writes the chosen name over the X's, so it needs a string of our own that can be
    // changed.
    if (::mkdtemp(dir.data()) == nullptr) return err(os_error_text(errno));
    // Kept before the next step, so the destructor removes the folder even when one of the steps
    // below fails.
    dir_ = dir;

    auto init = repo.init_bare(dir_.native());
    const fs::path root = repo.folder();
    if (!git_done(init)) return err(git_failure(init));

    struct stat st;
    const fs::path own_ignore = root / ".gitignore";
    // lstat also finds a .gitignore that is a link to nowhere; it too counts as the folder's own.
    const std::string_view rules =
        ::lstat(own_ignore.c_str(), &st) == 0 ? never_in_commit_block : gitignore_text;
    // Whether git's template brought an info folder does not matter: an existing one is no error.
    fs::create_directories(dir_ / "info", ec);
    if (ec) return err(os_error_text(ec));
    // The file is written as a new one, so a copy from the template has to go first. The result of
    // the removal is ignored, since there may be none.
    const fs::path exclude = dir_ / "info" / "exclude";
    ::unlink(exclude.c_str());  // the template's own, in our fresh folder
    auto written = sys::write_new_file(exclude, rules, 0666, sys::Flush::No);
    if (!written) return err(os_error_text(written.error()));
    return Unit{};
  }

  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

}  // namespace

Result<Unit, Refusal> check_risky_config(const sys::Git& repo) {
  const fs::path root = repo.folder();
  auto run = repo.scoped_config_matching(std::string(kRiskyPattern));
  if (!run) return err(risky(root, "config", sys::runner_words(run.error())));
  // git config ends with 1 when no key matches, which is the good case. Any other failure refuses,
  // so settings that cannot be read do not pass.
  if (run->code == 1) return Unit{};
  if (run->code != 0) return err(risky(root, "config", run->err));
  // Each line is scope, tab, key, space, value: "local\tfilter.x.clean cat" gives the scope
  // "local", the key "filter.x.clean" and the value "cat".
  for (std::string_view line : split_at(run->out, '\n')) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    const std::string_view scope = line.substr(0, tab);
    // Settings from the person's global or system config are let through; the refusal is about
    // what the repository itself brings.
    if (scope != "local" && scope != "worktree") continue;
    std::string_view rest = line.substr(tab + 1);
    // A key without a value has no space: the whole rest is then the key and value stays empty,
    // which for extensions.worktreeconfig counts as switched on, as in git.
    const std::size_t space = rest.find(' ');
    const std::string_view key = rest.substr(0, space);
    if (key.empty()) continue;
    std::string value;
    if (space != std::string_view::npos) {
      value = text::ascii_lower(text::trim(text::lossy_utf8(rest.substr(space + 1))));
    }
    // The one key whose value matters: switched off, it is passed over. The others are refused
    // whatever they are set to.
    if (key == "extensions.worktreeconfig" &&
        (value == "0" || value == "no" || value == "off" || value == "false")) {
      continue;
    }
    return err(risky(root, text::lossy_utf8(key), ""));
  }
  return Unit{};
}

// canonical_root must already be resolved; only the candidate is resolved here, so the caller
// resolves the root once for the whole list.
bool is_personal_folder(const fs::path& canonical_root, const fs::path& candidate) {
  const fs::path real = canonical_path(candidate);
  return same_path(real, canonical_root);
}

Result<Unit, Refusal> check_personal_folders(const fs::path& root,
                                             const std::optional<fs::path>& home) {
  const fs::path real = canonical_path(root);
  // Only an exact match refuses: Documents in the home folder is turned down, Documents/app
  // passes. Without a known home, /Applications is the single candidate.
  std::vector<fs::path> candidates = {"/Applications"};
  if (home) {
    for (const char* own : {"Documents", "Desktop", "Downloads", "Library", "Pictures", "Movies",
                            "Music", "Library/Mobile Documents/com~apple~CloudDocs"}) {
      candidates.push_back(*home / own);
    }
  }
  for (const fs::path& candidate : candidates) {
    if (is_personal_folder(real, candidate)) {
      const std::string dir = display_path(root);
      return err(refusal_params("qmr: " + dir +
                                    " is one of your own folders, not a project \u2014 choose the "
                                    "project's folder inside it; nothing was made or linked",
                                "personal-folder", {{"dir", dir}}));
    }
  }
  return Unit{};
}

bool listed_name_looks_secret(std::string_view name) {
  // Upper case makes no difference to the tests below. The parts point into this string, so it has
  // to live to the end of the function.
  const std::string lower = text::ascii_lower(text::lossy_utf8(name));
  const std::vector<std::string_view> parts = split_at(lower, '/');
  // Looks at the folders on the way and leaves out the last part. ".ssh/config" is caught here by
  // its folder, whatever the file is called.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string_view folder = parts[i];
    if (folder == ".ssh" || folder == ".aws" || folder == ".kube" || folder == ".secrets" ||
        looks_like_secret_file(folder)) {
      return true;
    }
  }
  const std::string_view last = parts.back();
  // The sample files that gitignore_text lets back in. They are cleared after the folder test, so
  // ".ssh/.env.example" still counts as secret.
  if (last == ".env.example" || last == ".env.sample" || last == ".env.template" ||
      last == ".env.dist") {
    return false;
  }
  if (last == "config.json" && parts.size() >= 2 && parts[parts.size() - 2] == ".docker") {
    return true;
  }
  if (looks_like_secret_file(last)) return true;
  // By this last test "id_work" looks like a private key, while "id_work.pub" does not, because of
  // its dot.
  return last.size() >= 3 && last.substr(0, 3) == "id_" && last.find('.') == std::string_view::npos;
}

Result<Listed, ContentProblem> check_listed_file(const fs::path& root, std::string_view name,
                                                 const FirstCommitLimits& limits, Tally& tally) {
  using Kind = ContentProblem::Kind;
  // Git does not descend into an untracked inner repository but lists it with a slash at the end.
  // "lib/x/" is reported as root/lib/x.
  if (!name.empty() && name.back() == '/') {
    return err(ContentProblem{Kind::InnerRepository, root / name.substr(0, name.size() - 1), {}});
  }
  const fs::path path = root / name;
  struct stat st;
  // lstat measures a symbolic link itself and not its target, just as git commits the link.
  if (::lstat(path.c_str(), &st) != 0) {
    // The file disappeared between the listing and this look, which is no reason to refuse.
    if (errno == ENOENT) return Listed::Gone;
    return err(ContentProblem{Kind::Unreadable, path, os_error_text(errno)});
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > limits.max_file_bytes) return err(ContentProblem{Kind::FileTooLarge, path, {}});
  // The file is counted before the comparison, so a total equal to the limit passes: with a limit
  // of 2 files the third one is refused.
  tally.files += 1;
  tally.bytes += size;
  if (tally.files > limits.max_files || tally.bytes > limits.max_total_bytes) {
    return err(ContentProblem{Kind::FolderTooLarge, {}, {}});
  }
  return Listed::Considered;
}

Refusal check_first_commit_contents(const fs::path& root, const ContentProblem& problem) {
  using Kind = ContentProblem::Kind;
  const std::string dir = display_path(root);
  const std::string path = display_path(problem.path);
  switch (problem.kind) {
    case Kind::InnerRepository:
      return refusal_params("qmr: " + dir + " holds another repository, " + path +
                                " \u2014 add that one on its own; nothing was made or linked",
                            "has-inner-repository", {{"path", path}});
    case Kind::FileTooLarge:
      // The sizes in this text and the next are fixed words; they have to be changed together with
      // FirstCommitLimits.
      return refusal_params("qmr: " + path +
                                " is larger than 50 MB, too large for a repository; nothing was "
                                "made or linked",
                            "file-too-large", {{"path", path}});
    case Kind::FolderTooLarge:
      return refusal_params("qmr: " + dir +
                                " holds more than 500 MB or 20 000 files, too much for a first "
                                "commit; nothing was made or linked",
                            "folder-too-large", {{"dir", dir}});
    case Kind::Unreadable:
      // Leaves the switch for the return below, which also gives the function an answer for a kind
      // not named here.
      break;
  }
  return refusal_params("qmr: could not see what the first commit of " + dir + " would hold (" +
                            path + ": " + problem.error + ")",
                        "first-commit-failed", {{"dir", dir}, {"reason", path + ": " + problem.error}});
}

Result<Listing, std::string> list_first_commit_files(const sys::Git& repo,
                                                     const std::optional<std::string>& rules_of,
                                                     const FirstCommitLimits& limits) {
  const fs::path root = repo.folder();
  Listing listing;
  Tally tally;
  // Called for each name; true asks the listing to stop, false to go on.
  auto handle = [&](std::string_view name) {
    auto checked = check_listed_file(root, name, limits, tally);
    if (!checked) {
      // A problem with the content travels inside a successful Listing; an error from this
      // function means that the listing itself failed.
      listing.problem = std::move(checked.error());
      return true;
    }
    if (*checked == Listed::Gone) return false;
    if (listed_name_looks_secret(name)) {
      ++listing.secrets.count;
      // Five names are kept for the message while the count goes on: eight hits give a count of 8
      // and five names.
      if (listing.secrets.kept.size() < 5) listing.secrets.kept.push_back(text::lossy_utf8(name));
    }
    // The raw bytes are kept, not the readable form. A path cannot hold a NUL, so names with
    // spaces or line feeds stay whole.
    listing.checked.append(name);
    listing.checked.push_back('\0');
    return false;
  };
  auto listed = repo.list_files(rules_of, handle);
  if (!listed) return err(sys::runner_words(listed.error()));
  return listing;
}

Result<CheckedList, Refusal> check_first_commit(const sys::Git& repo, bool is_repository,
                                                const std::optional<fs::path>& home) {
  const fs::path root = repo.folder();
  // A folder that is no repository yet has no config of its own to examine.
  if (is_repository) {
    if (auto checked = check_risky_config(repo); !checked) return err(checked.error());
  }
  if (auto checked = check_personal_folders(root, home); !checked) return err(checked.error());

  const std::string dir = display_path(root);
  auto listing_failed = [&](const std::string& reason) {
    return refusal_params("qmr: could not see what the first commit of " + dir + " would hold (" +
                              reason + ")",
                          "first-commit-failed", {{"dir", dir}, {"reason", reason}});
  };

  std::optional<std::string> rules_of;
  // Declared out here so that the temporary folder lasts until the listing is done; its destructor
  // removes it on every return.
  ScratchRepository scratch;
  if (!is_repository) {
    if (auto made = scratch.make(repo); !made) return err(listing_failed(made.error()));
    rules_of = scratch.dir().native();
  }
  auto listing = list_first_commit_files(repo, rules_of, FirstCommitLimits{});
  if (!listing) return err(listing_failed(listing.error()));
  // Comes before the secrets: the listing stopped early in this case, so their count may be
  // incomplete.
  if (listing->problem) return err(check_first_commit_contents(root, *listing->problem));

  const SecretTally& secrets = listing->secrets;
  if (secrets.count > 0) {
    std::string paths;
    for (const std::string& name : secrets.kept) {
      if (!paths.empty()) paths += ", ";
      paths += name;
    }
    const std::string count = std::to_string(secrets.count);
    return err(refusal_params(
        "qmr: " + dir + " holds " + count + " file(s) that look like secrets (" + paths +
            ") \u2014 they would be in the first commit; move them out of the folder or name "
            "them in its .gitignore; nothing was committed",
        "secret-files", {{"count", count}, {"dir", dir}, {"paths", paths}}));
  }
  // add_project passes this list to make_first_commit, so the commit step receives the names that
  // were checked here.
  return std::move(listing->checked);
}

}  // namespace qmr::add
