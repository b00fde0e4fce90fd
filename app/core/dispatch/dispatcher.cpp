#include "app/core/dispatch/dispatcher.h"

#include <limits>

#include "app/core/dispatch/app_commands.h"
#include "app/core/projects/claude_md_notice.h"
#include "app/core/members/member_start.h"
#include "app/core/keys/credential_commands.h"
#include "app/core/members/member_restart.h"
#include "app/core/members/members.h"
#include "app/core/projects/project_add.h"
#include "app/core/bridge/qmr_cli.h"
#include "app/core/keys/ready.h"
#include "app/core/setup/setup_wizard.h"
#include "app/core/members/team_upload.h"
#include "app/core/desktop/settings_window.h"
#include "app/core/tasks/tasks_detail.h"
#include "app/core/tasks/tasks_trunk.h"
#include "app/core/tasks/tasks_view.h"
#include "app/core/tasks/tasks_write.h"
#include "app/core/terminal/terminal_commands.h"
#include "app/core/desktop/updates.h"

namespace qmr::app {

// ---- arguments --------------------------------------------------------------------------

Args::Args(std::string command, std::string_view json_text) : command_(std::move(command)) {
  auto v = json::parse(json_text);
  if (v) object_ = std::move(*v);
}

ArgResult<const json::Value*> Args::value(std::string_view key) const {
  if (!object_)
    return err("command " + command_ + " expected a value for key " + std::string(key) +
               " but the IPC call used a bytes payload");
  const json::Value* v = object_->is_object() ? object_->find(key) : nullptr;
  if (!v) return err("command " + command_ + " missing required key " + std::string(key));
  return v;
}

std::string Args::invalid(std::string_view key, std::string_view description) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " +
         std::string(description);
}

namespace {
std::string type_mismatch(const json::Value& v, std::string_view expected) {
  return "invalid type: " + json::describe(v) + ", expected " + std::string(expected);
}
std::string value_mismatch(const json::Value& v, std::string_view expected) {
  return "invalid value: " + json::describe(v) + ", expected " + std::string(expected);
}
}  // namespace

ArgResult<std::string> Args::text(std::string_view key) const {
  auto v = value(key);
  if (!v) return err(std::move(v.error()));
  if (!(*v)->is_string()) return err(invalid(key, type_mismatch(**v, "a string")));
  return (*v)->str;
}

ArgResult<std::optional<std::string>> Args::text_or_null(std::string_view key) const {
  auto v = value(key);
  if (!v) return err(std::move(v.error()));
  if ((*v)->is_null()) return std::optional<std::string>();
  if (!(*v)->is_string()) return err(invalid(key, type_mismatch(**v, "a string")));
  return std::optional<std::string>((*v)->str);
}

ArgResult<bool> Args::boolean(std::string_view key) const {
  auto v = value(key);
  if (!v) return err(std::move(v.error()));
  if ((*v)->kind != json::Kind::Bool) return err(invalid(key, type_mismatch(**v, "a boolean")));
  return (*v)->boolean;
}

ArgResult<uint16_t> Args::u16(std::string_view key) const {
  auto v = value(key);
  if (!v) return err(std::move(v.error()));
  const json::Value& n = **v;
  if (n.kind == json::Kind::Unsigned && n.u <= std::numeric_limits<uint16_t>::max())
    return static_cast<uint16_t>(n.u);
  if (n.is_integer()) return err(invalid(key, value_mismatch(n, "u16")));
  return err(invalid(key, type_mismatch(n, "u16")));
}

ArgResult<uint64_t> Args::u64(std::string_view key) const {
  auto v = value(key);
  if (!v) return err(std::move(v.error()));
  const json::Value& n = **v;
  if (n.kind == json::Kind::Unsigned) return n.u;
  if (n.kind == json::Kind::Signed) return err(invalid(key, value_mismatch(n, "u64")));
  return err(invalid(key, type_mismatch(n, "u64")));
}

ArgResult<json::Value> Args::any(std::string_view key) const {
  auto v = value(key);
  if (!v) return err(std::move(v.error()));
  return **v;
}

