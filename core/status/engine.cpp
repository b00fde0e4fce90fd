/*
 * Turns an owner name into GitHub searches, reads the packed answers back and renders them as a
 * text or a JSON board. A query builder fills a StatusQuery, search_args makes the command words
 * from it, gh_search merges what read_search_answer gives, and section_text or json_section takes
 * the result. The jq program and the reader share three separator characters and one column order,
 * so they must change together. A failed section does not stop the board: it shows its error and
 * sets the shared `incomplete` flag, which nothing here clears.
 */
#include "core/status/engine.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <set>

#include "core/coded.h"
#include "core/provider/selection.h"
#include "core/record.h"
#include "core/sys/files.h"
#include "core/sys/gh.h"
#include "core/text.h"
#include "core/throttle.h"
#include "core/timefmt.h"

namespace qmr {

namespace {

constexpr char kCountMark = '\x1d';
constexpr char kRecordMark = '\x1e';
constexpr char kFieldMark = '\x1f';

// gh hands jq just the fields asked for, so a query whose filter or column reads another one must
// name it in `fields`.
constexpr std::string_view kBaseFields = "repository,number,title,url,updatedAt";

// Results labelled needs-decision wait on the person, in-progress ones are taken.
constexpr std::string_view kSelectReady =
    R"(select(any((.labels // [])[]; .name == "needs-decision") | not))"
    " | "
    R"(select(any((.labels // [])[]; .name == "in-progress") | not))";
// A missing label list counts as empty through `// []`. Pull requests labelled approved are left
// out because label_approved_query lists them in another section.
constexpr std::string_view kSelectReview =
    R"(select(.author.login | test("dependabot") | not))"
    " | "
    R"(select(any((.labels // [])[]; .name == "approved") | not))";
constexpr std::string_view kKindColumn = R"(if .isPullRequest then "pr" else "issue" end)";
// A merged pull request closes as it merges, so its closing time can be written as merged_at.
constexpr std::string_view kClosedColumn = R"((.closedAt // ""))";

Args owner_open(std::string_view kind, std::string_view owner) {
  return {std::string(kind), "--owner", std::string(owner), "--state", "open"};
}

// The count is taken before the filter, so it tells how many results the search returned, not how
// many records follow. Three results of which one passes give the count mark with 3, then one
// record.
std::string jq_program(const StatusQuery& q) {
  // Nulls become empty text and numbers become strings before the join, so every record has six
  // columns, in the order read_search_answer fills BoardItem.
  return R"jq("\u001d\(length)", (.[] | )jq" + q.select +
         R"jq( | "\u001e" + ([.repository.name, (.number | tostring), .title, (.url // ""), (.updatedAt // ""), )jq" +
         q.column +
         R"jq(] | map((. // "") | tostring | gsub("[\u001d-\u001f]"; "")) | join("\u001f"))))jq";
}

std::string search_error(std::string_view what) {
  return "unexpected gh output: " + std::string(what);
}

struct ProjectEntry {
  std::string name;
  std::string path;
};

// The projects folder's entries in byte order of their names; none when it cannot be read.
std::vector<ProjectEntry> project_entries(const std::string& folder) {
  std::vector<ProjectEntry> out;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return out;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    // This also drops the . and .. entries.
    if (name.starts_with('.')) continue;
    out.push_back({name, folder + "/" + name});
  }
  ::closedir(dir);
  // readdir promises no order; sorting keeps the board's lines steady from run to run.
  std::sort(out.begin(), out.end(),
            [](const ProjectEntry& a, const ProjectEntry& b) { return a.name < b.name; });
  return out;
}

// lstat does not follow links, so a link counts even when its target is gone. A .git that is a
// file, as in a linked worktree, counts too.
bool has_entry(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// One line for a local project's open agent pull requests; empty when there is nothing
// to say.
std::string agent_pr_line(const Runner& runner, const ProjectEntry& entry, std::string_view slug,
                          TimePoint now, bool& incomplete) {
  // Set at once for an unusable cap, but for a valid one only after the count is known, since the
  // remark says whether the cap is reached.
  std::string cap_text;
  std::optional<std::uint32_t> cap;
  const CapReading reading = max_open_prs(entry.path);
  if (const auto* bad = std::get_if<NotACap>(&reading)) {
    cap_text = " (max-open-prs '" + bad->value +
               "' in AGENTS.md is not a positive integer \u2014 no cap applied)";
  } else if (const auto* good = std::get_if<Cap>(&reading)) {
    cap = good->value;
  }
  auto counted = count_agent_prs(runner, entry.path, entry.name, slug);
  if (!counted) {
    incomplete = true;
    return "  " + entry.name + ": could not ask: " + counted.error() + cap_text + "\n";
  }
  const AgentPrCount& c = *counted;
  // A cut-off list gives only a lower bound, so neither an age nor a valid cap is shown with it.
  if (c.incomplete) {
    return "  " + entry.name + ": \u2265" + std::to_string(c.count) +
           " agent PRs open (list truncated at " + std::to_string(kPrListLimit) + ")" + cap_text +
           "\n";
  }
  // Without open pull requests the project stays silent, unless its cap setting is unusable and
  // needs a line of its own.
  if (c.count == 0) {
    if (cap_text.empty()) return "";
    return "  " + entry.name + ": no agent PRs open" + cap_text + "\n";
  }
  // With a cap of 3, three open pull requests add "(cap 3 — full)" and two add "(cap 3)".
  if (cap) {
    cap_text = " (cap " + std::to_string(*cap) + (c.count >= *cap ? " \u2014 full)" : ")");
  }
  const std::string age = age_text(c.oldest.value_or(""), now);
  if (c.count == 1) return "  " + entry.name + ": 1 agent PR open, waiting " + age + cap_text + "\n";
  return "  " + entry.name + ": " + std::to_string(c.count) + " agent PRs open, oldest waiting " +
         age + cap_text + "\n";
}

}  // namespace

// The comma in the label term means either label in GitHub's search. Held and started issues are
// dropped afterwards by the filter, which is why `labels` is requested.
StatusQuery ready_query(std::string_view owner) {
  StatusQuery q;
  q.args = {"issues", "label:released,ready", "--owner", std::string(owner), "--state",
            "open"};
  q.fields = "labels";
  q.select = std::string(kSelectReady);
  return q;
}

// With a reviewer the queue holds the pull requests whose review is requested from that login.
// Without one it falls back to those with no review yet, hence the approximate note in
// status_text_board.
StatusQuery review_queue_query(std::string_view owner, const std::optional<std::string>& reviewer) {
  StatusQuery q;
  q.args = owner_open("prs", owner);
  q.args.push_back("--draft=false");
  if (reviewer) {
    q.args.insert(q.args.end(), {"--review-requested", *reviewer});
  } else {
    q.args.insert(q.args.end(), {"--review", "none"});
  }
  q.fields = "author,labels";
  q.select = std::string(kSelectReview);
  return q;
}

// Approval shows up as a review or as a label; the boards run this query and label_approved_query
// as one section, and gh_search drops the doubles.
StatusQuery review_approved_query(std::string_view owner) {
  StatusQuery q;
  q.args = owner_open("prs", owner);
  q.args.insert(q.args.end(), {"--review", "approved"});
  return q;
}

StatusQuery label_approved_query(std::string_view owner) {
  StatusQuery q;
  q.args = owner_open("prs", owner);
  q.args.insert(q.args.end(), {"--draft=false", "--label", "approved"});
  return q;
}

// One search covers issues and pull requests together, so the sixth column has to tell them apart.
StatusQuery waiting_on_you_query(std::string_view owner) {
  StatusQuery q;
  q.args = owner_open("issues", owner);
  q.args.insert(q.args.end(), {"--label", "needs-decision", "--include-prs"});
  q.fields = "isPullRequest";
  q.column = std::string(kKindColumn);
  return q;
}

// `since` bounds the merge time itself, so status_json_board does not add its --updated words to
// this query.
StatusQuery merged_query(std::string_view owner, std::string_view since) {
  StatusQuery q;
  q.args = {"prs", "--owner", std::string(owner), "--merged-at",
            ">=" + std::string(since)};
  q.fields = "closedAt";
  q.column = std::string(kClosedColumn);
  return q;
}

// A query with `labels` as its fields gets a --json list ending in "updatedAt,labels".
Args search_args(const StatusQuery& q) {
  Args args = q.args;
  args.insert(args.end(), q.extra_args.begin(), q.extra_args.end());
  std::string fields(kBaseFields);
  if (!q.fields.empty()) fields += "," + q.fields;
  args.insert(args.end(), {"--limit", std::to_string(kSearchLimit), "--json", fields, "--jq",
                           jq_program(q)});
  return args;
}

std::variant<SearchPage, std::string> read_search_answer(std::string_view output,
                                                         std::string_view select) {
  while (output.ends_with('\n')) output.remove_suffix(1);
  if (output.empty()) return search_error("nothing at all");
  const std::size_t count_at = output.find(kCountMark);
  // Text without either mark did not come from the jq program, so its first line serves as the
  // reason, such as "<html>" for an error page.
  if (count_at == std::string_view::npos && output.find(kRecordMark) == std::string_view::npos) {
    return search_error(first_line(output));
  }
  std::string announced;
  if (count_at != std::string_view::npos) {
    // The digits stay text so that a missing count remains distinct from a count of 0.
    for (std::size_t i = count_at + 1; i < output.size() && output[i] >= '0' && output[i] <= '9'; ++i) {
      announced.push_back(output[i]);
    }
  }
  const auto records = static_cast<std::size_t>(std::count(output.begin(), output.end(), kRecordMark));
  // Only an unfiltered search must send one record per result, so 3 announced and 2 sent is an
  // error there. With a filter, fewer records are normal.
  if (select == "." && std::to_string(records) != announced) {
    return search_error((announced.empty() ? std::string("no") : announced) +
                        " result(s) announced, " + std::to_string(records) + " record(s) sent");
  }
  SearchPage page;
  // The largest 64-bit value has 20 digits; a longer count is not parsed and leaves `full` false.
  if (!announced.empty() && announced.size() <= 20) {
    std::uint64_t n = 0;
    bool fits = true;
    for (char c : announced) {
      const auto d = static_cast<std::uint64_t>(c - '0');
      // Tested before multiplying, because unsigned arithmetic would wrap silently: n * 10 + d
      // fits exactly when n is at most (max - d) / 10.
      if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
        fits = false;
        break;
      }
      n = n * 10 + d;
    }
    // An announced 100 sets this even if the filter let two records through, since more matches
    // may lie beyond the limit.
    page.full = fits && n >= static_cast<std::uint64_t>(kSearchLimit);
  }
  std::size_t at = output.find(kRecordMark);
  while (at != std::string_view::npos) {
    // A record runs to the next mark rather than to the end of the line, so a line break inside a
    // title does not cut it.
    const std::size_t next = output.find(kRecordMark, at + 1);
    std::string_view record = output.substr(at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1);
    if (record.ends_with('\n')) record.remove_suffix(1);
    std::string columns[6];
    std::size_t column = 0;
    std::size_t start = 0;
    // A short record leaves its remaining columns empty; columns past the sixth are counted but
    // not stored.
    for (;;) {
      const std::size_t cut = record.find(kFieldMark, start);
      if (column < 6) columns[column] = std::string(record.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start));
      ++column;
      if (cut == std::string_view::npos) break;
      start = cut + 1;
    }
    page.items.push_back(BoardItem{std::move(columns[0]), std::move(columns[1]), std::move(columns[2]),
                                   std::move(columns[3]), std::move(columns[4]), std::move(columns[5])});
    at = next;
  }
  return page;
}

