#include "core/provider/git/fold_pass.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <set>
#include <unordered_map>

#include "core/provider/git/fold_kinds.h"
#include "core/provider/git/seats.h"

namespace qmr {
namespace {

using Tag = Objection::Tag;

// An event written by the actor whose log holds it.
bool in_own_log(const LoggedEvent& e) { return e.log_actor() && *e.log_actor() == e.actor(); }

// Change offers that share a request id: one actor offering twice keeps its first, two or
// more actors using one id lose every offer under it.
std::unordered_map<ReadIndex, Objection> shared_offer_names(
    const std::vector<LoggedEvent>& events) {
  std::unordered_map<std::string, std::vector<ReadIndex>> by_id;
  std::vector<const std::string*> ids;  // first-seen order, so that results do not hang on hashing
  for (ReadIndex r = 0; r < events.size(); ++r) {
    const LoggedEvent& e = events[r];
    if (e.kind() != EventKind::Id::ChangeSubmitted || !in_own_log(e)) continue;
    auto [it, fresh] = by_id.try_emplace(std::string(e.id()));
    if (fresh) ids.push_back(&it->first);
    it->second.push_back(r);
  }
  std::unordered_map<ReadIndex, Objection> objections;
  for (const std::string* id : ids) {
    const std::vector<ReadIndex>& filed = by_id[*id];
    if (filed.size() < 2) continue;
    std::set<std::string> actors;
    for (ReadIndex r : filed) actors.insert(std::string(events[r].actor()));
    if (actors.size() > 1) {
      std::string joined;
      for (const std::string& a : actors) joined += (joined.empty() ? "" : ", ") + a;
      for (ReadIndex r : filed) objections[r] = Objection{Tag::SharedOfferName, joined};
    } else {
      for (std::size_t i = 1; i < filed.size(); ++i)
        objections[filed[i]] = Objection{Tag::OfferedTwice, {}};
    }
  }
  return objections;
}

}  // namespace

bool event_order(const std::vector<LoggedEvent>& events, ReadIndex a, ReadIndex b) {
  if (a >= events.size() || b >= events.size()) std::abort();
  const LoggedEvent& x = events[a];
  const LoggedEvent& y = events[b];
  if (x.counter() != y.counter()) return x.counter() < y.counter();
  if (x.at() != y.at()) return x.at() < y.at();
  if (x.actor() != y.actor()) return x.actor() < y.actor();
  return x.id() < y.id();
}

ActorTable build_actor_table(const std::vector<LoggedEvent>& events) {
  ActorTable table;
  std::unordered_map<std::string, std::string> seats;  // seat -> the actor that took it first
  for (ReadIndex r = 0; r < events.size(); ++r) {
    const LoggedEvent& logged = events[r];
    if (logged.kind() != EventKind::Id::Actor || !in_own_log(logged)) continue;
    std::string actor(logged.actor());
    if (table.rekeyed.count(actor)) continue;
    std::optional<std::string_view> key = body_text(logged, "public_key");
    if (!key) continue;
    if (auto known = table.actors.find(actor); known != table.actors.end()) {
      if (known->second.public_key != *key) table.rekeyed[actor] = r;
      continue;
    }
    auto [seat, fresh] = seats.try_emplace(seat_key(actor), actor);
    if (!fresh) table.second_names[actor] = SecondName{r, seat->second};

    auto [machine, role] = actor_machine_role(actor);
    std::optional<std::string_view> announced_machine = body_text(logged, "machine");
    std::optional<std::string_view> announced_role = body_text(logged, "role");
    table.actors[actor] = ActorEntry{std::string(*key),
                                       announced_machine ? std::string(*announced_machine) : machine,
                                       announced_role ? std::string(*announced_role) : role};
  }
  return table;
}

Board fold_events(const LogsRead& logs) {
  const std::vector<LoggedEvent>& events = logs.events;
  FoldState state;
  ActorTable table = build_actor_table(events);
  state.actors = std::move(table.actors);
  state.rekeyed = std::move(table.rekeyed);
  state.second_names = std::move(table.second_names);
  state.offer_objections = shared_offer_names(events);

  std::vector<ReadIndex> order(events.size());
  std::iota(order.begin(), order.end(), ReadIndex{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](ReadIndex a, ReadIndex b) { return event_order(events, a, b); });

  for (Position p = 0; p < order.size(); ++p) {
    ReadIndex r = order[p];
    const LoggedEvent& e = events[r];
    if (!e.log_actor()) {
      state.object(p, Tag::NotALog, e.log_ref());
      continue;
    }
    if (e.actor() != *e.log_actor()) {
      state.object(p, Tag::ForeignLog, *e.log_actor());
      continue;
    }
    // Rekeys are rare: most reads need no lookup, and no copy of the actor id for one.
    if (auto k = state.rekeyed.empty() ? state.rekeyed.end() : state.rekeyed.find(std::string(e.actor()));
        k != state.rekeyed.end() && r > k->second) {
      state.object(p, Tag::AfterRekey);
      continue;
    }
    fold_event_kind(e, p, r, state);
  }

  return assemble_board(std::move(state), events, order, logs.unreadable, logs.replaced);
}

}  // namespace qmr
