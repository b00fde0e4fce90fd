#include "app/core/dispatch/dispatcher.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "app/core/dispatch/grants.h"

namespace qmr::app {
namespace {

TEST(CommandTable, FortySevenNamesEachOnce) {
  std::set<std::string_view> names;
  for (const auto& row : command_table()) EXPECT_TRUE(names.insert(row.name).second) << row.name;
  EXPECT_EQ(names.size(), 47u);
  EXPECT_NE(find_command("get_snapshot"), nullptr);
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
  const std::size_t close = text.find("\n}", open);
  EXPECT_NE(open, std::string::npos);
  std::set<std::string> names;
  std::istringstream lines(text.substr(open, close - open));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    if (line.rfind("  ", 0) != 0 || line.size() < 3 || line[2] == ' ' || line[2] == '}') continue;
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
  EXPECT_EQ(app_commands, table);
}

TEST(CommandTable, AnArgumentThatDoesNotReadIsAnsweredInTheRowsOrder) {
  const CommandRow& attach = *find_command("terminal_attach");
  EXPECT_EQ(argument_refusal(attach, Args("terminal_attach", R"({"repo":"r","windowLabel":"main","rows":1})")),
            "command terminal_attach missing required key cols");
  EXPECT_EQ(argument_refusal(attach, Args("terminal_attach", R"({"rows":"x","cols":1})")),
            "command terminal_attach missing required key repo");
  EXPECT_EQ(argument_refusal(attach, Args("terminal_attach", R"({"repo":"r","windowLabel":"main","cols":1,"rows":2})")),
            std::nullopt);
  // Leaving out an argument that may be left out reads.
  EXPECT_EQ(argument_refusal(*find_command("project_add"), Args("project_add", R"({"target":{"kind":"name","name":"p"}})")),
            std::nullopt);
}

}  // namespace
}  // namespace qmr::app
