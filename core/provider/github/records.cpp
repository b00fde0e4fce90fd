/*
 * Turns what gh prints about issues, comments and pull requests into records, and reads and writes
 * the marked lines kept in their bodies. The jq filters separate records, fields and reviews with
 * control characters that they strip from the values first; the parsers split on those and fill
 * the structs by position, so a filter and its parser have to change together. For a pull request,
 * parsing also works out the verdict from its reviews and its "Offered at" line. The composing
 * functions write the same lines the reading functions look for.
 */
#include "core/provider/github/records.h"

#include <algorithm>

#include "core/git.h"
#include "core/text.h"

namespace qmr::github {

// Nine fields, in the order parse_issue_records reads them. A missing value becomes empty text, so
// the positions do not shift. The ninth is the last comment that starts with the tool's mark, or
// empty when there is none.
const std::string kIssueFilter =
    R"jq("\u001e" + ([(.number|tostring), (.title // ""), (.body // ""), (.state // ""), ((.labels // []) | map(.name) | join(",")), (.author.login // ""), (.createdAt // ""), (.updatedAt // ""), (((.comments // []) | map(.body // "") | map(select(startswith("**[qmr]** "))) | last) // "")] | map((. // "") | tostring | gsub("[\u001d-\u001f]"; "")) | join("\u001f")))jq";

// Gives one record for each comment, so an issue without comments prints nothing and parses to an
// empty list.
const std::string kCommentFilter =
    R"jq((.comments // [])[] | "\u001e" + ([(.author.login // ""), (.createdAt // ""), (.body // "")] | map((. // "") | tostring | gsub("[\u001d-\u001f]"; "")) | join("\u001f")))jq";

// Twelve fields, the last holding the reviews packed together: U+001C between a review's five
// values and U+001B between reviews. Stripping therefore starts at U+001B here, and not at U+001D
// as in the other filters, since either character inside a review's text would break the packing.
const std::string kPrFilter =
    R"jq("\u001e" + ([(.number|tostring), (.headRefName // ""), (.headRefOid // ""), (.title // ""), (.body // ""), (.state // ""), (.reviewDecision // ""), ((.labels // []) | map(.name) | join(",")), (.author.login // ""), ((.isDraft // false) | tostring), (.baseRefName // "")] | map((. // "") | tostring | gsub("[\u001b-\u001f]"; "")) | join("\u001f")) + "\u001f" + ((.reviews // []) | map([(.author.login // ""), (.state // ""), (.commit.oid // ""), (.body // ""), (.submittedAt // "")] | map((. // "") | tostring | gsub("[\u001b-\u001f]"; "")) | join("\u001c")) | join("\u001b")))jq";

namespace {

// Gives at least one piece: empty text yields one empty piece, and "a,,b" split at commas yields
// "a", "" and "b". A caller that wants no empty pieces has to drop them.
std::vector<std::string> split_on(std::string_view text, char sep) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(sep, start);
    pieces.emplace_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return pieces;
    start = at + 1;
  }
}

// Pads with empty strings or cuts off the surplus, so the parsers can index up to n - 1 without
// checking how much gh printed.
std::vector<std::string> exactly(std::vector<std::string> fields, std::size_t n) {
  fields.resize(n);
  return fields;
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  return text::ascii_lower(a) == text::ascii_lower(b);
}

// The word is a commit only when it is one that may reach git.
std::optional<std::string> commit_word(const std::optional<std::vector<std::string>>& words) {
  // No line, a line without words and a first word that is no commit id all give the same empty
  // answer, so a caller can fall back to the head commit in one step.
  if (!words || words->empty() || !looks_like_commit_id(words->front())) return std::nullopt;
  return words->front();
}

// Which of two reviews wins "the greatest submission time, equal times to the later":
// `later` (which comes after `earlier` in gh's answer) unless `earlier` is strictly newer.
bool later_wins(const Review& earlier, const Review& later) {
  // The times are compared as text, which matches time order because the forge writes them in one
  // fixed UTC format.
  return !(earlier.submitted_at > later.submitted_at);
}

// Empty only for an empty list, which is why decide_verdict may dereference the result once it
// knows its list has entries.
std::optional<Review> newest(const std::vector<const Review*>& reviews) {
  const Review* best = nullptr;
  for (const Review* r : reviews) {
    if (!best || later_wins(*best, *r)) best = r;
  }
  if (!best) return std::nullopt;
  return *best;
}

