#pragma once
// The small operations the GitHub, keychain and remote steps of `qmr init` rest on: the
// labels the GitHub provider works with, the request that protects the "production"
// environment, this computer's signing key, and the refusal when the keychain fails.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/init/run_report.h"
#include "core/keychain.h"
#include "core/record.h"
#include "core/result.h"
#include "core/sys/gh.h"
#include "core/sys/runner.h"

namespace qmr {

struct GithubLabel {
  std::string_view name;
  std::string_view description;
  std::string_view colour;  // six hex digits, no "#"
};

inline constexpr GithubLabel kLabels[] = {
    {"in-progress", "Being worked on", "FBCA04"},
    {"needs-decision", "Waiting on a human decision", "D93F0B"},
    {"approved", "Reviewed and approved (single-account mode)", "0052CC"},
    {"released", "A person has released this task to be worked on", "1D76DB"},
    {"report-wanted", "Answer with a written report, not a change", "5319E7"},
};

// Whether the text is one owner and one name ("owner/name": letters, digits, ".", "_",
// "-"), so that it names a repository in an API path and nothing else.
bool is_repository_slug(std::string_view slug);
// A required reviewer of the production environment: its kind ("User" or "Team") and id.
struct EnvironmentReviewer {
  std::string type;
  record::Digits id;
  static constexpr std::string_view kName = "EnvironmentReviewer";
  static constexpr bool kObjectOnly = true;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("type", record::Need::Required, s.type);
    f("id", record::Need::Required, s.id);
  }
};

// The request's body, each reviewer's id as a JSON number.
std::string production_environment_body(const std::vector<EnvironmentReviewer>& reviewers);
// The body naming the account alone; none unless the id is ASCII digits only.
std::optional<std::string> production_environment_body(std::string_view account_id);

// gh's standard output without trailing line feeds when it exited 0; none otherwise.
std::optional<std::string> gh_answer(sys::GhResult<std::string> out);

// Whether this computer's signing key is stored, or the keychain's failure as a text.
Result<bool, std::string> signing_key_present(const Keychain& keychain);

// Makes and stores this computer's signing key unless one is stored. Answers true when it
// was there already, false when it was made now; the key itself is never handed out.
Result<bool, std::string> create_signing_key(const Keychain& keychain);

InitRefusal keychain_refusal(const std::string& said);

}  // namespace qmr
