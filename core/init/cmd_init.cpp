// `qmr init [repo | .] [flags]`: reads the command line, finds the repository and the
// project's name, and then prints the proposal, prints the survey, or links the project
// and runs the steps.
#include <sys/stat.h>
#include <unistd.h>

#include <istream>
#include <ostream>
#include <variant>

#include "core/context.h"
#include "core/claude_md_scan.h"
#include "core/dirs.h"
#include "core/sys/git.h"
#include "core/handlers.h"
#include "core/init/choice.h"
#include "core/init/proposal.h"
#include "core/init/run_report.h"
#include "core/init/steps.h"
#include "core/init/survey_carry.h"
#include "core/init/survey_report.h"
#include "core/keychain.h"
#include "core/project_links.h"
#include "core/provider/git/sign.h"
#include "core/session/tmux.h"
#include "core/sys/console.h"
#include "core/text.h"

namespace qmr {

namespace fs = std::filesystem;

namespace {


// Printed as it stands for -h and --help. The flags named here are those parse_words takes, and
// its checks after the loop enforce how --propose, --survey and --json may be combined, so text
// and parser have to change together.
constexpr std::string_view kInitHelp = R"(Usage: qmr init [repo | .] [flags]

Runs the same steps as an interactive `qmr init <repo>`, but takes what each step
proposes as flags, so that a caller that cannot answer a prompt can drive it.
detect_stack() and suggest_tests() still propose the values; flags only override them.

Without a repo word (or with "."), the repository is the one the current folder is in;
when no name under the projects directory reaches it yet, init links it there first
(nothing is ever replaced).

Values:
  --trunk <name>           override the detected trunk branch
  --reviewer <login>       GitHub login of the account that reviews here
  --tests <cmd>            a test command line; repeat the flag for more than one
  --boundary <text>        the production boundary line for AGENTS.md.
                           --boundary '' means deliberately none; leaving the flag
                           out is a different thing
  --provider <name>        where the team keeps its work: github or git
  --provider-line          add the provider: line to an AGENTS.md that names none
  --claude-md-line <fingerprint>
                           add the import line to the CLAUDE.md --propose --json
                           reported, if it still has that fingerprint
  --sections <ids>         the proposed sections to write, comma-separated ('' for none)
  Every value must be one line of plain text; otherwise exit status 2.

Confirmations (each defaults to the interactive yes):
  --yes                    answer every confirmation with its default, non-interactively
  --no-agents-md           skip writing AGENTS.md
  --no-labels              skip creating the labels
  --no-environment         skip the protected production environment
  --no-worktrees           skip creating the three role worktrees
  --no-signing-key         skip creating this computer's signing key (git only)
  --no-first-task          skip offering the first task

Set-up wizard:
  --propose --json         print what init would do as one JSON object and change
                           nothing; what could not be asked (no gh, the network off
                           through QMR_NO_NETWORK, the git provider) is null
  --yes --json             run, and print the run as one JSON object, a code beside
                           every line; exit codes unchanged
  --survey                 print the repository survey for a person (not with --json)
  --commit                 commit AGENTS.md (and area files) as the step goes

Without --yes the command stays interactive; --yes without --boundary is refused
when AGENTS.md is to be written. Under the git provider this computer's signing key
(one per computer, in the system keychain) is made before the worktrees.

Exit codes: 0 done, 1 prerequisite error, 2 usage error, 3 nothing to do,
21 to 25 refused at step 1 (AGENTS.md), 2 (labels), 3 (environment),
4 (worktrees) or 5 (signing key, which runs before the worktrees).
)";

// A mistake on the command line. The message has no "qmr: " in front; cmd_init adds that when it
// prints it.
struct Usage {
  std::string message;
};

// Refuses control characters, line feeds and tabs among them, and accepts the empty text. The loop
// variable is unsigned because, where char is signed, the bytes of non-ASCII UTF-8 text would be
// negative and fall under 0x20.
bool plain_line(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// Lower-case letters, digits and hyphens, with no hyphen in front: "build-2" passes, while
// "-build", "Build" and the empty id do not.
bool valid_section_id(std::string_view id) {
  if (id.empty()) return false;
  auto ok = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!ok(id[0])) return false;
  for (char c : id) {
    if (!ok(c) && c != '-') return false;
  }
  return true;
}

// Reads the words once from left to right, then checks what can only be judged with the whole line
// known. When `help` comes back true the options are only half read, so the caller must look at it
// before the result. A mistake standing before the help word is returned first, with `help` still
// false.
Result<InitOptions, Usage> parse_words(const Words& raw, bool& help) {
  InitOptions o;
  std::vector<std::string> words;
  for (const std::string& w : raw) words.push_back(text::lossy_utf8(w));
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // Takes the next word, whatever it looks like, and moves i past it: in "--trunk --yes" the
    // trunk is "--yes" and no flag is set. An empty word is a value too; only the end of the line
    // counts as missing.
    auto value = [&](std::string_view missing) -> Result<std::string, Usage> {
      if (i + 1 >= words.size()) return err(Usage{std::string(missing)});
      return words[++i];
    };
    if (w == "-h" || w == "--help") {
      help = true;
      return o;
    }
    if (w == "--") continue;
    if (w == "--yes") o.yes = true;
    else if (w == "--json") o.json = true;
    else if (w == "--survey") o.survey = true;
    else if (w == "--propose") o.propose = true;
    else if (w == "--commit") o.commit = true;
    else if (w == "--provider-line") o.provider_line = true;
    else if (w == "--no-agents-md") o.no_agents_md = true;
    else if (w == "--no-labels") o.no_labels = true;
    else if (w == "--no-environment") o.no_environment = true;
    else if (w == "--no-worktrees") o.no_worktrees = true;
    else if (w == "--no-signing-key") o.no_signing_key = true;
    else if (w == "--no-first-task") o.no_first_task = true;
    else if (w == "--trunk") {
      auto v = value("--trunk needs a value");
      if (!v) return err(v.error());
      // A repeated flag replaces the earlier value here, as it does for the other single values;
      // --tests and --sections add to what is there.
      o.trunk = v.value();
    } else if (w == "--reviewer") {
      auto v = value("--reviewer needs a value");
      if (!v) return err(v.error());
      o.reviewer = v.value();
    } else if (w == "--tests") {
      auto v = value("--tests needs a value");
      if (!v) return err(v.error());
      o.tests.push_back(v.value());
    } else if (w == "--boundary") {
      auto v = value("--boundary needs a value ('' for deliberately none)");
      if (!v) return err(v.error());
      // The optional keeps two cases apart: unset when the flag was left out, set but empty for
      // --boundary ''.
      o.boundary = v.value();
    } else if (w == "--provider") {
      auto v = value("--provider needs a value (git or github)");
      if (!v) return err(v.error());
      if (v.value() != "git" && v.value() != "github") {
        return err(Usage{"--provider must be one of github, git \u2014 not '" + v.value() + "'"});
      }
      o.provider = v.value();
    } else if (w == "--claude-md-line") {
      auto v = value("--claude-md-line needs the fingerprint --propose --json reported");
      if (!v) return err(v.error());
      // Exactly 16 hexadecimal digits in either case. The cast is needed because isxdigit is
      // undefined for negative char values.
      bool ok = v.value().size() == 16;
      for (char c : v.value()) ok = ok && std::isxdigit(static_cast<unsigned char>(c));
      if (!ok) {
        return err(Usage{"--claude-md-line takes the 16-digit fingerprint --propose --json reported, not '" +
                         v.value() + "'"});
      }
      o.claude_md_line = v.value();
    } else if (w == "--sections") {
      auto v = value("--sections needs a value (the ids --propose --json reported, or '' for none)");
      if (!v) return err(v.error());
      // Set even for an empty value, so that choosing no sections differs from leaving the flag
      // out.
      if (!o.sections) o.sections.emplace();
      if (!v.value().empty()) {
        std::vector<std::string> ids;
        std::string_view rest = v.value();
        // For "a,b" the first round takes "a" and leaves "b"; the second finds no comma, takes the
        // whole rest and stops. A trailing comma, as in "a,", leaves an empty id, which
        // valid_section_id refuses, and one bad id refuses the whole value.
        while (true) {
          auto comma = rest.find(',');
          std::string_view id = rest.substr(0, comma);
          if (!valid_section_id(id)) {
            return err(Usage{"--sections takes the ids --propose --json reported, separated by commas ('' for none) "
                             "\u2014 not '" +
                             v.value() + "'"});
          }
          ids.emplace_back(id);
          if (comma == std::string_view::npos) break;
          rest.remove_prefix(comma + 1);
        }
        o.sections->insert(o.sections->end(), ids.begin(), ids.end());
      }
    } else if (!w.empty() && w[0] == '-') {
      // A lone "-" ends up here as well. The test for an empty word comes first because w[0] would
      // be the terminating null character, and such a word belongs to the branches for the
      // repository.
      return err(Usage{"unknown flag '" + w + "' for init \u2014 see 'qmr init --help'"});
    } else if (o.repo.empty()) {
      // The empty word counts as no word: a later word may still name the repository.
      o.repo = w;
    } else {
      return err(Usage{"unexpected argument '" + w + "' \u2014 repo is already '" + o.repo + "'"});
    }
  }
  // These checks wait until the loop is over, so a --help further along the line still wins over a
  // value with a control character in it.
  if (!plain_line(o.trunk)) return err(Usage{"--trunk must be one line of plain text"});
  if (!plain_line(o.reviewer)) return err(Usage{"--reviewer must be one line of plain text"});
  if (o.boundary && !plain_line(*o.boundary)) return err(Usage{"--boundary must be one line of plain text"});
  for (const std::string& t : o.tests) {
    if (!plain_line(t)) return err(Usage{"--tests must be one line of plain text"});
  }
  // The order decides which message is given when several rules are broken: --survey with
  // --propose is reported before a missing --json. --yes beside --propose --json is accepted, and
  // cmd_init then only proposes.
  if (o.survey && o.propose) return err(Usage{"--survey only looks, and so does --propose \u2014 use one"});
  if (o.survey && o.json) return err(Usage{"--survey prints for a person, not as JSON \u2014 leave out --json"});
  if (o.propose && !o.json) return err(Usage{"--propose requires --json \u2014 see 'qmr init --help'"});
  if (o.json && !o.propose && !o.yes) return err(Usage{"--json goes with --propose or --yes \u2014 see 'qmr init --help'"});
  return o;
}

