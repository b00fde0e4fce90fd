// The app's own sentences for the codes of the tool's set-up answers and notes. Both
// languages use exactly the placeholders of the code; the limits a text names are the
// tool's own limits.
#include "app/core/i18n/i18n.h"

namespace qmr::app {

// Each row holds a code, the English text, the German text and the names of the placeholders,
// separated by commas in alphabetical order. A name is listed once however often the text uses it:
// "no-free-name" has {base} three times but lists it once. A "#1" code carries the wording for
// exactly one, with the number written into the sentence, so count is missing from its list:
// "language-files" lists "count,name", "language-files#1" only "name". The two languages may place
// a placeholder differently, as "unprintable-names" does with {count}. Changing a placeholder
// means changing both texts and the list together.
const std::vector<CatalogueRow>& setup_rows() {
  static const std::vector<CatalogueRow> rows = {
      {"usage", "The setup refused the call: {english}", "Die Einrichtung hat den Aufruf abgelehnt: {english}", "english"},
      {"upload-failed", "{reason}", "{reason}", "reason"},
      {"first-task-failed",
       "could not write the first task: {why} — write it yourself under \"New task\" in Tasks.",
       "die erste Aufgabe ließ sich nicht schreiben: {why} – schreibe sie selbst unter „Neue Aufgabe“ bei den Aufgaben.",
       "why"},
      {"first-task-board-unreadable", "no first task: the board could not be read — {why}",
       "keine erste Aufgabe: die Aufgabenliste ließ sich nicht lesen – {why}", "why"},
      {"stack-more", "{stack} in {count} more places", "{stack} an {count} weiteren Stellen", "count,stack"},
      {"stack-more#1", "{stack} in 1 more place", "{stack} an 1 weiteren Stelle", "stack"},
      {"language-files", "{name}, {count} files", "{name}, {count} Dateien", "count,name"},
      {"language-files#1", "{name}, 1 file", "{name}, 1 Datei", "name"},
      {"stack-in", "{stack} in {dir}/", "{stack} in {dir}/", "dir,stack"},
      {"worktree", "worktree: {name}", "Worktree: {name}", "name"},
      {"desktop-app", "desktop app", "Desktop-App", ""},
      {"agents-md-committed", "committed: AGENTS.md on {branch}", "committet: AGENTS.md auf {branch}", "branch"},
      {"area-committed", "committed: {place} on {branch}", "committet: {place} auf {branch}", "branch,place"},
      {"line-added-commit-failed",
       "added {line} as the first line of {path} — could not commit it: {why}",
       "{line} als erste Zeile von {path} eingetragen – der Commit ging nicht: {why}", "line,path,why"},
      {"capped", "more than {limit} files — quillmere looked at the first {limit}",
       "mehr als {limit} Dateien – quillmere hat sich die ersten {limit} angesehen", "limit"},
      {"unprintable-names",
       "{count} name(s) hold a line break or another control character — quillmere left them out, and proposes nothing from them",
       "Namen mit Zeilenumbruch oder anderem Steuerzeichen: {count} – quillmere hat sie ausgelassen und schlägt aus ihnen nichts vor",
       "count"},
      {"no-free-name",
       "No free name for {dir} in {projects} — {base} and {base}-2 … {base}-99 are all taken",
       "Kein freier Name für {dir} in {projects} – {base} und {base}-2 … {base}-99 sind alle vergeben",
       "base,dir,projects"},
      {"file-too-large",
       "{path} is larger than 50 MB — too large to keep in a project's history. Move it out of the folder and try again; nothing was changed.",
       "{path} ist größer als 50 MB – zu groß für die Versionsgeschichte eines Projekts. Verschiebe die Datei aus dem Ordner und versuche es erneut; nichts wurde verändert.",
       "path"},
      {"folder-too-large",
       "{dir} holds more than 500 MB or 20,000 files — too much to save as a project's first state. Choose a smaller folder, or move large data out of it; nothing was changed.",
       "{dir} enthält mehr als 500 MB oder 20.000 Dateien – zu viel, um es als ersten Stand eines Projekts zu sichern. Wähle einen kleineren Ordner oder verschiebe große Daten daraus; nichts wurde verändert.",
       "dir"},
      {"carried-too-long",
       "{path} is longer than 16 KB — too long to carry over whole; read it yourself",
       "{path} ist länger als 16 KB – zu lang, um sie ganz zu übernehmen; lies sie selbst", "path"},
      {"provider-unknown", "Unknown provider '{name}' in AGENTS.md — known: github, git",
       "Unbekannter Provider „{name}“ in AGENTS.md – bekannt sind: github, git", "name"},
  };
  // The table is a function-local static: it is built on the first call, once even when several
  // threads arrive together, and later calls return the same object. Callers get a reference, so
  // no row is copied, and the const keeps them from changing a text that others read. Some limits,
  // such as 50 MB, 20,000 files and 16 KB, are plain words in the rows, while "capped" receives
  // its number through {limit}; the fixed ones have to be edited here, in both languages.
  return rows;
}

}  // namespace qmr::app
