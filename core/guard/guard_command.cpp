#include "core/guard/guard_command.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/coded.h"
#include "core/context.h"
#include "core/guard/guard_budget.h"
#include "core/guard/guard_paths.h"
#include "core/guard/guard_request.h"
#include "core/guard/guard_shell.h"
#include "core/sys/console.h"
#include "core/sys/files.h"
#include "core/sys/lock.h"
#include "core/handlers.h"
#include "core/record.h"
#include "core/text.h"
#include "core/timefmt.h"

namespace qmr::guard {
namespace {

constexpr std::string_view kUnknownArgument = "qmr guard was given an argument it does not know";
constexpr std::string_view kBashWithoutCommand = "a Bash call without a command";
constexpr std::string_view kFileToolWithoutPath = "a file tool without a path";
constexpr std::string_view kInternalFailure = "the guard failed inside";

// Standard input as a request source.
std::size_t read_stdin(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return 0;
  }
}

// The lock beside the refused log is tried for a moment only: whoever holds it (a member
// can open the file too) must never stall the member's tool call.
constexpr sys::LockWait kRefusedLockWait{std::chrono::milliseconds(300), std::chrono::milliseconds(2)};

constexpr std::string_view kPendingPrefix = "refused.pending.";

// A name for one pending line that sorts in the order the lines were written.
std::string pending_name() {
  static std::atomic<unsigned> counter{0};
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  char name[96];
  std::snprintf(name, sizeof name, "%s%020lld.%010d.%06u", kPendingPrefix.data(),
                static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec,
                static_cast<int>(::getpid()), counter++ % 1000000);
  return name;
}

// The pending lines' files in <agents>, oldest first.
std::vector<std::string> pending_files(const std::string& agents) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(agents.c_str());
  if (dir == nullptr) return names;
  while (const struct dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name.starts_with(kPendingPrefix) && !name.ends_with(".tmp")) names.emplace_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

void append_prompted(const std::string& root, std::string_view time_stamp,
                     std::string_view message) {
  std::string line(time_stamp);
  line += ' ';
  line += quote_value(message, 400);
  line += '\n';
  (void)sys::append_file(root + "/.agents/prompted", line);
}

std::string prompted_path(const Context& ctx, const RequestSource& source,
                          const GuardEnvironment& env, std::string_view time_stamp) {
  auto request = read_hook_request(source);
  if (!request || !request->cwd) return {};
  Placement place = guard_role_and_worktree(ctx, env.project_dir.value_or(*request->cwd), false);
  const GuardContext* context = std::get_if<GuardContext>(&place);
  if (context == nullptr) return {};
  append_prompted(context->root, time_stamp,
                  request->message ? std::string_view(*request->message) : "(no message)");
  return {};
}

}  // namespace

GuardEnvironment read_guard_environment(const Environment& vars) {
  // Taken as getenv gives them: a path that is not UTF-8 is still the path.
  auto non_empty = [&vars](std::string_view name) {
    auto value = vars.bytes(name);
    return value && !value->empty() ? value : std::nullopt;
  };
  GuardEnvironment env;
  env.project_dir = non_empty("CLAUDE_PROJECT_DIR");
  env.probe = vars.bytes("QMR_GUARD_PROBE").has_value();
  env.home = non_empty("HOME");
  return env;
}

// The answer Claude Code reads from a hook that refuses a tool call.
struct HookDecision {
  std::string hookEventName = "PreToolUse";
  std::string permissionDecision = "deny";
  std::string permissionDecisionReason;
  static constexpr std::string_view kName = "HookDecision";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("hookEventName", record::Need::Required, s.hookEventName);
    f("permissionDecision", record::Need::Required, s.permissionDecision);
    f("permissionDecisionReason", record::Need::Required, s.permissionDecisionReason);
  }
};

struct HookAnswer {
  HookDecision hookSpecificOutput;
  static constexpr std::string_view kName = "HookAnswer";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("hookSpecificOutput", record::Need::Required, s.hookSpecificOutput);
  }
};

std::string hook_denial(std::string_view reason) {
  HookAnswer answer;
  answer.hookSpecificOutput.permissionDecisionReason = reason;
  return record::write(answer) + "\n";
}

std::string reading_failure(std::string_view detail) {
  std::string out = "qmr guard could not read the request (";
  out += detail;
  out += "), so it refuses rather than guess; this is a fault in qmr or Claude Code — ";
  out += kRefusalTail;
  return out;
}

std::string guard_time_stamp() {
  // Computed without the time-zone database: gmtime would read and parse it on every
  // tool call.
  return utc_time_text(std::chrono::system_clock::now());
}