// Judges the commit that was offered, which is the head only when the body has no usable "Offered
// at" line. A review of any other commit cannot approve, so a new offer needs a new review.
void decide_verdict(PullRequest& pr, std::string_view decision,
                    const std::vector<Review>& reviews) {
  std::optional<std::string> offered = offered_at(pr.body);
  const std::string offered_commit = offered.value_or(pr.head_commit);
  const std::optional<std::string> offerer = offered_by(pr.body);
  pr.verdict = PrVerdict::None;
  // An offer whose line names nobody cannot be told apart from its own reviewer's.
  if (has_offered_line(pr.body) && !offerer) return;

  // Neither the account that opened the pull request nor the one that offered the commit may
  // decide about it.
  auto outsider = [&](const Review& r) {
    return r.author != pr.author && (!offerer || r.author != *offerer);
  };
  // One counting review per reviewer, each kept at the place of the review that won.
  std::vector<const Review*> kept;
  for (const Review& r : reviews) {
    // Other states, such as plain comments and dismissed reviews, do not count. This also drops
    // the single blank review that split_reviews returns for an empty field.
    if (r.state != "CHANGES_REQUESTED" && r.state != "APPROVED") continue;
    if (r.commit != offered_commit || r.author.empty() || !outsider(r)) continue;
    auto same = std::find_if(kept.begin(), kept.end(),
                             [&](const Review* k) { return k->author == r.author; });
    if (same == kept.end()) {
      kept.push_back(&r);
    } else if (later_wins(**same, r)) {
      // Someone who asked for changes and later approved the same commit counts once, as
      // approving. The winner moves to the end and does not take the old place, because newest
      // settles equal times by position.
      kept.erase(same);
      kept.push_back(&r);
    }
  }

  if (ascii_equal_ignoring_case(decision, "CHANGES_REQUESTED")) {
    // The forge may still report a request made on an older commit. If no outsider has reviewed
    // the offered one, the verdict stays None.
    if (kept.empty()) return;
    // Unlike kept, this list takes requests on any commit, as the forge's decision can rest on an
    // older one. If no outsider is among them, deciding is left blank.
    std::vector<const Review*> asking;
    for (const Review& r : reviews) {
      if (r.state == "CHANGES_REQUESTED" && outsider(r)) asking.push_back(&r);
    }
    pr.verdict = PrVerdict::ChangesAsked;
    pr.deciding = newest(asking).value_or(Review{});
    return;
  }
  if (offered_commit.empty() || pr.author.empty() || kept.empty()) return;
  std::vector<const Review*> asking;
  for (const Review* r : kept) {
    if (r->state == "CHANGES_REQUESTED") asking.push_back(r);
  }
  // One standing request for changes outweighs the approvals: two approvals and one request on the
  // offered commit give ChangesAsked, even if the forge's decision is different.
  if (!asking.empty()) {
    pr.verdict = PrVerdict::ChangesAsked;
    pr.deciding = *newest(asking);
    return;
  }
  if (ascii_equal_ignoring_case(decision, "REVIEW_REQUIRED")) {
    pr.verdict = PrVerdict::ReviewRequired;
    return;
  }
  // At least one approval of the offered commit stands here and no request against it. An empty
  // decision also gets this far, which is what GitHub reports when the branch requires no reviews.
  pr.verdict = PrVerdict::Approved;
  pr.approved = true;
  pr.deciding = *newest(kept);
}

// The lines of a text split at line feeds; an empty piece counts as a line.
std::vector<std::string_view> lines_of(std::string_view body) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = body.find('\n', start);
    lines.push_back(body.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (nl == std::string_view::npos) return lines;
    start = nl + 1;
  }
}

// The trimmed line's text after the prefix when the line begins with it; a line that
// is the prefix without its closing blank answers the empty text.
std::optional<std::string_view> after_prefix(std::string_view line, std::string_view prefix) {
  std::string_view trimmed = text::trim(line);
  if (trimmed.starts_with(prefix)) return trimmed.substr(prefix.size());
  // Trimming takes the closing blank off a bare "Offered at ", so the shorter form is compared
  // too. Such a line counts as present but empty, which has_offered_line relies on.
  if (prefix.ends_with(' ') && trimmed == prefix.substr(0, prefix.size() - 1))
    return std::string_view();
  return std::nullopt;
}

}  // namespace

// Takes digits with an optional leading plus: "+12" gives 12, while "+", "-1", "1 2" and empty
// text give nothing.
std::optional<uint64_t> whole_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests for overflow before multiplying. With value 1844674407370955161 a digit 5 still fits,
    // giving the largest 64-bit number, while for a digit 6 the limit drops to 1844674407370955160
    // and the text is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Anything ahead of the first record mark is ignored, and text without a mark gives no records.
// Each record comes back with exactly n fields.
std::vector<std::vector<std::string>> split_records(std::string_view text, std::size_t n) {
  std::vector<std::vector<std::string>> records;
  std::size_t at = text.find(kRecordSep);
  while (at != std::string_view::npos) {
    std::size_t next = text.find(kRecordSep, at + 1);
    std::string_view piece = text.substr(at + 1, next == std::string_view::npos ? next : next - at - 1);
    // Removes the one line feed jq prints after a record. Only one goes, so a last field that ends
    // in a line feed of its own keeps it.
    if (piece.ends_with('\n')) piece.remove_suffix(1);
    records.push_back(exactly(split_on(piece, kFieldSep), n));
    at = next;
  }
  return records;
}

