/*
 * Keeps claims as git refs, each pointing at a blob with one line of text: a time and, when known,
 * an actor and a role. Reading has two stages: a listing gives object ids and ref names, and
 * claims_at then reads those blobs in one batch and parses them. Taking a claim reads first,
 * writes if the name is free, and reads again if the write fails. Most functions take a local flag
 * that makes them work on this repository's refs instead of origin's. Apart from that, a task can
 * be tested against a list filter.
 */
#include "core/claims.h"

#include <algorithm>
#include <unordered_set>

#include "core/git.h"
#include "core/text.h"

namespace qmr {
namespace {

std::string claim_name_refusal(std::string_view name) {
  return quote_value(name) +
         " is not a claim name — a claim is named only with letters, digits, '-' and '_'";
}

// A ref outside the claims prefix keeps its full name.
std::string name_of_ref(std::string_view ref) {
  if (ref.substr(0, kClaimsPrefix.size()) == kClaimsPrefix) ref.remove_prefix(kClaimsPrefix.size());
  return std::string(ref);
}

// A push to origin, a refusal in git's words.
Result<Unit, std::string> pushed(const sys::Git& git, const std::string& refspec,
                                 const std::optional<std::string>& lease = std::nullopt) {
  // A lease has the form "ref:object" and ties the push to the ref still standing at that object.
  auto out = git.push("origin", refspec, lease);
  if (!out) return err(std::move(out.error().message));
  return Unit{};
}

std::string trailing_lf_removed(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

}  // namespace

// Only ASCII letters and digits, '-' and '_' pass, so a name cannot bring a ':' or '*' that would
// change the meaning of the refspec or pattern built from it.
bool valid_claim_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_';
  });
}

// A role without an actor is left out: words are told apart by position, and parse_claim_blob
// would take it for the actor.
std::string claim_blob_text(const std::string& at, const std::optional<std::string>& actor,
                            const std::optional<std::string>& role) {
  std::string out = "claim " + at;
  if (actor) {
    out += " " + *actor;
    if (role) out += " " + *role;
  }
  return out;
}

// Reads back what claim_blob_text writes. The word "claim" and a time are required, actor and role
// are optional, and further words are ignored.
std::optional<ClaimBlob> parse_claim_blob(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::vector<std::string_view> words;
  while (true) {
    // Each single blank splits, so two in a row make an empty word that keeps the later positions
    // in place: "claim T  developer", with two blanks after T, gives no actor and the role
    // "developer".
    std::size_t blank = text.find(' ');
    words.push_back(text.substr(0, blank));
    if (blank == std::string_view::npos) break;
    text.remove_prefix(blank + 1);
  }
  if (words.size() < 2 || words[0] != "claim" || words[1].empty()) return std::nullopt;
  ClaimBlob blob;
  blob.at = std::string(words[1]);
  if (words.size() > 2 && !words[2].empty()) blob.actor = std::string(words[2]);
  if (words.size() > 3 && !words[3].empty()) blob.role = std::string(words[3]);
  return blob;
}

