// The exchange of event logs with origin. Every log only grows and nothing here is forced,
// so git itself refuses whatever is not a fast-forward: a log whose two copies forked is
// left alone on both sides and reported, never merged or overwritten.
#include <algorithm>
#include <set>

#include "core/git.h"
#include "core/provider/git/append.h"
#include "core/provider/git/provider_read.h"
#include "core/text.h"

namespace qmr {
namespace {

using RefPairs = std::vector<std::pair<std::string, std::string>>;  // (commit, ref)

// A ref under refs/qmr/ whose name git would accept; a listing from origin is handed
// back to git only through names that pass.
bool usable_log_ref(std::string_view ref) {
  return ref.starts_with("refs/qmr/") && valid_branch_name(ref);
}

// Reads lines of commit, separator, ref, splitting at the first separator. Lines without one are
// skipped, and a last line without a line feed is still read.
RefPairs parse_ref_pairs(std::string_view text, char separator) {
  RefPairs pairs;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    line = text::trim_end(line);
    std::size_t sep = line.find(separator);
    if (sep == std::string_view::npos) continue;
    pairs.emplace_back(std::string(line.substr(0, sep)), std::string(line.substr(sep + 1)));
  }
  return pairs;
}

// The pointer leads into `pairs` and is null when the ref is not listed; it holds only while that
// list is left unchanged.
const std::string* commit_of(const RefPairs& pairs, std::string_view ref) {
  for (const auto& [commit, name] : pairs)
    if (name == ref) return &commit;
  return nullptr;
}

// Counts refs that are new or have moved; one that disappeared is not counted. With (a, r1), (b,
// r2) before and (a, r1), (c, r2), (d, r3) now, the result is 2.
std::size_t count_changed(const RefPairs& now, const RefPairs& before) {
  return static_cast<std::size_t>(std::count_if(now.begin(), now.end(), [&](const auto& pair) {
    return std::find(before.begin(), before.end(), pair) == before.end();
  }));
}

TaskResult<RefPairs> local_log_refs(const sys::Git& git) {
  auto out = logged(git.list_refs("%(objectname) %(refname)", "refs/qmr/"));
  if (!out) return err(signing_key_refusal(out.error()));
  return parse_ref_pairs(*out, ' ');
}

TaskResult<RefPairs> remote_log_refs(const sys::Git& git, const std::string& pattern) {
  auto out = logged(git.remote_refs("origin", pattern));
  if (!out) return err(signing_key_refusal(out.error()));
  return parse_ref_pairs(*out, '\t');
}

// Keeps two outcomes apart: an empty optional means origin answered and has no such ref, an error
// means it could not be asked.
TaskResult<std::optional<std::string>> remote_tip(const sys::Git& git, const std::string& ref) {
  auto remote = remote_log_refs(git, ref);
  if (!remote) return err(std::move(remote.error()));
  const std::string* commit = commit_of(*remote, ref);
  if (!commit) return std::optional<std::string>();
  return std::optional<std::string>(*commit);
}

// There is no leading plus, and that is what makes git refuse anything but a fast-forward. Adding
// one would let a push or fetch overwrite a log.
std::string same_name(const std::string& ref) { return ref + ":" + ref; }

// The refs that could not be fetched one by one; empty when all arrived.
TaskResult<std::vector<std::string>> fetch_logs(const sys::Git& git,
                                                const std::vector<std::string>& refs) {
  std::vector<std::string> all;
  for (const std::string& ref : refs) all.push_back(same_name(ref));
  // One run for all the logs is the usual case. Its error is dropped, since the runs below find
  // out which refs are to blame.
  if (git.fetch_refs("origin", all)) return std::vector<std::string>{};
  std::vector<std::string> failed;
  for (const std::string& ref : refs) {
    if (!git.fetch_refs("origin", {same_name(ref)})) failed.push_back(ref);
  }
  if (!failed.empty()) return failed;
  // Each ref went through alone although the joint fetch failed, so no single log can be named.
  // The joint fetch is tried once more, and a second failure is returned as an error of its own.
  auto again = logged(git.fetch_refs("origin", all));
  if (!again) return err(signing_key_refusal(again.error()));
  return std::vector<std::string>{};
}

}  // namespace

Result<Unit, LogError> push_to_origin(const sys::Git& git, const std::string& refspec) {
  return logged(git.push_quietly("origin", refspec));
}

