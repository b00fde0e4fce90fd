#pragma once
// The commands a project lets its members run, as listed in AGENTS.md under
// "## Test commands" and "## Allowed commands": reading a section's command block,
// cutting each line into single commands, and notes on listed commands that admit more
// than they seem to.
#include <string>
#include <string_view>
#include <vector>

namespace qmr {

// The command lines of the section's first command block: the indented block, else the
// first fenced block, else the first paragraph (with prose lines dropped). Trimmed lines,
// in order; none for a missing heading or an empty section.
std::vector<std::string> agents_md_section(std::string_view text, std::string_view heading);

// The command lines among a block's lines: trimmed, without empty and "#" lines, and,
// when the block may be prose, without lines that read as sentences.
std::vector<std::string> agents_md_command_lines(const std::vector<std::string_view>& lines,
                                                 bool prose_possible);

// The single commands of one line, cut at ;, |, &, &&, || and line breaks outside quotes;
// trimmed, none empty.
std::vector<std::string> split_listed_command(std::string_view line);

// One "qmr: " note for each listed command that runs packages unpinned, installs
// something, or is a lone word allowing any arguments.
std::vector<std::string> check_listed_commands(std::string_view heading,
                                               const std::vector<std::string>& lines);

}  // namespace qmr