// A failure in a later query also discards the items already found, so part of a section is not
// passed off as the whole.
SectionResult gh_search(const Runner& runner, const std::vector<StatusQuery>& queries) {
  const sys::Gh gh(runner);
  SectionItems section;
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& query : queries) {
    auto run = gh.search(search_args(query));
    if (!run) return run.error().text();
    auto page = read_search_answer(*run, query.select);
    if (auto* error = std::get_if<std::string>(&page)) return std::move(*error);
    auto& found = std::get<SearchPage>(page);
    section.truncated = section.truncated || found.full;
    for (auto& item : found.items) {
      // Name and number identify an item because the boards' searches share one owner, and issues
      // and pull requests share one numbering. The key is copied before the item is moved; a pull
      // request approved both ways is kept from the first query.
      if (!seen.emplace(item.repo, item.number).second) continue;
      section.items.push_back(std::move(item));
    }
  }
  return section;
}

bool section_text(std::string& board, std::string_view heading, const SectionResult& result,
                  bool& incomplete) {
  board += std::string(heading) + ":\n";
  if (const auto* error = std::get_if<std::string>(&result)) {
    board += "  could not ask: " + *error + "\n";
    incomplete = true;
    return false;
  }
  const auto& section = std::get<SectionItems>(result);
  const std::string limit = std::to_string(kSearchLimit);
  // A section can be empty and truncated at once, when the filter drops every result of a full
  // page, so that case must not read as a plain none.
  if (section.items.empty()) {
    board += section.truncated ? "  (none among the first " + limit + " \u2014 there may be more)\n"
                               : std::string("  (none)\n");
    return false;
  }
  for (const auto& item : section.items) {
    board += "  " + item.repo + "#" + item.number + "  " + item.title + "\n";
  }
  if (section.truncated) board += "  (showing the first " + limit + " \u2014 there may be more)\n";
  return true;
}

