/*
 * Starts agent tools one after another in throwaway folders, searches what each prints for a
 * marker line, and tells a person what to do when it is not there. The command reads the tools
 * file once, takes the tool names from it and passes each name through one check. The checks
 * append to a shared report and a shared list of warnings, which are printed together at the end,
 * the report first. A refused row ends the run at once, while other findings let it go on and only
 * turn the exit status to failed. The `--fix` path is separate and starts no tool.
 */
#include "core/ready/doctor.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <variant>

#include "core/claude_md_import.h"
#include "core/claude_md_scan.h"
#include "core/context.h"
#include "core/dirs.h"
#include "core/handlers.h"
#include "core/init/commit_one.h"
#include "core/provider/selection.h"
#include "core/ready/check.h"
#include "core/sys/runner.h"
#include "core/session/tools.h"
#include "core/sys/console.h"
#include "core/sys/files.h"
#include "core/sys/gh.h"
#include "core/text.h"

namespace qmr {

namespace fs = std::filesystem;

namespace {

// Seconds for each tool, not for the whole run: four silent tools at the default can take about 4
// x 15 = 60 seconds, as they are started one by one.
constexpr std::uint64_t kDoctorTimeoutDefault = 15;
constexpr std::uint64_t kDoctorTimeoutMinimum = 0;

constexpr std::string_view kClaudeNote =
    "  note: members run with an allowlist in dontAsk mode; for unattended or parallel runs "
    "Anthropic's plan limits \"assume ordinary, individual usage\" \u2014 an API key from the "
    "Console is the dependable choice.\n";

constexpr std::string_view kLabelText =
    "a person's markings here are labelled the old way: 'ready' is read as 'released', and "
    "'report-wanted' has no label at all";
constexpr std::string_view kLabelAction =
    "create the 'released' and 'report-wanted' labels and put them on by hand from now on, or "
    "leave it \u2014 'ready' goes on being read as 'released'. Either way, decide once: two "
    "spellings for one marking outlive whoever chose them";

std::atomic<unsigned long long> scratch_counter{0};

std::string temp_folder(const Environment& env) {
  // An empty TMPDIR counts as unset; taken as it is, it would put the scratch folder directly
  // under the root.
  auto dir = env.get("TMPDIR");
  if (dir && !dir->empty()) return *dir;
  return "/tmp";
}

// A tool's name goes into a folder name: nothing in it may reach another folder.
std::string name_for_path(std::string_view tool) {
  // Works byte by byte, so a letter that takes two bytes in UTF-8 becomes two underscores.
  // Different tools can end up with the same text ("a/b" and "a:b" both give "a_b"); the counter
  // and the random ending of the folder name keep their folders apart.
  std::string out;
  for (char c : tool) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
    out.push_back(plain ? c : '_');
  }
  return out;
}

// A new private folder (no one else can have made or entered it) holding the context.
struct Scratch {
  std::string folder;
  std::string context;
};

std::optional<Scratch> make_scratch(const std::string& temp, std::string_view tool) {
  // For the tool "my/tool" in process 4321 with /tmp as the base, the first pattern is
  // /tmp/qmr-doctor-my_tool-4321-0-XXXXXX. The six X must stay at the end, as mkdtemp asks for
  // them there.
  std::string pattern = temp + "/qmr-doctor-" + name_for_path(tool) + "-" +
                        std::to_string(::getpid()) + "-" +
                        std::to_string(scratch_counter.fetch_add(1)) + "-XXXXXX";
  // mkdtemp creates the folder open to its owner only and writes the chosen letters into `pattern`
  // itself, which is why the lines below can use `pattern` as the real path.
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  Scratch scratch{pattern, pattern + "/context.md"};
  // On failure the folder has to go here: the caller gets no Scratch and so would not know the
  // path to remove.
  if (!sys::write_new_file(scratch.context, doctor_context_text(), 0600, sys::Flush::No)) {
    std::error_code ec;
    fs::remove_all(scratch.folder, ec);
    return std::nullopt;
  }
  return scratch;
}

void add_finding(std::string& report, const DoctorFinding& f) {
  report += "  " + f.kind + ": " + f.text + "\n";
  report += "  action: " + f.action + "\n";
}

std::string row_refusal_text(const ToolRowError& e) {
  return e.path + ":" + std::to_string(e.line) + ": '" + e.tool +
         "' has no {context} in its launch command \u2014 it would start and never receive its "
         "role. Fix the line (see docs/tools.md) or remove it.";
}

DoctorFinding human(std::string text, std::string action) {
  return DoctorFinding{std::move(text), std::move(action), "human"};
}

DoctorFinding finding_of(const ClaudeMdFinding& f) {
  return DoctorFinding{f.sentence, f.hint, f.human ? "human" : "fixable"};
}

// Labels left from marking a person's tasks "ready" instead of "released".
std::optional<DoctorFinding> label_finding(const Runner& runner, const sys::Git& git) {
  // Speaks up only when the label list was really read. Another provider, an origin without a
  // GitHub slug or a failed listing all end without a finding, so none of them makes the doctor
  // fail.
  const std::string& folder = git.folder();
  auto provider = select_provider(folder);
  if (!provider || *provider != ProviderKind::Github) return std::nullopt;
  auto slug = origin_github_slug(git);
  if (!slug) return std::nullopt;
  auto names = sys::Gh(runner, folder).label_names(*slug, 100);
  if (!names) return std::nullopt;
  bool released = false;
  bool ready = false;
  std::string_view rest = *names;
  // One name per line, compared without regard to case, so "Ready" counts as "ready". A last line
  // without a line feed is still read: `lf` is npos then, substr takes all that is left, and
  // `rest` becomes empty.
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    const std::string name = text::ascii_lower(text::trim(rest.substr(0, lf)));
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (name == "released") released = true;
    if (name == "ready") ready = true;
  }
  // With both labels there, or neither, there is nothing to decide; only "ready" without
  // "released" is reported.
  if (released || !ready) return std::nullopt;
  return human(std::string(kLabelText), std::string(kLabelAction));
}

