#include "core/provider/selection.h"

#include <charconv>
#include <string_view>

#include "core/agents_md.h"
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

bool strip_prefix(std::string_view& s, std::string_view prefix) {
  if (!s.starts_with(prefix)) return false;
  s.remove_prefix(prefix.size());
  return true;
}

// A web URL, with or without a user part before the host.
bool strip_web(std::string_view& s) {
  std::string_view rest = s;
  if (!strip_prefix(rest, "https://") && !strip_prefix(rest, "http://")) return false;
  const std::string host = std::string(kGithubHost) + "/";
  if (strip_prefix(rest, host)) {
    s = rest;
    return true;
  }
  auto at = rest.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  if (rest.substr(0, at).find('/') != std::string_view::npos) return false;
  rest.remove_prefix(at + 1);
  if (!strip_prefix(rest, host)) return false;
  s = rest;
  return true;
}

}  // namespace

std::optional<std::string> github_slug_of_url(std::string url) {
  while (!url.empty() && url.back() == '\n') url.pop_back();
  if (!url.empty() && url.back() == '/') url.pop_back();
  if (url.size() < 4) return std::nullopt;
  if (url.ends_with(".git")) url.resize(url.size() - 4);
  std::string_view rest = url;
  const std::string host(kGithubHost);
  if (!strip_web(rest) && !strip_prefix(rest, "ssh://git@" + host + "/") &&
      !strip_prefix(rest, "git@" + host + ":"))
    return std::nullopt;
  auto slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == rest.size()) return std::nullopt;
  if (rest.find('/', slash + 1) != std::string_view::npos) return std::nullopt;
  return std::string(rest);
}

std::optional<std::string> origin_github_slug(const sys::Git& git) {
  std::optional<std::string> url = sys::origin_url(git);
  if (!url) return std::nullopt;
  return github_slug_of_url(std::move(*url));
}

}  // namespace qmr
