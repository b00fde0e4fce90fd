/*
 * Reads which project a call is about, checks it, and finds the identity saved for it.
 * read_setup_target turns the JSON argument into a name or a folder; target_arg gives the form for
 * a command line and home_folder_check the form for a working directory, both with the same
 * refusals. The env functions turn a saved identity into QMR_AUTHOR_ pairs, and an empty list
 * means that none is known. A folder target is matched to a saved name by comparing resolved
 * paths.
 */
#include "app/core/projects/project_identity.h"

#include <sys/stat.h>

#include <filesystem>

#include "app/core/texts/i18n.h"
#include "app/core/dispatch/names.h"
#include "app/core/desktop/settings.h"
#include "core/dirs.h"
#include "core/project_links.h"
#include "core/text.h"

namespace qmr::app {

namespace fs = std::filesystem;

namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// The folder checks both target uses share: one line, absolute, a folder.
std::optional<std::string> folder_refusal(bool german, const std::string& path) {
  // Control characters are refused first, so the messages further down, which repeat the path,
  // stay on one line.
  for (char32_t c : text::decode(path)) {
    if (is_control(c))
      return app_text(german, "folder-not-one-line");
  }
  if (path.empty() || path[0] != '/')
    return app_text(german, "folder-not-full-path", {{"path", json::debug_quote(path)}});
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return app_text(german, "folder-not-a-folder", {{"path", path}});
  return std::nullopt;
}

// Resolves links and dots, which needs the path to exist; nothing comes back otherwise, so two
// missing paths are not taken for equal.
std::optional<std::string> canonical_text(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return c.string();
}

}  // namespace

// Accepts two shapes, {"kind":"name","name":"x"} and ["name","x"]; for a folder the object's
// member is called "path" while the kind is "folder". Checking runs from the kind to its member,
// so a bad kind is reported before a missing or duplicate member. Other object members are
// ignored.
ArgResult<SetupTarget> read_setup_target(const Args& args, std::string_view key) {
  auto found = args.value(key);
  if (!found) return err(std::move(found.error()));
  const json::Value& v = **found;
  auto fail = [&](std::string description) { return err(args.invalid(key, description)); };
  // Relies on kind_word having accepted the kind: whatever is not "name" is taken as a folder
  // here.
  auto variant_of = [&](const json::Value& kind, const json::Value& member) -> ArgResult<SetupTarget> {
    if (!member.is_string())
      return fail("invalid type: " + json::describe(member) + ", expected a string");
    if (kind.str == "name") return SetupTarget{SetupByName{member.str}};
    return SetupTarget{SetupByFolder{member.str}};
  };
  auto kind_word = [&](const json::Value& kind) -> std::optional<std::string> {
    if (!kind.is_string()) return "invalid type: " + json::describe(kind) + ", expected variant identifier";
    if (kind.str != "name" && kind.str != "folder")
      return "unknown variant `" + kind.str + "`, expected `name` or `folder`";
    return std::nullopt;
  };
  if (v.is_object()) {
    const json::Value* kind = nullptr;
    // The loop goes on after a match in order to find a second "kind", which is an error rather
    // than a silent override.
    for (const auto& m : v.members) {
      if (m.key != "kind") continue;
      if (kind) return fail("duplicate field `kind`");
      kind = &m.value;
    }
    if (!kind) return fail("missing field `kind`");
    if (auto bad = kind_word(*kind)) return fail(*bad);
    const std::string member_key = kind->str == "name" ? "name" : "path";
    const json::Value* member = nullptr;
    for (const auto& m : v.members) {
      if (m.key != member_key) continue;
      if (member) return fail("duplicate field `" + member_key + "`");
      member = &m.value;
    }
    if (!member) return fail("missing field `" + member_key + "`");
    return variant_of(*kind, *member);
  }
  if (v.is_array()) {
    if (v.items.empty()) return fail("missing field `kind`");
    if (auto bad = kind_word(v.items[0])) return fail(*bad);
    // The lengths in these messages leave out the kind itself: ["name"] is reported as 0 and
    // ["name","x","y"] as 2.
    if (v.items.size() < 2) return fail("invalid length 0, expected 1 member after the kind");
    if (v.items.size() > 2)
      return fail("invalid length " + std::to_string(v.items.size() - 1) + ", expected 1 member after the kind");
    return variant_of(v.items[0], v.items[1]);
  }
  return fail("invalid type: " + json::describe(v) + ", expected SetupTarget");
}