// How one check ended: `refused` means the launch line was turned down and stops the whole run, a
// finding means this tool failed, and neither means the role arrived.
struct ToolCheck {
  std::optional<DoctorFinding> finding;
  bool refused = false;
};

// Writes the good result into `report` itself but hands a finding back, so the caller can add it
// under the tool's name and mark the run as failed. Each way out after the scratch folder is made
// removes that folder again.
ToolCheck check_tool(const Context& ctx, const ToolsFileRead& tools, const std::string& tool,
                     std::uint64_t seconds, std::string& report, std::vector<std::string>& warnings) {
  ToolCheck check;
  const std::string temp = temp_folder(ctx.env);
  auto scratch = make_scratch(temp, tool);
  if (!scratch) {
    check.finding = human("could not create a scratch directory",
                          "check that " + temp + " exists and is writable, then run: qmr doctor " + tool);
    return check;
  }
  // Removes the folder on each return below. It uses the overload with an error code because an
  // exception leaving a destructor would end the program.
  struct Cleanup {
    std::string folder;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(folder, ec);
    }
  } cleanup{scratch->folder};

  // The tools file's own warnings were collected once already.
  auto row = tools_table(tools, tool, scratch->context, std::nullopt);
  // Has to be noted before the next line replaces `row`: it decides whether a failed start sends
  // the person to their own tools file or to the built-in line. A row without a launch command
  // falls back to the built-in one.
  const bool from_table = row && row->launch;
  if (row && !row->launch) row = builtin_launch_line(tools, tool, scratch->context, std::nullopt);
  // Covers both lookups, the table's and the built-in one. The reason goes to the warnings rather
  // than into a finding, so the report shows only the tool's name for it.
  if (!row) {
    warnings.push_back("qmr: " + row_refusal_text(row.error()));
    check.refused = true;
    return check;
  }
  if (!row->launch || row->launch->empty()) {
    check.finding = human("no launch command known for this tool",
                          "add a line for " + tool + " to your tools file (" + tools.path +
                              ") \u2014 see docs/tools.md");
    return check;
  }
  // The first word is the program and the rest are its arguments; `front` is allowed here because
  // an empty launch line has returned above.
  const Args& launch = *row->launch;
  const std::string& program = launch.front();
  auto run = ctx.runner.output_with_timeout(program, Args(launch.begin() + 1, launch.end()),
                                            scratch->folder, limit_of(seconds));
  if (!run) {
    // cmd_doctor recognises this case by the opening words "not installed (", so the two texts
    // have to change together.
    check.finding = human("not installed (" + program + " not on PATH)",
                          "install " + program + ", or put its directory on PATH, then run: qmr doctor " + tool);
  } else if (run->code == 124) {
    // Code 124 is taken as "ran out of time", the meaning it has for the timeout command. It is
    // looked at before the output, so a tool that printed the marker but did not end in time is
    // still reported as unconfirmed.
    check.finding = human("could not confirm automatically \u2014 no response in " +
                              std::to_string(seconds) + "s",
                          "start it in a real session (QMR_TOOL=" + tool +
                              " qmr <repo> <role>) and check it names its role; or allow more "
                              "time: QMR_DOCTOR_TIMEOUT=60 qmr doctor " + tool);
  } else if (run->output.find(kDoctorMarker) != std::string::npos) {
    // The marker may stand anywhere in the output, and the exit code no longer matters here: a
    // tool that ends with 1 after printing it has still received its role.
    report += "  role arrived\n";
  } else {
    const std::string place = from_table ? tool + "'s line in your tools file"
                                         : tool + "'s built-in launch line in src/session/tools "
                                                  "\u2014 or override it with a line in your tools file";
    check.finding = human("started (exit " + std::to_string(run->code) + ") but the role never arrived",
                          "check " + place + ": {context} must reach the option that takes a system "
                                             "prompt from a file \u2014 see docs/tools.md");
  }
  return check;
}

