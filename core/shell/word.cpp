// One word: quotes, escapes, `$` constructs and backtick substitutions.
#include <algorithm>

#include "core/shell/parser.h"

namespace qmr::shell::detail {
namespace {

// A character that the shell takes literally: in the shape, a `$` or `~` that will not
// be expanded is masked.
void add_quoted(Word& w, char c) {
  w.text += c;
  if (c == '$' || c == '~') {
    w.shape += kOpaque;
  } else if (c == '*' || c == '?' || c == '[') {
    // A quoted glob character gets a marker of its own, so the shape still tells it from a live
    // one, which add_plain leaves as it is.
    w.shape += kQuotedGlob;
  } else {
    w.shape += c;
  }
}

void add_plain(Word& w, char c) {
  w.text += c;
  w.shape += c;
}

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The -1 for a character that is no hex digit is what ends the digit loop in read_dollar_quote.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes one code point as UTF-8. U+00E9 becomes C3 (C0 | 3) and A9 (80 | 29); U+20AC takes three
// bytes, E2 82 AC. The caller passes nothing above 0x10FFFF, so four bytes are enough.
void add_utf8(Word& w, unsigned long cp) {
  if (cp < 0x80) {
    add_quoted(w, static_cast<char>(cp));
  } else if (cp < 0x800) {
    add_quoted(w, static_cast<char>(0xC0 | (cp >> 6)));
    add_quoted(w, static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    add_quoted(w, static_cast<char>(0xE0 | (cp >> 12)));
    add_quoted(w, static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    add_quoted(w, static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    add_quoted(w, static_cast<char>(0xF0 | ((cp >> 18) & 0x07)));
    add_quoted(w, static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    add_quoted(w, static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    add_quoted(w, static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

// Appends to `w` up to an unquoted character that ends a word, which stays unread for the caller,
// or to the end of the text. Adjoining parts join: a'b'"c" is the one word abc. Success with no
// text is possible, since '' adds nothing but still sets `quoted`.
bool ShellParser::parse_word(Word& w) {
  while (!at_end()) {
    char c = peek();
    if (ends_word(c)) break;
    switch (c) {
      case '\'':
        w.quoted = true;
        ++pos_;
        for (;;) {
          if (at_end()) return fail(parse_error::kSingleQuote);
          char d = text_[pos_++];
          if (d == '\'') break;
          // Nothing is special between single quotes, not even a backslash, so each character goes
          // in as literal.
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
            if (!parse_dollar(w, true)) return false;
          } else if (d == '`') {
            if (!parse_backtick(w)) return false;
          } else if (d == '\\') {
            char e = peek(1);
            // Inside double quotes a backslash escapes only these four characters and a line
            // break. Before anything else it stays in the word, and the next round reads the
            // character after it: "\n" keeps both its characters.
            if (has(1) && (e == '"' || e == '$' || e == '\\' || e == '`')) {
              add_quoted(w, e);
              pos_ += 2;
            } else if (has(1) && e == '\n') {
              // A backslash before a line break joins the two lines, so neither character reaches
              // the word.
              pos_ += 2;
            } else {
              add_plain(w, '\\');
              ++pos_;
            }
          } else if (d == '~') {
            w.text += '~';
            w.shape += kOpaque;
            ++pos_;
          } else if (d == '*' || d == '?' || d == '[') {
            add_quoted(w, d);
            ++pos_;
          } else {
            add_plain(w, d);
            ++pos_;
          }
        }
        break;
      case '\\':
        ++pos_;
        // A backslash that ends the text adds nothing, and the word ends there without an error.
        if (at_end()) break;
        if (peek() == '\n') {
          ++pos_;
        } else {
          add_quoted(w, peek());
          ++pos_;
        }
        break;
      case '$':
        if (!parse_dollar(w, false)) return false;
        break;
      case '`':
        if (!parse_backtick(w)) return false;
        break;
      case '{':
        // The mark is taken before the character is added, so its offsets point at the brace
        // itself. Text and shape need separate offsets because a substitution adds its whole
        // source to the text but only kOpaque to the shape.
        w.marks.push_back(WordMark{w.text.size(), w.shape.size(), 1, '{'});
        add_plain(w, c);
        ++pos_;
        break;
      case '}':
      case ',':
      case '.':
        // Only inside braces do these mean anything to bash.
        if (!w.marks.empty() && (c != '.' || peek(1) == '.')) {
          // In {1..3} this records ".." at offset 2 with size 2. The first dot is added here and
          // the second by the lines below, so the pair is consumed together and is not marked
          // twice. A single dot gets no mark.
          w.marks.push_back(WordMark{w.text.size(), w.shape.size(), c == '.' ? 2u : 1u, c});
          if (c == '.') {
            add_plain(w, c);
            ++pos_;
          }
        }
        add_plain(w, c);
        ++pos_;
        break;
      default:
        add_plain(w, c);
        ++pos_;
        break;
    }
  }
  return true;
}

// Handles the construct that starts at the `$` at pos_ and moves pos_ past what it took. On
// success it has advanced by at least one character, which the loops in parse_word and
// scan_expansion need in order to end.
bool ShellParser::parse_dollar(Word& w, bool quoted) {
  const std::size_t start = pos_;
  const char next = has(1) ? peek(1) : '\0';
  if (has(1) && next == '\'' && !quoted) {
    pos_ += 2;
    return read_dollar_quote(w);
  }
  // $IFS counts only if the name stops there: $IFSX is another variable. At the end of the text
  // peek gives NUL, which is no name character, so a final $IFS is recognized.
  if (!quoted && text_.substr(pos_ + 1, 3) == "IFS" && !name_char(peek(4))) {
    mark_ifs(w, 4);
    return true;
  }
  if (!quoted && text_.substr(pos_, 6) == "${IFS}") {
    mark_ifs(w, 6);
    return true;
  }
  if (has(1) && next == '(') {
    if (!enter()) return false;
    pos_ += 2;
    // The commands inside go to the same output list as those of the outer line. The word keeps
    // the source text, but its shape gets kOpaque, as the value is not known here.
    if (!parse_list(Mode::Subshell)) return false;
    leave();
    w.text.append(text_.substr(start, pos_ - start));
    w.shape += kOpaque;
    return true;
  }
  if (has(1) && next == '{') {
    // The scan starts on the "{" itself, so `level` is 1 before any "}" can lower it. Nested
    // braces are counted: ${a:-${b}} ends at the second "}".
    std::size_t level = 0;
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
  // For $name or a lone `$` only the dollar is taken; the characters after it come in through the
  // caller's loop. The `$` stays visible in the shape, unlike a quoted one.
  add_plain(w, '$');
  ++pos_;
  return true;
}

bool ShellParser::read_dollar_quote(Word& w) {
  w.quoted = true;
  bool ended = false;  // bash ends the value at a NUL byte
  auto add = [&](unsigned long c, bool utf8) {
    // A zero can come from \0, \x0 or \c@. What follows is still read up to the closing quote, so
    // that pos_ ends up right, but is dropped: $'a\0b' gives a.
    if (c == 0) ended = true;
    if (ended) return;
    if (utf8) {
      add_utf8(w, c);
    } else {
      add_quoted(w, static_cast<char>(c));
    }
  };
  // Up to `most` digits of base `base` at pos_; none read leaves `value` at -1.
  auto number = [&](int base, std::size_t most) {
    long value = -1;
    for (std::size_t n = 0; n < most && !at_end(); ++n) {
      const int d = base == 8 ? (peek() >= '0' && peek() <= '7' ? peek() - '0' : -1)
                              : hex_value(peek());
      if (d < 0) break;
      value = (value < 0 ? 0 : value) * base + d;
      ++pos_;
    }
    return value;
  };
  for (;;) {
    if (at_end()) return fail(parse_error::kDollarQuote);
    const char c = text_[pos_++];
    if (c == '\'') return true;
    if (c != '\\') {
      add(static_cast<unsigned char>(c), false);
      continue;
    }
    if (at_end()) return fail(parse_error::kDollarQuote);
    const char e = text_[pos_++];
    switch (e) {
      case 'a': add('\a', false); break;
      case 'b': add('\b', false); break;
      case 'e': case 'E': add('\x1b', false); break;
      case 'f': add('\f', false); break;
      case 'n': add('\n', false); break;
      case 'r': add('\r', false); break;
      case 't': add('\t', false); break;
      case 'v': add('\v', false); break;
      case '\\': case '\'': case '"': case '?': add(static_cast<unsigned char>(e), false); break;
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7':
        // Steps back so that number() reads the first digit too, which also means it cannot return
        // -1 here. Of the value only the low byte is kept: \101 is 65, and \777 is 511, which
        // becomes 255.
        --pos_;
        add(static_cast<unsigned long>(number(8, 3)) & 0xFF, false);
        break;
      case 'x': case 'u': case 'U': {
        const long v = number(16, e == 'x' ? 2 : e == 'u' ? 4 : 8);
        // No hex digit followed, so the backslash and the letter stay as written.
        if (v < 0) {
          add('\\', false);
          add(static_cast<unsigned char>(e), false);
        } else {
          add(static_cast<unsigned long>(v), e != 'x' && v > 0x7F && v <= 0x10FFFF);
        }
        break;
      }
      case 'c':
        if (at_end()) return fail(parse_error::kDollarQuote);
        // Keeps the low five bits, the control character: \cA is 0x41 & 0x1F, which is 1.
        add(static_cast<unsigned char>(text_[pos_++]) & 0x1F, false);
        break;
      default:
        add('\\', false);
        add(static_cast<unsigned char>(e), false);
        break;
    }
  }
}

void ShellParser::mark_ifs(Word& w, std::size_t size) {
  // The mark comes before the appends, so that it points at the `$`. The text keeps $IFS as
  // written; splitting there is left to whoever reads the marks.
  w.marks.push_back(WordMark{w.text.size(), w.shape.size(), size, 'I'});
  w.text.append(text_.substr(pos_, size));
  w.shape.append(text_.substr(pos_, size));
  pos_ += size;
}

bool ShellParser::scan_expansion(std::string_view inner) {
  // Without a `$` or a backtick there is nothing to run, so plain expansions such as ${x} return
  // before they use up a level of depth.
  if (inner.find_first_of("$`") == std::string_view::npos) return true;
  if (!enter()) return false;
  // A second parser walks only the inner text but shares out_, so commands found there join the
  // line's list. It starts at the depth just entered, which keeps nested expansions under the same
  // limit.
  ShellParser scan(inner, depth_, out_);
  while (!scan.at_end()) {
    const char c = scan.peek();
    if (c == '\\') {
      // Skips the escaped character as well, so \$( starts no substitution. The min keeps pos_
      // inside the text when the backslash comes last.
      scan.pos_ = std::min(scan.pos_ + 2, inner.size());
      continue;
    }
    if (c != '$' && c != '`') {
      ++scan.pos_;
      continue;
    }
    // The caller has already added the whole expansion to its word; only the commands found matter
    // here.
    Word ignored;
    if (!(c == '$' ? scan.parse_dollar(ignored, false) : scan.parse_backtick(ignored))) {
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
    // One level of escaping is removed before the inner text is parsed, so \` becomes a backtick
    // that opens a nested substitution. Other backslashes stay for the inner parser.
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
  // The unescaped text is no longer a slice of text_, so it needs its own parser, which views
  // `inner` and must not outlive it. parse_line also reads here-documents begun inside the
  // backticks.
  ShellParser inner_parser(inner, depth_ + 1, out_);
  if (!inner_parser.parse_line()) return fail(inner_parser.error());
  return true;
}

}  // namespace qmr::shell::detail