namespace {

// (object, ref name) of each line of a listing of refs, the two split at the first
// `separator`: a blank for `for-each-ref --format='%(objectname) %(refname)'`, a tab for
// `ls-remote`. Lines without it are passed over.
std::vector<std::pair<std::string, std::string>> listed_refs(std::string_view listing,
                                                             char separator) {
  std::vector<std::pair<std::string, std::string>> listed;
  while (!listing.empty()) {
    std::size_t nl = listing.find('\n');
    std::string_view line = listing.substr(0, nl);
    listing = nl == std::string_view::npos ? std::string_view() : listing.substr(nl + 1);
    std::size_t at = line.find(separator);
    if (at == std::string_view::npos) continue;
    listed.emplace_back(std::string(line.substr(0, at)), std::string(line.substr(at + 1)));
  }
  return listed;
}

// The claims the listed (object, ref name) pairs stand at, their blobs read from git.
Result<std::vector<ClaimRecord>, std::string> claims_at(
    const sys::Git& git, const std::vector<std::pair<std::string, std::string>>& listed) {
  if (listed.empty()) return std::vector<ClaimRecord>{};

  // Objects named by the remote reach cat-file only as object ids: any other text on a
  // batch line would be read as a revision expression.
  std::vector<std::string> objects;
  // Two refs can stand at the same blob, since equal text has an equal object id. Each id is asked
  // for once, and the last loop still makes a record for every ref that names it.
  std::unordered_set<std::string> asked;
  for (const auto& [object, ref] : listed) {
    if (!looks_like_commit_id(object) || !asked.insert(object).second) continue;
    objects.push_back(object);
  }
  // (object, content) of the blobs whose content is text, up to the first answer that is
  // not a blob.
  std::vector<std::pair<std::string, std::string>> blobs;
  if (!objects.empty()) {
    auto read = git.read_objects(objects);
    if (!read) return err(std::move(read.error().message));
    for (std::optional<sys::GitObject>& o : *read) {
      if (!o) continue;
      if (o->type != "blob") break;
      // Content that is not valid UTF-8 is not repaired; its refs get no record.
      if (text::is_valid_utf8(o->content)) blobs.emplace_back(std::move(o->id), std::move(o->content));
    }
  }
  std::vector<ClaimRecord> records;
  // The records follow the order of the listing. A ref whose blob was not read or does not parse
  // as a claim is left out without an error.
  for (const auto& [object, ref] : listed) {
    auto found = std::find_if(blobs.begin(), blobs.end(),
                              [&](const auto& b) { return b.first == object; });
    if (found == blobs.end()) continue;
    auto blob = parse_claim_blob(found->second);
    if (!blob) continue;
    records.push_back(ClaimRecord{name_of_ref(ref), object, std::move(*blob)});
  }
  return records;
}

// Takes the records by value so that names and blobs can be moved out; the object ids are dropped.
std::vector<std::pair<std::string, ClaimBlob>> names_and_blobs(std::vector<ClaimRecord> records) {
  std::vector<std::pair<std::string, ClaimBlob>> out;
  out.reserve(records.size());
  for (ClaimRecord& r : records) out.emplace_back(std::move(r.name), std::move(r.blob));
  return out;
}

}  // namespace

Result<std::vector<ClaimRecord>, std::string> read_claims(const sys::Git& git,
                                                          const std::string& pattern,
                                                          bool local) {
  if (local) {
    // This format puts a blank between id and name, which is the separator given to listed_refs
    // below.
    auto out = git.list_refs("%(objectname) %(refname)", pattern);
    if (!out) return err(std::move(out.error().message));
    return claims_at(git, listed_refs(*out, ' '));
  }
  // Origin is asked for its refs before anything is fetched, so an empty answer ends here and
  // costs no fetch.
  auto out = git.remote_refs("origin", pattern);
  if (!out) return err(std::move(out.error().message));
  auto listed = listed_refs(text::lossy_utf8(*out), '\t');
  if (listed.empty()) return std::vector<ClaimRecord>{};
  // The leading "+" lets a local copy be overwritten: a claim's blob has no history, so a replaced
  // claim is never a fast-forward. The fetch writes to refs of the same names here, but the
  // records come from origin's listing, so a claim deleted on origin does not come back through an
  // old local copy.
  auto fetched = git.fetch("origin", "+" + pattern + ":" + pattern);
  if (!fetched) return err(std::move(fetched.error().message));
  return claims_at(git, listed);
}

// No claim is the answer both when the ref is missing and when what it holds does not parse as a
// claim. An error means that the name was refused or git failed.
Result<std::optional<ClaimBlob>, std::string> read_claim(const sys::Git& git,
                                                         const std::string& name, bool local) {
  if (!valid_claim_name(name)) return err(claim_name_refusal(name));
  auto records = read_claims(git, std::string(kClaimsPrefix) + name, local);
  if (!records) return err(std::move(records.error()));
  if (records->empty()) return std::optional<ClaimBlob>();
  return std::optional<ClaimBlob>(std::move(records->front().blob));
}

