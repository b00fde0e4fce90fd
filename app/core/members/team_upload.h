#pragma once
// Uploading a project's team rules (`qmr upload`) without any prompt: git never asks for
// a password, and ssh runs in batch mode unless the person chose their own ssh command.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/dispatch/call.h"
#include "app/core/dispatch/environment.h"

namespace qmr::app {

std::string upload_pending_note(bool german, std::string_view failure);
std::string upload_timeout_text(bool german, std::uint64_t seconds);
// The GIT_SSH_COMMAND for the upload, or none to leave the environment's.
std::optional<std::string> ssh_command_env(const Runner& runner, const AppEnvironment& env,
                                           const std::optional<std::string>& folder);

Answer team_upload(Call& ctx, const Args& args);

}  // namespace qmr::app
