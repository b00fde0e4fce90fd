#include "core/provider/git/note_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qmr {
namespace {

Actor member(const std::string& id) { return Actor{id, "developer"}; }
Actor person(const std::string& id) { return Actor{id, std::nullopt}; }

// Texts a packed note must give back byte for byte: empty, escapes as the line's reader
// left them, non-ASCII, a NUL, and sizes on both sides of a one-byte size.
std::vector<Note> table() {
  return {
      Note{member("m1-developer-a"), "2026-01-01T00:00:00Z", "plain", std::nullopt},
      Note{person("ann"), "", "", std::string()},
      Note{member("m1-developer-a"), "t", "line one\nline \"two\"\t\\ end", "c0ffee"},
      Note{Actor{"m2-reviewer-b", ""}, "t", "caf\u00e9 \u2014 \u65e5\u672c \U0001F600", std::nullopt},
      Note{person("ann"), "t", std::string("nul\0inside", 10), std::nullopt},
      Note{member("m1-developer-a"), "t", std::string(127, 'x'), std::string(128, 'y')},
      Note{person("bob"), std::string(300, 'z'), std::string(70000, 'w'), std::nullopt},
  };
}

TEST(NoteList, GivesBackEveryNoteAsItWasPutIn) {
  std::vector<Note> notes = table();
  NoteList list;
  for (const Note& n : notes) list.push_back(n);
  ASSERT_EQ(list.size(), notes.size());
  EXPECT_EQ(list.notes(), notes);
  std::size_t i = 0;
  for (const Note& n : list) EXPECT_EQ(n, notes[i++]) << i;
  EXPECT_EQ(i, notes.size());
  for (i = 0; i < notes.size(); ++i) EXPECT_EQ(list[i], notes[i]) << i;
}

TEST(NoteList, AuthorsKeptOnceStillGiveEachNoteItsOwn) {
  // The same id with and without a role are two authors; one seen long ago is taken in
  // again rather than looked for.
  std::vector<Note> notes;
  for (int i = 0; i < 40; ++i) notes.push_back(Note{member("a" + std::to_string(i)), "t", "n", std::nullopt});
  notes.push_back(Note{member("a0"), "t", "again", std::nullopt});
  notes.push_back(Note{person("a0"), "t", "as a person", std::nullopt});
  notes.push_back(Note{member("a39"), "t", "recent", std::nullopt});
  NoteList list;
  for (const Note& n : notes) list.push_back(n);
  EXPECT_EQ(list.notes(), notes);
}

TEST(NoteList, AppendAndEqualityGoByTheNotes) {
  std::vector<Note> notes = table();
  NoteList first{notes[0], notes[1], notes[2]};
  NoteList rest{notes[3], notes[4], notes[5], notes[6]};
  first.append(rest);
  NoteList all;
  for (const Note& n : notes) all.push_back(n);
  EXPECT_EQ(first, all);
  EXPECT_FALSE(first == rest);
  NoteList other = all;
  other.push_back(notes[0]);
  EXPECT_FALSE(other == all);
  other.clear();
  EXPECT_TRUE(other.empty());
  EXPECT_EQ(other, NoteList{});
  EXPECT_EQ(other.begin(), other.end());
}

TEST(NoteList, ViewedNotesReadFromTheBytesTheListKeeps) {
  // Each note's texts laid out in one buffer, the text and the commit before as well as
  // after the time; viewed and copied notes mixed; no keeper copies.
  std::vector<Note> notes = table();
  auto bytes = std::make_shared<std::string>();
  struct Place { std::size_t at, text, about; };
  std::vector<Place> places;
  auto put = [&](const std::string& text) {
    std::size_t at = bytes->size();
    *bytes += text;
    return at;
  };
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const Note& n = notes[i];
    Place p{};
    if (i % 2) {
      p.text = put(n.text);
      p.at = put(n.written_at);
    } else {
      p.at = put(n.written_at);
      p.text = put(n.text);
    }
    p.about = put(n.about.value_or(""));
    places.push_back(p);
  }
  std::weak_ptr<std::string> watched = bytes;
  NoteList list;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const Note& n = notes[i];
    std::string_view all = *bytes;
    auto about = n.about ? std::optional<std::string_view>(all.substr(places[i].about, n.about->size()))
                         : std::nullopt;
    std::shared_ptr<const void> keeper = i == 3 ? nullptr : bytes;
    list.push_back_viewed(n.author, all.substr(places[i].at, n.written_at.size()),
                          all.substr(places[i].text, n.text.size()), about, keeper);
    if (i == 4) list.push_back(n);
  }
  notes.insert(notes.begin() + 5, notes[4]);
  bytes.reset();
  NoteList copy = list;
  list.clear();
  EXPECT_FALSE(watched.expired());
  EXPECT_EQ(copy.notes(), notes);
  for (std::size_t i = 0; i < notes.size(); ++i) EXPECT_EQ(copy[i], notes[i]) << i;
  copy.clear();
  EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace qmr
