/*
 * Carries out `qmr init` step by step and tells the user what each step did. init_steps builds an
 * Engine and calls run, which settles provider, survey, trunk and stack, then handles AGENTS.md,
 * the GitHub or signing-key side, the worktrees, the first task and the closing advice. The steps
 * talk to each other through Engine's members: earlier ones set changed_, agents_md_committed_ or
 * board_in_repository_, later ones read them, so their order matters. A returned InitRefusal ends
 * the run; other failures are told to the user and the run goes on.
 */
#include "core/init/steps.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <variant>

#include "core/agents_md.h"
#include "core/claude_md_import.h"
#include "core/claude_md_scan.h"
#include "core/sys/git.h"
#include "core/init/agents_md_template.h"
#include "core/init/choice.h"
#include "core/init/commit_one.h"
#include "core/init/first_task.h"
#include "core/session/team_commands.h"
#include "core/init/setup_ops.h"
#include "core/init/stack.h"
#include "core/init/survey_carry.h"
#include "core/init/survey_report.h"
#include "core/json.h"
#include "core/keychain.h"
#include "core/project_links.h"
#include "core/provider/selection.h"
#include "core/sys/files.h"
#include "core/sys/gh.h"
#include "core/sys/tmux.h"
#include "core/text.h"

namespace qmr {

namespace fs = std::filesystem;

namespace {

// closing_advice takes an AGENTS.md containing this sentence as one that still holds the example
// boundary, so it has to match the example's wording exactly.
constexpr std::string_view kExampleBoundaryMark = "Replace this with yours.";

bool is_link_at(const fs::path& p) { return sys::path_kind(p.string()) == sys::PathKind::Link; }

// The step number goes into both the sentence and the exit status, so the two cannot disagree:
// number 1 reads "refused at step 1" and exits with kExitStepBase + 1.
InitRefusal step_refusal(int number, std::string_view step, std::string_view reason, std::optional<std::string> code,
                         Params params) {
  return InitRefusal{"qmr init: refused at step " + std::to_string(number) + " (" + std::string(step) + ") \u2014 " +
                         std::string(reason),
                     std::move(code), std::move(params), static_cast<ExitStatus>(kExitStepBase + number)};
}

// `tmux -V` answers at once; one that does not is reported without a version.
constexpr std::chrono::seconds kTmuxVersionLimit{10};

std::string without_trailing_lf(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// The reviewers an existing environment has, as request entries ({"type":…,"id":…}).
std::vector<std::pair<std::string, std::string>> existing_reviewers(std::string_view env_json) {
  std::vector<std::pair<std::string, std::string>> out;
  auto parsed = json::parse(env_json);
  if (!parsed) return out;
  const json::Value* rules = parsed.value().find("protection_rules");
  if (!rules || !rules->is_array()) return out;
  for (const json::Value& rule : rules->items) {
    const json::Value* reviewers = rule.find("reviewers");
    // Rules of other kinds, such as a wait timer, carry no reviewers.
    if (!reviewers || !reviewers->is_array()) continue;
    for (const json::Value& r : reviewers->items) {
      const json::Value* type = r.find("type");
      const json::Value* who = r.find("reviewer");
      if (!type || !type->is_string() || (type->str != "User" && type->str != "Team")) continue;
      if (!who) continue;
      const json::Value* id = who->find("id");
      if (!id || id->kind != json::Kind::Unsigned) continue;
      out.emplace_back(type->str, std::to_string(id->u));
    }
  }
  return out;
}

// The state of one run. The options, prerequisites, output, runner, keychain, name and repository
// are held by reference, so they have to outlive the Engine. dir_ has to stay declared ahead of
// dir_text_, which is initialised from it.
class Engine {
 public:
  Engine(const InitOptions& o, const PrerequisiteCheck& pre, InitOutput& out, const Runner& runner,
         const Keychain& keychain, const std::string& name, const sys::Git& repo)
      : o_(o), pre_(pre), out_(out), runner_(runner), keychain_(keychain), name_(name), dir_(repo.folder()),
        dir_text_(display_path(dir_)), git_(repo) {}

  InitAnswer run();

 private:
  void write(std::string_view text) { say(out_, text); }
  // Only the answer "y" counts as yes. `def` is the default handed on to the prompt.
  bool ask(std::string_view question, std::string_view def) { return prompt_yes_no(out_, question, def) == "y"; }
  void skip_line(std::string_view what, std::string_view code) {
    say_and_record(out_, "\n  skipped: " + std::string(what) + "\n", std::string(code));
  }

  // qmr itself, to run as a child; none, said and recorded, when QMR_SELF names no program.
  std::optional<std::string> self_program(std::string_view could_not, std::string_view code) {
    auto program = find_executable_in(pre_.self_program, pre_.search_path);
    if (!program) {
      say_and_record(out_,
                     std::string(could_not) + ": QMR_SELF (" + pre_.self_program +
                         ") is not an executable program\n",
                     std::string(code), {{"qmr", pre_.self_program}});
    }
    return program;
  }

  std::string provider_summary();
  void prerequisites_list(bool summary_git);
  Result<Unit, InitRefusal> agents_md_step();
  Result<Unit, InitRefusal> new_agents_md();
  Result<Unit, InitRefusal> existing_agents_md();
  void add_provider_line(std::string_view p);
  void area_files();
  void claude_md_line();
  void labels_step();
  void environment_step();
  Result<Unit, InitRefusal> signing_key_step();
  void worktrees_step();
  void first_task_step();
  void closing_advice();

  const InitOptions& o_;
  const PrerequisiteCheck& pre_;
  InitOutput& out_;
  const Runner& runner_;
  const Keychain& keychain_;
  const std::string& name_;
  fs::path dir_;
  std::string dir_text_;
  const sys::Git& git_;  // the repository in dir_

  bool worktrees_existed_ = false;
  ProviderChoice choice_;
  std::string trunk_;
  std::vector<StackKind> stack_;
  std::optional<Survey> survey_;
  // Whether this run changed anything; at the end it picks between kExitOk and kExitNothingToDo.
  bool changed_ = false;
  // Set once this run has committed AGENTS.md. area_files commits its files only then, and
  // closing_advice uses it to choose the branch to pull.
  bool agents_md_committed_ = false;
  // Set when add_provider_line changed the file without a commit, and cleared if
  // existing_agents_md commits the file afterwards. While it is set, the advice to commit
  // AGENTS.md goes ahead of the other advice about commits.
  bool provider_line_uncommitted_ = false;
  std::vector<SurveyProposal> areas_;
  // Whether the tasks live in this repository (provider git). The first task then needs a signing
  // key instead of the network, and the advice about reviewer accounts is dropped.
  bool board_in_repository_ = false;
  // Id and title of the task written by this run; empty when none was written, and the closing
  // advice then leaves the task out.
  std::optional<std::pair<std::string, std::string>> first_task_;
};

bool choice_is_git(const ProviderChoice& c) { return c.provider && *c.provider == ProviderKind::Git; }

// Describes the provider AGENTS.md will lead to, not just the one chosen. If the line is wanted
// but no step will add it (--no-agents-md, or --yes without the provider option), the file keeps
// meaning github, even when git was chosen. If the user will be asked, the summary says github and
// names the offer.
std::string Engine::provider_summary() {
  const std::string decided = std::string(provider_name(choice_).value_or("github")) + " \u2014 " + choice_.why;
  if (!choice_.line_wanted) return decided;
  const std::string none = "AGENTS.md names none, which means github";
  if (o_.no_agents_md || (pre_.yes && !o_.provider_line)) return "github \u2014 " + none;
  if (o_.provider_line) return decided;
  return "github \u2014 " + none + "; init offers provider: " + std::string(provider_name(choice_).value_or("github")) +
         " (" + choice_.why + ")";
}

// Only reports: a missing tool does not stop the run here. A missing gh is excused when
// `summary_git` holds, while git and tmux are listed as missing in either case.
void Engine::prerequisites_list(bool summary_git) {
  write("Checking what we need:\n");
  for (std::string_view tool : {"git", "gh", "tmux"}) {
    bool found = false;
    for (const std::string& f : pre_.found) found = found || f == tool;
    if (!found && tool == "gh" && summary_git) {
      write("  --   gh (not needed: provider: git)\n");
      continue;
    }
    write(tool_version_line(tool, found, runner_));
  }
}

InitAnswer Engine::run() {
  // Has to come before worktrees_step, after which a folder made by this run would look like an
  // old one. One existing role folder is enough.
  for (std::string_view role : kRoles) worktrees_existed_ = worktrees_existed_ || sys::is_folder(worktree_plan(dir_, name_, role));
  choice_ = choose_provider(runner_, git_, o_.provider);
  const std::string summary = provider_summary();
  // Git counts here only when AGENTS.md needs no new line, or when the options have the line added
  // without a question. While git is merely on offer, a missing gh is still listed as missing.
  const bool summary_git = choice_is_git(choice_) && (!choice_.line_wanted || (o_.provider_line && !o_.no_agents_md));
  prerequisites_list(summary_git);
  survey_ = survey_repository(git_, name_);
  if (!o_.trunk.empty()) {
    trunk_ = o_.trunk;
  } else {
    // An explicit trunk wins, then the one found through git, then "main".
    trunk_ = trunk_name(git_).value_or("main");
  }
  stack_ = detect_stack(dir_);
  // No provider could be settled. The list of tools has been printed by now, but the steps that
  // ask questions or write files have not begun.
  if (!choice_.provider) {
    return err(step_refusal(1, "AGENTS.md", choice_.why, choice_.why_code, choice_.why_params));
  }
  if (survey_ && !survey_->found.empty()) write(print_survey(dir_text_, name_, *survey_));
  write("\nProject: " + dir_text_ + "\n  trunk:  " + trunk_ + "\n  provider: " + summary + "\n  stack:  " +
        stack_names(stack_) + "\n");

  // This option also leaves out the area files and the CLAUDE.md line, as agents_md_step is what
  // calls them.
  if (o_.no_agents_md) {
    skip_line("AGENTS.md (--no-agents-md)", "skipped-agents-md");
  } else if (auto step = agents_md_step(); !step) {
    return err(step.error());
  }

  // The provider is settled a second time because the user may have declined the line or the file.
  // With git chosen but the line declined, AGENTS.md still means github, and the GitHub steps have
  // to run. Without a file the earlier choice stands; a selection that fails counts as github.
  ProviderKind effective = choice_.provider.value_or(ProviderKind::Github);
  if (sys::is_file(dir_ / "AGENTS.md")) {
    auto selected = select_provider(dir_text_);
    effective = selected ? selected.value() : ProviderKind::Github;
  }
  if (effective == ProviderKind::Git) {
    board_in_repository_ = true;
    say_and_record(out_,
                   "\n  skipped: labels and the production environment \u2014 provider: git keeps the team's work in "
                   "this repository\n",
                   "skipped-github-steps");
    // The signing key belongs to the git provider only, and this is the one step after AGENTS.md
    // that can still end the run with a refusal.
    if (auto key = signing_key_step(); !key) return err(key.error());
  } else {
    // The options are tested before the network, so a step switched off by option is reported as
    // skipped even when offline.
    if (o_.no_labels) {
      skip_line("labels (--no-labels)", "skipped-labels");
    } else if (pre_.network) {
      labels_step();
    }
    if (o_.no_environment) {
      skip_line("production environment (--no-environment)", "skipped-environment");
    } else if (pre_.network) {
      environment_step();
    }
  }
  worktrees_step();
  if (!o_.no_first_task) first_task_step();
  closing_advice();
  return changed_ ? kExitOk : kExitNothingToDo;
}

// area_files has to follow the AGENTS.md part, as it reads areas_ and agents_md_committed_, which
// are set there. Declining the file is no refusal, so the CLAUDE.md line is still looked at.
Result<Unit, InitRefusal> Engine::agents_md_step() {
  auto step = sys::is_file(dir_ / "AGENTS.md") ? existing_agents_md() : new_agents_md();
  if (!step) return step;
  area_files();
  claude_md_line();
  return Unit{};
}

// Gathers the sections, composes the text, shows it, asks, writes and then commits if wanted. A
// declined question or a failed write returns Unit with nothing recorded as changed; only a
// missing boundary or a failed commit ends the run.
Result<Unit, InitRefusal> Engine::new_agents_md() {
  // With --yes there is nobody to ask, so the boundary has to be given. `--boundary ''` passes,
  // because the optional then holds a value, if an empty one.
  if (o_.yes && !o_.boundary) {
    return err(step_refusal(1, "AGENTS.md",
                            "no --boundary given \u2014 pass one ('git push origin main:production', say) or "
                            "--boundary '' for deliberately none",
                            "no-boundary", {}));
  }
  std::vector<SurveyProposal> selection;
  if (survey_ && !survey_->proposals.empty()) {
    // Sections named in the options replace the questions, so no proposal is printed or asked
    // about one by one.
    if (o_.sections) {
      selection = select_proposals(&*survey_, o_.sections);
    } else {
      write("\nProposed sections for AGENTS.md, each resting on what qmr found:\n");
      for (const SurveyProposal& p : survey_->proposals) {
        write("- " + p.title + " \u2014 rests on " + short_list(p.evidence) + "\n");
        if (p.carried_from) {
          say_and_record(out_,
                         "  only if nobody here uses the tool that reads " + *p.carried_from +
                             " any more \u2014 otherwise the two copies drift apart\n",
                         "section-only-if-unused", {{"from", *p.carried_from}});
        }
        std::string question;
        // "/AGENTS.md" is 10 characters long, so "core/AGENTS.md" (14) leaves the folder "core". A
        // bare "AGENTS.md" has only 9 and takes the other branch, as a section of the root file.
        if (p.place.size() >= 10 && p.place.ends_with("/AGENTS.md")) {
          question = "Write " + p.place + ", a file of its own for " + p.place.substr(0, p.place.size() - 10) +
                     "/? (y/n)";
        } else {
          question = "Add \"" + p.title + "\" to AGENTS.md? (y/n)";
        }
        if (ask(question, p.by_default ? "y" : "n")) selection.push_back(p);
      }
    }
  }
  AgentsMdInput input;
  input.trunk = trunk_;
  input.provider = choice_is_git(choice_) ? "git" : "github";
  input.reviewer = o_.reviewer;
  input.stack = stack_;
  input.tests = o_.tests;
  input.boundary = o_.boundary;
  const ComposedAgentsMd composed = compose_agents_md(render_agents_md(input), selection);
  // Refused sections are named before the text is shown, so the user knows why a section they
  // picked is absent from it.
  for (const SurveyProposal* p : composed.refused) {
    say_and_record(out_, "  not applied: " + p->id + " \u2014 a line of it would be read as an instruction, not as text\n",
                   "section-not-applied", {{"id", p->id}});
  }
  // What is shown is what gets written, apart from one line feed added at the end of the file.
  write("\nProposed AGENTS.md:\n\n" + composed.text + "\n\n");
  if (!ask("Write this file? (y/n)", "y")) return Unit{};
  // Created new: never over a file that appeared meanwhile, never through a link.
  auto written = sys::write_new_file((dir_ / "AGENTS.md").string(), composed.text + "\n", 0644);
  // The run goes on after a failed write; areas_ stays empty, so no area files are written either.
  if (!written) {
    say(out_,
        "qmr init: could not write " + display_path(dir_ / "AGENTS.md") + ": " + std::strerror(written.error()) + "\n",
        Said::To::Asked);
    return Unit{};
  }
  say_and_record(out_, "  written: " + dir_text_ + "/AGENTS.md \u2014 edit the production boundary before you rely on it.\n",
                 "agents-md-written", {{"dir", dir_text_}});
  apply_sections(out_, o_.sections, survey_ ? &*survey_ : nullptr, composed.accepted);
  if (o_.commit) {
    auto committed = commit_agents_md(out_, git_);
    if (!committed) return err(committed.error());
    agents_md_committed_ = committed.value();
  }
  changed_ = true;
  // Filled only now that AGENTS.md is written. After a declined or failed write it stays empty,
  // and no folder gets an area file that no root file names.
  areas_ = area_proposals(composed.accepted);
  return Unit{};
}

// The one edit made to an AGENTS.md already there is the missing provider line. Proposed sections
// are counted for the user but not added, and the file is committed only if HEAD does not hold it
// yet.
Result<Unit, InitRefusal> Engine::existing_agents_md() {
  if (choice_.line_wanted) {
    say_and_record(out_, "\n  " + name_ + " already has an AGENTS.md.\n", "agents-md-exists", {{"repo", name_}});
    say_and_record(out_, "  It names no provider, which qmr reads as github.\n", "provider-line-missing");
    const std::string p = choice_is_git(choice_) ? "git" : "github";
    bool add = false;
    // The option adds the line without asking, an interactive run asks, and --yes alone leaves the
    // file as it is.
    if (o_.provider_line) {
      add = true;
    } else if (!out_.yes) {
      add = ask("Add the line provider: " + p + " to AGENTS.md? (y/n)", "y");
    }
    if (add) {
      add_provider_line(p);
    } else if (p == "git") {
      // Leaving the line out matters only for git: a missing line already means github, so the
      // other message is mere information.
      say_and_record(out_, "  left alone: AGENTS.md \u2014 tasks will not work here until it says provider: git\n",
                     "provider-line-left-alone-git");
    } else {
      say_and_record(out_, "  left alone: AGENTS.md \u2014 it means github without the line too\n",
                     "provider-line-left-alone-github");
    }
  } else {
    say_and_record(out_, "\n  " + name_ + " already has an AGENTS.md \u2014 leaving it alone.\n", "agents-md-left-alone",
                   {{"repo", name_}});
  }
  say_and_record(out_, "  Make sure it names: trunk, reviewer, test commands, production boundary.\n",
                 "agents-md-check-names");
  if (survey_) {
    std::size_t count = 0;
    // Each comparison adds 0 or 1. Proposals with a file of their own, such as "core/AGENTS.md",
    // are not counted.
    for (const SurveyProposal& p : survey_->proposals) count += p.place == "AGENTS.md";
    if (count) {
      const std::string n = std::to_string(count);
      say_and_record(out_,
                     "  not added: " + n +
                         " proposed section(s) \u2014 AGENTS.md is already there, and qmr leaves it as it is\n",
                     "sections-not-added", {{"count", n}});
    }
  }
  // A file already in HEAD has been dealt with by add_provider_line, which commits its own edit.
  // This branch takes a file HEAD lacks; its commit includes a provider line added a moment ago,
  // so the uncommitted mark is taken back.
  if (o_.commit && !agents_md_in_head(git_)) {
    auto committed = commit_agents_md(out_, git_);
    if (!committed) return err(committed.error());
    agents_md_committed_ = committed.value();
    if (agents_md_committed_) {
      changed_ = true;
      provider_line_uncommitted_ = false;
    }
  }
  return Unit{};
}

// Checks first, then replaces the file, then commits if that is wanted and possible. Each problem
// found before or during the replacement is reported and ends the method with no flag set; a
// failed commit still counts as a change, because the line is in the file by then.
void Engine::add_provider_line(std::string_view p) {
  const fs::path file = dir_ / "AGENTS.md";
  // A file that HEAD does not hold is not committed here; existing_agents_md commits it whole
  // after this returns.
  const bool commit_wanted = o_.commit && agents_md_in_head(git_);
  auto problem = [&](ProviderLineProblem pr) {
    const RefusalCode code = provider_line_outcome(pr);
    say_and_record(out_, "  " + provider_line_error(pr) + "\n", code.code, code.params);
  };
  if (is_link_at(file)) return problem({ProviderLineProblem::Kind::IsLink, std::string(p), ""});
  std::optional<FileStanding> standing;
  // Has to be asked before the file is replaced: afterwards the new line itself would count as a
  // change, and no file would ever be found clean.
  if (commit_wanted) standing = file_tracked_and_clean(git_, "AGENTS.md");
  // Looks at the file again right before writing, so a provider line added since the choice was
  // made is not doubled.
  if (read_agents_md(dir_text_, "provider:")) return problem({ProviderLineProblem::Kind::NamedAlready, "", ""});
  auto bytes = read_regular_file(file);
  if (!bytes) {
    // An error number of 0 means that no system call failed, and the path is reported as not being
    // a regular file.
    const int e = bytes.error().errnum;
    return problem({ProviderLineProblem::Kind::NotRead, "", e == 0 ? "not a regular file" : std::strerror(e)});
  }
  // Through a new sibling renamed over the file: a link put there meanwhile is replaced,
  // never written through.
  auto replaced = replace_file_content(file, with_provider_line(*bytes, p));
  if (!replaced) return problem({ProviderLineProblem::Kind::NotWritten, "", std::strerror(replaced.error())});
  const std::string added = "added provider: " + std::string(p) + " to AGENTS.md";
  std::string text, code;
  Params params{{"name", std::string(p)}};
  if (!commit_wanted) {
    text = added + " \u2014 not committed";
    code = "provider-line-added-not-committed";
  } else {
    // `standing` has a value here, as it is filled under the same commit_wanted condition.
    switch (*standing) {
      // Only a clean file is committed, so the commit holds the provider line and none of the
      // user's own edits.
      case FileStanding::Clean: {
        auto done = commit_path(git_, "AGENTS.md", "Name the provider in AGENTS.md (qmr init)");
        if (done) {
          text = added + " and committed it";
          code = "provider-line-added-committed";
        } else {
          text = added + " \u2014 could not commit it: " + done.error();
          code = "provider-line-added-commit-failed";
          params["why"] = done.error();
        }
        break;
      }
      case FileStanding::HadChanges:
        text = added +
               " \u2014 not committed, because it had changes of yours in it; commit it so the members' worktrees see "
               "it";
        code = "provider-line-added-had-changes";
        break;
      case FileStanding::Untracked:
        text = added + " \u2014 not committed, because git does not track it yet";
        code = "provider-line-added-untracked";
        break;
      case FileStanding::StatusUnknown:
        text = added + " \u2014 could not commit it: git could not say whether it had changes";
        code = "provider-line-added-status-unknown";
        break;
    }
  }
  say_and_record(out_, "  " + text + "\n", code, params);
  changed_ = true;
  // The outcome code doubles as the state: renaming it above without changing it here would leave
  // a committed line marked as uncommitted.
  if (code == "provider-line-added-committed") {
    agents_md_committed_ = true;
  } else {
    provider_line_uncommitted_ = true;
  }
}

// Writes each accepted area's own AGENTS.md. One that cannot be written is reported and the loop
// goes on to the next, so a bad folder does not hold up the others.
void Engine::area_files() {
  // Area files are committed only if this run committed the root AGENTS.md; otherwise the user is
  // told to commit them together with it.
  const bool commit_areas = o_.commit && agents_md_committed_;
  for (const SurveyProposal& area : areas_) {
    const std::string& place = area.place;
    if (place.size() < 10 || !place.ends_with("/AGENTS.md")) continue;
    const std::string folder = place.substr(0, place.size() - 10);
    bool folder_ok = true;
    {
      // Walks the folder one part at a time from the root: "core/sys" checks core, then core/sys.
      // Checking only the full path would let a link in the middle lead out of the repository.
      fs::path walk = dir_;
      std::string_view rest = folder;
      while (folder_ok) {
        auto slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        // An empty part comes from a leading or doubled slash, as in "a//b". Together with "." and
        // ".." it makes the whole place unusable.
        if (part.empty() || part == "." || part == "..") {
          folder_ok = false;
          break;
        }
        walk /= std::string(part);
        struct stat st {};
        // lstat does not follow links, so a link to a folder fails S_ISDIR and is refused, just
        // like a missing folder.
        if (::lstat(walk.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) folder_ok = false;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
      }
    }
    std::optional<int> failure;
    if (folder_ok) {
      auto written = sys::write_new_file((dir_ / place).string(), area.text, 0644);
      if (!written) failure = written.error();
    }
    if (!folder_ok || failure) {
      std::string reason, code;
      Params params{{"place", place}};
      // When folder_ok holds, the condition above can only have been met by a failure, so the
      // optional has a value. Any error other than EEXIST is reported as a folder that qmr may not
      // write into.
      if (folder_ok && *failure == EEXIST) {
        reason = "it is there now, and qmr does not replace it";
        code = "area-exists";
      } else {
        reason = folder + "/ is not a folder qmr may write into";
        code = "area-not-a-folder";
        params["folder"] = folder;
      }
      say_and_record(out_, "  not written: " + place + " \u2014 " + reason + "; AGENTS.md's ## Areas still names it\n",
                     code, params);
      continue;
    }
    say_and_record(out_, "  written: " + place + "\n", "area-written", {{"place", place}});
    // Set before the commit is tried, because the file on disk is a change whether or not it gets
    // committed.
    changed_ = true;
    if (!commit_areas) {
      say_and_record(out_,
                     "  " + place + " is not committed \u2014 commit it with AGENTS.md so the members' worktrees see it\n",
                     "area-not-committed", {{"place", place}});
      continue;
    }
    // Each area gets a commit of its own, so a place that git ignores or cannot commit leaves the
    // other areas' commits alone.
    const CommitOutcome outcome = commit_exactly_one(git_, place, "Add " + place + " (qmr init)");
    switch (outcome.kind) {
      case CommitOutcome::Kind::Committed: {
        Params params{{"place", place}};
        // There is no branch on a detached HEAD; the parameter is then left out, and the sentence
        // names the detached HEAD instead.
        if (outcome.branch) params["branch"] = *outcome.branch;
        say_and_record(out_, "  committed: " + place + " on " + outcome.branch.value_or("a detached HEAD") + "\n",
                       "area-committed", params);
        break;
      }
      case CommitOutcome::Kind::Ignored:
        say_and_record(out_, "  " + place + " is written, not committed: git ignores it here\n", "area-ignored",
                       {{"place", place}});
        break;
      case CommitOutcome::Kind::IndexProblem:
        say_and_record(out_, "  " + place + " is written, not committed: " + index_state_text(outcome.index) + "\n",
                       outcome.index.kind == IndexState::Kind::Unmerged ? "area-index-unmerged"
                                                                         : "area-index-intent-to-add",
                       {{"place", place}});
        break;
      case CommitOutcome::Kind::Failed: {
        const std::string why = commit_outcome_text(outcome);
        say_and_record(out_, "  " + place + " is written, not committed: " + why + "\n", "area-written-not-committed",
                       {{"place", place}, {"why", why}});
        break;
      }
    }
  }
}

// Offers to add the import line if the scan finds it missing. Otherwise it only reports the
// shadows found for this folder and changes nothing.
void Engine::claude_md_line() {
  const ClaudeMdScan scan = scan_claude_md(dir_);
  const auto* missing = std::get_if<ClaudeMdMissing>(&scan);
  if (!missing) {
    const auto shadows = claude_md_shadows(dir_);
    if (shadows.empty()) return;
    write("\n");
    for (const ClaudeMdShadow& s : shadows) say_and_record(out_, "  " + s.sentence + "\n", s.code, s.params);
    return;
  }
  std::optional<std::string> fingerprint;
  // With the option, its value is passed on as the fingerprint and nothing is asked. Otherwise the
  // scan's own fingerprint is used, which ties the edit to the file state the question was about.
  if (o_.claude_md_line) {
    fingerprint = o_.claude_md_line;
  } else {
    say_and_record(out_,
                   "\n  " + missing->path + " has no line " + missing->line +
                       " \u2014 Claude Code does not read AGENTS.md while it is so.\n",
                   "claude-md-no-line", {{"line", missing->line}, {"path", missing->path}});
    if (!ask("Add " + missing->line + " as the first line of " + missing->path + "? (y/n)", "n")) {
      say_and_record(out_, "  left alone: " + missing->path + " \u2014 qmr doctor --fix adds the line later\n",
                     "claude-md-left-alone", {{"path", missing->path}});
      return;
    }
    fingerprint = missing->fingerprint;
  }
  auto added = add_import_line(git_, fingerprint, o_.commit);
  if (added) {
    const LineCommitState state = line_commit_state(added.value());
    const RefusalCode code = line_added_outcome(state);
    say_and_record(out_, "  " + line_outcome_text(state) + "\n", code.code, code.params);
    changed_ = true;
  } else {
    // A failed edit is told to the user but does not end the run, and changed_ stays as it was.
    const RefusalCode code = import_line_outcome(added.error());
    say_and_record(out_, "  " + added.error().text() + "\n", code.code, code.params);
  }
}

// Tries every label even after one fails, since a label that exists already is an ordinary result
// on a second run.
void Engine::labels_step() {
  if (!ask("Create the labels on the remote? (y/n)", "y")) return;
  std::vector<Line> kept;
  std::string joined;
  const sys::Gh gh(runner_, dir_.native());
  for (const GithubLabel& label : kLabels) {
    const bool created =
        gh.create_label(label.name, std::nullopt, label.description, label.colour, false).ok();
    const std::string name(label.name);
    // A failed call does not show whether the label exists or access is missing, so the text names
    // both.
    const std::string text = created ? "  label created: " + name + "\n" : "  label " + name + ": already there, or no access\n";
    joined += text;
    kept.push_back(Line{created ? "label-created" : "label-not-created", {{"name", name}}, text, {}});
  }
  // The lines are printed as one text but recorded one by one, which is why they are kept both
  // joined and apart.
  write(as_line(joined));
  for (const Line& l : kept) record_line(out_.report ? &*out_.report : nullptr, l.text, l.code, l.params);
  // Searches for the wording used for a created label above, so the two have to stay the same. The
  // failure text reads "label <name>:" and does not match.
  if (joined.find("label created:") != std::string::npos) changed_ = true;
}

// Needs the repository's slug and the signed-in account's id from gh. With both, it reads the
// present environment, merges the reviewers and sends the request; the advice about the workflow
// job follows whatever the result was.
void Engine::environment_step() {
  write("\nThe production boundary needs a lock: a protected environment makes the\n");
  write("job wait for you in the browser, whoever triggered it.\n");
  if (!ask("Create or update a protected \"production\" environment? (y/n)", "y")) return;
  const sys::Gh gh(runner_, dir_.native());
  auto id = gh_answer(gh.account_id());
  auto slug = gh_answer(gh.repo_slug());
  // The slug goes into an API path only as one owner and one name.
  const bool put = slug && is_repository_slug(*slug);
  // The account id goes into the request only as ASCII digits.
  auto body = id ? production_environment_body(*id) : std::nullopt;
  // With a piece missing or malformed no request is sent, and nothing is recorded as changed.
  if (!put || !body) {
    write(as_line(""));
  } else {
    auto before = gh.environment(*slug, "production");
    const bool existed = before.ok();
    if (existed) {
      // Keep the reviewers it has; the signed-in account is added to them, not put in
      // their place.
      std::vector<EnvironmentReviewer> merged;
      bool self_there = false;
      for (const auto& [type, rid] : existing_reviewers(*before)) {
        // The type has to match too, since a team may carry the same number as the account. With
        // Team 7 and User 42 present, account 42 adds nothing, while account 7 is added as a third
        // entry, User 7.
        if (type == "User" && rid == *id) self_there = true;
        merged.push_back({type, record::Digits{rid}});
      }
      if (!self_there) merged.push_back({"User", record::Digits{*id}});
      // Replaces the body that named the account alone; that one is kept only when no existing
      // environment was read.
      body = production_environment_body(merged);
    }
    const bool done = gh.put_environment(*slug, "production", *body).ok();
    std::string text, code;
    if (done && existed) {
      text =
          "  environment updated: production already existed \u2014 you are now the required reviewer. GitHub does "
          "not document whether this preserves any other rules already on it; if it had any, verify with the "
          "command in docs/setup.md.\n";
      code = "environment-updated";
    } else if (done) {
      text = "  environment created: production (you are the required reviewer)\n";
      code = "environment-created";
    } else {
      text = "  could not create or update the environment \u2014 create it by hand, see docs/setup.md\n";
      code = "environment-failed";
    }
    write(as_line(text));
    record_line(out_.report ? &*out_.report : nullptr, text, code);
    if (code != "environment-failed") changed_ = true;
  }
  say_and_record(out_,
                 "\n  One line is still yours to add, on the job that crosses the boundary:\n      jobs:\n        "
                 "release:\n          environment: production\n",
                 "environment-line-to-add", {}, {"jobs:", "  release:", "    environment: production"});
  say_and_record(out_, "  Without it the environment exists and protects nothing.\n", "environment-protects-nothing");
}

// Declining the key lets the run continue, but a keychain that fails ends it with the step 5
// refusal.
Result<Unit, InitRefusal> Engine::signing_key_step() {
  if (o_.no_signing_key) {
    skip_line("signing key (--no-signing-key)", "skipped-signing-key");
    return Unit{};
  }
  // Asked ahead of the question, so a computer that has its key is not asked to make one.
  auto present = signing_key_present(keychain_);
  if (!present) return err(keychain_refusal(present.error()));
  if (present.value()) {
    say_and_record(out_, "\n  signing key: already here\n", "signing-key-present");
    return Unit{};
  }
  write("\nThe git provider signs what a member writes with one key per computer, kept in\n");
  write("your keychain. Your system will ask you once to allow that \u2014 choose Always Allow.\n");
  if (!ask("Create this computer's signing key now? (y/n)", "y")) {
    say_and_record(out_, "  signing key: not created \u2014 the first task a member writes will ask for it instead\n",
                   "signing-key-not-created");
    return Unit{};
  }
  auto made = create_signing_key(keychain_);
  if (!made) return err(keychain_refusal(made.error()));
  // The key may have been stored while the question was open; create_signing_key then answers
  // true, and nothing counts as changed.
  if (made.value()) {
    say_and_record(out_, "  signing key: already here\n", "signing-key-present");
  } else {
    say_and_record(out_, "  signing key: created\n", "signing-key-created");
    changed_ = true;
  }
  return Unit{};
}

// Starts `qmr <name> <role>` once per role and judges each by its exit code and the folder it
// leaves. One failing role does not stop the others.
void Engine::worktrees_step() {
  if (o_.no_worktrees) {
    skip_line("worktrees (--no-worktrees)", "skipped-worktrees");
    return;
  }
  if (!ask("Create worktrees for the three roles? (y/n)", "y")) return;
  // The leading line feed belongs to the sentence, because this is the first text after the
  // question.
  auto program = self_program("\n  could not create the worktrees", "worktrees-no-qmr");
  if (!program) return;
  // `qmr <name> <role>` with a name that is one of qmr's commands would run that command.
  if (is_command_word(name_)) {
    say_and_record(out_,
                   "\n  could not create the worktrees: the project's name '" + name_ +
                       "' is one of qmr's own commands, so `qmr " + name_ +
                       " <role>` cannot start a member \u2014 link the project under another name\n",
                   "worktrees-command-word", {{"repo", name_}});
    return;
  }
  for (std::string_view role_view : kRoles) {
    const std::string role(role_view);
    const fs::path path = worktree_plan(dir_, name_, role);
    if (!sys::is_folder(path)) changed_ = true;
    // The child runs with QMR_DRY_RUN=1. Its output is not printed here, so a failure hands the
    // user the same command to run by hand.
    auto out = runner_.output_with_env(*program, {name_, role}, std::nullopt, {{"QMR_DRY_RUN", "1"}});
    // A child that says it succeeded but left no folder did not make the worktree.
    if (out && out->code == 0 && sys::is_folder(path)) {
      say_and_record(out_, "  worktree: " + name_ + "-" + role + "\n", "worktree", {{"name", name_ + "-" + role}});
    } else {
      say_and_record(out_,
                     "  could not create the " + role + " worktree \u2014 run `qmr " + name_ + " " + role +
                         "` to see why\n",
                     "worktree-failed", {{"repo", name_}, {"role", role}}, {"qmr " + name_ + " " + role});
    }
  }
}

// Offers a task only after a row of checks, each of which returns early: AGENTS.md can be read and
// names no test commands, the board can be reached, read and is empty, and a git board has its
// signing key. The question comes last, so the user is not asked about a task that these checks
// rule out.
void Engine::first_task_step() {
  auto text = sys::read_bounded(dir_ / "AGENTS.md", sys::kTextFileLimit, dir_.string());
  if (!text) return;
  // A project that names its test commands needs no such task, so the step ends without a word.
  if (!agents_md_section(*text, "Test commands").empty()) return;
  // A board in the repository is read locally, so only a hosted one needs the network.
  if (!board_in_repository_ && !pre_.network) {
    say_and_record(out_, "  no first task: QMR_NO_NETWORK is set, and this project's board is on the network\n",
                   "first-task-offline");
    return;
  }
  auto program = self_program("  could not write the first task", "first-task-no-qmr");
  if (!program) return;
  const std::string title(kFirstTaskTitle);
  ChildAnswer board = run_qmr_child(*program, {"task", "list", "--json", "--repo", dir_text_}, runner_);
  const std::string board_prefix = "  no first task: the board could not be read \u2014 ";
  if (board.kind != ChildAnswer::Kind::Ok) {
    // The same failure gives the sentence for the user and the code for the report. Its `false`
    // says that the child did not succeed with an unusable answer, which is the case handled at
    // the end of this method.
    const FirstTaskFailure failure{board, false};
    std::string code;
    Params params;
    if (board.kind == ChildAnswer::Kind::NotJson) {
      code = "first-task-board-not-json";
    } else if (board.kind == ChildAnswer::Kind::Exited) {
      code = "first-task-board-exited";
      params["status"] = std::to_string(board.status);
    } else {
      code = "first-task-board-unreadable";
      params["why"] = board.message;
      if (board.code) {
        params["task_code"] = *board.code;
        params["task_params"] = board.params;
      }
    }
    say_and_record(out_, board_prefix + first_task_failure_text(failure) + "\n", code, params);
    return;
  }
  const json::Value* tasks = board.value.find("tasks");
  // A valid JSON answer may still lack the list. Treating that as an empty board could put a first
  // task next to existing ones.
  if (!tasks || !tasks->is_array()) {
    say_and_record(out_, board_prefix + "its answer held no list of tasks\n", "first-task-board-no-list");
    return;
  }
  if (!tasks->items.empty()) {
    say_and_record(out_, "  no first task: the board already holds tasks, and AGENTS.md still names no test commands\n",
                   "first-task-board-has-tasks");
    return;
  }
  if (board_in_repository_) {
    auto key = signing_key_present(keychain_);
    // A keychain that fails counts as having no key here: the step is left out with advice instead
    // of ending the run.
    if (!key || !key.value()) {
      say_and_record(out_,
                     "  no first task: this computer has no signing key yet, and writing a task would make one without "
                     "asking \u2014 run qmr init again and allow the key, or write the task yourself: qmr task new \"" +
                         title + "\"\n",
                     "first-task-no-key", {{"title", title}}, first_task_command_line(title));
      return;
    }
  }
  say_and_record(out_, "\n  AGENTS.md names no test commands, so nothing checks the team's changes yet.\n",
                 "first-task-no-tests");
  if (board_in_repository_ && sys::origin_has_url(git_)) {
    say_and_record(out_,
                   "  This is the board as this checkout has it \u2014 if others already work on this project, run qmr "
                   "task sync first.\n",
                   "first-task-sync-first", {}, {"qmr task sync"});
  }
  if (!ask("Write a first task for the team, \"" + title + "\"? (y/n)", "y")) return;
  // The description is joined to its option by "=", and the title follows "--", so neither is read
  // as an option even if it starts with a dash.
  ChildAnswer made = run_qmr_child(
      *program,
      {"task", "new", "--json", "--repo", dir_text_, "--description=" + first_task_description(detect_stack(dir_)), "--",
       title},
      runner_);
  std::optional<std::string> id;
  if (made.kind == ChildAnswer::Kind::Ok) id = task_id_of(made.value);
  // Success means a usable id, not just a clean exit, because the closing advice puts the id into
  // the command it prints.
  if (id) {
    say_and_record(out_,
                   "  first task: " + *id + " \"" + title + "\" \u2014 written down; the team starts once you let it\n",
                   "first-task-written", {{"id", *id}, {"title", title}});
    changed_ = true;
    first_task_ = {*id, title};
    return;
  }
  // A child that ended well gets here only if its answer held no task id; the second field carries
  // that difference into the wording and the code.
  const FirstTaskFailure failure{made, made.kind == ChildAnswer::Kind::Ok};
  RefusalCode code = first_task_outcome(failure);
  code.params["title"] = title;
  say_and_record(out_,
                 "  could not write the first task: " + first_task_failure_text(failure) +
                     " \u2014 write it yourself: qmr task new \"" + title + "\"\n",
                 code.code, code.params, first_task_command_line(title));
}

// Collects the items first and numbers them at the end, as most depend on what this run did and a
// fixed number would leave gaps.
void Engine::closing_advice() {
  struct Item {
    std::string text, code;
    Params params;
  };
  std::vector<Item> items;
  const Params dir_param{{"dir", dir_text_}};
  // Read from disk again, so the advice follows the file as it is now, even if the user declined
  // to have it written.
  auto agents = sys::read_bounded(dir_ / "AGENTS.md", sys::kTextFileLimit, dir_.string());
  if (!agents) {
    items.push_back({"Create " + dir_text_ + "/AGENTS.md \u2014 run this again, or copy one from examples/.",
                     "next-create-agents-md", dir_param});
  } else if (agents->find(kExampleBoundaryMark) != std::string::npos) {
    items.push_back({"Write this project's production boundary into " + dir_text_ +
                         "/AGENTS.md \u2014 it still holds the example.",
                     "next-write-boundary", dir_param});
  }
  std::string branch = trunk_;
  // A commit made by this run sits on the branch checked out now, which need not be the trunk:
  // with "feature" checked out, the worktrees have to pull "feature" to see the file.
  if (agents_md_committed_) {
    branch.clear();
    auto named = git_.short_symbolic_ref("HEAD");
    // A detached HEAD has no branch name, so the commit's own id is given to pull instead.
    if (!named || !*named) named = git_.head_commit();
    if (named && *named) branch = text::lossy_utf8(**named);
  }
  std::string pulls;
  // The padding lines up the commands: 9 + 2, 8 + 3 and 10 + 1 characters each make 11.
  const std::pair<std::string_view, std::string_view> roles[] = {
      {"developer", "  "}, {"reviewer", "   "}, {"maintainer", " "}};
  for (std::size_t i = 0; i < 3; ++i) {
    if (i) pulls += "\n";
    pulls += "       git -C " + dir_text_ + "/.worktrees/" + name_ + "-" + std::string(roles[i].first) +
             std::string(roles[i].second) + "pull " + dir_text_ + " " + branch;
  }
  const std::string commit_item = "Commit AGENTS.md, then update the worktrees just created \u2014 they were\n     made from "
                                  "the commit before this one, so none of them can see it yet:\n       git -C " +
                                  dir_text_ + " add AGENTS.md && git -C " + dir_text_ +
                                  " commit -m \"add AGENTS.md\"\n" + pulls;
  // The order decides which advice is given. An uncommitted provider line comes first. After a
  // commit only older worktrees need a pull, since new ones start from that commit. The last case
  // is a file that HEAD does not hold yet.
  if (provider_line_uncommitted_) {
    items.push_back({commit_item, "next-commit-agents-md", dir_param});
  } else if (agents_md_committed_) {
    if (worktrees_existed_) {
      items.push_back({"Update the worktrees that existed before this run \u2014 they were made\n     from an older "
                       "commit and cannot see the AGENTS.md just committed:\n" +
                           pulls,
                       "next-update-worktrees", dir_param});
    }
  } else if (fs::exists(dir_ / "AGENTS.md") && !agents_md_in_head(git_)) {
    items.push_back({commit_item, "next-commit-agents-md", dir_param});
  }
  if (!board_in_repository_) {
    items.push_back({"Put the reviewer account's login in AGENTS.md \u2014 without it the reviewer\n     cannot be asked "
                     "for a review. See docs/setup.md.",
                     "next-reviewer-login", {}});
    items.push_back({"Give the reviewer its own account: docs/setup.md", "next-reviewer-account", {}});
  }
  items.push_back({"The first member you start will ask you to sign in to Claude and to trust this folder.",
                   "next-sign-in", {}});
  if (first_task_) {
    const auto& [id, title] = *first_task_;
    const std::string base = "Read task " + id + ", \"" + title + "\", and let the team start on it";
    Params params{{"id", id}, {"title", title}};
    // With a git board the release is a qmr command; for a hosted one the user is sent to the
    // place where the tasks are kept.
    if (board_in_repository_) {
      items.push_back({base + ":\n       qmr task mark " + id + " released", "next-first-task-git", params});
    } else {
      items.push_back({base + " \u2014 where the project's tasks are kept, mark it released.", "next-first-task-hosted",
                       params});
    }
  }
  write("\nDone. Next:\n");
  int n = 0;
  for (const Item& item : items) {
    record_next_item(out_, "  " + std::to_string(++n) + ". " + item.text + "\n", item.code, item.params);
  }
}

}  // namespace

// For name "shop" and role "reviewer" this gives .worktrees/shop-reviewer under `dir`.
// closing_advice spells the same pattern out in its pull commands, so a change here has to be made
// there too.
fs::path worktree_plan(const fs::path& dir, std::string_view name, std::string_view role) {
  return dir / ".worktrees" / (std::string(name) + "-" + std::string(role));
}

// A tool that was found but gives no usable version is still listed as ok, with empty parentheses.
std::string tool_version_line(std::string_view tool, bool found, const Runner& runner) {
  if (!found) return "  MISSING " + std::string(tool) + " \u2014 install it first\n";
  std::string version;
  if (tool == "tmux") {
    auto out = sys::Tmux(runner).version(kTmuxVersionLimit);
    // Code 124 is treated like no answer, and the version stays empty.
    if (out && out->code != 124) version = without_trailing_lf(out->output);
  } else if (auto out = tool == "gh" ? sys::Gh(runner).version() : sys::git_version(runner)) {
    // Falls back to the error stream's line when standard output is empty.
    version = first_line(out->stdout_text.empty() ? out->stderr_line : out->stdout_text);
  }
  return "  ok   " + std::string(tool) + " (" + version + ")\n";
}

std::string provider_line_text(std::string_view provider) {
  return "provider: " + std::string(provider) +
         "  # where the team keeps its work: git (in this repository) or github \u2014 see docs/adding-a-project.md";
}

// Puts the provider line under a leading "# " heading, or at the very top without one. "#
// Shop\nText\n" becomes the heading, the provider line, a blank line and then "Text"; the user's
// own text is carried over unchanged.
std::string with_provider_line(std::string_view bytes, std::string_view provider) {
  std::string mark;
  // The byte order mark is taken off so that the heading behind it is recognised, and put back as
  // the first bytes of the result.
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    mark = "\xEF\xBB\xBF";
    bytes.remove_prefix(3);
  }
  // One CRLF anywhere makes the added lines end in CRLF, so a file with Windows line ends is not
  // given mixed ones.
  const std::string eol = bytes.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::string_view head, tail = bytes;
  if (bytes.starts_with("# ")) {
    auto lf = bytes.find('\n');
    head = lf == std::string_view::npos ? bytes : bytes.substr(0, lf + 1);
    tail = bytes.substr(head.size());
  }
  std::string out = mark + std::string(head);
  // A file that is only a heading without a line end needs one first, or the provider line would
  // be joined to the heading.
  if (!head.empty() && !head.ends_with("\n")) out += eol;
  out += provider_line_text(provider) + eol;
  // Adds the blank line only if the rest does not already start with a line end, so no second
  // blank line appears.
  if (!tail.empty() && !tail.starts_with(eol)) out += eol;
  out += tail;
  return out;
}

// Runs the steps directly on `output`. The Engine lives only for this call, which keeps its
// references valid.
InitAnswer init_steps(const InitOptions& options, const PrerequisiteCheck& prerequisites, InitOutput& output,
                      const Runner& runner, const Keychain& keychain, const std::string& name, const sys::Git& repo) {
  Engine engine(options, prerequisites, output, runner, keychain, name, repo);
  return engine.run();
}

// Wraps init_steps in run_init_with. The lambda uses the output it is handed rather than `output`,
// so the steps write wherever the wrapper directs them.
InitAnswer run_init(const InitOptions& options, const PrerequisiteCheck& prerequisites, InitOutput& output,
                    const Runner& runner, const Keychain& keychain, const std::string& name, const sys::Git& repo) {
  return run_init_with(
      [&](InitOutput& out) { return init_steps(options, prerequisites, out, runner, keychain, name, repo); }, output);
}

}  // namespace qmr
