#include "core/task/front.h"

#include <algorithm>
#include <filesystem>
#include <malloc.h>
#include <map>
#include <utility>

#include "core/coded.h"
#include "core/context.h"
#include "core/git.h"
#include "core/handlers.h"
#include "core/paths.h"
#include "core/project_links.h"
#include "core/provider/board.h"
#include "core/provider/member_id.h"
#include "core/sys/console.h"
#include "core/sys/git.h"
#include "core/task/executor.h"
#include "core/task/text_forms.h"
#include "core/task/wire.h"
#include "core/text.h"

namespace qmr {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kValueOptions[] = {
    "--ask",    "--mark",   "--repo",    "--state",    "--since",      "--reason",
    "--branch", "--commit", "--reasons", "--findings", "--description",
};

bool is_value_option(std::string_view name) {
  return std::find(std::begin(kValueOptions), std::end(kValueOptions), name) !=
         std::end(kValueOptions);
}

// ---- answering failures -------------------------------------------------------------

ExitStatus usage_error(std::string_view message, bool json,
                       const Refusal* coded = nullptr) {
  if (json) {
    sys::write_out((coded ? write_coded_error(message, *coded) : write_error(message)) + "\n");
  } else {
    sys::write_err("qmr: " + std::string(message) + "\n" + std::string(task_usage_text()));
  }
  return kExitUsage;
}

ExitStatus failure(std::string_view message, bool json) {
  if (json) {
    sys::write_out(write_error(message) + "\n");
  } else {
    sys::write_err("qmr: " + std::string(message) + "\n");
  }
  return kExitFailed;
}

ExitStatus task_failure(const TaskError& e, bool json) {
  if (json && e.kind == TaskError::Kind::Coded) {
    sys::write_out(write_coded_error(bare_sentence(e.refusal.text), e.refusal) + "\n");
    return kExitFailed;
  }
  return failure(task_error_text(e), json);
}

// ---- the checkout ---------------------------------------------------------------------

struct FoundCheckout {
  std::string top;
  std::optional<std::string> git_dir;  // when git could say both in one answer
};

// The checkout's top folder and, in the same run, its git folder.
std::optional<FoundCheckout> find_checkout(const Context& ctx,
                                           const std::optional<std::string>& repo) {
  const sys::RunnerGit git = ctx.git(repo.value_or("."));
  // Without its git folder (a line feed in a name made git's answer ambiguous) it is asked
  // later, as each needs.
  auto dirs = git.checkout_dirs();
  if (!dirs || !*dirs) return std::nullopt;
  std::string top = text::lossy_utf8((*dirs)->top);
  if (text::is_blank(top)) return std::nullopt;
  std::optional<std::string> git_dir;
  if ((*dirs)->git_dir) git_dir = text::lossy_utf8(*(*dirs)->git_dir);
  return FoundCheckout{std::move(top), std::move(git_dir)};
}

std::optional<std::string> outside_session(const Environment& env, const std::string& checkout) {
  std::optional<std::string> session = env.get("QMR_WORKTREE");
  if (!session || session->empty()) return std::nullopt;
  fs::path a(*session), b(checkout);
  std::error_code ea, eb;
  fs::path ca = fs::canonical(a, ea), cb = fs::canonical(b, eb);
  if (!ea && !eb) {
    a = ca;
    b = cb;
  }
  if (same_path(a, b)) return std::nullopt;
  return "this session was started in " + one_line(*session) + " and acts only from there \u2014 " +
         one_line(checkout) +
         " is another checkout. Ask in a note, or leave the work to whoever works there";
}

// The full commit id the --commit value of record and submit names in the checkout.
Result<std::string, TaskError> resolve_commit(const sys::Git& git, const std::string& commit) {
  // The value comes from the command line: the port's rev-parse reads it only as a revision.
  auto id = git.rev_parse(commit + "^{commit}");
  if (!id && id.error().kind == sys::GitError::Kind::NotStarted)
    return err(TaskError::ask_failed(sys::runner_words(id.error())));
  if (id && *id) return std::move(**id);
  return err(TaskError::refused(quote_value(commit, 40) +
                                " is not a commit in this checkout \u2014 pass a commit id or a "
                                "branch name that resolves here"));
}

bool on_detached_head(const sys::Git& git) {
  auto ref = git.head_ref();
  return ref && !*ref;
}

// ---- who is asking ----------------------------------------------------------------------

struct Asker {
  Actor actor;
  std::optional<LogError> unsaved;
};

struct WhoFailure {
  std::string message;
  bool usage = false;  // the three "who is asking" usage errors (code task-who-unknown)
};

// The name of the folder that holds the common git directory.
std::string project_name(const sys::Git& git) {
  auto out = git.common_dir();
  if (!out) return "<project>";
  const std::string common = text::lossy_utf8(*out);
  if (common.empty()) return "<project>";
  fs::path name = (fs::path(git.folder()) / common).parent_path().filename();
  if (name.empty()) return "<project>";
  return name.string();
}

// The first role (by bytes) this worktree has kept a member id for, other than the one it
// works as now and "person".
std::optional<std::string> other_recorded_role(const std::string& git_dir,
                                               const std::string& role_name) {
  static constexpr std::string_view kPrefix = "qmr-actor-";
  std::vector<std::string> recorded;
  std::error_code ec;
  for (fs::directory_iterator it(git_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!text::is_valid_utf8(name) || name.size() <= kPrefix.size() || !name.starts_with(kPrefix))
      continue;
    recorded.push_back(name.substr(kPrefix.size()));
  }
  std::sort(recorded.begin(), recorded.end());
  std::string own = slug(role_name);
  for (const std::string& r : recorded) {
    if (r != own && r != "person") return r;
  }
  return std::nullopt;
}

Result<Asker, WhoFailure> who_is_asking(const Context& ctx, const std::string& checkout,
                                         GitDirOnce& git_dir) {
  auto trimmed_env = [&ctx](const char* name) -> std::optional<std::string> {
    std::optional<std::string> value = ctx.env.get(name);
    if (!value) return std::nullopt;
    std::string t(text::trim(*value));
    if (t.empty()) return std::nullopt;
    return t;
  };
  std::optional<std::string> qmr_actor = trimmed_env("QMR_ACTOR");
  std::optional<std::string> role = read_worktree_role(checkout);

  std::error_code ec;
  bool main_checkout = !fs::is_regular_file(fs::path(checkout) / ".git", ec);
  if (role || !main_checkout) {
    std::string role_name = role.value_or("person");
    const auto& dir = git_dir.get();
    if (!dir) return err(WhoFailure{log_error_text(dir.error())});
    if (auto recorded = other_recorded_role(*dir, role_name)) {
      std::string what_now = role ? ".agents/ROLE now says " + *role
                                  : std::string(".agents/ROLE now names no role");
      std::string advice =
          role ? "start the other role in its own worktree with `qmr " +
                     project_name(ctx.git(checkout)) + " " + *role + "`"
               : std::string("work as a person from the project's main checkout");
      return err(WhoFailure{"this worktree already works as " + *recorded +
                            " \u2014 its member id is kept in its git directory \u2014 and " +
                            what_now + ". A worktree is one member: put " + *recorded +
                            " back in .agents/ROLE, and " + advice});
    }
    if (role) {
      auto id = actor_id_in(*dir, *role);
      if (!id) return err(WhoFailure{log_error_text(id.error())});
      return Asker{Actor{id->id, role}, id->unsaved};
    }
  }
  // A person: QMR_ACTOR counts only here, never in a worktree with a role.
  const char* variable = qmr_actor ? "QMR_ACTOR" : "USER";
  std::optional<std::string> name = qmr_actor ? qmr_actor : trimmed_env("USER");
  if (!name)
    return err(WhoFailure{"who is asking? set QMR_ACTOR to the name you work under", true});
  if (text::split_white_space(*name).size() != 1)
    return err(WhoFailure{
        std::string(variable) + " must be one word without spaces: '" + *name + "'", true});
  return Asker{Actor{*name, std::nullopt}, std::nullopt};
}

// ---- the command ----------------------------------------------------------------------

ExitStatus run_task(const Context& ctx, const std::vector<std::string>& raw) {
  std::vector<std::string> words;
  words.reserve(raw.size());
  for (const std::string& w : raw) words.push_back(text::lossy_utf8(w));
  TaskCommandLine line = prescan_task_words(words);
  const bool json = line.json;
  if (line.help) {
    sys::write_out(json ? record::write(WireUsage{std::string(task_usage_text())}) + "\n"
                        : std::string(task_usage_text()));
    return kExitOk;
  }
  if (line.error) return usage_error(*line.error, json);
  auto parsed = parse_task_verb(line.words, line.options, line.mine);
  if (!parsed) return usage_error(parsed.error(), json);
  TaskVerb verb = std::move(*parsed);

  std::optional<std::string> repo;
  for (const TaskOption& o : line.options) {
    if (o.name == "--repo") repo = o.value;
  }
  const TimePoint now = std::chrono::system_clock::now();

  std::optional<FoundCheckout> found = find_checkout(ctx, repo);
  if (!found) {
    if (repo) return failure(one_line(*repo) + " is not a project's checkout", json);
    return failure(
        "this is not a project's checkout \u2014 run qmr task from inside one of your "
        "repositories, or name one with --repo <path>",
        json);
  }
  // A reviewer in its examine checkout acts as itself, from its own worktree.
  std::string checkout = examine_checkout_owner(found->top).value_or(found->top);
  if (auto refused = outside_session(ctx.env, checkout)) return failure(*refused, json);

  const sys::RunnerGit git = ctx.git(checkout);
  const VerbNeeds needs = verb_facts(verb).needs;
  if (needs == VerbNeeds::FullCommit) {
    std::string* commit = nullptr;
    if (auto* v = std::get_if<verbs::Record>(&verb)) commit = &v->commit;
    if (auto* v = std::get_if<verbs::Submit>(&verb)) commit = &v->commit;
    if (commit) {
      auto full = resolve_commit(git, *commit);
      if (!full) return task_failure(full.error(), json);
      *commit = std::move(*full);
    }
  }
  if (needs == VerbNeeds::OwnBranch && on_detached_head(git)) {
    return failure(
        "this checkout stands on a detached HEAD, so the AGENTS.md here is whatever commit it "
        "stands on \u2014 a change under review, perhaps \u2014 and not the trunk's: switch back "
        "to this worktree's own branch first (in a worktree qmr made, the branch is named after "
        "the worktree's directory), then ask again",
        json);
  }

  auto kind = select_provider(checkout);
  if (!kind) return usage_error(kind.error(), json);

  GitDirOnce git_dir(git);
  if (checkout == found->top && found->git_dir) git_dir.know(*found->git_dir);
  auto asker = who_is_asking(ctx, checkout, git_dir);
  if (!asker) {
    if (asker.error().usage) {
      Refusal coded = make_refusal(asker.error().message, "task-who-unknown");
      return usage_error(asker.error().message, json, &coded);
    }
    return failure(asker.error().message, json);
  }

  // An id that could not be kept would scatter this worktree's records over members that
  // never come back; reading under it harms nothing.
  const bool records = verb_records(verb);
  if (records && asker->unsaved) return task_failure(signing_key_refusal(*asker->unsaved), json);

  auto opened = open_provider(ctx, *kind, checkout, now, git_dir);
  if (!opened) return task_failure(opened.error(), json);
  if (records && opened->unsaved_id)
    return task_failure(signing_key_refusal(*opened->unsaved_id), json);

  auto answer = execute_task_verb(CheckoutContext{checkout, ctx}, *opened->provider,
                                  asker->actor, verb, json);
  if (!answer) return task_failure(answer.error(), json);
  sys::write_out(answer->text);
  return answer->status;
}

}  // namespace