ArgResult<std::string> Args::one_of(std::string_view key,
                                    std::initializer_list<std::string_view> ids) const {
  auto v = value(key);
  if (!v) return err(std::move(v.error()));
  const json::Value& s = **v;
  if (!s.is_string()) return err(invalid(key, type_mismatch(s, "string or map")));
  for (std::string_view id : ids)
    if (s.str == id) return s.str;
  // Named as the reader names a fixed set: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
  std::string what;
  std::size_t i = 0;
  for (std::string_view id : ids) {
    if (i > 0) what += ids.size() == 2 ? " or " : ", ";
    what += "`" + std::string(id) + "`";
    ++i;
  }
  if (ids.size() > 2) what = "one of " + what;
  return err(invalid(key, "unknown variant `" + s.str + "`, expected " + what));
}

// ---- the table ----------------------------------------------------------------------------

const std::vector<CommandRow>& command_table() {
  static const std::vector<CommandRow> table = {
      // The snapshot and the members.
      {"get_snapshot", Runs::Spawned, &get_snapshot},  // runs tmux, git and gh: never on the window thread
      {"check_name", Runs::Sync, &check_name},
      {"start_agent", Runs::Spawned, &start_agent},
      {"restart_agent", Runs::Spawned, &restart_agent},
      {"nudge_member", Runs::Spawned, &nudge_member},
      {"remove_agent", Runs::Spawned, &remove_agent},
      {"get_claims", Runs::Spawned, &get_claims},
      {"release_claim", Runs::Spawned, &release_claim},
      // The task board.
      {"get_task_counts", Runs::Inline, &get_task_counts},
      {"get_tasks", Runs::Spawned, &get_tasks},
      {"get_task", Runs::Spawned, &get_task},
      {"new_task", Runs::Spawned, &new_task},
      {"release_task", Runs::Spawned, &release_task},
      {"answer_task", Runs::Spawned, &answer_task},
      {"look_at_change", Runs::Spawned, &look_at_change},
      {"put_task_in", Runs::Spawned, &put_task_in},
      // Setting a project up.
      {"setup_propose", Runs::Spawned, &setup_propose},
      {"setup_localise", Runs::Sync, &setup_localise},
      {"setup_run", Runs::Spawned, &setup_run},
      {"project_add", Runs::Spawned, &project_add},
      {"project_facts", Runs::Spawned, &project_facts},
      {"team_upload", Runs::Spawned, &team_upload},
      {"add_agents_md_line", Runs::Spawned, &add_agents_md_line},
      // The terminal, readiness and keys. Those that start children (tmux, a terminal, an
      // action) answer from a worker so the window's thread never waits on one.
      {"run_action", Runs::Spawned, &terminal_commands::run_action},
      {"terminal_attach", Runs::Spawned, &terminal_commands::attach},
      {"terminal_write", Runs::Sync, &terminal_commands::write},
      {"terminal_resize", Runs::Sync, &terminal_commands::resize},
      {"terminal_detach", Runs::Spawned, &terminal_commands::detach},
      {"open_in_terminal", Runs::Spawned, &terminal_commands::open_in_terminal},
      {"check_ready", Runs::Spawned, &check_ready},
      {"list_credentials", Runs::Spawned, &keys::list_credentials},
      {"save_credential", Runs::Spawned, &keys::save_credential},
      {"delete_credential", Runs::Spawned, &keys::delete_credential},
      // Settings and language.
      {"get_settings", Runs::Sync, &get_settings},
      {"get_settings_problem", Runs::Inline, &get_settings_problem},
      {"set_notifications_enabled", Runs::Inline, &set_notifications_enabled},
      {"set_show_dock_icon", Runs::Sync, &set_show_dock_icon},
      {"set_theme", Runs::Sync, &set_theme},
      {"set_welcome_seen", Runs::Inline, &set_welcome_seen},
      {"set_language", Runs::Inline, &set_language},
      {"ui_language", Runs::Sync, &ui_language},
      // Windows and updates.
      {"open_settings", Runs::Spawned, &open_settings},
      {"open_check_setup", Runs::Sync, &open_check_setup},
      {"get_update_state", Runs::Sync, &get_update_state},
      {"check_for_updates", Runs::Spawned, &check_for_updates},
      {"install_update", Runs::Spawned, &install_update},
      {"restart_app", Runs::Sync, &restart_app},
  };
  return table;
}

const CommandRow* find_command(std::string_view name) {
  for (const auto& row : command_table())
    if (row.name == name) return &row;
  return nullptr;
}

}  // namespace qmr::app
