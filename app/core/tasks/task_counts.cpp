/*
 * Renders per-project counts as one compact JSON object, such as {"alpha":2,"beta":0}, in the
 * map's own key order.
 */
#include "app/core/tasks/task_counts.h"

#include "core/json.h"

namespace qmr::app {

std::string task_counts_json(const CountsByProject& counts) {
  std::string out = "{";
  for (const auto& [name, n] : counts) {
    // Size 1 means only the opening brace is there, so the first entry gets no comma.
    if (out.size() > 1) out += ',';
    json::append_quoted(out, name);
    out += ':';
    out += std::to_string(n);
  }
  out += '}';
  return out;
}

}  // namespace qmr::app