// Turns an empty code into none, and gives each such refusal the exit status kExitFailed, since a
// Refusal is not asked for one.
InitRefusal from_refusal(const Refusal& r) {
  return InitRefusal{r.text, r.code.empty() ? std::nullopt : std::optional<std::string>(r.code), r.params, kExitFailed};
}

InitRefusal not_a_repository(const std::string& folder) {
  return InitRefusal{"qmr: " + folder + " is not a git repository", "not-a-repository", {{"path", folder}}, kExitFailed};
}

// Only the presence of the entry is tested, not its type, because .git is a plain file in a linked
// worktree and a folder in an ordinary checkout.
bool has_git_entry(const fs::path& folder) {
  struct stat st {};
  return ::stat((folder / ".git").c_str(), &st) == 0;
}

// The result keeps the order git, gh, tmux, whatever the order of the folders in PATH.
std::vector<std::string> found_tools(const Environment& env) {
  const std::optional<std::string> path = env.get("PATH");
  std::vector<std::string> found;
  for (std::string_view tool : {"git", "gh", "tmux"}) {
    if (find_on_path_in(path, tool)) found.emplace_back(tool);
  }
  return found;
}

// Collects the facts for the JSON proposal and prints them. The link plan is only reported here,
// not carried out; link_project is called from run alone.
ExitStatus propose(const Context& ctx, const InitOptions& o, const LinkPlan& plan) {
  const Runner& runner = ctx.runner;
  // The repository itself, whatever GIT_DIR and its kin in this process's environment name.
  const sys::RunnerGit repo = ctx.git(plan.repository.native(), sys::locating_unset());
  ProposalFacts facts;
  // Comes first because the question about the signing key below depends on the provider chosen.
  facts.provider = choose_provider(runner, repo, o.provider);
  const auto no_network = ctx.env.get("QMR_NO_NETWORK");
  // A variable that is set but empty leaves the network on; any other value, even "0", turns it
  // off.
  const bool network = !(no_network && !no_network->empty());
  if (facts.provider.provider == ProviderKind::Git) {
    facts.signing_key_needed = true;
    ToolKeychain keychain(runner);
    // When the keychain cannot answer, signing_key_exists keeps its initial value, so a failed
    // lookup is not reported as a missing key.
    if (auto has = keychain.has_service(kSigningKeyService)) facts.signing_key_exists = has.value();
  }
  const ClaudeMdScan scan = scan_claude_md(plan.repository);
  // Only this one result of the scan is passed on; for the others claude_md stays as it was
  // initialised.
  if (const auto* missing = std::get_if<ClaudeMdMissing>(&scan)) facts.claude_md = *missing;
  facts.shadows = claude_md_shadows(plan.repository);
  facts.survey = survey_repository(repo, plan.name);
  // Set only when a run would have to make a link, so the proposal can tell that from a project
  // already linked.
  if (plan.new_link) facts.link_name = plan.name;
  sys::write_out(
      write_proposal_json(runner, repo, plan.name, plan.repository, o, network, found_tools(ctx.env), facts));
  return kExitOk;
}

