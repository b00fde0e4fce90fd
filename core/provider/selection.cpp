#include "core/provider/selection.h"

#include <string_view>

namespace qmr {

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

std::optional<std::string> origin_github_slug(const Runner& runner, const std::string& checkout) {
  auto run = runner.output("git", {"-C", checkout, "remote", "get-url", "origin"}, std::nullopt);
  if (!run || run->code != 0) return std::nullopt;
  return github_slug_of_url(run->stdout_text);
}

}  // namespace qmr
