/*
 * Reads, writes and changes the app's settings.json. Loading goes from the file through a UTF-8
 * check and json::parse to Reader, which builds a Settings value or one error; load_settings_into
 * puts the outcome in SettingsState. A change runs the other way: change_settings edits the record
 * in memory, render_settings turns it into text and save_settings replaces the file. A read
 * problem kept in the state makes the next change move the old file aside first. Reader,
 * render_settings and Settings::fields must agree on member names and order, since Reader also
 * accepts a record as a plain array.
 */
#include "app/core/desktop/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "app/core/texts/i18n.h"
#include "core/json.h"
#include "core/os_error.h"
#include "core/sys/files.h"
#include "core/text.h"

namespace qmr::app {

namespace fs = std::filesystem;

// Auto leaves the switch for the last return. Reader::language has no case for "auto" but turns
// unknown words into Auto, so the word still reads back as the same value.
std::string_view language_word(Language language) {
  switch (language) {
    case Language::De: return "de";
    case Language::En: return "en";
    case Language::Auto: break;
  }
  return "auto";
}

// Built like language_word: "system" is no case of its own in Reader::theme either and comes back
// through the fallback there.
std::string_view theme_word(Theme theme) {
  switch (theme) {
    case Theme::Light: return "light";
    case Theme::Dark: return "dark";
    case Theme::System: break;
  }
  return "system";
}

// The reason is handed on for CouldNotCheck alone; a text left in it under another state is
// dropped. The three words must match those in Reader::key_check and render_check.
KeyCheckAnswer key_check_answer(const KeyCheck& check) {
  switch (check.state) {
    case KeyCheck::State::Valid: return {"valid", std::nullopt};
    case KeyCheck::State::NotChecked: return {"not_checked", std::nullopt};
    case KeyCheck::State::CouldNotCheck: return {"could_not_check", check.reason};
  }
  return {"not_checked", std::nullopt};
}

void write_value(std::string& out, Language language) { json::append_quoted(out, language_word(language)); }
void write_value(std::string& out, Theme theme) { json::append_quoted(out, theme_word(theme)); }
void write_value(std::string& out, const KeyCheck& check) { record::write_value(out, key_check_answer(check)); }

void write_value(std::string& out, const std::map<std::string, Identity>& identities) {
  out += '{';
  for (const auto& [project, identity] : identities) {
    // The text may already hold other members before this map, so the last character decides: it
    // is "{" just before the first entry, and the end of an identity's object after that.
    if (out.back() != '{') out += ',';
    json::append_quoted(out, project);
    out += ':';
    record::write_value(out, identity);
  }
  out += '}';
}

// ---- reading ------------------------------------------------------------------------------

namespace {

using json::Error;
using json::Kind;
using json::Value;

// Reads one record member by member, in the order written, with the reader's messages.
class Reader {
 public:
  // Keeps a view, not a copy, so the text must outlive the reader. It must also be the text the
  // values were parsed from, because the errors are built from both.
  explicit Reader(std::string_view text) : text_(text) {}

  Result<bool, Error> boolean(const Value& v) { return json::as_bool(text_, v); }
  Result<std::string, Error> string(const Value& v) { return json::as_string(text_, v); }
  Result<uint64_t, Error> u64(const Value& v) { return json::as_u64(text_, v); }

  // null gives an empty optional without an error; a value that is neither null nor a string is
  // still refused. opt_u64 follows the same pattern for numbers.
  Result<std::optional<std::string>, Error> opt_string(const Value& v) {
    if (v.is_null()) return std::optional<std::string>();
    auto s = string(v);
    if (!s) return err(std::move(s.error()));
    return std::optional<std::string>(std::move(*s));
  }
  Result<std::optional<uint64_t>, Error> opt_u64(const Value& v) {
    if (v.is_null()) return std::optional<uint64_t>();
    auto n = u64(v);
    if (!n) return err(std::move(n.error()));
    return std::optional<uint64_t>(*n);
  }

