#include "core/provider/git/board_memory.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <type_traits>

#include "core/provider/git/tips.h"
#include "core/siphash.h"
#include "core/sys/files.h"
#include "core/text.h"

namespace qmr {
namespace {

// The file: this first line, the length of the head, the head, a hash of all that, then
// the tail. The head holds the repository, the listing, the tail's hash and every part of
// the board but the tasks' notes, changes and moves, which make the tail; so a list reads
// and checks the head alone, and no file cut short or changed by anything but this writer
// is ever read as a board.
constexpr std::string_view kMagic = "qmr remembered board 3\n";

// Each record's members, in the file's order. One list serves writing and reading.
template <class IO> void fields(IO& io, Actor& v) { io(v.id), io(v.role); }
template <class IO> void fields(IO& io, Task& v) {
  io(v.id), io(v.reference), io(v.title), io(v.description), io(v.state), io(v.author),
      io(v.created_at), io(v.assignee), io(v.marks), io(v.blocked_by);
}
template <class IO> void fields(IO& io, Note& v) {
  io(v.author), io(v.written_at), io(v.text), io(v.about);
}
template <class IO> void fields(IO& io, Change& v) { io(v.branch), io(v.commit), io(v.summary); }
template <class IO> void fields(IO& io, MoveRecord& v) {
  io(v.at), io(v.by), io(v.reason), io(v.state);
}
template <class IO> void fields(IO& io, RequestRecord& v) {
  io(v.id), io(v.task), io(v.branch), io(v.commit), io(v.summary), io(v.asked_of),
      io(v.asked_of_role);
}
template <class IO> void fields(IO& io, StandingVerdict& v) {
  io(v.verdict), io(v.text), io(v.request), io(v.actor), io(v.at), io(v.sig);
}
template <class IO> void fields(IO& io, ActorEntry& v) { io(v.public_key), io(v.machine), io(v.role); }
template <class IO> void fields(IO& io, Objection& v) { io(v.tag), io(v.payload); }
template <class IO> void fields(IO& io, EventKind& v) { io(v.id), io(v.other); }
template <class IO> void fields(IO& io, json::Member& v) { io(v.key), io(v.key_end), io(v.value); }
template <class IO> void fields(IO& io, json::Value& v) {
  // Values nest; a file could nest them deeper than any stack.
  if (!io.enter()) return;
  io(v.kind), io(v.boolean), io(v.u), io(v.i), io(v.f), io(v.str), io(v.items), io(v.members),
      io(v.begin), io(v.end);
  io.leave();
}
template <class IO> void fields(IO& io, Event& v) {
  io(v.v), io(v.id), io(v.kind), io(v.task), io(v.actor), io(v.counter), io(v.at), io(v.body);
}
template <class IO> void fields(IO& io, ReadChunk& v) { io(v.name), io(v.object), io(v.lines); }
template <class IO> void fields(IO& io, ReadLog& v) { io(v.ref), io(v.tip), io(v.chunks); }
template <class IO> void fields(IO& io, Verified& v) {
  io(v.tip), io(v.order), io(v.last_version), io(v.notice);
}
template <class IO> void fields(IO& io, RememberedLog& v) {
  io(v.read), io(v.verified), io(v.size), io(v.hash), io(v.hash_state);
}
template <class IO> void fields(IO& io, BoardObjection& v) { io(v.objection), io(v.event); }
template <class IO> void fields(IO& io, FoldKey& v) { io(v.counter), io(v.at), io(v.actor), io(v.id); }
template <class IO> void head_fields(IO& io, Board& v) {
  io(v.tasks), io(v.request_order), io(v.objections), io(v.unreadable_logs),
      io(v.rewritten_logs), io(v.requests), io(v.offered_by), io(v.integrated_by_task),
      io(v.standing_verdicts), io(v.actors), io(v.activity), io(v.highest_counter),
      io(v.last_folded), io(v.rekeyed);
}
template <class IO> void tail_fields(IO& io, Board& v) {
  io(v.notes_by_task), io(v.changes_by_task), io(v.moves_by_task);
}

// The logs' file: this first line, the repository, the listing, the logs, then a hash of
// all that. Each log's lines are in a file of their own beside it.
constexpr std::string_view kLogsMagic = "qmr remembered logs 3\n";

// The largest value of each enumeration.
constexpr TaskState last_of(TaskState) { return TaskState::Paused; }
constexpr Marking last_of(Marking) { return Marking::ReportWanted; }
constexpr Verdict last_of(Verdict) { return Verdict::Changes; }
constexpr Objection::Tag last_of(Objection::Tag) { return Objection::Tag::UnknownKind; }
constexpr EventKind::Id last_of(EventKind::Id) { return EventKind::Id::Other; }
constexpr json::Kind last_of(json::Kind) { return json::Kind::Object; }

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> struct is_vector : std::false_type {};
template <class T> struct is_vector<std::vector<T>> : std::true_type {};
template <class T> struct is_map : std::false_type {};
template <class T> struct is_map<std::map<std::string, T>> : std::true_type {};
template <class T> struct is_map<std::unordered_map<std::string, T>> : std::true_type {};

class Writer {
 public:
  std::string bytes;

