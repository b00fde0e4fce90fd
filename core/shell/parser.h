#pragma once
// The state of one parse, shared by the list parser (command_line.cpp), the word reader
// (word.cpp) and the here-document reader (heredoc.cpp). Internal to the
// parser; callers use parse_command_line.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/shell/command_line.h"

namespace qmr::shell::detail {

struct PendingHeredoc {
  std::string delimiter;
  std::size_t command = 0;  // index into the shared command list
  bool strip_tabs = false;  // <<-
  bool expand = false;      // the delimiter had no quoted part
};

// A place in a word where bash's brace expansion or field splitting acts: an unquoted
// "{", "}", "," or ".." (recorded only after a "{"), or an unquoted $IFS / ${IFS}.
struct WordMark {
  std::size_t text = 0;   // where it starts in Word::text
  std::size_t shape = 0;  // where it starts in Word::shape
  std::size_t size = 0;   // its length, the same in both
  char kind = 0;          // '{', '}', ',', '.', or 'I' for $IFS
};

struct Word {
  std::string text;
  std::string shape;
  bool quoted = false;
  std::vector<WordMark> marks;
};

// The words bash makes of one word by brace expansion and by splitting at $IFS, as
// (text, shape) pairs appended to `out`; false when there would be too many of them.
bool expand_word(const Word& w, std::vector<std::pair<std::string, std::string>>& out);

enum class Mode { Top, Subshell, CaseArm };

// Each list-parser frame has its own "open" command: the one being filled.
struct Frame {
  std::optional<std::size_t> open;
  std::uint64_t pipeline = 0;
};

// Characters that end an unquoted word (besides the end of the line).
inline bool ends_word(char c) {
  switch (c) {
    case ' ': case '\t': case '\n': case '&': case '(': case ')': case ';': case '<':
    case '>': case '|':
      return true;
    default:
      return false;
  }
}

std::uint64_t next_pipeline();

class ShellParser {
 public:
  ShellParser(std::string_view text, unsigned depth, std::vector<ShellCommand>& out)
      : text_(text), depth_(depth), out_(out) {}

  // A whole line: the list in top mode, then the here-documents still pending.
  bool parse_line();

  const std::string& error() const { return error_; }
  std::size_t pos() const { return pos_; }

  // command_line.cpp
  bool parse_list(Mode mode);
  bool parse_case(Frame& frame);
  bool parse_redirection(Frame& frame);

  // word.cpp
  bool parse_word(Word& w);
  // `quoted`: inside double quotes, where $'…' is no quote and $IFS splits nothing.
  bool parse_dollar(Word& w, bool quoted);
  bool parse_backtick(Word& w);
  // The rest of a $'…' quote (after $'), its escapes resolved as bash resolves them.
  bool read_dollar_quote(Word& w);
  // An unquoted $IFS of `size` bytes at pos_: a place where the word splits.
  void mark_ifs(Word& w, std::size_t size);

  // The substitutions inside a ${…} expansion; fails as the line would.
  bool scan_expansion(std::string_view inner);

  // heredoc.cpp
  bool read_heredocs();
  // Scans an unquoted here-document body for substitutions; never fails.
  void scan_body(std::string_view body);

 private:
  bool fail(std::string_view message) {
    error_ = std::string(message);
    return false;
  }
  bool enter() {
    if (depth_ + 1 > kMaxParseDepth) return fail(parse_error::kTooDeep);
    ++depth_;
    return true;
  }
  void leave() { --depth_; }
  bool at_end() const { return pos_ >= text_.size(); }
  char peek(std::size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }
  bool has(std::size_t ahead) const { return pos_ + ahead < text_.size(); }
  bool keyword_follows(std::string_view kw) const;
  std::size_t open_command(Frame& frame);
  // Adds the words bash makes of `w` to a command's words.
  bool add_words(Word& w, ShellCommand& command);
  // Skips blanks, line breaks (reading pending here-documents) and comments.
  void skip_case_space();
  void skip_comment();
  void skip_spaces();

  std::string_view text_;
  std::size_t pos_ = 0;
  unsigned depth_ = 0;
  std::vector<ShellCommand>& out_;
  std::vector<PendingHeredoc> pending_;
  std::string error_;
};

}  // namespace qmr::shell::detail
