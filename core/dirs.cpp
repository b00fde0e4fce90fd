/*
 * Composes quillmere's directories and tools file path from environment values, then reads and
 * searches the tools file. The path functions look at variables through the caller's EnvReader and
 * touch no file; each falls through a fixed order of choices. The tools table takes two steps:
 * read_tools_file sorts the outcome into content, error or neither, and tools_table turns that
 * result into launch words, warnings or a row error. No state is kept between calls, so a caller
 * can read the file once and look up several tools in it.
 */
#include "core/dirs.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/sys/files.h"
#include "core/text.h"

namespace qmr {

namespace {

// A variable set to the empty string counts as unset here, so callers move on to their next
// choice.
std::optional<std::string> non_empty(const EnvReader& env, const std::string& name) {
  auto value = env(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// XDG base folders count only as absolute paths.
std::optional<std::string> absolute(const EnvReader& env, const std::string& name) {
  auto value = non_empty(env, name);
  // front() needs a non-empty string, which non_empty has already ensured.
  if (!value || value->front() != '/') return std::nullopt;
  return value;
}

std::string system_message(int error) {
  return std::error_code(error, std::system_category()).message();
}

}  // namespace

std::optional<std::filesystem::path> data_dir_from(const EnvReader& env) {
  if (auto xdg = absolute(env, "XDG_DATA_HOME")) return std::filesystem::path(*xdg) / "quillmere";
  if (auto home = non_empty(env, "HOME")) {
    return std::filesystem::path(*home) / ".local" / "share" / "quillmere";
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> projects_dir_from(const EnvReader& env) {
  // Used as given: a relative value is relative to the current folder.
  if (auto given = non_empty(env, "QMR_PROJECTS_DIR")) return std::filesystem::path(*given);
  // The fallback inherits the rules of data_dir_from: with XDG_DATA_HOME=data and no HOME there is
  // no projects directory either.
  if (auto data = data_dir_from(env)) return *data / "projects";
  return std::nullopt;
}

std::string state_dir_from(const std::optional<std::string>& state,
                           const std::optional<std::string>& xdg,
                           const std::optional<std::string>& home) {
  if (state && !state->empty()) return *state;
  // Joined as text, so a trailing slash stays: "/var/st/" gives "/var/st//quillmere". The empty
  // check must come before front().
  if (xdg && !xdg->empty() && xdg->front() == '/') return *xdg + "/quillmere";
  // Without a home the result starts at the root, "/.local/state/quillmere"; this is why the
  // function can return a plain string.
  return home.value_or("") + "/.local/state/quillmere";
}

std::string state_dir_from(const EnvReader& env) {
  return state_dir_from(env("QMR_STATE_DIR"), env("XDG_STATE_HOME"), env("HOME"));
}

std::string tools_file_path_from(const EnvReader& env) {
  if (auto given = non_empty(env, "QMR_TOOLS_FILE")) return *given;
  std::string base;
  if (auto xdg = absolute(env, "XDG_CONFIG_HOME")) {
    base = *xdg;
  } else {
    // As in state_dir_from, a missing HOME still gives a path: "/.config/quillmere/tools".
    base = env("HOME").value_or("") + "/.config";
  }
  return base + "/quillmere/tools";
}

ToolsFileRead read_tools_file(const std::string& path) {
  // Both fields start empty, and that pair is itself an answer: it tells tools_table that the file
  // does not exist.
  ToolsFileRead read{path, std::nullopt, std::nullopt};
  auto content = sys::read_bounded_file(path, sys::kTextFileLimit);
  if (!content) {
    // A missing tools file is normal: the built-in table serves. A FIFO is never opened.
    const int e = content.error().errnum;
    // An error number of 0 brings no system reason, so the kind of the path picks the wording: a
    // folder is reported as EISDIR, anything else as not a regular file. ENOENT sets no error at
    // all.
    if (e == 0 && sys::path_kind(path, true) != sys::PathKind::Folder) {
      read.error = "not a regular file";
    } else if (e != ENOENT) {
      read.error = system_message(e == 0 ? EISDIR : e);
    }
    return read;
  }
  // One bad byte rejects the whole file; no row of it is used.
  if (!text::is_valid_utf8(*content)) {
    read.error = "stream did not contain valid UTF-8";
    return read;
  }
  read.content = std::move(*content);
  return read;
}

Result<ToolLookup, ToolRowError> tools_table(const ToolsFileRead& read, std::string_view tool,
                                             std::string_view context,
                                             std::optional<std::string_view> settings) {
  ToolLookup lookup;
  // A failed read is a warning, not an error of the lookup: the result is still ok, with `launch`
  // empty, just as for a missing file.
  if (read.error) {
    lookup.warnings.push_back("qmr: " + read.path + ": could not read the tools file (" +
                              *read.error + ") \u2014 falling back to the built-in table");
  }
  if (!read.content) return lookup;

  const std::string_view content = *read.content;
  std::size_t line_number = 0;
  std::size_t start = 0;
  // For "a\n" the first pass sets end to 1 and start to 2, which ends the loop, so a final line
  // feed adds no empty line. A last line without one ends at content.size().
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    const std::string_view line = content.substr(start, end - start);
    start = end + 1;
    // Counted before blank and comment lines are skipped, so messages give the line's real place
    // in the file.
    ++line_number;

    const std::string_view lead = text::trim_start(line);
    if (lead.empty() || lead.front() == '#') continue;
    const auto words = text::split_white_space(line);
    // Checked before the name, so a short line warns whichever tool it is for. The search returns
    // at the first matching row, so short lines below that row give no warning.
    if (words.size() < 3) {
      lookup.warnings.push_back("qmr: " + read.path + ":" + std::to_string(line_number) +
                                ": too few fields (need name, command with {context}, status)"
                                " \u2014 skipping");
      continue;
    }
    if (words.front() != tool) continue;

    // The first word is the name, the last the status, and what lies between is the command:
    // "codex run {context} ok" gives the command "run", "{context}". Three words at least leave
    // one for the command.
    ToolRow row{std::string(words.front()), {}, std::string(words.back())};
    for (std::size_t i = 1; i + 1 < words.size(); ++i) row.command.emplace_back(words[i]);

    // Only whole words are placeholders; one inside a longer word stays as written.
    std::vector<std::string> launch;
    bool has_context = false;
    bool has_settings = false;
    for (auto& word : row.command) {
      if (word == "{context}") {
        has_context = true;
        launch.emplace_back(context);
      } else if (word == "{settings}") {
        has_settings = true;
        // Without settings the placeholder is dropped, so the tool never receives the literal word
        // "{settings}".
        if (settings) launch.emplace_back(*settings);
      } else {
        launch.push_back(std::move(word));
      }
    }
    // This ends the search: a later row for the same tool is not tried.
    if (!has_context) return err(ToolRowError{read.path, line_number, std::string(tool)});
    // The row is still used after this warning.
    if (tool == "claude" && settings && !has_settings) {
      lookup.warnings.push_back(
          "qmr: " + read.path + ":" + std::to_string(line_number) +
          ": this claude line has no {settings}, so the member starts without its role's"
          " allowlist and guard \u2014 add '--settings {settings} --permission-mode dontAsk'"
          " to that line");
    }
    lookup.launch = std::move(launch);
    // The colon is part of the test: "verified" alone does not count.
    lookup.verified = row.status.starts_with("verified:");
    return lookup;
  }
  return lookup;
}

}  // namespace qmr
