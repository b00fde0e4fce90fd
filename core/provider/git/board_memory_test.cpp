// The remembered board's file: what goes in comes out, and nothing but an intact file of
// this repository and listing is ever taken for a board.
#include "core/provider/git/board_memory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "core/siphash.h"
#include "tests/support/isolated.h"

namespace qmr {
namespace {

const std::string kRepo = "/projects/app/.git";
const std::string kListing = "0123 refs/qmr/log/a-developer-aaaaaaaa\n";

json::Value text_value(std::string s) {
  json::Value v;
  v.kind = json::Kind::String;
  v.str = std::move(s);
  return v;
}

// One of everything a board holds, each map with a single entry so that two writes of
// equal boards are equal bytes.
Board full_board() {
  Board b;
  Task t;
  t.id = "abcdefgh";
  t.reference = "abcdefgh";
  t.title = "Title \u00e9";
  t.description = "line\nline";
  t.state = TaskState::Paused;
  t.author = Actor{"a-developer-aaaaaaaa", "developer"};
  t.created_at = "2026-01-01T00:00:00Z";
  t.assignee = Actor{"alice", std::nullopt};
  t.marks = {Marking::ReportWanted, Marking::Released};
  t.blocked_by = {"zzzzzzzz"};
  b.tasks = {t, Task{}};
  b.request_order = {"r1"};

  Event e;
  e.id = "eeeeeeee";
  e.kind.id = EventKind::Id::Other;
  e.kind.other = "future-kind";
  e.task = "abcdefgh";
  e.actor = "a-developer-aaaaaaaa";
  e.counter = UINT64_MAX;
  e.at = "2026-01-01T00:00:01Z";
  json::Value nested;
  nested.kind = json::Kind::Object;
  json::Value list;
  list.kind = json::Kind::Array;
  json::Value negative;
  negative.kind = json::Kind::Signed;
  negative.i = INT64_MIN;
  json::Value fraction;
  fraction.kind = json::Kind::Float;
  fraction.f = -0.125;
  json::Value yes;
  yes.kind = json::Kind::Bool;
  yes.boolean = true;
  list.items = {negative, fraction, yes, json::Value{}, text_value("")};
  nested.members.push_back(json::Member{"list", 17, list});
  nested.begin = 3;
  nested.end = 99;
  e.body["nested"] = nested;
  b.objections = {BoardObjection{Objection{Objection::Tag::UnknownKind, "future-kind"}, e},
                  BoardObjection{Objection{Objection::Tag::NoTask, ""}, std::nullopt}};
  b.unreadable_logs = {"unreadable"};
  b.rewritten_logs = {"rewritten"};
  b.notes_by_task["abcdefgh"] = {Note{Actor{"alice", std::nullopt}, "at", "text", "c0ffee"}};
  b.changes_by_task["abcdefgh"] = {Change{"branch", "c0ffee", "summary"}};
  b.moves_by_task["abcdefgh"] = {MoveRecord{"at", "by", "", TaskState::Done}};
  b.requests["r1"] = RequestRecord{"r1", "abcdefgh", "branch", "c0ffee", "s", "bob", std::nullopt};
  b.offered_by["branch"] = "a-developer-aaaaaaaa";
  b.integrated_by_task["abcdefgh"] = {"c0ffee", "beef"};
  b.standing_verdicts["r1"] = StandingVerdict{Verdict::Changes, "why", "r1", "bob", "at", "sig"};
  b.actors["a-developer-aaaaaaaa"] = ActorEntry{"key", "a", "developer"};
  b.activity["abcdefgh"] = "2026-01-01T00:00:01Z";
  b.highest_counter = 41;
  return b;
}

std::string signed_file(std::string body) {
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx",
                static_cast<unsigned long long>(siphash13(0, 0, body)));
  return body + hash;
}

TEST(RememberedBoard, WhatIsWrittenIsRead) {
  for (const Board& board : {full_board(), Board{}}) {
    std::string bytes = board_bytes(kRepo, kListing, board);
    auto read = board_from_bytes(bytes, kRepo, kListing);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(board_bytes(kRepo, kListing, *read), bytes);
  }
  auto read = board_from_bytes(board_bytes(kRepo, kListing, full_board()), kRepo, kListing);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->tasks, full_board().tasks);
  EXPECT_EQ(read->objections[0].event->body.at("nested").members[0].value.items[0].i, INT64_MIN);
  EXPECT_EQ(read->highest_counter, 41u);
}