namespace {

// The JSON board's members in the order written.
struct JsonItem {
  std::string repo;
  std::optional<record::Digits> number;
  std::string title;
  std::string url;
  std::string updated_at;
  // The sixth column, under the name of the section's own.
  std::optional<std::string> kind;
  std::optional<std::string> merged_at;
  static constexpr std::string_view kName = "StatusItem";
  static constexpr bool kObjectOnly = true;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("repo", record::Need::Required, s.repo);
    f("number", record::Need::Nullable, s.number);
    f("title", record::Need::Required, s.title);
    f("url", record::Need::Required, s.url);
    f("updated_at", record::Need::Required, s.updated_at);
    f("kind", record::Need::Omitted, s.kind);
    f("merged_at", record::Need::Omitted, s.merged_at);
  }
};

// An error says so, or the items.
struct JsonSection {
  // json_section fills this by position in one of two shapes: false with an error, or true with
  // `truncated` and `items`. A failed section therefore carries no item list that could be taken
  // for an empty one.
  bool ok = false;
  std::optional<std::string> error;
  std::optional<bool> truncated;
  std::optional<std::vector<JsonItem>> items;
  static constexpr std::string_view kName = "StatusSection";
  static constexpr bool kObjectOnly = true;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("ok", record::Need::Required, s.ok);
    f("error", record::Need::Omitted, s.error);
    f("truncated", record::Need::Omitted, s.truncated);
    f("items", record::Need::Omitted, s.items);
  }
};

