/*
 * Keeps the UI language in one atomic byte, so threads can set it while others call pick.
 */
#include "app/core/lang.h"

#include <atomic>
#include <cstdint>

namespace qmr::app {

namespace {
std::atomic<uint8_t> g_ui_german{0};
}

bool ui_german() { return g_ui_german.load() == 1; }
void set_ui_german(bool german) { g_ui_german.store(german ? 1 : 0); }
// Sets and returns the earlier language in one atomic step.
bool exchange_ui_german(bool german) { return g_ui_german.exchange(german ? 1 : 0) == 1; }

std::string_view pick(Bilingual text) { return ui_german() ? text.de : text.en; }

}  // namespace qmr::app
