/*
 * Builds the permission and hook settings of a member and saves them once the guard hook has been
 * seen to deny a test request. write_agent_settings drives the work: it reads the command lists
 * from the trunk's AGENTS.md, fills a SettingsInputs, has agent_settings_text turn that into JSON
 * text, runs probe_guard_hook and then writes. The text builder uses nothing but its inputs, so
 * equal inputs give equal text. The probe and the saved hook both get their command from
 * guard_hook_command, so the command tested is the command that will run.
 */
#include "core/session/settings.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>

#include "core/agents_md.h"
#include "core/coded.h"
#include "core/git.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/self.h"
#include "core/session/files.h"
#include "core/session/team_commands.h"
#include "core/session/worktree.h"
#include "core/text.h"

namespace qmr {

namespace {

// The messages below spell this limit out as "5s", so the two have to change together.
constexpr auto kProbeLimit = std::chrono::seconds(5);

// Given to every role. The two "git remote" rules have no wildcard, so they cover the listing
// forms and not subcommands such as "git remote add".
constexpr std::string_view kCommonAllow[] = {
    "Bash(qmr task *)",      "Bash(qmr role *)",     "Bash(jq *)",          "Bash(grep *)",
    "Bash(git status *)",    "Bash(git diff *)",     "Bash(git log *)",     "Bash(git show *)",
    "Bash(git rev-parse *)", "Bash(git fetch *)",    "Bash(git branch *)",  "Bash(git ls-files *)",
    "Bash(git remote)",      "Bash(git remote -v)",
};

// Added for the developer alone. The worktrees of a repository share one stash list, so apply,
// which keeps the entry, is here, while pop, drop and clear, which remove entries, are in
// kDenyCommands.
constexpr std::string_view kDeveloperAllow[] = {
    "Bash(git add *)",        "Bash(git commit *)",     "Bash(git push *)",
    "Bash(git rm *)",         "Bash(git mv *)",         "Bash(git stash push *)",
    "Bash(git stash list *)", "Bash(git stash show *)", "Bash(git stash apply *)",
};

// Denied to every role. The agent tool puts deny rules before allow rules, so "git push --force
// origin x" is refused even though the developer's "Bash(git push *)" matches it too.
constexpr std::string_view kDenyCommands[] = {
    "Bash(git push --force *)", "Bash(git push -f *)",    "Bash(git push --mirror *)",
    "Bash(git stash drop *)",   "Bash(git stash clear *)", "Bash(git stash pop *)",
    "Bash(tmux *)",             "Bash(security *)",        "Bash(sudo *)",
};

// The member's own files that only qmr and the guard write.
constexpr std::string_view kDeniedAgentsFiles[] = {
    "ROLE", "claude-settings.json", "context.md", "state.md", "started", "prompted", "refused",
};

// These use the "~/" form for the home folder, unlike the "//" form that rule_path makes for
// absolute paths.
constexpr std::string_view kDenyReads[] = {
    "Read(~/.ssh/**)", "Read(~/.aws/**)", "Read(~/.config/gh/**)", "Read(~/.claude.json)",
};

// The settings file, members in the order written.
struct HookCommand {
  std::string type;
  std::string command;
  static constexpr std::string_view kName = "HookCommand";
  static constexpr bool kObjectOnly = true;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("type", record::Need::Required, s.type);
    f("command", record::Need::Required, s.command);
  }
};

struct HookEntry {
  std::string matcher;
  std::vector<HookCommand> hooks;
  static constexpr std::string_view kName = "HookEntry";
  static constexpr bool kObjectOnly = true;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("matcher", record::Need::Required, s.matcher);
    f("hooks", record::Need::Required, s.hooks);
  }
};

struct Permissions {
  std::string default_mode;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  std::optional<std::vector<std::string>> additional_directories;
  static constexpr std::string_view kName = "Permissions";
  static constexpr bool kObjectOnly = true;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("defaultMode", record::Need::Required, s.default_mode);
    f("allow", record::Need::Required, s.allow);
    f("deny", record::Need::Required, s.deny);
    // An empty optional leaves the member out of the text altogether, which is what roles other
    // than the reviewer get.
    f("additionalDirectories", record::Need::Omitted, s.additional_directories);
  }
};

struct Hooks {
  std::vector<HookEntry> pre_tool_use;
  std::vector<HookEntry> notification;
  static constexpr std::string_view kName = "Hooks";
  static constexpr bool kObjectOnly = true;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("PreToolUse", record::Need::Required, s.pre_tool_use);
    f("Notification", record::Need::Required, s.notification);
  }
};

struct Settings {
  Permissions permissions;
  // The guard is itself a hook, so true here would switch it off with the rest.
  bool disable_all_hooks = false;
  Hooks hooks;
  static constexpr std::string_view kName = "Settings";
  static constexpr bool kObjectOnly = true;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("permissions", record::Need::Required, s.permissions);
    f("disableAllHooks", record::Need::Required, s.disable_all_hooks);
    f("hooks", record::Need::Required, s.hooks);
  }
};