TEST(RememberedBoard, OnlyAnIntactFileOfThisRepositoryAndListing) {
  const std::string good = board_bytes(kRepo, kListing, full_board());
  const std::string magic = good.substr(0, good.find('\n') + 1);
  std::string flipped = good;
  flipped[good.size() / 2] ^= 1;
  // A count larger than the file, behind a hash that matches.
  std::string huge = magic;
  huge += static_cast<char>(kRepo.size());
  huge += kRepo;
  huge += static_cast<char>(kListing.size());
  huge += kListing;
  huge += "\xff\xff\xff\xff\x0f";
  // Values nested deeper than any board holds.
  Board deep;
  json::Value value;
  for (int i = 0; i < 300; ++i) {
    json::Value outer;
    outer.kind = json::Kind::Array;
    outer.items.push_back(std::move(value));
    value = std::move(outer);
  }
  Event e;
  e.body["deep"] = value;
  deep.objections.push_back(BoardObjection{Objection{}, e});

  const struct {
    const char* what;
    std::string bytes;
    std::string repository;
    std::string listing;
  } cases[] = {
      {"another repository", good, "/projects/other/.git", kListing},
      {"another listing", good, kRepo, kListing + "4567 refs/qmr/log/b-developer-bbbbbbbb\n"},
      {"cut short", good.substr(0, good.size() - 1), kRepo, kListing},
      {"a byte changed", flipped, kRepo, kListing},
      {"empty", "", kRepo, kListing},
      {"no first line", good.substr(magic.size()), kRepo, kListing},
      {"a count beyond the file", signed_file(huge), kRepo, kListing},
      {"trailing bytes", signed_file(good.substr(0, good.size() - 16) + "x"), kRepo, kListing},
      {"too deep", board_bytes(kRepo, kListing, deep), kRepo, kListing},
  };
  for (const auto& c : cases)
    EXPECT_FALSE(board_from_bytes(c.bytes, c.repository, c.listing).has_value()) << c.what;
}


// A summary is the board without the tasks' notes, changes and moves, read from the head
// alone: a damaged tail spoils only the whole board, a damaged head both.
TEST(RememberedBoard, SummaryNeedsOnlyTheHead) {
  const Board board = full_board();
  const std::string good = board_bytes(kRepo, kListing, board);
  Board summary = board;
  summary.notes_by_task.clear();
  summary.changes_by_task.clear();
  summary.moves_by_task.clear();
  const std::string summary_bytes = board_bytes(kRepo, kListing, summary);
  // The tail is the part after the summary's own, which has empty maps there.
  const std::size_t tail_at = summary_bytes.size() - 3;
  std::string tail_changed = good;
  tail_changed[tail_at + 5] ^= 1;
  std::string head_changed = good;
  head_changed[tail_at / 2] ^= 1;

  const struct {
    const char* what;
    std::string bytes;
    bool summary, whole;
  } cases[] = {
      {"intact", good, true, true},
      {"the tail changed", tail_changed, true, false},
      {"the tail cut off", good.substr(0, tail_at), true, false},
      {"the head changed", head_changed, false, false},
      {"cut inside the head", good.substr(0, tail_at - 1), false, false},
  };
  for (const auto& c : cases) {
    auto read = board_from_bytes(c.bytes, kRepo, kListing, BoardNeed::Summary);
    EXPECT_EQ(read.has_value(), c.summary) << c.what;
    if (read) {
      EXPECT_EQ(board_bytes(kRepo, kListing, *read), summary_bytes) << c.what;
    }
    EXPECT_EQ(board_from_bytes(c.bytes, kRepo, kListing).has_value(), c.whole) << c.what;
  }
}

