/*
 * Decides which gh answers may be reused, and builds the texts that tell when they may not. A
 * caller makes the keys with gh_inputs and repository_stamp, asks the memory, and reports a fresh
 * answer through the matching saw_ method. Nothing expires by time: an entry is returned only
 * while its key texts compare equal, so whatever can change a remembered answer has to be part of
 * those texts. One mutex guards all three stores.
 */
#include "app/core/projects/github_memory.h"

#include <sys/stat.h>

#include <array>

#include "core/siphash.h"

namespace qmr::app {
namespace {

// Fixed keys: the hash only tells two tokens apart within one run of the app.
constexpr uint64_t kK0 = 0x676820696e707574u, kK1 = 0x7320686173686564u;

// Writes one line per path: the path and " -" when stat fails, else device, inode, size and
// modification time with nanoseconds. Creating, replacing or rewriting the file therefore shows up
// without reading its contents.
void put_stat(std::string& out, const std::string& path) {
  struct stat st {};
  out += path;
  if (::stat(path.c_str(), &st) != 0) {
    out += " -\n";
    return;
  }
  out += ' ' + std::to_string(st.st_dev) + ' ' + std::to_string(st.st_ino) + ' ' + std::to_string(st.st_size) + ' ' +
         std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec) + '\n';
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// gh's own words for "not logged in" (`auth status`, exit 1), and its documented exit code
// for "authentication required" (any other command): both follow from the inputs alone.
bool never_logged_in(const GhOutcome& o) {
  return o.code == 1 && (contains(o.err, "You are not logged into any GitHub hosts") ||
                         contains(o.out, "You are not logged into any GitHub hosts"));
}

// The refusal must open the error output; the same words further in do not count. If the wording
// differs, the answer is simply not remembered and gh is asked again.
bool remotes_name_no_github_host(const GhOutcome& o) {
  return o.code != 0 && (o.err.starts_with("none of the git remotes configured for this repository point to a "
                                           "known GitHub host") ||
                         o.err.starts_with("no git remotes found"));
}

}  // namespace

std::string gh_inputs(const EnvReader& env) {
  static constexpr std::array<std::string_view, 5> kPlain = {"GH_HOST", "GH_REPO", "GH_CONFIG_DIR", "XDG_CONFIG_HOME",
                                                             "HOME"};
  static constexpr std::array<std::string_view, 4> kSecret = {"GH_TOKEN", "GITHUB_TOKEN", "GH_ENTERPRISE_TOKEN",
                                                              "GITHUB_ENTERPRISE_TOKEN"};
  std::string out;
  for (std::string_view name : kPlain) {
    auto v = env(std::string(name));
    // An unset variable gives the bare name and an empty one gives the name with "=", so the two
    // states compare as different.
    out += std::string(name) + (v ? "=" + *v : "") + '\n';
  }
  for (std::string_view name : kSecret) {
    auto v = env(std::string(name));
    out += std::string(name) + (v ? "#" + std::to_string(siphash13(kK0, kK1, *v)) : "") + '\n';
  }
  std::string dir;
  // The first non-empty variable decides the folder, in the order GH_CONFIG_DIR, XDG_CONFIG_HOME,
  // HOME; an empty one is passed over as if unset. With only HOME=/home/a the files looked at are
  // in /home/a/.config/gh.
  if (auto v = env("GH_CONFIG_DIR"); v && !v->empty()) dir = *v;
  else if (auto x = env("XDG_CONFIG_HOME"); x && !x->empty()) dir = *x + "/gh";
  else if (auto h = env("HOME"); h && !h->empty()) dir = *h + "/.config/gh";
  if (!dir.empty()) {
    put_stat(out, dir + "/hosts.yml");
    put_stat(out, dir + "/config.yml");
  }
  return out;
}

std::optional<std::string> repository_stamp(const std::string& project) {
  struct stat st {};
  const std::string git = project + "/.git";
  // lstat does not follow links, so a .git that is a link is turned down, as is the .git file of a
  // linked worktree, whose settings lie elsewhere.
  if (::lstat(git.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  std::string out;
  put_stat(out, git + "/config");
  return out;
}

std::optional<GhOutcome> GithubMemory::auth_status(const std::string& inputs) const {
  std::lock_guard<std::mutex> hold(lock_);
  if (auth_ && auth_->first == inputs) return auth_->second;
  return std::nullopt;
}

void GithubMemory::saw_auth_status(const std::string& inputs, const GhOutcome& outcome) {
  std::lock_guard<std::mutex> hold(lock_);
  // emplace replaces an earlier entry, so one answer is held at a time. Any other outcome drops
  // it, even one seen under different inputs.
  if (never_logged_in(outcome))
    auth_.emplace(inputs, outcome);
  else
    auth_.reset();
}

std::optional<GhOutcome> GithubMemory::pull_requests(const std::string& inputs,
                                                     const std::optional<std::string>& repo) const {
  std::lock_guard<std::mutex> hold(lock_);
  // Being logged out does not depend on the repository, so this answer comes first and also serves
  // a call without a stamp.
  if (not_logged_in_ && not_logged_in_->first == inputs) return not_logged_in_->second;
  if (!repo) return std::nullopt;
  auto found = no_host_.find(*repo);
  if (found != no_host_.end() && found->second.first == inputs) return found->second.second;
  return std::nullopt;
}

void GithubMemory::saw_pull_requests(const std::string& inputs, const std::optional<std::string>& repo,
                                     const GhOutcome& outcome) {
  std::lock_guard<std::mutex> hold(lock_);
  // Exit code 4 is stored for all repositories and leaves no_host_ alone. Without a stamp any
  // other outcome is ignored, as there is no key to file it under.
  if (outcome.code == 4) {
    not_logged_in_.emplace(inputs, outcome);
  } else if (repo && remotes_name_no_github_host(outcome)) {
    no_host_[*repo] = {inputs, outcome};
  } else if (repo) {
    no_host_.erase(*repo);
  }
}

}  // namespace qmr::app
