#include "app/core/terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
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

#include "app/core/texts/i18n.h"
#include "app/core/dispatch/names.h"
#include "app/core/desktop/settings.h"
#include "core/record.h"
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

// The largest terminal a screen can show. tmux sizes the member's window after the
// largest client (the view session's "window-size largest"): a size beyond this made the
// server that runs every member draw a window of gigabytes and stop answering.
constexpr uint16_t kMaxCols = 1000;
constexpr uint16_t kMaxRows = 500;

// Typed input waiting for the terminal, at most this much: a page that keeps typing into
// a terminal that reads nothing is told so instead of filling the app's memory.
constexpr std::size_t kMaxPendingInput = std::size_t{16} << 20;

winsize clamped_size(uint16_t cols, uint16_t rows) {
  winsize size{};
  size.ws_col = std::clamp<uint16_t>(cols, 1, kMaxCols);
  size.ws_row = std::clamp<uint16_t>(rows, 1, kMaxRows);
  return size;
}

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
std::string view_failure(bool german, const sys::TmuxError& e, std::string_view refused, std::string_view repo,
                         std::optional<std::string_view> window = std::nullopt) {
  if (e.kind == sys::TmuxError::Kind::NotStarted)
    return app_text(german, "could-not-run", {{"program", "tmux"}, {"why", start_error_text(e.start)}});
  TextParams params{{"repo", std::string(repo)}, {"said", trimmed_stderr(e.stderr_text)}};
  if (window) params["window"] = std::string(*window);
  return app_text(german, refused, params);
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

// Where the page's input waits for the session's pump, which hands it to the terminal
// when the terminal can take it: the GTK main loop only appends here and never waits for
// a terminal that reads nothing.
struct Port {
  uint64_t generation = 0;
  Fd master;            // the terminal, for resizes
  Fd wake;              // a byte written here wakes the pump (never blocks)
  std::string pending;  // guarded by Inner::io_mu
};

struct TerminalState::Inner {
  explicit Inner(const Runner& r) : runner(r) {}
  const Runner& runner;
  // Held while a session opens or closes, which runs tmux and may take long.
  std::mutex mu;
  std::atomic<bool> poisoned = false;
  std::unique_ptr<Session> session;  // guarded by mu
  std::atomic<uint64_t> generation{0};
  // Held only for moments: the current session's input and size (taken after mu, never
  // before it).
  std::mutex io_mu;
  std::shared_ptr<Port> port;  // guarded by io_mu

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

void forget_port(Inner& st, const std::shared_ptr<Port>& port = {}) {
  std::lock_guard<std::mutex> lock(st.io_mu);
  if (!port || st.port == port) st.port.reset();
}

// With the lock held: the slot emptied, the children ended, the view session gone.
void close_terminal_session(Inner& st) {
  forget_port(st);
  std::unique_ptr<Session> s = std::move(st.session);
  if (!s) return;
  s->end_children();
  if (s->kind == TerminalKind::View) kill_view_session(st.runner);
}

namespace {

struct ClosedPayload {
  uint64_t generation = 0;
  std::optional<int64_t> code;
  static constexpr std::string_view kName = "ClosedPayload";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("generation", record::Need::Required, s.generation);
    f("code", record::Need::Nullable, s.code);
  }
};

}  // namespace

std::string closed_payload(uint64_t generation, std::optional<int> code) {
  return record::write(ClosedPayload{generation, code ? std::optional<int64_t>(*code) : std::nullopt});
}

// The session's one thread: forwards the terminal's output as events and types the
// page's queued input, in order, as fast as the terminal takes it (the terminal is
// non-blocking). Ends with the output, or when the session is closed.
void terminal_reader(std::shared_ptr<Inner> st, std::shared_ptr<Port> port, Shell* shell, Fd input,
                     Fd stop, Fd wake, uint64_t generation) {
  // Every read of the terminal becomes one event: its object is this head, the read in
  // base64 (which needs no escaping) and the close, put together without a writer.
  std::string head = "{\"generation\":" + std::to_string(generation) + ",\"data_b64\":\"";
  char buf[8192];
  std::string payload;
  std::string typing;  // taken from the port, being written
  std::size_t typed = 0;
  for (;;) {
    if (typed == typing.size()) {
      typing.clear();
      typed = 0;
      std::lock_guard<std::mutex> lock(st->io_mu);
      typing.swap(port->pending);
    }
    const short want = static_cast<short>(POLLIN | (typing.empty() ? 0 : POLLOUT));
    pollfd fds[3] = {{stop.get(), POLLIN, 0}, {input.get(), want, 0}, {wake.get(), POLLIN, 0}};
    int ready = poll(fds, 3, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) break;  // the session was closed
    if (fds[2].revents != 0) (void)read(wake.get(), buf, sizeof buf);
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = read(input.get(), buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;  // end of output, or an error: never retried
      payload.assign(head);
      payload += base64(std::string_view(buf, static_cast<std::size_t>(n)));
      payload += "\"}";
      shell->emit("terminal-output", std::nullopt, payload);
    }
    if ((fds[1].revents & POLLOUT) && typed < typing.size()) {
      ssize_t n = ::write(input.get(), typing.data() + typed, typing.size() - typed);
      if (n > 0) {
        typed += static_cast<std::size_t>(n);
      } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
        typed = typing.size();  // the terminal takes nothing more; its end follows
      }
    }
  }
  forget_port(*st, port);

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
Result<uint64_t, std::string> open_pty_session(bool german, const std::shared_ptr<Inner>& st, Shell& shell,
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
  winsize size = clamped_size(cols, rows);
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
  // Non-blocking for the reader's writes (the flag is shared by every copy of the master).
  if (int flags = fcntl(input.get(), F_GETFL); flags < 0 || fcntl(input.get(), F_SETFL, flags | O_NONBLOCK) != 0)
    return give_up(errno_text(errno));
  auto stop = spawn::make_pipe();
  if (!stop) return give_up(stop.error().text());
  session->stop = std::move(stop->write);
  auto wake = spawn::make_pipe();
  if (!wake) return give_up(wake.error().text());
  if (int flags = fcntl(wake->write.get(), F_GETFL);
      flags < 0 || fcntl(wake->write.get(), F_SETFL, flags | O_NONBLOCK) != 0)
    return give_up(errno_text(errno));
  auto port = std::make_shared<Port>();
  port->master = Fd(fcntl(session->master.get(), F_DUPFD_CLOEXEC, 3));
  if (!port->master.valid()) return give_up(errno_text(errno));
  port->wake = std::move(wake->write);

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
    port->generation = generation;
    std::thread(terminal_reader, st, port, &shell, std::move(input), std::move(stop->read),
                std::move(wake->read), generation)
        .detach();
  } catch (const std::system_error& e) {
    {
      std::lock_guard<std::mutex> lock(st->readers_mu);
      --st->readers;
    }
    return give_up(app_text(german, "terminal-no-reader", {{"why", e.code().message()}}));
  }
  st->generation.store(generation);
  st->session = std::move(session);
  {
    std::lock_guard<std::mutex> lock(st->io_mu);
    st->port = std::move(port);
  }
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

Result<Unit, std::string> TerminalState::write(bool german, uint64_t generation, std::string_view data) {
  Inner& st = *inner_;
  if (st.poisoned) return err(app_text(german, "terminal-poisoned"));
  // Queued for the session's reader, which types it when the terminal can take it; a
  // session that went away has no port, and the write does nothing.
  std::lock_guard<std::mutex> lock(st.io_mu);
  if (!st.port || st.port->generation != generation) return Unit{};
  Port& port = *st.port;
  if (port.pending.size() + data.size() > kMaxPendingInput)
    return err(app_text(german, "terminal-input-backlog", {{"count", std::to_string(port.pending.size())}}));
  const bool was_empty = port.pending.empty();
  port.pending.append(data);
  if (was_empty && !data.empty()) (void)!::write(port.wake.get(), "", 1);
  return Unit{};
}

Result<Unit, std::string> TerminalState::resize(bool german, uint64_t generation, uint16_t cols, uint16_t rows) {
  Inner& st = *inner_;
  if (st.poisoned) return err(app_text(german, "terminal-poisoned"));
  std::lock_guard<std::mutex> lock(st.io_mu);
  if (!st.port || st.port->generation != generation) return Unit{};
  winsize size = clamped_size(cols, rows);
  if (ioctl(st.port->master.get(), TIOCSWINSZ, &size) != 0) return err(errno_text(errno));
  return Unit{};
}

Result<Unit, std::string> TerminalState::detach(bool german, uint64_t generation) {
  Inner& st = *inner_;
  std::lock_guard<std::mutex> lock(st.mu);
  if (st.poisoned) return err(app_text(german, "terminal-poisoned"));
  if (st.generation.load() != generation) return Unit{};
  // The number moves on first, so the closed session's reader finds itself stale.
  st.generation.store(generation + 1);
  PoisonOnUnwind guard{st};
  close_terminal_session(st);
  return Unit{};
}

Result<uint64_t, std::string> TerminalState::replace(bool german, Shell& shell, const PtyCommand& command,
                                                     TerminalKind kind, uint16_t cols,
                                                     uint16_t rows, std::string scratch,
                                                     const Prepare& prepare) {
  Inner& st = *inner_;
  std::lock_guard<std::mutex> lock(st.mu);
  if (st.poisoned) {
    remove_tree(scratch);
    return err(app_text(german, "terminal-poisoned"));
  }
  PoisonOnUnwind guard{st};
  close_terminal_session(st);
  if (prepare) {
    if (auto refused = prepare()) {
      remove_tree(scratch);
      return err(std::move(*refused));
    }
  }
  return open_pty_session(german, inner_, shell, command, kind, cols, rows, std::move(scratch));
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

std::optional<std::string> check_window_label(bool german, std::string_view label) {
  auto refused = validate_name(german, label, "window label");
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
  if (!suffix_ok || validate_name(german, head, "window label")) return refused;
  return std::nullopt;
}

namespace {

// Only a project of the projects folder is shown, and never through the view's own
// session: any other "qmr-…" session may belong to another projects folder.
std::optional<std::string> check_shown_project(bool german, const std::optional<std::string>& projects_dir,
                                               const std::string& repo) {
  if (tmux_session_name(repo) == kViewSession)
    return app_text(german, "terminal-views-own-session", {{"repo", repo}, {"session", std::string(kViewSession)}});
  std::error_code ec;
  if (!projects_dir || !std::filesystem::is_directory(std::filesystem::path(*projects_dir) / repo, ec))
    return app_text(german, "not-a-project-in", {{"name", repo}, {"folder", projects_dir.value_or("")}});
  return std::nullopt;
}

// The member's window by its id ("@7"), found by its exact name: tmux takes a name of
// digits for a window's index, even after "=".
Result<std::string, std::string> member_window_id(bool german, const sys::Tmux& tmux, const std::string& repo,
                                                  const std::string& label) {
  auto listed = tmux.list_windows(tmux_target(repo), "#{window_id} #{window_name}");
  if (!listed) {
    if (listed.error().no_session() || listed.error().kind == sys::TmuxError::Kind::NotStarted)
      return err(view_failure(german, listed.error(), "terminal-no-session", repo));
    return err(view_failure(german, listed.error(), "terminal-no-window", repo, label));
  }
  for (std::string_view rest = *listed; !rest.empty();) {
    std::string_view line = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    auto space = line.find(' ');
    if (space != std::string_view::npos && line.substr(space + 1) == label)
      return std::string(line.substr(0, space));
  }
  return err(app_text(german, "terminal-no-window", {{"window", label}, {"repo", repo}, {"said", "can't find window: " + label}}));
}

}  // namespace

Result<uint64_t, std::string> terminal_attach(bool german, TerminalState& state, Shell& shell,
                                              const std::optional<std::string>& projects_dir,
                                              const std::string& repo,
                                              const std::string& window_label, uint16_t cols,
                                              uint16_t rows) {
  if (auto refused = validate_name(german, repo, "repository")) return err(std::move(*refused));
  if (auto refused = check_window_label(german, window_label)) return err(std::move(*refused));
  if (auto refused = check_shown_project(german, projects_dir, repo)) return err(std::move(*refused));
  std::string project = tmux_target(repo);
  std::string view = std::string(kViewSession);

  auto prepare = [&]() -> std::optional<std::string> {
    // Also removes a view session that an earlier run of the app left behind.
    kill_view_session(state.runner());
    // tmux would make a new group (and start a server) for a session that is not there:
    // the project's session is looked for first.
    const sys::Tmux tmux = view_tmux(state.runner());
    if (auto found = tmux.has_session(project); !found)
      return view_failure(german, found.error(), "terminal-no-session", repo);
    auto window = member_window_id(german, tmux, repo, window_label);
    if (!window) return window.error();
    if (auto made = tmux.new_grouped_session(view, project); !made)
      return view_failure(german, made.error(), "terminal-no-session", repo);
    (void)tmux.set_option(view_target() + ":", "window-size", "largest");
    // The view shows the member's pane only; the member's own session keeps its bar.
    (void)tmux.set_option(view_target() + ":", "status", "off");
    if (auto selected = tmux.select_window(view_target() + ":" + *window); !selected) {
      if (selected.error().kind == sys::TmuxError::Kind::Failed) kill_view_session(state.runner());
      return view_failure(german, selected.error(), "terminal-no-window", repo, window_label);
    }
    return std::nullopt;
  };
  PtyCommand attach{"tmux", sys::attach_words(view_target()), pty_env(), std::nullopt};
  return state.replace(german, shell, attach, TerminalKind::View, cols, rows, {}, prepare);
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

Result<uint64_t, std::string> run_action(bool german, TerminalState& state, Shell& shell, const AppEnvironment& env,
                                         ReadyAction action,
                                         uint16_t cols, uint16_t rows,
                                         const std::optional<std::string>& installer_url) {
  if (action == ReadyAction::InstallDeveloperTools) {
    // The system's package manager installs git; the person types the password in the
    // terminal.
    if (!locate_on_path_in(env.var("PATH"), "apt-get"))
      return err(app_text(german, "could-not-run", {{"program", "apt-get"}, {"why", errno_text(ENOENT)}}));
    PtyCommand install{"sudo", {"apt-get", "install", "-y", "git"}, pty_env(), std::nullopt};
    return state.replace(german, shell, install, TerminalKind::Action, cols, rows);
  }

  std::string data = shell.data_dir();
  if (data.empty()) return err(app_text(german, "terminal-no-data-dir", {{"why", "no home folder"}}));
  if (action == ReadyAction::SignInClaude) {
    std::string folder = data + "/sign-in";
    std::error_code ec;
    if (auto made = make_data_folder(data); !made) return err(app_text(german, "could-not-create", {{"path", data}, {"why", made.error()}}));
    std::filesystem::create_directories(folder, ec);
    if (ec) return err(app_text(german, "could-not-create", {{"path", folder}, {"why", ec.message()}}));
    PtyCommand sign_in{"claude", {}, pty_env(), folder};
    return state.replace(german, shell, sign_in, TerminalKind::Action, cols, rows);
  }

  std::string scratch = temp_root(env) + "/qmr-install-XXXXXX";
  if (mkdtemp(scratch.data()) == nullptr)
    return err(app_text(german, "could-not-create", {{"path", scratch}, {"why", errno_text(errno)}}));
  auto [url, proto] = installer_source(installer_url);
  PtyCommand install{"/bin/bash",
                     {"-c", std::string(kInstallScript), "install", scratch + "/install.sh", url,
                      proto},
                     pty_env(),
                     std::nullopt};
  return state.replace(german, shell, install, TerminalKind::Action, cols, rows, scratch);
}

Result<Unit, std::string> open_in_terminal(bool german, const AppEnvironment& env, const Runner& runner,
                                           const std::string& repo,
                                           const std::string& window_label) {
  if (auto refused = validate_name(german, repo, "repository")) return err(std::move(*refused));
  if (auto refused = check_window_label(german, window_label)) return err(std::move(*refused));
  if (auto refused = check_shown_project(german, env.projects_dir(), repo)) return err(std::move(*refused));
  auto window = member_window_id(german, view_tmux(runner), repo, window_label);
  if (!window) return err(std::move(window.error()));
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
  for (auto& word : sys::attach_words(tmux_target(repo) + ":" + *window))
    words.push_back(std::move(word));
  // The terminal window lives on its own: it is never waited for.
  auto started = runner.start_detached(Command{.program = "x-terminal-emulator",
                                               .args = std::move(words),
                                               .env = {{"TMUX", kUnsetEnv}, {"TMUX_PANE", kUnsetEnv}}});
  if (!started)
    return err(app_text(german, "could-not-run", {{"program", "x-terminal-emulator"}, {"why", start_error_text(started.error())}}));
  return Unit{};
}

}  // namespace qmr::app
