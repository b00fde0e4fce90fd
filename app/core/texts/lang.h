#pragma once
// The app's process-wide language flag: every text made for the person is chosen by it at
// the moment the text is made. 0 English (at start), 1 German. Templates with placeholders
// go through fill_placeholders (app/core/texts/i18n.h).
#include <initializer_list>
#include <string>
#include <string_view>

namespace qmr::app {

bool ui_german();
void set_ui_german(bool german);
// Sets the flag in one atomic step and answers the value it replaced.
bool exchange_ui_german(bool german);

// One text in both languages.
struct Bilingual {
  std::string_view en;
  std::string_view de;
};

// The text of the current language.
std::string_view pick(Bilingual text);

// The text of the current language with each "{}" filled in order.
std::string fill_in_order(Bilingual text, std::initializer_list<std::string_view> values);

// Why the app has nowhere to keep projects (no home folder), in the current language.
std::string no_home_folder_text();

}  // namespace qmr::app
