/*
 * Checks a name and words the first problem found, in German or English as ui_german() says at the
 * time of the call. validate_name tests for emptiness, length, a leading dot and allowed
 * characters in that order, and uses name_subject for the start of the German sentence. No result
 * means the name passed.
 */
#include "app/core/names.h"

#include "app/core/lang.h"
#include "core/json.h"

namespace qmr::app {

std::string name_subject(std::string_view subject) {
  static constexpr std::pair<std::string_view, std::string_view> kGerman[] = {
      {"repository", "Der Projektname"},
      {"worktree", "Der Worktree"},
      {"role", "Die Rolle"},
      {"name", "Der Name"},
      {"claim name", "Der Name der Reservierung"},
      {"window label", "Der Fenstername"},
      {"Reviewer login", "Der Reviewer-Login"},
      {"A test command", "Ein Testbefehl"},
      {"Trunk", "Der Hauptbranch (Trunk)"},
      {"The production boundary", "Die Produktionsgrenze"},
  };
  // Matches are exact, case included: "Trunk" is translated, "trunk" comes back as given.
  for (const auto& [en, de] : kGerman)
    if (en == subject) return std::string(de);
  return std::string(subject);
}

std::optional<std::string> validate_name(std::string_view value, std::string_view subject) {
  const bool german = ui_german();
  const std::string who = german ? name_subject(subject) : std::string(subject);
  if (value.empty()) return who + (german ? " darf nicht leer sein" : " must not be empty");
  // A value of 128 bytes passes, one of 129 does not.
  if (value.size() > 128)
    return who + (german ? " ist zu lang (" : " is too long (") + std::to_string(value.size()) +
           (german ? " Zeichen)" : " characters)");
  // Also rules out "." and "..", which a path would take as folders. Reading value[0] relies on
  // the empty case having returned above.
  if (value[0] == '.')
    return who + (german ? " darf nicht mit einem Punkt beginnen: " : " must not start with a dot: ") +
           json::debug_quote(value);
  for (std::size_t i = 0; i < value.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_' || c == '.';
    if (ok) continue;
    // The whole character, also when it takes several bytes.
    std::size_t len = 1;
    while (i + len < value.size() && (static_cast<unsigned char>(value[i + len]) & 0xC0) == 0x80) ++len;
    // In "aäb" the bad byte is at i = 1; the next is a continuation byte and "b" is not, so len
    // ends at 2.
    std::string shown = json::debug_quote(value.substr(i, len), '\'');
    if (german)
      return who + " enthält " + shown + ", das ist nicht erlaubt – nur Buchstaben, Ziffern, „-“, „_“ und „.“";
    return who + " contains " + shown + ", which is not allowed — only letters, digits, '-', '_' and '.'";
  }
  return std::nullopt;
}

}  // namespace qmr::app
