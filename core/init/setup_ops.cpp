/*
 * Narrows outside text before it reaches GitHub or the user during `qmr init`. A repository slug
 * is tested piece by piece, an account id has to pass record::digits before it enters a JSON body,
 * and gh's output loses its trailing line feeds. Key creation asks signing_key_present first, so a
 * stored key is left as it is and a failing keychain stops it. Either failure text can then go to
 * keychain_refusal, which adds the step's exit status.
 */
#include "core/init/setup_ops.h"

#include "core/provider/git/log_error.h"
#include "core/provider/git/sign.h"

namespace qmr {

namespace {

// The 5 is also spelled out in keychain_refusal's sentence, so the two have to change together.
constexpr ExitStatus kSigningKeyStepExit = kExitStepBase + 5;

// One owner or repository name as GitHub allows it; never "." or "..", which would move
// the request to another API path.
bool is_slug_piece(std::string_view s) {
  if (s.empty() || s == "." || s == "..") return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// Splits at the first slash only: "a/b/c" leaves "b/c" as the name, and is_slug_piece rejects its
// slash.
bool is_repository_slug(std::string_view slug) {
  const std::size_t slash = slug.find('/');
  return slash != std::string_view::npos && is_slug_piece(slug.substr(0, slash)) &&
         is_slug_piece(slug.substr(slash + 1));
}

namespace {

struct EnvironmentBody {
  std::vector<EnvironmentReviewer> reviewers;
  static constexpr std::string_view kName = "EnvironmentBody";
  static constexpr bool kObjectOnly = true;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("reviewers", record::Need::Required, s.reviewers);
  }
};

}  // namespace

std::string production_environment_body(const std::vector<EnvironmentReviewer>& reviewers) {
  return record::write(EnvironmentBody{reviewers});
}

std::optional<std::string> production_environment_body(std::string_view account_id) {
  auto id = record::digits(account_id);
  if (!id) return std::nullopt;
  return production_environment_body({{"User", std::move(*id)}});
}

// Output of line feeds alone becomes an empty string, not none.
std::optional<std::string> gh_answer(sys::GhResult<std::string> out) {
  if (!out) return std::nullopt;
  std::string text = std::move(*out);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

Result<bool, std::string> signing_key_present(const Keychain& keychain) {
  auto has = keychain.has_service(kSigningKeyService);
  if (!has) return err(has.error().text());
  return *has;
}

Result<bool, std::string> create_signing_key(const Keychain& keychain) {
  auto present = signing_key_present(keychain);
  if (!present) return err(std::move(present).error());
  if (*present) return true;
  auto made = machine_signing_key(keychain);
  if (!made) {
    const LogError& e = made.error();
    // A SigningKey error is passed on in its own words; log_error_text words the other kinds.
    return err(e.kind == LogError::Kind::SigningKey ? e.message : log_error_text(e));
  }
  return false;
}

InitRefusal keychain_refusal(const std::string& said) {
  return InitRefusal{"qmr init: refused at step 5 (signing key) \u2014 the keychain said: " + said, "keychain-refused",
                     {{"said", said}}, kSigningKeyStepExit};
}

}  // namespace qmr
