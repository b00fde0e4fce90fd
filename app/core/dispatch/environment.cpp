/*
 * Keeps one set of environment variables behind a reader function, through which the lookups here
 * go. Each lookup reads at call time, and a missing value comes back as nullopt, not as an empty
 * text.
 */
#include "app/core/dispatch/environment.h"

#include <memory>

#include "core/dirs.h"
#include "core/text.h"

namespace qmr::app {

AppEnvironment::AppEnvironment(Environment vars) {
  // Copies of this value share the variables; a reader outlives the value it came from.
  auto held = std::make_shared<const Environment>(std::move(vars));
  read_ = [held](const std::string& name) { return held->get(name); };
}

std::optional<std::string> AppEnvironment::test_hook([[maybe_unused]] const std::string& name) const {
#ifdef QMR_APP_TEST_BUILD
  auto v = read_(name);
  if (v && !v->empty()) return v;
#endif
  return std::nullopt;
}

std::optional<std::string> AppEnvironment::nonempty(const std::string& name) const {
  auto v = read_(name);
  if (!v) return std::nullopt;
  // The trimmed text is copied into a new string before `v` goes away: "  /x " gives "/x", and
  // three blanks count as not set.
  std::string_view t = text::trim(*v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<std::string> AppEnvironment::projects_dir() const {
  auto dir = projects_dir_from(read_);
  if (!dir) return std::nullopt;
  return dir->string();
}

}  // namespace qmr::app