  template <class T> void operator()(const T& v) {
    if constexpr (std::is_same_v<T, std::string>) {
      number(v.size());
      bytes += v;
    } else if constexpr (std::is_enum_v<T>) {
      number(static_cast<uint64_t>(v));
    } else if constexpr (std::is_same_v<T, bool>) {
      number(v ? 1 : 0);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
      int64_t n = v;
      number(n < 0 ? ~(static_cast<uint64_t>(n) << 1) : static_cast<uint64_t>(n) << 1);
    } else if constexpr (std::is_integral_v<T>) {
      number(v);
    } else if constexpr (std::is_same_v<T, double>) {
      char raw[sizeof v];
      std::memcpy(raw, &v, sizeof v);
      bytes.append(raw, sizeof raw);
    } else if constexpr (is_optional<T>::value) {
      (*this)(v.has_value());
      if (v) (*this)(*v);
    } else if constexpr (is_vector<T>::value) {
      number(v.size());
      for (const auto& item : v) (*this)(item);
    } else if constexpr (std::is_same_v<T, NoteList>) {
      // Written as the list of notes it stands for.
      number(v.size());
      for (const Note& note : v) (*this)(note);
    } else if constexpr (is_map<T>::value) {
      // In key order: equal boards make equal files, however their maps were filled.
      std::vector<const typename T::value_type*> entries;
      entries.reserve(v.size());
      for (const auto& entry : v) entries.push_back(&entry);
      std::sort(entries.begin(), entries.end(),
                [](const auto* a, const auto* b) { return a->first < b->first; });
      number(v.size());
      for (const auto* entry : entries) (*this)(entry->first), (*this)(entry->second);
    } else {
      // Writing only reads the record; the member list is shared with the reader.
      fields(*this, const_cast<T&>(v));
    }
  }
  bool enter() { return true; }
  void leave() {}

  // Public for a writer that puts a long text together itself: its size, then its bytes.
  void number(uint64_t n) {
    while (n >= 0x80) {
      bytes += static_cast<char>((n & 0x7f) | 0x80);
      n >>= 7;
    }
    bytes += static_cast<char>(n);
  }
};

class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}
  // Read well, every byte.
  bool ok() const { return ok_ && rest_.empty(); }
  // Read well so far; what is left.
  bool good() const { return ok_; }
  std::string_view rest() const { return rest_; }

