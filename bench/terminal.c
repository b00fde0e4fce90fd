/* terminal floor SESSION WINDOW BYTES
   terminal probe APP_PROBE SESSION WINDOW BYTES
   Prints BYTES of text in the member's tmux window and measures, in microseconds, how
   long it takes until the end of that text has been read:
   - floor: a tmux client attached to the member's window in a pseudo-terminal of this
     program, read in a tight loop;
   - probe: the app's terminal view through app-probe (terminal_attach), the output taken
     from its "terminal-output" events.
   Prints "<microseconds> <bytes read> <reads or events>". */
#define _GNU_SOURCE
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

/* The pane prints the marker in two halves, so the typed command line never shows it. */
static const char kMarker[] = "BENCH-END-MARK";

static double now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

static void die(const char* what) {
  perror(what);
  exit(1);
}

static void run_tmux(char* const argv[]) {
  pid_t pid;
  if (posix_spawnp(&pid, "tmux", NULL, NULL, argv, environ) != 0) die("tmux");
  int status;
  waitpid(pid, &status, 0);
}

/* Has the pane print BYTES of text, then the marker. */
static void start_printing(const char* target, long bytes) {
  char line[512];
  snprintf(line, sizeof line,
           "clear; head -c %ld /dev/zero | tr '\\0' 'x' | fold -w 199; printf '\\n%%s%%s\\n' BENCH-END -MARK",
           bytes);
  char* argv[] = {"tmux", "send-keys", "-t", (char*)target, line, "Enter", NULL};
  run_tmux(argv);
}

/* Looks for the marker across reads: `tail` keeps the last bytes seen. */
static int saw_marker(char* tail, size_t* tail_len, const char* data, size_t n) {
  size_t keep = sizeof kMarker - 2;
  char buf[8192 + 64];
  size_t len = 0;
  memcpy(buf, tail, *tail_len);
  len = *tail_len;
  while (n > 0) {
    size_t take = n > 8192 ? 8192 : n;
    memcpy(buf + len, data, take);
    len += take;
    data += take;
    n -= take;
    if (memmem(buf, len, kMarker, sizeof kMarker - 1) != NULL) return 1;
    size_t k = len < keep ? len : keep;
    memmove(buf, buf + len - k, k);
    len = k;
  }
  memcpy(tail, buf, len);
  *tail_len = len;
  return 0;
}

static int floor_run(const char* session, const char* window, long bytes) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) || unlockpt(master)) die("pty");
  struct winsize size = {50, 200, 0, 0};
  ioctl(master, TIOCSWINSZ, &size);
  char target[512];
  snprintf(target, sizeof target, "=%s:=%s", session, window);
  pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    setsid();
    int slave = open(ptsname(master), O_RDWR);
    if (slave < 0) _exit(127);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    setenv("TERM", "xterm-256color", 1);
    unsetenv("TMUX");
    execlp("tmux", "tmux", "attach-session", "-t", target, (char*)NULL);
    _exit(127);
  }
  char buf[8192];
  /* The first screen drawn, then the text. */
  struct pollfd p = {master, POLLIN, 0};
  while (poll(&p, 1, 500) > 0) {
    if (read(master, buf, sizeof buf) <= 0) break;
  }
  char tail[64];
  size_t tail_len = 0;
  long total = 0, reads = 0;
  double t0 = now_us();
  start_printing(target, bytes);
  for (;;) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    total += n;
    ++reads;
    if (saw_marker(tail, &tail_len, buf, (size_t)n)) break;
  }
  double t1 = now_us();
  kill(pid, SIGKILL);
  waitpid(pid, NULL, 0);
  close(master);
  printf("%.0f %ld %ld\n", t1 - t0, total, reads);
  return 0;
}

static int b64(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

/* The bytes of one "terminal-output" line's data_b64, or -1 for another line. */
static long decode_event(const char* line, char* out) {
  if (strstr(line, "\"event\":\"terminal-output\"") == NULL) return -1;
  const char* p = strstr(line, "\"data_b64\":\"");
  if (p == NULL) return -1;
  p += strlen("\"data_b64\":\"");
  long n = 0;
  unsigned acc = 0;
  int bits = 0;
  for (; *p != '"' && *p != '\0'; ++p) {
    int v = b64(*p);
    if (v < 0) break;
    acc = (acc << 6) | (unsigned)v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[n++] = (char)((acc >> bits) & 0xff);
    }
  }
  return n;
}

static int probe_run(const char* probe, const char* session, const char* window, long bytes) {
  int to_child[2], from_child[2];
  if (pipe2(to_child, O_CLOEXEC) || pipe2(from_child, O_CLOEXEC)) die("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  char* argv[] = {(char*)probe, NULL};
  pid_t pid;
  if (posix_spawn(&pid, probe, &actions, NULL, argv, environ) != 0) die("app-probe");
  close(to_child[0]);
  close(from_child[1]);
  FILE* in = fdopen(from_child[0], "r");
  const char* repo = session + strlen("qmr-");
  dprintf(to_child[1],
          "{\"cmd\":\"terminal_attach\",\"args\":{\"repo\":\"%s\",\"windowLabel\":\"%s\",\"cols\":200,\"rows\":50}}\n",
          repo, window);
  char* line = NULL;
  size_t cap = 0;
  char* data = malloc(1 << 20);
  /* The answer to the attach. */
  for (;;) {
    if (getline(&line, &cap, in) < 0) {
      fprintf(stderr, "app-probe ended before answering\n");
      return 1;
    }
    if (strncmp(line, "{\"ok\":", 6) == 0) break;
    if (strncmp(line, "{\"err\":", 7) == 0) {
      fprintf(stderr, "attach refused: %s", line);
      return 1;
    }
  }
  /* The first screen drawn. */
  struct pollfd p = {from_child[0], POLLIN, 0};
  while (poll(&p, 1, 500) > 0) {
    if (getline(&line, &cap, in) < 0) break;
  }
  char target[512];
  snprintf(target, sizeof target, "=%s:=%s", session, window);
  char tail[64];
  size_t tail_len = 0;
  long total = 0, events = 0;
  double t0 = now_us();
  start_printing(target, bytes);
  for (;;) {
    if (getline(&line, &cap, in) < 0) break;
    long n = decode_event(line, data);
    if (n < 0) continue;
    total += n;
    ++events;
    if (saw_marker(tail, &tail_len, data, (size_t)n)) break;
  }
  double t1 = now_us();
  close(to_child[1]);
  while (getline(&line, &cap, in) >= 0) {
  }
  waitpid(pid, NULL, 0);
  printf("%.0f %ld %ld\n", t1 - t0, total, events);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 5 && strcmp(argv[1], "floor") == 0) return floor_run(argv[2], argv[3], atol(argv[4]));
  if (argc == 6 && strcmp(argv[1], "probe") == 0)
    return probe_run(argv[2], argv[3], argv[4], atol(argv[5]));
  fprintf(stderr, "usage: terminal floor SESSION WINDOW BYTES | probe APP_PROBE SESSION WINDOW BYTES\n");
  return 2;
}
