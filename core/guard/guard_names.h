#pragma once
// Names a line defines and later commands of the same line use: an alias or `hash -p`
// makes a name stand for a program; a variable a builtin fills (read, printf -v, mapfile)
// or one given the home folder or an answer of the password database, and a link
// `ln -s` makes to the home folder, may each be the home folder. A command is judged as
// it would run with those names spelled out.
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/shell/command_line.h"

namespace qmr::guard {

class LineNames {
 public:
  // The command with its names spelled out (a copy kept here), or the command itself.
  const shell::ShellCommand& as_judged(const shell::ShellCommand& command);
  // Takes in what the command defines (`home_dir`: the value of HOME).
  void remember(const shell::ShellCommand& command, std::string_view home_dir);

  struct HomeAliases {
    std::unordered_set<std::string> variables;
    std::vector<std::string> links;
    bool empty() const { return variables.empty() && links.empty(); }
  };

 private:
  std::unordered_map<std::string, std::vector<std::string>> renamed_;
  HomeAliases home_;
  shell::ShellCommand renamed_command_;
  shell::ShellCommand spelled_command_;
};

}  // namespace qmr::guard