// Only `merged` is optional, as it needs a `since`. status_json_board initialises this struct by
// position, so the order of the members matters there too.
struct JsonBoard {
  std::string owner;
  std::optional<std::string> since;
  std::string generated_at;
  JsonSection waiting_on_you;
  JsonSection approved;
  JsonSection waiting_for_review;
  JsonSection ready;
  std::optional<JsonSection> merged;
  static constexpr std::string_view kName = "StatusBoard";
  static constexpr bool kObjectOnly = true;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("owner", record::Need::Required, s.owner);
    f("since", record::Need::Nullable, s.since);
    f("generated_at", record::Need::Required, s.generated_at);
    f("waiting_on_you", record::Need::Required, s.waiting_on_you);
    f("approved", record::Need::Required, s.approved);
    f("waiting_for_review", record::Need::Required, s.waiting_for_review);
    f("ready", record::Need::Required, s.ready);
    f("merged", record::Need::Omitted, s.merged);
  }
};

// `extra` is the member the sixth column goes to, when the section has one.
JsonSection json_section(const SectionResult& result, std::optional<std::string> JsonItem::*extra,
                         bool& incomplete) {
  if (const auto* error = std::get_if<std::string>(&result)) {
    incomplete = true;
    return {false, *error, std::nullopt, std::nullopt};
  }
  const auto& section = std::get<SectionItems>(result);
  std::vector<JsonItem> items;
  for (const BoardItem& item : section.items) {
    // The reference is used before the next emplace_back, which may move the items.
    JsonItem& written = items.emplace_back(
        JsonItem{item.repo, record::digits(item.number), item.title, item.url, item.updated_at, {}, {}});
    if (extra) written.*extra = item.extra;
  }
  return {true, std::nullopt, section.truncated, std::move(items)};
}

}  // namespace

