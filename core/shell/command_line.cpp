// The list parser: separators, pipelines, subshells, case statements and redirections.
#include "core/shell/command_line.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "core/shell/parser.h"
#include "core/shell/work_budget.h"

namespace qmr::shell {
namespace detail {

// The first number is 1, so 0 stays the value of a command that was given none. The counter is
// shared by all parses and threads and does not restart; relaxed order is enough because only the
// uniqueness of the numbers matters.
std::uint64_t next_pipeline() {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

namespace {

// True for an empty string as well, which is why parse_list tests for empty text before it takes a
// word as a descriptor number.
bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Words that may stand before `case` in one command and still leave it a keyword.
bool opens_compound(const std::string& w) {
  return w == "!" || w == "{" || w == "do" || w == "then" || w == "else" || w == "time";
}

}  // namespace

// Matches a whole word only: `esac;` or `esac` at the end of the text counts, `esacs` does not.
// The position stays where it is, so the caller must step over the keyword itself.
bool ShellParser::keyword_follows(std::string_view kw) const {
  if (text_.substr(pos_, kw.size()) != kw) return false;
  std::size_t after = pos_ + kw.size();
  if (after >= text_.size()) return true;
  switch (text_[after]) {
    case ' ': case '\t': case '\n': case '&': case '(': case ')': case ';': case '<':
    case '>': case '|':
      return true;
    default:
      return false;
  }
}

// Gives an index rather than a reference because nested parses append to out_ and may move its
// elements. The entry is made before its words are read, so in `echo $(id)` the echo comes before
// the id.
std::size_t ShellParser::open_command(Frame& frame) {
  if (!frame.open) {
    ShellCommand c;
    c.pipeline = frame.pipeline;
    out_.push_back(std::move(c));
    frame.open = out_.size() - 1;
  }
  return *frame.open;
}

// Words and shapes must grow together, as they are read in parallel. A word without marks goes in
// as it is; one with marks can become several, as `--{force,x}` becomes `--force` and `--x`, or
// none, as a lone unquoted `$IFS`. The word's text is moved out, so callers must not read it
// afterwards.
bool ShellParser::add_words(Word& w, ShellCommand& command) {
  if (!spend_work(kParsedWordWork)) return fail(parse_error::kTooMuch);
  if (w.marks.empty()) {
    command.words.push_back(std::move(w.text));
    command.shapes.push_back(std::move(w.shape));
    return true;
  }
  std::vector<std::pair<std::string, std::string>> made;
  if (!expand_word(w, made)) return fail(parse_error::kBraceTooLarge);
  for (auto& [text, shape] : made) {
    command.words.push_back(std::move(text));
    command.shapes.push_back(std::move(shape));
  }
  return true;
}

void ShellParser::skip_comment() {
  while (!at_end() && peek() != '\n') ++pos_;
}

void ShellParser::skip_spaces() {
  while (!at_end() && (peek() == ' ' || peek() == '\t')) ++pos_;
}

void ShellParser::skip_case_space() {
  while (!at_end()) {
    char c = peek();
    if (c == ' ' || c == '\t') {
      ++pos_;
    } else if (c == '\n') {
      ++pos_;
      // The body of a here-document opened earlier starts right after this line break; left
      // unread, it would be taken for subject or pattern text.
      read_heredocs();
    } else if (c == '#') {
      skip_comment();
    } else {
      break;
    }
  }
}

bool ShellParser::parse_line() {
  if (!parse_list(Mode::Top)) return false;
  // A here-document on the last line has met no line break yet, so it is settled here: `cat <<EOF`
  // alone ends with an empty body.
  return read_heredocs();
}

// Reads commands until the end that belongs to its mode: `)` for a subshell, a terminator or
// `esac` for a case arm, the end of the text for the top. Each call has its own Frame, so a nested
// list never adds words to the command around it nor shares its pipeline number.
bool ShellParser::parse_list(Mode mode) {
  Frame frame;
  frame.pipeline = next_pipeline();
  // A line break right after a pipe (blanks, comments and empty lines between) keeps
  // the pipeline going, as in the shell.
  bool after_pipe = false;
  // Closing only forgets the open command; the next word or redirection opens another, in the same
  // pipeline unless a new one is asked for.
  auto close = [&](bool new_pipeline) {
    frame.open.reset();
    if (new_pipeline) frame.pipeline = next_pipeline();
  };

  while (!at_end()) {
    char c = peek();
    if (mode == Mode::CaseArm) {
      if (c == ';' && (peek(1) == ';' || peek(1) == '&')) {
        bool double_semi = peek(1) == ';';
        pos_ += 2;
        // `;;` and `;&` are two characters; only after `;;` can a further `&` belong to the
        // terminator, as in `;;&`.
        if (double_semi && peek() == '&') ++pos_;
        return true;
      }
      // `esac` ends the arm only where a command could start, so `echo esac` keeps it as a word.
      // It is left unread for parse_case, which steps over it.
      if (!frame.open && keyword_follows("esac")) return true;
    }
    switch (c) {
      case ')':
        if (mode == Mode::Subshell) {
          ++pos_;
          return true;
        }
        return fail(parse_error::kCloseNeverOpened);
      case ' ':
      case '\t':
        ++pos_;
        continue;
      case '\n':
        ++pos_;
        close(!after_pipe);
        if (!read_heredocs()) return false;
        continue;
      case '#':
        skip_comment();
        continue;
      case '&':
        // Tested before `&` as a separator; otherwise `cmd &>all` would be split into a background
        // command and a separate redirection.
        if (peek(1) == '>') {
          after_pipe = false;
          if (!parse_redirection(frame)) return false;
          continue;
        }
        pos_ += peek(1) == '&' ? 2 : 1;
        after_pipe = false;
        close(true);
        continue;
      case ';':
      case '|': {
        char partner = peek(1);
        ++pos_;
        if (has(0) && (partner == '&' || partner == ';' || partner == '|')) ++pos_;
        // `|&` is a pipe like `|`, so both sides keep one pipeline number; `||` starts a new one.
        bool pipe = c == '|' && partner != '|';
        after_pipe = pipe;
        close(!pipe);
        continue;
      }
      case '<':
      case '>':
        after_pipe = false;
        if (!parse_redirection(frame)) return false;
        continue;
      case '(':
        if (!enter()) return false;
        ++pos_;
        if (!parse_list(Mode::Subshell)) return false;
        leave();
        after_pipe = false;
        // The pipeline is kept, so in `x | (a) | y` x and y share a number, while a has one from
        // its own list.
        close(false);
        continue;
      case '\\':
        if (peek(1) == '\n' && has(1)) {
          pos_ += 2;
          continue;
        }
        break;
      default:
        break;
    }

    // A word.
    after_pipe = false;
    // The index is taken before parse_word because substitutions in the word append their commands
    // to out_; a reference is taken only after that, at cmd.
    std::size_t index = open_command(frame);
    Word w;
    if (!parse_word(w)) return false;
    // Digits that touch `<` or `>` are a descriptor number and are dropped: `2>err` records only
    // the write. In `echo 2 >err` a space follows, so 2 stays a word.
    if (!w.quoted && !w.text.empty() && all_digits(w.text) && (peek() == '<' || peek() == '>')) {
      if (!parse_redirection(frame)) return false;
      continue;
    }
    ShellCommand& cmd = out_[index];
    // Decided before add_words, which empties w and adds `case` to the words looked at here. `then
    // case` starts a case statement, `echo case` does not.
    bool is_case = !w.quoted && w.text == "case" &&
                   std::all_of(cmd.words.begin(), cmd.words.end(), opens_compound);
    if (!add_words(w, cmd)) return false;
    if (is_case && !parse_case(frame)) return false;
  }

  if (mode == Mode::Subshell) return fail(parse_error::kParenNeverClosed);
  if (mode == Mode::CaseArm) return fail(parse_error::kCaseNeverClosed);
  return true;
}

bool ShellParser::parse_case(Frame& frame) {
  const std::size_t index = *frame.open;
  // The subject, up to `in`.
  for (;;) {
    skip_case_space();
    if (at_end()) return fail(parse_error::kCaseNeverClosed);
    if (keyword_follows("in")) {
      pos_ += 2;
      break;
    }
    Word w;
    if (!parse_word(w)) return false;
    // An unquoted empty word means parse_word stopped at once, as at the `;` of `case ; in`;
    // without this exit the loop would never move on.
    if (!w.quoted && w.text.empty()) return fail(parse_error::kCaseNoIn);
    // Added directly rather than through add_words, since the shell makes no brace expansion or
    // field splitting in a case subject.
    out_[index].words.push_back(std::move(w.text));
    out_[index].shapes.push_back(std::move(w.shape));
  }
  // The arms, up to `esac`.
  for (;;) {
    skip_case_space();
    if (at_end()) return fail(parse_error::kCaseNeverClosed);
    if (keyword_follows("esac")) {
      pos_ += 4;
      // The pipeline number stays in the frame, so a pipe after `esac` still joins what follows to
      // this command.
      frame.open.reset();
      return true;
    }
    if (peek() == '(') ++pos_;
    for (;;) {
      skip_spaces();
      Word pattern;  // patterns are not kept; their substitutions still join the list
      if (!parse_word(pattern)) return false;
      skip_spaces();
      if (peek() == '|' && has(0)) {
        ++pos_;
        continue;
      }
      if (peek() == ')' && has(0)) {
        ++pos_;
        break;
      }
      return fail(parse_error::kPatternNotClosed);
    }
    if (!enter()) return false;
    // Returns either past a terminator or in front of `esac`; the top of the loop handles both.
    if (!parse_list(Mode::CaseArm)) return false;
    leave();
  }
}

bool ShellParser::parse_redirection(Frame& frame) {
  const std::size_t index = open_command(frame);
  const std::size_t start = pos_;
  if ((peek() == '<' || peek() == '>') && peek(1) == '(' && has(1)) {
    if (!enter()) return false;
    pos_ += 2;
    if (!parse_list(Mode::Subshell)) return false;
    leave();
    // The whole `<(…)` text becomes one word with a single opaque mark as its shape, because the
    // program receives a path known only at run time. The commands inside are already in out_ as
    // entries of their own.
    out_[index].words.emplace_back(text_.substr(start, pos_ - start));
    out_[index].shapes.emplace_back(1, kOpaque);
    return true;
  }

  // Longer operators must come before their own beginnings, or `<<<` would be read as `<<`.
  // Callers come here only at `<`, `>` or `&>`, so one of these matches.
  static constexpr std::array<std::string_view, 12> kOperators = {
      "<<<", "<<-", "&>>", "<<", ">>", ">|", ">&", "<&", "<>", "&>", "<", ">"};
  std::string_view op;
  for (std::string_view candidate : kOperators) {
    if (text_.substr(pos_, candidate.size()) == candidate) {
      op = candidate;
      break;
    }
  }
  pos_ += op.size();
  skip_spaces();
  Word target;
  if (!parse_word(target)) return false;
  if (!target.quoted && target.text.empty()) {
    return fail(std::string(op) + " has nothing after it");
  }

  const bool numeric = target.text == "-" || all_digits(target.text);
  ShellCommand& cmd = out_[index];
  if (op == "<<" || op == "<<-") {
    // The body comes only after the line break, when other commands may be open, so the entry
    // remembers which command it belongs to. An unquoted delimiter lets substitutions in the body
    // be followed.
    pending_.push_back(PendingHeredoc{target.text, index, op == "<<-", !target.quoted});
    return true;
  }
  if (op == "<<<") {
    // The word is what the command reads, as from a here-document: a shell given one
    // runs it.
    if (!cmd.stdin_text) cmd.stdin_text.emplace();
    cmd.stdin_text->append(target.text);
    *cmd.stdin_text += '\n';
    return true;
  }
  if (op == "<") {
    cmd.reads.push_back(target.text);
  } else if (op == "<>") {
    cmd.reads.push_back(target.text);
    cmd.writes.push_back(target.text);
  } else if (op == ">&") {
    // After `>&` a number or `-` names a descriptor, not a file: `2>&1` writes nothing here, while
    // `cat >&out` writes out.
    if (!numeric) cmd.writes.push_back(target.text);
  } else if (op == "<&") {
    if (!numeric) cmd.reads.push_back(target.text);
  } else {
    cmd.writes.push_back(target.text);
  }
  if (!numeric) {
    cmd.target_shapes.push_back(std::move(target.shape));
    cmd.target_texts.push_back(std::move(target.text));
  }
  return true;
}

}  // namespace detail

Result<std::vector<ShellCommand>, std::string> parse_command_line(std::string_view line) {
  std::vector<ShellCommand> commands;
  detail::ShellParser parser(line, 0, commands);
  if (!parser.parse_line()) return err(parser.error());
  // A line such as `>&2` alone opens a command but records nothing in it.
  std::erase_if(commands, [](const ShellCommand& c) {
    return c.words.empty() && c.writes.empty() && c.reads.empty() && c.target_shapes.empty() &&
           !c.stdin_text;
  });
  return commands;
}

}  // namespace qmr::shell
