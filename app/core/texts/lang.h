#pragma once
// The app's process-wide language flag, for the code a call's language does not reach: a
// text made there is chosen by it at the moment the text is made. 0 English (at start), 1 German. Templates with placeholders
// go through fill_placeholders (app/core/texts/i18n.h).
#include <map>
#include <string>
#include <string_view>

namespace qmr::app {

bool ui_german();
void set_ui_german(bool german);
// Sets the flag in one atomic step and answers the value it replaced.
bool exchange_ui_german(bool german);

// The app's own text (app/core/texts/i18n.h) in the language of the moment: for the
// code a call's language does not reach yet.
std::string app_text_now(std::string_view code, const std::map<std::string, std::string>& params = {});

// Why the app has nowhere to keep projects (no home folder), in the current language.
std::string no_home_folder_text();

}  // namespace qmr::app
