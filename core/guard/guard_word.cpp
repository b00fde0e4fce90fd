// One word: quotes, escapes, `$` constructs and backtick substitutions.
#include <algorithm>

#include "core/guard/shell_parser.h"

namespace qmr::guard::detail {
namespace {

// A character that the shell takes literally: in the shape, a `$` or `~` that will not
// be expanded is masked.
void add_quoted(Word& w, char c) {
  w.text += c;
  w.shape += (c == '$' || c == '~') ? kOpaque : c;
}

// Both strings grow by one character here, but their lengths part elsewhere: `$(date)` adds seven
// characters to the text and one mark to the shape, so an index into one is not valid in the
// other.
void add_plain(Word& w, char c) {
  w.text += c;
  w.shape += c;
}

}  // namespace

// Stops in front of the character that ends the word and leaves it for the caller. False means
// that fail() or a nested parse has ended the parsing, and the word is then only partly filled.
bool ShellParser::parse_word(Word& w) {
  while (!at_end()) {
    char c = peek();
    if (ends_word(c)) break;
    switch (c) {
      case '\'':
        // Set before the content is read, so that '' leaves a mark on the word although it adds no
        // text.
        w.quoted = true;
        ++pos_;
        for (;;) {
          if (at_end()) return fail(parse_error::kSingleQuote);
          char d = text_[pos_++];
          if (d == '\'') break;
          add_quoted(w, d);
        }
        break;
      case '"':
        w.quoted = true;
        ++pos_;
        for (;;) {
          if (at_end()) return fail(parse_error::kDoubleQuote);
          char d = peek();
          if (d == '"') {
            ++pos_;
            break;
          }
          if (d == '$') {
            if (!parse_dollar(w)) return false;
          } else if (d == '`') {
            if (!parse_backtick(w)) return false;
          } else if (d == '\\') {
            char e = peek(1);
            if (has(1) && (e == '"' || e == '$' || e == '\\' || e == '`')) {
              add_quoted(w, e);
              pos_ += 2;
            } else if (has(1) && e == '\n') {
              pos_ += 2;
            } else {
              // Before other characters the backslash stays in the word and only it is consumed:
              // "\n" typed as two characters gives both, the n coming from the next pass.
              add_plain(w, '\\');
              ++pos_;
            }
          } else if (d == '~') {
            w.text += '~';
            w.shape += kOpaque;
            ++pos_;
          } else {
            add_plain(w, d);
            ++pos_;
          }
        }
        break;
      case '\\':
        ++pos_;
        // This leaves the switch, not the loop; a backslash at the very end adds nothing and the
        // loop condition then stops.
        if (at_end()) break;
        if (peek() == '\n') {
          ++pos_;
        } else {
          add_quoted(w, peek());
          ++pos_;
        }
        break;
      case '$':
        if (!parse_dollar(w)) return false;
        break;
      case '`':
        if (!parse_backtick(w)) return false;
        break;
      default:
        add_plain(w, c);
        ++pos_;
        break;
    }
  }
  return true;
}

// Expects pos_ on the `$`. The quoted, parenthesised and braced forms are consumed whole.
bool ShellParser::parse_dollar(Word& w) {
  const std::size_t start = pos_;
  const char next = has(1) ? peek(1) : '\0';
  if (has(1) && next == '\'') {
    pos_ += 2;
    for (;;) {
      if (at_end()) return fail(parse_error::kDollarQuote);
      char c = text_[pos_++];
      if (c == '\\') {
        // Skipping the escaped character keeps \' from closing the quote. The text receives the
        // source as written, with its escapes undecoded.
        if (!at_end()) ++pos_;
      } else if (c == '\'') {
        break;
      }
    }
    w.text.append(text_.substr(start, pos_ - start));
    w.shape += kOpaque;
    return true;
  }
  if (has(1) && next == '(') {
    if (!enter()) return false;
    pos_ += 2;
    if (!parse_list(Mode::Subshell)) return false;
    leave();
    w.text.append(text_.substr(start, pos_ - start));
    w.shape += kOpaque;
    return true;
  }
  if (has(1) && next == '{') {
    std::size_t level = 0;
    // Starts on the opening brace, so level is 1 before a closing brace can lower it. For
    // ${a:-{b}} it runs 1, 2, 1, 0 and the last brace ends the construct.
    for (std::size_t q = pos_ + 1; q < text_.size(); ++q) {
      if (text_[q] == '{') {
        ++level;
      } else if (text_[q] == '}' && --level == 0) {
        std::string_view whole = text_.substr(start, q + 1 - start);
        w.text.append(whole);
        w.shape.append(whole);
        pos_ = q + 1;
        // ${x:-$(…)} runs the substitution when x is unset.
        return scan_expansion(whole.substr(2, whole.size() - 3));
      }
    }
    pos_ = text_.size();
    return fail(parse_error::kBrace);
  }
  // Only the `$` is taken; for $HOME the name follows through the loop of parse_word, and the
  // shape keeps the `$` unmasked.
  add_plain(w, '$');
  ++pos_;
  return true;
}

bool ShellParser::scan_expansion(std::string_view inner) {
  if (inner.find_first_of("$`") == std::string_view::npos) return true;
  if (!enter()) return false;
  // The second parser shares out_, so what it finds is kept, while the words it builds are
  // dropped: parse_dollar has already added the whole text.
  ShellParser scan(inner, depth_, out_);
  while (!scan.at_end()) {
    const char c = scan.peek();
    if (c == '\\') {
      scan.pos_ = std::min(scan.pos_ + 2, inner.size());
      continue;
    }
    if (c != '$' && c != '`') {
      ++scan.pos_;
      continue;
    }
    Word ignored;
    if (!(c == '$' ? scan.parse_dollar(ignored) : scan.parse_backtick(ignored))) {
      return fail(scan.error());
    }
  }
  leave();
  return true;
}

bool ShellParser::parse_backtick(Word& w) {
  const std::size_t start = pos_;
  ++pos_;
  std::string inner;
  for (;;) {
    if (at_end()) return fail(parse_error::kBacktick);
    char c = text_[pos_];
    // One level of escapes is removed before the inner parse: `a \`b\`` becomes a `b`, whose own
    // backticks are then met one level deeper. The word's text still gets the raw source.
    if (c == '\\' && has(1) && (peek(1) == '$' || peek(1) == '\\' || peek(1) == '`')) {
      inner += peek(1);
      pos_ += 2;
      continue;
    }
    ++pos_;
    if (c == '`') break;
    inner += c;
  }
  w.text.append(text_.substr(start, pos_ - start));
  w.shape += kOpaque;
  if (depth_ + 1 > kMaxParseDepth) return fail(parse_error::kTooDeep);
  ShellParser inner_parser(inner, depth_ + 1, out_);
  if (!inner_parser.parse_line()) return fail(inner_parser.error());
  return true;
}

}  // namespace qmr::guard::detail