void print_all(std::string_view report, const std::vector<std::string>& warnings) {
  sys::write_out(report);
  std::string text;
  for (const auto& w : warnings) text += w + "\n";
  sys::write_err(text);
}

// Asking for the current folder can fail, for example when it has been deleted; callers then get
// none instead of an exception.
std::optional<fs::path> current_folder() {
  std::error_code ec;
  fs::path here = fs::current_path(ec);
  if (ec) return std::nullopt;
  return here;
}

// Goes from the cheapest refusal to the one change it makes: arguments, project root, findings,
// kind of finding, and only then the import line. Each step before the last leaves the project as
// it was.
ExitStatus doctor_fix(const Context& ctx, const Words& words) {
  // `words` still holds "--fix" itself, so a size of 1 means nothing follows it.
  if (words.size() > 1) {
    sys::err_line("qmr: --fix takes nothing after it");
    return kExitUsage;
  }
  std::optional<fs::path> root;
  if (auto here = current_folder()) root = find_repository_root(*here);
  if (!root) {
    sys::err_line("qmr doctor --fix: not inside a project \u2014 run it in the project's folder");
    return kExitFailed;
  }
  const auto findings = claude_md_findings(*root);
  if (findings.empty()) {
    print_all("project:\n  nothing to fix\n", {});
    return kExitOk;
  }
  // The findings are sentences for a person; the scan tells which case lies behind them. Only the
  // missing case is repaired, and all others are listed and end as failed.
  if (!std::holds_alternative<ClaudeMdMissing>(scan_claude_md(*root))) {
    std::string report = "project:\n  nothing qmr can fix here \u2014 for a person:\n";
    for (const auto& f : findings) add_finding(report, finding_of(f));
    print_all(report, {});
    return kExitFailed;
  }
  auto added = add_import_line(ctx.git(root->native(), sys::locating_unset()), std::nullopt, true);
  if (!added) {
    sys::err_line("qmr doctor --fix: " + added.error().text());
    return kExitFailed;
  }
  print_all("project:\n  fixed: " + line_outcome_text(line_commit_state(*added)) + "\n", {});
  return kExitOk;
}

}  // namespace

// The marker comes from the same constant check_tool searches for, so the request and the search
// cannot drift apart.
std::string doctor_context_text() {
  return "# quillmere doctor check\n"
         "\n"
         "This is a throwaway diagnostic context, not a real project \u2014 nothing you do\n"
         "here is kept or seen by anyone. Before waiting for anything else, print\n"
         "exactly this line and then stop:\n"
         "\n" +
         std::string(kDoctorMarker) + "\n";
}

