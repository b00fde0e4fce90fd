#pragma once
// Programs other than git asked for one answer, with one message for every failure.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/sys/runner.h"

namespace qmr {

// Runs any program; its standard output as text, or one message for every way it can
// fail: "<program> is not installed", "<program>: <system error>", the first line of
// standard error, or "<program> exited <code>".
Result<std::string, std::string> run_tool(const Runner& runner, const std::string& program,
                                          const Args& args,
                                          std::optional<std::string_view> input = std::nullopt);

}  // namespace qmr