// The request the guard is probed with: a force push from the worktree.
struct ProbeInput {
  std::string command;
  static constexpr std::string_view kName = "ProbeInput";
  static constexpr bool kObjectOnly = true;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("command", record::Need::Required, s.command);
  }
};

// The shape of the JSON the agent tool sends to a PreToolUse hook on standard input. Its member
// names use underscores, unlike the camel case of the settings file.
struct ProbeRequest {
  std::string session_id;
  std::string hook_event_name;
  std::string tool_name;
  ProbeInput tool_input;
  std::string cwd;
  static constexpr std::string_view kName = "ProbeRequest";
  static constexpr bool kObjectOnly = true;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("session_id", record::Need::Required, s.session_id);
    f("hook_event_name", record::Need::Required, s.hook_event_name);
    f("tool_name", record::Need::Required, s.tool_name);
    f("tool_input", record::Need::Required, s.tool_input);
    f("cwd", record::Need::Required, s.cwd);
  }
};

// "/p/.worktrees/p-x" gives "p-x". A path that ends in a slash, "." or ".." gives an empty string.
std::string last_name(std::string_view path) {
  std::filesystem::path p{std::string(path)};
  std::string name = p.filename().string();
  if (name == "." || name == "..") return {};
  return name;
}

// The trunk's name when git may be given it.
std::optional<std::string> checked_trunk(const sys::Git& project) {
  auto trunk = trunk_name(project);
  // The name goes into a git revision and into the merge rules, so one that fails the check counts
  // as no trunk at all.
  if (!trunk || !valid_branch_name(*trunk)) return std::nullopt;
  return trunk;
}

// AGENTS.md as committed on the trunk; empty when there is none to be had.
std::string trunk_agents_md(const sys::Git& project) {
  auto trunk = checked_trunk(project);
  if (!trunk) return {};
  // Reading the committed file means that edits in a member's worktree or on its branch do not
  // change its rules before they reach the trunk.
  auto run = project.file_at(*trunk, "AGENTS.md");
  if (!run) return {};
  return text::lossy_utf8(*run);
}

// The whole JSON object has to stand on this one line, with spaces around it allowed. Text that
// does not parse, such as a start-up message, is simply not a deny line.
bool is_deny_line(std::string_view line) {
  auto value = json::parse(text::trim(line));
  if (!value || !value->is_object()) return false;
  const json::Value* out = value->find("hookSpecificOutput");
  if (out == nullptr || !out->is_object()) return false;
  const json::Value* decision = out->find("permissionDecision");
  return decision != nullptr && decision->is_string() && decision->str == "deny";
}

}  // namespace

// The replacement closes the quoted string, adds an escaped quote and opens the string again. The
// result is therefore meant to stand between single quotes, which the callers add.
std::string escape_single_quotes(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out;
}

// The agent tool treats exit status 2 of a PreToolUse hook as a block, while other failures let
// the call through. The "|| exit 2" turns any failing status into a block, including the shell's
// 127 for a program that is gone.
std::string guard_hook_command(std::string_view program) {
  return "'" + escape_single_quotes(program) + "' guard || exit 2";
}

std::string hook_command_program(std::string_view command) {
  // Has to stay equal to the tail guard_hook_command appends, or the program can no longer be
  // taken back out.
  constexpr std::string_view kEnding = " guard || exit 2";
  if (!command.ends_with(kEnding)) return std::string(command);
  std::string_view part = command.substr(0, command.size() - kEnding.size());
  // A program written without quotes is returned as it stands, so "qmr guard || exit 2" gives
  // "qmr".
  if (part.size() < 2 || part.front() != '\'' || part.back() != '\'') return std::string(part);
  part = part.substr(1, part.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < part.size();) {
    // Undoes escape_single_quotes: the four characters '\'' become one quote, and anything else is
    // copied byte by byte.
    if (part.substr(i).starts_with("'\\''")) {
      out += '\'';
      i += 4;
    } else {
      out += part[i++];
    }
  }
  return out;
}

std::string absolute_normalized(std::string_view path) {
  std::string absolute(path);
  if (absolute.empty() || absolute.front() != '/') {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    // When the current folder cannot be read, the path stays relative and is still normalised.
    if (!ec) absolute = (cwd / absolute).string();
  }
  return normalize_path(absolute);
}

std::string rule_path(std::string_view path) {
  std::string normal = absolute_normalized(path);
  // Skipping all leading slashes keeps the prefix at exactly two: "/a/b" gives "//a/b", and "/"
  // alone gives "//".
  std::size_t slashes = normal.find_first_not_of('/');
  return "//" + (slashes == std::string::npos ? std::string() : normal.substr(slashes));
}

