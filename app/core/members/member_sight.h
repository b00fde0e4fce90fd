#pragma once
// A project's members as `qmr list <project> --json` tells them, decided in the app from
// what the snapshot saw (its windows, its panes' texts) and the members' own files, with
// the tool's own rules, where that is all the answer needs: the member watch then starts
// no tool for the project. Where an answer would need more — a member's processor time,
// its held tasks (a window gone, a long silence, a sign of the usage limit or the login on
// its screen) or a window tmux did not show — there is none, and the tool is asked.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/members/members.h"
#include "app/core/projects/snapshot.h"

namespace qmr::app {

struct SightSettings {
  std::string memory_folder;         // the supervisor's folder, where the handled signs are
  uint64_t silence_seconds = 600;    // QMR_SILENCE_SECONDS as the tool reads it
  int64_t now = 0;                   // Unix seconds
};

std::optional<std::vector<WireMember>> members_in_sight(const std::string& projects_dir,
                                                        const ProjectSnapshot& project, PaneTexts& panes,
                                                        const Runner& runner, const SightSettings& settings);

}  // namespace qmr::app
