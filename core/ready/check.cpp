#include "core/ready/check.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "core/dirs.h"
#include "core/json.h"
#include "core/os_error.h"
#include "core/session/tmux.h"
#include "core/sys/git.h"
#include "core/sys/tmux.h"
#include "core/text.h"

namespace qmr {

namespace {

ReadyItem item(std::string id, ReadyState state, std::optional<std::string> action,
               std::string why, std::string code) {
  return ReadyItem{std::move(id), state, std::nullopt, std::move(action), std::move(why),
                   std::move(code), {}};
}

ReadyItem ok_item(std::string id, std::string found, std::string code = "found") {
  return ReadyItem{std::move(id), ReadyState::Ok, std::move(found), std::nullopt, "found",
                   std::move(code), {}};
}

std::optional<RunAnswer> answer_of(const Result<TimedOutput, RunError>& run) {
  if (!run) return std::nullopt;
  return RunAnswer{text::lossy_utf8(run->output), run->code};
}

bool ran_well(const std::optional<RunAnswer>& answer) { return answer && answer->status == 0; }

bool is_executable_file(std::string_view path) {
  struct stat st {};
  if (::stat(std::string(path).c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
}

}  // namespace

std::string_view ready_state_text(ReadyState state) {
  switch (state) {
    case ReadyState::Ok:
      return "ok";
    case ReadyState::Missing:
      return "missing";
    case ReadyState::Blocked:
      return "blocked";
    case ReadyState::Unknown:
      return "unknown";
  }
  return "unknown";
}

std::uint64_t env_seconds_of(const std::optional<std::string>& value, std::uint64_t fallback,
                             std::uint64_t minimum) {
  if (!value) return fallback;
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return fallback;
  std::uint64_t n = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : digits) {
    if (c < '0' || c > '9') return fallback;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (n > (kMax - d) / 10) return fallback;
    n = n * 10 + d;
  }
  return n < minimum ? fallback : n;
}

std::chrono::nanoseconds limit_of(std::uint64_t seconds) {
  constexpr auto kMaxSeconds = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds::max()).count());
  if (seconds >= kMaxSeconds) return std::chrono::nanoseconds::max();
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(seconds));
}

std::optional<RunAnswer> run_check(const Runner& runner, const std::string& program,
                                   const Args& args, std::chrono::nanoseconds limit) {
  return answer_of(runner.output_with_timeout(program, args, std::nullopt, limit));
}

std::string head_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.size() < text.size() && line.ends_with('\r')) line.remove_suffix(1);
  return std::string(text::trim(line));
}

ReadyItem check_developer_tools(const Runner& runner, std::chrono::nanoseconds limit) {
  // On Linux the system's git stands for the developer tools.
  if (!is_executable_file(sys::kSystemGit)) {
    return item("developer-tools", ReadyState::Missing, "install-developer-tools",
                "git is not installed.",
                "developer-tools-missing");
  }
  auto git = answer_of(sys::system_git_version(runner, limit));
  if (!ran_well(git)) {
    return item("developer-tools", ReadyState::Missing, "install-developer-tools",
                "git doesn't run \u2014 install it again.",
                "git-refuses");
  }
  return ok_item("developer-tools", head_line(git->text));
}

TmuxCheck check_tmux(const Runner& runner, std::chrono::nanoseconds limit) {
  const sys::Tmux tmux(runner);
  auto version = answer_of(tmux.version(limit));
  const std::string line = ran_well(version) ? head_line(version->text) : std::string();
  if (line.size() < 5 || !line.starts_with("tmux ")) {
    return {item("tmux", ReadyState::Missing, std::nullopt,
                 "quillmere's own tmux is missing \u2014 reinstall quillmere.", "tmux-missing"),
            std::nullopt};
  }
  const std::string ours = line.substr(5);
  TmuxCheck check{ok_item("tmux", line), std::nullopt};

  // A server of another version may already run on the default socket.
  auto probe = answer_of(tmux.server_version(limit));
  if (!probe) return check;
  std::string first;
  Params params{{"ours", ours}};
  if (probe->text.find("protocol version mismatch") != std::string::npos ||
      probe->text.find("version is too old") != std::string::npos) {
    first = "A tmux of another version is already";
  } else if (probe->status == 0) {
    const std::string running = head_line(probe->text);
    if (running.empty() || running == ours) return check;
    first = "tmux " + running + " is";
    params.emplace("running", running);
  } else {
    return check;
  }
  check.note = ReadyNote{first + " running on this computer; quillmere brings " + ours +
                             " \u2014 close your own tmux sessions if attaching fails.",
                         NoteCode{"tmux-other-version", std::move(params)}};
  return check;
}

