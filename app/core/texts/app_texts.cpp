// The app's own texts, one row per text, grouped by the room that says them. Placeholders
// are "{name}"; both languages use exactly the row's names.
#include "app/core/texts/i18n.h"

namespace qmr::app {

const std::vector<CatalogueRow>& app_rows() {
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
  };
  return rows;
}

std::string app_text(bool german, std::string_view code, const TextParams& params) {
  for (const auto& row : app_rows()) {
    if (row.code != code) continue;
    auto filled = fill_placeholders(german, german ? row.de : row.en, params, "");
    return filled ? *filled : std::string(code);
  }
  return std::string(code);
}

}  // namespace qmr::app
