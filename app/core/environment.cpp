/*
 * Answers environment lookups through one stored reader; test_hook consults it only in builds with
 * QMR_APP_TEST_BUILD and treats an empty value as unset, so every other build gets nullopt.
 */
#include "app/core/environment.h"

#include "core/dirs.h"

namespace qmr::app {

AppEnvironment::AppEnvironment() : read_([](const std::string& name) { return env_var(name); }) {}

std::optional<std::string> AppEnvironment::test_hook([[maybe_unused]] const std::string& name) const {
#ifdef QMR_APP_TEST_BUILD
  auto v = read_(name);
  if (v && !v->empty()) return v;
#endif
  return std::nullopt;
}

std::optional<std::string> AppEnvironment::projects_dir() const {
  auto dir = projects_dir_from(read_);
  if (!dir) return std::nullopt;
  return dir->string();
}

}  // namespace qmr::app
