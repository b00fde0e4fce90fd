#pragma once
// The app's view of its environment, read once where the app starts. Bodies read
// variables through it, so that tests can give the app an environment of their own; test
// hooks answer only in a test build.
#include <optional>
#include <string>

#include "core/context.h"
#include "core/sys/runner.h"

namespace qmr::app {

class AppEnvironment {
 public:
  explicit AppEnvironment(Environment vars);

  std::optional<std::string> var(const std::string& name) const { return read_(name); }
  const EnvReader& reader() const { return read_; }
  // A test build's hook variable (QMR_APP_CLI, QMR_APP_KEYCHAIN_TOOL, …); none in a release
  // build, whatever the environment holds.
  std::optional<std::string> test_hook(const std::string& name) const;
  // The folder of project links, as the tool finds it; none without a home folder.
  std::optional<std::string> projects_dir() const;
  // A variable that is set and not blank, trimmed.
  std::optional<std::string> nonempty(const std::string& name) const;

 private:
  EnvReader read_;
};

}  // namespace qmr::app