// A board saved after growth keeps what the tasks gained in pieces beside the board: a read
// of the whole board adds them after the board's own, bytes past the named pieces are not
// read, and a tail file that is not as the board names it takes no more pieces.
TEST(RememberedBoard, GrownBoardsKeepWhatTheTasksGainedBeside) {
  testing::Isolated isolated;
  const std::string folder = isolated.path("boards");
  const std::string dir = isolated.path("project");
  testing::make_dirs(dir);
  const std::string listing2 = "4567 refs/qmr/log/a-developer-aaaaaaaa\n";
  const std::string listing3 = "89ab refs/qmr/log/a-developer-aaaaaaaa\n";
  Board first = full_board();
  first.unreadable_logs.clear();
  first.rewritten_logs.clear();
  save_board(folder, dir, kListing, first);

  // What a fold onto the summary gives: the head moved on, only the gained notes.
  Board gained = first;
  gained.notes_by_task.clear();
  gained.changes_by_task.clear();
  gained.moves_by_task.clear();
  gained.tasks[0].state = TaskState::Done;
  gained.notes_by_task["abcdefgh"] = {Note{Actor{"bob", std::nullopt}, "at2", "later", std::nullopt}};
  gained.moves_by_task["zzzzzzzz"] = {MoveRecord{"at2", "bob", "", TaskState::Done}};
  ASSERT_TRUE(save_grown_board(folder, dir, kListing, listing2, gained));
  Board expected = first;
  expected.tasks[0].state = TaskState::Done;
  expected.notes_by_task["abcdefgh"].push_back(gained.notes_by_task["abcdefgh"][0]);
  expected.moves_by_task["zzzzzzzz"] = gained.moves_by_task["zzzzzzzz"];
  auto whole = load_board(folder, dir, listing2);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(board_bytes(kRepo, kListing, *whole), board_bytes(kRepo, kListing, expected));
  auto summary = load_board(folder, dir, listing2, BoardNeed::Summary);
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->tasks, expected.tasks);
  EXPECT_FALSE(load_board(folder, dir, kListing));

  // Only a board of the listing it was folded onto takes a piece.
  EXPECT_FALSE(save_grown_board(folder, dir, kListing, listing3, gained));
  // An append that its board never took up is not read, and no piece follows it.
  const std::string board_file = board_file_name(folder, dir);
  const std::string tail_file = board_file.substr(0, board_file.size() - 6) + ".tail";
  testing::write_file(tail_file, testing::read_file(tail_file) + "left over");
  whole = load_board(folder, dir, listing2);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(board_bytes(kRepo, kListing, *whole), board_bytes(kRepo, kListing, expected));
  EXPECT_FALSE(save_grown_board(folder, dir, listing2, listing3, gained));
  EXPECT_TRUE(load_board(folder, dir, listing2));
  // A board saved whole stands on its own again.
  save_board(folder, dir, listing3, expected);
  std::filesystem::remove(tail_file);
  whole = load_board(folder, dir, listing3);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(board_bytes(kRepo, kListing, *whole), board_bytes(kRepo, kListing, expected));
}

// The remembered logs: each log's lines come back after its own record, and nothing but an
// intact file of this repository is taken for them.
TEST(RememberedLogs, LinesFollowTheirLogAndOnlyAnIntactFileCounts) {
  testing::Isolated isolated;
  const std::string folder = isolated.path("boards");
  const std::string dir = isolated.path("project");
  testing::make_dirs(dir);
  LogsRead read;
  read.logs = {ReadLog{"refs/qmr/log/a", "1111", {{"events-0001.jsonl", "b1", 2}, {"events-0002.jsonl", "b2", 1}}},
               ReadLog{"refs/qmr/log/b", "2222", {}},
               ReadLog{"refs/qmr/log/c", "3333", {{"events-0001.jsonl", "b3", 1}}}};
  for (const char* line : {"a1", "a2\r", "a3", "c1"}) read.events.emplace_back(Event{}, line, nullptr);
  const std::vector<Verified> verified{{"1111", {"events-0001.jsonl", "events-0002.jsonl"}, "b2", std::nullopt},
                                       {"2222", {}, std::nullopt, std::nullopt},
                                       {"3333", {"events-0001.jsonl"}, "b3", std::nullopt}};
  save_logs_memory(folder, dir, kListing, read, verified);
  auto back = load_logs_memory(folder, dir);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->listing, kListing);
  ASSERT_EQ(back->logs.size(), 3u);
  const std::vector<std::string> lines{"a1\na2\r\na3\n", "", "c1\n"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(back->logs[i].read, read.logs[i]);
    EXPECT_EQ(back->logs[i].verified, verified[i]);
    EXPECT_TRUE(back->logs[i].lines.empty());
    ASSERT_TRUE(load_log_lines(folder, dir, back->logs[i]));
    EXPECT_EQ(back->logs[i].lines, lines[i]);
  }

  // A log that grew has its lines file appended to; another log's file is left alone.
  RememberedLogs grown = *back;
  grown.listing = "4444 refs/qmr/log/a\n";
  grown.logs[0].read.tip = "4444";
  grown.logs[0].lines += "a4\n";
  save_remembered_logs(folder, dir, grown, {{"refs/qmr/log/a", "a4\n"}});
  auto after = load_logs_memory(folder, dir);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->listing, grown.listing);
  EXPECT_EQ(after->logs[0].read.tip, "4444");
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(load_log_lines(folder, dir, after->logs[i])) << i;
    EXPECT_EQ(after->logs[i].lines, i == 0 ? lines[0] + "a4\n" : lines[i]) << i;
  }
  // Lines a log's file holds beyond what the memory took up are not its lines; lines that
  // differ from what the memory says, or fewer, are none.
  RememberedLog first = after->logs[0];
  const std::string good = logs_memory_bytes(kRepo, *after);
  auto from_bytes = logs_memory_from_bytes(good, kRepo);
  ASSERT_TRUE(from_bytes.has_value());
  EXPECT_EQ(logs_memory_bytes(kRepo, *from_bytes), good);
  RememberedLog longer = first, changed = first, shorter = first;
  longer.size = 3;
  longer.hash = lines_hash("a1\n");
  EXPECT_TRUE(load_log_lines(folder, dir, longer));
  EXPECT_EQ(longer.lines, "a1\n");
  changed.hash = lines_hash("a1\na2\r\na3\na5\n");
  EXPECT_FALSE(load_log_lines(folder, dir, changed));
  shorter.size += 1;
  EXPECT_FALSE(load_log_lines(folder, dir, shorter));

  std::string flipped = good;
  flipped[good.size() / 2] ^= 1;
  const struct {
    const char* what;
    std::string bytes;
    std::string repository;
  } cases[] = {
      {"another repository", good, "/projects/other/.git"},
      {"cut short", good.substr(0, good.size() - 1), kRepo},
      {"a byte changed", flipped, kRepo},
      {"empty", "", kRepo},
      {"a board's file", board_bytes(kRepo, kListing, full_board()), kRepo},
      {"trailing bytes", signed_file(good.substr(0, good.size() - 16) + "x"), kRepo},
  };
  for (const auto& c : cases)
    EXPECT_FALSE(logs_memory_from_bytes(c.bytes, c.repository).has_value()) << c.what;
}

