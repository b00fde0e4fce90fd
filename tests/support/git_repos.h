#pragma once
// Real git repositories for tests, made inside an Isolated folder.
#include <string>
#include <vector>

#include "tests/support/isolated.h"

namespace qmr::testing {

// Runs git with the arguments in the isolated environment; a failing run fails the test
// (and the output is still answered).
RunResult git_in(const Isolated& iso, const std::string& dir, const std::vector<std::string>& args);
// Standard output of a successful run without its trailing line feeds.
std::string git_text(const Isolated& iso, const std::string& dir, const std::vector<std::string>& args);

// A new repository on branch "main" with its own author, so commits need nothing else.
void init_repo(const Isolated& iso, const std::string& dir);
// A bare repository (an origin).
void init_bare(const Isolated& iso, const std::string& dir);
// Writes the file (folders made as needed), stages it and commits with the message.
void commit_file(const Isolated& iso, const std::string& dir, const std::string& rel,
                 const std::string& content, const std::string& message);

}  // namespace qmr::testing
