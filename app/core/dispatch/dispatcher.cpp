/*
 * Holds the table that ties each command name to its windows, its thread, its argument readers and
 * its body, with the lookup and the reading step that use it. A call is looked up by name with
 * find_command, then read_arguments runs the row's readers in order and stores each value in Args.
 * The body later takes those values back by key and exact type. Key and type are therefore an
 * agreement between row and body that the compiler does not check: a mismatch ends the app when
 * the body asks.
 */
#include "app/core/dispatch/dispatcher.h"

#include "app/core/dispatch/app_commands.h"
#include "app/core/projects/claude_md_notice.h"
#include "app/core/members/member_start.h"
#include "app/core/keys/credential_commands.h"
#include "app/core/members/member_restart.h"
#include "app/core/members/members.h"
#include "app/core/projects/project_add.h"
#include "app/core/projects/project_identity.h"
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

// ---- the table ----------------------------------------------------------------------------

namespace {

// An API key is handed over where it stands (a view of the page's text), with no copy
// made: its body makes the one copy it needs.
ArgResult<std::string_view> text_in_place(const Args& args, std::string_view key) {
  // The view points into the JSON held by args, so it is good only while that Args lives. A body
  // that needs the text for longer must copy it.
  auto v = args.value(key);
  if (v && (*v)->is_string()) return std::string_view((*v)->str);
  // This is reached only when the key is missing or its value is no string. Args::text fails in
  // both cases, so its error is there to take, and the refusal is worded as for an ordinary text.
  return err(args.text(key).error());
}
// Each name below is a plain function made from a reader by the reads template. The type the
// reader returns is the type the body must name in get: uint16_t for u16, for example, and not
// int.
constexpr ArgReader text = reads<&Args::text>;
// Keeps a std::string_view, so the body asks for get<std::string_view>. Asking for a std::string
// would end the app, although the page sent a text.
constexpr ArgReader secret = reads<&text_in_place>;
// The key itself has to be sent. For start_agent, a suffix of null reads as none, but a call
// without the suffix key is refused.
constexpr ArgReader text_or_null = reads<&Args::text_or_null>;
constexpr ArgReader boolean = reads<&Args::boolean>;
constexpr ArgReader u16 = reads<&Args::u16>;
constexpr ArgReader u64 = reads<&Args::u64>;
// Refuses only a missing key or a bytes payload. The theme and the language reach their bodies as
// JSON of whatever kind the page sent, so checking them is left to those bodies.
constexpr ArgReader any = reads<&Args::any>;
constexpr ArgReader target = reads<&read_setup_target>;
constexpr ArgReader values = reads<&read_setup_values>;

// Short names that keep a row readable. Projects stands last in a row and may be left out, in
// which case the row keeps the default, Renews::Nothing.
constexpr Windows Main = Windows::Main;
constexpr Windows Both = Windows::MainAndSettings;
constexpr Runs Inline = Runs::Inline;
constexpr Runs Sync = Runs::Sync;
constexpr Runs Spawned = Runs::Spawned;
constexpr Renews Projects = Renews::Projects;

}  // namespace

