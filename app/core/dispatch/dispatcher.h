#pragma once
// The app's 47 commands: one row each, naming everything about the command — its name,
// the windows whose pages may call it, the thread it runs on, its arguments (key and
// reader, in the order they are read) and its body. The grants and the argument errors
// follow from the rows. What a body is given and answers is in call.h, below every body.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/dispatch/call.h"

namespace qmr::app {

// Inline and Sync bodies run on the calling thread and answer before the call returns;
// Spawned bodies run on a worker thread of their own (those that start children, so the
// window's thread never waits on one).
enum class Runs { Inline, Sync, Spawned };

// Whose pages may call the command: the main window's only, or the settings window's too.
// A window with another label calls none.
enum class Windows { Main, MainAndSettings };

// What a finished call may change besides its answer: the projects (members, set-up, the
// language of their texts). After one, the next snapshot is collected afresh rather than
// shared, so that what the command did shows at once.
enum class Renews { Nothing, Projects };

// An argument's reader: reads the value under `key` and keeps it in `args` for the body,
// or gives the refusal text the page sees. Readers of plain values are Args' own
// (`reads<&Args::text>`); a structured one is its module's function of (args, key).
using ArgReader = std::optional<std::string> (*)(Args&, std::string_view key);

template <auto read>
std::optional<std::string> reads(Args& args, std::string_view key) {
  auto value = std::invoke(read, std::as_const(args), key);
  if (!value) return std::move(value.error());
  args.keep(key, std::move(*value));
  return std::nullopt;
}

struct ArgRow {
  std::string_view key;
  ArgReader reader;
};

using Body = Answer (*)(Call&, const Args&);

struct CommandRow {
  std::string_view name;
  Windows windows;
  Runs runs;
  std::vector<ArgRow> args;
  Body body;
  Renews renews = Renews::Nothing;
};

// The 47 commands.
const std::vector<CommandRow>& command_table();
// The row of that exact name, or none.
const CommandRow* find_command(std::string_view name);
// Reads the row's arguments in its order, keeping each value in `args` for the body; the
// first that does not read, as the page sees it, or none. The dispatcher answers it
// before the body runs, so a body takes only values that read.
std::optional<std::string> read_arguments(const CommandRow& row, Args& args);

}  // namespace qmr::app