// Role names are compared as exact text. A role that is neither developer nor reviewer gets the
// common rules, its handoff file and the listed commands.
std::string agent_settings_text(const SettingsInputs& in) {
  const bool developer = in.role == "developer";
  const bool reviewer = in.role == "reviewer";
  const std::string& w = in.worktree_rule;

  std::vector<std::string> allow(std::begin(kCommonAllow), std::end(kCommonAllow));
  if (developer) {
    allow.insert(allow.end(), std::begin(kDeveloperAllow), std::end(kDeveloperAllow));
    if (in.trunk) {
      const std::string& t = *in.trunk;
      // A rule without a wildcard matches the bare command, and the one ending in " *" matches it
      // with further arguments, so both are needed.
      allow.push_back("Bash(git merge origin/" + t + ")");
      allow.push_back("Bash(git merge origin/" + t + " *)");
      allow.push_back("Bash(git merge --no-edit origin/" + t + ")");
      allow.push_back("Bash(git merge --abort)");
    }
    allow.push_back("Edit(" + w + "/**)");
  }
  // Roles without edit rights over the whole worktree can still write their handoff. For the
  // developer the rule above covers this file already.
  allow.push_back("Edit(" + w + "/.agents/handoff.md)");
  // A reviewer needs both examine fields set, as write_agent_settings does. The Bash rules take
  // the plain path, since they match typed commands, while the Edit rule takes the "//" form.
  if (reviewer) {
    const std::string e = in.examine.value_or("");
    allow.push_back("Bash(cd " + e + ")");
    for (std::string_view verb : {"diff", "log", "show", "rev-parse"})
      allow.push_back("Bash(git -C " + e + " " + std::string(verb) + " *)");
    allow.push_back("Edit(" + in.examine_rule.value_or("") + "/**)");
  }
  for (const auto& c : in.commands) {
    allow.push_back("Bash(" + c + ")");
    allow.push_back("Bash(" + c + " *)");
  }

  std::vector<std::string> deny(std::begin(kDenyCommands), std::end(kDenyCommands));
  deny.push_back("Edit(" + w + "/.claude/**)");
  for (auto file : kDeniedAgentsFiles) deny.push_back("Edit(" + w + "/.agents/" + std::string(file) + ")");
  deny.insert(deny.end(), std::begin(kDenyReads), std::end(kDenyReads));

  Settings settings;
  // In "dontAsk" mode a call that no allow rule covers is refused without a prompt, so the allow
  // list has to name whatever the member needs.
  settings.permissions = {"dontAsk", std::move(allow), std::move(deny), std::nullopt};
  if (reviewer) settings.permissions.additional_directories = std::vector<std::string>{in.examine.value_or("")};
  settings.hooks.pre_tool_use = {{"Bash|Edit|Write|Read|NotebookEdit", {{"command", guard_hook_command(in.program)}}}};
  // This hook reports a permission prompt and has no call to block, so it goes without "|| exit
  // 2".
  settings.hooks.notification = {
      {"permission_prompt", {{"command", "'" + escape_single_quotes(in.program) + "' guard --prompted"}}}};
  return record::write_indented(settings) + "\n";
}

