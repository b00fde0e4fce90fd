#pragma once
// The tool writes for members and for people at a terminal: its texts point at files in
// the repository, Markdown pages, QMR_ variables and qmr commands to type. The person in
// the app can act on none of these, so such lines are dropped before a text is shown.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qmr::app {

// The lines of the text that stay within the app's reach, each trimmed, joined with one
// line feed; nothing when no line is left.
std::optional<std::string> within_reach(std::string_view text);

// Whether one trimmed line points at a repository path, a named file or variable, or a
// qmr command.
bool reaches_out(std::string_view line);

// The line's words: longest runs of letters or digits of any script, '-', '.', '/' and
// '_'. Two separators in a row give an empty word between them.
std::vector<std::string_view> reach_words(std::string_view line);

}  // namespace qmr::app
