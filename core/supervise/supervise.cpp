/*
 * Runs the supervising loop: the command checks its words and state folder, takes the lock, then
 * passes over the projects once or until a signal ends it. For each project that opted in, a tick
 * turns the remembered state, the members and the queues into a list of actions, and qmr children
 * carry them out. Memory is saved before the actions without what their messages would record, and
 * again afterwards if a message was typed. The lock's path is also held in a global buffer,
 * because the signal handler can reach nothing else.
 */
#include "core/supervise/supervise.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <set>

#include "core/agents_md.h"
#include "core/context.h"
#include "core/dirs.h"
#include "core/handlers.h"
#include "core/os_error.h"
#include "core/self.h"
#include "core/session/member_state.h"
#include "core/session/member_words.h"
#include "core/sys/console.h"
#include "core/sys/files.h"
#include "core/text.h"

namespace qmr {

namespace {

constexpr std::string_view kUsage = "Usage: qmr supervise [--once | --every <seconds>]";

// The lock a signal must not leave behind: written once before the handlers are set.
char g_lock[4096];

// Calls only functions that POSIX allows in a signal handler. The signal is blocked while its
// handler runs, so the raised one lands on return, with the default action back in place, and the
// parent sees a process ended by that signal.
extern "C" void remove_lock_and_stop(int sig) {
  ::unlink(g_lock);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// To be called only once the lock is held: the handler unlinks this path without asking whose lock
// it is.
void on_stop_remove_lock(const std::string& lock) {
  // The path needs room for its ending null, so 4095 bytes is the longest taken. A cut path could
  // name another file, so for a longer one no handler is set.
  if (lock.size() >= sizeof g_lock) return;
  std::memcpy(g_lock, lock.c_str(), lock.size() + 1);
  struct sigaction action {};
  action.sa_handler = remove_lock_and_stop;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

// Comes before the normal unlink of the lock, so that the handler cannot later remove a lock that
// another supervisor has taken at the same path.
void stop_watching_lock() {
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
}

void print_error(const std::string& text) { sys::err_line("qmr: " + text); }

// Appends the line to the log; says so on standard error when it cannot.
bool append_or_say(const std::string& folder, const std::string& line) {
  auto appended = append_log(folder, line);
  if (appended) return true;
  // The line goes into the message as well, so its content is not lost with the log.
  print_error("could not write the supervisor's log (" + appended.error() + "): " + line);
  return false;
}

bool says_supervise_yes(const std::string& folder) {
  auto line = read_agents_md(folder, "supervise:");
  if (!line) return false;
  std::string_view value = *line;
  constexpr std::string_view key = "supervise:";
  while (value.substr(0, key.size()) == key) value.remove_prefix(key.size());
  // Drops a comment after the value: "supervise: yes # nightly" leaves " yes ", which trims to
  // "yes". Without a '#' the find gives npos and the whole value stays.
  value = value.substr(0, value.find('#'));
  return text::trim(value) == "yes";
}

// Makes the folder and checks that a file can be written and removed in it.
Result<Unit, std::string> make_writable(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return err(os_error_text(ec));
  if (auto probed = sys::probe_writable(folder); !probed) return err(os_error_text(probed.error()));
  return Unit{};
}

void sleep_seconds(uint64_t seconds) {
  // A larger count would turn negative in the cast, and nanosleep would refuse it at once, leaving
  // no pause between passes.
  const auto most = static_cast<uint64_t>(std::numeric_limits<time_t>::max());
  timespec left{static_cast<time_t>(std::min(seconds, most)), 0};
  // An interrupted sleep writes the time still left into `left`, so the next round sleeps only the
  // rest.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// One project's tick. False when some log line could not be appended.
bool tick(const Runner& runner, const sys::GitAt& gits, const std::string& folder,
          const std::string& projects_dir, const std::string& program, uint64_t silence,
          const std::string& project) {
  // Board commands run inside the project; the actions run in the folder above it, where the
  // project is named as a word of the command.
  const PassContext in_project{runner, program, projects_dir + "/" + project};
  const PassContext in_projects{runner, program, projects_dir};
  bool all_logged = true;
  auto skip = [&](int64_t when, const std::string& why) {
    // `&=` does not short-circuit: the line is appended even when an earlier one failed.
    all_logged &= append_or_say(folder, log_line(when, project, "-", "skipped", why));
  };

  auto memory = read_memory(folder, project);
  if (!memory) {
    skip(std::time(nullptr), memory.error());
    return all_logged;
  }
  // Comes before members and queues are read, so that the decision does not rest on a board that
  // was not synced.
  if (auto synced = run_child(in_project, {"task", "sync"}); !synced) {
    skip(std::time(nullptr), "sync failed, nothing done this time: " + synced.error());
    return all_logged;
  }
  // Taken after the sync, which may last a while; the scan, the decision and the log lines from
  // here on share this one time.
  const int64_t now = std::time(nullptr);

  ScanSettings settings;
  settings.self_path = program;
  settings.silence_seconds = silence;
  settings.now = now;
  settings.handled = memory->handled;
  const auto members = scan_members(runner, gits, settings, projects_dir, project);
  // An empty list is taken as a failed listing. Going on would decide for a project without
  // members and save the memory that follows from it.
  if (members.empty()) {
    skip(now, "no members could be listed; nothing decided, its memory kept");
    return all_logged;
  }

  std::set<std::string> roles;
  for (const auto& m : members) roles.insert(m.role);
  Queues queues = read_queues(in_project, roles);
  // Needs the board that read_queues has just filled in, and adds the movers to `queues` before
  // decide looks at them.
  check_movers(in_project, *memory, queues);

  const TickClock clock{local_hhmm(runner), now};
  SupervisorDecision decision = decide(members, queues, *memory, clock, silence);

  // What a message records is kept only once it was typed: the file written before the
  // actions holds none of it, so a supervisor stopped midway repeats nothing it skipped.
  Memory pending = decision.memory;
  for (const auto& action : decision.actions) unrecord_nudge(pending, *memory, action);
  // When the memory cannot be saved, no action is carried out, so nothing is done that the next
  // tick would not know of.
  if (auto written = write_memory(folder, project, pending); !written) {
    skip(now, written.error());
    return all_logged;
  }

  for (const auto& action : decision.actions) {
    std::string text = action.text;
    if (action.kind != SupervisorAction::Kind::Note) {
      const std::string outcome = carry_out(in_projects, project, action);
      // A refused message was not typed, so its record is taken back and a later tick can choose
      // it again. For a start or restart this call changes nothing.
      if (outcome != "done") unrecord_nudge(decision.memory, *memory, action);
      text += " \u2014 " + outcome;
    }
    const std::string line = log_line(now, project, action.member, action_word(action.kind), text);
    sys::out_line(line);
    all_logged &= append_or_say(folder, line);
  }

  // Differs only when a typed message had something to record; if each such message was refused,
  // both are equal and the second write is left out.
  if (decision.memory != pending) {
    if (auto written = write_memory(folder, project, decision.memory); !written)
      skip(now, written.error());
  }
  return all_logged;
}

}  // namespace

std::string carry_out(const PassContext& context, const std::string& project,
                      const SupervisorAction& action) {
  auto outcome = [](const Result<std::string, std::string>& run) {
    return run ? std::string("done") : "refused: " + run.error();
  };
  switch (action.kind) {
    case SupervisorAction::Kind::Start: {
      // `qmr <name> <role>` with a command's name would run that command instead.
      if (auto refusal = check_not_command_word(project)) return "refused: " + refusal->text;
      std::vector<std::string> args{project, action.role};
      if (!action.suffix.empty()) args.push_back(action.suffix);
      return outcome(run_child(context, args));
    }
    case SupervisorAction::Kind::Restart: {
      // The plain restart goes first and its reason for failing is dropped: what gets reported is
      // the outcome of the `--fresh` attempt.
      if (run_child(context, {"restart", project, action.member})) return "done";
      return outcome(run_child(context, {"restart", project, action.member, "--fresh"}));
    }
    case SupervisorAction::Kind::Tell:
      return outcome(run_child(context, {"tell", project, action.member, action.message}));
    case SupervisorAction::Kind::Note:
      break;
  }
  return "done";
}

Result<SuperviseMode, std::string> parse_supervise_args(const std::vector<std::string>& words) {
  if (words.empty()) return SuperviseMode{false, 60};
  if (words.size() == 1 && words[0] == "--once") return SuperviseMode{true, 0};
  if (words.size() == 2 && words[0] == "--every") {
    auto seconds = text::plus_decimal_u64(words[1]);
    // Zero is refused because the loop would then run its passes without a pause.
    if (!seconds || *seconds == 0) {
      return err("--every takes a whole number of seconds above 0, not '" + words[1] + "'");
    }
    return SuperviseMode{false, *seconds};
  }
  return err(std::string("supervise takes --once, or --every <seconds>"));
}

std::optional<uint32_t> local_hhmm(const Runner& runner) {
  auto date = runner.output("date", {"+%H:%M"}, std::nullopt);
  if (!date || date->code != 0) return std::nullopt;
  std::string_view shown = text::trim(date->stdout_text);
  auto colon = shown.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto hours = text::plus_decimal_u32(shown.substr(0, colon));
  auto minutes = text::plus_decimal_u32(shown.substr(colon + 1));
  // The bounds keep the sum far from overflow: at most 10000 * 60 + 10000 = 610000. "09:30" gives
  // 9 * 60 + 30 = 570.
  if (!hours || !minutes || *hours > 10000 || *minutes > 10000) return std::nullopt;
  return *hours * 60 + *minutes;
}

void unrecord_nudge(Memory& mend, const Memory& read, const SupervisorAction& action) {
  if (action.kind != SupervisorAction::Kind::Tell) return;
  // A key that was absent when the memory was read is erased again, not left with the new value.
  auto put_back = [](auto& into, const auto& from, const std::string& key) {
    if (auto found = from.find(key); found != from.end()) {
      into[key] = found->second;
    } else {
      into.erase(key);
    }
  };
  const std::string& message = action.message;
  if (message == kQueueNudge) {
    put_back(mend.started_for, read.started_for, action.member);
    return;
  }
  // This message has records in two maps, and both go back together.
  if (message == kLimitPassed) {
    put_back(mend.resume_at, read.resume_at, action.member);
    put_back(mend.handled, read.handled, action.member);
    return;
  }
  std::string_view rest = message;
  for (std::string_view start : {std::string_view("A person answered on task "),
                                 std::string_view("Task ")}) {
    if (rest.substr(0, start.size()) != start) continue;
    rest.remove_prefix(start.size());
    // The id ends at the first colon or comma. The prefix alone proves little, so both known
    // messages are rebuilt from the id and compared whole; other text that starts with "Task "
    // changes nothing.
    const std::string id(rest.substr(0, rest.find_first_of(":,")));
    if (message != person_answered_message(id) && message != moved_on_message(id)) return;
    if (!read.states || !mend.states) return;
    // With the old state back, the next tick compares against it and sees the same move again. A
    // task that had no remembered state keeps the new one.
    if (auto was = read.states->find(id); was != read.states->end()) (*mend.states)[id] = was->second;
    return;
  }
}

bool supervise_pass(const Runner& runner, const sys::GitAt& gits, const std::string& folder,
                    const std::string& projects_dir, const std::string& program,
                    uint64_t silence_seconds) {
  bool all_logged = true;
  for (const auto& entry : list_folders(projects_dir)) {
    const std::string project = text::lossy_utf8(entry);
    const std::string dir = projects_dir + "/" + project;
    if (!sys::is_folder(dir + "/.worktrees") || !says_supervise_yes(dir)) continue;
    // A project whose log failed does not keep the following ones from their tick.
    all_logged &= tick(runner, gits, folder, projects_dir, program, silence_seconds, project);
  }
  return all_logged;
}

ExitStatus cmd_supervise(const Context& ctx, Words words) {
  auto mode = parse_supervise_args(words);
  if (!mode) {
    sys::write_err("qmr: " + mode.error() + "\n" + std::string(kUsage) + "\n");
    return kExitUsage;
  }
  const std::string folder = state_dir_from(ctx.env.get("QMR_STATE_DIR"),
                                            ctx.env.get("XDG_STATE_HOME"), ctx.env.get("HOME")) +
                             "/supervise";
  if (auto writable = make_writable(folder); !writable) {
    print_error("cannot write the supervisor's state directory " + folder + ": " +
                writable.error() + " \u2014 nothing was started");
    return kExitFailed;
  }
  // A stop between taking the lock and watching for stops would leave the lock behind:
  // it waits until the handlers are in place.
  const std::string lock = lock_path(folder);
  sigset_t stops, before;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &stops, &before);
  auto locked = take_lock(ctx.runner, folder);
  // Only for a lock taken here: otherwise a signal would remove the lock of the supervisor already
  // running.
  if (locked) on_stop_remove_lock(lock);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (!locked) {
    print_error(locked.error());
    return kExitFailed;
  }
  // The lock is held from here on, so each return below first resets the signals and then unlinks
  // it.
  auto projects = projects_dir_from(ctx.env.reader());
  if (!projects) {
    sys::err_line(kNoProjectsDirText);
    stop_watching_lock();
    ::unlink(lock.c_str());
    return kExitFailed;
  }
  // Without a known path of its own, the children are started by name and found through PATH.
  const std::string program = program_path().value_or("qmr");
  const uint64_t silence = silence_seconds(ctx.env.get("QMR_SILENCE_SECONDS"));

  const std::string start =
      log_line(std::time(nullptr), "-", "-", "note",
               "supervising; silent means " + std::to_string(silence) +
                   "s without output (QMR_SILENCE_SECONDS)");
  sys::out_line(start);
  append_or_say(folder, start);

  const Runner& runner = ctx.runner;
  const sys::RunnerGitAt gits = ctx.gits();
  // The exit status tells only whether the log was written: a skipped project whose line was
  // logged still ends in success.
  if (mode->once) {
    const bool logged = supervise_pass(runner, gits, folder, projects->string(), program, silence);
    stop_watching_lock();
    ::unlink(lock.c_str());
    return logged ? kExitOk : kExitFailed;
  }
  // Has no way out but a signal, so the lock is removed by the handler and not by code after the
  // loop.
  for (;;) {
    if (!supervise_pass(runner, gits, folder, projects->string(), program, silence)) {
      print_error("this pass could not write all of its log (said above); the next pass is in " +
                  std::to_string(mode->every) + " s");
    }
    // The pause starts when the pass has ended, so passes are `every` seconds plus their own
    // length apart.
    sleep_seconds(mode->every);
  }
}

}  // namespace qmr
