/*
 * Builds git objects and refs with plumbing commands, using neither an index nor checked-out
 * files. The commands go through git(), which reports failures to the test, and git_line() trims
 * the output to an object name. Those names feed the next step: blob() into tree(), tree() into
 * commit(), commit() into set_ref().
 */
#include "tests/support/git_repo.h"

#include <gtest/gtest.h>

namespace qmr::testing {

// The environment and the folder both come from iso_, which is declared first and so is built
// before them and destroyed after them.
GitRepo::GitRepo(std::string name, bool bare)
    : runner_(iso_.env()), dir_(iso_.path(name)) {
  make_dirs(dir_);
  std::vector<std::string> args{"init", "-q"};
  if (bare) args.push_back("--bare");
  git(args);
}

std::string GitRepo::git(const std::vector<std::string>& args,
                         const std::optional<std::string>& input) const {
  Args all{"-C", dir_};
  all.insert(all.end(), args.begin(), args.end());
  std::optional<std::string_view> in;
  if (input) in = *input;
  auto out = runner_.output_bytes("git", all, std::nullopt, in);
  // ADD_FAILURE marks the test failed but does not stop it, so both failure paths still have to
  // answer something.
  if (!out) {
    ADD_FAILURE() << "git did not run: " << out.error().text();
    return "";
  }
  if (out->code != 0) {
    ADD_FAILURE() << "git " << args.front() << " failed (" << out->code
                  << "): " << out->stderr_line;
    return "";
  }
  return out->stdout_bytes;
}

// Strips all trailing line feeds and carriage returns, so "abc\r\n\n" becomes "abc".
std::string GitRepo::git_line(const std::vector<std::string>& args,
                              const std::optional<std::string>& input) const {
  std::string out = git(args, input);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string GitRepo::blob(std::string_view content) const {
  return git_line({"hash-object", "-w", "--stdin"}, std::string(content));
}

std::string GitRepo::tree(const std::vector<Entry>& entries) const {
  std::string input;
  for (const Entry& e : entries) {
    input += e.mode + " " + e.type + " " + e.object + "\t" + e.name;
    // Appended as a character, because the literal "\0" would count as an empty string and add
    // nothing. With -z the NUL ends an entry, and --missing lets an entry name an object the
    // repository lacks.
    input += '\0';
  }
  return git_line({"mktree", "-z", "--missing"}, input);
}

// Names must be plain, without a slash, since mktree makes one level; a nested folder needs its
// own tree() and an entry of type "tree".
std::string GitRepo::files(const std::vector<std::pair<std::string, std::string>>& files) const {
  std::vector<Entry> entries;
  for (const auto& [name, content] : files) entries.push_back({"100644", "blob", blob(content), name});
  return tree(entries);
}

// Parents keep their order, the first given being the first parent; with none the result is a root
// commit.
std::string GitRepo::commit(const std::string& tree, const std::vector<std::string>& parents,
                            const std::string& message) const {
  std::vector<std::string> args{"commit-tree", tree};
  for (const std::string& p : parents) {
    args.push_back("-p");
    args.push_back(p);
  }
  args.push_back("-m");
  args.push_back(message);
  return git_line(args);
}

void GitRepo::set_ref(const std::string& ref, const std::string& object) const {
  git({"update-ref", ref, object});
}

void GitRepo::delete_ref(const std::string& ref) const { git({"update-ref", "-d", ref}); }

}  // namespace qmr::testing