ExitStatus survey(const Context& ctx, const LinkPlan& plan) {
  auto s = survey_repository(ctx.git(plan.repository.native(), sys::locating_unset()), plan.name);
  // Without a survey there is nothing to print, so this ends in an error; propose hands the same
  // result on to its writer along with the other facts.
  if (!s) {
    sys::err_line("qmr: could not list the files of " + display_path(plan.repository) +
                  " (git ls-files failed) \u2014 nothing to report");
    return kExitFailed;
  }
  sys::write_out(print_survey(display_path(plan.repository), plan.name, *s));
  return kExitOk;
}

// Links the project, checks the prerequisites and runs the steps, in that order. With both --yes
// and --json the lines are collected and written at the end as one report; otherwise they are
// printed as they come.
ExitStatus run(const Context& ctx, const InitOptions& o, const LinkPlan& plan) {
  const bool report_mode = o.yes && o.json;
  auto linked = link_project(plan);
  if (!linked) {
    // No InitOutput exists yet at this point, so in report mode a report holding only the refusal
    // is built by hand. The text goes to the error stream in both modes.
    const InitRefusal refusal = from_refusal(linked.error());
    sys::err_line(refusal.text);
    if (!report_mode) return refusal.exit;
    RunReport report;
    report.outcome = "refused";
    report.refusal = refusal_from_text(refusal);
    // A true result from write_run_report replaces the refusal's own status with kExitUsage; the
    // end of the function does the same.
    return write_run_report(report) ? kExitUsage : refusal.exit;
  }
  const PrerequisiteCheck pre = check_prerequisites(o.yes, ctx.env.reader());
  InitOutput output = report_mode ? collecting_output(pre.yes) : plain_output(pre.yes);
  // The inner optional holds the line to show about a new link; when it is empty nothing is said
  // or recorded.
  if (linked.value()) {
    if (report_mode) {
      // output.report may be dereferenced because report mode has just chosen collecting_output;
      // code outside that mode must not touch it.
      record_line(&*output.report, *linked.value(), "linked",
                  {{"dir", display_path(plan.repository)},
                   {"name", plan.name},
                   {"projects", display_path(plan.projects_dir)}});
    } else {
      say(output, *linked.value());
    }
  }
  // Unlike the one in propose, this keychain is given the store lock, because the steps may add a
  // signing key and not just look for one.
  ToolKeychain keychain(ctx.runner, keychain_store_lock(ctx.env));
  const sys::RunnerGit repo = ctx.git(plan.repository.native(), sys::locating_unset());
  const InitAnswer answer = run_init(o, pre, output, ctx.runner, keychain, plan.name, repo);
  ExitStatus status = answer ? answer.value() : print_exit_text(answer.error());
  // Written last, once run_init is done and a refusal has been turned into a status, so that what
  // the steps recorded is in it.
  if (report_mode && write_run_report(*output.report)) status = kExitUsage;
  return status;
}

}  // namespace

