#pragma once
// The words of `qmr task`: one of 26 verbs with its arguments, read into one TaskVerb, or
// the one sentence of a usage error. Parsing touches no file, checkout or provider, so a
// usage error is found before anything is done. Each verb is one row of one table (its
// word, usage lines, options and words, how it is read, what runs it), and the usage text
// `--help` prints is put together from the rows.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"
#include "core/task/model.h"

namespace qmr {

// An option as the command line gave it: its name (the word up to any "=") and its value.
struct TaskOption {
  std::string name;
  std::optional<std::string> value;
  friend bool operator==(const TaskOption&, const TaskOption&) = default;
};

// One variant per verb; texts stay as typed. The executor dispatches on the variant.
namespace verbs {
struct List {
  ListFilter filter;  // `mine` is left empty: the executor fills it with the actor
  bool mine = false;
};
struct Show { std::string id; };
struct New { std::string title, description; };
struct State { std::string id; TaskState state = TaskState::NotStarted; std::string reason; };
struct Note { std::string id, text; };
struct Remark { std::string id, commit, text; };
struct Record { std::string id, branch, commit; };
struct Claim { std::string id; };
struct Release { std::string id; };
struct Submit { std::string id, branch, commit; std::optional<Actor> asked; };
// `text` holds the reasons of "changes" or the findings of "approved" (possibly empty).
struct Verdict { std::string request; bool changes = false; std::string text; };
struct Sync {};
struct Who {};
struct Supports {};
struct Trunk {};
struct Requests { std::string id; };
struct Standing { std::string request; };
struct Fetch { std::string request; };
struct Examine { std::string request; };
struct TakeOver { std::string id; };
struct Mark { std::string id; Marking marking = Marking::Released; bool on = true; };
struct Blocked { std::string id, blocker; bool on = true; };
struct Diff { std::string id; };
struct Integrate { std::string id; std::optional<std::string> commit; };
}  // namespace verbs

using TaskVerb =
    std::variant<verbs::List, verbs::Show, verbs::New, verbs::State, verbs::Note, verbs::Remark,
                 verbs::Record, verbs::Claim, verbs::Release, verbs::Submit, verbs::Verdict,
                 verbs::Sync, verbs::Who, verbs::Supports, verbs::Trunk, verbs::Requests,
                 verbs::Standing, verbs::Fetch, verbs::Examine, verbs::TakeOver, verbs::Mark,
                 verbs::Blocked, verbs::Diff, verbs::Integrate>;

// The verb from the plain words (the verb word first), the options in the order given
// and the --mine flag; or the message of a usage error.
Result<TaskVerb, std::string> parse_task_verb(const std::vector<std::string>& words,
                                              const std::vector<TaskOption>& options, bool mine);

// The command word that names the verb ("unmark" for a Mark that is off).
std::string_view verb_word(const TaskVerb& verb);

// Which part of the executor runs a verb.
enum class VerbGroup { Board, Change };
// What the front settles before a verb runs: nothing, the full commit id its --commit
// names, or that the checkout stands on its own branch (not a detached HEAD).
enum class VerbNeeds { Nothing, FullCommit, OwnBranch };

struct VerbFacts {
  VerbGroup group = VerbGroup::Board;
  VerbNeeds needs = VerbNeeds::Nothing;
  // It writes something onto the board (an event or a claim) under the actor's id,
  // rather than only reading it.
  bool records = false;
};

// The facts of the verb's row.
const VerbFacts& verb_facts(const TaskVerb& verb);

// verb_facts(verb).records.
bool verb_records(const TaskVerb& verb);

// The whole usage text of `qmr task`, each line ending in a line feed.
std::string_view task_usage_text();

}  // namespace qmr
