#pragma once
// Uploading a project's team rules (`qmr upload`) without any prompt: git never asks for
// a password, and ssh runs in batch mode unless the person chose their own ssh command.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/dispatch/call.h"
#include "app/core/dispatch/environment.h"
#include "core/sys/git.h"

namespace qmr::app {

std::string upload_pending_note(bool german, std::string_view failure);
std::string upload_timeout_text(bool german, std::uint64_t seconds);
// The GIT_SSH_COMMAND for the upload, or none to leave the environment's; `repo` is the
// project's git, none when the project is not known.
std::optional<std::string> ssh_command_env(const AppEnvironment& env, const sys::Git* repo);

Answer team_upload(Call& ctx, const Args& args);

}  // namespace qmr::app
