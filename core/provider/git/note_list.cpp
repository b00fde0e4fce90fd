/*
 * Packs a list of notes into one byte string and rebuilds each note on demand. Adding a note
 * appends a record holding an author index, a time, a text and an optional about; the texts are
 * either copied into the buffer or stored as addresses whose memory a shared keeper holds alive.
 * Records vary in length and have no index, so iterators carry a byte offset and reading runs
 * front to back. The writers and unpack must agree on field order, since nothing in the buffer
 * marks where a field starts.
 */
#include "core/provider/git/note_list.h"

#include <cstdlib>

namespace qmr {
namespace {

// An author, or what keeps a note's bytes, is looked for among the last few taken in: a
// task's notes come from a few members, and a list of notes each by another author stays
// linear to build.
constexpr std::size_t kAuthorsLookedAt = 16;

// Seven bits go into each byte, lowest first, and the high bit says another byte follows: 300
// becomes AC 02, and anything below 128 takes one byte.
void put_number(std::string& out, uint64_t n) {
  while (n >= 0x80) {
    out += static_cast<char>((n & 0x7f) | 0x80);
    n >>= 7;
  }
  out += static_cast<char>(n);
}

void put_text(std::string& out, std::string_view text) {
  put_number(out, text.size());
  out += text;
}

// The sign moves to the lowest bit so that small distances stay short either way: 3 is written as
// 6 and -3 as 5. A plain cast would make every negative number ten bytes long.
void put_signed(std::string& out, int64_t n) {
  put_number(out, n < 0 ? (~static_cast<uint64_t>(n) << 1) | 1 : static_cast<uint64_t>(n) << 1);
}

// The distance of a text from the note's time, as an address difference.
int64_t distance(std::string_view from, std::string_view to) {
  return static_cast<int64_t>(reinterpret_cast<uintptr_t>(to.data()) - reinterpret_cast<uintptr_t>(from.data()));
}

// The buffer is only ever written by put_number and put_text: a short read is a fault
// of this file, never of its input.
uint64_t take_number(std::string_view bytes, std::size_t& at) {
  uint64_t n = 0;
  for (int shift = 0; at < bytes.size() && shift < 64; shift += 7) {
    auto byte = static_cast<unsigned char>(bytes[at++]);
    n |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if (!(byte & 0x80)) return n;
  }
  std::abort();
}

std::string_view take_text(std::string_view bytes, std::size_t& at, uint64_t size) {
  // Compared with what is left rather than as at + size, which could wrap for a huge size.
  if (size > bytes.size() - at) std::abort();
  std::string_view text = bytes.substr(at, size);
  at += size;
  return text;
}

int64_t take_signed(std::string_view bytes, std::size_t& at) {
  uint64_t n = take_number(bytes, at);
  return n & 1 ? static_cast<int64_t>(~(n >> 1)) : static_cast<int64_t>(n >> 1);
}

std::string_view viewed(uintptr_t address, uint64_t size) {
  // An empty text gives up its address, which may be null.
  if (size == 0) return {};
  return {reinterpret_cast<const char*>(address), static_cast<std::size_t>(size)};
}

}  // namespace

NoteList::NoteList(std::initializer_list<Note> notes) {
  for (const Note& note : notes) push_back(note);
}

// An author who last appeared more than sixteen entries back is stored again, so two indexes can
// mean the same author; compare the actors, not the indexes.
uint64_t NoteList::author_index(const Actor& author) {
  std::size_t looked = 0;
  for (std::size_t i = authors_.size(); i-- > 0 && looked < kAuthorsLookedAt; ++looked)
    if (authors_[i] == author) return i;
  authors_.push_back(author);
  return authors_.size() - 1;
}

void NoteList::push_back(const Note& note) {
  push_back(note.author, note.written_at, note.text,
            note.about ? std::optional<std::string_view>(*note.about) : std::nullopt);
}

void NoteList::keep(std::shared_ptr<const void> keeper) {
  std::size_t looked = 0;
  for (std::size_t i = keepers_.size(); i-- > 0 && looked < kAuthorsLookedAt; ++looked)
    if (keepers_[i] == keeper) return;
  keepers_.push_back(std::move(keeper));
}

void NoteList::push_back(const Actor& author, std::string_view written_at, std::string_view text,
                         std::optional<std::string_view> about) {
  // The lowest bit tells the two record forms apart: author 3 gives 6 for copied texts and 7 for
  // viewed ones.
  put_number(bytes_, author_index(author) * 2);
  put_text(bytes_, written_at);
  put_text(bytes_, text);
  if (about) {
    // Shifted by one so that 0 can mean no about, while 1 means an empty one.
    put_number(bytes_, about->size() + 1);
    bytes_ += *about;
  } else {
    put_number(bytes_, 0);
  }
  ++count_;
}

void NoteList::push_back_viewed(const Actor& author, std::string_view written_at,
                                std::string_view text, std::optional<std::string_view> about,
                                std::shared_ptr<const void> keeper) {
  // With nothing to hold the bytes alive, the texts are copied instead.
  if (!keeper) return push_back(author, written_at, text, about);
  keep(std::move(keeper));
  put_number(bytes_, author_index(author) * 2 + 1);
  put_number(bytes_, reinterpret_cast<uintptr_t>(written_at.data()));
  put_number(bytes_, written_at.size());
  put_signed(bytes_, distance(written_at, text));
  put_number(bytes_, text.size());
  put_number(bytes_, about ? about->size() + 1 : 0);
  if (about) put_signed(bytes_, distance(written_at, *about));
  ++count_;
}

// Goes through whole notes, so viewed texts are copied here and the other list's keepers are not
// needed.
void NoteList::append(const NoteList& other) {
  for (const Note& note : other) push_back(note);
}

void NoteList::clear() {
  authors_.clear();
  keepers_.clear();
  bytes_.clear();
  count_ = 0;
}

NoteList::Packed NoteList::unpack(std::size_t& at) const {
  Packed note;
  uint64_t tagged = take_number(bytes_, at);
  note.author = tagged >> 1;
  if (note.author >= authors_.size()) std::abort();
  if (tagged & 1) {
    uintptr_t time = take_number(bytes_, at);
    note.written_at = viewed(time, take_number(bytes_, at));
    uintptr_t text = time + static_cast<uintptr_t>(take_signed(bytes_, at));
    note.text = viewed(text, take_number(bytes_, at));
    if (uint64_t about = take_number(bytes_, at))
      note.about = viewed(time + static_cast<uintptr_t>(take_signed(bytes_, at)), about - 1);
    return note;
  }
  // The size is read first and moves the shared offset on, so the text starts right after it.
  note.written_at = take_text(bytes_, at, take_number(bytes_, at));
  note.text = take_text(bytes_, at, take_number(bytes_, at));
  if (uint64_t about = take_number(bytes_, at)) note.about = take_text(bytes_, at, about - 1);
  return note;
}

Note NoteList::read(std::size_t at) const {
  Packed packed = unpack(at);
  Note note;
  note.author = authors_[packed.author];
  note.written_at = packed.written_at;
  note.text = packed.text;
  if (packed.about) note.about = std::string(*packed.about);
  return note;
}

std::size_t NoteList::skip(std::size_t at) const {
  unpack(at);
  return at;
}

// Steps over every earlier record, so a loop by index costs quadratic time; use the iterator for a
// full pass.
Note NoteList::operator[](std::size_t index) const {
  if (index >= count_) std::abort();
  auto it = begin();
  for (; index > 0; --index) ++it;
  return *it;
}

std::vector<Note> NoteList::notes() const {
  std::vector<Note> out;
  out.reserve(count_);
  for (Note note : *this) out.push_back(std::move(note));
  return out;
}

Note NoteList::const_iterator::operator*() const {
  return list_->read(at_);
}

NoteList::const_iterator& NoteList::const_iterator::operator++() {
  at_ = list_->skip(at_);
  return *this;
}

// Compares the rebuilt notes, not the bytes: a copied and a viewed note with the same content are
// equal.
bool operator==(const NoteList& a, const NoteList& b) {
  if (a.count_ != b.count_) return false;
  for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
    if (*x != *y) return false;
  return true;
}

}  // namespace qmr
