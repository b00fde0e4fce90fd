/*
 * Runs the command-line tool's task verbs in a project's folder and turns their output into typed
 * answers or texts for the person. task_context checks the name and folder first and settles the
 * tool, folder and actor; run_task_verb_coded then runs the verb and parses its JSON, which the
 * readers decode. A failure becomes a sentence, in which the tool's own words stand between two
 * marks for clean_task_text to split off again. A process-wide cache under a mutex keeps the id
 * that "who" answered, and a failed reading verb drops it.
 */
#include "app/core/tasks/tasks.h"

#include <sys/stat.h>

#include <map>
#include <mutex>

#include "app/core/texts/i18n.h"
#include "app/core/dispatch/names.h"
#include "app/core/bridge/qmr_run.h"
#include "app/core/bridge/reach.h"
#include "core/dirs.h"
#include "core/text.h"

namespace qmr::app {

namespace {

using json::Error;
using json::Value;

// failure_of writes these marks around the tool's words and clean_task_text splits at them, so
// both sides must use the same pair.
constexpr char kDetailsOpen = '\x01';
constexpr char kDetailsClose = '\x02';

// A verb not named here counts as writing: it gets the write limit, and its failure leaves the
// cached id alone. A new reading verb has to be added to this list.
bool reading_verb(std::string_view verb) {
  return verb == "list" || verb == "show" || verb == "diff" || verb == "who";
}

// ---- who_cache ----------------------------------------------------------------------

// A path with doubled and trailing slashes left out, so that equal paths meet.
std::string path_key(std::string_view path) {
  // "/a//b/" becomes "/a/b", while "/" stays as it is because a single character is never trimmed.
  std::string out;
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// A path cannot hold a zero byte, so the separators keep tool, folder and actor from running into
// each other. The '+' tells an empty actor from none.
std::string cache_key(const TaskContext& context) {
  std::string key = path_key(context.tool);
  key += '\0';
  key += path_key(context.folder);
  key += '\0';
  if (context.actor) {
    key += '+';
    key += *context.actor;
  }
  return key;
}

struct WhoCache {
  std::mutex mutex;
  std::map<std::string, std::string> ids;
};

// Built on first use, which the language makes happen once even when threads race for it.
WhoCache& who_cache() {
  static WhoCache cache;
  return cache;
}

// ---- failure texts ------------------------------------------------------------------

// The tool's own words, without the two marks that set details apart: a reason holding
// them would otherwise end its details early or open a second, unclosed, part.
std::string without_detail_marks(std::string_view reason) {
  std::string out;
  for (char c : reason)
    if (c != kDetailsOpen && c != kDetailsClose) out += c;
  return out;
}

// Picks the best explanation at hand: a string "code" gives a translated refusal and is passed on
// for callers to act on; then comes the answer's "error", then a line from stderr, and last a
// plain sentence naming the verb.
TaskFailure failure_of(bool german, std::string_view verb, const Value* answer, std::string_view err) {
  if (answer != nullptr && answer->is_object()) {
    const Value* code = answer->find("code");
    if (code != nullptr && code->is_string()) {
      TextParams params;
      const Value* given = answer->find("params");
      if (given != nullptr && given->is_object()) {
        // Parameters that are not strings are left out.
        for (const json::Member& m : given->members)
          if (m.value.is_string()) params[m.key] = m.value.str;
      }
      return {refusal_text(german, code->str, params), code->str};
    }
  }
  std::optional<std::string> reason;
  if (answer != nullptr && answer->is_object()) {
    const Value* error = answer->find("error");
    if (error != nullptr && error->is_string()) reason = std::string(text::trim(error->str));
  }
  // Only a missing "error" leads to stderr. One that is blank counts as given, and so ends in the
  // plain sentence below.
  if (!reason) reason = first_output_line({}, err);
  if (reason) reason = without_detail_marks(*reason);
  if (!reason || reason->empty()) {
    return {app_text(german, "tasks-not-handled", {{"verb", std::string(verb)}}), std::nullopt};
  }
  // clean_task_text puts the marked words through the same within_reach check, so the sentence
  // points to details only when they will be kept.
  std::string sentence(within_reach(*reason) ? app_text(german, "tasks-details-say-why")
                                             : std::string(generic_refusal(german)));
  sentence += kDetailsOpen;
  sentence += *reason;
  sentence += kDetailsClose;
  return {std::move(sentence), std::nullopt};
}

}  // namespace

// ---- context ------------------------------------------------------------------------

std::optional<std::string> person_actor(const AppEnvironment& env) {
  // The first variable that is set and not empty wins. USERNAME may hold spaces, so its words are
  // joined: "Front  Desk" becomes "Front-Desk", and one of blanks alone gives no actor.
  if (auto actor = env.nonempty("QMR_ACTOR")) return actor;
  if (auto user = env.nonempty("USER")) return user;
  if (auto name = env.nonempty("USERNAME")) {
    std::string joined;
    for (std::string_view word : text::split_white_space(*name)) {
      if (!joined.empty()) joined += '-';
      joined += word;
    }
    if (!joined.empty()) return joined;
  }
  return std::nullopt;
}

Result<TaskContext, std::string> task_context(bool german, const Runner& runner, const AppEnvironment& env,
                                              std::string_view name) {
  // The name is checked before it becomes part of a path.
  if (auto refused = check_project_name(german, name)) return err(std::move(*refused));
  auto dir = projects_dir_from(env.reader());
  if (!dir) {
    return err(app_text(german, "no-home-folder"));
  }
  const std::string projects = dir->string();
  TaskContext context{runner, {}, {}, {}};
  context.german = german;
  context.folder = (*dir / std::string(name)).string();
  struct stat st {};
  // Only existence is asked for, since .git is a plain file rather than a folder in a linked
  // worktree or a submodule.
  if (::stat((context.folder + "/.git").c_str(), &st) != 0) {
    return err(app_text(german, "not-a-project-in", {{"name", std::string(name)}, {"folder", text::lossy_utf8(projects)}}));
  }
  context.tool = cli_path(env);
  context.actor = person_actor(env);
  return context;
}

// ---- running a verb -----------------------------------------------------------------

Result<TaskAnswer, std::string> run_task_verb(const TaskContext& context, std::string_view verb,
                                              const qmr::Args& args) {
  // For callers that need only the text; the refusal code is dropped.
  auto answer = run_task_verb_coded(context, verb, args);
  if (!answer) return err(std::move(answer.error().text));
  return std::move(*answer);
}

Result<TaskAnswer, TaskFailure> run_task_verb_coded(const TaskContext& context, std::string_view verb,
                                                    const qmr::Args& args) {
  const bool reads = reading_verb(verb);
  // Each failure below leaves through here, so a reading verb that fails makes the next task_who
  // ask the tool again instead of trusting the cached id.
  auto failed = [&](TaskFailure failure) -> Result<TaskAnswer, TaskFailure> {
    if (reads) who_cache_forget(context);
    return err(std::move(failure));
  };

  qmr::Args words = {"task", std::string(verb), "--json"};
  words.insert(words.end(), args.begin(), args.end());
  Command command = cli_command_in(context.tool, std::move(words), context.folder);
  if (context.actor) command.env.emplace_back("QMR_ACTOR", *context.actor);

  auto run = run_core(context.german, context.runner, command, reads ? context.read_limit : context.write_limit, !reads);
  if (!run) return failed({std::move(run).error(), std::nullopt});

  TaskAnswer answer;
  answer.text = std::string(text::trim(text::lossy_utf8(run->stdout_bytes)));
  // Parsed before the exit code is looked at, because a failed run may also explain itself in
  // JSON. Output that does not parse is an error only after exit code 0; otherwise failure_of goes
  // on to stderr.
  auto parsed = json::parse(answer.text);
  if (run->code == 0) {
    if (!parsed) {
      return failed({app_text(context.german, "tasks-unreadable", {{"verb", std::string(verb)}}), std::nullopt});
    }
    answer.value = std::move(*parsed);
    return answer;
  }
  return failed(failure_of(context.german, verb, parsed ? &*parsed : nullptr, run->stderr_text));
}

// Accepts 1 to 64 ASCII letters, digits, '-', '.' and '_'. A leading '-' is refused because a
// command line could take it for an option: "T-1" passes, "-1" does not.
std::optional<std::string> check_task_id(bool german, std::string_view id) {
  bool fine = !id.empty() && id.size() <= 64 && id[0] != '-';
  for (char c : id) {
    fine = fine && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_');
  }
  if (fine) return std::nullopt;
  return app_text(german, "task-id-invalid", {{"id", std::string(id)}});
}

// Splits a text at the marks: "Failed.", open, "disk full", close, " Retry" gives the message
// "Failed. Retry" and, if within_reach keeps it, the details "disk full". Several kept parts are
// joined by line breaks, and a part that is not kept vanishes from both.
CleanText clean_task_text(std::string_view text) {
  CleanText clean;
  std::string details;
  bool any = false;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t open = text.find(kDetailsOpen, i);
    if (open == std::string_view::npos) {
      clean.message.append(text.substr(i));
      break;
    }
    clean.message.append(text.substr(i, open - i));
    std::size_t close = text.find(kDetailsClose, open + 1);
    // An unclosed part runs to the end of the text, so its words never slip into the message.
    std::size_t end = close == std::string_view::npos ? text.size() : close;
    if (auto kept = within_reach(text.substr(open + 1, end - open - 1))) {
      if (any) details += '\n';
      details += *kept;
      any = true;
    }
    i = close == std::string_view::npos ? text.size() : close + 1;
  }
  if (any) clean.details = std::move(details);
  return clean;
}

// ---- who_cache ----------------------------------------------------------------------

std::optional<std::string> who_cache_lookup(const TaskContext& context) {
  WhoCache& cache = who_cache();
  std::lock_guard lock(cache.mutex);
  auto it = cache.ids.find(cache_key(context));
  if (it == cache.ids.end()) return std::nullopt;
  // The id is copied while the lock is held, so a later store or forget cannot touch what the
  // caller has.
  return it->second;
}

void who_cache_store(const TaskContext& context, std::string id) {
  WhoCache& cache = who_cache();
  std::lock_guard lock(cache.mutex);
  cache.ids.insert_or_assign(cache_key(context), std::move(id));
}

void who_cache_forget(const TaskContext& context) {
  WhoCache& cache = who_cache();
  std::lock_guard lock(cache.mutex);
  cache.ids.erase(cache_key(context));
}

// ---- readers ------------------------------------------------------------------------

Result<WireTask, Error> read_wire_new(std::string_view text, const Value& v) {
  auto answer = read_wire<WireNew>(text, v);
  if (!answer) return err(answer.error());
  return std::move(answer->task);
}

Result<WireActor, Error> read_wire_who(std::string_view text, const Value& v) {
  auto who = read_wire<WireWho>(text, v);
  if (!who) return err(who.error());
  return std::move(who->actor);
}

std::string answer_unreadable_text(bool german, std::string_view verb, const Error& fault) {
  return app_text(german, "tasks-answer-unreadable", {{"verb", std::string(verb)}, {"why", fault.text()}});
}

// Fails in two ways, both as text: the verb itself fails, or its JSON parses but does not have the
// shape of a list.
Result<WireList, std::string> read_task_list(const TaskContext& context) {
  auto answer = run_task_verb(context, "list", {});
  if (!answer) return err(std::move(answer).error());
  auto list = read_wire<WireList>(answer->text, answer->value);
  if (!list) return err(answer_unreadable_text(context.german, "list", list.error()));
  return std::move(*list);
}

// Gives the ids that stand for the person: first the one the tool answers, from the cache when it
// is there, then the context's actor if set. The two may be equal; duplicates are not removed.
Result<std::vector<std::string>, std::string> task_who(const TaskContext& context) {
  std::vector<std::string> ids;
  if (auto cached = who_cache_lookup(context)) {
    ids.push_back(std::move(*cached));
  } else {
    auto answer = run_task_verb(context, "who", {});
    if (!answer) return err(std::move(answer).error());
    auto actor = read_wire_who(answer->text, answer->value);
    if (!actor) return err(answer_unreadable_text(context.german, "who", actor.error()));
    // Stored only once the answer has been decoded, so a failure is never cached. The store takes
    // its own copy, which must happen before the id is moved out below.
    who_cache_store(context, actor->id);
    ids.push_back(std::move(actor->id));
  }
  if (context.actor) ids.push_back(*context.actor);
  return ids;
}

}  // namespace qmr::app
