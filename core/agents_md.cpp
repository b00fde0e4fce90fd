#include "core/agents_md.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/text.h"

namespace qmr {
namespace {

// The whole file, or none when it cannot be read. Only regular files count: a FIFO in
// place of AGENTS.md must not block a reader (the guard reads this on every tool call).
std::optional<std::string> read_whole(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string data;
  if (st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace

std::optional<std::string> read_agents_md(const std::string& folder, std::string_view key) {
  std::optional<std::string> data = read_whole(folder + "/AGENTS.md");
  if (!data) return std::nullopt;
  std::string_view rest = *data;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string decoded = text::lossy_utf8(line);
    if (std::string_view(decoded).substr(0, key.size()) == key) return decoded;
  }
  return std::nullopt;
}

std::optional<std::string> git_line(const Runner& runner, const std::string& folder,
                                    std::string_view a, std::string_view b, std::string_view c) {
  Args args{"-C", text::lossy_utf8(folder), std::string(a), std::string(b), std::string(c)};
  auto out = runner.output("git", args, std::nullopt);
  if (!out.ok() || out->code != 0) return std::nullopt;
  std::string_view trimmed = text::trim(out->stdout_text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> trunk_name(const Runner& runner, const std::string& folder) {
  static constexpr std::string_view kKey = "trunk:";
  if (auto line = read_agents_md(folder, kKey)) {
    std::string_view value = std::string_view(*line).substr(kKey.size());
    value = value.substr(0, value.find('#'));
    value = text::trim(value);
    if (!value.empty()) return std::string(value);
  }
  if (auto remote = git_line(runner, folder, "symbolic-ref", "--short", "refs/remotes/origin/HEAD")) {
    static constexpr std::string_view kOrigin = "origin/";
    if (remote->size() >= kOrigin.size() && remote->compare(0, kOrigin.size(), kOrigin) == 0)
      return remote->substr(kOrigin.size());
  }
  return git_line(runner, folder, "symbolic-ref", "--short", "HEAD");
}

}  // namespace qmr
