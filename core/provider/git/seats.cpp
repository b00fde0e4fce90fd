/*
 * Answers who stands behind an event and whether its verdict signature holds. Body texts are read
 * through one pair of overloads, so the same author logic serves parsed events and logged lines.
 * Actor ids are split into machine and role, and from these comes the key that compares members.
 * Signature checking reads the body's sig, parses key and signature from hex and verifies over the
 * stored line.
 */
#include "core/provider/git/seats.h"

#include "core/text.h"

namespace qmr {
namespace {

// The separator of a seat's two pieces; it cannot occur in an actor id.
constexpr char kSeatSeparator = '\x1f';

// Turns the pointer form into a view so that author_of can treat both event types alike. The view
// points into the event's body and must not outlive it.
std::optional<std::string_view> body_text_of(const Event& event, std::string_view name) {
  if (const std::string* t = body_text(event, name)) return std::string_view(*t);
  return std::nullopt;
}

std::optional<std::string_view> body_text_of(const LoggedEvent& event, std::string_view name) {
  return body_text(event, name);
}

// A blank or missing author falls back to the actor and ignores author_role. A named author
// without a role gets none; the actor's role is not lent to it.
template <class Source>
Actor author_of(const Source& source, std::string_view actor) {
  std::optional<std::string_view> author = body_text_of(source, "author");
  if (!author || text::is_blank(*author)) return actor_with_role(actor);
  Actor named{std::string(text::trim(*author)), std::nullopt};
  std::optional<std::string_view> role = body_text_of(source, "author_role");
  if (role && !text::is_blank(*role)) named.role = std::string(text::trim(*role));
  return named;
}

}  // namespace

const std::string* body_text(const Event& event, std::string_view name) {
  auto it = event.body.find(std::string(name));
  if (it == event.body.end() || !it->second.is_string()) return nullptr;
  return &it->second.str;
}

// A held event answers from its parsed body; otherwise the member is read from the raw line.
std::optional<std::string_view> body_text(const LoggedEvent& event, std::string_view name) {
  if (const Event* held = event.held()) return body_text_of(*held, name);
  return plain_body_text(event.line, name);
}

// The split is checked first, so the pieces are taken only from a well-formed id: "m1-reviewer-a"
// gives "m1" and "reviewer".
std::pair<std::string, std::string> actor_machine_role(std::string_view actor_id) {
  if (!split_actor_id(actor_id).ok()) return {};
  auto parts = actor_id_parts(actor_id);
  return {std::move(parts[0]), std::move(parts[1])};
}

// The id's last piece is dropped, so "m1-reviewer-a" and "m1-reviewer-b" share a seat.
std::string seat_key(std::string_view actor_id) {
  auto [machine, role] = actor_machine_role(actor_id);
  if (machine.empty() || machine == "unknown") return std::string(actor_id);
  return machine + kSeatSeparator + role;
}

namespace {

std::optional<std::string> task_named(std::optional<std::string_view> task, Position position,
                                      FoldState& state) {
  if (task && !text::is_blank(*task)) return std::string(text::trim(*task));
  state.object(position, Objection::Tag::NoTask);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> event_task(const Event& event, Position position, FoldState& state) {
  return task_named(event.task, position, state);
}

std::optional<std::string> event_task(const LoggedEvent& event, Position position, FoldState& state) {
  return task_named(event.task(), position, state);
}

Actor event_author(const Event& event) { return author_of(event, event.actor); }

Actor event_author(const LoggedEvent& event) { return author_of(event, event.actor()); }

std::optional<std::string> verdict_sig_text(const LoggedEvent& event) {
  auto sig = body_text(event, "sig");
  if (!sig) return std::nullopt;
  return std::string(*sig);
}

std::optional<PublicKey> parse_key_hex(std::string_view text) { return parse_hex<32>(text); }

// Both texts are trimmed before the exact-length hex parse, so surrounding blanks do no harm but a
// missing digit does.
bool verify_verdict_signature(const LoggedEvent& event, std::string_view public_key) {
  std::optional<std::string_view> sig_text = body_text(event, "sig");
  if (!sig_text) return false;
  auto key = parse_key_hex(text::trim(public_key));
  if (!key) return false;
  auto sig = parse_hex<64>(text::trim(*sig_text));
  if (!sig) return false;
  // The payload comes from the stored line, not from a re-serialized event, because the signature
  // covers exact bytes.
  return ed25519_verify(*sig, signed_payload(event.line), *key);
}

}  // namespace qmr
