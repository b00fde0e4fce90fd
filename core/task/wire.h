#pragma once
// The task command's answers under --json: one compact object per answer with a fixed
// key order, written by hand. Texts go through json_quote; fixed words (states, markings,
// outcome words) are written as they are; an absent value is null. No writer adds the
// final line feed: the caller ends the top-level object with one.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/coded.h"
#include "core/task/examine.h"
#include "core/task/model.h"

namespace qmr {

// The text between double quotes, escaped.
std::string json_string(std::string_view text);

// {"id","kind":"member","role"} for a member, {"id","kind":"person"} for a person.
std::string write_wire_actor(const Actor& actor);
std::string write_wire_change(const Change& change);
std::string write_wire_task(const Task& task);
std::string write_wire_note(const Note& note);
std::string write_wire_move(const Move& move);
// A list of concerns, "[...]".
std::string concerns_json(const std::vector<Concern>& concerns);

std::string write_wire_list(const std::vector<Task>& tasks, const std::vector<Concern>& concerns);
// `concerns` are those about the task; `moves` none when the provider cannot tell a person
// from a member or the moves could not be read.
std::string write_wire_show(const Task& task, const ClaimHolder& claim,
                            const std::vector<Change>& changes, const std::vector<Note>& notes,
                            const std::vector<Concern>& concerns,
                            const std::optional<std::vector<Move>>& moves);
std::string write_wire_new(const Task& task);
std::string write_wire_who(const Actor& actor);
std::string write_wire_supports(const Supports& supports);
std::string write_wire_trunk(const Trunk& trunk);
std::string write_wire_sync(const SyncOutcome& outcome);
std::string write_wire_requests(std::string_view task, const std::vector<Request>& requests);
std::string write_wire_standing(std::string_view request, const Standing& standing);
std::string write_wire_fetch(std::string_view request, const Fetched& fetched);
std::string write_wire_examine(std::string_view path, std::string_view commit);

// What `task diff` found. `why_not` is none when the gate let the change through, else
// its refusal (coded or plain).
struct DiffAnswer {
  std::string id;
  Examination examination;
  std::optional<TaskError> why_not;
  std::string rules_diff;  // empty when no rules file is touched
  bool cut = false;        // the rules diff was cut at kRulesDiffLimit bytes
};
inline constexpr std::size_t kRulesDiffLimit = 65536;
std::string write_wire_diff(const DiffAnswer& diff);

// {"id":<id>,"outcome":"<word>"} with the further keys (name, written JSON value) between.
using WireKeys = std::vector<std::pair<std::string_view, std::string>>;
std::string write_outcome(std::string_view id, std::string_view outcome,
                          const WireKeys& further = {});

// The failure answers: {"error":<message>}, and {"error","code","params"} for a coded one.
std::string write_error(std::string_view message);
std::string write_coded_error(std::string_view message, const Refusal& refusal);

}  // namespace qmr