TaskCommandLine prescan_task_words(const std::vector<std::string>& words) {
  TaskCommandLine line;
  auto fail = [&](std::string message) {
    if (!line.error) line.error = std::move(message);
  };
  bool plain_only = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (plain_only) {
      line.words.push_back(word);
      continue;
    }
    if (word == "--") {
      plain_only = true;
    } else if (word == "-h" || word == "--help") {
      line.help = true;
    } else if (word == "--json") {
      line.json = true;
    } else if (word == "--mine") {
      line.mine = true;
    } else if (word == "--blocked" || word == "--unclaimed" || word == "--unblocked") {
      line.options.push_back(TaskOption{word, std::nullopt});
    } else {
      std::string name = word;
      std::optional<std::string> inline_value;
      if (std::size_t eq = word.find('='); word.starts_with("--") && eq != std::string::npos) {
        name = word.substr(0, eq);
        inline_value = word.substr(eq + 1);
      }
      if (is_value_option(name)) {
        if (inline_value) {
          line.options.push_back(TaskOption{name, inline_value});
        } else if (i + 1 == words.size()) {
          fail(name + " needs a value");
        } else if (words[i + 1].starts_with("--")) {
          const std::string& next = words[i + 1];
          fail(name + " was given " + next + ", which is another option \u2014 write " + name +
               "=" + next + " if that really is the value");
        } else {
          line.options.push_back(TaskOption{name, words[++i]});
        }
      } else if (word.starts_with("-")) {
        fail("unknown option " + word);
      } else {
        line.words.push_back(word);
      }
    }
  }
  return line;
}