// Works in stages: read the words, find the repository and its link plan, check for .git, then
// propose, survey or run. Refusals met while finding the repository are kept in `located` and
// reported at one place, which is told whether JSON was asked for. Mistakes in the words
// themselves are printed as plain text with kExitUsage, even with --json.
Result<ExitStatus, UsageError> cmd_init(const Context& ctx, Words words) {
  bool help = false;
  auto parsed = parse_words(words, help);
  if (help) {
    sys::write_out(kInitHelp);
    return kExitOk;
  }
  if (!parsed) {
    sys::err_line("qmr: " + parsed.error().message);
    return kExitUsage;
  }
  const InitOptions& o = parsed.value();
  std::error_code ec;
  // The form with an error code does not throw when the current folder has been removed; cwd is
  // then none, and only the routes that start from it fail.
  const fs::path cwd_path = fs::current_path(ec);
  const std::optional<fs::path> cwd = ec ? std::nullopt : std::optional<fs::path>(cwd_path);
  const std::optional<fs::path> projects = projects_dir_from(ctx.env.reader());

  std::optional<LinkPlan> plan;
  // Sets `plan` on success and leaves it empty on a refusal, so a successful `located` goes
  // together with a plan.
  auto from_checkout = [&](const fs::path& checkout) -> Result<Unit, InitRefusal> {
    if (!projects) return err(from_refusal(no_projects_dir_refusal()));
    auto found = choose_link_name(checkout, *projects, home_folder(ctx.env.reader()));
    if (!found) return err(from_refusal(found.error()));
    plan = found.value();
    return Unit{};
  };
  Result<Unit, InitRefusal> located = Unit{};
  // An absolute path names its project as "." does, from that folder.
  const bool absolute = !o.repo.empty() && o.repo[0] == '/';
  if (o.repo.empty() || o.repo == "." || absolute) {
    const std::optional<fs::path> start = absolute ? std::optional<fs::path>(fs::path(o.repo)) : cwd;
    std::optional<fs::path> checkout =
        start ? main_checkout_of(ctx.git(start->native(), sys::locating_unset()))
              : std::nullopt;
    if (!checkout) {
      // Only leaving the word out is a usage error. After "." or an absolute path the user did
      // name a place, so that is refused as not being a repository.
      if (o.repo.empty()) return err(UsageError{"qmr: no repository given"});
      located = err(not_a_repository(absolute ? o.repo : (cwd ? display_path(*cwd) : ".")));
    } else {
      located = from_checkout(*checkout);
    }
  } else if (!projects) {
    located = err(from_refusal(no_projects_dir_refusal()));
  } else {
    fs::path folder = *projects / o.repo;
    struct stat st {};
    // lstat looks at the link itself, where stat would look through it. The link is then replaced
    // by the folder it points to, so later steps work on the real path. If it cannot be resolved,
    // the path stays as it is and the .git check below refuses it.
    if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      std::error_code cec;
      fs::path canon = fs::canonical(folder, cec);
      if (!cec) folder = canon;
    }
    // The last field is empty because the word is already a name under the projects directory, so
    // there is no link to make.
    plan = LinkPlan{o.repo, folder, *projects, std::nullopt};
  }
  // Applies to each way of finding the repository. Past the next line a plan is sure to exist,
  // which the dereferences below rely on.
  if (located && plan && !has_git_entry(plan->repository)) located = err(not_a_repository(display_path(plan->repository)));
  if (!located) return report_refusal(o.json, located.error());

  // Both looking modes return before run, so neither of them links the project or starts a step,
  // even when --yes was given too.
  if (o.propose) return propose(ctx, o, *plan);
  if (o.survey) return survey(ctx, *plan);
  return run(ctx, o, *plan);
}

}  // namespace qmr