bool IssueRecord::has_label(std::string_view name) const {
  return std::find(labels.begin(), labels.end(), name) != labels.end();
}

std::vector<IssueRecord> parse_issue_records(std::string_view text) {
  std::vector<IssueRecord> issues;
  // A record whose first field is not a number is skipped without an error, and the others are
  // still returned.
  for (auto& f : split_records(text, 9)) {
    auto number = whole_number(f[0]);
    if (!number) continue;
    IssueRecord issue;
    issue.number = *number;
    issue.title = std::move(f[1]);
    issue.body = std::move(f[2]);
    issue.closed = ascii_equal_ignoring_case(f[3], "closed");
    for (std::string& label : split_on(f[4], ',')) {
      if (!label.empty()) issue.labels.push_back(std::move(label));
    }
    issue.author = std::move(f[5]);
    issue.created_at = std::move(f[6]);
    issue.updated_at = std::move(f[7]);
    issue.last_tool_comment = std::move(f[8]);
    issues.push_back(std::move(issue));
  }
  return issues;
}

std::vector<CommentRecord> parse_comment_records(std::string_view text) {
  std::vector<CommentRecord> comments;
  for (auto& f : split_records(text, 3))
    comments.push_back({std::move(f[0]), std::move(f[1]), std::move(f[2])});
  return comments;
}

std::vector<Review> split_reviews(std::string_view field) {
  std::vector<Review> reviews;
  for (const std::string& piece : split_on(field, kReviewSep)) {
    auto f = exactly(split_on(piece, kReviewFieldSep), 5);
    reviews.push_back({f[0], f[1], f[2], f[3], f[4]});
  }
  return reviews;
}

std::vector<PullRequest> parse_pr_records(std::string_view text) {
  std::vector<PullRequest> prs;
  for (auto& f : split_records(text, 12)) {
    auto number = whole_number(f[0]);
    if (!number) continue;
    PullRequest pr;
    pr.number = *number;
    pr.head_branch = std::move(f[1]);
    pr.head_commit = std::move(f[2]);
    pr.title = std::move(f[3]);
    pr.body = std::move(f[4]);
    pr.open = ascii_equal_ignoring_case(f[5], "open");
    pr.merged = ascii_equal_ignoring_case(f[5], "merged");
    pr.author = std::move(f[8]);
    pr.draft = ascii_equal_ignoring_case(f[9], "true");
    pr.base_branch = std::move(f[10]);
    // Has to come after the assignments above, because it reads the body, the head commit and the
    // author from pr.
    decide_verdict(pr, f[6], split_reviews(f[11]));
    prs.push_back(std::move(pr));
  }
  return prs;
}

bool closes_issue(std::string_view body, uint64_t n) {
  const std::string needle = "Closes #" + std::to_string(n);
  for (std::size_t at = body.find(needle); at != std::string_view::npos;
       at = body.find(needle, at + 1)) {
    // The character after the number must not be a digit, or "Closes #12" would be found inside
    // "Closes #123". After such a miss the search goes on, since a true match may follow.
    std::size_t end = at + needle.size();
    if (end == body.size() || body[end] < '0' || body[end] > '9') return true;
  }
  return false;
}

// Returns copies in ascending number. Callers depend on that order: set_state takes the last one
// as the task's newest change.
std::vector<PullRequest> prs_closing(uint64_t n, const std::vector<PullRequest>& prs) {
  std::vector<PullRequest> found;
  for (const PullRequest& pr : prs) {
    if (closes_issue(pr.body, n)) found.push_back(pr);
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const PullRequest& a, const PullRequest& b) { return a.number < b.number; });
  return found;
}

// The first mention with a usable number wins. One without digits, or with a number too large for
// 64 bits, is passed over and the search continues.
std::optional<uint64_t> closes_issue_number(std::string_view body) {
  constexpr std::string_view kCloses = "Closes #";
  for (std::size_t at = body.find(kCloses); at != std::string_view::npos;
       at = body.find(kCloses, at + 1)) {
    std::size_t start = at + kCloses.size(), end = start;
    while (end < body.size() && body[end] >= '0' && body[end] <= '9') ++end;
    if (end == start) continue;
    if (auto n = whole_number(body.substr(start, end - start))) return n;
  }
  return std::nullopt;
}

// The first line with the prefix decides, even if it has no words. An empty list means the line is
// there but bare; no value means there is no such line.
std::optional<std::vector<std::string>> body_line_words(std::string_view body,
                                                         std::string_view prefix) {
  for (std::string_view line : lines_of(body)) {
    auto rest = after_prefix(line, prefix);
    if (!rest) continue;
    std::vector<std::string> words;
    for (std::string_view w : text::split_white_space(*rest)) words.emplace_back(w);
    return words;
  }
  return std::nullopt;
}

