/*
 * Picks git or GitHub as the task provider and pairs the pick with a sentence and a code.
 * choose_provider looks at AGENTS.md first, and hands over to decide_provider when that is not a
 * regular file or has no provider: line. decide_provider then tries the --provider value, the
 * origin remote and gh's sign-in, in that order, and stops at the first that settles it, so a
 * command is run only when the answers before it left the matter open.
 */
#include "core/init/choice.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/agents_md.h"
#include "core/sys/gh.h"
#include "core/sys/git.h"
#include "core/text.h"

namespace qmr {

namespace fs = std::filesystem;

namespace {

// why_params starts empty and line_wanted false; choose_provider fills them in afterwards in the
// cases that need them.
ProviderChoice choice(std::optional<ProviderKind> provider, std::string why, std::string code, bool given) {
  return {provider, std::move(why), std::move(code), {}, given, false};
}

// The value of a provider: line as its reader takes it: after the key, up to a "#", trimmed.
std::string provider_value(const std::string& line) {
  constexpr std::string_view kKey = "provider:";
  // The min keeps substr from throwing on a line shorter than the key. For "provider:  GitHub #
  // no" the result is "GitHub"; without a "#", find gives npos and the whole rest is kept.
  std::string_view rest = std::string_view(line).substr(std::min(line.size(), kKey.size()));
  rest = rest.substr(0, rest.find('#'));
  return std::string(text::trim(rest));
}

}  // namespace

std::optional<std::string_view> provider_name(const ProviderChoice& c) {
  if (!c.provider) return std::nullopt;
  return *c.provider == ProviderKind::Git ? "git" : "github";
}

ProviderChoice decide_provider(const Runner& runner, const sys::Git& git, const std::optional<std::string>& given) {
  if (given) {
    // Any value other than "git" counts as GitHub here; parse_words has already refused words that
    // are neither.
    return choice(*given == "git" ? ProviderKind::Git : ProviderKind::Github, "chosen with --provider", "provider-given",
                  true);
  }
  if (!sys::origin_has_url(git)) {
    return choice(ProviderKind::Git, "this repository has no origin, so the team's work is kept in the repository itself",
                  "provider-no-origin", false);
  }
  if (!origin_github_slug(git)) {
    return choice(ProviderKind::Git, "origin is not on GitHub \u2014 the git provider keeps its work in that remote too",
                  "provider-elsewhere", false);
  }
  // Only whether gh can hand out a token counts; the token itself is never read.
  if (!sys::Gh(runner, git.folder()).has_token()) {
    return choice(ProviderKind::Git,
                  "origin is on GitHub, but gh is not signed in here \u2014 the git provider needs no account",
                  "provider-gh-not-signed-in", false);
  }
  return choice(ProviderKind::Github, "origin is on GitHub and gh is signed in", "provider-github", false);
}

ProviderChoice choose_provider(const Runner& runner, const sys::Git& git, const std::optional<std::string>& given) {
  const fs::path dir = git.folder();
  struct stat st {};
  // stat follows links, so a link to a regular file counts as AGENTS.md, while a folder of that
  // name or a dangling link is handled as if there were none.
  if (::stat((dir / "AGENTS.md").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return decide_provider(runner, git, given);

  const std::optional<std::string> line = read_agents_md(dir.string(), "provider:");
  if (!line) {
    ProviderChoice c = decide_provider(runner, git, given);
    // Set even when --provider decided, because the file still lacks the line.
    c.line_wanted = true;
    return c;
  }
  // From here on `given` is not looked at: "provider: git" in the file beats --provider github.
  auto named = select_provider(dir.string());
  if (named) return choice(*named, "AGENTS.md already names it", "provider-in-agents-md", false);
  ProviderChoice c = choice(std::nullopt, named.error(), "provider-unknown", false);
  c.why_params = {{"name", provider_value(*line)}};
  return c;
}

}  // namespace qmr
