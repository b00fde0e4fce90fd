#include "app/core/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/core/lang.h"
#include "app/core/names.h"
#include "app/core/settings.h"
#include "core/session/tmux.h"
#include "core/sys/files.h"
#include "core/sys/spawn.h"
#include "core/sys/tmux.h"
#include "core/text.h"

namespace qmr::app {

namespace {

using spawn::Fd;

// The agent vendor's install script; a build may name another.
#ifndef QMR_APP_INSTALLER_ADDRESS
#define QMR_APP_INSTALLER_ADDRESS "https://claude.ai/install.sh"
#endif

constexpr Bilingual kPoisoned{"terminal state poisoned", "Der Zustand des Terminals ist beschädigt"};
constexpr Bilingual kCouldNotRun{"could not run {}: {}", "{} ließ sich nicht ausführen: {}"};
constexpr Bilingual kNoSession{"no running session for {} ({})", "Keine laufende Sitzung für {} ({})"};
constexpr Bilingual kNoWindow{"no window '{}' in {} ({})", "Kein Fenster „{}“ in {} ({})"};
constexpr Bilingual kNoDataDir{"no folder for the app's data: {}", "Kein Ordner für die Daten der App: {}"};
constexpr Bilingual kCannotCreate{"could not create {}: {}", "{} ließ sich nicht anlegen: {}"};
constexpr Bilingual kNoReader{"could not start the terminal's reader: {}",
                              "Der Leser des Terminals ließ sich nicht starten: {}"};

std::string errno_text(int e) { return std::generic_category().message(e); }

// The system's words for a child that could not start.
std::string start_error_text(const RunError& e) {
  return e.kind == RunError::Kind::NotFound ? errno_text(ENOENT) : e.text();
}

std::string trimmed_stderr(const std::string& bytes) {
  return std::string(text::trim(text::lossy_utf8(bytes)));
}

void remove_tree(const std::string& path) {
  if (path.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// tmux for the terminal view: the app's environment, less the variables that would point
// tmux at another server than the one the app's members live on.
sys::Tmux view_tmux(const Runner& runner) {
  return sys::Tmux(runner, {{"TMUX", kUnsetEnv}, {"TMUX_PANE", kUnsetEnv}});
}

// Why a tmux step of the view failed: tmux could not start, or it refused (its words last).
std::string view_failure(const sys::TmuxError& e, Bilingual refused, std::string_view repo,
                         std::optional<std::string_view> window = std::nullopt) {
  if (e.kind == sys::TmuxError::Kind::NotStarted)
    return fill_in_order(kCouldNotRun, {"tmux", start_error_text(e.start)});
  const std::string said = trimmed_stderr(e.stderr_text);
  if (window) return fill_in_order(refused, {*window, repo, said});
  return fill_in_order(refused, {repo, said});
}

std::string view_target() { return "=" + std::string(kViewSession); }

struct Session {
  Fd master;  // writes, resizes
  pid_t pid = -1;
  TerminalKind kind = TerminalKind::View;
  Fd stop;  // closing it tells the session's reader to stop
  std::string scratch;

  // The child's whole process group ended and the child reaped.
  void end_children() {
    if (pid > 0) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      (void)spawn::wait_child(pid);
      pid = -1;
    }
  }
  ~Session() {
    master.reset();
    stop.reset();
    remove_tree(scratch);
  }
};

}  // namespace

struct TerminalState::Inner {
  explicit Inner(const Runner& r) : runner(r) {}
  const Runner& runner;
  std::mutex mu;
  bool poisoned = false;  // guarded by mu
  std::unique_ptr<Session> session;  // guarded by mu
  std::atomic<uint64_t> generation{0};

