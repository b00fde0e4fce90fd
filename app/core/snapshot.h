#pragma once
// The project snapshot the main window shows.
#include <string>

#include "app/core/dispatcher.h"
#include "core/result.h"

namespace qmr::app {

// The snapshot object of every project linked in the folder, as compact JSON with its keys
// in order, or the collector's error text. The collector, and the join of the member
// states into it, come with the member watch; until then every folder answers the
// snapshot without projects.
Result<std::string, std::string> snapshot_json(Context& ctx, const std::string& projects_dir,
                                               bool include_github);

}  // namespace qmr::app
