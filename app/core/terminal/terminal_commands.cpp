#include "app/core/terminal/terminal_commands.h"

#include <string>

#include "app/core/dispatch/environment.h"
#include "app/core/terminal/terminal.h"

namespace qmr::app::terminal_commands {

namespace {

Answer generation_answer(const Result<uint64_t, std::string>& opened) {
  if (!opened) return Answer::refuse(opened.error());
  return Answer::value(std::to_string(*opened));
}

Answer null_answer(const Result<Unit, std::string>& done) {
  if (!done) return Answer::refuse(done.error());
  return Answer::null();
}

}  // namespace

Answer attach(Call& ctx, const Args& args) {
  auto repo = args.text("repo");
  if (!repo) return Answer::refuse(repo.error());
  auto label = args.text("windowLabel");
  if (!label) return Answer::refuse(label.error());
  auto cols = args.u16("cols");
  if (!cols) return Answer::refuse(cols.error());
  auto rows = args.u16("rows");
  if (!rows) return Answer::refuse(rows.error());
  return generation_answer(
      terminal_attach(ctx.german, *ctx.states.terminal, ctx.shell, ctx.env.projects_dir(), *repo, *label, *cols, *rows));
}

Answer write(Call& ctx, const Args& args) {
  auto generation = args.u64("generation");
  if (!generation) return Answer::refuse(generation.error());
  auto data = args.text("data");
  if (!data) return Answer::refuse(data.error());
  return null_answer(ctx.states.terminal->write(ctx.german, *generation, *data));
}

Answer resize(Call& ctx, const Args& args) {
  auto generation = args.u64("generation");
  if (!generation) return Answer::refuse(generation.error());
  auto cols = args.u16("cols");
  if (!cols) return Answer::refuse(cols.error());
  auto rows = args.u16("rows");
  if (!rows) return Answer::refuse(rows.error());
  return null_answer(ctx.states.terminal->resize(ctx.german, *generation, *cols, *rows));
}

Answer detach(Call& ctx, const Args& args) {
  auto generation = args.u64("generation");
  if (!generation) return Answer::refuse(generation.error());
  return null_answer(ctx.states.terminal->detach(ctx.german, *generation));
}

ArgResult<std::string> read_action(const Args& args, std::string_view key) {
  return args.one_of(key, {"install-developer-tools", "install-claude", "sign-in-claude"});
}

Answer run_action(Call& ctx, const Args& args) {
  auto id = read_action(args, "action");
  if (!id) return Answer::refuse(id.error());
  auto cols = args.u16("cols");
  if (!cols) return Answer::refuse(cols.error());
  auto rows = args.u16("rows");
  if (!rows) return Answer::refuse(rows.error());
  auto action = ready_action_from(*id);
  if (!action) return Answer::refuse(args.invalid("action", "unknown action"));
  return generation_answer(app::run_action(ctx.german, *ctx.states.terminal, ctx.shell, ctx.env, *action, *cols, *rows,
                                           ctx.env.test_hook("QMR_APP_INSTALLER_URL")));
}

Answer open_in_terminal(Call& ctx, const Args& args) {
  auto repo = args.text("repo");
  if (!repo) return Answer::refuse(repo.error());
  auto label = args.text("windowLabel");
  if (!label) return Answer::refuse(label.error());
  return null_answer(app::open_in_terminal(ctx.german, ctx.env, ctx.runner, *repo, *label));
}

}  // namespace qmr::app::terminal_commands
