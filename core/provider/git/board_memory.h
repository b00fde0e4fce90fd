#pragma once
// The remembered board: the board folded by the last full read, kept in the user's cache
// folder with the listing of refs/qmr/ it was folded from, so that a read that finds
// every ref where it was costs the listing and this file instead of every log. A cache
// only: when it is missing, unreadable, of another repository or another listing, the
// board is read from the logs. The notes, changes and moves of the tasks, the bulk of a
// large board, come last and are read only by those who ask for them.
#include <optional>
#include <string>
#include <unordered_map>

#include "core/provider/git/board.h"
#include "core/provider/git/logs.h"
#include "core/provider/git/tips.h"

namespace qmr {

// The file for the repository of `dir` in `folder`. Every worktree of one repository
// shares its refs, so they share the file too.
std::string board_file_name(const std::string& folder, const std::string& dir);

// How much of a remembered board a reader needs: all of it, or all but the notes, changes
// and moves of the tasks (left empty).
enum class BoardNeed { Whole, Summary };

// The board remembered for this repository and exactly this listing; none otherwise.
std::optional<Board> load_board(const std::string& folder, const std::string& dir,
                                const std::string& listing, BoardNeed need = BoardNeed::Whole);

// Remembers the board for the listing. Only a board whose every log verified without a
// notice is kept: an unreadable log may read next time, and a notice is said once.
// A failure only leaves the memory older than it could be.
void save_board(const std::string& folder, const std::string& dir, const std::string& listing,
                const Board& board);

// Remembers the board a read after growth folded onto the summary of the board remembered
// for the listing `before`: `board` is whole but for the tasks' notes, changes and moves,
// of which it holds only what the logs gained. Those go to a file beside the board's that
// only grows, so that such a read writes what changed instead of the whole board. False,
// with the memory as it was or spoilt (never mistaken), when it cannot be kept that way:
// the board must then be saved whole.
bool save_grown_board(const std::string& folder, const std::string& dir,
                      const std::string& before, const std::string& listing, const Board& board);

// The bytes of the file, and the board out of them (none when they are not one, for this
// repository and listing).
std::string board_bytes(const std::string& repository, const std::string& listing,
                        const Board& board);
std::optional<Board> board_from_bytes(std::string_view bytes, const std::string& repository,
                                      const std::string& listing,
                                      BoardNeed need = BoardNeed::Whole);

// The events of the last full read, log by log, kept beside its board so that a read that
// finds some logs grown reads only what they gained: per log where it was read from, the
// tips memory's entry it was verified with, and every line of its chunks, each followed by
// a line feed. The lines of each log are a file of their own, named in the memory with
// their size and hash, so that a read loads and writes only the lines of the logs that
// moved, and a log that grew has its lines file appended to.
struct RememberedLog {
  ReadLog read;
  Verified verified;
  uint64_t size = 0;  // of the lines
  std::string hash;   // of the lines
  std::string lines;  // loaded by load_log_lines
  // The hash's working state after the lines, so that a log that grew has its hash taken
  // on from there instead of over every line again.
  std::string hash_state;
};
struct RememberedLogs {
  std::string listing;
  std::vector<RememberedLog> logs;
};

// The remembered logs of this repository, whatever listing they were read from, without
// their lines.
std::optional<RememberedLogs> load_logs_memory(const std::string& folder, const std::string& dir);

// Fills in the log's lines from its file; false when that file does not hold what the
// memory says it does.
bool load_log_lines(const std::string& folder, const std::string& dir, RememberedLog& log);

// Remembers the logs of a read that found every log readable and no notice, with the
// tips memory's entry of each (`verified`, in the order of `logs.logs`).
void save_logs_memory(const std::string& folder, const std::string& dir,
                      const std::string& listing, const LogsRead& logs,
                      const std::vector<Verified>& verified);

// Remembers logs moved on from a memory of this repository: the lines of the logs named in
// `gained` were the log's lines until now (its size, hash and hash state say what they
// were) and grow by those bytes; the others' lines files stay as they are. The lines
// themselves need not be loaded: they are read only when a file must be written whole.
void save_remembered_logs(const std::string& folder, const std::string& dir, RememberedLogs logs,
                          const std::unordered_map<std::string, std::string>& gained);

// The bytes of the memory's file (the logs' lines are not in it; their sizes and hashes
// are), and what they hold (none when they are not one, for this repository).
std::string logs_memory_bytes(const std::string& repository, const RememberedLogs& logs);
std::optional<RememberedLogs> logs_memory_from_bytes(std::string_view bytes,
                                                     const std::string& repository);
// The hash a log's lines are named with.
std::string lines_hash(std::string_view lines);

// The folder of the remembered boards beside the tips memory's folder.
std::string boards_folder(const std::string& tips_folder);

}  // namespace qmr