void log_refusal(const std::string& root, std::string_view time_stamp, std::string_view tool,
                 std::string_view reason) {
  const std::string agents = root + "/.agents";
  const std::string path = agents + "/refused";
  std::string line(time_stamp);
  line += ' ';
  line += tool;
  line += ' ';
  line += quote_value(reason, 600);
  line += '\n';

  // The line is kept in a file of its own first, so that it survives a lock held for
  // good; whoever next holds the lock takes every pending line into the log.
  const std::string mine = agents + "/" + pending_name();
  if (!sys::place_new_file(mine, line)) return;
  // The wait is over anyway once another holder has taken our line in.
  auto lock = sys::LockFile::hold(path + ".lock", kRefusedLockWait, 0666,
                                  [&] { return ::access(mine.c_str(), F_OK) != 0; });
  if (!lock) return;

  const std::vector<std::string> pending = pending_files(agents);
  std::string old;
  if (auto content = sys::read_small_file(path, 64 << 20, false);
      content && text::is_valid_utf8(*content)) {
    old = std::move(*content);
  }
  // A last line without its line feed is still a line: the next entry starts on its own.
  if (!old.empty() && !old.ends_with('\n')) old += '\n';
  for (const std::string& name : pending) {
    if (auto content = sys::read_small_file(agents + "/" + name, 1 << 20, false);
        content && text::is_valid_utf8(*content)) {
      old += *content;
      if (!old.empty() && !old.ends_with('\n')) old += '\n';
    }
  }
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < old.size();) {
    std::size_t nl = old.find('\n', at);
    if (nl == std::string::npos) nl = old.size();
    lines.push_back(std::string_view(old).substr(at, nl - at));
    at = nl + 1;
  }
  std::size_t first = lines.size() > kRefusedLines ? lines.size() - kRefusedLines : 0;
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    out += lines[i];
    out += '\n';
  }

  if (!sys::replace_file(path, out)) return;
  for (const std::string& name : pending) ::unlink((agents + "/" + name).c_str());
}

std::string judge_hook(const Context& ctx, std::span<const std::string> args,
                       std::string_view input, const GuardEnvironment& env,
                       std::string_view time_stamp) {
  return judge_hook(ctx, args, text_source(input), env, time_stamp);
}

std::string judge_hook(const Context& ctx, std::span<const std::string> args,
                       const RequestSource& source, const GuardEnvironment& env,
                       std::string_view time_stamp) {
  if (!args.empty()) {
    if (args.front() == "--prompted") return prompted_path(ctx, source, env, time_stamp);
    return hook_denial(reading_failure(kUnknownArgument));
  }

  auto read = read_hook_request(source);
  if (!read) return hook_denial(reading_failure(read.error()));
  const HookRequest& request = *read;
  if (request.duplicate) return hook_denial(reading_failure(*request.duplicate));
  const std::optional<std::string>& event = request.event;
  if (!event) return hook_denial(reading_failure("no hook_event_name"));
  if (*event != "PreToolUse") {
    return hook_denial(reading_failure("the event " + quote_value(*event, 40)));
  }
  const std::optional<std::string>& tool = request.tool;
  if (!tool) return hook_denial(reading_failure("no tool_name"));
  const std::optional<std::string>& cwd = request.cwd;
  if (!cwd || cwd->empty()) return hook_denial(reading_failure("no cwd"));
  if (request.duplicate_in_tool) return hook_denial(reading_failure(*request.duplicate_in_tool));

  std::vector<std::string> extra_readable;
  for (const auto* place : {&request.transcript_path, &request.scratchpad_dir}) {
    if (*place) extra_readable.push_back(**place);
  }
  const std::optional<std::string>& command = request.command;
  const std::optional<std::string>& file_path =
      request.file_path ? request.file_path : request.notebook_path;

  const bool bash = *tool == "Bash";
  Placement place = guard_role_and_worktree(ctx, env.project_dir.value_or(*cwd), bash);
  if (std::holds_alternative<NotAMember>(place)) return {};
  if (const NoRole* no_role = std::get_if<NoRole>(&place)) return hook_denial(no_role->refusal);
  GuardContext& context = std::get<GuardContext>(place);
  context.home_dir = env.home.value_or("");

  Verdict verdict;
  if (bash) {
    if (!command) {
      verdict = Refused(reading_failure(kBashWithoutCommand), kRequestRule);
    } else if (request.command_cut) {
      // Far past anything the work budget could follow: refused before it is parsed.
      verdict = Refused(could_not_read_refusal(*command, kTooMuchToFollow), kShellWordsRule);
    } else {
      const bool cwd_is_home = env.home && same_real_path(*cwd, *env.home);
      verdict = guard_bash(*command, context, cwd_is_home, *cwd, 0);
    }
  } else if (*tool == "Read" || *tool == "Edit" || *tool == "Write" || *tool == "NotebookEdit") {
    if (!file_path) {
      verdict = Refused(reading_failure(kFileToolWithoutPath), kRequestRule);
    } else if (auto reason = check_file_tool(*tool, *file_path, *cwd, context, extra_readable)) {
      verdict = Refused(std::move(*reason), kFileToolRule);
    }
  }
  if (!verdict) return {};
  if (!env.probe) log_refusal(context.root, time_stamp, *tool, verdict->reason);
  return hook_denial(verdict->reason);
}

}  // namespace qmr::guard

namespace qmr {

ExitStatus guard_command(const Context& ctx, Words words) {
  std::string answer;
  try {
    answer = guard::judge_hook(ctx, words, guard::RequestSource(guard::read_stdin),
                               guard::read_guard_environment(ctx.env), guard::guard_time_stamp());
  } catch (...) {
    // Whatever went wrong, the call is refused, never let through.
    if (words.empty() || words.front() != "--prompted") {
      answer = guard::hook_denial(guard::reading_failure(guard::kInternalFailure));
    }
  }
  sys::write_out(answer);
  return kExitOk;
}

}  // namespace qmr
