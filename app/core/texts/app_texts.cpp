// The app's own texts, one row per text, grouped by the room that says them. Placeholders
// are "{name}"; both languages use exactly the row's names.
#include "app/core/texts/i18n.h"

namespace qmr::app {

// Builds the table on the first call and hands out the same vector ever after, so a pointer to a
// row stays valid while the program runs. The code is the lookup key and must be unique: a search
// takes the first match, so a second row with the same code would not be shown. The fourth field
// lists the placeholder names sorted, not in the order of the sentence. For example,
// keys-still-stored uses why, label and ending in that order but lists "ending,label,why", and the
// tests compare that string exactly.
const std::vector<CatalogueRow>& app_rows() {
  // The fields are string_views that own nothing. They stay valid because they point into string
  // literals; a row put together from a temporary std::string would dangle. Being a function-local
  // static, the table is built once even if two threads ask first at the same time. The tests also
  // hold the wording to rules: no em dash or straight double quote in German, no en dash in
  // English. An opening brace can only start a placeholder, since the filler has no escape for a
  // literal one.
  static const std::vector<CatalogueRow> rows = {
      // ---- shared by several rooms ----
      {"could-not-run", "could not run {program}: {why}", "{program} ließ sich nicht ausführen: {why}", "program,why"},
      {"could-not-create", "could not create {path}: {why}", "{path} ließ sich nicht anlegen: {why}", "path,why"},
      {"not-a-project-in", "{name} is not a project in {folder}", "{name} ist kein Projekt in {folder}", "folder,name"},

      // ---- terminal ----
      {"terminal-poisoned", "terminal state poisoned", "Der Zustand des Terminals ist beschädigt", ""},
      {"terminal-no-session", "no running session for {repo} ({said})", "Keine laufende Sitzung für {repo} ({said})",
       "repo,said"},
      {"terminal-no-window", "no window '{window}' in {repo} ({said})", "Kein Fenster „{window}“ in {repo} ({said})",
       "repo,said,window"},
      {"terminal-no-data-dir", "no folder for the app's data: {why}", "Kein Ordner für die Daten der App: {why}", "why"},
      {"terminal-no-reader", "could not start the terminal's reader: {why}",
       "Der Leser des Terminals ließ sich nicht starten: {why}", "why"},
      {"terminal-input-backlog", "the terminal is not taking input: {count} bytes are still waiting to be typed",
       "Das Terminal nimmt keine Eingaben an: {count} Bytes warten noch darauf, getippt zu werden", "count"},
      {"terminal-views-own-session", "{repo} has the tmux session of the terminal view, {session}, so it cannot be shown",
       "{repo} hat die tmux-Sitzung der Terminalansicht, {session}, und lässt sich deshalb nicht zeigen",
       "repo,session"},
      // ---- keys ----
      {"keys-could-not-run-tool", "could not run the keychain tool: {why}",
       "Das Schlüsselbund-Werkzeug ließ sich nicht ausführen: {why}", "why"},
      {"keys-not-stored", "the keychain did not store the key", "Der Schlüsselbund hat den Schlüssel nicht gespeichert", ""},
      {"keys-not-deleted", "the keychain did not delete the entry for {account} ({ending})",
       "Der Schlüsselbund hat den Eintrag für {account} nicht gelöscht ({ending})", "account,ending"},
      {"keys-exit-status", "exit status {code}", "Exit-Status {code}", "code"},
      {"keys-killed", "killed by a signal", "durch ein Signal beendet", ""},
      {"keys-label-empty", "label must not be empty", "Die Bezeichnung darf nicht leer sein", ""},
      {"keys-label-too-long", "label is longer than {max} characters", "Die Bezeichnung ist l\u00e4nger als {max} Zeichen", "max"},
      {"keys-label-dash", "label must not start with '-': {label}", "Die Bezeichnung darf nicht mit „-“ beginnen: {label}", "label"},
      {"keys-label-character", "label contains {character} — only letters, digits, '-' and '_'",
       "Die Bezeichnung enthält {character} – erlaubt sind nur Buchstaben, Ziffern, „-“ und „_“", "character"},
      {"keys-variable-unusable", "variable name {name} is not usable — letters, digits and '_', not starting with a digit",
       "Der Variablenname {name} ist nicht nutzbar – nur Buchstaben, Ziffern und „_“, und nicht "
       "mit einer Ziffer am Anfang",
       "name"},
      {"keys-variable-reserved", "{name} is reserved — it would change how the agent itself starts",
       "{name} ist reserviert – es würde ändern, wie der Agent selbst startet", "name"},
      {"keys-key-empty", "the key is empty", "Der Schlüssel ist leer", ""},
      {"keys-key-too-long", "the key is too long (more than 1024 characters)", "Der Schlüssel ist zu lang (mehr als 1024 Zeichen)", ""},
      {"keys-key-white-space", "the key contains a space or line break — paste it without them",
       "Der Schlüssel enthält ein Leerzeichen oder einen Zeilenumbruch – füge "
       "ihn ohne sie ein",
       ""},
      {"keys-key-character",
       "the key contains a character that cannot be stored — only printable ASCII without "
       "quotes or backslashes",
       "Der Schlüssel enthält ein Zeichen, das sich nicht speichern lässt – nur druckbares "
       "ASCII ohne Anführungszeichen oder Backslashes",
       ""},
      {"keys-key-header", "the key is not usable in a request header",
       "Der Schlüssel lässt sich nicht in einem HTTP-Header verwenden", ""},
      {"keys-rejected", "{vendor} rejected this key (HTTP {status}) — it was not saved",
       "{vendor} hat diesen Schlüssel abgelehnt (HTTP {status}) – er wurde nicht gespeichert", "status,vendor"},
      {"keys-other-status", "the vendor answered HTTP {status}", "Der Anbieter hat mit HTTP {status} geantwortet", "status"},
      {"keys-unknown-vendor", "unknown vendor {vendor}", "Unbekannter Anbieter {vendor}", "vendor"},
      {"keys-not-saved", "the key was not saved — {why}", "Der Schlüssel wurde nicht gespeichert – {why}", "why"},
      {"keys-still-stored", "the key was not saved — {why}; it is still in the keychain under '{label}' ({ending})",
       "Der Schlüssel wurde nicht gespeichert – {why}; er liegt noch im Schlüsselbund unter „{label}“ ({ending})",
       "ending,label,why"},
      {"keys-earlier-gone", "{text}; the earlier key under '{label}' is gone too — save it again",
       "{text}; der frühere Schlüssel unter „{label}“ ist auch weg – speichere ihn erneut", "label,text"},
      {"ready-check-failed", "The check of this computer failed: {why}", "Die Prüfung deines Computers ist fehlgeschlagen: {why}", "why"},
      {"ready-check-ended", "The check of this computer failed ({ending})", "Die Prüfung deines Computers ist fehlgeschlagen ({ending})", "ending"},
      {"ready-check-unreadable", "The check of this computer answered something unreadable: {why}",
       "Die Prüfung deines Computers hat etwas Unlesbares geantwortet: {why}", "why"},
  };
  // Returned by reference because row lookups keep pointers into this vector, which would dangle
  // if each call built a new one.
  return rows;
}

// Searches the rows for the code, picks the template by language and lets fill_placeholders put
// the values in. With the code "keys-exit-status" and code = "2", German gives "Exit-Status 2";
// with no params the fill fails and the result is "keys-exit-status". Surplus params do no harm,
// because the filler looks up only the names that the template holds.
std::string app_text(bool german, std::string_view code, const TextParams& params) {
  for (const auto& row : app_rows()) {
    // The match is byte for byte, so case and stray spaces count: "Keys-Killed" finds no row.
    if (row.code != code) continue;
    // Both templates of a row use the same names, so a caller passes one set of values whichever
    // language is chosen.
    auto filled = fill_placeholders(german, german ? row.de : row.en, params, "");
    // The filler gives a complete sentence or nothing, so there is no half-filled text to pass on
    // at this point.
    return filled ? *filled : std::string(code);
  }
  // The code is copied into a string of its own, since the caller's view may end before the result
  // is used.
  return std::string(code);
}

}  // namespace qmr::app
