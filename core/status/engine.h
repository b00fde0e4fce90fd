#pragma once
// The status board: where work waits across one GitHub owner's repositories. Every
// section is one or two searches run through gh, whose jq program packs the results into
// separator-delimited records that are read back here.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/context.h"
#include "core/sys/runner.h"
#include "core/timefmt.h"

namespace qmr {

inline constexpr int kSearchLimit = 100;

// One search: the words after `gh`, further JSON fields, a jq filter every result passes,
// the jq expression of a sixth column, and words appended after the search's own.
struct StatusQuery {
  Args args;
  std::string fields;
  std::string select = ".";
  std::string column = "\"\"";
  Args extra_args;
};

struct BoardItem {
  std::string repo;
  std::string number;
  std::string title;
  std::string url;
  std::string updated_at;
  std::string extra;
  friend bool operator==(const BoardItem&, const BoardItem&) = default;
};

struct SectionItems {
  std::vector<BoardItem> items;
  bool truncated = false;
};
// The items, or the one-line reason the section could not be asked.
using SectionResult = std::variant<SectionItems, std::string>;

StatusQuery ready_query(std::string_view owner);
StatusQuery review_queue_query(std::string_view owner, const std::optional<std::string>& reviewer);
StatusQuery review_approved_query(std::string_view owner);
StatusQuery label_approved_query(std::string_view owner);
StatusQuery waiting_on_you_query(std::string_view owner);
StatusQuery merged_query(std::string_view owner, std::string_view since);

// The words of a query after "gh search".
Args search_args(const StatusQuery& query);

// The items of one search's answer (its standard output), or the reason it cannot be
// read; `full` tells whether the search came back with the whole limit.
struct SearchPage {
  std::vector<BoardItem> items;
  bool full = false;
};
std::variant<SearchPage, std::string> read_search_answer(std::string_view output,
                                                         std::string_view select);

// Runs the searches one after the other and merges their items; the first failure is
// the section's answer.
SectionResult gh_search(const Runner& runner, const std::vector<StatusQuery>& queries);

// Appends the section; true when it listed an item. An error sets `incomplete`.
bool section_text(std::string& board, std::string_view heading, const SectionResult& result,
                  bool& incomplete);

// "59m", "23h", "1d": how long ago an RFC 3339 time was; "?" for a text that is no time.
std::string age_text(std::string_view time, TimePoint now);

struct StatusBoard {
  std::string text;
  bool incomplete = false;
};

StatusBoard status_text_board(std::string_view owner, const std::optional<std::string>& reviewer,
                        const std::string& projects, TimePoint now, const Context& ctx);
StatusBoard status_json_board(std::string_view owner, const std::optional<std::string>& since,
                        const std::optional<std::string>& reviewer, TimePoint now,
                        const Runner& runner);

}  // namespace qmr