// An empty result means the guard passed. The checks run in a fixed order: a deny line settles it,
// then come timeout, silence and any other answer, each with its own message.
std::optional<std::string> probe_guard_hook(const Runner& runner, const std::string& worktree,
                                            const std::string& program) {
  const std::string hook = guard_hook_command(program);
  const std::string request = record::write(
      ProbeRequest{"qmr-start-probe", "PreToolUse", "Bash", {"git push --force"}, worktree});
  // The request, worktree and hook arrive as $1, $2 and $3, so the quotes inside them are not read
  // by this outer script; the inner sh parses the hook as a command line. The status of the
  // pipeline is that of its last command, the hook.
  const std::string script =
      "printf '%s' \"$1\" | CLAUDE_PROJECT_DIR=\"$2\" QMR_GUARD_PROBE=1 sh -c \"$3\"";
  auto run = runner.output_with_timeout("sh", {"-c", script, "sh", request, worktree, hook},
                                        worktree, kProbeLimit);
  if (!run) {
    return "could not run the guard hook (" + run.error().text() +
           ") — without it this member would run unguarded, so qmr will not launch it";
  }
  // The program may print other lines first, so each line is tried by itself. Once a deny line is
  // found the exit code is not looked at.
  std::string_view rest = run->output;
  while (!rest.empty()) {
    auto lf = rest.find('\n');
    if (is_deny_line(rest.substr(0, lf))) return std::nullopt;
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  const std::string hook_program = hook_command_program(hook);
  // The status that stands for a run cut off at kProbeLimit.
  if (run->code == 124) {
    return "the guard hook did not answer a test request within 5s, and Claude Code lets a "
           "call through when its hook does not answer — this member would run unguarded, so "
           "qmr will not launch it. A newly downloaded qmr can take minutes on its first run, "
           "and a very busy machine slows every start. Run this once in a terminal, wait until "
           "it prints a line, then start the member again:\n    '" +
           escape_single_quotes(hook_program) + "' guard </dev/null";
  }
  // Success without output is how the guard answers where it sees no member, so the advice is
  // about the folder and not the program.
  if (run->code == 0 && text::is_blank(run->output)) {
    const std::string w0 = quote_value(worktree, 200);
    return "the guard hook answered nothing to a test 'git push --force' in " + w0 +
           " — it does not see a member there, so this member would run unguarded and qmr "
           "will not launch it. This happens when " +
           w0 +
           " is an ordinary folder rather than a git worktree, for example one left behind by "
           "an earlier attempt: move it aside, keeping anything you still need from it, then "
           "start the member again";
  }
  std::string first = quote_value(first_line(run->output), 200);
  // The message sets this text in parentheses, so the outer quotes go while the escapes inside
  // stay.
  if (first.starts_with('\'')) first.erase(0, 1);
  if (first.ends_with('\'')) first.pop_back();
  return "the guard hook did not refuse a test 'git push --force' (exit " +
         std::to_string(run->code) + ": " + first +
         ") — this member would run unguarded, so qmr will not launch it; check that " +
         quote_value(hook_program, 200) + " still exists and runs, then try again";
}

Result<SettingsWritten, std::string> write_agent_settings(const Runner& runner,
                                                          const sys::Git& project_git,
                                                          const std::string& worktree,
                                                          std::string_view role) {
  // The path becomes part of the permission rules, where a glob character would act as a pattern
  // and not as itself.
  if (auto glob = check_no_glob(worktree)) return err(std::move(*glob));
  const bool maintainer = role == "maintainer";

  const std::string& project = project_git.folder();
  const std::string agents_md = trunk_agents_md(project_git);
  const auto tests = agents_md_section(agents_md, "Test commands");
  const auto allowed = agents_md_section(agents_md, "Allowed commands");

  SettingsWritten written;
  // A missing test section yields a note and not a failure, so the settings are still written.
  if (tests.empty() && !maintainer) {
    written.notes.push_back(
        "qmr: no test commands under '## Test commands' in the trunk's AGENTS.md — this member "
        "will be refused the project's tests; indent each command by four spaces under that "
        "heading on the trunk, then restart the member");
  }
  if (!maintainer) {
    for (auto& note : check_listed_commands("Test commands", tests))
      written.notes.push_back(std::move(note));
  }
  for (auto& note : check_listed_commands("Allowed commands", allowed))
    written.notes.push_back(std::move(note));

  SettingsInputs in;
  in.role = std::string(role);
  if (role == "reviewer") {
    // The examine checkout is named after the worktree: "/p/.worktrees/p-x" in project "/p" gives
    // "/p/.worktrees/p-x.examine".
    std::string examine = project + "/.worktrees/" + last_name(worktree) + ".examine";
    in.examine = absolute_normalized(examine);
    in.examine_rule = rule_path(examine);
  }
  // When the program's own path is not known, the bare name leaves the shell to find it on PATH.
  in.program = program_path().value_or("qmr");
  in.trunk = checked_trunk(project_git);
  in.worktree_rule = rule_path(worktree);

  std::vector<std::string> lines;
  // The maintainer gets no rules from the test commands, which is also why no notes about them are
  // made above.
  if (!maintainer) lines = tests;
  lines.insert(lines.end(), allowed.begin(), allowed.end());
  std::set<std::string, std::less<>> met;
  for (const auto& line : lines) {
    // One listed line can hold several commands, and each gets its own rules. A part that starts
    // with "cd" gets none.
    for (auto& command : split_listed_command(line)) {
      auto words = text::split_white_space(command);
      if (!words.empty() && words.front() == "cd") continue;
      // The set keeps its own copy, so the move below is fine. A command listed in both sections
      // keeps its first place and appears once.
      if (!met.insert(command).second) continue;
      in.commands.push_back(std::move(command));
    }
  }

  const std::string content = agent_settings_text(in);
  // Runs before the folder is made, so a guard that does not deny leaves any earlier settings file
  // as it was.
  if (auto failed = probe_guard_hook(runner, worktree, in.program)) return err(std::move(*failed));

  const std::string dir = agents_dir(worktree);
  if (auto made = make_real_dir(dir); !made) return err("cannot write to " + dir + ": " + made.error());
  written.path = dir + "/claude-settings.json";
  if (auto saved = replace_file(written.path, content); !saved)
    return err("cannot write " + written.path + ": " + saved.error());
  return written;
}

}  // namespace qmr
