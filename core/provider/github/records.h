#pragma once
// What gh answers, as the GitHub board reads it. Every question asks gh for JSON and has
// its --jq option flatten each item into one line: a record separator, then the fields
// joined by a field separator, every separator character removed from the values first.
// So nothing here parses JSON; it splits lines. Also the readers of the plain lines the
// tool keeps in pull-request bodies ("Closes #N", "Offered at", "Recorded at",
// "Asked of: ") and in issue bodies and comments ("By: ").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/task/model.h"

namespace qmr::github {

inline constexpr char kRecordSep = '\x1e';
inline constexpr char kFieldSep = '\x1f';
inline constexpr char kReviewFieldSep = '\x1c';
inline constexpr char kReviewSep = '\x1b';

// The jq programs, exactly as gh gets them (one word each).
extern const std::string kIssueFilter;
extern const std::string kCommentFilter;
extern const std::string kPrFilter;
inline constexpr std::string_view kIssueFields =
    "number,title,body,state,labels,author,createdAt,updatedAt,comments";
inline constexpr std::string_view kPrFields =
    "number,headRefName,headRefOid,title,body,state,reviewDecision,labels,author,isDraft,"
    "baseRefName,reviews";

// The start of every state comment the tool writes on an issue.
inline constexpr std::string_view kToolPrefix = "**[qmr]** ";

// ASCII digits with at most one leading "+", not empty, within 64 bits.
std::optional<uint64_t> whole_number(std::string_view text);

// The records of an answer, each with exactly `n` fields (missing ones empty, extra ones
// dropped).
std::vector<std::vector<std::string>> split_records(std::string_view text, std::size_t n);

struct IssueRecord {
  uint64_t number = 0;
  std::string title;
  std::string body;
  bool closed = false;
  std::vector<std::string> labels;
  std::string author;
  std::string created_at;
  std::string updated_at;
  std::string last_tool_comment;  // the body of the last comment the tool wrote, or empty
  bool has_label(std::string_view name) const;
};

// Records whose number does not read are skipped.
std::vector<IssueRecord> parse_issue_records(std::string_view text);

struct CommentRecord {
  std::string author;
  std::string created_at;
  std::string body;
};
std::vector<CommentRecord> parse_comment_records(std::string_view text);

struct Review {
  std::string author;
  std::string state;
  std::string commit;
  std::string body;
  std::string submitted_at;
  friend bool operator==(const Review&, const Review&) = default;
};

enum class PrVerdict : uint8_t { None, Approved, ChangesAsked, ReviewRequired };

struct PullRequest {
  uint64_t number = 0;
  std::string head_branch;
  std::string head_commit;
  std::string title;
  std::string body;
  std::string author;
  std::string base_branch;
  bool open = false;
  bool merged = false;
  bool draft = false;
  bool approved = false;
  PrVerdict verdict = PrVerdict::None;
  Review deciding;  // Approved and ChangesAsked only (may be all empty for ChangesAsked)
};

std::vector<Review> split_reviews(std::string_view field);
// Records whose number does not read are skipped; the verdict is worked out from the
// reviews that count.
std::vector<PullRequest> parse_pr_records(std::string_view text);

// --- body lines ---

// Whether the body says "Closes #N" with no further digit after N.
bool closes_issue(std::string_view body, uint64_t n);
// The pull requests whose body closes N, smallest number first.
std::vector<PullRequest> prs_closing(uint64_t n, const std::vector<PullRequest>& prs);
// The first number a "Closes #" in the body is followed by.
std::optional<uint64_t> closes_issue_number(std::string_view body);

// The words after `prefix` on the first line that begins with it once trimmed; none when
// no line does. A line holding only the prefix's words (its last blank trimmed away) is
// such a line, with no words.
std::optional<std::vector<std::string>> body_line_words(std::string_view body,
                                                         std::string_view prefix);
// The commit of the "Offered at" line: a word of 7 to 64 hex digits, or none (other words
// never reach git as a commit).
std::optional<std::string> offered_at(std::string_view body);
// The account named by "Offered at <commit> by <login>".
std::optional<std::string> offered_by(std::string_view body);
// Whether the body has an "Offered at" line at all.
bool has_offered_line(std::string_view body);
std::optional<std::string> recorded_at(std::string_view body);

// "<id>" for a person, "<id> (<role>)" for a member.
std::string actor_text_of(const Actor& actor);
Actor read_actor_text(std::string_view text);

// A body cut at its last empty line when what follows is a "By: " paragraph.
struct ByParagraph {
  std::string rest;
  std::optional<Actor> by;
};
ByParagraph split_by_paragraph(std::string_view body);
// The text, an empty line, "By: " and the actor.
std::string append_by_paragraph(std::string_view text, const Actor& actor);

std::optional<Actor> asked_of_line(std::string_view body);
// The tool's block: "Closes #N", an empty line, "Offered at …", then the optional
// "Recorded at" and "Asked of:" lines.
std::string compose_pr_body(uint64_t n, std::string_view offered, std::string_view login,
                            const std::optional<std::string>& recorded,
                            const std::optional<Actor>& asked);
// The lines people wrote into a pull request's description (the tool's own lines for N
// dropped), trailing white space removed.
std::string other_body_lines(std::string_view body, uint64_t n);
// The number at the end of the last line of gh's answer to a create ("…/pull/42").
std::optional<std::string> number_from_answer(std::string_view answer);

}  // namespace qmr::github
