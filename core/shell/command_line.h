#pragma once
// Reads a shell command line into its simple commands, without running or expanding
// anything, so that the guard (and member start) can judge every program a line would
// start: the commands inside substitutions, subshells, pipelines, case arms and
// unquoted here-document bodies are entries of one flat list.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace qmr::shell {

// Marks, in a shape, text whose value is only known once the command runs (a
// substitution) and a `$` or `~` that the shell would not expand (quoted or escaped).
inline constexpr char kOpaque = '\x01';
// Marks, in a shape, a quoted or escaped `*`, `?` or `[`: a letter, not a pattern.
inline constexpr char kQuotedGlob = '\x02';

// One simple command of a parsed line.
struct ShellCommand {
  // Every word with quotes removed and escapes resolved (`$'…'` too), brace expansions
  // made and split at an unquoted $IFS, as bash makes them; substitutions, `$name` and
  // `${…}` stay as written. Assignments, reserved words and wrappers are
  // words too. A file-descriptor number before a redirection is not.
  std::vector<std::string> words;
  // Parallel to `words`: the word as expansion sees it (see kOpaque).
  std::vector<std::string> shapes;
  // Targets of >, >>, >|, &>, &>>, <>, and of >& when not numeric.
  std::vector<std::string> writes;
  // Targets of <, <>, and of <& when not numeric.
  std::vector<std::string> reads;
  // Shapes of the non-numeric targets of every redirection but <<, <<- and <<<.
  std::vector<std::string> target_shapes;
  // Parallel to `target_shapes`: the text of the same target, for messages.
  std::vector<std::string> target_texts;
  // The command's here-document bodies, each line followed by "\n"; absent without a
  // here-document. (Named so because `stdin` is a macro of the C library.)
  std::optional<std::string> stdin_text;
  // Equal for commands joined by a pipe; every other separator and every nested parse
  // starts a new number. Only equality is meaningful.
  std::uint64_t pipeline = 0;

  bool operator==(const ShellCommand&) const = default;
};

// The error texts of a line that cannot be read.
namespace parse_error {
inline constexpr std::string_view kCloseNeverOpened = "a parenthesis closes that was never opened";
inline constexpr std::string_view kParenNeverClosed = "a parenthesis is never closed";
inline constexpr std::string_view kCaseNeverClosed = "a case is never closed with esac";
inline constexpr std::string_view kCaseNoIn = "a case subject is not followed by in";
inline constexpr std::string_view kPatternNotClosed = "a case pattern is not closed with )";
inline constexpr std::string_view kTooDeep = "nested too deep to follow";
inline constexpr std::string_view kSingleQuote = "a single quote is never closed";
inline constexpr std::string_view kDoubleQuote = "a double quote is never closed";
inline constexpr std::string_view kDollarQuote = "a $' quote is never closed";
inline constexpr std::string_view kBrace = "a ${ is never closed";
inline constexpr std::string_view kBacktick = "a backtick is never closed";
inline constexpr std::string_view kBraceTooLarge = "a brace expansion too large to follow";
inline constexpr std::string_view kTooMuch = "too much to follow";  // the work budget is spent
}  // namespace parse_error

// The deepest nesting of subshells, substitutions and case arms the parser follows.
inline constexpr unsigned kMaxParseDepth = 24;

// The simple commands of one command line in the order they were opened (commands with
// no word, no redirection target and no here-document left out), or the error text of
// the first thing that could not be read.
Result<std::vector<ShellCommand>, std::string> parse_command_line(std::string_view line);

}  // namespace qmr::shell
