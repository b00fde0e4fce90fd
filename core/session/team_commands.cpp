/*
 * Turns one Markdown section into a list of shell commands and writes warnings about listed
 * commands that admit a lot. agents_md_section takes the lines under a heading, picks one block of
 * them and filters it into command strings. check_listed_commands takes strings of that kind, cuts
 * them up with split_listed_command and returns the notes, printing nothing itself. The helpers
 * pass views into the caller's text, which must stay alive until the commands are copied out at
 * the end.
 */
#include "core/session/team_commands.h"

#include <optional>
#include <set>
#include <span>

#include "core/shell/command_line.h"
#include "core/shell/command_word.h"
#include "core/shell/install.h"
#include "core/text.h"

namespace qmr {

namespace {

// One carriage return before a line feed is dropped, so CRLF text compares like LF text. A final
// line feed starts no extra line: "a\nb\n" gives two lines, and empty text gives none.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // npos + 1 wraps to 0, so without this stop an unterminated last line would be read forever.
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

// Only the start is compared, after leading space, so "```sh" counts too. Callers use the same
// test for opening and closing lines.
bool is_fence(std::string_view line) {
  std::string_view rest = text::trim_start(line);
  return rest.starts_with("```") || rest.starts_with("~~~");
}

// "### x" fails on its third character. "##  x" passes, so it can end a section although it never
// equals the wanted heading.
bool is_h2(std::string_view line) { return line.size() >= 3 && line.starts_with("## "); }

bool is_indented(std::string_view line) {
  return line.starts_with("    ") || line.starts_with("\t");
}

// The lines of the section under the heading, without the heading line.
std::vector<std::string_view> section_lines(std::string_view text, std::string_view heading) {
  const std::string wanted = "## " + std::string(heading);
  std::vector<std::string_view> section;
  bool fenced = false;
  bool open = false;
  for (std::string_view line : split_lines(text)) {
    if (!open) {
      // Case and inner spacing must match exactly; only trailing white space is forgiven. A
      // heading quoted inside a fence does not open the section.
      if (!fenced && is_h2(line) && text::trim_end(line) == wanted) {
        open = true;
        fenced = false;
      } else if (is_fence(line)) {
        fenced = !fenced;
      }
      continue;
    }
    // Fence lines stay in the section because the block finders below search for them. Outside a
    // fence a second heading ends the section, even one with the same text.
    if (is_fence(line)) {
      fenced = !fenced;
    } else if (!fenced && is_h2(line)) {
      break;
    }
    section.push_back(line);
  }
  return section;
}

std::vector<std::string_view> indented_block(const std::vector<std::string_view>& section) {
  std::vector<std::string_view> taken;
  bool fenced = false;
  for (std::string_view line : section) {
    // This test comes before is_indented because is_fence ignores leading space; an indented fence
    // line would otherwise be taken as a command.
    if (is_fence(line)) {
      if (!taken.empty()) break;
      fenced = !fenced;
      continue;
    }
    if (fenced) continue;
    if (is_indented(line)) {
      taken.push_back(line);
    } else if (!text::is_blank(line)) {
      // Prose ahead of the block is passed over, and prose after its first line ends it. Blank
      // lines do neither.
      if (!taken.empty()) break;
    }
  }
  return taken;
}

// The first fenced block; none when the section has no fence line.
std::optional<std::vector<std::string_view>> fenced_block(
    const std::vector<std::string_view>& section) {
  std::size_t i = 0;
  while (i < section.size() && !is_fence(section[i])) ++i;
  // No fence and an empty fence are different answers: an empty block is still returned, which
  // keeps agents_md_section from going on to the paragraph.
  if (i == section.size()) return std::nullopt;
  std::vector<std::string_view> block;
  for (++i; i < section.size() && !is_fence(section[i]); ++i) block.push_back(section[i]);
  return block;
}

// Reached only when the section has neither indented lines nor a fence, so it tests for neither.
std::vector<std::string_view> paragraph(const std::vector<std::string_view>& section) {
  std::vector<std::string_view> block;
  std::size_t i = 0;
  while (i < section.size() && text::is_blank(section[i])) ++i;
  for (; i < section.size() && !text::is_blank(section[i]); ++i) block.push_back(section[i]);
  return block;
}

char32_t last_char(std::string_view s) {
  std::u32string chars = text::decode(s);
  return chars.empty() ? U'\0' : chars.back();
}

// Judges by punctuation. "make check." is prose because a letter precedes the full stop;
// "./run.sh." is spared by its slash and "ls ." by its lone dot.
bool reads_as_prose(std::string_view line) {
  if (line.ends_with(":")) return true;
  auto words = text::split_white_space(line);
  if (line.ends_with(".")) {
    std::string_view before = line.substr(0, line.size() - 1);
    bool alnum_before = !before.empty() && text::is_alphanumeric(last_char(before));
    bool lone_dot = !words.empty() && words.back() == ".";
    if (alnum_before && line.find('/') == std::string_view::npos && !lone_dot) return true;
  }
  // Catches sentences the full-stop rule spared, such as "See docs/setup." with its slash. A
  // single word is not judged here.
  if (words.size() >= 2) {
    std::u32string first = text::decode(words.front());
    bool capital = !first.empty() && text::is_uppercase(first.front());
    char end = line.back();
    if (capital && (end == '.' || end == ':' || end == ';' || end == '!' || end == '?'))
      return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> agents_md_command_lines(const std::vector<std::string_view>& lines,
                                                 bool prose_possible) {
  std::vector<std::string> commands;
  for (std::string_view raw : lines) {
    std::string_view line = text::trim(raw);
    if (line.empty() || line.front() == '#') continue;
    if (prose_possible && reads_as_prose(line)) continue;
    commands.emplace_back(line);
  }
  return commands;
}

std::vector<std::string> agents_md_section(std::string_view text, std::string_view heading) {
  // Each finder scans the same section from its start, so an indented block wins even when it
  // stands after a fence. A block holding just "#" lines gives an empty list; the next kind is not
  // tried.
  auto section = section_lines(text, heading);
  auto indented = indented_block(section);
  if (!indented.empty()) return agents_md_command_lines(indented, false);
  if (auto fenced = fenced_block(section)) return agents_md_command_lines(*fenced, false);
  return agents_md_command_lines(paragraph(section), true);
}

std::vector<std::string> split_listed_command(std::string_view line) {
  std::vector<std::string> pieces;
  std::string piece;
  auto end_piece = [&] {
    // The view looks into piece, so it must be copied before the clear.
    std::string_view trimmed = text::trim(piece);
    if (!trimmed.empty()) pieces.emplace_back(trimmed);
    piece.clear();
  };
  std::size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == '\'' || c == '"') {
      auto close = line.find(c, i + 1);
      // An unclosed quote takes the rest of the line.
      std::size_t end = close == std::string_view::npos ? line.size() : close + 1;
      piece.append(line.substr(i, end - i));
      i = end;
    } else if (c == '\\') {
      // Keeps the next byte from cutting, as in \; here. After a final backslash substr yields one
      // byte and i passes the end, which stops the loop.
      piece.append(line.substr(i, 2));
      i += 2;
    } else if (c == '\n' || c == ';' || c == '|') {
      end_piece();
      ++i;
      // Takes the second half of || or |& so that the pair makes one cut.
      if (i < line.size() && (line[i] == '&' || line[i] == '|')) ++i;
    } else if (c == '&') {
      // An ampersand in a redirection is text: in 2>&1 the piece already ends in '>', and in &>
      // the '>' comes next.
      if (piece.ends_with('<') || piece.ends_with('>')) {
        piece.push_back(c);
        ++i;
      } else if (i + 1 < line.size() && line[i + 1] == '>') {
        piece.push_back(c);
        ++i;
      } else {
        end_piece();
        ++i;
        if (i < line.size() && line[i] == '&') ++i;
      }
    } else {
      piece.push_back(c);
      ++i;
    }
  }
  end_piece();
  return pieces;
}

// A command gets at most one note, tried in the order runner, install, lone word.
std::vector<std::string> check_listed_commands(std::string_view heading,
                                               const std::vector<std::string>& lines) {
  std::vector<std::string> notes;
  std::set<std::string, std::less<>> met;
  const std::string lists = "qmr: '## " + std::string(heading) + "' on the trunk lists '";
  for (const auto& line : lines) {
    for (const auto& p : split_listed_command(line)) {
      auto words = text::split_white_space(p);
      if (words.empty() || words.front() == "cd") continue;
      // Repeats are recognised by their exact trimmed text across all lines, so "make" listed
      // twice is noted once.
      if (!met.insert(p).second) continue;
      bool runner = words.front() == "npx" ||
                    (words.size() >= 2 && (words[0] == "pnpm" || words[0] == "yarn") &&
                     words[1] == "dlx");
      if (runner) {
        notes.push_back(lists + p +
                        "', which fetches the package it names and runs it unpinned — allowed "
                        "with any arguments, it runs any package, in any version, a member "
                        "names; add the tool to the project's dependencies and list the "
                        "command that runs it instead (see docs/tools.md)");
        continue;
      }
      // A command that does not parse leaves this empty and can still get the lone-word note.
      std::optional<std::string> installs;
      if (auto parsed = shell::parse_command_line(p)) {
        for (const auto& command : *parsed) {
          std::span<const std::string> all(command.words);
          auto at = shell::command_word_index(all);
          if (!at) continue;
          installs = shell::find_install(all, shell::base_name(all[*at]), all.subspan(*at + 1));
          if (installs) break;
        }
      }
      if (installs) {
        notes.push_back(lists + p + "', which installs " + *installs +
                        " — qmr guard refuses members that, since adding a dependency is a "
                        "person's decision; install it yourself and drop the line, or list only "
                        "an install of what the project already pins (see docs/tools.md)");
        continue;
      }
      if (words.size() == 1) {
        notes.push_back(lists + p + "' on its own — allowed with any arguments, that admits "
                        "everything '" + p + "' can do; list the exact commands members need "
                        "instead (see docs/tools.md)");
      }
    }
  }
  return notes;
}

}  // namespace qmr
