#pragma once
// The fake programs of tests/support (gh, secret-tool, an agent tool), put into an
// isolated environment's fake-bin folder, which comes first on its PATH.
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/isolated.h"

namespace qmr::testing {

// The path of a file of tests/support.
std::string support_file(std::string_view name);

// Copies tests/support/<fake> to <fake_bin>/<as>, executable; answers its path.
std::string install_fake(const Isolated& iso, std::string_view fake, std::string_view as);

// fake-gh-seq installed as gh, with its answers kept in a folder of the isolated root:
// what it says at each call, and the words each call was given.
class FakeGhSeq {
 public:
  explicit FakeGhSeq(const Isolated& iso);
  // FAKE_GH_DIR for the runs that are to reach it.
  EnvChanges env() const { return {{"FAKE_GH_DIR", dir_}}; }
  // What call n (counted from 1) prints, its exit status and its standard error.
  void answer(int n, const std::string& out, int code = 0, const std::string& err = "") const;
  std::vector<std::string> words(int n) const;
  int calls() const;
  // Forgets every answer and call, for the next command.
  void reset() const;

 private:
  std::string dir_;
};

}  // namespace qmr::testing
