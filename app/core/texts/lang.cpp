/*
 * Keeps the interface language in one atomic flag, so threads can read or switch it without a
 * lock; app_text_now reads it on each call, so texts already made keep their language.
 */
#include "app/core/texts/lang.h"

#include <atomic>
#include <cstdint>

#include "app/core/texts/i18n.h"

namespace qmr::app {

namespace {
std::atomic<uint8_t> g_ui_german{0};
}

bool ui_german() { return g_ui_german.load() == 1; }
void set_ui_german(bool german) { g_ui_german.store(german ? 1 : 0); }
bool exchange_ui_german(bool german) { return g_ui_german.exchange(german ? 1 : 0) == 1; }

std::string app_text_now(std::string_view code, const std::map<std::string, std::string>& params) {
  return app_text(ui_german(), code, params);
}

std::string no_home_folder_text() { return app_text_now("no-home-folder"); }

}  // namespace qmr::app
