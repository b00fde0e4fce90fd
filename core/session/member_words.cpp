/*
 * Checks the words a member's name is built from and joins them. The is_ functions only answer yes
 * or no, and the check_ functions turn a no into a refusal to show, so an empty result means the
 * word passes. Joining checks nothing itself, so callers check first.
 */
#include "core/session/member_words.h"

#include "core/project_links.h"

namespace qmr {

namespace {

// Spelled out because isalnum depends on the locale and is undefined for negative char values.
// Bytes of multi-byte UTF-8 characters fail here.
bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The refusal of a word that is not what it stands for: "qmr: '<word>' is not …".
std::optional<Refusal> refused_unless(bool fits, std::string_view word, std::string_view is_not) {
  if (fits) return std::nullopt;
  return make_refusal("qmr: " + quote_value(word, 40) + " " + std::string(is_not), "refused");
}

}  // namespace

bool is_repo_word(std::string_view repo) {
  // The empty case must come first, since front() on an empty view is undefined.
  if (repo.empty() || repo == "." || repo == "..") return false;
  if (repo.front() == '-') return false;
  // A NUL would end the path early in system calls. Spaces, colons and inner dots are allowed.
  return repo.find('/') == std::string_view::npos && repo.find('\0') == std::string_view::npos;
}

bool is_suffix_word(std::string_view suffix) {
  if (suffix.empty()) return true;
  if (suffix.front() == '-') return false;
  for (char c : suffix) {
    if (!ascii_alnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

bool is_role_name(std::string_view role) {
  if (role.empty() || role.front() == '-') return false;
  for (char c : role) {
    // Unlike a suffix, a role takes no capitals.
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<Refusal> check_repo_word(std::string_view repo) {
  return refused_unless(is_repo_word(repo), repo,
                        "is not a project name — a project is one entry of the projects "
                        "directory: no '/', not '.' or '..', not beginning with '-'");
}

std::optional<Refusal> check_suffix_word(std::string_view suffix) {
  return refused_unless(is_suffix_word(suffix), suffix,
                        "is not a member suffix (letters, digits, - and _, not beginning with -)");
}

std::optional<Refusal> check_not_command_word(std::string_view repo) {
  if (!is_command_word(repo)) return std::nullopt;
  std::string name(repo);
  return make_refusal("qmr: the project '" + name + "' is named like the command 'qmr " + name +
                          "', so `qmr " + name +
                          " <role>` runs that command and can never start a member — link "
                          "the project under another name",
                      "refused");
}

// The parts may contain "-" themselves, so a name cannot be split back without knowing project and
// role: "a-b" with "c" and "a" with "b-c" both give "a-b-c".
std::string member_name(std::string_view repo, std::string_view role, std::string_view suffix) {
  std::string name(repo);
  name += "-";
  name += role;
  if (!suffix.empty()) {
    name += "-";
    name += suffix;
  }
  return name;
}

}  // namespace qmr
