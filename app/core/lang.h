#pragma once
// The app's process-wide language flag: every text made for the person is chosen by it at
// the moment the text is made. 0 English (at start), 1 German.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qmr::app {

bool ui_german();
void set_ui_german(bool german);

// One text in both languages.
struct Bilingual {
  std::string_view en;
  std::string_view de;
};

// The text of the current language.
std::string_view pick(Bilingual text);

// Fills "{name}" placeholders from `params`. Absent when a placeholder has no parameter
// (a text is never shown partly filled) or a brace is left open.
std::optional<std::string> fill(std::string_view text, const std::map<std::string, std::string>& params);

}  // namespace qmr::app
