#pragma once
// Credential places and the home folder.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/shell/command_line.h"

namespace qmr::guard {

// With `at_end` false: the text names the home folder ("~", "$HOME", "${HOME}", "/root",
// `home_dir`, the value of HOME, or "/Users/<name>" or "/home/<name>"). With `at_end` true:
// the text ends in such a name (for the part of a word in front of a credential place).
bool is_home_folder(std::string_view path, bool at_end, std::string_view home_dir);

// Whether an env wrapper in front of the command moves it to the home folder (-C, --chdir):
// yes or no, or none when no env sets a directory.
std::optional<bool> env_chdir_home(const shell::ShellCommand& command, std::string_view home_dir);

// The shape with the spellings of one path that change nothing taken out: "//", "/./",
// a leading "./" and a trailing "/.". ".." stays: through a link it leads elsewhere.
// Answers the shape itself, or the plain form kept in `buffer`.
std::string_view plain_path(std::string_view shape, std::string& buffer);

// Where credentials live, in the order they are tried. The first three are folders that
// count wherever they stand in a path; the rest count below the home folder.
inline constexpr std::string_view kCredentialPlaces[] = {
    ".ssh",    ".aws",   ".gnupg",  ".config/gh",          ".config/qmr",
    ".claude.json",      ".claude", ".git-credentials",    ".netrc",
    ".docker/config.json", ".npmrc", ".pypirc",             "Library/Keychains",
    // The same stores where Linux keeps them.
    ".config/git/credentials", ".local/share/keyrings", ".kube/config",
};

// A word or redirection target of the command that names a credential place (the
// message words of git commit and git tag excepted); `home` is the command's effective
// home flag, under which relative places count too; `home_dir` is the value of HOME.
// `cwd`, when known, lets a path that leads into the home folder through "..", or a link
// count as the home folder too.
std::optional<std::string> credential_place_rule(const shell::ShellCommand& command, bool home,
                                                 std::string_view home_dir,
                                                 const std::optional<std::string>& cwd);

// Over the words after "commit" or "tag": which of them carry the message (the value of
// -m, --message, a cluster such as -am, or a message joined to its option). A message is
// prose: it may mention a place without naming a path.
std::vector<bool> commit_message_words(std::span<const std::string> after);

// "'<command>' names '<item>', where credentials live; …".
std::string credential_place_refusal(std::span<const std::string> words, std::string_view item);

// All words joined with single spaces, quoted for a message: how a refusal names the
// command it refuses.
std::string quoted_command(std::span<const std::string> words);

}  // namespace qmr::guard