std::vector<std::optional<std::string>> mine_lists(const Context& ctx,
                                                   const std::vector<std::string>& checkouts) {
  const TimePoint now = std::chrono::system_clock::now();
  // Worktrees of one repository see the same refs: one git provider per repository reads
  // the board once, and each worktree's question then costs the listing and its claims.
  std::map<std::string, std::unique_ptr<TaskProvider>> shared;
  std::vector<std::optional<std::string>> answers;
  for (const std::string& folder : checkouts) {
    answers.emplace_back();
    // The same steps as `qmr task list --mine --json` run in the folder without
    // QMR_WORKTREE, each failure leaving no answer.
    std::optional<FoundCheckout> found = find_checkout(ctx, folder);
    if (!found) continue;
    std::string checkout = examine_checkout_owner(found->top).value_or(found->top);
    auto kind = select_provider(checkout);
    if (!kind) continue;
    const sys::RunnerGit git = ctx.git(checkout);
    GitDirOnce git_dir(git);
    if (checkout == found->top && found->git_dir) git_dir.know(*found->git_dir);
    auto asker = who_is_asking(ctx, checkout, git_dir);
    if (!asker) continue;
    auto opened = open_provider(ctx, *kind, checkout, now, git_dir);
    if (!opened) continue;
    TaskProvider* provider = opened->provider.get();
    if (*kind == ProviderKind::Git) {
      if (auto repository = board_repository(checkout)) {
        auto& kept = shared[*repository];
        if (!kept) kept = std::move(opened->provider);
        provider = kept.get();
      }
    }
    auto verb = parse_task_verb({"list"}, {}, true);
    if (!verb) continue;
    verbs::List list = std::get<verbs::List>(*verb);
    list.filter.mine = asker->actor;
    auto tasks = provider->list_tasks(list.filter);
    if (!tasks) continue;
    // Nobody reads these concerns: the notices stay to be told by the next task list.
    auto concerns = provider->concerns();
    if (!concerns) continue;
    answers.back() = write_wire_list(*tasks, *concerns) + "\n";
  }
  return answers;
}

ExitStatus task_command(const Context& ctx, Words words) {
  // One `qmr task` reads the whole board and ends: memory it frees is kept for its next
  // allocations instead of going back to the system and being faulted in again. Buffers
  // of a megabyte and more are the exception: git's answers grow by doubling, and the
  // copies they leave would stay resident through the read's peak. The heap grows by a
  // megabyte at a time for the same reason: a larger pad hands such buffers out of the
  // heap, where freeing them keeps their pages.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
  mallopt(M_TOP_PAD, 1 << 20);
  return run_task(ctx, words);
}

}  // namespace qmr
