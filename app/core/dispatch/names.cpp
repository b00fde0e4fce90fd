/*
 * Checks names in steps that build on each other: `validate_name` judges length and characters,
 * `check_not_dash` adds the dash, `check_project_name` the command words. The first step that
 * fails gives the message, so a bad name yields one sentence. `check_session_free` stands apart
 * and asks who owns the tmux session, without checking the name's form. Values go into messages
 * through the quote functions, so a strange name can't distort the sentence that reports it.
 */
#include "app/core/dispatch/names.h"

#include <cstdio>

#include "app/core/texts/i18n.h"
#include "core/project_links.h"
#include "core/session/tmux.h"
#include "core/text.h"

namespace qmr::app {

namespace {

constexpr std::size_t kMaxNameBytes = 128;

struct SubjectForm {
  std::string_view en;
  std::string_view de;
};

// The key is the English subject as callers pass it, matched exactly, case included. The German
// forms start with a lower-case article; `name_subject` raises it for the start of a sentence.
constexpr SubjectForm kSubjects[] = {
    {"repository", "der Projektname"},
    {"worktree", "der Worktree"},
    {"role", "die Rolle"},
    {"name", "der Name"},
    {"claim name", "der Name der Reservierung"},
    {"window label", "der Fenstername"},
    {"Reviewer login", "der Reviewer-Login"},
    {"A test command", "ein Testbefehl"},
    {"Trunk", "der Hauptbranch (Trunk)"},
    {"The production boundary", "die Produktionsgrenze"},
};

// Escapes just the quote it is given, so an apostrophe stays bare inside double quotes. The
// backslash is escaped too; otherwise a value holding a backslash and an 'n' would look the same
// as one holding a line feed.
void append_escaped(std::string& out, char32_t c, char32_t quote) {
  switch (c) {
    case U'\\': out += "\\\\"; return;
    case U'\t': out += "\\t"; return;
    case U'\r': out += "\\r"; return;
    case U'\n': out += "\\n"; return;
    case U'\0': out += "\\0"; return;
    default: break;
  }
  if (c == quote) {
    out += '\\';
    text::append_utf8(out, c);
    return;
  }
  if (!text::is_printable(c)) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
    out += buf;
    return;
  }
  text::append_utf8(out, c);
}

// Plain ranges keep the answer independent of the locale, and each byte of a multi-byte UTF-8
// character fails them.
bool allowed(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

}  // namespace

std::string quote_value(std::string_view value) {
  std::string out = "\"";
  for (char32_t c : text::decode(value)) append_escaped(out, c, U'"');
  out += '"';
  return out;
}

std::string quote_char(char32_t c) {
  std::string out = "'";
  append_escaped(out, c, U'\'');
  out += '\'';
  return out;
}

std::string name_subject(std::string_view subject) {
  for (const SubjectForm& form : kSubjects) {
    if (form.en != subject) continue;
    std::string german(form.de);
    if (!german.empty() && german[0] >= 'a' && german[0] <= 'z') german[0] = static_cast<char>(german[0] - 'a' + 'A');
    return german;
  }
  return std::string(subject);
}

std::string shown_subject(bool german, std::string_view subject) {
  return german ? name_subject(subject) : std::string(subject);
}

std::optional<std::string> validate_name(bool german, std::string_view value, std::string_view subject) {
  const std::string who = shown_subject(german, subject);
  if (value.empty())
    return app_text(german, "names-empty", {{"who", who}});
  // Comes before the character loop, so an overlong name is reported by its length whatever it
  // contains.
  if (value.size() > kMaxNameBytes) {
    return app_text(german, "names-too-long", {{"who", who}, {"length", std::to_string(value.size())}});
  }
  if (value[0] == '.') {
    return app_text(german, "names-dot", {{"who", who}, {"value", quote_value(value)}});
  }
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (allowed(value[i])) continue;
    // The bytes before `i` were all ASCII, so `i` is where a character starts and `char_at` can
    // show it whole: "café" fails at byte 3 and the message shows 'é', not half of it.
    const std::string shown = quote_char(text::char_at(value, i));
    return app_text(german, "names-character", {{"who", who}, {"character", shown}});
  }
  return std::nullopt;
}

std::optional<std::string> check_not_dash(bool german, std::string_view value, std::string_view subject) {
  // Has to come first: it refuses the empty value, which makes `value[0]` below valid.
  if (auto message = validate_name(german, value, subject)) return message;
  if (value[0] != '-') return std::nullopt;
  return app_text(german, "names-dash", {{"who", shown_subject(german, subject)}, {"value", quote_value(value)}});
}

std::optional<std::string> check_project_name(bool german, std::string_view value) {
  if (auto message = check_not_dash(german, value, "repository")) return message;
  if (!is_command_word(value)) return std::nullopt;
  return app_text(german, "names-command-word", {{"who", shown_subject(german, "repository")}, {"value", quote_value(value)}});
}

std::optional<std::string> check_session_free(bool german, const std::optional<std::string>& projects_dir,
                                              std::string_view name) {
  // Without a projects folder there are no other entries to compare with, so the terminal view's
  // session is the one clash that can still be found.
  std::optional<SessionOwner> owner;
  if (projects_dir) {
    owner = session_owner(*projects_dir, name);
  } else if (tmux_session_name(name) == kViewSessionName) {
    owner = SessionOwner{std::string(kViewSessionName), std::nullopt};
  }
  if (!owner) return std::nullopt;
  const std::string who = shown_subject(german, "repository") + " " + quote_value(name);
  // An owner without a project stands for the terminal view's session; one with a project is
  // another entry that maps to the same session.
  if (!owner->project)
    return app_text(german, "names-view-session", {{"who", who}, {"session", owner->session}});
  return app_text(german, "names-shared-session", {{"who", who}, {"session", owner->session}, {"project", *owner->project}});
}

}  // namespace qmr::app
