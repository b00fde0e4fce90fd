/*
 * Delivers a message to a running member's tmux window, and also lists running members, prints
 * role texts and attaches to a project's session. cmd_tell resolves the typed name to a worktree
 * folder, derives the window label from that folder, and sends keys only after tmux reports a live
 * window with that label. running_sessions goes the other way, from the folders on disk to the
 * windows that are open. The commands print their own failures and return kExitFailed; no state is
 * kept here between calls.
 */
#include "core/session/tell.h"

#include <unistd.h>

#include "core/context.h"
#include "core/dirs.h"
#include "core/handlers.h"
#include "core/session/files.h"
#include "core/session/member_state.h"
#include "core/session/member_words.h"
#include "core/session/roles.h"
#include "core/session/tmux.h"
#include "core/session/worktree.h"
#include "core/sys/console.h"
#include "core/sys/files.h"
#include "core/sys/tmux.h"
#include "core/text.h"

namespace qmr {

namespace {

ExitStatus refuse(const Refusal& refusal) {
  print_refusal(refusal);
  return kExitFailed;
}

// Width counts characters, not bytes: "DEV·2" is six bytes but five characters, so it gets no
// padding at width 5. Longer text is returned whole.
std::string pad_right(std::string_view text, std::size_t width) {
  std::string out(text);
  for (std::size_t n = text::char_count(text); n < width; ++n) out += ' ';
  return out;
}

// Words are joined by one space whatever separated them when typed. A start at or past the end
// gives an empty string.
std::string joined_words(const Words& words, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (i > from) out += ' ';
    out += text::lossy_utf8(words[i]);
  }
  return out;
}

}  // namespace

// The rule itself is in is_repo_word; the message spells it out and must be kept in step with it.
std::optional<Refusal> check_member_word(std::string_view member) {
  if (is_repo_word(member)) return std::nullopt;
  return make_refusal("qmr: " + quote_value(member, 40) +
                          " is not a member name — a member is one folder of the project's "
                          ".worktrees, or its window label: no '/', not '.' or '..', not "
                          "beginning with '-'",
                      "refused");
}

std::optional<std::string> find_member_worktree(const sys::GitAt& gits, const std::string& projects_dir,
                                                std::string_view repo, std::string_view reference,
                                                std::string_view command) {
  const std::string worktrees = projects_dir + "/" + std::string(repo) + "/.worktrees";
  std::optional<std::string> exact;
  struct Match {
    std::string folder;
    std::string label;
    std::string branch;
  };
  std::vector<Match> by_label;
  // Both kinds of match are collected before deciding, so a folder named DEV wins over another
  // member whose label is DEV, whichever is met first.
  for (const auto& folder : member_folders(worktrees)) {
    // The comparison uses the lossy form because cmd_tell converts the typed word the same way,
    // while the raw folder name is kept so that paths built from it still open.
    if (text::lossy_utf8(folder) == reference) exact = folder;
    auto id = member_identity(gits, projects_dir, repo, folder);
    if (id.label == reference) by_label.push_back({folder, id.label, id.branch});
  }
  if (exact) return exact;
  if (by_label.size() == 1) return by_label.front().folder;

  // Shown on one line whatever the person typed.
  const std::string ref = text::replace_either_char(reference, '\r', '\n', ' ');
  const std::string project(repo);
  if (by_label.empty()) {
    print_refusal(make_refusal("qmr: no worktree named '" + ref + "' in " + project +
                                   " — see `qmr list " + project + "`",
                               "no-such-worktree", {{"repo", project}, {"label", ref}}));
    return std::nullopt;
  }
  std::string message = "qmr: \"" + ref + "\" matches more than one worktree in " + project + ":\n\n";
  for (const auto& m : by_label) {
    message += "  " + pad_right(m.label, 5) + " " + pad_right(text::lossy_utf8(m.folder), 24) + " " +
               m.branch + "\n";
  }
  // The labels in the table are all equal, so the example command uses a folder name, which does
  // tell the members apart.
  message += "\nUse the directory name to say which one:\n  qmr " + std::string(command) + " " +
             project + " " + text::lossy_utf8(by_label.front().folder) + "\n";
  if (!refusals_as_json()) {
    sys::write_err(message);
    return std::nullopt;
  }
  // The refusal form wants one line: the closing line feed goes and the inner ones become spaces.
  // The message ends in a line feed by construction, so pop_back has something to remove.
  message.pop_back();
  for (char& c : message) {
    if (c == '\n') c = ' ';
  }
  print_refusal(make_refusal(message, "worktree-ambiguous", {{"repo", project}, {"label", ref}}));
  return std::nullopt;
}