  // Cannot fail: an unknown word, a number or null gives Auto, so an odd language does not make
  // the whole file unreadable.
  static Language language(const Value& v) {
    if (v.is_string() && v.str == "de") return Language::De;
    if (v.is_string() && v.str == "en") return Language::En;
    return Language::Auto;
  }
  // null and an unknown word differ here: null means that no theme is stored, while "blue" or 7
  // gives Theme::System.
  static std::optional<Theme> theme(const Value& v) {
    if (v.is_null()) return std::nullopt;
    if (v.is_string() && v.str == "dark") return Theme::Dark;
    if (v.is_string() && v.str == "light") return Theme::Light;
    return Theme::System;
  }

  // Takes an object such as {"state":"could_not_check","reason":"offline"} or the array
  // ["could_not_check","offline"]. An unknown state word is an error, unlike an unknown language
  // or theme.
  Result<KeyCheck, Error> key_check(const Value& v) {
    static constexpr std::string_view kStates = "one of `valid`, `not_checked`, `could_not_check`";
    auto state_of = [&](const Value& s) -> Result<KeyCheck::State, Error> {
      auto word = string(s);
      if (!word) return err(std::move(word.error()));
      if (*word == "valid") return KeyCheck::State::Valid;
      if (*word == "not_checked") return KeyCheck::State::NotChecked;
      if (*word == "could_not_check") return KeyCheck::State::CouldNotCheck;
      return err(json::error_at(text_, s.end, "unknown variant `" + *word + "`, expected " + std::string(kStates)));
    };
    KeyCheck check;
    if (v.is_array()) {
      if (v.items.empty())
        return err(json::error_at(text_, v.end, "invalid length 0, expected internally tagged enum KeyCheck"));
      auto state = state_of(v.items[0]);
      if (!state) return err(std::move(state.error()));
      check.state = *state;
      // With the other two states further elements are not looked at, so ["valid","x"] reads as
      // Valid.
      if (check.state == KeyCheck::State::CouldNotCheck) {
        if (v.items.size() < 2)
          return err(json::error_at(text_, v.end,
                                    "invalid length 0, expected struct variant KeyCheck::CouldNotCheck with 1 element"));
        auto reason = string(v.items[1]);
        if (!reason) return err(std::move(reason.error()));
        check.reason = std::move(*reason);
      }
      return check;
    }
    if (!v.is_object()) return err(json::invalid_type(text_, v, "internally tagged enum KeyCheck"));
    const Value* state = nullptr;
    const json::Member* reason = nullptr;
    // Both members are collected before the state is judged, because the reason may stand before
    // it. Unknown keys are passed over; a second "state" or "reason" is an error.
    for (const auto& m : v.members) {
      if (m.key == "state") {
        if (state) return err(json::duplicate_field(text_, m));
        state = &m.value;
      } else if (m.key == "reason") {
        if (reason) return err(json::duplicate_field(text_, m));
        reason = &m;
      }
    }
    if (!state) return err(json::missing_field(text_, v, "state"));
    auto s = state_of(*state);
    if (!s) return err(std::move(s.error()));
    check.state = *s;
    // A reason beside valid or not_checked is ignored, whatever its type.
    if (check.state == KeyCheck::State::CouldNotCheck) {
      if (!reason) return err(json::missing_field(text_, v, "reason"));
      auto r = string(reason->value);
      if (!r) return err(std::move(r.error()));
      check.reason = std::move(*r);
    }
    return check;
  }

