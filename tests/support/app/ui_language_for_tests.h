#pragma once
// For tests: the UI language set for one scope, English again at its end, so that no test
// leaves the process-wide flag to the next.
#include "app/core/texts/lang.h"

namespace qmr::app {

struct UiLanguage {
  explicit UiLanguage(bool german) { set_ui_german(german); }
  ~UiLanguage() { set_ui_german(false); }
  UiLanguage(const UiLanguage&) = delete;
  UiLanguage& operator=(const UiLanguage&) = delete;
};

}  // namespace qmr::app
