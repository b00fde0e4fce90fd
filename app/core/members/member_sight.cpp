#include "app/core/members/member_sight.h"

#include <algorithm>

#include "core/session/member_state.h"
#include "core/session/signals.h"
#include "core/session/tmux.h"
#include "core/session/worktree.h"
#include "core/supervise/memory.h"
#include "core/sys/files.h"
#include "core/text.h"

namespace qmr::app {

namespace {

// The tool reads processor time only for a member quiet for a while; it keeps a sample of
// it between its runs, half a minute apart at least. Asked this long before its answer
// depends on that time, the tool has its samples ready when it does.
constexpr uint64_t kSampleLead = 60;

}  // namespace

std::optional<std::vector<WireMember>> members_in_sight(const std::string& projects_dir,
                                                        const ProjectSnapshot& project, PaneTexts& panes,
                                                        const Runner& runner, const SightSettings& settings) {
  if (!project.panes) return std::nullopt;
  const std::string worktrees = projects_dir + "/" + project.name + "/.worktrees";
  std::map<std::string, std::string> handled;
  if (auto memory = read_memory(settings.memory_folder, project.name)) handled = std::move(memory->handled);

  std::vector<WireMember> members;
  for (const std::string& folder : member_folders(worktrees)) {
    WireMember m;
    m.name = text::lossy_utf8(folder);
    const std::string worktree = worktrees + "/" + folder;
    if (auto bytes = sys::read_small_file(agents_dir(worktree) + "/ROLE")) {
      m.role = text::lossy_utf8(*bytes);
      while (!m.role.empty() && m.role.back() == '\n') m.role.pop_back();
    }
    const std::string label = window_name(m.role, member_suffix(project.name, m.role, m.name));
    auto row = std::find_if(project.panes->begin(), project.panes->end(),
                            [&](const PaneRow& r) { return r.window.name == label && !r.dead; });
    // Without its window the member's state is its held tasks'.
    if (row == project.panes->end()) return std::nullopt;
    m.window = true;
    if (row->window.activity) {
      const int64_t quiet = settings.now - static_cast<int64_t>(*row->window.activity);
      m.silent_seconds = quiet < 0 ? 0 : static_cast<uint64_t>(quiet);
    }
    const uint64_t silent = m.silent_seconds.value_or(0);
    if (silent + kSampleLead >= settings.silence_seconds) return std::nullopt;

    std::optional<std::string> mine;
    if (auto it = handled.find(m.name); it != handled.end()) mine = it->second;
    std::optional<std::string> screen;
    if (auto captured = panes.text(runner, *row, /*joined=*/true, std::nullopt)) screen = last_pane_lines(*captured);
    // A sign on the screen counts after a brief silence, by the processor time: always the
    // tool's to judge, since that silence is within the lead.
    if (find_signal(screen, mine).signal) return std::nullopt;

    DecisionInput in;
    in.window = WindowSeen::Live;
    in.silent_seconds = m.silent_seconds;
    in.silence_seconds = settings.silence_seconds;
    in.asking = agents_times(worktree);
    m.state = std::string(state_text(decide_state(in).state));

    auto refusals = refusals_since_start(worktree);
    m.refused = static_cast<uint32_t>(refusals.size());
    if (!refusals.empty()) m.last_refused = last_refused_of(refusals.back());
    members.push_back(std::move(m));
  }
  return members;
}

}  // namespace qmr::app
