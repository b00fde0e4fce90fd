/*
 * Boils a board down to its task ids, actor ids and highest counter and keeps them as one JSON
 * object, tied to a repository and a ref listing. Saving writes the output of append_facts_bytes
 * to the path from append_facts_file; loading reads that path and passes the bytes to
 * append_facts_from_bytes, which yields nothing unless format, repository and listing all match.
 * listed_tip and moved_listing work on the listing text itself, one "tip ref" line at a time.
 */
#include "core/provider/git/append_facts.h"

#include <algorithm>
#include <filesystem>

#include "core/json.h"
#include "core/record.h"
#include "core/provider/git/append.h"
#include "core/provider/git/board_memory.h"
#include "core/provider/git/tips.h"
#include "core/sys/files.h"

namespace qmr {
namespace {

// A file with another number loads as no facts, so raise this whenever the members change shape or
// meaning.
constexpr uint32_t kFormat = 1;

// One item that is not a string refuses the whole list, since a shortened list would pass for a
// complete one. An empty array is a valid empty list; a missing member is not.
std::optional<std::vector<std::string>> texts(const json::Value* list) {
  if (list == nullptr || !list->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const json::Value& item : list->items) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.str);
  }
  return out;
}

// The file's members in the order written.
struct FactsFile {
  uint32_t format = kFormat;
  std::string repository;
  std::string listing;
  std::vector<std::string> tasks;
  std::vector<std::string> actors;
  std::optional<uint64_t> highest_counter;
  static constexpr std::string_view kName = "AppendFacts";
  static constexpr bool kObjectOnly = true;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("format", record::Need::Required, s.format);
    f("repository", record::Need::Required, s.repository);
    f("listing", record::Need::Required, s.listing);
    f("tasks", record::Need::Required, s.tasks);
    f("actors", record::Need::Required, s.actors);
    f("highest_counter", record::Need::Nullable, s.highest_counter);
  }
};

}  // namespace

AppendFacts append_facts(const Board& board) {
  AppendFacts facts;
  for (const Task& t : board.tasks) facts.tasks.push_back(t.id);
  for (const auto& [id, entry] : board.actors) facts.actors.push_back(id);
  // The actors come out of an unordered map; unsorted, equal boards could give facts that differ
  // under == and in their bytes.
  std::sort(facts.actors.begin(), facts.actors.end());
  facts.highest_counter = board.highest_counter;
  return facts;
}

std::string append_facts_file(const std::string& folder, const std::string& dir) {
  std::string board = board_file_name(folder, dir);
  // The last six characters of the board file's name give way to .append, so this count has to
  // follow the ending board_file_name uses.
  return board.substr(0, board.size() - 6) + ".append";
}

std::string append_facts_bytes(const std::string& repository, const std::string& listing,
                               const AppendFacts& facts) {
  // Filled by position, and repository and listing are both strings: swapped, they would still
  // compile, but no load would match.
  return record::write(FactsFile{kFormat, repository, listing, facts.tasks, facts.actors,
                                 facts.highest_counter}) +
         "\n";
}

std::optional<AppendFacts> append_facts_from_bytes(std::string_view bytes,
                                                   const std::string& repository,
                                                   const std::string& listing) {
  auto parsed = json::parse(bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Value* format = parsed->find("format");
  const json::Value* named_repository = parsed->find("repository");
  const json::Value* named_listing = parsed->find("listing");
  if (format == nullptr || format->kind != json::Kind::Unsigned || format->u != kFormat)
    return std::nullopt;
  if (named_repository == nullptr || !named_repository->is_string() ||
      named_repository->str != repository)
    return std::nullopt;
  if (named_listing == nullptr || !named_listing->is_string() || named_listing->str != listing)
    return std::nullopt;
  auto tasks = texts(parsed->find("tasks"));
  auto actors = texts(parsed->find("actors"));
  const json::Value* counter = parsed->find("highest_counter");
  // A missing counter refuses the file, while an explicit null is valid and means there is no
  // highest counter.
  if (!tasks || !actors || counter == nullptr) return std::nullopt;
  AppendFacts facts{std::move(*tasks), std::move(*actors), std::nullopt};
  if (counter->kind == json::Kind::Unsigned) {
    facts.highest_counter = counter->u;
  } else if (!counter->is_null()) {
    return std::nullopt;
  }
  return facts;
}

std::optional<AppendFacts> load_append_facts(const std::string& folder, const std::string& dir,
                                             const std::string& listing) {
  auto bytes = sys::read_small_file(append_facts_file(folder, dir));
  if (!bytes) return std::nullopt;
  return append_facts_from_bytes(*bytes, shared_repository(dir), listing);
}

void save_append_facts(const std::string& folder, const std::string& dir,
                       const std::string& listing, const AppendFacts& facts) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // create_directories also returns false for a folder that already exists, so the error code
  // decides and not the return value.
  if (!ec)
    (void)sys::replace_file(append_facts_file(folder, dir),
                            append_facts_bytes(shared_repository(dir), listing, facts));
}

std::optional<std::string> listed_tip(const std::string& listing, const std::string& ref) {
  // The space in front and the line's end bound the name on both sides: refs/qmr/log/ab is not
  // found in the line of refs/qmr/log/abc.
  const std::string tail = " " + ref;
  for (std::size_t at = 0; at < listing.size();) {
    std::size_t end = listing.find('\n', at);
    if (end == std::string::npos) end = listing.size();
    std::string_view line(listing.data() + at, end - at);
    if (line.size() > tail.size() && line.ends_with(tail))
      return std::string(line.substr(0, line.size() - tail.size()));
    at = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> moved_listing(const std::string& listing, const std::string& ref,
                                         const std::string& old_tip, const std::string& new_tip) {
  const std::string line = old_tip + " " + ref;
  for (std::size_t at = 0; at < listing.size();) {
    std::size_t end = listing.find('\n', at);
    if (end == std::string::npos) end = listing.size();
    // Only a whole-line match counts. Skipping old_tip's length from the line's start lands on the
    // space before the ref, so the ref and all later lines are kept as they were.
    if (listing.compare(at, end - at, line) == 0)
      return listing.substr(0, at) + new_tip + listing.substr(at + old_tip.size());
    at = end + 1;
  }
  return std::nullopt;
}

}  // namespace qmr