  // Brings both forms to the same five slots and then reads them in kNames order, so the first bad
  // value in that order is reported, wherever it stood in the object. All five must be present;
  // nothing falls back to a default.
  Result<CredentialEntry, Error> credential(const Value& v) {
    static constexpr std::string_view kWhat = "struct CredentialEntry";
    CredentialEntry e;
    const Value* fields[5] = {};
    static constexpr std::string_view kNames[5] = {"label", "variable", "vendor", "check", "checkedAt"};
    if (v.is_array()) {
      if (v.items.size() != 5)
        return err(json::error_at(text_, v.end,
                                  v.items.size() < 5 ? "invalid length " + std::to_string(v.items.size()) +
                                                           ", expected struct CredentialEntry with 5 elements"
                                                     : "invalid length " + std::to_string(v.items.size()) +
                                                           ", expected fewer elements in array"));
      for (int i = 0; i < 5; ++i) fields[i] = &v.items[i];
    } else if (v.is_object()) {
      for (const auto& m : v.members)
        for (int i = 0; i < 5; ++i)
          if (m.key == kNames[i]) {
            // A filled slot shows that the key has already come up in this object.
            if (fields[i]) return err(json::duplicate_field(text_, m));
            fields[i] = &m.value;
          }
      for (int i = 0; i < 5; ++i)
        if (!fields[i]) return err(json::missing_field(text_, v, kNames[i]));
    } else {
      return err(json::invalid_type(text_, v, kWhat));
    }
    auto label = string(*fields[0]);
    if (!label) return err(std::move(label.error()));
    auto variable = string(*fields[1]);
    if (!variable) return err(std::move(variable.error()));
    auto vendor = string(*fields[2]);
    if (!vendor) return err(std::move(vendor.error()));
    auto check = key_check(*fields[3]);
    if (!check) return err(std::move(check.error()));
    auto at = u64(*fields[4]);
    if (!at) return err(std::move(at.error()));
    e.label = std::move(*label);
    e.variable = std::move(*variable);
    e.vendor = std::move(*vendor);
    e.check = std::move(*check);
    e.checked_at = *at;
    return e;
  }

  Result<Identity, Error> identity(const Value& v) {
    const Value* name = nullptr;
    const Value* email = nullptr;
    if (v.is_array()) {
      if (v.items.size() != 2)
        return err(json::error_at(text_, v.end,
                                  v.items.size() < 2 ? "invalid length " + std::to_string(v.items.size()) +
                                                           ", expected struct Identity with 2 elements"
                                                     : "invalid length " + std::to_string(v.items.size()) +
                                                           ", expected fewer elements in array"));
      name = &v.items[0];
      email = &v.items[1];
    } else if (v.is_object()) {
      for (const auto& m : v.members) {
        // Picks the pointer that belongs to the key, or null for an unknown key, which is skipped.
        // A pointer that is already set marks a repeated key.
        const Value** slot = m.key == "name" ? &name : m.key == "email" ? &email : nullptr;
        if (!slot) continue;
        if (*slot) return err(json::duplicate_field(text_, m));
        *slot = &m.value;
      }
      if (!name) return err(json::missing_field(text_, v, "name"));
      if (!email) return err(json::missing_field(text_, v, "email"));
    } else {
      return err(json::invalid_type(text_, v, "struct Identity"));
    }
    auto n = string(*name);
    if (!n) return err(std::move(n.error()));
    auto e = string(*email);
    if (!e) return err(std::move(e.error()));
    return Identity{std::move(*n), std::move(*e)};
  }

  // One bad entry fails the list and with it the whole settings text; entries are not skipped one
  // by one.
  Result<std::vector<CredentialEntry>, Error> credentials(const Value& v) {
    if (!v.is_array()) return err(json::invalid_type(text_, v, "a sequence"));
    std::vector<CredentialEntry> out;
    for (const auto& item : v.items) {
      auto e = credential(item);
      if (!e) return err(std::move(e.error()));
      out.push_back(std::move(*e));
    }
    return out;
  }

  Result<std::map<std::string, std::string>, Error> text_map(const Value& v) {
    if (!v.is_object()) return err(json::invalid_type(text_, v, "a map"));
    std::map<std::string, std::string> out;
    for (const auto& m : v.members) {
      auto s = string(m.value);
      if (!s) return err(std::move(s.error()));
      out[m.key] = std::move(*s);  // a repeated key keeps the later value
    }
    return out;
  }