ReadyItem check_claude(const Runner& runner, const Environment& env,
                       std::chrono::nanoseconds limit) {
  ReadyItem missing = item("claude", ReadyState::Missing, "install-claude",
                           "Claude Code is not installed.", "claude-missing");
  if (!find_on_path(env, "claude")) return missing;
  auto version = run_check(runner, "claude", {"--version"}, limit);
  if (!ran_well(version)) return missing;
  return ok_item("claude", head_line(version->text));
}

ReadyItem sign_in_blocked_item() {
  return item("claude-sign-in", ReadyState::Blocked, std::nullopt, "Install Claude Code first.",
              "sign-in-blocked");
}

std::optional<std::string> parse_auth_status(std::string_view text) {
  auto value = json::parse(text);
  if (!value || !value->is_object()) return std::nullopt;
  const json::Value* method = value->find("authMethod");
  if (method == nullptr || !method->is_string()) return std::nullopt;
  return method->str;
}

ReadyItem sign_in_item(std::string_view answer) {
  auto method = parse_auth_status(answer);
  const auto lines = lines_of(answer);
  if (!method) {
    // A banner line may stand before the JSON object.
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (!text::trim_start(lines[i]).starts_with('{')) continue;
      std::string rest;
      for (std::size_t j = i; j < lines.size(); ++j) {
        if (j > i) rest.push_back('\n');
        rest.append(lines[j]);
      }
      method = parse_auth_status(rest);
      break;
    }
  }
  for (std::size_t i = 0; !method && i < lines.size(); ++i) {
    method = parse_auth_status(text::trim(lines[i]));
  }
  if (method) return ok_item("claude-sign-in", *method);
  return ok_item("claude-sign-in", "signed in", "signed-in");
}

ReadyItem check_sign_in(const Runner& runner, std::chrono::nanoseconds limit) {
  auto status = run_check(runner, "claude", {"auth", "status"}, limit);
  if (status && status->status == 0) return sign_in_item(status->text);
  if (status && status->status == 1) {
    return item("claude-sign-in", ReadyState::Missing, "sign-in-claude",
                "Claude Code is not signed in.", "not-signed-in");
  }
  return item("claude-sign-in", ReadyState::Unknown, "sign-in-claude",
              "Couldn't tell whether you're signed in.", "sign-in-unknown");
}

Result<std::vector<std::filesystem::path>, std::error_code> find_projects(
    const std::filesystem::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return err(std::error_code(errno, std::generic_category()));
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = (folder / std::string(name)).string();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (::stat((path + "/.git").c_str(), &st) != 0) continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  std::vector<std::filesystem::path> found;
  found.reserve(names.size());
  for (const auto& name : names) found.push_back(folder / name);
  return found;
}

ReadyItem count_projects(std::string found, std::size_t count) {
  ReadyItem ok = ok_item("first-project", std::move(found), "projects-found");
  ok.params.emplace("count", std::to_string(count));
  return ok;
}

ReadyItem first_project_item(const std::optional<std::filesystem::path>& projects) {
  if (!projects) {
    // The shared sentence without the "qmr: " every line of the tool itself begins with.
    std::string why(kNoProjectsDirText.substr(5));
    return item("first-project", ReadyState::Unknown, std::nullopt, std::move(why),
                "no-projects-dir");
  }
  std::size_t count = 0;
  auto found = find_projects(*projects);
  if (found) {
    count = found->size();
  } else if (found.error() != std::errc::no_such_file_or_directory) {
    const std::string reason = os_error_text(found.error());
    ReadyItem unreadable =
        item("first-project", ReadyState::Unknown, std::nullopt,
             "quillmere can't read its list of projects (" + reason + ").", "projects-unreadable");
    unreadable.params.emplace("reason", reason);
    return unreadable;
  }
  if (count == 0) {
    return item("first-project", ReadyState::Missing, "choose-project", "No project yet.",
                "no-project");
  }
  return count_projects(count == 1 ? "1 project" : std::to_string(count) + " projects", count);
}

}  // namespace qmr
