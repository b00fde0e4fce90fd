/*
 * Gives a test a throwaway root folder and runs programs whose environment points into it. The
 * constructor makes the folders that env() names, run() lays env() and the caller's extras over
 * the child, and the destructor ends tmux servers before deleting the root. The file helpers at
 * the end serve the constructor as well as the tests, and throw when the system refuses.
 */
#include "tests/support/isolated.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace qmr::testing {

namespace {

std::string base_temp_dir() {
  // tmux refuses socket paths longer than about 100 bytes; keep the root short.
  const char* dir = std::getenv("TMPDIR");
  // A relative TMPDIR would mean another place for a child with a different working folder, and a
  // long one would use up the socket path. So "/var/tmp" is taken, while "tmp" or a path of 40
  // bytes or more falls back to /tmp.
  if (dir != nullptr && dir[0] == '/' && std::strlen(dir) < 40) return dir;
  return "/tmp";
}

// Does not return: callers rely on the throw to leave. It reads errno, so it belongs right after
// the failing call.
void fail(const std::string& what, const std::string& path) {
  throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

}  // namespace

Isolated::Isolated() {
  std::string pattern = base_temp_dir() + "/qmr-test-XXXXXX";
  // mkdtemp replaces the six X characters in place, so afterwards the pattern holds the real
  // folder name.
  if (mkdtemp(pattern.data()) == nullptr) fail("cannot create", pattern);
  root_ = pattern;
  // Keep this list in step with env(), which points variables at these folders. The path "tools"
  // is missing on purpose of use: it names a file, absent until a test writes it.
  for (const char* dir : {"home", "home/.config", "home/.local/state", "home/.cache",
                          "home/.local/share", "projects", "state", "tmp", "tmux", "bin"}) {
    make_dirs(path(dir));
  }
  // tmux wants its socket folder private.
  chmod(path("tmux").c_str(), 0700);
  // With HOME moved and the system file switched off in env(), git takes its global settings from
  // here, so commits have an author on any machine.
  write_file(home() + "/.gitconfig",
             "[user]\n"
             "\tname = Test User\n"
             "\temail = test@example.invalid\n"
             "[init]\n"
             "\tdefaultBranch = main\n");
}

Isolated::~Isolated() {
  // A tmux server started by a test lives on past the test; its sockets tell. Each is ended
  // by the real tmux (a test may have put a fake one first on its PATH) through the socket
  // itself, whatever the test's environment would make of it.
  std::error_code ec;
  // Starts from the test environment but swaps its PATH, which begins with the fake-bin folder,
  // for the inherited one.
  EnvChanges real = env();
  const char* inherited = std::getenv("PATH");
  std::erase_if(real, [](const auto& change) { return change.first == "PATH"; });
  real.emplace_back("PATH", inherited ? inherited : "/usr/bin:/bin");
  // The walk is recursive because tmux puts its sockets in a subfolder of TMUX_TMPDIR. The error
  // codes here and in remove_all keep a filesystem failure from throwing out of the destructor.
  for (std::filesystem::recursive_directory_iterator it(path("tmux"), ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_socket(ec)) continue;
    (void)system_runner().run(Command{.program = "tmux",
                                      .args = {"-S", it->path().string(), "kill-server"},
                                      .env = real,
                                      .keep = Keep::Status});
  }
  std::filesystem::remove_all(root_, ec);
}

EnvChanges Isolated::env() const {
  EnvChanges env = {
      {"HOME", home()},
      {"XDG_CONFIG_HOME", home() + "/.config"},
      {"XDG_STATE_HOME", home() + "/.local/state"},
      {"XDG_CACHE_HOME", home() + "/.cache"},
      {"XDG_DATA_HOME", home() + "/.local/share"},
      {"QMR_PROJECTS_DIR", path("projects")},
      {"QMR_STATE_DIR", path("state")},
      {"QMR_TOOLS_FILE", path("tools")},
      {"TMPDIR", path("tmp")},
      {"TMUX_TMPDIR", path("tmux")},
      {"GIT_CONFIG_NOSYSTEM", "1"},
  };
  const char* inherited = std::getenv("PATH");
  // First place lets an installed fake hide the real program, while those without a fake are still
  // found further along.
  env.emplace_back("PATH", fake_bin() + ":" + (inherited ? inherited : "/usr/bin:/bin"));
  // These would otherwise leak in from the caller: with GIT_DIR set, say by a git hook that runs
  // the tests, a child's git would work on the caller's repository, and TMUX would point it at the
  // caller's session.
  for (const char* name :
       {"TMUX", "TMUX_PANE", "QMR_WORKTREE", "QMR_ACTOR", "QMR_CREDENTIAL", "QMR_TOOL",
        "QMR_ROLES_DIR", "QMR_AUTHOR_NAME", "QMR_AUTHOR_EMAIL", "GIT_AUTHOR_NAME",
        "GIT_AUTHOR_EMAIL", "GIT_AUTHOR_DATE", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL",
        "GIT_COMMITTER_DATE", "EMAIL", "GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE",
        "GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM", "GIT_CONFIG_PARAMETERS",
        "GIT_CONFIG_COUNT"}) {
    env.emplace_back(name, kUnsetEnv);
  }
  return env;
}

// The code stays -1 when there is nothing to run or the program cannot be started, and err then
// holds the reason. Once it has run, its own status replaces the -1, so a nonzero code is not an
// error here.
RunResult Isolated::run(const std::vector<std::string>& argv, const std::optional<std::string>& cwd,
                        const std::optional<std::string>& input, const EnvChanges& extra) const {
  RunResult result;
  if (argv.empty()) {
    result.err = "nothing to run";
    return result;
  }
  EnvChanges changes = env();
  // Appended, not merged, so a name may occur twice in the list; the order decides.
  changes.insert(changes.end(), extra.begin(), extra.end());
  std::optional<std::string_view> in;
  // The view borrows the caller's string, which lives until the run below has returned.
  if (input) in = *input;
  auto raw = system_runner().run(Command{.program = argv[0],
                                         .args = Args(argv.begin() + 1, argv.end()),
                                         .cwd = cwd,
                                         .env = changes,
                                         .input = in,
                                         .keep = Keep::Bytes});
  if (!raw) {
    result.err = raw.error().text();
    return result;
  }
  result.out = std::move(raw->stdout_bytes);
  result.err = std::move(raw->stderr_text);
  result.code = raw->code;
  return result;
}

RunResult Isolated::qmr(const std::vector<std::string>& args, const std::optional<std::string>& cwd,
                        const std::optional<std::string>& input, const EnvChanges& extra) const {
  std::vector<std::string> argv{qmr_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, cwd, input, extra);
}

std::string qmr_binary() { return QMR_BINARY; }

void write_file(const std::string& path, std::string_view content, int mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) fail("cannot write", path);
  std::size_t done = 0;
  // One write may take fewer bytes than offered: if 4 of 10 are accepted, the next round offers
  // the remaining 6 from offset 4. An interrupted call is simply repeated.
  while (done < content.size()) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      fail("cannot write", path);
    }
    done += static_cast<std::size_t>(n);
  }
  // The mode as asked, whatever the file-creation mask says (fakes must be executable).
  fchmod(fd, static_cast<mode_t>(mode));
  close(fd);
}

// Reads until end of file instead of asking for the size, and keeps the bytes as they are, NULs
// included.
std::string read_file(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot read", path);
  std::string content;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      fail("cannot read", path);
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return content;
}

// A folder that already exists is not an error, and missing parents are made too.
void make_dirs(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) throw std::runtime_error("cannot create " + path + ": " + ec.message());
}

// Adds names of at most 200 bytes, below the usual limit of 255 for one name. From a base of 10
// bytes to a length of 300, the first round adds a slash and 200 bytes (211), the second a slash
// and 88 (300). A base already that long is used as it is.
std::string make_deep_dirs(const std::string& base, std::size_t length) {
  std::string path = base;
  while (path.size() + 1 < length) path += "/" + std::string(std::min<std::size_t>(200, length - path.size() - 1), 'd');
  make_dirs(path);
  return path;
}

}  // namespace qmr::testing
