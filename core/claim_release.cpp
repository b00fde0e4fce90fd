/*
 * Takes over a claim on origin that has passed its timeout. The command works out the project
 * folder, the timeout and the current time, and release_claim_stale does the rest: it checks the
 * name, reads the claim's blob from origin, compares its time with a cutoff, stores a new blob,
 * deletes the old ref, pushes the new one and posts a comment through gh. Up to the delete origin
 * is only read, so an earlier refusal leaves the claim standing. After it, a failed re-take is a
 * failure, while a failed comment is only reported.
 */
#include "core/claim_release.h"

#include <algorithm>
#include <chrono>

#include "core/claims.h"
#include "core/claims_command.h"
#include "core/coded.h"
#include "core/context.h"
#include "core/git.h"
#include "core/sys/console.h"
#include "core/sys/gh.h"
#include "core/task/wire.h"
#include "core/text.h"

namespace qmr {
namespace {

constexpr std::string_view kReleaseUsage =
    "qmr: usage: qmr claim-release <repo> <N|issue-N|pr-N> [--repo <path>]";

std::string lf_trimmed(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// Messages from git and gh can span several lines, while the answer's error text has to stay on
// one.
std::string one_line_of(std::string_view s) { return text::replace_either_char(s, '\r', '\n', ' '); }

// An empty text is not a number, which is what refuses "issue-" and "pr-" with nothing after them.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string refusal_line(const Refusal& r) {
  return (refusals_as_json() ? refusal_json(r) : r.text) + "\n";
}

// The message is given without the "qmr: " prefix, which is added here, and the answer is marked
// as failed with nothing for standard output.
ReleaseAnswer refused(const std::string& message) {
  return ReleaseAnswer{"", refusal_line(make_refusal("qmr: " + one_line_of(message), "refused")),
                       true};
}

}  // namespace

// The same now gives the cutoff and the time written into the new claim, so both belong to one
// moment.
ReleaseAnswer release_claim_stale(const Runner& runner, const sys::Git& git,
                                  const std::string& repo_word, const std::string& claim,
                                  TimePoint now, const ClaimTimeout& timeout,
                                  const std::optional<Actor>& actor) {
  // The name goes into a ref and a refspec: only these two forms reach git.
  std::string name = claim;
  // A bare number means an issue: "4" becomes "issue-4".
  if (!name.starts_with("issue-") && !name.starts_with("pr-") && all_digits(name))
    name = "issue-" + name;
  bool is_pr = name.starts_with("pr-");
  // "pr-12" and "issue-12" both give "12". A name with neither prefix gives an empty number and is
  // refused below.
  std::string number = name.substr(is_pr ? 3 : name.starts_with("issue-") ? 6 : name.size());
  if ((!is_pr && !name.starts_with("issue-")) || !all_digits(number))
    return refused("'" + claim +
                   "' is not a claim name — use a bare issue number, or 'issue-N' / 'pr-N'");
  const std::string ref = std::string(kClaimsPrefix) + name;

  auto listed = git.remote_refs("origin", ref);
  if (!listed) return refused("could not ask: " + listed.error().message);
  std::string answer = lf_trimmed(text::lossy_utf8(*listed));
  if (answer.empty()) return refused("no claim held on " + ref + " — nothing to release");
  // The listing has the object id, a tab and then the ref name.
  std::string object = answer.substr(0, answer.find('\t'));
  // This text comes from origin and goes on into a fetch, a blob read and the condition of the
  // delete, so nothing but an object id may pass.
  if (!looks_like_commit_id(object))
    return refused("could not fetch " + ref + " to read it: origin names it by " +
                   quote_value(object) + ", which is not an object id");

  // Fetched by its id and not by the ref's name, so the blob that is read is the one that was
  // listed, even if the ref moves in between.
  if (auto fetched = git.fetch("origin", object); !fetched)
    return refused("could not fetch " + ref + " to read it: " + fetched.error().message);
  auto blob = git.read_blob(object);
  if (!blob) return refused("could not read the claim blob on " + ref + ": " + blob.error().message);
  std::string content = lf_trimmed(text::lossy_utf8(*blob));
  std::string claimed_at;
  // The time is the second word: "claim 2026-09-01T00:00:00Z gone-developer-aaaa developer" gives
  // "2026-09-01T00:00:00Z".
  if (std::size_t first = content.find(' '); first != std::string::npos) {
    std::string_view rest = std::string_view(content).substr(first + 1);
    claimed_at = std::string(rest.substr(0, rest.find(' ')));
  }
  if (claimed_at.empty())
    return refused(ref + " does not look like a claim blob (no timestamp) — refusing to touch it");

  std::optional<uint64_t> days;
  // A negative number must not reach the cast, which would turn it into a huge count of days. It
  // leaves days unset.
  if (timeout.days && *timeout.days >= 0) days = static_cast<uint64_t>(*timeout.days);
  std::string cutoff = claim_stale_before(now, days);
  if (cutoff.empty())
    return refused(name + " was claimed " + claimed_at + " — claim-timeout-days is " +
                   timeout.text +
                   ", which is not a number of days that lands on a date, so no claim can be "
                   "shown to be past it; refusing to release a live claim");
  // The times are compared as text, which follows their order in time because they share one form,
  // from year to second. A claim exactly at the cutoff still counts as live.
  if (!(claimed_at < cutoff))
    return refused(name + " was claimed " + claimed_at + " — younger than the " + timeout.text +
                   "-day threshold (" + cutoff + " is the cutoff), refusing to release a live claim");

  // The new claim is stored before the old one goes, so that no failure can follow the
  // delete except the re-take itself.
  std::string text = claim_blob_text(utc_time_text(now),
                                     actor ? std::optional<std::string>(actor->id) : std::nullopt,
                                     actor ? actor->role : std::nullopt);
  auto stored = git.write_blob(text);
  if (!stored) return refused("could not build the reclaim object");
  std::string fresh = std::move(*stored);

  // Deleted only while it still stands where it was read: a claim somebody renewed or took
  // meanwhile stays theirs.
  if (auto deleted = git.push("origin", ":" + ref, ref + ":" + object); !deleted)
    return refused("could not release " + ref + ": " + deleted.error().message);

  // The old claim is gone at this point. If somebody else takes the name in the gap, this push is
  // refused, and the answer says that the release happened but the re-take did not.
  if (auto retaken = git.push("origin", fresh + ":" + ref); !retaken) {
    Refusal r = refusal_params("qmr: released " + name + " but could not reclaim it (" +
                                   one_line_of(retaken.error().message) +
                                   ") — someone else may hold it now; see `qmr claims " +
                                   one_line_of(repo_word) + "`",
                               "claim-not-reclaimed", {{"name", name}, {"repo", repo_word}});
    return ReleaseAnswer{"", refusal_line(r), true};
  }

  ReleaseAnswer done;
  std::string body = "**[qmr claim-release]** Took over a claim from " + claimed_at +
                     " (older than " + timeout.text + "d).";
  // gh finds the repository from the checkout it runs in.
  const sys::Gh gh(runner, git.folder());
  // The claim has changed hands already, so a failed comment fills err but leaves failed unset,
  // and the command still ends with success.
  if (auto posted = gh.comment(is_pr ? sys::GhItem::PullRequest : sys::GhItem::Issue, number, std::nullopt, body);
      !posted)
    done.err = "qmr: reclaimed " + name + ", but could not post the takeover comment: " +
               one_line_of(posted.error().text()) + "\n";
  done.out = "released and reclaimed " + name + " (was claimed " + claimed_at + ", older than the " +
             timeout.text + "d threshold)\n";
  return done;
}

ExitStatus claim_release_command(const Context& ctx, Words words) {
  ClaimsArgs args = claims_repo_args(words);
  std::string repo_word = args.positional.size() > 0 ? args.positional[0] : std::string();
  std::string claim = args.positional.size() > 1 ? args.positional[1] : std::string();
  // The project word may be empty only when --repo is given; the claim is needed either way.
  if ((!args.repo && repo_word.empty()) || claim.empty()) {
    print_refusal(make_refusal(std::string(kReleaseUsage), "refused"));
    return kExitFailed;
  }
  auto folder = claims_repo_folder(ctx, repo_word, args.repo);
  if (!folder) return kExitFailed;
  auto now = std::chrono::system_clock::now();
  ClaimTimeout timeout = claim_timeout_days(*folder);
  // No actor is passed, so the claim written by this command holds a time and names no holder.
  ReleaseAnswer answer =
      release_claim_stale(ctx.runner, ctx.git(*folder), repo_word, claim, now,
                          timeout, std::nullopt);
  // Both texts can be present in one answer: a takeover whose comment failed has a result line and
  // a note.
  if (!answer.out.empty()) sys::write_out(answer.out);
  if (!answer.err.empty()) sys::write_err(answer.err);
  return answer.failed ? kExitFailed : kExitOk;
}

}  // namespace qmr