std::vector<std::string> doctor_tool_list(const std::string& file, const std::string* content,
                                          std::vector<std::string>& warnings) {
  // The built-in two come first and are checked even without a tools file. A row named "claude"
  // adds no second entry, because the search below finds the name already there.
  std::vector<std::string> tools{"claude", "codex"};
  if (content == nullptr) return tools;
  std::string_view rest = *content;
  std::size_t number = 0;
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    const std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    ++number;
    const std::string_view lead = text::trim_start(line);
    if (lead.empty() || lead.front() == '#') continue;
    const auto words = text::split_white_space(line);
    // Only the number of words is checked here. Whether the command holds {context} comes out
    // later, when check_tool looks up the row.
    if (words.size() < 3) {
      warnings.push_back("qmr: " + file + ":" + std::to_string(number) +
                         ": too few fields (need name, command with {context}, status) \u2014 "
                         "skipping");
      continue;
    }
    const std::string name(words.front());
    if (std::find(tools.begin(), tools.end(), name) == tools.end()) tools.push_back(name);
  }
  return tools;
}

ExitStatus cmd_doctor(const Context& ctx, Words words) {
  // Taken before the tools file is read, so a bad tools file cannot get in the way of the repair.
  if (!words.empty() && words.front() == "--fix") return doctor_fix(ctx, words);

  std::optional<std::string> wanted;
  // An empty first word counts as no name, and all tools are checked.
  if (!words.empty() && !words.front().empty()) wanted = text::lossy_utf8(words.front());

  std::vector<std::string> warnings;
  const ToolsFileRead tools = read_tools_file(tools_file_path_from(ctx.env.reader()));
  // An unreadable tools file is only a warning: the run goes on, and this alone does not make it
  // fail.
  if (tools.error) {
    warnings.push_back("qmr: " + tools.path + ": could not read the tools file (" + *tools.error +
                       ") \u2014 falling back to the built-in table");
  }
  const std::vector<std::string> list =
      doctor_tool_list(tools.path, tools.content ? &*tools.content : nullptr, warnings);

  const std::uint64_t seconds =
      env_seconds_of(ctx.env.get("QMR_DOCTOR_TIMEOUT"), kDoctorTimeoutDefault,
                     kDoctorTimeoutMinimum);
  const std::optional<fs::path> here = current_folder();

  std::vector<std::string> to_check = list;
  if (wanted) {
    if (std::find(list.begin(), list.end(), *wanted) == list.end()) {
      warnings.push_back("qmr: no launch command known for tool '" + *wanted +
                         "' \u2014 see docs/tools.md");
      print_all("", warnings);
      return kExitFailed;
    }
    to_check = {*wanted};
  }

  const Runner& runner = ctx.runner;
  std::string report;
  bool failed = false;
  for (const auto& tool : to_check) {
    // Has to come before the check, which may append its "role arrived" line to the same report.
    report += tool + ":\n";
    ToolCheck check = check_tool(ctx, tools, tool, seconds, report, warnings);
    // What was gathered so far is still printed. If the third of four tools is refused, the fourth
    // is not started and the project is not looked at.
    if (check.refused) {
      print_all(report, warnings);
      return kExitFailed;
    }
    if (check.finding) {
      add_finding(report, *check.finding);
      failed = true;
    }
    const bool not_installed = check.finding && check.finding->text.starts_with("not installed (");
    if (tool == "claude" && !not_installed) report += kClaudeNote;
  }

  // Naming a tool narrows the run to that tool, so the project is left out then, as it is when the
  // current folder cannot be told.
  if (!wanted && here) {
    std::vector<DoctorFinding> findings;
    if (auto labels = label_finding(runner, ctx.git(here->string()))) findings.push_back(std::move(*labels));
    for (const auto& f : claude_md_findings(*here)) findings.push_back(finding_of(f));
    // The heading appears only with something under it. A finding of either kind, "fixable" as
    // well as "human", makes the run fail.
    if (!findings.empty()) {
      report += "project:\n";
      for (const auto& f : findings) add_finding(report, f);
      failed = true;
    }
  }

  print_all(report, warnings);
  return failed ? kExitFailed : kExitOk;
}

}  // namespace qmr