// The table is built once, on the first call, and does not change afterwards. Pointers to its rows
// therefore stay good, which find_command relies on, and threads may read it together.
const std::vector<CommandRow>& command_table() {
  // The order of the arguments in a row decides which refusal the page sees when several are
  // wrong. The order of the rows has no effect as long as each name occurs once.
  static const std::vector<CommandRow> table = {
      // The snapshot and the members. The snapshot runs tmux, git and gh: never on the
      // window's thread.
      {"get_snapshot", Main, Spawned, {{"includeGithub", boolean}}, &get_snapshot},
      {"check_name", Main, Sync, {{"value", text}, {"what", text}}, &check_name},
      {"start_agent", Main, Spawned,
       {{"repo", text}, {"role", text}, {"suffix", text_or_null}, {"credential", reads<&read_key_choice>}},
       &start_agent, Projects},
      {"restart_agent", Main, Spawned, {{"repo", text}, {"worktree", text}, {"fresh", boolean}}, &restart_agent,
       Projects},
      {"nudge_member", Main, Spawned, {{"repo", text}, {"worktree", text}}, &nudge_member, Projects},
      {"remove_agent", Main, Spawned, {{"repo", text}, {"worktree", text}}, &remove_agent, Projects},
      {"get_claims", Main, Spawned, {{"repo", text}}, &get_claims},
      {"release_claim", Main, Spawned, {{"repo", text}, {"name", text}}, &release_claim},
      // The task board.
      {"get_task_counts", Main, Inline, {}, &get_task_counts},
      {"get_tasks", Main, Spawned, {{"repo", text}}, &get_tasks},
      {"get_task", Main, Spawned, {{"repo", text}, {"id", text}}, &get_task},
      {"new_task", Main, Spawned,
       {{"repo", text}, {"title", text}, {"description", text}, {"release", boolean}}, &new_task},
      {"release_task", Main, Spawned, {{"repo", text}, {"id", text}}, &release_task},
      {"answer_task", Main, Spawned,
       {{"repo", text}, {"id", text}, {"text", text}, {"next", reads<&read_next>}}, &answer_task},
      {"look_at_change", Main, Spawned, {{"repo", text}, {"id", text}}, &look_at_change},
      {"put_task_in", Main, Spawned, {{"repo", text}, {"id", text}, {"commit", text}}, &put_task_in},
      // Setting a project up.
      {"setup_propose", Main, Spawned, {{"target", target}, {"values", values}}, &setup_propose},
      {"setup_localise", Main, Sync,
       {{"proposal", reads<&read_proposal_arg>}, {"suggested", reads<&optional_record<ProviderProposal>>}}, &setup_localise},
      {"setup_run", Main, Spawned, {{"target", target}, {"values", values}}, &setup_run, Projects},
      {"project_add", Main, Spawned, {{"target", target}, {"author", reads<&optional_record<Author>>}}, &project_add,
       Projects},
      {"project_facts", Main, Spawned, {{"name", text}}, &project_facts},
      {"team_upload", Main, Spawned, {{"repo", text}}, &team_upload, Projects},
      {"add_agents_md_line", Main, Spawned, {{"repo", text}}, &add_agents_md_line, Projects},
      // The terminal, readiness and keys. Those that start children (tmux, a terminal, an
      // action) answer from a worker so the window's thread never waits on one.
      {"run_action", Main, Spawned,
       {{"action", reads<&terminal_commands::read_action>}, {"cols", u16}, {"rows", u16}},
       &terminal_commands::run_action, Projects},
      {"terminal_attach", Main, Spawned,
       {{"repo", text}, {"windowLabel", text}, {"cols", u16}, {"rows", u16}}, &terminal_commands::attach},
      {"terminal_write", Main, Sync, {{"generation", u64}, {"data", text}}, &terminal_commands::write},
      {"terminal_resize", Main, Sync, {{"generation", u64}, {"cols", u16}, {"rows", u16}},
       &terminal_commands::resize},
      {"terminal_detach", Main, Spawned, {{"generation", u64}}, &terminal_commands::detach},
      {"open_in_terminal", Main, Spawned, {{"repo", text}, {"windowLabel", text}},
       &terminal_commands::open_in_terminal},
      {"check_ready", Main, Spawned, {}, &check_ready},
      {"list_credentials", Both, Spawned, {}, &keys::list_credentials},
      {"save_credential", Both, Spawned,
       {{"vendor", text}, {"label", text}, {"variable", text}, {"value", secret}}, &keys::save_credential},
      {"delete_credential", Both, Spawned, {{"label", text}}, &keys::delete_credential},
      // Settings and language.
      {"get_settings", Both, Sync, {}, &get_settings},
      {"get_settings_problem", Both, Inline, {}, &get_settings_problem},
      {"set_notifications_enabled", Both, Inline, {{"enabled", boolean}}, &set_notifications_enabled},
      {"set_show_dock_icon", Both, Sync, {{"enabled", boolean}}, &set_show_dock_icon},
      {"set_theme", Both, Sync, {{"theme", any}}, &set_theme},
      {"set_welcome_seen", Main, Inline, {{"seen", boolean}}, &set_welcome_seen},
      {"set_language", Both, Inline, {{"language", any}}, &set_language, Projects},
      {"ui_language", Both, Sync, {}, &ui_language},
      // Windows and updates.
      {"open_settings", Main, Spawned, {}, &open_settings},
      {"open_check_setup", Both, Sync, {}, &open_check_setup},
      {"get_update_state", Both, Sync, {}, &get_update_state},
      {"check_for_updates", Both, Spawned, {}, &check_for_updates},
      {"install_update", Both, Spawned, {}, &install_update},
      {"restart_app", Both, Sync, {}, &restart_app},
  };
  return table;
}

// Compares the whole name, case and spaces included, so "Get_snapshot" finds nothing. The caller
// has to handle the null given for an unknown name.
const CommandRow* find_command(std::string_view name) {
  for (const auto& row : command_table())
    if (row.name == name) return &row;
  return nullptr;
}

// Stops at the first refusal. Values read before it stay in args, but later keys were not read, so
// the body must not run after a refusal. A row without arguments gives none at once.
std::optional<std::string> read_arguments(const CommandRow& row, Args& args) {
  for (const ArgRow& arg : row.args)
    if (auto refusal = arg.reader(args, arg.key)) return refusal;
  return std::nullopt;
}

}  // namespace qmr::app
