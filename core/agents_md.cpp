/*
 * Finds key lines in a folder's AGENTS.md and settles the name of the trunk branch. trunk_name
 * takes the first source that yields a name: the file's trunk line, the branch origin's HEAD
 * points to, then the branch checked out. Git is run only when the file gives no name.
 */
#include "core/agents_md.h"

#include "core/sys/files.h"
#include "core/text.h"

namespace qmr {

namespace {

// The short name a symbolic ref names, trimmed; none when git cannot say.
std::optional<std::string> short_target(const sys::Git& git, const std::string& ref) {
  auto out = git.short_symbolic_ref(ref);
  if (!out.ok() || !*out) return std::nullopt;
  std::string line = text::lossy_utf8(**out);
  std::string_view trimmed = text::trim(line);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::optional<std::string> read_agents_md(const std::string& folder, std::string_view key) {
  std::optional<std::string> data = sys::read_bounded(folder + "/AGENTS.md", sys::kTextFileLimit, folder);
  if (!data) return std::nullopt;
  std::string_view rest = *data;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // A last line without a line feed leaves nothing behind it, which ends the loop after that
    // line.
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string decoded = text::lossy_utf8(line);
    // A line shorter than the key gives a shorter piece and so cannot match.
    if (std::string_view(decoded).substr(0, key.size()) == key) return decoded;
  }
  return std::nullopt;
}

std::optional<std::string> trunk_name(const sys::Git& git) {
  static constexpr std::string_view kKey = "trunk:";
  if (auto line = read_agents_md(git.folder(), kKey)) {
    std::string_view value = std::string_view(*line).substr(kKey.size());
    // Without a "#" the whole value is kept. A value that is only a comment becomes empty, and git
    // is asked instead.
    value = value.substr(0, value.find('#'));
    value = text::trim(value);
    if (!value.empty()) return std::string(value);
  }
  if (auto remote = short_target(git, "refs/remotes/origin/HEAD")) {
    static constexpr std::string_view kOrigin = "origin/";
    // A target outside origin, such as "upstream/main", is not cut but passed over for the
    // checked-out branch.
    if (remote->size() >= kOrigin.size() && remote->compare(0, kOrigin.size(), kOrigin) == 0)
      return remote->substr(kOrigin.size());
  }
  return short_target(git, "HEAD");
}

}  // namespace qmr
