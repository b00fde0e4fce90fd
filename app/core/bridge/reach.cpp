#include "app/core/bridge/reach.h"

#include "core/text.h"

namespace qmr::app {

namespace {

constexpr std::string_view kRepositoryPrefixes[] = {"docs/", "examples/", "core/", ".agents/"};
constexpr std::string_view kInstructionFiles[] = {"AGENTS.md", "CLAUDE.md", "CLAUDE.local.md"};

// Letters and digits of any script.
bool alphanumeric(char32_t c) { return text::is_alphanumeric(c); }

// A character that glues a prefix to the word before it.
bool boundary_glue(char32_t c) { return alphanumeric(c) || c == U'-' || c == U'_'; }

bool word_char(char32_t c) { return boundary_glue(c) || c == U'.' || c == U'/'; }

// Whether `needle` occurs at a word boundary: at the start of the line or right after a
// character that is not a letter, digit, '-' or '_'. Every occurrence is tried.
bool at_boundary(std::string_view line, std::string_view needle,
                 bool (*accept_after)(std::string_view rest) = nullptr) {
  for (std::size_t at = line.find(needle); at != std::string_view::npos;
       at = line.find(needle, at + 1)) {
    if (at > 0 && boundary_glue(text::char_before(line, at))) continue;
    if (accept_after != nullptr && !accept_after(line.substr(at + needle.size()))) continue;
    return true;
  }
  return false;
}

bool names_variable(std::string_view word) { return word.size() > 4 && word.starts_with("QMR_"); }

bool names_markdown_file(std::string_view word) {
  while (!word.empty() && word.back() == '.') word.remove_suffix(1);
  if (auto slash = word.rfind('/'); slash != std::string_view::npos) word.remove_prefix(slash + 1);
  if (word.size() <= 2 || !word.ends_with(".md")) return false;
  for (std::string_view own : kInstructionFiles)
    if (word == own) return false;
  return true;
}

// A command word or a placeholder follows the tool's name.
bool command_follows(std::string_view rest) {
  if (rest.empty()) return false;
  char c = rest[0];
  return c == '<' || c == '[' || (c >= 'a' && c <= 'z');
}

}  // namespace

std::vector<std::string_view> reach_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    char32_t c = text::char_at(line, i);
    std::size_t next = i + 1;
    while (next < line.size() && (static_cast<unsigned char>(line[next]) & 0xC0) == 0x80) ++next;
    if (!word_char(c)) {
      words.push_back(line.substr(start, i - start));
      start = next;
    }
    i = next;
  }
  words.push_back(line.substr(start));
  return words;
}

bool reaches_out(std::string_view line) {
  for (std::string_view prefix : kRepositoryPrefixes)
    if (at_boundary(line, prefix)) return true;
  for (std::string_view word : reach_words(line)) {
    if (word.empty()) continue;
    if (names_variable(word) || names_markdown_file(word)) return true;
  }
  return at_boundary(line, "qmr ", command_follows);
}

std::optional<std::string> within_reach(std::string_view text) {
  std::string kept;
  bool any = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text::trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || reaches_out(line)) continue;
    if (any) kept += '\n';
    kept += line;
    any = true;
  }
  if (!any) return std::nullopt;
  return kept;
}

}  // namespace qmr::app
