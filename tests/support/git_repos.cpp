/*
 * Makes repositories with everyday git commands on real files. The commands run through git_in(),
 * which records a test failure on a nonzero exit and lets the test go on. A folder must pass
 * through init_repo() before commit_file() can work in it.
 */
#include "tests/support/git_repos.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qmr::testing {

RunResult git_in(const Isolated& iso, const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"git", "-C", dir};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult r = iso.run(argv);
  if (r.code != 0) {
    // Rebuilt from the caller's arguments alone, so the message reads like "git commit -q -m x"
    // without the folder.
    std::string cmd;
    for (const auto& a : args) cmd += " " + a;
    ADD_FAILURE() << "git" << cmd << " exited " << r.code << ": " << r.err;
  }
  return r;
}

std::string git_text(const Isolated& iso, const std::string& dir, const std::vector<std::string>& args) {
  std::string out = git_in(iso, dir, args).out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

void init_repo(const Isolated& iso, const std::string& dir) {
  make_dirs(dir);
  // Naming the branch here keeps it independent of any configured default.
  git_in(iso, dir, {"init", "-q", "-b", "main"});
  git_in(iso, dir, {"config", "user.name", "Test Person"});
  git_in(iso, dir, {"config", "user.email", "test@example.invalid"});
}

void init_bare(const Isolated& iso, const std::string& dir) {
  make_dirs(dir);
  git_in(iso, dir, {"init", "-q", "--bare", "-b", "main"});
}

void commit_file(const Isolated& iso, const std::string& dir, const std::string& rel,
                 const std::string& content, const std::string& message) {
  const std::filesystem::path p = std::filesystem::path(dir) / rel;
  // For "a/b.txt" this makes the folder a first, since write_file() creates no folders.
  make_dirs(p.parent_path().string());
  write_file(p.string(), content);
  // The "--" keeps a name that starts with a dash from being read as an option.
  git_in(iso, dir, {"add", "--", rel});
  // Writing content that is already committed leaves nothing to commit; git then exits nonzero and
  // the test fails.
  git_in(iso, dir, {"commit", "-q", "-m", message});
}

}  // namespace qmr::testing