  std::mutex readers_mu;
  std::condition_variable readers_done;
  int readers = 0;

#ifdef QMR_APP_TEST_BUILD
  bool fail_reader_start = false;
#endif
};

namespace {

using Inner = TerminalState::Inner;

// Marks the lock poisoned when the holder leaves by an exception.
struct PoisonOnUnwind {
  Inner& st;
  int uncaught = std::uncaught_exceptions();
  ~PoisonOnUnwind() {
    if (std::uncaught_exceptions() > uncaught) st.poisoned = true;
  }
};

// With the lock held: the slot emptied, the children ended, the view session gone.
void close_terminal_session(Inner& st) {
  std::unique_ptr<Session> s = std::move(st.session);
  if (!s) return;
  s->end_children();
  if (s->kind == TerminalKind::View) kill_view_session(st.runner);
}

std::string closed_payload(uint64_t generation, std::optional<int> code) {
  return "{\"generation\":" + std::to_string(generation) +
         ",\"code\":" + (code ? std::to_string(*code) : std::string("null")) + "}";
}

void terminal_reader(std::shared_ptr<Inner> st, Shell* shell, Fd input, Fd stop,
                     uint64_t generation) {
  std::string head = "{\"generation\":" + std::to_string(generation) + ",\"data_b64\":\"";
  char buf[8192];
  std::string payload;
  for (;;) {
    pollfd fds[2] = {{stop.get(), POLLIN, 0}, {input.get(), POLLIN, 0}};
    int ready = poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) break;  // the session was closed
    ssize_t n = read(input.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of output, or an error: never retried
    payload.assign(head);
    payload += base64(std::string_view(buf, static_cast<std::size_t>(n)));
    payload += "\"}";
    shell->emit("terminal-output", std::nullopt, payload);
  }

  std::optional<int> code;
  std::unique_ptr<Session> ended;
  {
    std::lock_guard<std::mutex> lock(st->mu);
    if (!st->poisoned && st->generation.load() == generation && st->session) {
      ended = std::move(st->session);
      if (ended->kind == TerminalKind::View) kill_view_session(st->runner);
    }
  }
  if (ended) {
    auto waited = spawn::wait_child(ended->pid);
    ended->pid = -1;
    if (waited) code = *waited;
    ended.reset();
  }
  shell->emit("terminal-closed", std::nullopt, closed_payload(generation, code));
  input.reset();
  stop.reset();
  {
    std::lock_guard<std::mutex> lock(st->readers_mu);
    --st->readers;
  }
  st->readers_done.notify_all();
}

// With the lock held (the caller has closed the previous session): opens the pseudo-
// terminal, starts the command on it and its reader, and stores the session.
Result<uint64_t, std::string> open_pty_session(const std::shared_ptr<Inner>& st, Shell& shell,
                                               const PtyCommand& command, TerminalKind kind,
                                               uint16_t cols, uint16_t rows,
                                               std::string scratch) {
  auto fail = [&](std::string text) -> Result<uint64_t, std::string> {
    remove_tree(scratch);
    return err(std::move(text));
  };
  Fd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master.valid()) return fail(errno_text(errno));
  if (grantpt(master.get()) != 0 || unlockpt(master.get()) != 0) return fail(errno_text(errno));
  char name[128];
  if (int e = ptsname_r(master.get(), name, sizeof name); e != 0) return fail(errno_text(e));
  winsize size{rows, cols, 0, 0};
  if (ioctl(master.get(), TIOCSWINSZ, &size) != 0) return fail(errno_text(errno));

  spawn::ChildSpec cmd = spawn::command_for(command.program, command.args, command.cwd, command.env);
  auto pid = spawn::start_on_terminal(cmd, name);
  if (!pid) return fail(pid.error().text());

  auto session = std::make_unique<Session>();
  session->pid = *pid;
  session->kind = kind;
  session->master = std::move(master);
  session->scratch = std::move(scratch);
  auto give_up = [&](std::string text) -> Result<uint64_t, std::string> {
    session->end_children();
    return err(std::move(text));
  };
  Fd input(fcntl(session->master.get(), F_DUPFD_CLOEXEC, 3));
  if (!input.valid()) return give_up(errno_text(errno));
  auto stop = spawn::make_pipe();
  if (!stop) return give_up(stop.error().text());
  session->stop = std::move(stop->write);