  Result<std::map<std::string, Identity>, Error> identity_map(const Value& v) {
    if (!v.is_object()) return err(json::invalid_type(text_, v, "a map"));
    std::map<std::string, Identity> out;
    for (const auto& m : v.members) {
      auto id = identity(m.value);
      if (!id) return err(std::move(id.error()));
      // A repeated project takes the later identity, as in text_map, but the earlier one must
      // still be readable or the map fails before this point.
      out[m.key] = std::move(*id);
    }
    return out;
  }

  // One member of Settings by its index in the writing order.
  Result<Unit, Error> member(Settings& s, int index, const Value& v) {
    // The results below carry different value types; this turns the error of each into the type
    // returned here.
    auto fail = [](auto& r) { return Result<Unit, Error>(err(std::move(r.error()))); };
    // The case numbers are positions in the kNames of settings, and also element positions in the
    // array form. Adding or moving a member means changing both together, or values land in the
    // wrong field.
    switch (index) {
      case 0: { auto r = boolean(v); if (!r) return fail(r); s.notifications_enabled = *r; break; }
      case 1: { auto r = boolean(v); if (!r) return fail(r); s.show_dock_icon = *r; break; }
      case 2: { auto r = credentials(v); if (!r) return fail(r); s.credentials = std::move(*r); break; }
      case 3: { auto r = text_map(v); if (!r) return fail(r); s.project_credentials = std::move(*r); break; }
      case 4: { auto r = opt_string(v); if (!r) return fail(r); s.first_run = std::move(*r); break; }
      case 5: { auto r = opt_u64(v); if (!r) return fail(r); s.last_update_check = *r; break; }
      case 6: { auto r = boolean(v); if (!r) return fail(r); s.first_project_later = *r; break; }
      case 7: s.language = language(v); break;
      case 8: s.theme = theme(v); break;
      case 9: { auto r = boolean(v); if (!r) return fail(r); s.welcome_seen = *r; break; }
      case 10: { auto r = identity_map(v); if (!r) return fail(r); s.project_identities = std::move(*r); break; }
    }
    return Unit{};
  }

  Result<Settings, Error> settings(const Value& v) {
    static constexpr std::string_view kNames[11] = {
        "notificationsEnabled", "showDockIcon", "credentials", "projectCredentials",
        "firstRun",             "lastUpdateCheck", "firstProjectLater", "language",
        "theme",                "welcomeSeen",  "projectIdentities"};
    Settings s;
    if (v.is_array()) {
      if (v.items.size() < 2)
        return err(json::error_at(text_, v.end, "invalid length " + std::to_string(v.items.size()) +
                                                    ", expected struct Settings with 11 elements"));
      if (v.items.size() > 11)
        return err(json::error_at(text_, v.end, "invalid length " + std::to_string(v.items.size()) +
                                                    ", expected fewer elements in array"));
      // Elements missing at the end keep their defaults: [true,false] sets notifications_enabled
      // and show_dock_icon and leaves the other nine members alone.
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        auto r = member(s, int(i), v.items[i]);
        if (!r) return err(std::move(r.error()));
      }
      return s;
    }
    if (!v.is_object()) return err(json::invalid_type(text_, v, "struct Settings"));
    // Marks the keys met so far, to refuse a repeated one and to check the two required ones at
    // the end. The other nine may be absent, so {"notificationsEnabled":true,"showDockIcon":false}
    // is a complete file. Each value is read as it is met, so the first bad one in file order is
    // reported.
    bool seen[11] = {};
    for (const auto& m : v.members) {
      for (int i = 0; i < 11; ++i) {
        if (m.key != kNames[i]) continue;
        if (seen[i]) return err(json::duplicate_field(text_, m));
        seen[i] = true;
        auto r = member(s, i, m.value);
        if (!r) return err(std::move(r.error()));
      }
    }
    if (!seen[0]) return err(json::missing_field(text_, v, kNames[0]));
    if (!seen[1]) return err(json::missing_field(text_, v, kNames[1]));
    return s;
  }

