#pragma once
// The notes of one task as a board keeps them: packed one after another in one buffer,
// each author once beside them. A busy task gathers thousands of notes, and a Note each
// costs several times its texts; these are read back one Note at a time.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/task/model.h"

namespace qmr {

class NoteList {
 public:
  NoteList() = default;
  NoteList(std::initializer_list<Note> notes);  // NOLINT: a braced list of notes reads as one

  void push_back(const Note& note);
  // The same as a Note of these texts, without making one.
  void push_back(const Actor& author, std::string_view written_at, std::string_view text,
                 std::optional<std::string_view> about);
  // The same, the texts left where they are: they must lie in bytes that `keeper` keeps
  // unchanged, and the list keeps it as long as it holds them. A fold's notes are already
  // in the lines it read, which stay while the board does; a copy would double them.
  void push_back_viewed(const Actor& author, std::string_view written_at, std::string_view text,
                        std::optional<std::string_view> about, std::shared_ptr<const void> keeper);
  void append(const NoteList& other);
  void clear();
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // The note at `index`, found by walking from the first.
  Note operator[](std::size_t index) const;
  std::vector<Note> notes() const;

  // Walks the notes in order, each read out whole.
  class const_iterator {
   public:
    using value_type = Note;
    using difference_type = std::ptrdiff_t;
    const_iterator() = default;
    Note operator*() const;
    const_iterator& operator++();
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.list_ == b.list_ && a.at_ == b.at_;
    }

   private:
    friend class NoteList;
    const_iterator(const NoteList* list, std::size_t at) : list_(list), at_(at) {}
    const NoteList* list_ = nullptr;
    std::size_t at_ = 0;  // the byte its note begins at
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, bytes_.size()}; }

  friend bool operator==(const NoteList& a, const NoteList& b);

 private:
  // The pieces of the note that begins at byte `at`, `at` moved past it.
  struct Packed {
    uint64_t author = 0;
    std::string_view written_at, text;
    std::optional<std::string_view> about;
  };
  Packed unpack(std::size_t& at) const;
  // The note that begins at byte `at`, and where the one after it begins.
  Note read(std::size_t at) const;
  std::size_t skip(std::size_t at) const;
  uint64_t author_index(const Actor& author);
  void keep(std::shared_ptr<const void> keeper);

  std::vector<Actor> authors_;
  // What keeps the bytes of the viewed notes.
  std::vector<std::shared_ptr<const void>> keepers_;
  // Per note: its author's index, twice, plus one when its texts are viewed. Then the
  // time, the text and the commit it is about, each as its size and bytes (the commit's
  // size one more than it, 0 for none); viewed, the time as its address and size, the
  // text and the commit as their distance from it and size (the commit's as above).
  std::string bytes_;
  std::size_t count_ = 0;
};

}  // namespace qmr