  template <class T> void operator()(T& v) {
    if (!ok_) return;
    if constexpr (std::is_same_v<T, std::string>) {
      uint64_t size = number();
      if (size > rest_.size()) return fail();
      v.assign(rest_.substr(0, size));
      rest_.remove_prefix(size);
    } else if constexpr (std::is_enum_v<T>) {
      uint64_t n = number();
      if (n > static_cast<uint64_t>(last_of(T{}))) return fail();
      v = static_cast<T>(n);
    } else if constexpr (std::is_same_v<T, bool>) {
      uint64_t n = number();
      if (n > 1) return fail();
      v = n == 1;
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
      uint64_t n = number();
      v = static_cast<T>((n & 1) ? ~(n >> 1) : (n >> 1));
    } else if constexpr (std::is_integral_v<T>) {
      uint64_t n = number();
      if (n > std::numeric_limits<T>::max()) return fail();
      v = static_cast<T>(n);
    } else if constexpr (std::is_same_v<T, double>) {
      if (rest_.size() < sizeof v) return fail();
      std::memcpy(&v, rest_.data(), sizeof v);
      rest_.remove_prefix(sizeof v);
    } else if constexpr (is_optional<T>::value) {
      bool present = false;
      (*this)(present);
      v.reset();
      if (!present) return;
      v.emplace();
      (*this)(*v);
    } else if constexpr (is_vector<T>::value) {
      uint64_t count = number();
      // Every item takes at least one byte, so a count beyond the rest is no count.
      if (count > rest_.size()) return fail();
      v.clear();
      v.reserve(count);
      for (uint64_t i = 0; i < count && ok_; ++i) (*this)(v.emplace_back());
    } else if constexpr (std::is_same_v<T, NoteList>) {
      uint64_t count = number();
      if (count > rest_.size()) return fail();
      v.clear();
      for (uint64_t i = 0; i < count && ok_; ++i) {
        Note note;
        (*this)(note);
        if (ok_) v.push_back(note);
      }
    } else if constexpr (is_map<T>::value) {
      uint64_t count = number();
      if (count > rest_.size()) return fail();
      v.clear();
      if constexpr (!std::is_same_v<T, std::map<std::string, typename T::mapped_type>>)
        v.reserve(count);
      for (uint64_t i = 0; i < count && ok_; ++i) {
        std::string key;
        (*this)(key);
        typename T::mapped_type item;
        (*this)(item);
        if (ok_ && !v.emplace(std::move(key), std::move(item)).second) return fail();
      }
    } else {
      fields(*this, v);
    }
  }
  bool enter() {
    if (++depth_ > 256) fail();
    return ok_;
  }
  void leave() { --depth_; }

 private:
  void fail() { ok_ = false; }
  uint64_t number() {
    uint64_t n = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (rest_.empty()) break;
      auto byte = static_cast<unsigned char>(rest_.front());
      rest_.remove_prefix(1);
      if (shift == 63 && byte > 1) break;
      n |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if (!(byte & 0x80)) return n;
    }
    fail();
    return 0;
  }

  std::string_view rest_;
  bool ok_ = true;
  int depth_ = 0;
};

// Every file here is a cache that its reader checks whole (hashes, the repository, the
// listing): a crash can leave one older or unreadable, never taken for what it is not. So
// none is flushed to the disk, which cost a read after growth as much as its git run.
bool keep_file(const std::string& path, std::string_view bytes) {
  return sys::replace_file(path, bytes, std::nullopt, sys::Flush::No).ok();
}

std::string hash_hex(uint64_t value) {
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(value));
  return hash;
}

std::string hash_text(std::string_view bytes) { return hash_hex(siphash13(0, 0, bytes)); }

}  // namespace

std::string boards_folder(const std::string& tips_folder) {
  return (std::filesystem::path(tips_folder).parent_path() / "boards").string();
}

std::string board_file_name(const std::string& folder, const std::string& dir) {
  // Named as the tips memory names its files, after the shared repository.
  std::string tips = tips_file_name(folder, dir);
  return tips.substr(0, tips.size() - 5) + ".board";
}

namespace {

std::string logs_memory_file(const std::string& folder, const std::string& dir) {
  std::string board = board_file_name(folder, dir);
  return board.substr(0, board.size() - 6) + ".logs";
}

}  // namespace