 private:
  std::string_view text_;
};

}  // namespace

// Syntax errors and errors in the record's shape come out alike as one text. The caller gets a
// whole record or an error, not a partly filled Settings.
Result<Settings, std::string> parse_settings(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return err(v.error().text());
  auto s = Reader(text).settings(*v);
  if (!s) return err(s.error().text());
  return std::move(*s);
}

SettingsRead read_settings(const std::string& path) {
  SettingsRead out;
  auto content = sys::read_bounded_file(path, sys::kTextFileLimit);
  if (!content) {
    const int e = content.error().errnum;
    // A missing file is kept apart from other failures: NoFile leads to plain defaults, while
    // Unreadable makes a later change move the file aside.
    out.kind = e == ENOENT ? SettingsRead::Kind::NoFile : SettingsRead::Kind::Unreadable;
    // A folder answers as reading one always did; a FIFO or device is never opened.
    if (e != 0) {
      out.problem = os_error_text(e);
    } else if (sys::path_kind(path, true) == sys::PathKind::Folder) {
      out.problem = os_error_text(EISDIR);
    } else {
      out.problem = "not a regular file";
    }
    return out;
  }
  // Tested before parsing, so that broken bytes are reported as an encoding problem.
  if (!text::is_valid_utf8(*content)) {
    out.kind = SettingsRead::Kind::Unreadable;
    out.problem = "stream did not contain valid UTF-8";
    return out;
  }
  auto parsed = parse_settings(*content);
  if (!parsed) {
    out.kind = SettingsRead::Kind::Unreadable;
    out.problem = std::move(parsed.error());
    return out;
  }
  out.kind = SettingsRead::Kind::Read;
  out.settings = std::move(*parsed);
  return out;
}

// ---- writing ------------------------------------------------------------------------------

namespace {

// Appends the members of one object, two spaces per level; `members` are rendered values.
void object(std::string& out, int level, const std::vector<std::pair<std::string, std::string>>& members) {
  // An object without members closes on the same line, with no indentation.
  if (members.empty()) {
    out += "{}";
    return;
  }
  // Members stand one level deeper than the closing brace: at level 1 they get 2 * (1 + 1) = 4
  // spaces and the brace gets 2. The opening brace gets none, because it follows a key or spaces
  // the caller has written.
  std::string pad(2 * (level + 1), ' ');
  out += "{\n";
  for (std::size_t i = 0; i < members.size(); ++i) {
    out += pad;
    json::append_quoted(out, members[i].first);
    out += ": ";
    out += members[i].second;
    if (i + 1 < members.size()) out += ',';
    out += '\n';
  }
  out += std::string(2 * level, ' ') + "}";
}

std::string jstr(std::string_view s) { return json::quoted(s); }

// The level is that of the check object's own closing brace. The text starts at "{", ready to
// stand after a key as a rendered value.
std::string render_check(const KeyCheck& c, int level) {
  std::string out;
  switch (c.state) {
    case KeyCheck::State::Valid: object(out, level, {{"state", jstr("valid")}}); break;
    case KeyCheck::State::NotChecked: object(out, level, {{"state", jstr("not_checked")}}); break;
    case KeyCheck::State::CouldNotCheck:
      object(out, level, {{"state", jstr("could_not_check")}, {"reason", jstr(c.reason)}});
      break;
  }
  return out;
}

}  // namespace

