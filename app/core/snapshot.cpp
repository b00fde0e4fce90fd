/*
 * Answers with a fixed JSON object in which only the current time and the quoted folder path vary;
 * every list is empty and GitHub counts as unchecked.
 */
#include "app/core/snapshot.h"

#include <chrono>

#include "core/json.h"
#include "core/timefmt.h"

namespace qmr::app {

Result<std::string, std::string> snapshot_json(Context&, const std::string& projects_dir, bool) {
  std::string out = R"({"generated_at":)" + json::quoted(utc_time_text(std::chrono::system_clock::now())) +
                    R"(,"github":{"checked":false,"error":null},"projects_dir":)" + json::quoted(projects_dir) +
                    R"(,"projects":[],"configured":[],"unconfigured":[],"claude_md_above":[]})";
  return out;
}

}  // namespace qmr::app