namespace {

// A piece of the tasks' notes, changes and moves kept in the tail file: its size and hash.
struct Segment {
  uint64_t size = 0;
  std::string hash;
};
template <class IO> void fields(IO& io, Segment& v) { io(v.size), io(v.hash); }

// After this many pieces in the tail file a read after growth writes the whole board again.
constexpr std::size_t kMostSegments = 64;

std::string file_bytes(const std::string& repository, const std::string& listing,
                       const Board& board, std::string_view tail,
                       const std::vector<Segment>& appended) {
  // Writing only reads the board; the member lists are shared with the reader.
  Board& parts = const_cast<Board&>(board);
  Writer head;
  head(repository);
  head(listing);
  head(hash_text(tail));
  head(appended);
  head_fields(head, parts);
  Writer out;
  out.bytes = kMagic;
  // Made once at its size: grown step by step, a large board's tail would be copied
  // into ever larger buffers while the tail itself is held too.
  out.bytes.reserve(kMagic.size() + 10 + head.bytes.size() + 16 + tail.size());
  out(static_cast<uint64_t>(head.bytes.size()));
  out.bytes += head.bytes;
  out.bytes += hash_text(out.bytes);
  out.bytes += tail;
  return std::move(out.bytes);
}

std::string tail_bytes(const Board& board) {
  Writer tail;
  tail_fields(tail, const_cast<Board&>(board));
  return std::move(tail.bytes);
}

// Where the head's hash ends, when the bytes begin like a file of this writer (the head
// itself may lie beyond them).
std::optional<std::size_t> head_end(std::string_view bytes) {
  if (bytes.substr(0, kMagic.size()) != kMagic) return std::nullopt;
  Reader lead(bytes.substr(kMagic.size()));
  uint64_t size = 0;
  lead(size);
  // No head is that long; the sum below must not wrap.
  if (!lead.good() || size > std::numeric_limits<std::size_t>::max() / 4) return std::nullopt;
  return bytes.size() - lead.rest().size() + size + 16;
}

// A file's head: the board without its tail, the tail's hash and the pieces in the tail
// file that come after the tail the file holds.
struct Head {
  Board board;
  std::string tail_hash;
  std::vector<Segment> appended;
  std::size_t end = 0;  // where the file's own tail begins
};

std::optional<Head> read_head(std::string_view bytes, const std::string& repository,
                              const std::string& listing) {
  auto end = head_end(bytes);
  if (!end || *end > bytes.size()) return std::nullopt;
  std::string_view signed_part = bytes.substr(0, *end - 16);
  if (hash_text(signed_part) != bytes.substr(signed_part.size(), 16)) return std::nullopt;
  Reader lead(signed_part.substr(kMagic.size()));
  uint64_t size = 0;
  lead(size);
  Reader in(lead.rest());
  Head head;
  head.end = *end;
  std::string named_repository, named_listing;
  in(named_repository);
  in(named_listing);
  in(head.tail_hash);
  if (!in.good() || named_repository != repository || named_listing != listing) return std::nullopt;
  in(head.appended);
  head_fields(in, head.board);
  if (!in.ok()) return std::nullopt;
  return head;
}

// Adds a piece's notes, changes and moves after the board's own.
bool add_tail(Board& board, std::string_view bytes) {
  Board piece;
  Reader in(bytes);
  tail_fields(in, piece);
  if (!in.ok()) return false;
  auto add = [](auto& into, auto& from) {
    for (auto& [task, items] : from) {
      auto& kept = into[task];
      for (auto&& item : items) kept.push_back(std::move(item));
    }
  };
  add(board.notes_by_task, piece.notes_by_task);
  add(board.changes_by_task, piece.changes_by_task);
  add(board.moves_by_task, piece.moves_by_task);
  return true;
}

std::string tail_file_name(const std::string& folder, const std::string& dir) {
  std::string board = board_file_name(folder, dir);
  return board.substr(0, board.size() - 6) + ".tail";
}

}  // namespace

std::string board_bytes(const std::string& repository, const std::string& listing,
                        const Board& board) {
  return file_bytes(repository, listing, board, tail_bytes(board), {});
}

std::optional<Board> board_from_bytes(std::string_view bytes, const std::string& repository,
                                      const std::string& listing, BoardNeed need) {
  auto head = read_head(bytes, repository, listing);
  if (!head) return std::nullopt;
  if (need == BoardNeed::Summary) return std::move(head->board);
  // The pieces in the tail file are for load_board to add.
  if (!head->appended.empty()) return std::nullopt;
  std::string_view tail = bytes.substr(head->end);
  if (hash_text(tail) != head->tail_hash) return std::nullopt;
  Reader rest(tail);
  tail_fields(rest, head->board);
  if (!rest.ok()) return std::nullopt;
  return std::move(head->board);
}

