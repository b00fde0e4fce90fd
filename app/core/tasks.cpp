/*
 * Runs one `qmr task` verb in a project's folder and turns the answer into records, or a failure
 * into a sentence for the person. A caller first gets a TaskContext from task_context;
 * run_task_verb then starts the tool and parses its JSON, and the read_wire functions check the
 * shape. Failure sentences can carry the raw reason between two control characters, which
 * clean_task_text splits off. Calls share a locked map of actor ids, filled by task_who and
 * cleared for a context when a reading verb fails.
 */
#include "app/core/tasks.h"

#include <sys/stat.h>

#include <map>
#include <mutex>

#include "app/core/i18n/i18n.h"
#include "app/core/lang.h"
#include "app/core/names.h"
#include "app/core/qmr_run.h"
#include "app/core/reach.h"
#include "core/dirs.h"
#include "core/text.h"

namespace qmr::app {

namespace {

using json::Error;
using json::Value;

// These two bytes bracket the raw reason inside a failure sentence. failure_text writes them and
// clean_task_text searches for the same pair.
constexpr char kDetailsOpen = '\x01';
constexpr char kDetailsClose = '\x02';

// The answer picks the time limit and the last argument of run_core, and decides whether a failure
// drops the cached id. A verb not named here is treated as a write.
bool reading_verb(std::string_view verb) {
  return verb == "list" || verb == "show" || verb == "diff" || verb == "who";
}

// ---- who_cache ----------------------------------------------------------------------

// A path with doubled and trailing slashes left out, so that equal paths meet.
std::string path_key(std::string_view path) {
  // "/a//b/" becomes "/a/b". Only slashes are handled, so "/a/./b" and "/a/b" stay different keys.
  std::string out;
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  // The size test keeps the root "/" from becoming an empty key.
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// The zero bytes keep the parts apart, since a path cannot hold one: "/a" with "/bc" never meets
// "/a/b" with "c". The plus sign makes a present actor differ from none, even if its text were
// empty.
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

// The mutex guards the map. Each of the three who_cache functions takes it for its own length
// only, so a lookup followed by a store is not one step.
struct WhoCache {
  std::mutex mutex;
  std::map<std::string, std::string> ids;
};

WhoCache& who_cache() {
  static WhoCache cache;
  return cache;
}

// ---- readers ------------------------------------------------------------------------

// One field of a record: its name, whether it must be there, and how it is read into
// the record (an optional field never sees null: it stays none).
template <class R>
struct Field {
  // The name is a view, so it must outlive the table; the tables below use string literals. The
  // reader is a plain function pointer, which is why their lambdas capture nothing.
  std::string_view name;
  bool required;
  Result<Unit, Error> (*read)(std::string_view text, const Value& v, R& record);
};

// Accepts a record as an object or as an array. An array is read by position and needs exactly N
// items, so the order of a field table matters: an actor given as two items fails with "invalid
// length 2, expected struct WireActor with 3 elements". N comes from the table, so a new entry
// changes that length too.
template <class R, std::size_t N>
Result<R, Error> read_record(std::string_view text, const Value& v, std::string_view record_name,
                             const Field<R> (&fields)[N]) {
  R record{};
  const std::string expected = "struct " + std::string(record_name);
  auto read_one = [&](const Field<R>& field, const Value& value) -> Result<Unit, Error> {
    // Null leaves an optional field at its default; for a required field it goes on to the reader,
    // which decides.
    if (!field.required && value.is_null()) return Unit{};
    return field.read(text, value, record);
  };
  if (v.is_object()) {
    bool seen[N] = {};
    for (const json::Member& m : v.members) {
      std::size_t i = 0;
      while (i < N && fields[i].name != m.key) ++i;
      // Unknown keys are passed over, so an answer with additional fields still reads.
      if (i == N) continue;
      // The mark is set before the value is read, so a second occurrence is refused even when the
      // first was null.
      if (seen[i]) return err(json::duplicate_field(text, m));
      seen[i] = true;
      if (auto r = read_one(fields[i], m.value); !r) return err(r.error());
    }
    // Runs after all values were read, so a bad value is reported before a missing field, and the
    // first missing one in table order is named. Absent optional fields keep their defaults.
    for (std::size_t i = 0; i < N; ++i) {
      if (!seen[i] && fields[i].required) return err(json::missing_field(text, v, fields[i].name));
    }
    return record;
  }
  if (v.is_array()) {
    if (v.items.size() != N) {
      return err(json::error_at(text, v.end,
                                "invalid length " + std::to_string(v.items.size()) +
                                    ", expected " + expected + " with " + std::to_string(N) +
                                    " elements"));
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (auto r = read_one(fields[i], v.items[i]); !r) return err(r.error());
    }
    return record;
  }
  return err(json::invalid_type(text, v, expected));
}

Result<Unit, Error> read_text(std::string_view text, const Value& v, std::string& into) {
  auto s = json::as_string(text, v);
  if (!s) return err(s.error());
  into = std::move(*s);
  return Unit{};
}

Result<Unit, Error> read_optional_text(std::string_view text, const Value& v,
                                       std::optional<std::string>& into) {
  // Reading into a local first leaves the optional unset when the value is not a string.
  std::string s;
  if (auto r = read_text(text, v, s); !r) return r;
  into = std::move(s);
  return Unit{};
}

Result<Unit, Error> read_texts(std::string_view text, const Value& v, std::vector<std::string>& into) {
  if (!v.is_array()) return err(json::invalid_type(text, v, "a sequence"));
  for (const Value& item : v.items) {
    std::string s;
    if (auto r = read_text(text, item, s); !r) return r;
    into.push_back(std::move(s));
  }
  return Unit{};
}

// Items read before a failing one stay in the vector; read_record then returns just the error, so
// its caller never sees the half-filled record.
template <class T, class ReadOne>
Result<Unit, Error> read_list(std::string_view text, const Value& v, std::vector<T>& into,
                              ReadOne read_one) {
  if (!v.is_array()) return err(json::invalid_type(text, v, "a sequence"));
  for (const Value& item : v.items) {
    auto r = read_one(text, item);
    if (!r) return err(r.error());
    into.push_back(std::move(*r));
  }
  return Unit{};
}

const Field<WireActor> kActorFields[] = {
    {"id", true, [](std::string_view t, const Value& v, WireActor& a) { return read_text(t, v, a.id); }},
    {"kind", true, [](std::string_view t, const Value& v, WireActor& a) { return read_text(t, v, a.kind); }},
    {"role", false,
     [](std::string_view t, const Value& v, WireActor& a) { return read_optional_text(t, v, a.role); }},
};

const Field<WireConcern> kConcernFields[] = {
    {"about", false,
     [](std::string_view t, const Value& v, WireConcern& c) { return read_optional_text(t, v, c.about); }},
    {"message", true,
     [](std::string_view t, const Value& v, WireConcern& c) { return read_text(t, v, c.message); }},
};

// The order here is also the order of the array form, with the optional assignee last.
const Field<WireTask> kTaskFields[] = {
    {"id", true, [](std::string_view t, const Value& v, WireTask& k) { return read_text(t, v, k.id); }},
    {"reference", true,
     [](std::string_view t, const Value& v, WireTask& k) { return read_text(t, v, k.reference); }},
    {"title", true, [](std::string_view t, const Value& v, WireTask& k) { return read_text(t, v, k.title); }},
    {"description", true,
     [](std::string_view t, const Value& v, WireTask& k) { return read_text(t, v, k.description); }},
    {"state", true, [](std::string_view t, const Value& v, WireTask& k) { return read_text(t, v, k.state); }},
    {"created_at", true,
     [](std::string_view t, const Value& v, WireTask& k) { return read_text(t, v, k.created_at); }},
    {"marks", true, [](std::string_view t, const Value& v, WireTask& k) { return read_texts(t, v, k.marks); }},
    {"blocked_by", true,
     [](std::string_view t, const Value& v, WireTask& k) { return read_texts(t, v, k.blocked_by); }},
    {"assignee", false,
     [](std::string_view t, const Value& v, WireTask& k) -> Result<Unit, Error> {
       // The nested actor is read against the whole answer text, the same text the outer record's
       // errors are built from.
       auto actor = read_wire_actor(t, v);
       if (!actor) return err(actor.error());
       k.assignee = std::move(*actor);
       return Unit{};
     }},
};

const Field<WireList> kListFields[] = {
    {"tasks", true,
     [](std::string_view t, const Value& v, WireList& l) { return read_list(t, v, l.tasks, read_wire_task); }},
    {"concerns", true,
     [](std::string_view t, const Value& v, WireList& l) {
       return read_list(t, v, l.concerns, read_wire_concern);
     }},
};

// Wraps the actor so that read_record can check the outer object; read_wire_who takes it out
// again.
struct WireWho {
  WireActor actor;
};

const Field<WireWho> kWhoFields[] = {
    {"actor", true, [](std::string_view t, const Value& v, WireWho& w) -> Result<Unit, Error> {
       auto actor = read_wire_actor(t, v);
       if (!actor) return err(actor.error());
       w.actor = std::move(*actor);
       return Unit{};
     }},
};

// ---- failure texts ------------------------------------------------------------------

std::string failure_text(std::string_view verb, const Value* answer, std::string_view err) {
  // The sources are tried from best to weakest: a refusal code, worded in the UI language; then
  // the "error" text; then a line of the error output; at last a sentence naming just the verb. A
  // code wins even when "error" is there too. Parameters that are not strings are left out.
  if (answer != nullptr && answer->is_object()) {
    const Value* code = answer->find("code");
    if (code != nullptr && code->is_string()) {
      TextParams params;
      const Value* given = answer->find("params");
      if (given != nullptr && given->is_object()) {
        for (const json::Member& m : given->members)
          if (m.value.is_string()) params[m.key] = m.value.str;
      }
      return refusal_text(ui_german(), code->str, params);
    }
  }
  std::optional<std::string> reason;
  if (answer != nullptr && answer->is_object()) {
    const Value* error = answer->find("error");
    if (error != nullptr && error->is_string()) reason = std::string(text::trim(error->str));
  }
  if (!reason) reason = first_output_line({}, err);
  if (!reason) {
    return (ui_german() ? "Die Aufgaben lie\u00dfen sich nicht bearbeiten ("
                        : "the tasks could not be handled (") +
           std::string(verb) + ")";
  }
  // The sentence promises details only when within_reach keeps something of the reason.
  // clean_task_text puts the same question to the bracketed text, so the promise and the details
  // shown later agree.
  std::string sentence(within_reach(*reason)
                           ? pick({"quillmere could not do this; the details say why.",
                                   "quillmere konnte das nicht ausf\u00fchren; die Details sagen, warum."})
                           : generic_refusal(ui_german()));
  sentence += kDetailsOpen;
  sentence += *reason;
  sentence += kDetailsClose;
  return sentence;
}

}  // namespace

// ---- context ------------------------------------------------------------------------

std::optional<std::string> person_actor() {
  // QMR_ACTOR wins over the login names. USER is taken as it is, while white space in USERNAME
  // becomes dashes: "Build  Agent" gives "Build-Agent". A USERNAME of white space alone counts as
  // none.
  if (auto actor = env_nonempty("QMR_ACTOR")) return actor;
  if (auto user = env_nonempty("USER")) return user;
  if (auto name = env_nonempty("USERNAME")) {
    std::string joined;
    for (std::string_view word : text::split_white_space(*name)) {
      if (!joined.empty()) joined += '-';
      joined += word;
    }
    if (!joined.empty()) return joined;
  }
  return std::nullopt;
}

Result<TaskContext, std::string> task_context(std::string_view name) {
  // The name must pass this check before it is joined to the projects folder below.
  if (auto refused = check_project_name(name)) return err(std::move(*refused));
  auto dir = projects_dir();
  if (!dir) {
    return err(std::string(pick(
        {"quillmere cannot find a home folder for this user, so it has nowhere to keep your "
         "projects \u2014 start it from your normal user account",
         "quillmere findet f\u00fcr diesen Benutzer keinen Benutzerordner und hat deshalb keinen "
         "Platz f\u00fcr deine Projekte \u2013 starte es mit deinem normalen Benutzerkonto."})));
  }
  const std::string projects = dir->string();
  TaskContext context;
  context.folder = (*dir / std::string(name)).string();
  struct stat st {};
  // Any kind of entry named .git will do, as a linked worktree has a file there and not a folder.
  // Every failure of stat, a denied access included, ends in the same refusal.
  if (::stat((context.folder + "/.git").c_str(), &st) != 0) {
    return err(std::string(name) + (ui_german() ? " ist kein Projekt in " : " is not a project in ") +
               text::lossy_utf8(projects));
  }
  context.tool = cli_path();
  // May be none: the tool then gets no QMR_ACTOR from here, and the cache uses a key of its own.
  context.actor = person_actor();
  return context;
}

// ---- running a verb -----------------------------------------------------------------

Result<TaskAnswer, std::string> run_task_verb(const TaskContext& context, std::string_view verb,
                                              const qmr::Args& args) {
  const bool reads = reading_verb(verb);
  // Failures below leave through this helper, so a failed read also forgets the cached id and the
  // next task_who asks the tool again. A failed write leaves the id alone.
  auto failed = [&](std::string text) -> Result<TaskAnswer, std::string> {
    if (reads) who_cache_forget(context);
    return err(std::move(text));
  };

  // The caller's arguments follow unchanged. An id that passed check_task_id cannot start with a
  // dash and so is not taken for a flag.
  qmr::Args words = {"task", std::string(verb), "--json"};
  words.insert(words.end(), args.begin(), args.end());
  ToolCommand command = cli_command_in(context.tool, std::move(words), context.folder);
  // Hands the child the same actor that is part of the cache key, so a stored id belongs to the
  // actor it was asked for.
  if (context.actor) command.env.emplace_back("QMR_ACTOR", *context.actor);

  auto run = run_core(command, reads ? context.read_limit : context.write_limit, !reads);
  if (!run) return failed(std::move(run).error());

  TaskAnswer answer;
  // Parsing works on this trimmed text, and the text is returned beside the value because the
  // readers need both to word an error.
  answer.text = std::string(text::trim(text::lossy_utf8(run->stdout_bytes)));
  auto parsed = json::parse(answer.text);
  // The output is parsed before the status is looked at, since a failing run can also print JSON
  // with a code or an error. Unreadable output is a failure of its own only when the exit was 0;
  // otherwise the error output is used.
  if (run->status == 0) {
    if (!parsed) {
      return failed((ui_german() ? "Die Aufgaben haben etwas Unlesbares geantwortet ("
                                 : "the tasks answered something unreadable (") +
                    std::string(verb) + ")");
    }
    answer.value = std::move(*parsed);
    return answer;
  }
  return failed(failure_text(verb, parsed ? &*parsed : nullptr, run->stderr_text));
}

// Takes 1 to 64 ASCII letters, digits, dashes, dots and underscores, without a leading dash:
// "T-12.a" passes, "-x" and an empty id do not. The empty test comes first, so id[0] is not read
// on an empty id.
std::optional<std::string> check_task_id(std::string_view id) {
  bool fine = !id.empty() && id.size() <= 64 && id[0] != '-';
  for (char c : id) {
    fine = fine && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_');
  }
  if (fine) return std::nullopt;
  return ui_german() ? "\u201e" + std::string(id) + "\u201c ist keine Aufgaben-ID"
                     : "'" + std::string(id) + "' is not a task id";
}

// Text outside the brackets is joined into the message and text inside goes to the details: "a",
// open, "b", close, "c" gives the message "ac" and the details "b". Several bracketed parts are
// put on separate lines.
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
    // An opening mark without its closing one takes the rest of the text as details, so none of it
    // reaches the message.
    std::size_t end = close == std::string_view::npos ? text.size() : close;
    // A part for which within_reach gives nothing is dropped from both the message and the
    // details.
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
  // Returns a copy made under the lock, since another thread may erase the entry right afterwards.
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

Result<WireActor, Error> read_wire_actor(std::string_view text, const Value& v) {
  return read_record(text, v, "WireActor", kActorFields);
}

Result<WireConcern, Error> read_wire_concern(std::string_view text, const Value& v) {
  return read_record(text, v, "WireConcern", kConcernFields);
}

Result<WireTask, Error> read_wire_task(std::string_view text, const Value& v) {
  return read_record(text, v, "WireTask", kTaskFields);
}

Result<WireList, Error> read_wire_list(std::string_view text, const Value& v) {
  return read_record(text, v, "WireList", kListFields);
}

Result<WireActor, Error> read_wire_who(std::string_view text, const Value& v) {
  auto who = read_record(text, v, "WireWho", kWhoFields);
  if (!who) return err(who.error());
  return std::move(who->actor);
}

std::string answer_unreadable_text(std::string_view verb, const Error& fault) {
  return ui_german() ? "Die Antwort der Aufgaben (" + std::string(verb) +
                           ") lie\u00df sich nicht lesen: " + fault.text()
                     : "could not read the tasks' answer (" + std::string(verb) + "): " +
                           fault.text();
}

Result<WireList, std::string> read_task_list(const TaskContext& context) {
  auto answer = run_task_verb(context, "list", {});
  if (!answer) return err(std::move(answer).error());
  auto list = read_wire_list(answer->text, answer->value);
  if (!list) return err(answer_unreadable_text("list", list.error()));
  return std::move(*list);
}

// Gives the ids that stand for the person: the tool's own first, then the actor from the
// environment if there is one. Equal ids are not merged, so the same text can come twice. Two
// threads that both miss the cache both ask the tool, and the later store wins.
Result<std::vector<std::string>, std::string> task_who(const TaskContext& context) {
  std::vector<std::string> ids;
  if (auto cached = who_cache_lookup(context)) {
    ids.push_back(std::move(*cached));
  } else {
    auto answer = run_task_verb(context, "who", {});
    if (!answer) return err(std::move(answer).error());
    auto actor = read_wire_who(answer->text, answer->value);
    if (!actor) return err(answer_unreadable_text("who", actor.error()));
    // Stores a copy before the next line moves the id away; in the other order the cache would get
    // a moved-from string.
    who_cache_store(context, actor->id);
    ids.push_back(std::move(actor->id));
  }
  if (context.actor) ids.push_back(*context.actor);
  return ids;
}

}  // namespace qmr::app
