/*
 * Lists the members of one project, or of all, as a text table or as one JSON object. cmd_list
 * checks the repo word before it becomes part of a path, fills the scan settings from the
 * environment, runs scan_members on each project folder and passes the results to members_json or
 * table_line. With --json, errors also go to standard output as an object, so a program has one
 * stream to read. The answer is gathered whole and written once, after the last project has been
 * scanned.
 */
#include "core/session/list_cli.h"

#include <chrono>
#include <cmath>

#include "core/coded.h"
#include "core/context.h"
#include "core/dirs.h"
#include "core/handlers.h"
#include "core/json.h"
#include "core/record.h"
#include "core/self.h"
#include "core/session/files.h"
#include "core/session/member_words.h"
#include "core/sys/console.h"
#include "core/sys/files.h"
#include "core/task/front.h"
#include "core/text.h"

namespace qmr {

namespace {

constexpr std::string_view kSizesOmitted =
    "(sizes omitted \u2014 du is slow on a large tree; add --size to include them)";

// The width counts characters, not bytes, so a label with a multi-byte character still lines up.
// Text longer than the width comes back whole and pushes the later columns to the right.
std::string pad_right(std::string_view text, std::size_t width) {
  std::string out(text);
  for (std::size_t n = text::char_count(text); n < width; ++n) out += ' ';
  return out;
}

std::string pad_left(std::string_view text, std::size_t width) {
  std::string out;
  for (std::size_t n = text::char_count(text); n < width; ++n) out += ' ';
  out += text;
  return out;
}

json::Value boolean(bool b) {
  json::Value v;
  v.kind = json::Kind::Bool;
  v.boolean = b;
  return v;
}

json::Value unsigned_number(uint64_t n) {
  json::Value v;
  v.kind = json::Kind::Unsigned;
  v.u = n;
  return v;
}

json::Value optional_text(const std::optional<std::string>& s) {
  return s ? json::make_string(*s) : json::make_null();
}

// Appends without looking for the same key, so a caller must give each key once. The order of the
// calls does not show in the output, since write_sorted orders the keys.
void put(json::Value& object, std::string key, json::Value value) {
  object.members.push_back(json::Member{std::move(key), 0, std::move(value)});
}

json::Value member_object(const Member& m) {
  json::Value o;
  o.kind = json::Kind::Object;
  put(o, "branch", json::make_string(m.branch));
  json::Value cpu = json::make_null();
  // JSON has no form for NaN or infinity, so such a value is written as null, like one that was
  // never measured.
  if (m.cpu && std::isfinite(*m.cpu)) {
    cpu.kind = json::Kind::Float;
    cpu.f = *m.cpu;
  }
  put(o, "cpu", std::move(cpu));
  // Null means the tasks could not be read; an empty array means they were read and the member
  // holds none.
  json::Value holds = json::make_null();
  if (m.holds) {
    holds.kind = json::Kind::Array;
    for (const auto& task : *m.holds) holds.items.push_back(json::make_string(task.id));
  }
  put(o, "holds", std::move(holds));
  put(o, "label", json::make_string(m.label));
  put(o, "last_refused", optional_text(m.last_refused));
  put(o, "left_for_a_person", boolean(m.left_for_a_person));
  put(o, "name", json::make_string(m.name));
  put(o, "reason", m.reason ? json::make_string(std::string(reason_text(*m.reason))) : json::make_null());
  put(o, "refused", unsigned_number(m.refused));
  put(o, "repo", json::make_string(m.repo));
  put(o, "role", json::make_string(m.role));
  put(o, "silent_seconds", m.silent_seconds ? unsigned_number(*m.silent_seconds) : json::make_null());
  put(o, "state", json::make_string(std::string(state_text(m.state))));
  put(o, "until", optional_text(m.until));
  // Null is kept for a tmux that gave no answer, so that false can mean the window is known to be
  // absent.
  json::Value window = json::make_null();
  if (m.window != WindowSeen::Unanswered) window = boolean(m.window == WindowSeen::Live);
  put(o, "window", std::move(window));
  // A folder name may hold any bytes, while JSON text must be valid Unicode.
  put(o, "worktree", json::make_string(text::lossy_utf8(m.worktree)));
  return o;
}

// A refusal of the list, in the list's own two forms (never --refusals-json's).
// The answers of a refused or failed list under --json.
struct ListRefused {
  std::string code;
  std::string error;
  Params params;
  static constexpr std::string_view kName = "ListRefused";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("code", record::Need::Required, s.code);
    f("error", record::Need::Required, s.error);
    f("params", record::Need::Required, s.params);
  }
};

struct ListFailed {
  std::string error;
  static constexpr std::string_view kName = "ListFailed";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("error", record::Need::Required, s.error);
  }
};

void print_list_refusal(bool json, const Refusal& refusal) {
  if (!json) {
    sys::err_line(refusal.text);
    return;
  }
  std::string message = refusal.text;
  // The prefix belongs to the terminal form only: "qmr: x is not a git repository" becomes "x is
  // not a git repository" in the object.
  if (message.starts_with("qmr: ")) message.erase(0, 5);
  sys::write_out(record::write(ListRefused{refusal.code, message, refusal.params}) + "\n");
}

}  // namespace

std::string du_size(const Runner& runner, const std::string& path) {
  auto run = runner.output("du", {"-sh", text::lossy_utf8(path)}, std::nullopt);
  if (!run) return {};
  // du prints the size before the path, so "1.2G /p/app" gives "1.2G". The exit status is not
  // looked at, so a total still shows when du could not read some subfolder.
  auto words = text::split_white_space(run->stdout_text);
  return words.empty() ? std::string() : std::string(words.front());
}

