/*
 * Copies the process environment into a value and looks variables up in it, so later changes to
 * the real environment are not seen.
 */
#include "core/context.h"

#include "core/text.h"

extern char** environ;

namespace qmr {

Environment Environment::of_process() {
  std::vector<std::pair<std::string, std::string>> vars;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    // The split is at the first '=', so "A=b=c" gives the name "A" and the value "b=c".
    vars.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return Environment(std::move(vars));
}

std::optional<std::string> Environment::bytes(std::string_view name) const {
  // The first entry wins, as getenv finds it.
  for (const auto& [n, value] : vars_)
    if (n == name) return value;
  return std::nullopt;
}

std::optional<std::string> Environment::get(std::string_view name) const {
  auto value = bytes(name);
  // A variable that is set but not UTF-8 looks unset here; bytes() still returns it.
  if (value && !text::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

EnvReader Environment::reader() const {
  // The reader holds a pointer to this object, so the Environment must outlive it.
  return [this](const std::string& name) { return get(name); };
}

}  // namespace qmr