// Works in a fixed order: publish this actor's log, forward other logs that are ahead here, then
// fetch. A push that origin refuses and does not already hold ends the sync before anything is
// fetched.
TaskResult<SyncOutcome> GitProvider::sync() {
  // The board kept from an earlier list would describe the refs as they were before this exchange.
  listed_board_.reset();
  auto local_only = sys::no_origin(git_);
  if (!local_only) return err(TaskError::ask_failed(std::move(local_only.error().message)));
  if (*local_only) return SyncOutcome{SyncOutcome::Kind::NoRemote, 0, 0};

  const std::string own = log_ref(actor_);
  auto local = local_log_refs(git_);
  if (!local) return err(std::move(local.error()));
  auto remote = remote_log_refs(git_, "refs/qmr/*");
  if (!remote) return err(std::move(remote.error()));
  // Names from origin go back to git only when git would accept them.
  std::erase_if(*remote, [](const auto& pair) { return !usable_log_ref(pair.second); });

  uint64_t pushed = 0;
  // These point into the two listings, so the unusable names have to be erased before this and
  // neither list may change afterwards.
  const std::string* own_here = commit_of(*local, own);
  const std::string* own_there = commit_of(*remote, own);
  if (own_here && !(own_there && *own_there == *own_here)) {
    auto done = push_to_origin(git_, same_name(own));
    if (done) {
      pushed = 1;
    } else {
      // A failed push is not yet a failure of the sync: another process may have published the
      // same tip in the meantime. If origin now holds exactly our commit we go on, without
      // counting a push.
      auto tip = remote_tip(git_, own);
      if (!tip) return err(std::move(tip.error()));
      if (*tip != *own_here) return err(signing_key_refusal(done.error()));
    }
  }

  // Other actors' logs that are ahead here go back to origin for them.
  std::set<std::string> already_there;
  if (!local->empty() && !remote->empty()) {
    for (const auto& [commit, ref] : *local) {
      if (ref == own || !usable_log_ref(ref)) continue;
      const std::string* there = commit_of(*remote, ref);
      // A log that origin does not list is not created there from here; only this actor's own log
      // can be. The tip's form is checked because it is handed to git next.
      if (!there || *there == commit || !looks_like_commit_id(*there)) continue;
      // This also fails when origin's commit is not in this checkout, as when origin is ahead.
      // Such a log is passed over here and left to the fetch below.
      auto ahead = git_.is_ancestor(*there, commit);
      if (!ahead || !*ahead) continue;
      auto done = push_to_origin(git_, same_name(ref));
      if (done) {
        ++pushed;
        // `remote` still shows the tip from before the push, so the ref is noted here to keep it
        // out of the fetch.
        already_there.insert(ref);
        continue;
      }
      auto tip = remote_tip(git_, ref);
      if (!tip) return err(std::move(tip.error()));
      if (*tip == commit) {
        already_there.insert(ref);
        continue;
      }
      return err(TaskError::coded(make_refusal(
          "could not forward " + ref + ": " + log_error_text(done.error()) +
              ". Nothing here moved; whatever refused the push has to be resolved before the "
              "next sync can publish it.",
          "task-sync-not-forwarded")));
    }
  }

  std::vector<std::string> wanted;
  for (const auto& [commit, ref] : *remote) {
    // The own log is fetched only when this checkout has none, which brings it back in a new
    // clone.
    if (ref == own && own_here) continue;
    if (already_there.count(ref)) continue;
    wanted.push_back(ref);
  }
  if (wanted.empty()) return SyncOutcome{SyncOutcome::Kind::Synced, pushed, 0};

  auto failed = fetch_logs(git_, wanted);
  if (!failed) return err(std::move(failed.error()));
  auto after = local_log_refs(git_);
  if (!after) return err(std::move(after.error()));
  // Fetched logs are counted by comparing listings, so those that were asked for but had nothing
  // new add nothing.
  uint64_t fetched = count_changed(*after, *local);
  if (failed->empty()) return SyncOutcome{SyncOutcome::Kind::Synced, pushed, fetched};

  // By now the logs that could be fetched have arrived and stay; the refusal names only the ones
  // that did not.
  std::string names;
  for (const std::string& ref : *failed) names += (names.empty() ? "" : ", ") + ref;
  return err(TaskError::coded(make_refusal(
      "kept the copy here of " + names +
          ": what origin holds is not a continuation of it, and a log is only ever appended to. "
          "Nothing was overwritten; somebody has to say which history is the real one.",
      "task-sync-diverged")));
}

}  // namespace qmr
