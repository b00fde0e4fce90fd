/*
 * Checks the command table against its own rules, against the page's TypeScript source and against
 * what a body later takes from Args. The name tests compare the table with the commands declared
 * in ipc.ts, so a command added on one side alone fails. The argument tests run read_arguments on
 * real rows without running a body. The last test takes values the row did not read, which must
 * end the process.
 */
#include "app/core/dispatch/dispatcher.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "app/core/dispatch/grants.h"
#include "app/core/projects/project_add.h"
#include "app/core/projects/project_identity.h"

namespace qmr::app {
namespace {

TEST(CommandTable, FortySevenNamesEachOnce) {
  std::set<std::string_view> names;
  for (const auto& row : command_table()) EXPECT_TRUE(names.insert(row.name).second) << row.name;
  EXPECT_EQ(names.size(), 47u);
  EXPECT_NE(find_command("get_snapshot"), nullptr);
  // Near misses in case, surrounding space and length, and the empty name, show that the lookup is
  // exact.
  for (std::string_view near : {"Get_snapshot", "get_snapshot ", " get_snapshot", "get_snapsho", ""})
    EXPECT_EQ(find_command(near), nullptr) << near;
}

// The names of the page's command map (`interface Commands` in ui/src/lib/ipc.ts): each
// member line opens with its name, bare or quoted.
std::set<std::string> page_command_names() {
  std::ifstream in(QMR_SOURCE_DIR "/ui/src/lib/ipc.ts");
  std::stringstream whole;
  whole << in.rdbuf();
  const std::string text = whole.str();
  const std::size_t open = text.find("export interface Commands {");
  // The interface ends at the first brace that opens a line. Closing braces of nested types are
  // indented and so do not cut the text short.
  const std::size_t close = text.find("\n}", open);
  EXPECT_NE(open, std::string::npos);
  std::set<std::string> names;
  std::istringstream lines(text.substr(open, close - open));
  std::string line;
  // Drops the line that opens the interface, which names no command.
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    // Takes only lines indented by exactly two spaces; deeper lines belong to a member's own type.
    if (line.rfind("  ", 0) != 0 || line.size() < 3 || line[2] == ' ' || line[2] == '}') continue;
    // A quoted name may hold a colon itself, so the search starts at its closing quote. In `
    // 'plugin:a': x` that quote is at 11 and the colon found is at 12, where a search from 2 would
    // stop inside the name.
    const std::size_t colon = line.find(':', line[2] == '\'' ? line.find('\'', 3) : 2);
    std::string name = line.substr(2, colon - 2);
    if (name.size() > 1 && name.front() == '\'') name = name.substr(1, name.size() - 2);
    names.insert(name);
  }
  return names;
}

TEST(CommandTable, ThePageCallsTheTablesCommandsByTheirNames) {
  const std::set<std::string> page = page_command_names();
  std::set<std::string> app_commands;
  for (const std::string& name : page) {
    if (name.rfind("plugin:", 0) == 0) {
      // A plugin command the page calls exists and one of the app's windows may call it.
      EXPECT_TRUE(!admission_refusal("main", name) || !admission_refusal("settings", name)) << name;
      continue;
    }
    app_commands.insert(name);
  }
  std::set<std::string> table;
  for (const auto& row : command_table()) table.insert(std::string(row.name));
  // Equal sets check both directions: a page command without a row fails, and so does a row the
  // page does not declare.
  EXPECT_EQ(app_commands, table);
}

// The command must be in the table, since the row is used without a null check.
std::optional<std::string> refusal_of(std::string_view command, std::string_view json_text) {
  Args args(std::string(command), json_text);
  return read_arguments(*find_command(command), args);
}

TEST(CommandTable, AnArgumentThatDoesNotReadIsAnsweredInTheRowsOrder) {
  // The row asks for cols before rows, so the missing cols is what is reported.
  EXPECT_EQ(refusal_of("terminal_attach", R"({"repo":"r","windowLabel":"main","rows":1})"),
            "command terminal_attach missing required key cols");
  // Here rows is of the wrong type too, but repo comes first in the row. The order of the keys in
  // the JSON plays no part.
  EXPECT_EQ(refusal_of("terminal_attach", R"({"rows":"x","cols":1})"), "command terminal_attach missing required key repo");
  EXPECT_EQ(refusal_of("terminal_attach", R"({"repo":"r","windowLabel":"main","cols":1,"rows":2})"), std::nullopt);
  // Leaving out an argument that may be left out reads.
  EXPECT_EQ(refusal_of("project_add", R"({"target":{"kind":"name","name":"p"}})"), std::nullopt);
  EXPECT_EQ(refusal_of("save_credential", R"({"vendor":"v","label":"l","variable":"V","value":7})"),
            "invalid args `value` for command `save_credential`: invalid type: integer `7`, expected a string");
}

TEST(CommandTable, TheBodyIsHandedWhatTheRowRead) {
  // The row does not name "other", so it is neither read nor refused.
  Args attach("terminal_attach", R"({"repo":"r","windowLabel":"main","cols":80,"rows":24,"other":1})");
  ASSERT_EQ(read_arguments(*find_command("terminal_attach"), attach), std::nullopt);
  EXPECT_EQ(attach.get<std::string>("repo"), "r");
  EXPECT_EQ(attach.get<std::string>("windowLabel"), "main");
  EXPECT_EQ(attach.get<uint16_t>("cols"), 80);
  EXPECT_EQ(attach.get<uint16_t>("rows"), 24);

  Args add("project_add", R"({"target":{"kind":"folder","path":"/p"}})");
  ASSERT_EQ(read_arguments(*find_command("project_add"), add), std::nullopt);
  EXPECT_EQ(std::get<SetupByFolder>(add.get<SetupTarget>("target")).path, "/p");
  // The author was left out, yet its reader kept an empty optional. Without that entry, get would
  // end the app.
  EXPECT_FALSE(add.get<std::optional<Author>>("author").has_value());

  // The key is a view of the page's text: reading it made no copy.
  Args save("save_credential", R"({"vendor":"v","label":"l","variable":"V","value":"sk-1"})");
  ASSERT_EQ(read_arguments(*find_command("save_credential"), save), std::nullopt);
  EXPECT_EQ(save.get<std::string_view>("value"), "sk-1");
  // Equal addresses prove that the view lies in the parsed JSON; equal text alone would also pass
  // for a copy.
  EXPECT_EQ(save.get<std::string_view>("value").data(), (*save.value("value"))->str.data());
}

TEST(CommandTableDeathTest, TakingWhatTheRowDidNotReadEndsTheApp) {
  Args args("terminal_detach", R"({"generation":3})");
  ASSERT_EQ(read_arguments(*find_command("terminal_detach"), args), std::nullopt);
  EXPECT_DEATH(args.get<std::string>("repo"), "terminal_detach takes `repo`");
  // This key was read, but as a uint64_t, so asking for a text fails just like a key that was not
  // read.
  EXPECT_DEATH(args.get<std::string>("generation"), "terminal_detach takes `generation`");
}

}  // namespace
}  // namespace qmr::app
