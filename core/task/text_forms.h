#pragma once
// The task command's answers in plain text, for a person or a member at a terminal.
// Every value from the board, the command line or git is put on one line (carriage
// returns and line feeds shown as spaces) unless a form says it is printed unchanged;
// columns are padded on the right and never cut.
#include <string>
#include <string_view>
#include <vector>

#include "core/task/model.h"
#include "core/task/wire.h"

namespace qmr {

// The value with each carriage return and line feed replaced by a space.
std::string one_line(std::string_view value);

// A person as its id, a member as "<id> (<role>)".
std::string actor_text(const Actor& actor);

// The one-line form of a task, without a line feed: reference (5 wide), state (18 wide),
// title, then the holder, the markings and "(blocked)".
std::string task_line(const Task& task);

std::string list_text(const std::vector<Task>& tasks, const std::vector<Concern>& concerns);
// `concerns` are those about the task; moves are never shown.
std::string show_text(const Task& task, const ClaimHolder& claim,
                      const std::vector<Change>& changes, const std::vector<Note>& notes,
                      const std::vector<Concern>& concerns);
std::string supports_text(const Supports& supports);
std::string trunk_text(const Trunk& trunk);
std::string sync_text(const SyncOutcome& outcome);
std::string requests_text(const std::vector<Request>& requests);
std::string standing_text(std::string_view request, const Standing& standing);
std::string diff_text(const DiffAnswer& diff);

// How a task error reads: "not found: ", "not supported here: ", "could not ask: " or
// "refused: " before the sentence; a coded refusal as its own sentence. Never begins
// "qmr: ": the printer adds that once.
std::string task_error_text(const TaskError& error);

// The sentence without a leading "qmr: ", so that a refusal written in either convention
// is printed with the prefix exactly once.
std::string_view bare_sentence(std::string_view text);

}  // namespace qmr