// A log's lines file that no longer holds exactly what its memory took up is written whole
// when the log grows, from the lines the memory vouches for; when even those are spoilt the
// save stops and the memory stays as it was.
TEST(RememberedLogs, AGrownLogWhoseFileMovedIsWrittenWhole) {
  testing::Isolated isolated;
  const std::string folder = isolated.path("boards");
  const std::string dir = isolated.path("project");
  testing::make_dirs(dir);
  LogsRead read;
  read.logs = {ReadLog{"refs/qmr/log/a", "1111", {{"events-0001.jsonl", "b1", 1}}}};
  read.events.emplace_back(Event{}, "a1", nullptr);
  save_logs_memory(folder, dir, kListing, read, {{"1111", {"events-0001.jsonl"}, "b1", std::nullopt}});
  std::string lines_path;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().extension() == ".lines") lines_path = e.path().string();
  ASSERT_FALSE(lines_path.empty());
  auto grow = [&](const std::string& listing, const std::string& gained) {
    auto memory = load_logs_memory(folder, dir);
    ASSERT_TRUE(memory.has_value());
    memory->listing = listing;
    save_remembered_logs(folder, dir, *memory, {{"refs/qmr/log/a", gained}});
  };

  // Lines a writer never took up are dropped, and the hash is the whole file's again.
  testing::write_file(lines_path, "a1\nstray\n");
  grow("2222 refs/qmr/log/a\n", "a2\n");
  auto after = load_logs_memory(folder, dir);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->listing, "2222 refs/qmr/log/a\n");
  ASSERT_TRUE(load_log_lines(folder, dir, after->logs[0]));
  EXPECT_EQ(after->logs[0].lines, "a1\na2\n");
  grow("3333 refs/qmr/log/a\n", "a3\n");
  after = load_logs_memory(folder, dir);
  ASSERT_TRUE(after.has_value());
  ASSERT_TRUE(load_log_lines(folder, dir, after->logs[0]));
  EXPECT_EQ(after->logs[0].lines, "a1\na2\na3\n");

  testing::write_file(lines_path, "a1\nb2\na3\nextra");
  grow("4444 refs/qmr/log/a\n", "a4\n");
  after = load_logs_memory(folder, dir);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->listing, "3333 refs/qmr/log/a\n");
  EXPECT_FALSE(load_log_lines(folder, dir, after->logs[0]));
}

}  // namespace
}  // namespace qmr
