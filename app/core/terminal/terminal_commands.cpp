/*
 * Carries the page's terminal calls over to the terminal itself: named arguments are taken from
 * the call, one function of the terminal does the work, and its result becomes the answer.
 * Sessions live in the shared terminal state of the call's context, so a generation answered by an
 * opening command is what later writes, resizes and detaches must send back. A refusal's text
 * passes through unchanged, in the language the call asked for.
 */
#include "app/core/terminal/terminal_commands.h"

#include <string>

#include "app/core/dispatch/environment.h"
#include "app/core/terminal/terminal.h"

namespace qmr::app::terminal_commands {

namespace {

// The generation goes out as decimal text, so a third opened session without any detach answers 3.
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
  return generation_answer(terminal_attach(ctx.german, *ctx.states.terminal, ctx.shell, ctx.env.projects_dir(),
                                           args.get<std::string>("repo"), args.get<std::string>("windowLabel"),
                                           args.get<uint16_t>("cols"), args.get<uint16_t>("rows")));
}

Answer write(Call& ctx, const Args& args) {
  return null_answer(
      ctx.states.terminal->write(ctx.german, args.get<uint64_t>("generation"), args.get<std::string>("data")));
}

Answer resize(Call& ctx, const Args& args) {
  return null_answer(ctx.states.terminal->resize(ctx.german, args.get<uint64_t>("generation"),
                                                 args.get<uint16_t>("cols"), args.get<uint16_t>("rows")));
}

Answer detach(Call& ctx, const Args& args) {
  return null_answer(ctx.states.terminal->detach(ctx.german, args.get<uint64_t>("generation")));
}

// The ids accepted here have to stay in step with ready_action_from, which run_action uses to turn
// the text into an action.
ArgResult<std::string> read_action(const Args& args, std::string_view key) {
  return args.one_of(key, {"install-developer-tools", "install-claude", "sign-in-claude"});
}

Answer run_action(Call& ctx, const Args& args) {
  auto action = ready_action_from(args.get<std::string>("action"));
  // An id that the lookup does not know is refused here, before the optional is dereferenced
  // below.
  if (!action) return Answer::refuse(args.invalid("action", "unknown action"));
  // The app:: prefix picks the terminal's function, since this namespace has a run_action of its
  // own.
  return generation_answer(app::run_action(ctx.german, *ctx.states.terminal, ctx.shell, ctx.env, *action,
                                           args.get<uint16_t>("cols"), args.get<uint16_t>("rows"),
                                           ctx.env.test_hook("QMR_APP_INSTALLER_URL")));
}

Answer open_in_terminal(Call& ctx, const Args& args) {
  return null_answer(app::open_in_terminal(ctx.german, ctx.env, ctx.runner, args.get<std::string>("repo"),
                                           args.get<std::string>("windowLabel")));
}

}  // namespace qmr::app::terminal_commands