std::optional<Board> load_board(const std::string& folder, const std::string& dir,
                                const std::string& listing, BoardNeed need) {
  std::string file = board_file_name(folder, dir);
  // A summary reads the head alone: a first piece, and the rest of the head when that
  // piece was too short to hold it.
  constexpr std::size_t kFirst = 64 * 1024;
  std::size_t limit = need == BoardNeed::Summary ? kFirst : std::numeric_limits<std::size_t>::max();
  auto bytes = sys::read_small_file(file, limit);
  if (!bytes) return std::nullopt;
  if (need == BoardNeed::Summary && bytes->size() == kFirst) {
    auto end = head_end(*bytes);
    if (end && *end > bytes->size()) bytes = sys::read_small_file(file, *end);
    if (!bytes) return std::nullopt;
  }
  std::string repository = shared_repository(dir);
  if (need == BoardNeed::Summary) return board_from_bytes(*bytes, repository, listing, need);
  auto head = read_head(*bytes, repository, listing);
  if (!head) return std::nullopt;
  std::string_view own = std::string_view(*bytes).substr(head->end);
  // A board whose pieces are all in the tail file holds none of its own.
  if (hash_text(own) != head->tail_hash || (!own.empty() && !add_tail(head->board, own)))
    return std::nullopt;
  if (head->appended.empty()) return std::move(head->board);
  uint64_t total = 0;
  for (const Segment& s : head->appended) {
    if (s.size > std::numeric_limits<std::size_t>::max() / 4) return std::nullopt;
    total += s.size;
  }
  // Bytes past the pieces the head names are an append that it never took up.
  auto tail = sys::read_small_file(tail_file_name(folder, dir), total);
  if (!tail || tail->size() != total) return std::nullopt;
  std::string_view rest = *tail;
  for (const Segment& s : head->appended) {
    std::string_view piece = rest.substr(0, s.size);
    rest.remove_prefix(s.size);
    if (hash_text(piece) != s.hash || !add_tail(head->board, piece)) return std::nullopt;
  }
  return std::move(head->board);
}

bool save_grown_board(const std::string& folder, const std::string& dir,
                      const std::string& before, const std::string& listing, const Board& board) {
  if (!board.unreadable_logs.empty() || !board.rewritten_logs.empty()) return false;
  std::string file = board_file_name(folder, dir);
  std::string repository = shared_repository(dir);
  auto bytes = sys::read_small_file(file);
  if (!bytes) return false;
  auto head = read_head(*bytes, repository, before);
  if (!head || head->appended.size() >= kMostSegments) return false;
  std::string gained = tail_bytes(board);
  std::string tail = tail_file_name(folder, dir);
  std::vector<Segment> appended = std::move(head->appended);
  if (appended.empty()) {
    // The board's own tail moves to the tail file, ahead of what the logs gained.
    std::string_view own = std::string_view(*bytes).substr(head->end);
    if (hash_text(own) != head->tail_hash) return false;
    appended.push_back(Segment{own.size(), head->tail_hash});
    std::string content(own);
    content += gained;
    if (!keep_file(tail, content)) return false;
  } else {
    // The tail file grows when it holds exactly the pieces the board names.
    uint64_t total = 0;
    for (const Segment& s : appended) total += s.size;
    std::error_code ec;
    auto on_disk = std::filesystem::file_size(tail, ec);
    if (ec || on_disk != total || !sys::append_file(tail, gained).ok()) return false;
  }
  appended.push_back(Segment{gained.size(), hash_text(gained)});
  return keep_file(file, file_bytes(repository, listing, board, {}, appended));
}

std::string lines_hash(std::string_view lines) { return hash_text(lines); }

namespace {

// A log's lines file, named after the memory's file and the log's ref.
std::string lines_file(const std::string& folder, const std::string& dir, const std::string& ref) {
  std::string logs = logs_memory_file(folder, dir);
  return logs.substr(0, logs.size() - 5) + "-" + hash_text(ref) + ".lines";
}

void save_memory_file(const std::string& folder, const std::string& dir,
                      const RememberedLogs& logs) {
  (void)keep_file(logs_memory_file(folder, dir),
                          logs_memory_bytes(shared_repository(dir), logs));
}

}  // namespace

std::string logs_memory_bytes(const std::string& repository, const RememberedLogs& logs) {
  Writer out;
  out.bytes = kLogsMagic;
  out(repository);
  out(logs.listing);
  out(logs.logs);
  out.bytes += hash_text(out.bytes);
  return std::move(out.bytes);
}