std::string render_settings(const Settings& s) {
  // The list is laid out by hand, because object writes members with keys and array elements have
  // none.
  std::string creds;
  if (s.credentials.empty()) {
    creds = "[]";
  } else {
    creds = "[\n";
    for (std::size_t i = 0; i < s.credentials.size(); ++i) {
      const auto& e = s.credentials[i];
      // Four spaces place the opening brace at level 2, matching the 2 passed on. The entry's
      // members then stand at 6 spaces; its check is rendered at level 3, with members at 8 and
      // the closing brace at 6.
      creds += "    ";
      object(creds, 2,
             {{"label", jstr(e.label)},
              {"variable", jstr(e.variable)},
              {"vendor", jstr(e.vendor)},
              {"check", render_check(e.check, 3)},
              {"checkedAt", std::to_string(e.checked_at)}});
      if (i + 1 < s.credentials.size()) creds += ',';
      creds += '\n';
    }
    creds += "  ]";
  }
  std::vector<std::pair<std::string, std::string>> pc;
  // The map runs in key order, so the same settings give the same text whatever order the projects
  // were added in.
  for (const auto& [k, v] : s.project_credentials) pc.emplace_back(k, jstr(v));
  std::string project_credentials;
  object(project_credentials, 1, pc);
  std::vector<std::pair<std::string, std::string>> ids;
  for (const auto& [k, v] : s.project_identities) {
    std::string one;
    object(one, 2, {{"name", jstr(v.name)}, {"email", jstr(v.email)}});
    ids.emplace_back(k, one);
  }
  std::string identities;
  object(identities, 1, ids);

  // All eleven members are written, defaults included. An empty optional becomes null, which the
  // reader turns back into an empty one.
  std::string out;
  object(out, 0,
         {{"notificationsEnabled", s.notifications_enabled ? "true" : "false"},
          {"showDockIcon", s.show_dock_icon ? "true" : "false"},
          {"credentials", creds},
          {"projectCredentials", project_credentials},
          {"firstRun", s.first_run ? jstr(*s.first_run) : "null"},
          {"lastUpdateCheck", s.last_update_check ? std::to_string(*s.last_update_check) : "null"},
          {"firstProjectLater", s.first_project_later ? "true" : "false"},
          {"language", jstr(language_word(s.language))},
          {"theme", s.theme ? jstr(theme_word(*s.theme)) : "null"},
          {"welcomeSeen", s.welcome_seen ? "true" : "false"},
          {"projectIdentities", identities}});
  return out;
}

Result<Unit, std::string> make_data_folder(const std::string& folder) {
  std::error_code ec;
  const fs::path path(folder);
  // The folders above get the usual mode, while the data folder itself is left to mkdir so that it
  // starts out private. A bare name such as "data" has no parent and skips this step.
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  if (ec) return err(os_error_text(ec));
  // EEXIST is the ordinary case, since save_settings comes through here on each save.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return err(os_error_text(errno));
  // It holds the person's settings: private whatever the umask, and also when an earlier
  // version made it readable to others.
  struct stat st {};
  // For mode 0755 the test gives 055, so the folder is set to 0755 & 0700 = 0700. A folder at 0500
  // has no bits for others and stays as it is; missing owner bits are not added. A failing chmod
  // does not stop the save.
  if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 077) != 0)
    (void)::chmod(folder.c_str(), st.st_mode & 0700);
  return Unit{};
}

Result<Unit, std::string> save_settings(const Settings& settings, const std::string& path) {
  fs::path file(path);
  // Done on each save, so a data folder deleted while the app runs is made again.
  if (file.has_parent_path()) {
    if (auto made = make_data_folder(file.parent_path().string()); !made) return err(made.error());
  }
  // A temporary sibling of its own for every save, so that two apps on one data folder
  // never stop each other's save.
  auto saved = sys::replace_file(path, render_settings(settings), 0600);
  if (!saved) return err(os_error_text(saved.error()));
  return Unit{};
}

