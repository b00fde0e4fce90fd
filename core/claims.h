#pragma once
// Claims: one actor working on one task now, kept as refs under refs/claims/ whose target
// is a small blob naming the time, the holder and the holder's role. Claims live on origin
// so that every machine sees the same ones; a checkout without origin keeps them locally.
// Git decides every race: the first write of a ref wins and later writers read it back.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/sys/git.h"
#include "core/task/model.h"
#include "core/timefmt.h"

namespace qmr {

inline constexpr std::string_view kClaimsPrefix = "refs/claims/";
// How a claim whose blob names nobody is shown.
inline constexpr std::string_view kSomebody = "somebody";

// A claim as stored: "claim <at>[ <actor>[ <role>]]".
struct ClaimBlob {
  std::string at;
  std::optional<std::string> actor;
  std::optional<std::string> role;  // absent whenever actor is absent
  friend bool operator==(const ClaimBlob&, const ClaimBlob&) = default;
};

// One claim as read.
struct ClaimRecord {
  std::string name;    // the ref name without "refs/claims/"
  std::string object;  // the blob the ref stands at
  ClaimBlob blob;
  friend bool operator==(const ClaimRecord&, const ClaimRecord&) = default;
};

struct ClaimTake {
  enum class Kind : uint8_t { Mine, Held, Failed };
  Kind kind = Kind::Failed;
  ClaimBlob blob;    // Mine, Held
  std::string text;  // Failed: why
  friend bool operator==(const ClaimTake&, const ClaimTake&) = default;
};

// A claim blob already stored, ready to be pointed at.
struct PreparedClaim {
  std::string object;
  ClaimBlob blob;
};

// Claim names reach git inside ref names and refspecs: only letters, digits, "-" and "_".
bool valid_claim_name(std::string_view name);

std::string claim_blob_text(const std::string& at, const std::optional<std::string>& actor,
                            const std::optional<std::string>& role);
std::optional<ClaimBlob> parse_claim_blob(std::string_view text);

// `local` is true when the checkout has no remote named origin: then claims are the
// checkout's own refs; otherwise they are origin's, copied here as they are read.
// `pattern` is "refs/claims/*" or "refs/claims/" followed by one name.
Result<std::vector<ClaimRecord>, std::string> read_claims(const sys::Git& git,
                                                          const std::string& pattern,
                                                          bool local);
Result<std::optional<ClaimBlob>, std::string> read_claim(const sys::Git& git,
                                                         const std::string& name, bool local);
Result<std::vector<std::pair<std::string, ClaimBlob>>, std::string> all_claims(
    const sys::Git& git, bool local);
// all_claims of this checkout's own claims (no origin) from a listing of them already made
// (`for-each-ref --format='%(objectname) %(refname)' refs/claims/*`).
Result<std::vector<std::pair<std::string, ClaimBlob>>, std::string> listed_claims(
    const sys::Git& git, std::string_view listing);

// Stores the blob of a claim made now by the actor; the ref is not written.
Result<PreparedClaim, std::string> prepare_claim(const sys::Git& git, TimePoint now,
                                                 const std::string& actor,
                                                 const std::optional<std::string>& role);
// Takes the claim for the actor unless one stands. `prepared`, when given, is the blob to
// write (made earlier by prepare_claim for the same actor and role).
ClaimTake take_claim(const sys::Git& git, const std::string& name,
                     TimePoint now, const std::string& actor,
                     const std::optional<std::string>& role, bool local,
                     const std::optional<PreparedClaim>& prepared = std::nullopt);

// Deletes the claim whoever holds it; a claim already gone counts as deleted.
Result<Unit, std::string> delete_origin_claim(const sys::Git& git,
                                              const std::string& name, bool local);
// Deletes a local claim ref, only while it stands at `expected` when one is given.
Result<Unit, std::string> delete_local_claim(const sys::Git& git,
                                             const std::string& ref,
                                             const std::optional<std::string>& expected);
// Deletes the claim only while it still stands at `expected`, here or on origin.
Result<Unit, std::string> give_up_claim(const sys::Git& git,
                                        const std::string& name, bool local,
                                        const std::string& expected);

// Whether the task passes every part of a task list's filter that is present; both task
// providers apply it. `activity_at` is the time text of the task that the provider
// compares with the filter's `since` (byte by byte: the fixed-width UTC texts order like
// the times).
bool task_matches_filter(const ListFilter& filter, const Task& task,
                         std::string_view activity_at);

}  // namespace qmr
