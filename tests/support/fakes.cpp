#include "tests/support/fakes.h"

namespace qmr::testing {

std::string support_file(std::string_view name) {
  return std::string(QMR_SOURCE_DIR) + "/tests/support/" + std::string(name);
}

std::string install_fake(const Isolated& iso, std::string_view fake, std::string_view as) {
  std::string path = iso.fake_bin() + "/" + std::string(as);
  write_file(path, read_file(support_file(fake)), 0755);
  return path;
}

}  // namespace qmr::testing
