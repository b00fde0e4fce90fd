#include "app/core/lang.h"

#include <atomic>
#include <cstdint>

namespace qmr::app {

namespace {
std::atomic<uint8_t> g_ui_german{0};
}

bool ui_german() { return g_ui_german.load(std::memory_order_relaxed) == 1; }
void set_ui_german(bool german) { g_ui_german.store(german ? 1 : 0, std::memory_order_relaxed); }

std::string_view pick(Bilingual text) { return ui_german() ? text.de : text.en; }

std::optional<std::string> fill(std::string_view text, const std::map<std::string, std::string>& params) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c != '{') {
      out.push_back(c);
      ++i;
      continue;
    }
    std::size_t close = text.find('}', i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    auto it = params.find(std::string(text.substr(i + 1, close - i - 1)));
    if (it == params.end()) return std::nullopt;
    out += it->second;
    i = close + 1;
  }
  return out;
}

}  // namespace qmr::app