  // The reader starts before the number is taken: a session whose reader cannot run is
  // ended here and uses up no generation.
  uint64_t generation = st->generation.load() + 1;
  {
    std::lock_guard<std::mutex> lock(st->readers_mu);
    ++st->readers;
  }
  try {
#ifdef QMR_APP_TEST_BUILD
    if (std::exchange(st->fail_reader_start, false))
      throw std::system_error(EAGAIN, std::generic_category());
#endif
    std::thread(terminal_reader, st, &shell, std::move(input), std::move(stop->read), generation)
        .detach();
  } catch (const std::system_error& e) {
    {
      std::lock_guard<std::mutex> lock(st->readers_mu);
      --st->readers;
    }
    return give_up(fill_in_order(kNoReader, {e.code().message()}));
  }
  st->generation.store(generation);
  st->session = std::move(session);
  return generation;
}

}  // namespace

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.resize((bytes.size() + 2) / 3 * 4);
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size(), i = 0, o = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    out[o++] = kAlphabet[v >> 18];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = kAlphabet[(v >> 6) & 63];
    out[o++] = kAlphabet[v & 63];
  }
  if (i < n) {
    uint32_t v = uint32_t{in[i]} << 16;
    if (i + 1 < n) v |= uint32_t{in[i + 1]} << 8;
    out[o++] = kAlphabet[v >> 18];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    out[o++] = '=';
  }
  return out;
}

EnvChanges pty_env() {
  return {{"TERM", "xterm-256color"}, {"TMUX", kUnsetEnv}, {"TMUX_PANE", kUnsetEnv}};
}

void kill_view_session(const Runner& runner) { (void)view_tmux(runner).kill_session(view_target()); }

TerminalState::TerminalState(const Runner& runner) : inner_(std::make_shared<Inner>(runner)) {}

TerminalState::~TerminalState() { close_all(); }

uint64_t TerminalState::generation() const { return inner_->generation.load(); }

const Runner& TerminalState::runner() const { return inner_->runner; }

Result<Unit, std::string> TerminalState::write(uint64_t generation, std::string_view data) {
  Inner& st = *inner_;
  std::lock_guard<std::mutex> lock(st.mu);
  if (st.poisoned) return err(std::string(pick(kPoisoned)));
  if (st.generation.load() != generation || !st.session) return Unit{};
  // The master blocks, so a full terminal makes the write wait rather than fail.
  if (int e = sys::write_all(st.session->master.get(), data)) return err(errno_text(e));
  return Unit{};
}

Result<Unit, std::string> TerminalState::resize(uint64_t generation, uint16_t cols, uint16_t rows) {
  Inner& st = *inner_;
  std::lock_guard<std::mutex> lock(st.mu);
  if (st.poisoned) return err(std::string(pick(kPoisoned)));
  if (st.generation.load() != generation || !st.session) return Unit{};
  winsize size{rows, cols, 0, 0};
  if (ioctl(st.session->master.get(), TIOCSWINSZ, &size) != 0) return err(errno_text(errno));
  return Unit{};
}

Result<Unit, std::string> TerminalState::detach(uint64_t generation) {
  Inner& st = *inner_;
  std::lock_guard<std::mutex> lock(st.mu);
  if (st.poisoned) return err(std::string(pick(kPoisoned)));
  if (st.generation.load() != generation) return Unit{};
  // The number moves on first, so the closed session's reader finds itself stale.
  st.generation.store(generation + 1);
  PoisonOnUnwind guard{st};
  close_terminal_session(st);
  return Unit{};
}

Result<uint64_t, std::string> TerminalState::replace(Shell& shell, const PtyCommand& command,
                                                     TerminalKind kind, uint16_t cols,
                                                     uint16_t rows, std::string scratch,
                                                     const Prepare& prepare) {
  Inner& st = *inner_;
  std::lock_guard<std::mutex> lock(st.mu);
  if (st.poisoned) {
    remove_tree(scratch);
    return err(std::string(pick(kPoisoned)));
  }
  PoisonOnUnwind guard{st};
  close_terminal_session(st);
  if (prepare) {
    if (auto refused = prepare()) {
      remove_tree(scratch);
      return err(std::move(*refused));
    }
  }
  return open_pty_session(inner_, shell, command, kind, cols, rows, std::move(scratch));
}

