#include "core/provider/git/append.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "core/git.h"
#include "core/text.h"

namespace qmr {
namespace {

constexpr std::string_view kBase32 = "abcdefghijklmnopqrstuvwxyz234567";

std::string base32_40(uint64_t bits) {
  std::string out(8, 'a');
  for (int k = 7; k >= 0; --k) {
    out[static_cast<std::size_t>(k)] = kBase32[bits & 31];
    bits >>= 5;
  }
  return out;
}

uint64_t mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// When /dev/urandom cannot be read: the time and the process id, hashed under keys drawn
// once per thread, the first key moving on at every use so that two calls never repeat.
uint64_t fallback_bits() {
  thread_local uint64_t k0 = 0, k1 = 0;
  thread_local bool keyed = false;
  if (!keyed) {
    std::random_device rd;
    k0 = (static_cast<uint64_t>(rd()) << 32) ^ rd();
    k1 = (static_cast<uint64_t>(rd()) << 32) ^ rd();
    keyed = true;
  }
  ++k0;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  uint64_t t = ns < 0 ? 0 : static_cast<uint64_t>(ns);
  return mix(mix(t ^ k0) ^ (static_cast<uint64_t>(getpid()) + k1));
}

Result<Output, LogError> capture(const Runner& runner, const std::string& dir, const Args& args,
                                 std::optional<std::string_view> input = std::nullopt,
                                 const EnvChanges* env = nullptr) {
  Args all = git_args(text::lossy_utf8(dir), args);
  auto out = env     ? runner.output_with_env("git", all, std::nullopt, *env)
             : input ? runner.output_with_input("git", all, std::nullopt, *input)
                     : runner.output("git", all, std::nullopt);
  if (!out) {
    if (out.error().kind == RunError::Kind::NotFound)
      return err(LogError::git("git is not installed"));
    return err(LogError::git("git: " + out.error().message));
  }
  return std::move(*out);
}

Result<std::string, LogError> output(const Runner& runner, const std::string& dir,
                                     const Args& args,
                                     std::optional<std::string_view> input = std::nullopt,
                                     const EnvChanges* env = nullptr) {
  auto out = capture(runner, dir, args, input, env);
  if (!out) return err(std::move(out.error()));
  if (out->code == 0) return std::move(out->stdout_text);
  if (!out->stderr_line.empty()) return err(LogError::git(std::move(out->stderr_line)));
  std::string first = args.empty() ? std::string("(nothing)") : args.front();
  return err(LogError::git("git " + first + " exited " + std::to_string(out->code)));
}

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

std::size_t line_feeds(std::string_view s) {
  return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
}

// The chunk files of a tree, by number (ties keep the tree's order).
std::vector<std::pair<uint32_t, const TreeEntry*>> chunks_of(const std::vector<TreeEntry>& tree) {
  std::vector<std::pair<uint32_t, const TreeEntry*>> chunks;
  for (const TreeEntry& e : tree) {
    if (e.type != "blob") continue;
    if (auto n = chunk_number(e.name)) chunks.emplace_back(*n, &e);
  }
  std::stable_sort(chunks.begin(), chunks.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return chunks;
}

}  // namespace

std::string random_id() {
  unsigned char bytes[5];
  bool got = false;
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    std::size_t have = 0;
    while (have < sizeof bytes) {
      ssize_t n = ::read(fd, bytes + have, sizeof bytes - have);
      if (n <= 0) break;
      have += static_cast<std::size_t>(n);
    }
    ::close(fd);
    got = have == sizeof bytes;
  }
  uint64_t bits = 0;
  if (got) {
    for (unsigned char b : bytes) bits = (bits << 8) | b;
  } else {
    uint64_t h = fallback_bits();
    for (int k = 0; k < 5; ++k) bits = (bits << 8) | ((h >> (8 * k)) & 0xff);
  }
  return base32_40(bits);
}

std::string log_ref(std::string_view actor) { return std::string(kLogRefPrefix) + std::string(actor); }

Result<std::string, LogError> stored_line(const Event& event) {
  auto line = event_line(event);
  if (!line) return err(std::move(line.error()));
  auto sig = event.body.find("sig");
  if (sig == event.body.end()) return std::move(*line);
  std::string out = std::move(*line);
  out.pop_back();
  out += ",\"sig\":";
  out += json::write_sorted(sig->second);
  out += '}';
  return out;
}

Result<std::optional<std::string>, LogError> ref_tip(const Runner& runner, const std::string& dir,
                                                     const std::string& ref) {
  auto out = capture(runner, dir, {"rev-parse", "--verify", "--quiet", ref});
  if (!out) return err(std::move(out.error()));
  if (out->code == 1) return std::optional<std::string>();
  if (out->code != 0) {
    if (!out->stderr_line.empty()) return err(LogError::git(std::move(out->stderr_line)));
    return err(LogError::git("git rev-parse " + ref + " exited " + std::to_string(out->code)));
  }
  std::string tip = trimmed(out->stdout_text);
  if (tip.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(tip));
}

Result<std::optional<std::string>, LogError> ref_directory_clash(const Runner& runner,
                                                                 const std::string& dir,
                                                                 const std::string& ref) {
  auto out = output(runner, dir, {"for-each-ref", "--format=%(refname)", ref + "/"});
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

Result<Unit, LogError> append_event(const Runner& runner, const std::string& dir,
                                    const std::string& log_actor, const Event& event) {
  if (event.actor != log_actor) return err(LogError::foreign_event(event.actor, log_actor));
  auto made = stored_line(event);
  if (!made) return err(std::move(made.error()));
  const std::string line = std::move(*made);
  const std::string ref = log_ref(log_actor);

  // The commit carries the log's own identity, whatever identity the environment names.
  const std::string name(kLogCommitName), email(kLogCommitEmail);
  const EnvChanges identity = {{"GIT_AUTHOR_NAME", name},
                               {"GIT_AUTHOR_EMAIL", email},
                               {"GIT_COMMITTER_NAME", name},
                               {"GIT_COMMITTER_EMAIL", email}};

  for (uint32_t attempt = 0;;) {
    auto old_tip = ref_tip(runner, dir, ref);
    if (!old_tip) return err(std::move(old_tip.error()));

    std::vector<TreeEntry> entries;
    if (*old_tip) {
      auto listed = git_ls_tree(runner, dir, **old_tip);
      if (!listed) return err(std::move(listed.error()));
      entries = std::move(*listed);
      for (const TreeEntry& e : entries) {
        if (e.type != "blob" && chunk_number(e.name))
          return err(LogError::not_event_file(ref, e.name, e.type));
      }
    }

    uint32_t number = 1;
    std::string file_name;
    std::string content;
    auto chunks = chunks_of(entries);
    if (chunks.empty()) {
      content = line + "\n";
    } else {
      const auto& [last_number, last] = chunks.back();
      auto old = git_run(runner, dir, {"cat-file", "blob", last->object});
      if (!old) return err(std::move(old.error()));
      const std::string& before = *old;
      if (before.size() > kChunkMaxBytes || !text::is_valid_utf8(before) ||
          line_feeds(before) >= kChunkMaxLines) {
        if (last_number == UINT32_MAX)
          return err(LogError::write(ref + " cannot grow: its last chunk, " + last->name +
                                     ", is full and no chunk number comes after it"));
        number = last_number + 1;
        content = line + "\n";
      } else {
        // The line joins the last chunk under the name it already has, whatever its form.
        number = last_number;
        file_name = last->name;
        content = before;
        if (!content.empty() && content.back() != '\n') content += '\n';
        content += line;
        content += '\n';
      }
    }
    if (file_name.empty()) file_name = chunk_file_name(number);

    auto blob = output(runner, dir, {"hash-object", "-w", "--stdin"}, content);
    if (!blob) return err(std::move(blob.error()));
    ++attempt;

    // NUL-terminated entries, so that no name in an earlier tree can break the listing.
    std::string listing;
    for (const TreeEntry& e : entries) {
      if (e.name == file_name) continue;
      listing += e.mode + " " + e.type + " " + e.object + "\t" + e.name;
      listing += '\0';
    }
    listing += "100644 blob " + trimmed(*blob) + "\t" + file_name;
    listing += '\0';
    auto tree = output(runner, dir, {"mktree", "-z"}, listing);
    if (!tree) return err(std::move(tree.error()));

    Args commit_args = {"-c", "user.name=" + name, "-c", "user.email=" + email, "commit-tree",
                        trimmed(*tree)};
    if (*old_tip) {
      commit_args.push_back("-p");
      commit_args.push_back(**old_tip);
    }
    commit_args.push_back("-m");
    commit_args.push_back(std::string(kLogCommitMessage));
    auto commit = output(runner, dir, commit_args, std::nullopt, &identity);
    if (!commit) return err(std::move(commit.error()));

    auto update = capture(runner, dir,
                          {"update-ref", ref, trimmed(*commit), old_tip->value_or(std::string())});
    if (!update) return err(std::move(update.error()));
    if (update->code == 0) return Unit{};

    auto now_tip = ref_tip(runner, dir, ref);
    if (!now_tip) return err(std::move(now_tip.error()));
    if (*now_tip != *old_tip) {
      if (attempt >= kAppendAttempts) return err(LogError::contended(ref, kAppendAttempts));
      continue;
    }
    auto clash = ref_directory_clash(runner, dir, ref);
    if (!clash) return err(std::move(clash.error()));
    if (*clash) return err(LogError::ref_directory_clash(ref, **clash));
    if (!update->stderr_line.empty()) return err(LogError::git(std::move(update->stderr_line)));
    return err(LogError::git("git update-ref " + ref + " exited " + std::to_string(update->code)));
  }
}

}  // namespace qmr
