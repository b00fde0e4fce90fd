#pragma once
// The one check every name from the web UI or from the tool passes before it goes into a
// folder path, a tmux target or a command line of qmr.
#include <optional>
#include <string>
#include <string_view>

namespace qmr::app {

// Nothing when the value is a short plain name (ASCII letters, digits, '-', '_' and '.',
// at most 128 bytes, not starting with a dot), else one sentence (in German when `german`)
// that names the subject ("repository", "worktree", …) and what was wrong.
std::optional<std::string> validate_name(bool german, std::string_view value, std::string_view subject);

// `validate_name`, and for values that become arguments of qmr: no leading dash.
std::optional<std::string> check_not_dash(bool german, std::string_view value, std::string_view subject);

// A project's name before any run of qmr: `check_not_dash` with the subject "repository",
// and never one of qmr's own command words, which in a command line would run that
// command instead of naming the project.
std::optional<std::string> check_project_name(bool german, std::string_view value);

// Nothing when a project of that name would have a tmux session of its own; else why not:
// another entry of the projects folder maps to the same session ("." and ":" both become
// "_"), or the session is the terminal view's.
std::optional<std::string> check_session_free(bool german, const std::optional<std::string>& projects_dir,
                                              std::string_view name);

// The German form of an English subject, first letter upper-cased; a subject it does not
// know is answered unchanged.
std::string name_subject(std::string_view subject);
// The subject as a message of the language begins with it (a name text's "{who}").
std::string shown_subject(bool german, std::string_view subject);

// A value in double quotes, a character in apostrophes, escaped so that nothing in it
// can pass for the quote or hide itself ("\n", "\t", "\u{7f}", …).
std::string quote_value(std::string_view value);
std::string quote_char(char32_t c);

}  // namespace qmr::app