void TerminalState::close_all() {
  Inner& st = *inner_;
  {
    // Even a poisoned state ends its children here: nothing may outlive the app.
    std::lock_guard<std::mutex> lock(st.mu);
    PoisonOnUnwind guard{st};
    close_terminal_session(st);
  }
  std::unique_lock<std::mutex> lock(st.readers_mu);
  st.readers_done.wait_for(lock, std::chrono::seconds(5), [&] { return st.readers == 0; });
}

#ifdef QMR_APP_TEST_BUILD
void TerminalState::fail_next_reader_start() {
  std::lock_guard<std::mutex> lock(inner_->mu);
  inner_->fail_reader_start = true;
}

void TerminalState::poison() {
  std::lock_guard<std::mutex> lock(inner_->mu);
  inner_->poisoned = true;
}
#endif

std::optional<std::string> check_window_label(std::string_view label) {
  auto refused = validate_name(label, "window label");
  if (!refused) return std::nullopt;
  // A suffixed member's window: the role's short form, "·", the suffix.
  constexpr std::string_view kDot = "\u00B7";
  auto dot = label.find(kDot);
  if (dot == std::string_view::npos || dot == 0) return refused;
  std::string_view head = label.substr(0, dot), suffix = label.substr(dot + kDot.size());
  bool suffix_ok = !suffix.empty() && suffix.front() != '-';
  for (char c : suffix) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    suffix_ok = suffix_ok && ok;
  }
  if (!suffix_ok || validate_name(head, "window label")) return refused;
  return std::nullopt;
}

Result<uint64_t, std::string> terminal_attach(TerminalState& state, Shell& shell,
                                              const std::string& repo,
                                              const std::string& window_label, uint16_t cols,
                                              uint16_t rows) {
  if (auto refused = validate_name(repo, "repository")) return err(std::move(*refused));
  if (auto refused = check_window_label(window_label)) return err(std::move(*refused));
  std::string project = tmux_target(repo);
  std::string view = std::string(kViewSession);

  auto prepare = [&]() -> std::optional<std::string> {
    // Also removes a view session that an earlier run of the app left behind.
    kill_view_session(state.runner());
    // tmux would make a new group (and start a server) for a session that is not there:
    // the project's session is looked for first.
    const sys::Tmux tmux = view_tmux(state.runner());
    if (auto found = tmux.has_session(project); !found)
      return view_failure(found.error(), kNoSession, repo);
    if (auto made = tmux.new_grouped_session(view, project); !made)
      return view_failure(made.error(), kNoSession, repo);
    (void)tmux.set_option(view_target() + ":", "window-size", "largest");
    if (auto selected = tmux.select_window(view_target() + ":=" + window_label); !selected) {
      if (selected.error().kind == sys::TmuxError::Kind::Failed) kill_view_session(state.runner());
      return view_failure(selected.error(), kNoWindow, repo, window_label);
    }
    return std::nullopt;
  };
  PtyCommand attach{"tmux", sys::attach_words(view_target()), pty_env(), std::nullopt};
  return state.replace(shell, attach, TerminalKind::View, cols, rows, {}, prepare);
}

std::optional<ReadyAction> ready_action_from(std::string_view id) {
  if (id == "install-developer-tools") return ReadyAction::InstallDeveloperTools;
  if (id == "install-claude") return ReadyAction::InstallClaude;
  if (id == "sign-in-claude") return ReadyAction::SignInClaude;
  return std::nullopt;
}

namespace {

std::string temp_root(const AppEnvironment& env) {
  auto dir = env.var("TMPDIR");
  if (dir && !dir->empty() && dir->front() == '/') return *dir;
  return "/tmp";
}

// The installer's address and the protocols curl may use for it.
std::pair<std::string, std::string> installer_source(const std::optional<std::string>& test_url) {
#ifdef QMR_APP_TEST_BUILD
  // A test serves the installer from 127.0.0.1, over plain HTTP.
  if (test_url && !test_url->empty()) return {*test_url, "=http,https"};
#else
  (void)test_url;
#endif
  return {QMR_APP_INSTALLER_ADDRESS, "=https"};
}

// Downloads the installer to a private file and runs it only when the download
// succeeded; the session's exit code is curl's on a failed download, else the
// installer's. The file's folder is removed when the session is released.
constexpr std::string_view kInstallScript =
    "curl --proto \"$3\" -fsSL -o \"$1\" \"$2\" || exit; exec /bin/bash \"$1\"";

}  // namespace

