/*
 * Decides from the characters of a text alone whether a file name looks secret and whether a
 * branch name or commit id may be passed to git. Nothing here runs git or looks at a repository,
 * so a yes does not mean that the branch or commit exists. The functions are independent and keep
 * no state.
 */
#include "core/git.h"

#include <algorithm>
#include <array>

#include "core/text.h"

namespace qmr {

namespace {
// substr stops at the end of s, so a shorter text compares unequal.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  // The size check must come first: without it the unsigned subtraction would wrap and substr
  // would throw.
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
}  // namespace

bool looks_like_secret_file(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kExact = {
      ".env", ".envrc", ".netrc", ".npmrc", ".pgpass", ".pypirc", ".secrets", ".htpasswd",
      ".git-credentials"};
  static constexpr std::array<std::string_view, 9> kEndings = {
      ".env", ".pem", ".key", ".p8", ".ppk", ".p12", ".pfx", ".jks", ".keystore"};
  // Letter case counts throughout: "Secrets.yml" does not match.
  if (std::find(kExact.begin(), kExact.end(), name) != kExact.end()) return true;
  if (starts_with(name, ".env.") || starts_with(name, ".env-") || starts_with(name, ".env_"))
    return true;
  if (starts_with(name, "secrets.y") && ends_with(name, "ml")) return true;
  for (std::string_view end : kEndings) {
    // A bare ending such as ".pem" does not count; ".env" does, through kExact.
    if (name.size() > end.size() && ends_with(name, end)) return true;
  }
  if (starts_with(name, "credentials") && ends_with(name, ".json")) return true;
  if (starts_with(name, "service-account") && ends_with(name, ".json")) return true;
  // Anywhere in the name, so "terraform.tfstate.backup" matches too.
  return name.find(".tfstate") != std::string_view::npos;
}

bool valid_branch_name(std::string_view name) {
  // A leading "+" would force the update when the name is used as a refspec.
  if (name.empty() || name.front() == '-' || name.front() == '+' || name == "HEAD" || name == "@")
    return false;
  if (name.front() == '/' || name.back() == '/' || name.back() == '.') return false;
  if (name.find("..") != std::string_view::npos || name.find("@{") != std::string_view::npos ||
      name.find("//") != std::string_view::npos)
    return false;
  // Unsigned, so bytes from 0x80 up, as in UTF-8 names, are not taken for control characters.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return false;
    switch (c) {
      case ' ': case '~': case '^': case ':': case '?': case '*': case '[': case '\\':
        return false;
      default:
        break;
    }
  }
  std::string_view rest = name;
  while (true) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    // front() needs a non-empty part. The checks above ensure it by refusing an empty name, a
    // slash at either end and "//".
    if (part.front() == '.' || ends_with(part, ".lock")) return false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return true;
}

bool looks_like_commit_id(std::string_view text) {
  if (text.size() < 7 || text.size() > 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

}  // namespace qmr
