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

// fake-qmr installed as qmr in the fake-bin folder, answering call by call like FakeGhSeq;
// each call also records its folder and the variables the app sets or removes.
class FakeQmr {
 public:
  explicit FakeQmr(const Isolated& iso);
  const std::string& path() const { return path_; }
  // FAKE_QMR_DIR for the runs that are to reach it.
  EnvChanges env() const { return {{"FAKE_QMR_DIR", dir_}}; }
  const std::string& dir() const { return dir_; }
  void answer(int n, const std::string& out, int code = 0, const std::string& err = "") const;
  // Call n sleeps this long (in seconds, as sleep(1) reads it) before it answers.
  void sleep(int n, const std::string& seconds) const;
  std::vector<std::string> words(int n) const;
  // What call n recorded of its surroundings, one "NAME=value" line each ("<unset>").
  std::string seen(int n) const;
  int calls() const;
  void reset() const;

 private:
  std::string dir_;
  std::string path_;
};

}  // namespace qmr::testing