Result<uint64_t, std::string> run_action(TerminalState& state, Shell& shell, const AppEnvironment& env,
                                         ReadyAction action,
                                         uint16_t cols, uint16_t rows,
                                         const std::optional<std::string>& installer_url) {
  if (action == ReadyAction::InstallDeveloperTools) {
    // The system's package manager installs git; the person types the password in the
    // terminal.
    if (!locate_on_path_in(env.var("PATH"), "apt-get"))
      return err(fill_in_order(kCouldNotRun, {"apt-get", errno_text(ENOENT)}));
    PtyCommand install{"sudo", {"apt-get", "install", "-y", "git"}, pty_env(), std::nullopt};
    return state.replace(shell, install, TerminalKind::Action, cols, rows);
  }

  std::string data = shell.data_dir();
  if (data.empty()) return err(fill_in_order(kNoDataDir, {"no home folder"}));
  if (action == ReadyAction::SignInClaude) {
    std::string folder = data + "/sign-in";
    std::error_code ec;
    if (auto made = make_data_folder(data); !made) return err(fill_in_order(kCannotCreate, {data, made.error()}));
    std::filesystem::create_directories(folder, ec);
    if (ec) return err(fill_in_order(kCannotCreate, {folder, ec.message()}));
    PtyCommand sign_in{"claude", {}, pty_env(), folder};
    return state.replace(shell, sign_in, TerminalKind::Action, cols, rows);
  }

  std::string scratch = temp_root(env) + "/qmr-install-XXXXXX";
  if (mkdtemp(scratch.data()) == nullptr)
    return err(fill_in_order(kCannotCreate, {scratch, errno_text(errno)}));
  auto [url, proto] = installer_source(installer_url);
  PtyCommand install{"/bin/bash",
                     {"-c", std::string(kInstallScript), "install", scratch + "/install.sh", url,
                      proto},
                     pty_env(),
                     std::nullopt};
  return state.replace(shell, install, TerminalKind::Action, cols, rows, scratch);
}

Result<Unit, std::string> open_in_terminal(const AppEnvironment& env, const std::string& repo,
                                           const std::string& window_label) {
  if (auto refused = validate_name(repo, "repository")) return err(std::move(*refused));
  if (auto refused = check_window_label(window_label)) return err(std::move(*refused));
  // tmux by its full path when the search path has one, so the terminal finds the same.
  std::optional<std::string> search;
  if (auto path = env.var("PATH")) {
    search.emplace();
    for (std::string_view rest = *path; !rest.empty();) {
      auto colon = rest.find(':');
      std::string_view entry = rest.substr(0, colon);
      if (!entry.empty()) {
        if (!search->empty()) search->push_back(':');
        search->append(entry);
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    if (search->empty()) search.reset();
  }
  std::string tmux = locate_on_path_in(search, "tmux").value_or("tmux");

  Args words{"-e", tmux};
  for (auto& word : sys::attach_words(window_target(repo, window_label)))
    words.push_back(std::move(word));
  spawn::ChildSpec cmd = spawn::command_for("x-terminal-emulator", words, std::nullopt,
                                            {{"TMUX", kUnsetEnv}, {"TMUX_PANE", kUnsetEnv}});
  auto pid = spawn::start(cmd, {}, /*own_group=*/true);
  if (!pid)
    return err(fill_in_order(kCouldNotRun, {"x-terminal-emulator", start_error_text(pid.error())}));
  // The terminal window lives on its own; a thread only reaps it when it ends.
  try {
    std::thread([child = *pid] { (void)spawn::wait_child(child); }).detach();
  } catch (const std::system_error&) {
    // Not reaped: it stays a zombie until the app ends, nothing worse.
  }
  return Unit{};
}

}  // namespace qmr::app
