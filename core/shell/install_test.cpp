/*
 * Tests of manager-name matching, joined option values and what an install command is found to
 * fetch. The find_install cases start from a whole command line: words_of parses it, install
 * locates the command word and passes its base name and the words after it on. The outcome comes
 * back as plain text, so a table of line and expected text can hold all the cases.
 */
#include "core/shell/install.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/shell/command_line.h"
#include "core/shell/command_word.h"

namespace qmr::shell {
namespace {

// The line has to parse to exactly one command. EXPECT_TRUE reports a miss but does not stop the
// test, so a line that fails to parse still yields an empty list instead of a read through an
// empty result.
std::vector<std::string> words_of(std::string_view line) {
  auto r = shell::parse_command_line(line);
  EXPECT_TRUE(r && r->size() == 1) << line;
  return r && !r->empty() ? r->front().words : std::vector<std::string>{};
}

// "pip3.1.2" fails for its third group of digits, "pip3." for a dot with no digits after it, and
// "pipx" because letters follow the base. For joined values, "-e" alone has nothing joined to it,
// and "--ee" is longer than two characters, so "--eex" gives no value.
TEST(CommandWord, ManagerNames) {
  EXPECT_TRUE(manager_name_matches("pip", "pip"));
  EXPECT_TRUE(manager_name_matches("pip3", "pip"));
  EXPECT_TRUE(manager_name_matches("python3.11", "python"));
  EXPECT_FALSE(manager_name_matches("pip3.1.2", "pip"));
  EXPECT_FALSE(manager_name_matches("pip3.", "pip"));
  EXPECT_FALSE(manager_name_matches("pipx", "pip"));
  EXPECT_FALSE(manager_name_matches("pi", "pip"));
  EXPECT_EQ(joined_short_value("-e --editable", "-e./pkg"), "./pkg");
  EXPECT_EQ(joined_short_value("-e --editable", "-e"), std::nullopt);
  EXPECT_EQ(joined_short_value("--ee", "--eex"), std::nullopt);
}

// A line without a command word gives "(no command)", which keeps it apart from "-", a command
// that installs nothing new. `all` is a view of `words`, so `words` has to live until find_install
// returns.
std::string install(std::string_view line) {
  auto words = words_of(line);
  auto i = shell::command_word_index(words);
  if (!i) return "(no command)";
  std::span<const std::string> all(words);
  auto r = find_install(all, shell::base_name(words[*i]), all.subspan(*i + 1));
  return r ? *r : "-";
}

TEST(FindInstall, WhatACommandWouldInstall) {
  // In the pip rows local paths give "-", while a requirements file or an editable package counts
  // once it is a URL. The overlong name comes back as its first 40 characters and an ellipsis.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"npm install", "-"},
      {"npm i left-pad", "'left-pad'"},
      {"npm --prefix x install -D left-pad", "'left-pad'"},
      {"npm --registry=x isntall @scope/pkg", "'@scope/pkg'"},
      {"npm run install", "-"},
      {"yarn workspace web add react", "'react'"},
      {"yarn global add x", "'x'"},
      {"yarn install", "-"},
      {"pnpm -C dir add -D y", "'y'"},
      {"pip install -r requirements.txt", "-"},
      {"pip install -r https://h/r.txt", "'https://h/r.txt'"},
      {"pip install --requirement=https://h/r.txt", "'https://h/r.txt'"},
      {"pip install -rhttps://h/r.txt", "'https://h/r.txt'"},
      {"pip install -e .", "-"},
      {"pip install -e git+https://h/x.git", "'git+https://h/x.git'"},
      {"pip3.12 install --upgrade ./local requests", "'requests'"},
      {"pip install ./a ../b /c ~/d .[dev] . sub/dir", "-"},
      {"pip install --index-url u -t dir name==1.0", "'name==1.0'"},
      {"python3 -m pip install requests", "'requests'"},
      {"python -W ignore -mpip install x", "'x'"},
      {"python -c 'import pip' -m pip install x", "-"},
      {"python -m venv install x", "-"},
      {"python x.py -m pip install y", "-"},
      {"uv pip install -Ur req.txt", "-"},
      {"uv pip install -p 3.12 z", "'z'"},
      {"uv add -r req.txt", "'req.txt'"},
      {"uv tool install ruff", "'ruff'"},
      {"go install ./cmd/x", "-"},
      {"go install example.com/x@v1.2", "'example.com/x@v1.2'"},
      {"go get example.com/y", "'example.com/y'"},
      {"cargo install --path .", "'.'"},
      {"cargo add --features f serde", "'serde'"},
      {"gem install -v 1 rails", "'rails'"},
      {"composer global require vendor/pkg", "'vendor/pkg'"},
      {"poetry self add plugin", "'plugin'"},
      {"pipx inject venv pkg", "'pkg'"},
      {"bun a -- --weird", "'--weird'"},
      {"xargs npm install", "'names read from stdin'"},
      {"xargs -I{} npm install -D", "'names read from stdin'"},
      {"npm install averyveryverylongpackagenamethatgoesonandon-and-on",
       "'averyveryverylongpackagenamethatgoesonan…'"},
      {"make install", "-"},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(install(line), expected) << line;
}

}  // namespace
}  // namespace qmr::shell