std::optional<std::string> offered_at(std::string_view body) {
  return commit_word(body_line_words(body, "Offered at "));
}

// Expects the form compose_pr_body writes: "Offered at C by L" leaves the words C, by and L, and
// the third is the answer. A line that stops after the commit names nobody.
std::optional<std::string> offered_by(std::string_view body) {
  auto words = body_line_words(body, "Offered at ");
  if (!words || words->size() <= 2 || (*words)[1] != "by") return std::nullopt;
  return (*words)[2];
}

bool has_offered_line(std::string_view body) {
  return body_line_words(body, "Offered at ").has_value();
}

std::optional<std::string> recorded_at(std::string_view body) {
  return commit_word(body_line_words(body, "Recorded at "));
}

std::string actor_text_of(const Actor& actor) {
  if (!actor.role) return actor.id;
  return actor.id + " (" + *actor.role + ")";
}

// Undoes actor_text_of. The last " (" is the one that counts, so "a (b) (c)" reads as id "a (b)"
// with role "c". Without a closing bracket the whole text is the id.
Actor read_actor_text(std::string_view raw) {
  std::string_view t = text::trim(raw);
  if (t.ends_with(')')) {
    std::string_view inner = t.substr(0, t.size() - 1);
    std::size_t open = inner.rfind(" (");
    if (open != std::string_view::npos)
      return Actor{std::string(inner.substr(0, open)), std::string(inner.substr(open + 2))};
  }
  return Actor{std::string(t), std::nullopt};
}

// Only the last paragraph can name the author, so a "By:" further up stays part of the text. A
// body without one comes back whole and with no actor.
ByParagraph split_by_paragraph(std::string_view body) {
  std::size_t gap = body.rfind("\n\n");
  if (gap != std::string_view::npos) {
    std::string_view after = body.substr(gap + 2);
    if (after.starts_with("By: "))
      return ByParagraph{std::string(body.substr(0, gap)), read_actor_text(after.substr(4))};
  }
  return ByParagraph{std::string(body), std::nullopt};
}

std::string append_by_paragraph(std::string_view text, const Actor& actor) {
  return std::string(text) + "\n\nBy: " + actor_text_of(actor);
}

// Stops at the first matching line: if that one is blank nobody was asked, even if a later line
// has a name.
std::optional<Actor> asked_of_line(std::string_view body) {
  for (std::string_view line : lines_of(body)) {
    auto rest = after_prefix(line, "Asked of: ");
    if (!rest) continue;
    if (text::is_blank(*rest)) return std::nullopt;
    return read_actor_text(*rest);
  }
  return std::nullopt;
}

// The line openings must match the prefixes the readers search for. With an empty login the "by"
// part is left out, and offered_by then finds no account.
std::string compose_pr_body(uint64_t n, std::string_view offered, std::string_view login,
                            const std::optional<std::string>& recorded,
                            const std::optional<Actor>& asked) {
  std::string body = "Closes #" + std::to_string(n) + "\n\nOffered at " + std::string(offered);
  if (!login.empty()) body += " by " + std::string(login);
  if (recorded) body += "\nRecorded at " + *recorded;
  if (asked) body += "\nAsked of: " + actor_text_of(*asked);
  return body;
}

// Keeps what people wrote when the tool's own lines are to be written anew. Only the closing line
// for this issue is dropped; one for another issue stays.
std::string other_body_lines(std::string_view body, uint64_t n) {
  const std::string closes = "Closes #" + std::to_string(n);
  std::string kept;
  bool first = true;
  for (std::string_view line : lines_of(body)) {
    std::string_view t = text::trim(line);
    if (t == closes || t.starts_with("Offered at ") || t.starts_with("Recorded at ") ||
        t.starts_with("Asked of: "))
      continue;
    // A flag is used because kept is still empty after a blank first line; testing for emptiness
    // would lose that line's break.
    if (!first) kept += '\n';
    kept += line;
    first = false;
  }
  return std::string(text::trim_end(kept));
}

// Takes the last path segment of the answer's last line: one ending in "/issues/42" or
// "/issues/42/" gives "42". The digits are returned as text and not checked for size.
std::optional<std::string> number_from_answer(std::string_view answer) {
  std::string_view t = text::trim(answer);
  std::string_view last = t.substr(t.rfind('\n') == std::string_view::npos ? 0 : t.rfind('\n') + 1);
  while (last.ends_with('/')) last.remove_suffix(1);
  std::size_t slash = last.rfind('/');
  std::string_view part = slash == std::string_view::npos ? last : last.substr(slash + 1);
  if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::string(part);
}

}  // namespace qmr::github