Result<std::vector<std::pair<std::string, ClaimBlob>>, std::string> all_claims(
    const sys::Git& git, bool local) {
  auto records = read_claims(git, std::string(kClaimsPrefix) + "*", local);
  if (!records) return err(std::move(records.error()));
  return names_and_blobs(std::move(*records));
}

// For a caller that has the listing already: only the blobs are read here. Each line must have a
// blank between object id and ref name.
Result<std::vector<std::pair<std::string, ClaimBlob>>, std::string> listed_claims(
    const sys::Git& git, std::string_view listing) {
  auto records = claims_at(git, listed_refs(listing, ' '));
  if (!records) return err(std::move(records.error()));
  return names_and_blobs(std::move(*records));
}

// Stores the blob but sets no ref, so nothing is claimed yet. The result can be made ahead of time
// and handed to take_claim.
Result<PreparedClaim, std::string> prepare_claim(const sys::Git& git, TimePoint now,
                                                 const std::string& actor,
                                                 const std::optional<std::string>& role) {
  std::string text = claim_blob_text(utc_time_text(now), actor, role);
  auto out = git.write_blob(text);
  if (!out) return err(std::move(out.error().message));
  PreparedClaim prepared;
  // The id goes into a refspec or a ref update, where a line feed at its end would spoil it.
  prepared.object = trailing_lf_removed(std::move(*out));
  // Only an empty time text makes the blob unreadable; the caller reports that.
  if (auto blob = parse_claim_blob(text)) prepared.blob = std::move(*blob);
  return prepared;
}

// Tells three outcomes apart: the claim is the actor's, somebody holds it, or something failed.
// The name is checked by the first read_claim, before any ref is built from it.
ClaimTake take_claim(const sys::Git& git, const std::string& name,
                     TimePoint now, const std::string& actor,
                     const std::optional<std::string>& role, bool local,
                     const std::optional<PreparedClaim>& prepared) {
  auto failed = [](std::string text) { return ClaimTake{ClaimTake::Kind::Failed, {}, std::move(text)}; };
  auto standing = read_claim(git, name, local);
  if (!standing) return failed(std::move(standing.error()));
  if (*standing) {
    const ClaimBlob& blob = **standing;
    // Actor and role both have to agree, and a missing role equals only a missing role. A claim
    // without an actor is nobody's and counts as held.
    bool mine = blob.actor && *blob.actor == actor && blob.role == role;
    // A claim that already stands is returned as it is, so taking one's own claim again does not
    // renew its time.
    return ClaimTake{mine ? ClaimTake::Kind::Mine : ClaimTake::Kind::Held, blob, {}};
  }

  PreparedClaim claim;
  if (prepared) {
    claim = *prepared;
  } else {
    auto made = prepare_claim(git, now, actor, role);
    if (!made) return failed(std::move(made.error()));
    claim = std::move(*made);
  }
  std::string ref = std::string(kClaimsPrefix) + name;
  // A failed write is kept here and not returned at once, because its meaning depends on the
  // second read below.
  Result<Unit, std::string> written = Unit{};
  if (local) {
    if (auto updated = git.update_ref(ref, claim.object, std::nullopt); !updated)
      written = err(std::move(updated.error().message));
  } else {
    written = pushed(git, claim.object + ":" + ref);
  }
  if (written) {
    if (claim.blob.at.empty()) return failed("could not read back the claim just written on " + ref);
    return ClaimTake{ClaimTake::Kind::Mine, claim.blob, {}};
  }
  // The write may have failed because somebody took the name after the first read. A claim found
  // now is reported as held; if there is none, the write's own error is the answer.
  auto after = read_claim(git, name, local);
  if (!after) return failed(std::move(after.error()));
  if (!*after) return failed(std::move(written.error()));
  return ClaimTake{ClaimTake::Kind::Held, std::move(**after), {}};
}