// Division drops the remainder: 86399 seconds give 23h and 86400 give 1d. A time ahead of `now`
// lands in the minutes branch and comes out negative, 1800 seconds ahead as -30m.
std::string age_text(std::string_view time, TimePoint now) {
  auto at = parse_rfc3339(time);
  if (!at) return "?";
  using namespace std::chrono;
  const auto s = duration_cast<seconds>(duration_cast<nanoseconds>(now.time_since_epoch()) - *at).count();
  if (s < 3600) return std::to_string(s / 60) + "m";
  if (s >= 86400) return std::to_string(s / 86400) + "d";
  return std::to_string(s / 3600) + "h";
}

StatusBoard status_text_board(std::string_view owner, const std::optional<std::string>& reviewer,
                        const std::string& projects, TimePoint now, const Context& ctx) {
  const Runner& runner = ctx.runner;
  StatusBoard board;
  // The note follows only when an item was listed; an empty or failed section has nothing to
  // qualify.
  if (section_text(board.text, "ready to pick up", gh_search(runner, {ready_query(owner)}), board.incomplete)) {
    board.text += "  (blocked issues are counted here \u2014 the developer skips them)\n";
  }
  section_text(board.text, "waiting for review", gh_search(runner, {review_queue_query(owner, reviewer)}),
               board.incomplete);
  if (!reviewer) {
    board.text += "  (approximate \u2014 set QMR_REVIEWER to your reviewer login for the exact queue)\n";
  }
  section_text(board.text, "approved, waiting for merge",
               gh_search(runner, {review_approved_query(owner), label_approved_query(owner)}),
               board.incomplete);
  section_text(board.text, "waiting on you", gh_search(runner, {waiting_on_you_query(owner)}),
               board.incomplete);

  // GitHub logins ignore case, so both sides are lowered before they are compared; a slug of
  // "Acme/web" belongs to "acme".
  const std::string wanted = text::to_lower(owner);
  bool heading = false;
  bool lines = false;
  for (const auto& entry : project_entries(projects)) {
    if (!sys::is_folder(entry.path) || !has_entry(entry.path + "/.git") ||
        !sys::is_file(entry.path + "/AGENTS.md"))
      continue;
    const auto slug = origin_github_slug(ctx.git(entry.path));
    if (!slug) continue;
    if (text::to_lower(std::string_view(*slug).substr(0, slug->find('/'))) != wanted) continue;
    // The heading waits for the first matching project, so an owner with no local project gets no
    // such section. A matching project may still give an empty line, which is why `lines` is
    // tracked apart for the closing "(none)".
    if (!heading) {
      board.text += "agent PRs open:\n";
      heading = true;
    }
    const std::string line = agent_pr_line(runner, entry, *slug, now, board.incomplete);
    if (!line.empty()) lines = true;
    board.text += line;
  }
  if (heading && !lines) board.text += "  (none)\n";
  return board;
}

StatusBoard status_json_board(std::string_view owner, const std::optional<std::string>& since,
                        const std::optional<std::string>& reviewer, TimePoint now,
                        const Runner& runner) {
  // Works on its own copy of the query; without a `since` the query comes back unchanged.
  auto with_since = [&](StatusQuery q) {
    if (since) q.extra_args = {"--updated", ">=" + *since};
    return q;
  };
  StatusBoard board;
  // The four empty sections hold `ok` false until the assignments below replace them.
  JsonBoard written{std::string(owner), since, utc_time_text(now), {}, {}, {}, {}, std::nullopt};
  written.waiting_on_you = json_section(gh_search(runner, {with_since(waiting_on_you_query(owner))}),
                                        &JsonItem::kind, board.incomplete);
  written.approved = json_section(gh_search(runner, {with_since(review_approved_query(owner)),
                                                     with_since(label_approved_query(owner))}),
                                  nullptr, board.incomplete);
  written.waiting_for_review = json_section(
      gh_search(runner, {with_since(review_queue_query(owner, reviewer))}), nullptr, board.incomplete);
  written.ready =
      json_section(gh_search(runner, {with_since(ready_query(owner))}), nullptr, board.incomplete);
  if (since) {
    written.merged = json_section(gh_search(runner, {merged_query(owner, *since)}), &JsonItem::merged_at,
                                  board.incomplete);
  }
  board.text = record::write(written) + "\n";
  return board;
}

}  // namespace qmr
