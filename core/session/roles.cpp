/*
 * Picks between role files on disk and the built-in texts, and hands out either with CRLF turned
 * into LF. The result of roles_dir is meant to be passed to role_text: a folder there rules out
 * the built-in texts even when its file is missing, and none selects them. The prepared built-in
 * texts sit in one process-wide map behind a mutex.
 */
#include "core/session/roles.h"

#include <filesystem>
#include <map>
#include <mutex>

#include "core/self.h"
#include "core/session/files.h"
#include "core/sys/files.h"
#include "core/text.h"

namespace qmr {

// The built-in texts as written (roles_builtin.cpp).
std::optional<std::string_view> builtin_role_source(std::string_view role);

std::string RoleNotFound::text() const {
  return "no role file for '" + role + "' — see " +
         folder.value_or("the roles built into qmr");
}

std::optional<std::string> roles_dir(const Environment& env) {
  if (auto given = env.get("QMR_ROLES_DIR"); given && !given->empty()) return given;
  auto self = program_path();
  if (!self) return std::nullopt;
  std::error_code ec;
  // Symlinks are resolved first, so a link to the program still leads to its install:
  // /opt/q/bin/qmr gives /opt/q/roles.
  std::filesystem::path real = std::filesystem::canonical(*self, ec);
  if (ec) return std::nullopt;
  std::filesystem::path folder = real.parent_path().parent_path() / "roles";
  if (!std::filesystem::is_directory(folder, ec)) return std::nullopt;
  return folder.string();
}

Result<std::string, RoleNotFound> role_text(const std::optional<std::string>& folder,
                                            std::string_view role) {
  if (!folder) {
    if (auto text = builtin_role_text(role)) return std::string(*text);
    return err(RoleNotFound{std::string(role), std::nullopt});
  }
  std::filesystem::path dir(*folder);
  auto bytes = sys::read_bounded((dir / (std::string(role) + ".md")).string(), sys::kTextFileLimit);
  if (!bytes || bytes->empty()) return err(RoleNotFound{std::string(role), folder});
  std::string addition;
  if (role == "reviewer") addition = "reviewer.reviewing.md";
  if (role == "developer") addition = "developer.working.md";
  if (!addition.empty()) {
    if (auto more = sys::read_bounded((dir / addition).string(), sys::kTextFileLimit)) *bytes += *more;
  }
  // Converting after the join covers both files in one pass.
  return text::replace_text_with_char(text::lossy_utf8(*bytes), "\r\n", '\n');
}

std::optional<std::string_view> builtin_role_text(std::string_view role) {
  static std::mutex mutex;
  static std::map<std::string, std::string, std::less<>> prepared;
  std::lock_guard lock(mutex);
  if (auto it = prepared.find(role); it != prepared.end()) return it->second;
  auto source = builtin_role_source(role);
  if (!source) return std::nullopt;
  // Map nodes stay put on later inserts and nothing is erased, so the returned view outlives the
  // lock. Unknown roles return earlier and never add an entry.
  auto [it, added] =
      prepared.emplace(std::string(role), text::replace_text_with_char(*source, "\r\n", '\n'));
  return it->second;
}

}  // namespace qmr
