/*
 * Installs fake programs and talks with them through files in a folder of the isolated root. A
 * test writes the answers there and afterwards reads back what the fake recorded. The files of one
 * call share its number as their stem, such as 2.out and 2.args. Both constructors make the folder
 * first, because answer() writes into it without creating it.
 */
#include "tests/support/fakes.h"

#include <filesystem>

namespace qmr::testing {

std::string support_file(std::string_view name) {
  return std::string(QMR_SOURCE_DIR) + "/tests/support/" + std::string(name);
}

std::string install_fake(const Isolated& iso, std::string_view fake, std::string_view as) {
  std::string path = iso.fake_bin() + "/" + std::string(as);
  // The execute bits matter: a PATH search passes over a file that cannot be run and would go on
  // to a real program of the same name.
  write_file(path, read_file(support_file(fake)), 0755);
  return path;
}

namespace {

// A NUL ends each word, so spaces, line feeds and empty words survive: "a\0\0b\0" gives "a", ""
// and "b". Bytes after the last NUL are dropped, and a missing file means no words.
std::vector<std::string> nul_words(const std::string& path) {
  if (!std::filesystem::exists(path)) return {};
  const std::string raw = read_file(path);
  std::vector<std::string> words;
  std::size_t start = 0;
  for (std::size_t nul = raw.find('\0'); nul != std::string::npos; nul = raw.find('\0', start)) {
    words.push_back(raw.substr(start, nul - start));
    start = nul + 1;
  }
  return words;
}

// No count file means no call yet. The number may be followed by a line feed, since stoi stops
// there; an empty file makes it throw.
int call_count(const std::string& dir) {
  const std::string count = dir + "/count";
  if (!std::filesystem::exists(count)) return 0;
  return std::stoi(read_file(count));
}

// A zero status and an empty error text write no file of their own. Files from an earlier answer
// to the same call stay until reset().
void write_answer(const std::string& dir, int n, const std::string& out, int code,
                  const std::string& err) {
  const std::string base = dir + "/" + std::to_string(n);
  write_file(base + ".out", out);
  if (code != 0) write_file(base + ".code", std::to_string(code));
  if (!err.empty()) write_file(base + ".err", err);
}

}  // namespace

FakeGhSeq::FakeGhSeq(const Isolated& iso) : dir_(iso.path("fake-gh")) {
  install_fake(iso, "fake-gh-seq", "gh");
  make_dirs(dir_);
}

void FakeGhSeq::answer(int n, const std::string& out, int code, const std::string& err) const {
  write_answer(dir_, n, out, code, err);
}

std::vector<std::string> FakeGhSeq::words(int n) const {
  return nul_words(dir_ + "/" + std::to_string(n) + ".args");
}

int FakeGhSeq::calls() const { return call_count(dir_); }

// The count goes with the folder, so calls() answers 0 again; the folder is remade at once for the
// next answer().
void FakeGhSeq::reset() const {
  std::filesystem::remove_all(dir_);
  make_dirs(dir_);
}

FakeQmr::FakeQmr(const Isolated& iso) : dir_(iso.path("fake-qmr")) {
  path_ = install_fake(iso, "fake-qmr", "qmr");
  make_dirs(dir_);
}

void FakeQmr::answer(int n, const std::string& out, int code, const std::string& err) const {
  write_answer(dir_, n, out, code, err);
}

void FakeQmr::sleep(int n, const std::string& seconds) const {
  write_file(dir_ + "/" + std::to_string(n) + ".sleep", seconds);
}

std::vector<std::string> FakeQmr::words(int n) const {
  return nul_words(dir_ + "/" + std::to_string(n) + ".args");
}

// Empty when that call left no record, for example because it has not happened.
std::string FakeQmr::seen(int n) const {
  const std::string path = dir_ + "/" + std::to_string(n) + ".env";
  return std::filesystem::exists(path) ? read_file(path) : std::string();
}

int FakeQmr::calls() const { return call_count(dir_); }

void FakeQmr::reset() const {
  std::filesystem::remove_all(dir_);
  make_dirs(dir_);
}

}  // namespace qmr::testing
