#pragma once
// The app's settings.json: the record, its lenient reader, its writer, and the one save
// every change of the settings goes through.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/texts/i18n.h"
#include "core/record.h"
#include "core/result.h"

namespace qmr::app {

enum class Theme { System, Light, Dark };

struct KeyCheck {
  enum class State { Valid, NotChecked, CouldNotCheck };
  State state = State::NotChecked;
  std::string reason;  // CouldNotCheck only
  bool operator==(const KeyCheck&) const = default;
};

// A key's check as the page reads it: a state, and a reason only when it could not check.
struct KeyCheckAnswer {
  std::string state;
  std::optional<std::string> reason;
  static constexpr std::string_view kName = "KeyCheckAnswer";
  static constexpr bool kObjectOnly = true;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("state", record::Need::Required, s.state);
    f("reason", record::Need::Omitted, s.reason);
  }
};
KeyCheckAnswer key_check_answer(const KeyCheck& check);

struct CredentialEntry {
  std::string label;
  std::string variable;
  std::string vendor;
  KeyCheck check;
  uint64_t checked_at = 0;
  bool operator==(const CredentialEntry&) const = default;
  static constexpr std::string_view kName = "CredentialEntry";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    using record::Need;
    f("label", Need::Required, s.label);
    f("variable", Need::Required, s.variable);
    f("vendor", Need::Required, s.vendor);
    f("check", Need::Required, s.check);
    f("checkedAt", Need::Required, s.checked_at);
  }
};

struct Identity {
  std::string name;
  std::string email;
  bool operator==(const Identity&) const = default;
  static constexpr std::string_view kName = "Identity";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("name", record::Need::Required, s.name);
    f("email", record::Need::Required, s.email);
  }
};

struct Settings {
  bool notifications_enabled = true;
  bool show_dock_icon = true;
  std::vector<CredentialEntry> credentials;
  std::map<std::string, std::string> project_credentials;
  std::optional<std::string> first_run;
  std::optional<uint64_t> last_update_check;
  bool first_project_later = false;
  Language language = Language::Auto;
  std::optional<Theme> theme;
  bool welcome_seen = false;
  std::map<std::string, Identity> project_identities;
  bool operator==(const Settings&) const = default;
  // The page's settings object (get_settings) writes these, compact; settings.json has the
  // same members in the same order, indented (render_settings).
  static constexpr std::string_view kName = "Settings";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    using record::Need;
    f("notificationsEnabled", Need::Required, s.notifications_enabled);
    f("showDockIcon", Need::Required, s.show_dock_icon);
    f("credentials", Need::Required, s.credentials);
    f("projectCredentials", Need::Required, s.project_credentials);
    f("firstRun", Need::Nullable, s.first_run);
    f("lastUpdateCheck", Need::Nullable, s.last_update_check);
    f("firstProjectLater", Need::Required, s.first_project_later);
    f("language", Need::Required, s.language);
    f("theme", Need::Nullable, s.theme);
    f("welcomeSeen", Need::Required, s.welcome_seen);
    f("projectIdentities", Need::Required, s.project_identities);
  }
};

// The settings' own members as the record writer writes them: a language or theme by its
// word, a key check as the page reads it, the identities by project.
void write_value(std::string& out, Language language);
void write_value(std::string& out, Theme theme);
void write_value(std::string& out, const KeyCheck& check);
void write_value(std::string& out, const std::map<std::string, Identity>& identities);

// The settings behind their lock, and why settings.json could not be read at start (behind
// a second lock, always taken after the first).
// What reading settings.json found: the record, no file, or the problem as one text.
struct SettingsRead {
  enum class Kind { Read, NoFile, Unreadable };
  Kind kind = Kind::NoFile;
  Settings settings;
  std::string problem;
};

SettingsRead read_settings(const std::string& path);
// Reads a settings text (the file's content).
Result<Settings, std::string> parse_settings(std::string_view text);
// The file's content: two-space indented JSON in the record's order, no final newline.
std::string render_settings(const Settings& settings);
// Writes through a temporary sibling of this save's own, flushed to the disk and renamed
// over the file, which is private (0600); the data folder is made private too. A failure
// leaves the file as it was and no sibling behind. The error is the system's.
Result<Unit, std::string> save_settings(const Settings& settings, const std::string& path);

// Makes the app's data folder (and the folders above it) when missing; the data folder
// itself is private (0700) whatever the umask. The error in the system's words.
Result<Unit, std::string> make_data_folder(const std::string& folder);
// Renames the file to the first free name of settings.json.bad, .bad.<seconds>,
// .bad.<seconds>-2, …; answers that name (also when the file was gone already).
Result<std::string, std::string> move_aside_settings(const std::string& path, uint64_t seconds);
// settings.json in the app's data folder; none without a data folder.
std::optional<std::string> settings_path(const std::string& data_dir);
// The file afresh, or the defaults when it is missing or unreadable.
Settings load_settings_or_default(const std::string& data_dir);

std::string_view language_word(Language language);
std::string_view theme_word(Theme theme);

class SettingsState {
 public:
  Settings copy() const {
    std::lock_guard<std::mutex> hold(settings_lock_);
    return settings_;
  }
  std::optional<std::string> problem() const {
    std::lock_guard<std::mutex> hold(problem_lock_);
    return problem_;
  }
  // The start-up load: the record read and the problem found, if any.
  void set_loaded(Settings settings, std::optional<std::string> problem) {
    std::lock_guard<std::mutex> a(settings_lock_);
    std::lock_guard<std::mutex> b(problem_lock_);
    settings_ = std::move(settings);
    problem_ = std::move(problem);
  }
  // Whether the person reads German, as decided where the settings are loaded or the
  // language is changed. A call or a poll's pass takes it once, when it starts, and
  // hands it down: what it words keeps the language it started with.
  bool german() const { return german_.load(); }
  // Sets the language in one atomic step and answers the value it replaced.
  bool exchange_german(bool german) { return german_.exchange(german); }

 private:
  friend Result<Unit, std::string> change_settings(SettingsState& state, const std::string& data_dir,
                                                  bool german, const std::function<void(Settings&)>& change);
  mutable std::mutex settings_lock_;
  Settings settings_;
  mutable std::mutex problem_lock_;
  std::optional<std::string> problem_;
  std::atomic<bool> german_{false};
};

// The one save of every change: applies the change under the settings lock, moves an
// unreadable file aside first when one was found at start, writes the file, and puts the
// old record back when anything fails, so that memory never holds what the disk lacks.
// Answers the text to show on failure, in German when `german`.
Result<Unit, std::string> change_settings(SettingsState& state, const std::string& data_dir, bool german,
                                          const std::function<void(Settings&)>& change);

// The start-up load into the state: the defaults and the problem when unreadable.
void load_settings_into(SettingsState& state, const std::string& data_dir);

}  // namespace qmr::app