// Sets no condition on who holds the claim, unlike give_up_claim, which deletes only the claim it
// was told to expect.
Result<Unit, std::string> delete_origin_claim(const sys::Git& git,
                                              const std::string& name, bool local) {
  if (!valid_claim_name(name)) return err(claim_name_refusal(name));
  std::string ref = std::string(kClaimsPrefix) + name;
  if (local) return delete_local_claim(git, ref, std::nullopt);
  auto out = pushed(git, ":" + ref);
  // A claim that is gone already counts as deleted. Only git's message tells this case from other
  // failures, so the check depends on that wording.
  if (out || out.error().find("remote ref does not exist") != std::string::npos) return Unit{};
  return err(std::move(out.error()));
}

// Succeeds when the ref does not resolve, since nothing is left to release. With an expected
// object the ref must stand at exactly that one; without it, whatever stands there is deleted.
Result<Unit, std::string> delete_local_claim(const sys::Git& git,
                                             const std::string& ref,
                                             const std::optional<std::string>& expected) {
  auto current = git.rev_parse(ref);
  if (!current || !*current) return Unit{};
  const std::string& object = **current;
  if (expected && *expected != object)
    return err("the claim on " + ref + " is not the one this was asked to release: it" +
               std::string(18, ' ') + "stands at " + object + " and not at " + *expected +
               ", so somebody else has it now");
  // The object just read goes along with the delete, so that it is tied to the claim that was
  // compared above.
  auto deleted = git.delete_ref(ref, object);
  if (!deleted) return err(std::move(deleted.error().message));
  return Unit{};
}

// Releases a claim only while it is still the one the caller read, given by its object id in
// expected.
Result<Unit, std::string> give_up_claim(const sys::Git& git,
                                        const std::string& name, bool local,
                                        const std::string& expected) {
  if (!valid_claim_name(name)) return err(claim_name_refusal(name));
  std::string ref = std::string(kClaimsPrefix) + name;
  if (local) return delete_local_claim(git, ref, expected);
  // On origin the delete holds only while the claim still stands where it was read, so a
  // claim somebody took meanwhile survives.
  if (!looks_like_commit_id(expected))
    return err("the claim on " + ref + " was read at " + quote_value(expected) +
               ", which is not an object id");
  auto out = pushed(git, ":" + ref, ref + ":" + expected);
  if (out || out.error().find("remote ref does not exist") != std::string::npos) return Unit{};
  // The lease also refuses when the claim is gone already, which is what was wanted.
  auto still = git.remote_refs("origin", ref);
  if (still && text::is_blank(*still)) return Unit{};
  return err(std::move(out.error()));
}

// Every condition that is set must hold, and one that is not set lets each task through. The cheap
// tests come before the text search.
bool task_matches_filter(const ListFilter& filter, const Task& task,
                         std::string_view activity_at) {
  auto has = [](const auto& list, const auto& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
  };
  if (!filter.states.empty() && !has(filter.states, task.state)) return false;
  if (filter.unclaimed && task.assignee) return false;
  // A task needs all the marks asked for, while for states one match out of the list is enough.
  for (Marking m : filter.marks) {
    if (!has(task.marks, m)) return false;
  }
  // Refuses when the wish and the task disagree: blocked = true with no blockers compares true
  // with true and is refused, while blocked = false with no blockers passes.
  if (filter.blocked && *filter.blocked == task.blocked_by.empty()) return false;
  // Roles are not compared: a member id names one seat already.
  if (filter.mine && (!task.assignee || task.assignee->id != filter.mine->id)) return false;
  // Compared as text, so both times must be written in the same form. Activity exactly at the
  // limit still passes.
  if (filter.since && activity_at < std::string_view(*filter.since)) return false;
  if (filter.text) {
    // Both sides are lowered, so case does not matter, and a match in the title or the description
    // is enough. An empty text is found in every title.
    std::string wanted = text::to_lower(*filter.text);
    if (text::to_lower(task.title).find(wanted) == std::string::npos &&
        text::to_lower(task.description).find(wanted) == std::string::npos)
      return false;
  }
  return true;
}

}  // namespace qmr
