#include "core/provider/selection.h"

#include <charconv>

#include "core/agents_md.h"
#include "core/git.h"
#include "core/text.h"

namespace qmr {

Result<ProviderKind, std::string> select_provider(const std::string& checkout) {
  std::optional<std::string> line = read_agents_md(checkout, "provider:");
  if (!line) return ProviderKind::Github;
  std::string_view value = std::string_view(*line).substr(std::string_view("provider:").size());
  value = text::trim(value.substr(0, value.find('#')));
  if (value == "git") return ProviderKind::Git;
  if (value == "github") return ProviderKind::Github;
  return err("unknown provider '" + std::string(value) +
             "' in AGENTS.md \u2014 known: github, git");
}

ClaimTimeout claim_timeout_days(const std::string& checkout) {
  ClaimTimeout fallback{"2", 2};
  std::optional<std::string> line = read_agents_md(checkout, "claim-timeout-days:");
  if (!line) return fallback;
  std::size_t first = line->find_first_of("0123456789");
  if (first == std::string::npos) return fallback;
  std::size_t end = line->find_first_not_of("0123456789", first);
  ClaimTimeout timeout;
  timeout.text = line->substr(first, end == std::string::npos ? std::string::npos : end - first);
  int64_t days = 0;
  const char* b = timeout.text.data();
  const char* e = b + timeout.text.size();
  if (auto [p, ec] = std::from_chars(b, e, days); ec == std::errc() && p == e) timeout.days = days;
  return timeout;
}

namespace {

bool take(std::string_view& s, std::string_view prefix) {
  if (!s.starts_with(prefix)) return false;
  s.remove_prefix(prefix.size());
  return true;
}

// Removes the beginning that names GitHub; false when there is none.
bool take_github_start(std::string_view& s) {
  const std::string host_slash = std::string(kGithubHost) + "/";
  for (std::string_view scheme : {"https://", "http://"}) {
    std::string_view rest = s;
    if (!take(rest, scheme)) continue;
    if (take(rest, host_slash)) {
      s = rest;
      return true;
    }
    // A user part (a token, say) and the first at sign after the scheme.
    std::size_t at = rest.find('@');
    if (at == std::string_view::npos || at == 0) return false;
    if (rest.substr(0, at).find('/') != std::string_view::npos) return false;
    rest.remove_prefix(at + 1);
    if (!take(rest, host_slash)) return false;
    s = rest;
    return true;
  }
  if (take(s, "ssh://git@" + host_slash)) return true;
  return take(s, "git@" + std::string(kGithubHost) + ":");
}

}  // namespace

std::optional<std::string> origin_github_slug(const Runner& runner, const std::string& checkout) {
  auto out = runner.output("git", git_args(text::lossy_utf8(checkout), {"remote", "get-url", "origin"}),
                           std::nullopt);
  if (!out || out->code != 0) return std::nullopt;
  std::string_view url = out->stdout_text;
  while (url.ends_with('\n')) url.remove_suffix(1);
  if (url.ends_with('/')) url.remove_suffix(1);
  if (url.size() < 4) return std::nullopt;
  if (url.ends_with(".git")) url.remove_suffix(4);
  if (!take_github_start(url)) return std::nullopt;
  std::size_t slash = url.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == url.size()) return std::nullopt;
  if (url.find('/', slash + 1) != std::string_view::npos) return std::nullopt;
  return std::string(url);
}

}  // namespace qmr
