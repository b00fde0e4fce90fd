#pragma once
// Where qmr keeps things: the projects directory, the state directory and the tools
// table. Every location is found from the environment each time it is needed.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/sys/runner.h"

namespace qmr {

// What every caller says when there is no projects directory (the code is the caller's).
inline constexpr std::string_view kNoProjectsDirText =
    "qmr: neither QMR_PROJECTS_DIR nor a home directory is set (HOME; APPDATA on Windows) "
    "\u2014 set QMR_PROJECTS_DIR to the directory quillmere keeps its projects in";

// The application data folder of quillmere: $XDG_DATA_HOME/quillmere when that variable
// is an absolute path, else $HOME/.local/share/quillmere; none without either.
std::optional<std::filesystem::path> data_dir_from(const EnvReader& env);

// The folder of project links: QMR_PROJECTS_DIR as given, else the "projects" folder of
// the application data folder; none when neither is usable.
std::optional<std::filesystem::path> projects_dir_from(const EnvReader& env);

// The state directory from QMR_STATE_DIR, XDG_STATE_HOME and HOME; always a path.
std::string state_dir_from(const EnvReader& env);
// The same, composed from values the caller read (each counts only when present).
std::string state_dir_from(const std::optional<std::string>& state,
                           const std::optional<std::string>& xdg,
                           const std::optional<std::string>& home);

// The tools table file: QMR_TOOLS_FILE, else quillmere/tools in the configuration folder.
std::string tools_file_path_from(const EnvReader& env);

// The tools file as read: content, or an error, or neither when the file does not exist.
struct ToolsFileRead {
  std::string path;
  std::optional<std::string> content;
  std::optional<std::string> error;
};

ToolsFileRead read_tools_file(const std::string& path);

// One line of the tools file: the tool's name, its launch command and its status.
struct ToolRow {
  std::string name;
  std::vector<std::string> command;
  std::string status;
};

// A tool looked up in the table. `launch` is none when the file has no row for the tool
// (the caller then uses its built-in line). Each warning is one whole line without its
// line feed; the caller prints them on standard error.
struct ToolLookup {
  std::vector<std::string> warnings;
  std::optional<std::vector<std::string>> launch;
  bool verified = false;
};

// The row found for the tool has no "{context}" word.
struct ToolRowError {
  std::string path;
  std::size_t line = 0;  // counted from 1
  std::string tool;
};

Result<ToolLookup, ToolRowError> tools_table(const ToolsFileRead& read, std::string_view tool,
                                             std::string_view context,
                                             std::optional<std::string_view> settings);

}  // namespace qmr