bool window_is_open(const Runner& runner, std::string_view repo, std::string_view window) {
  auto listed = sys::Tmux(runner).list_windows(tmux_target(repo), "#{window_name}");
  // A failed listing, as when the project has no session, counts as not open.
  if (!listed) return false;
  std::string_view rest = *listed;
  while (!rest.empty()) {
    auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    // Whole names are compared, so asking for "DEV" does not find "DEV·2".
    if (line == window) return true;
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  return false;
}

std::vector<RunningMember> running_sessions(const Runner& runner, const sys::GitAt& gits,
                                            const std::string& projects_dir) {
  std::vector<RunningMember> running;
  for (const auto& project : list_folders(projects_dir)) {
    const std::string worktrees = projects_dir + "/" + project + "/.worktrees";
    if (!sys::is_folder(worktrees)) continue;
    for (const auto& folder : member_folders(worktrees)) {
      auto id = member_identity(gits, projects_dir, project, folder);
      // tmux is asked once for each member folder, not once for each project.
      if (!window_is_open(runner, project, id.label)) continue;
      running.push_back({project, worktrees + "/" + folder, id.role, id.label, id.branch});
    }
  }
  return running;
}

// Needs at least three words: the project at 1, the member at 2, and from 3 on the message.
ExitStatus cmd_tell(const Context& ctx, Words words) {
  const std::string repo = text::lossy_utf8(words.at(1));
  const std::string reference = text::lossy_utf8(words.at(2));
  std::string message = joined_words(words, 3);

  // The project word becomes part of a path in find_member_worktree, so it has to be checked
  // before that call.
  if (auto refused = check_repo_word(repo)) return refuse(*refused);
  if (auto refused = check_member_word(reference)) return refuse(*refused);
  auto projects = projects_dir_from(ctx.env.reader());
  if (!projects) return refuse(make_refusal(std::string(kNoProjectsDirText), "refused"));
  const Runner& runner = ctx.runner;
  const sys::RunnerGitAt gits = ctx.gits();
  const std::string dir = projects->string();

  auto folder = find_member_worktree(gits, dir, repo, reference, "tell");
  // The reason has already been printed, so only the status is left to return.
  if (!folder) return kExitFailed;
  // The person may have typed the folder name, but the window goes by the label, so the label is
  // looked up from the folder.
  auto id = member_identity(gits, dir, repo, *folder);

  bool running = false;
  if (auto windows = tmux_windows(runner, repo)) {
    for (const auto& w : *windows) {
      // Stricter than window_is_open: a window can stay after its program has ended, and text sent
      // there would reach nobody. If tmux cannot list the windows, running stays false.
      if (w.name == id.label && !w.dead) running = true;
    }
  }
  if (!running) {
    std::string start = repo;
    // An empty part is left out: project app, role developer and suffix 2 suggest `qmr app
    // developer 2`, and without a suffix `qmr app developer`.
    for (const auto* w : {&id.role, &id.suffix}) {
      if (!w->empty()) start += " " + *w;
    }
    return refuse(make_refusal("qmr: " + id.label + " in " + repo +
                                   " is not running, so nothing would read this — start it with `qmr " +
                                   start + "`",
                               "tell-not-running", {{"label", id.label}, {"repo", repo}}));
  }

  // Trailing line feeds are cut before the one-line test, so "hi\n" is typed as "hi" and not
  // pasted.
  const std::string target = window_target(repo, id.label);
  while (!message.empty() && message.back() == '\n') message.pop_back();
  const sys::Tmux tmux(runner);
  // Several lines go as one bracketed paste, so the agent does not take each line break
  // as the end of the message. The buffer's name keeps two tells at once apart.
  const bool one_line = message.find('\n') == std::string::npos;
  const std::string buffer = "qmr-tell-" + std::to_string(::getpid());
  // The order matters and the chain stops at the first failure. C-u clears a draft already on the
  // input line, which would otherwise be joined to the message; Enter goes last, so text that was
  // refused is not submitted.
  const bool taken = tmux.send_keys(target, {"C-u"}) &&
                     (one_line ? tmux.type_text(target, message).ok()
                               : tmux.paste_text(target, buffer, message).ok()) &&
                     tmux.send_keys(target, {"Enter"});
  if (!taken) {
    return refuse(make_refusal("qmr: tmux would not take the text for " + id.label + " in " + repo,
                               "refused"));
  }
  sys::out_line("told " + id.label + " in " + repo);
  return kExitOk;
}

ExitStatus cmd_role(const Context& ctx, std::string word) {
  const std::string name = text::lossy_utf8(word);
  // Checked before the name is looked up under the roles folder. Failures in this command are
  // plain error lines without a refusal code.
  if (!is_role_name(name)) {
    sys::err_line("qmr: " + quote_value(name, 40) +
                  " is not a role name (lowercase letters, digits, - and _)");
    return kExitFailed;
  }
  auto text = role_text(roles_dir(ctx.env), name);
  if (!text) {
    sys::err_line("qmr: " + text.error().text());
    return kExitFailed;
  }
  sys::write_out(*text);
  return kExitOk;
}

ExitStatus cmd_attach(const Context& ctx, std::string word) {
  const std::string repo = text::lossy_utf8(word);
  // Asked first because without tmux the session test would fail as well, and the person would be
  // told to start a session instead of to install tmux.
  if (!find_on_path(ctx.env, "tmux")) return refuse(tmux_missing_refusal());
  // If attach_to_session comes back, control falls through to the refusal below.
  if (sys::Tmux(ctx.runner).has_session(tmux_target(repo))) attach_to_session(repo);
  return refuse(make_refusal("qmr: no session for '" + repo + "' — start one with: qmr " + repo +
                                 " developer",
                             "refused"));
}

}  // namespace qmr
