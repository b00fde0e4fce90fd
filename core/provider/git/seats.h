#pragma once
// Who wrote an event: the machine and role of an actor id, the seat that tells two names
// of one member from two members, the task and author an event names, and the check of a
// verdict's signature against the key its actor announced.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/provider/git/event.h"
#include "core/provider/git/fold_records.h"
#include "core/provider/git/logs.h"
#include "core/provider/git/sign.h"
#include "core/task/model.h"

namespace qmr {

// The body member's text when it is a JSON string; null when missing or not a string.
const std::string* body_text(const Event& event, std::string_view name);
// The same of a logged event, wherever its body is kept.
std::optional<std::string_view> body_text(const LoggedEvent& event, std::string_view name);

// The machine and role pieces of an actor id; two empty texts for anything else.
std::pair<std::string, std::string> actor_machine_role(std::string_view actor_id);

// One member's place: machine and role. An id on the machine "unknown", and a text that
// is no actor id, is a seat of its own.
std::string seat_key(std::string_view actor_id);

// The event's task, trimmed; none (and NoTask at `position`) when it names none.
std::optional<std::string> event_task(const Event& event, Position position, FoldState& state);
std::optional<std::string> event_task(const LoggedEvent& event, Position position, FoldState& state);

// The "author" (and "author_role") the body names, else the event's own actor.
Actor event_author(const Event& event);
Actor event_author(const LoggedEvent& event);

// The body's "sig" when it is a JSON string, untrimmed.
std::optional<std::string> verdict_sig_text(const LoggedEvent& event);

// 64 hex digits (either case) as 32 bytes.
std::optional<PublicKey> parse_key_hex(std::string_view text);

// True only when the stored line's "sig" verifies, strictly, over the line without it,
// under the announced key. Every malformed input is simply false.
bool verify_verdict_signature(const LoggedEvent& event, std::string_view public_key);

}  // namespace qmr