std::optional<std::string> refuse_leading_dash(bool german, std::string_view name) {
  if (auto message = validate_name(german, name, "repository")) return message;
  // A leading dash would make the name look like an option once it stands on a command line.
  if (name[0] == '-')
    return app_text(german, "names-leading-dash",
                    {{"who", shown_subject(german, "repository")}, {"value", json::debug_quote(name)}});
  // A command word in the target's place would run that command of qmr instead.
  if (is_command_word(name)) return check_project_name(german, name);
  return std::nullopt;
}

Result<std::string, std::string> target_arg(bool german, const SetupTarget& target) {
  if (const auto* byname = std::get_if<SetupByName>(&target)) {
    if (auto refused = refuse_leading_dash(german, byname->name)) return err(std::move(*refused));
    return byname->name;
  }
  const auto& folder = std::get<SetupByFolder>(target);
  if (auto refused = folder_refusal(german, folder.path)) return err(std::move(*refused));
  // The folder itself is not put on the command line; "." is right only when the command runs with
  // that folder as its working directory.
  return std::string(".");
}

// A folder target is returned as given, not resolved. For a name only the path is built, without
// checking that it exists.
Result<std::string, std::string> home_folder_check(bool german, const AppEnvironment& env, const SetupTarget& target) {
  if (const auto* folder = std::get_if<SetupByFolder>(&target)) {
    if (auto refused = folder_refusal(german, folder->path)) return err(std::move(*refused));
    return folder->path;
  }
  const auto& name = std::get<SetupByName>(target).name;
  if (auto refused = refuse_leading_dash(german, name)) return err(std::move(*refused));
  auto dir = projects_dir_from(env.reader());
  if (!dir) return err(app_text(german, "no-home-folder"));
  return (*dir / name).string();
}

EnvChanges author_env(const std::map<std::string, Identity>& identities, std::string_view name) {
  auto it = identities.find(std::string(name));
  if (it == identities.end()) return {};
  return {{"QMR_AUTHOR_NAME", it->second.name}, {"QMR_AUTHOR_EMAIL", it->second.email}};
}

EnvChanges project_author_env(const SettingsState& settings, std::string_view name) {
  return author_env(settings.copy().project_identities, name);
}

// A name is looked up directly. A folder is compared with the resolved path of each saved project
// under the projects folder, so a project that is a link there, say projects/app pointing to
// /work/app, is found when the target is /work/app. An unknown projects folder, an unresolvable
// target or no match gives an empty list.
EnvChanges target_author_env(const AppEnvironment& env, const SettingsState& settings, const SetupTarget& target) {
  const auto dir = projects_dir_from(env.reader());
  const Settings current = settings.copy();
  if (const auto* byname = std::get_if<SetupByName>(&target))
    return author_env(current.project_identities, byname->name);
  if (!dir) return {};
  auto wanted = canonical_text(std::get<SetupByFolder>(target).path);
  if (!wanted) return {};
  for (const auto& [name, identity] : current.project_identities) {
    // The saved key is about to become a path part, so one that is not a valid name is skipped.
    // The message is thrown away, which is why the language is fixed.
    if (validate_name(false, name, "repository")) continue;
    auto linked = canonical_text(*dir / name);
    if (linked && *linked == *wanted) return author_env(current.project_identities, name);
  }
  return {};
}

}  // namespace qmr::app