Result<std::string, std::string> move_aside_settings(const std::string& path, uint64_t seconds) {
  fs::path file(path);
  std::string name = text::lossy_utf8(file.filename().string());
  fs::path folder = file.parent_path();
  // lstat does not follow links, so a link whose target is gone still counts as a taken name.
  auto free = [](const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) != 0;
  };
  fs::path target = folder / (name + ".bad");
  // With 1700 seconds and settings.json.bad taken, the next name is settings.json.bad.1700, then
  // settings.json.bad.1700-2, then -3. Earlier files set aside are thus kept.
  if (!free(target)) {
    std::string stem = name + ".bad." + std::to_string(seconds);
    target = folder / stem;
    for (uint64_t n = 2; !free(target); ++n) target = folder / (stem + "-" + std::to_string(n));
  }
  // A missing file is accepted because a change may have moved it and then failed to save. The
  // problem is still set then, and the next change comes here with nothing left to move.
  if (::rename(path.c_str(), target.c_str()) != 0 && errno != ENOENT) return err(os_error_text(errno));
  return target.string();
}

// An empty folder name means there is no data folder: loading then gives the defaults, while
// change_settings answers with an error.
std::optional<std::string> settings_path(const std::string& data_dir) {
  if (data_dir.empty()) return std::nullopt;
  return data_dir + "/settings.json";
}

// Goes to the disk without touching a SettingsState or its locks. The reason a file was unreadable
// is dropped here; load_settings_into keeps it.
Settings load_settings_or_default(const std::string& data_dir) {
  auto path = settings_path(data_dir);
  if (!path) return Settings{};
  SettingsRead read = read_settings(*path);
  return read.kind == SettingsRead::Kind::Read ? std::move(read.settings) : Settings{};
}

void load_settings_into(SettingsState& state, const std::string& data_dir) {
  auto path = settings_path(data_dir);
  if (!path) return state.set_loaded(Settings{}, std::nullopt);
  SettingsRead read = read_settings(*path);
  // A missing file leaves no problem, so the first change simply writes one. An unreadable file
  // gives defaults and a problem, and that problem keeps change_settings from writing over the old
  // content.
  switch (read.kind) {
    case SettingsRead::Kind::Read: return state.set_loaded(std::move(read.settings), std::nullopt);
    case SettingsRead::Kind::NoFile: return state.set_loaded(Settings{}, std::nullopt);
    case SettingsRead::Kind::Unreadable: return state.set_loaded(Settings{}, std::move(read.problem));
  }
}

Result<Unit, std::string> change_settings(SettingsState& state, const std::string& data_dir, bool german,
                                          const std::function<void(Settings&)>& change) {
  auto path = settings_path(data_dir);
  // Held to the end, file work included, so changes run one after another and copy() waits for the
  // disk. The callback runs under this lock and must not call copy(), set_loaded or
  // change_settings on the same state, as the mutex is not recursive.
  std::lock_guard<std::mutex> hold_settings(state.settings_lock_);
  // Copied before the callback runs, so that a failure can undo whatever it changed.
  Settings kept = state.settings_;
  change(state.settings_);
  // Taken after the settings lock, as in set_loaded; the opposite order in one of them could leave
  // two threads waiting for each other.
  std::lock_guard<std::mutex> hold_problem(state.problem_lock_);
  Result<Unit, std::string> result = Unit{};
  if (!path) {
    result = err(app_text(german, "settings-no-folder"));
  } else {
    if (state.problem_) {
      auto since = std::chrono::system_clock::now().time_since_epoch();
      auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
      // A clock set before 1970 gives a negative count, which would turn into a huge number when
      // made unsigned; 0 stands in for it.
      auto moved = move_aside_settings(*path, secs < 0 ? 0 : uint64_t(secs));
      if (!moved) result = err("settings.json: " + moved.error());
    }
    // A failed move also prevents the save, which would otherwise replace the unreadable file
    // while no copy of it exists.
    if (result) {
      auto saved = save_settings(state.settings_, *path);
      if (!saved) result = err("settings.json: " + saved.error());
    }
  }
  // The problem is cleared after full success alone, so later changes do not move the new,
  // readable file aside. After a failure it stays set, and the next change starts from the old
  // record and tries the move again.
  if (result)
    state.problem_.reset();
  else
    state.settings_ = std::move(kept);
  return result;
}

}  // namespace qmr::app
