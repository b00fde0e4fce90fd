#include "core/guard/guard_git.h"

#include <algorithm>
#include <vector>

#include "core/coded.h"
#include "core/guard/guard_budget.h"
#include "core/guard/guard_secrets.h"
#include "core/guard/guard_shell.h"
#include "core/shell/command_word.h"
#include "core/text.h"

namespace qmr::guard {
namespace {

// Subcommands that only read and pass without further rules.
constexpr std::string_view kReadOnlyGit[] = {
    "status",        "diff",          "log",          "show",        "rev-parse",
    "ls-files",      "ls-tree",       "ls-remote",    "cat-file",    "blame",
    "annotate",      "grep",          "describe",     "shortlog",    "rev-list",
    "name-rev",      "merge-base",    "for-each-ref", "show-ref",    "version",
    "help",          "whatchanged",   "count-objects", "check-ignore", "check-attr",
    "var",           "diff-tree",     "diff-index",   "diff-files",  "cherry",
    "range-diff",    "show-branch",   "verify-commit", "verify-tag",
};

// Variables in front of git that point it at another repository or work tree.
constexpr std::string_view kRedirectVariables[] = {
    "GIT_DIR",        "GIT_WORK_TREE",  "GIT_NAMESPACE",
    "GIT_INDEX_FILE", "GIT_COMMON_DIR", "GIT_OBJECT_DIRECTORY",
};

// git config: the options that make it read (an action, or a modifier that turns the
// one-operand form, which reads, into its reading variant), those that take a value, and
// those that only say where or how to read. Anything else (--add, --unset, -e, an
// abbreviation …) counts as a write.
constexpr std::string_view kConfigReadActions[] = {"--get", "--get-all", "--get-regexp",
                                                   "--list", "-l"};
constexpr std::string_view kConfigReadModifiers[] = {"--show-origin", "--show-scope",
                                                     "--name-only"};
constexpr std::string_view kConfigValueOptions[] = {"-f", "--file", "--blob", "-t", "--type",
                                                    "--default"};
constexpr std::string_view kConfigJoinedValues[] = {"--file=", "--blob=", "--type=",
                                                    "--default="};
constexpr std::string_view kConfigModifiers[] = {
    "--global", "--system", "--local", "--worktree", "--includes", "--no-includes", "--null",
    "-z", "--fixed-value", "--bool", "--int", "--bool-or-int", "--bool-or-str", "--path",
    "--expiry-date",
};

using shell::cluster_holds;
using shell::is_cluster;
using shell::one_of;

template <std::size_t N>
bool starts_with_one_of(const std::string_view (&table)[N], std::string_view w) {
  return std::any_of(std::begin(table), std::end(table),
                     [&](std::string_view p) { return w.starts_with(p); });
}

bool is_option(std::string_view w) { return !w.empty() && w[0] == '-'; }


// Variables in front of git that name a program for it to run.
constexpr std::string_view kProgramVariables[] = {"GIT_SSH_COMMAND", "GIT_SSH",
                                                  "GIT_PROXY_COMMAND", "GIT_EXTERNAL_DIFF"};

// An option of the subcommand that names a program for git to run on the other side.
bool names_a_program(std::string_view sub, std::span<const std::string> after) {
  for (std::string_view w : after) {
    if (w == "--") return false;
    if (!w.starts_with("--")) {
      if ((sub == "clone" || sub == "ls-remote") && cluster_holds(w, "u")) return true;
      continue;
    }
    if (long_option(w, "--upload-pack", 5) || long_option(w, "--receive-pack", 6) ||
        (long_option(w, "--exec", 4) && sub != "rebase")) {
      return true;
    }
  }
  return false;
}

// A ":" that is not the last character: a refspec or refmap with a destination.
bool has_destination(std::string_view spec) {
  std::size_t colon = spec.find(':');
  return colon != std::string_view::npos && colon + 1 < spec.size();
}

std::string quoted(std::string_view display) { return quote_value(display, 40); }

std::string with(std::string_view display, std::string_view rest) {
  std::string out = quoted(display);
  out += rest;
  return out;
}

std::string config_refusal(std::string_view display) {
  return with(display, " sets git configuration on the command line (-c or GIT_CONFIG_*), which "
                       "can make git run another program; run git without it");
}

std::string shared_ref_refusal(std::string_view display, std::string_view what,
                               std::string_view advice) {
  std::string out = quoted(display);
  out += ' ';
  out += what;
  out += ", and branch refs are shared by every worktree of this project; ";
  out += advice;
  return out;
}

constexpr std::string_view kOwnBranchOnly = "work on your own branch only";

std::string quoted_branch(const GuardContext& context) {
  return quote_value(context.branch ? std::string_view(*context.branch) : "(none)", 40);
}

std::string off_branch_refusal(const GuardContext& context, std::string_view display) {
  std::string out = quoted(display);
  out += " moves this worktree off its branch ";
  out += quoted_branch(context);
  out += " — one worktree, one branch, and a switch brings in that branch's .claude/ settings; "
         "to restore a file write `git restore <path>`";
  if (context.role == "reviewer") {
    out += "; to look at a change, `qmr task examine <request>` puts it in your examine checkout";
  }
  return out;
}

std::string push_force_refusal(const GuardContext& context, std::string_view display) {
  std::string out = quoted(display);
  out += " forces or deletes a branch that others may already have; if the trunk moved on, "
         "merge the trunk into your branch (`git fetch` then `git merge origin/";
  out += context.trunk ? std::string_view(*context.trunk) : "<trunk>";
  out += "`) and offer it again";
  return out;
}

std::string push_trunk_refusal(std::string_view display) {
  return with(display, " would move the trunk, and the trunk moves only through the "
                       "maintainer's `qmr task integrate`; push your own branch and offer it "
                       "with `qmr task submit`");
}

std::string push_other_refusal(const GuardContext& context, std::string_view display) {
  std::string out = quoted(display);
  out += " pushes something other than your branch ";
  out += quoted_branch(context);
  out += " — a member pushes only its own branch; tags, other members' branches and qmr's own "
         "refs are moved by qmr or a person; push with `git push -u origin HEAD`";
  return out;
}

std::string push_tag_refusal(std::string_view display) {
  return with(display, " pushes a tag — a member pushes only its own branch; a release tag is "
                       "made through a command listed under `## Allowed commands` in the "
                       "trunk's AGENTS.md, or by a person");
}

// "--message", "-m", "-F", "--file" take the next word; a message is no path.
bool is_path_operand(bool& skip, std::string_view w) {
  if (skip) {
    skip = false;
    return false;
  }
  if (w == "-m" || w == "-F" || w == "--file" || w == "--message") {
    skip = true;
    return false;
  }
  if (w.starts_with("--message=")) return false;
  if (w.size() < 2) return true;
  return !(w.size() >= 3 && w.starts_with("-m"));
}

// The first path operand that `names` holds for; the words `message` marks are skipped.
// Without `message_options`, -m and -F take no value (`git restore -m` is --merge).
template <typename Names>
std::optional<std::string> first_operand(std::span<const std::string> after, Names names,
                                         const std::vector<bool>& message = {},
                                         bool message_options = true) {
  bool skip = false;
  for (std::size_t i = 0; i < after.size(); ++i) {
    const bool operand = message_options ? is_path_operand(skip, after[i]) : true;
    if (operand && !(i < message.size() && message[i]) && names(after[i])) return after[i];
  }
  return std::nullopt;
}

bool names_settings(std::string_view w) { return names_agent_settings(w); }

// The path a `git add` operand names, or none for an excluding pathspec.
std::optional<std::string_view> pathspec_path(std::string_view operand) {
  if (operand.starts_with(":!") || operand.starts_with(":^")) return std::nullopt;
  if (operand.starts_with(":(")) {
    std::size_t close = operand.find(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view magic = operand.substr(2, close - 2);
    std::size_t start = 0;
    while (start <= magic.size()) {
      std::size_t comma = magic.find(',', start);
      if (comma == std::string_view::npos) comma = magic.size();
      if (magic.substr(start, comma - start) == "exclude") return std::nullopt;
      start = comma + 1;
    }
    return operand.substr(close + 1);
  }
  if (operand.starts_with(":/")) return operand.substr(2);
  return operand;
}

// .env, .env.* (templates aside), .envrc, *.pem, *.p12, id_rsa*, id_ed25519* (.pub aside).
bool names_a_secret(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (base.empty()) return false;
  const std::string n = text::ascii_lower(base);
  if (n == ".env" || n == ".envrc") return true;
  if (n.starts_with(".env.") && n != ".env.dist" && n != ".env.sample" &&
      n != ".env.example" && n != ".env.template" && n != ".env.defaults") {
    return true;
  }
  if (n.ends_with(".pem") || n.ends_with(".p12")) return true;
  return (n.starts_with("id_rsa") || n.starts_with("id_ed25519")) && !n.ends_with(".pub");
}

// git stash push -a, --all, -am: ignored files (and with them .agents/) go into the stash.
bool stash_takes_ignored(std::span<const std::string> words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string_view w = words[i];
    if (w.empty()) continue;
    if (w == "--") return false;
    if (w == "-m" || w == "--message") {
      ++i;
      continue;
    }
    if (long_option(w, "--all", 3)) return true;
    if (is_cluster(w)) {
      std::string_view before_message = w.substr(1, w.find('m', 1) - 1);
      if (before_message.find('a') != std::string_view::npos) return true;
    }
  }
  return false;
}

bool passes_without_rules(std::string_view sub, std::span<const std::string> after) {
  if (one_of(kReadOnlyGit, sub)) return true;
  const std::string_view next = after.empty() ? std::string_view() : after[0];
  if (sub == "stash") return !after.empty() && (next == "list" || next == "show");
  if (sub == "remote") {
    return after.empty() || next == "-v" || next == "show" || next == "get-url" ||
           next == "--verbose";
  }
  if (sub == "worktree") return !after.empty() && next == "list";
  if (sub == "config") return git_config_reads(after);
  return false;
}

// A directory inside the project's own checkout (<project>/.worktrees/<name> is the
// worktree) that is not this member's worktree or examine checkout.
bool outside_own_worktree(std::string_view cwd, const GuardContext& context) {
  const std::string_view root = context.root;
  const std::size_t slash = root.rfind('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view worktrees = root.substr(0, slash);
  if (!worktrees.ends_with("/.worktrees")) return false;
  const std::string_view project = worktrees.substr(0, worktrees.size() - 11);
  if (project.empty()) return false;
  const std::string dir = normalize_path(cwd);
  if (!path_within(dir, project)) return false;
  if (path_within(dir, root)) return false;
  return !(context.examine && path_within(dir, *context.examine));
}

}  // namespace

bool git_config_reads(std::span<const std::string> after) {
  bool action = false;
  bool modifier = false;
  std::size_t i = 0;
  for (; i < after.size(); ++i) {
    std::string_view w = after[i];
    if (w == "--") {
      ++i;
      break;
    }
    if (!is_option(w)) {
      // git config get / list: the reading subcommands of newer git.
      if (!action && !modifier && (w == "get" || w == "list")) return true;
      break;  // git stops reading options at the first operand
    }
    if (one_of(kConfigReadActions, w)) {
      action = true;
    } else if (one_of(kConfigReadModifiers, w)) {
      modifier = true;
    } else if (one_of(kConfigValueOptions, w)) {
      ++i;
    } else if (!starts_with_one_of(kConfigJoinedValues, w) && !one_of(kConfigModifiers, w)) {
      return false;
    }
  }
  // Without an action git reads when it is given one operand (a key), and writes with two.
  const std::size_t operands = after.size() - std::min(i, after.size());
  return action || operands == 1 || (modifier && operands == 0);
}

std::optional<std::string> settings_operand(std::span<const std::string> after) {
  return first_operand(after, names_settings);
}

std::optional<std::string> ci_operand(std::span<const std::string> after) {
  return first_operand(after, [](std::string_view w) { return ci_definition_named(w); });
}

std::optional<std::string> git_output_rule(std::span<const std::string> after,
                                           std::string_view display) {
  for (std::string_view w : after) {
    if (long_option(w, "--output", 5)) {
      return with(display, " writes a file through --output; let it print, and read what it "
                           "prints");
    }
  }
  return std::nullopt;
}

std::optional<std::string> git_add_rule(std::span<const std::string> after,
                                        std::string_view display) {
  std::vector<std::string_view> operands;
  bool force = false;
  for (std::size_t i = 0; i < after.size(); ++i) {
    std::string_view w = after[i];
    if (w == "--") {
      for (++i; i < after.size(); ++i) operands.push_back(after[i]);
      break;
    }
    if (w == "-") continue;
    if (w.size() >= 3 && w.size() <= 7 && std::string_view("--force").starts_with(w)) {
      force = true;
    } else if (w.starts_with("--")) {
      continue;
    } else if (w.starts_with('-')) {
      force = force || w.find('f', 1) != std::string_view::npos;
    } else {
      operands.push_back(w);
    }
  }
  if (force) {
    std::string out = with(display, " adds files .gitignore keeps out — that is how a .env or a "
                                    "key reaches a commit; stage only what is not ignored, and "
                                    "if an ignored file truly belongs in the repository, ");
    out += kRefusalTail;
    return out;
  }
  for (std::string_view operand : operands) {
    auto path = pathspec_path(operand);
    if (!path || !names_a_secret(*path)) continue;
    std::string out = quoted(display);
    out += " stages ";
    out += quote_value(operand, 40);
    out += ", a file named like a secret or key (.env, .env.*, .envrc, *.pem, *.p12, id_rsa*, "
           "id_ed25519*) — once pushed it stays in the history, and taking it out needs a force "
           "push no member may make; leave it out (a template belongs in .env.example, "
           ".env.sample, .env.template, .env.dist or .env.defaults), and if it truly belongs in "
           "the repository, ";
    out += kRefusalTail;
    return out;
  }
  return std::nullopt;
}

std::optional<std::string> git_stash_rule(std::span<const std::string> after,
                                          std::string_view display) {
  if (after.empty() || after[0].empty()) return std::nullopt;
  std::string_view s2 = after[0];
  bool ignored = false;
  if (s2 == "pop" || s2 == "drop" || s2 == "clear") {
    return with(display, " takes from the stash, which every worktree of this project shares and "
                         "which may hold another's work; use `git stash apply <sha>` of your own "
                         "entry");
  }
  if (s2 == "push" || s2 == "save") {
    ignored = stash_takes_ignored(after.subspan(1));
  } else if (s2.starts_with('-')) {
    ignored = stash_takes_ignored(after);
  }
  if (!ignored) return std::nullopt;
  return with(display, " stashes ignored files too, which includes qmr's own .agents/ — without "
                       "it the guard no longer sees this member; to set untracked files aside "
                       "use --include-untracked (-u), which leaves ignored files where they are");
}

std::optional<std::string> git_clean_rule(std::span<const std::string> after,
                                          std::string_view display) {
  for (std::string_view w : after) {
    if (w == "--") break;
    if (cluster_holds(w, "xX")) {
      return with(display, " deletes ignored files too, which includes qmr's own .agents/ — "
                           "without it the guard no longer sees this member; to remove "
                           "untracked files leave out -x and -X, which keeps ignored files "
                           "where they are");
    }
  }
  return std::nullopt;
}

std::optional<std::string> git_checkout_rule(std::string_view subcommand,
                                             std::span<const std::string> after,
                                             const GuardContext& context,
                                             std::string_view display) {
  std::vector<std::string_view> operands;
  for (std::size_t i = 0; i < after.size(); ++i) {
    std::string_view w = after[i];
    if (w == "-" || w == "-c" || w == "-C" || w == "-b" || w == "-B" || w == "-d" ||
        long_option(w, "--create", 4) || long_option(w, "--orphan", 4) ||
        long_option(w, "--detach", 4) || long_option(w, "--force-create", 9)) {
      return off_branch_refusal(context, display);
    }
    if (w == "--") {
      if (subcommand == "switch") break;
      // checkout <tree-ish> -- <paths> restores files and leaves the branch alone.
      if (!operands.empty()) {
        for (std::string_view path : after.subspan(i + 1)) {
          if (names_agent_settings(path)) return settings_write_refusal(display);
        }
      }
      return std::nullopt;
    }
    if (w.starts_with('-')) continue;
    operands.push_back(w);
  }
  if (operands.empty()) return std::nullopt;
  if (!context.branch) return off_branch_refusal(context, display);
  for (std::string_view operand : operands) {
    if (operand != *context.branch) return off_branch_refusal(context, display);
  }
  return std::nullopt;
}

std::optional<std::string> git_branch_rule(std::span<const std::string> after,
                                           std::string_view display) {
  bool listing = false;
  bool operand = false;
  for (std::size_t i = 0; i < after.size(); ++i) {
    std::string_view w = after[i];
    if (long_option(w, "--move", 4) || long_option(w, "--copy", 5) ||
        long_option(w, "--delete", 3) || long_option(w, "--force", 4) ||
        long_option(w, "--unset-upstream", 3) || long_option(w, "--set-upstream-to", 5) ||
        long_option(w, "--edit-description", 3) || cluster_holds(w, "dDfmMcCu")) {
      return shared_ref_refusal(display, "writes a branch ref", kOwnBranchOnly);
    }
    if (w == "--no-contains" || w == "--sort" || w == "--contains" || w == "--merged" ||
        w == "--format" || w == "--no-merged" || w == "--points-at") {
      listing = true;
      ++i;
    } else if (w == "--list" || w == "-l" || w.starts_with("--format=") ||
               w.starts_with("--sort=")) {
      listing = true;
    } else if (!w.starts_with('-')) {
      operand = true;
    }
  }
  if (operand && !listing) {
    return shared_ref_refusal(display, "creates a branch", kOwnBranchOnly);
  }
  return std::nullopt;
}

std::optional<std::string> git_fetch_rule(std::span<const std::string> after,
                                          std::string_view display) {
  std::vector<std::string_view> operands;
  std::vector<std::string_view> refmaps;
  for (std::size_t i = 0; i < after.size(); ++i) {
    std::string_view w = after[i];
    if (w.size() >= 4 && w.size() <= 7 && std::string_view("--stdin").starts_with(w)) {
      return shared_ref_refusal(display,
                                "reads its refspecs from stdin, which the guard cannot check",
                                "name them on the command line without a destination (`git "
                                "fetch origin <branch>`) and read `origin/<branch>`");
    }
    const std::size_t eq = w.find('=');
    const std::string_view option = w.substr(0, eq);
    if (option.size() >= 6 && option.size() <= 8 &&
        std::string_view("--refmap").starts_with(option)) {
      if (eq != std::string_view::npos) {
        refmaps.push_back(w.substr(eq + 1));
      } else if (i + 1 < after.size()) {
        refmaps.push_back(after[++i]);
      }
      continue;
    }
    if (w == "-j" || w == "-o" || w == "--jobs" || w == "--depth" || w == "--deepen" ||
        w == "--upload-pack" || w == "--server-option" || w == "--shallow-since" ||
        w == "--negotiation-tip" || w == "--shallow-exclude") {
      ++i;
    } else if (!w.starts_with('-')) {
      operands.push_back(w);
    }
  }
  for (std::string_view refmap : refmaps) {
    if (has_destination(refmap)) {
      return shared_ref_refusal(display, "fetches into the refs its --refmap names",
                                "fetch without one (`git fetch origin <branch>`) and read "
                                "`origin/<branch>`");
    }
  }
  for (std::size_t k = 1; k < operands.size(); ++k) {
    if (has_destination(operands[k])) {
      return shared_ref_refusal(display, "fetches into a local branch",
                                "fetch without a destination (`git fetch origin <branch>`) and "
                                "read `origin/<branch>`");
    }
  }
  return std::nullopt;
}

std::optional<std::string> git_push_rule(std::span<const std::string> after,
                                         const GuardContext& context, std::string_view display) {
  std::vector<std::string_view> operands;
  for (std::size_t i = 0; i < after.size(); ++i) {
    std::string_view w = after[i];
    if (w == "--") {
      for (++i; i < after.size(); ++i) operands.push_back(after[i]);
      break;
    }
    if (w == "-o" || w == "--repo" || w == "--exec" || w == "--push-option" ||
        w == "--receive-pack") {
      ++i;
    } else if (w.starts_with("--force") || long_option(w, "--force", 4) ||
               long_option(w, "--prune", 5) || long_option(w, "--mirror", 3) ||
               long_option(w, "--delete", 4) || cluster_holds(w, "fd")) {
      return push_force_refusal(context, display);
    } else if (long_option(w, "--all", 4) || long_option(w, "--branches", 3)) {
      return push_trunk_refusal(display);
    } else if (long_option(w, "--tags", 4) || long_option(w, "--follow-tags", 5)) {
      return push_tag_refusal(display);
    } else if (!w.starts_with('-')) {
      operands.push_back(w);
    }
  }

  const std::optional<std::string>& branch = context.branch;
  auto names_own_branch = [&](std::string_view ref) {
    if (!branch) return false;
    if (ref.starts_with("refs/heads/")) return ref.substr(11) == *branch;
    return ref == *branch && !ref.starts_with("refs/");
  };
  for (std::size_t k = 1; k < operands.size(); ++k) {
    std::string_view r = operands[k];
    if (r.starts_with('+') || r.starts_with(':')) return push_force_refusal(context, display);
    const std::size_t colon = r.find(':');
    const std::string_view d = colon == std::string_view::npos ? r : r.substr(colon + 1);
    if (d.starts_with("refs/tags/")) return push_tag_refusal(display);
    const bool heads = d.starts_with("refs/heads/");
    const std::string_view s = heads ? d.substr(11) : d;
    if (context.trunk && s == *context.trunk && (heads || !d.starts_with("refs/"))) {
      return push_trunk_refusal(display);
    }
    if (colon != std::string_view::npos) {
      if (!names_own_branch(d)) return push_other_refusal(context, display);
    } else if (r == "HEAD" || r == "@") {
      // From a worktree on the trunk, HEAD is the trunk.
      if (branch && context.trunk && *branch == *context.trunk) return push_trunk_refusal(display);
    } else if (!names_own_branch(r)) {
      return push_other_refusal(context, display);
    }
  }
  return std::nullopt;
}

std::optional<std::string> git_ref_write_rule(std::string_view sub,
                                              std::span<const std::string> after,
                                              const GuardContext& context,
                                              std::string_view display) {
  std::vector<std::string_view> operands;
  bool writes = false;
  for (std::size_t i = 0; i < after.size(); ++i) {
    std::string_view w = after[i];
    if (w == "--") {
      for (++i; i < after.size(); ++i) operands.push_back(after[i]);
      break;
    }
    if (w == "-m") {
      ++i;
    } else if (w == "--stdin" || w == "-d" || long_option(w, "--delete", 4)) {
      writes = true;
    } else if (!w.starts_with('-')) {
      operands.push_back(w);
    }
  }
  // symbolic-ref with one name reads where it points.
  if (sub == "symbolic-ref" && !writes && operands.size() <= 1) return std::nullopt;
  if (sub == "update-ref" && !writes && !operands.empty() && context.branch &&
      (operands[0] == "refs/heads/" + *context.branch)) {
    return std::nullopt;
  }
  return shared_ref_refusal(display, "writes a ref directly", kOwnBranchOnly);
}

std::optional<std::string> git_invocation_rule(const shell::ShellCommand& command, std::size_t git,
                                               const GuardContext& context,
                                               const std::optional<std::string>& cwd) {
  const std::vector<std::string>& words = command.words;
  bool redirect = false;
  bool config = false;
  bool program = false;
  for (std::size_t i = 0; i < git; ++i) {
    std::string_view w = words[i];
    if (!shell::is_assignment(w)) continue;
    if (one_of(kRedirectVariables, w.substr(0, w.find('=')))) redirect = true;
    if (w.starts_with("GIT_CONFIG")) config = true;
    if (one_of(kProgramVariables, w.substr(0, w.find('=')))) program = true;
  }

  std::size_t j = git + 1;
  std::optional<std::size_t> sub;
  while (j < words.size()) {
    std::string_view w = words[j];
    if (w == "-C" || w == "--git-dir" || w == "--work-tree" || w == "--namespace") {
      redirect = true;
      j += 2;
    } else if (w == "-c" || w == "--config-env") {
      config = true;
      j += 2;
    } else if (w == "-h" || w == "--help" || w == "--version") {
      return std::nullopt;
    } else if (w == "--list-cmds" || w == "--attr-source") {
      j += 2;
    } else if (w.starts_with('-')) {
      if (w == "--bare" || w.starts_with("--git-dir=") || w.starts_with("--work-tree=") ||
          w.starts_with("--namespace=") || w.starts_with("--exec-path=") ||
          (w.size() >= 3 && w.starts_with("-C"))) {
        redirect = true;
      } else if (w.starts_with("--config-env=") || (w.size() >= 3 && w.starts_with("-c"))) {
        config = true;
      }
      ++j;
    } else {
      sub = j;
      break;
    }
  }
  if (!sub) return std::nullopt;

  std::string display = "git";
  for (std::size_t i = git + 1; i < words.size(); ++i) {
    display += ' ';
    display += words[i];
  }
  const std::string_view s = words[*sub];
  const std::span<const std::string> after = std::span<const std::string>(words).subspan(*sub + 1);

  if (config) return config_refusal(display);
  if (program || names_a_program(s, after)) {
    return with(display, " names a program for git to run (--upload-pack, --receive-pack, "
                         "--exec, GIT_SSH_COMMAND …), which the guard cannot judge; run git "
                         "without it");
  }

  if (s == "credential" || s.starts_with("credential-")) {
    std::string out = with(display, " reads or stores credentials git keeps; a member works with "
                                    "the ones qmr gave it — ");
    out += kRefusalTail;
    return out;
  }

  std::optional<std::string> v;
  if (s == "add") {
    v = git_add_rule(after, display);
  } else if (s == "log" || s == "diff" || s == "show") {
    v = git_output_rule(after, display);
  } else if (s == "stash") {
    v = git_stash_rule(after, display);
  } else if (s == "push") {
    v = git_push_rule(after, context, display);
  } else if (s == "fetch" || s == "pull") {
    // pull fetches first: a refspec with a destination moves a local branch.
    v = git_fetch_rule(after, display);
  } else if (s == "update-ref" || s == "symbolic-ref") {
    v = git_ref_write_rule(s, after, context, display);
  } else if (s == "branch") {
    v = git_branch_rule(after, display);
  } else if (s == "checkout" || s == "switch") {
    v = git_checkout_rule(s, after, context, display);
  } else if (s == "clean") {
    v = git_clean_rule(after, display);
  } else if (s == "config" && !git_config_reads(after)) {
    // Writing git configuration can make git run another program, as -c can.
    v = config_refusal(display);
  }
  if (v) return v;

  if (passes_without_rules(s, after)) return std::nullopt;
  // A git run in the person's checkout or another member's worktree acts there.
  if (redirect || (cwd && outside_own_worktree(*cwd, context))) {
    return with(display, " points git somewhere else (-C, --git-dir, --work-tree, GIT_DIR) in "
                         "front of a command that writes; run git plainly, in your own worktree");
  }
  // The message of a commit or tag (-am "…") is no path, however it is written.
  const std::vector<bool> message =
      s == "commit" || s == "tag" ? commit_message_words(after) : std::vector<bool>();
  if (auto w = first_operand(after, names_settings, message, s != "restore")) {
    return settings_write_refusal(*w);
  }
  if (s == "rm" || s == "mv") {
    if (auto w = ci_operand(after)) return ci_definition_refusal(*w);
  }
  return std::nullopt;
}

std::optional<std::string> git_words_rule(const shell::ShellCommand& command,
                                          const GuardContext& context,
                                          const std::optional<std::string>& cwd) {
  for (std::size_t g = 0; g < command.words.size(); ++g) {
    if (shell::base_name(command.words[g]) != "git") continue;
    // Each git word reads the words after it: a line of many git words costs their square.
    if (!shell::spend_work(command.words.size() - g)) {
      return could_not_read_refusal(command.words[g], kTooMuchToFollow);
    }
    if (auto v = git_invocation_rule(command, g, context, cwd)) return v;
  }
  return std::nullopt;
}

}  // namespace qmr::guard