std::optional<RememberedLogs> logs_memory_from_bytes(std::string_view bytes,
                                                     const std::string& repository) {
  if (bytes.size() < kLogsMagic.size() + 16 || bytes.substr(0, kLogsMagic.size()) != kLogsMagic)
    return std::nullopt;
  std::string_view signed_part = bytes.substr(0, bytes.size() - 16);
  if (hash_text(signed_part) != bytes.substr(signed_part.size())) return std::nullopt;
  Reader in(signed_part.substr(kLogsMagic.size()));
  std::string named_repository;
  RememberedLogs out;
  in(named_repository);
  in(out.listing);
  if (!in.good() || named_repository != repository) return std::nullopt;
  in(out.logs);
  if (!in.ok()) return std::nullopt;
  return out;
}

std::optional<RememberedLogs> load_logs_memory(const std::string& folder, const std::string& dir) {
  auto bytes = sys::read_small_file(logs_memory_file(folder, dir),
                                    std::numeric_limits<std::size_t>::max());
  if (!bytes) return std::nullopt;
  return logs_memory_from_bytes(*bytes, shared_repository(dir));
}

bool load_log_lines(const std::string& folder, const std::string& dir, RememberedLog& log) {
  if (log.size > std::numeric_limits<std::size_t>::max() / 2) return false;
  std::string bytes;
  if (log.size > 0) {
    // Bytes past the size are an append that its memory never took up.
    auto read = sys::read_small_file(lines_file(folder, dir, log.read.ref), log.size);
    if (!read) return false;
    bytes = std::move(*read);
  }
  if (bytes.size() != log.size || hash_text(bytes) != log.hash) return false;
  log.lines = std::move(bytes);
  return true;
}

void save_logs_memory(const std::string& folder, const std::string& dir,
                      const std::string& listing, const LogsRead& logs,
                      const std::vector<Verified>& verified) {
  if (!logs.unreadable.empty() || !logs.replaced.empty() || verified.size() != logs.logs.size())
    return;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return;
  RememberedLogs memory;
  memory.listing = listing;
  // The events are the logs' lines one log after another, so each log takes the next
  // lines its chunks hold.
  std::size_t next = 0;
  std::string lines;
  for (std::size_t i = 0; i < logs.logs.size(); ++i) {
    const ReadLog& log = logs.logs[i];
    uint64_t count = 0;
    for (const ReadChunk& c : log.chunks) count += c.lines;
    std::size_t end = std::min<std::size_t>(logs.events.size(), next + count);
    lines.clear();
    for (; next < end; ++next) {
      lines += logs.events[next].line;
      lines += '\n';
    }
    if (!keep_file(lines_file(folder, dir, log.ref), lines)) return;
    SipHash13 hash(0, 0);
    hash.add(lines);
    memory.logs.push_back(
        RememberedLog{log, verified[i], lines.size(), hash_hex(hash.value()), {}, hash.state()});
  }
  save_memory_file(folder, dir, memory);
}

void save_remembered_logs(const std::string& folder, const std::string& dir, RememberedLogs logs,
                          const std::unordered_map<std::string, std::string>& gained) {
  for (RememberedLog& log : logs.logs) {
    auto added = gained.find(log.read.ref);
    if (added == gained.end()) continue;
    // The file grows by what the log gained when it holds exactly the lines it had, and
    // the hash goes on from where it stood; otherwise the file is written whole, from the
    // lines it held while they still are what the memory says.
    std::string file = lines_file(folder, dir, log.read.ref);
    std::error_code ec;
    auto on_disk = std::filesystem::file_size(file, ec);
    auto hash = SipHash13::resume(log.hash_state);
    if (hash && !ec && on_disk == log.size && sys::append_file(file, added->second).ok()) {
      hash->add(added->second);
    } else {
      RememberedLog before = log;
      if (!load_log_lines(folder, dir, before)) return;
      std::string lines = std::move(before.lines) + added->second;
      if (!keep_file(file, lines)) return;
      hash = SipHash13(0, 0);
      hash->add(lines);
    }
    log.size += added->second.size();
    log.hash = hash_hex(hash->value());
    log.hash_state = hash->state();
    log.lines.clear();
  }
  save_memory_file(folder, dir, logs);
}

void save_board(const std::string& folder, const std::string& dir, const std::string& listing,
                const Board& board) {
  if (!board.unreadable_logs.empty() || !board.rewritten_logs.empty()) return;
  // The folder first: a large board's bytes are as large as its notes, and are not made
  // for a folder that cannot be.
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return;
  (void)keep_file(board_file_name(folder, dir), board_bytes(shared_repository(dir), listing, board));
}

}  // namespace qmr
