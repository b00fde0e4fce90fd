#pragma once
// What the checks before an append need of the board: the task ids, the announced actors
// and the highest counter. They are remembered per repository with the listing of
// refs/qmr/ they hold for, and an append moves them on to the listing it leaves, so that
// the next append need not read a board it only added one line to. A cache only: when it
// is missing or of another listing, the board is read.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/provider/git/board.h"

namespace qmr {

struct AppendFacts {
  std::vector<std::string> tasks;   // ids, in the board's order
  std::vector<std::string> actors;  // announced actor ids, sorted
  std::optional<uint64_t> highest_counter;
  friend bool operator==(const AppendFacts&, const AppendFacts&) = default;
};

// The facts of a board. Remember them only when the board cannot read differently next
// time: no log it could not read, no replaced log whose notice is still to be told.
AppendFacts append_facts(const Board& board);

// The file for the repository of `dir` in the remembered boards' folder.
std::string append_facts_file(const std::string& folder, const std::string& dir);

// The facts remembered for this repository and exactly this listing; none otherwise.
std::optional<AppendFacts> load_append_facts(const std::string& folder, const std::string& dir,
                                             const std::string& listing);
// A failure only leaves the memory older than it could be.
void save_append_facts(const std::string& folder, const std::string& dir,
                       const std::string& listing, const AppendFacts& facts);

// The listing (as list_board_refs gives it) after `ref` moved from `old_tip` to
// `new_tip`; none when the listing does not show the ref at `old_tip`.
std::optional<std::string> moved_listing(const std::string& listing, const std::string& ref,
                                         const std::string& old_tip, const std::string& new_tip);

// The tip a listing shows for the ref; none when the ref is not listed.
std::optional<std::string> listed_tip(const std::string& listing, const std::string& ref);

// The bytes of the file, and the facts out of them (none when they are not facts of this
// repository and listing).
std::string append_facts_bytes(const std::string& repository, const std::string& listing,
                               const AppendFacts& facts);
std::optional<AppendFacts> append_facts_from_bytes(std::string_view bytes,
                                                   const std::string& repository,
                                                   const std::string& listing);

}  // namespace qmr