void print_list_error(bool json, std::string_view message) {
  if (json) {
    sys::write_out(record::write(ListFailed{std::string(message)}) + "\n");
  } else {
    sys::err_line("qmr: " + std::string(message));
  }
}

std::string members_json(const std::vector<Member>& members) {
  json::Value list;
  list.kind = json::Kind::Array;
  for (const auto& m : members) list.items.push_back(member_object(m));
  json::Value top;
  top.kind = json::Kind::Object;
  put(top, "members", std::move(list));
  return json::write_sorted(top);
}

std::string state_column(const Member& m) {
  std::string s(state_text(m.state));
  // The time is added only after a reason, and a reason only for a stuck member, so values left in
  // the other fields never show.
  if (m.state == SessionState::Stuck && m.reason) {
    s += ": ";
    s += reason_text(*m.reason);
    if (m.until) s += " until " + *m.until;
  }
  if (m.left_for_a_person) s += " (restarted once; left for a person)";
  return s;
}

std::string table_line(const Member& m, std::string_view size, bool asked) {
  // The size is padded on the left so that sizes end in the same column; the state comes last
  // because its length varies most.
  std::string line = "  " + pad_right(m.label, 16) + " " + pad_right(m.name, 24) + " " +
                     pad_right(m.branch, 22) + " " + pad_left(size, 6) + "   " + state_column(m);
  if (asked) line += "  asked for permission";
  line += '\n';
  return line;
}

ExitStatus cmd_list(const Context& ctx, Words words) {
  bool size = false, json = false;
  std::string name;  // the last word that is neither flag; empty: every project
  for (const auto& w : words) {
    if (w == "--size") {
      size = true;
    } else if (w == "--json") {
      json = true;
    } else {
      name = text::lossy_utf8(w);
    }
  }
  const std::string* repo = name.empty() ? nullptr : &name;

  // The name becomes a path: one entry of the projects directory, nothing else.
  if (repo) {
    if (auto refused = check_repo_word(*repo)) {
      print_list_refusal(json, *refused);
      return kExitFailed;
    }
  }
  auto projects = projects_dir_from(ctx.env.reader());
  if (!projects) {
    // print_list_error puts "qmr: " in front itself in the text form, so the five characters of
    // that prefix are cut here.
    print_list_error(json, std::string_view(kNoProjectsDirText).substr(5));
    return kExitFailed;
  }
  const std::string dir = text::lossy_utf8(projects->string());
  if (repo) {
    const std::string project = dir + "/" + *repo;
    if (!entry_exists(project + "/.git", true)) {
      print_list_refusal(json, make_refusal("qmr: " + project + " is not a git repository",
                                            "list-not-a-repository", {{"path", project}}));
      return kExitFailed;
    }
  }

  ScanSettings settings;
  settings.self_path = program_path().value_or("qmr");
  // With this folder set, scan_members takes the handled signals from the project's memory there
  // and can mark a member as left for a person.
  settings.memory_folder = state_dir_from(ctx.env.get("QMR_STATE_DIR"),
                                          ctx.env.get("XDG_STATE_HOME"), ctx.env.get("HOME")) +
                           "/supervise";
  settings.silence_seconds = silence_seconds(ctx.env.get("QMR_SILENCE_SECONDS"));
  settings.now = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  const Runner& runner = ctx.runner;
  const sys::RunnerGitAt gits = ctx.gits();
  // One read of each project's board for all its members, instead of a qmr per member.
  settings.mine_lists = [&ctx](const std::vector<std::string>& folders) {
    return mine_lists(ctx, folders);
  };

  auto names = list_folders(projects->string());
  // A repo that list_folders does not return, such as one whose name starts with a dot, leaves no
  // names and so gives an empty list, not an error.
  if (repo) std::erase_if(names, [&](const std::string& n) { return n != name; });

  if (json) {
    // --size has no effect on this form, because the objects carry no size. Projects without
    // members add nothing to the array.
    std::vector<Member> all;
    for (const auto& name : names) {
      auto members = scan_members(runner, gits, settings, projects->string(), name);
      for (auto& m : members) all.push_back(std::move(m));
    }
    sys::write_out(members_json(all) + "\n");
    return kExitOk;
  }

  std::string out;
  bool any = false;
  for (const auto& name : names) {
    if (!sys::is_folder(projects->string() + "/" + name + "/.worktrees")) continue;
    auto members = scan_members(runner, gits, settings, projects->string(), name);
    if (members.empty()) continue;
    out += text::lossy_utf8(name) + "\n";
    for (const auto& m : members) {
      // du walks the whole worktree and runs once per member, so it is started only on request;
      // otherwise a dash fills the column.
      std::string shown = size ? du_size(runner, m.worktree) : std::string("\u2014");
      out += table_line(m, shown, agents_times(m.worktree));
      any = true;
    }
  }
  if (any && !size) out += "\n" + std::string(kSizesOmitted) + "\n";
  // With no member listed, out is still empty, so nothing is lost by replacing it. This is an
  // answer, not a failure, and the exit status stays kExitOk.
  if (!any) out = "no worktrees under " + dir + (repo ? "/" + name : std::string()) + "\n";
  sys::write_out(out);
  return kExitOk;
}

}  // namespace qmr
