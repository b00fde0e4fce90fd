#pragma once
// The survey as one plain-text report for a person: what was found, understood and not
// understood, the proposed sections, the history read, and what `qmr init` will and will
// not touch. Built as a text; the caller prints it.
#include <string>
#include <string_view>

#include "core/init/survey.h"

namespace qmr {

// `dir` is the repository folder as the person knows it; `name` the project's name.
std::string print_survey(std::string_view dir, std::string_view name, const Survey& survey);

// The report's label of a kind of finding ("Languages", "Build files", …).
std::string_view found_kind_label(FoundKind kind);

}  // namespace qmr
