/* peak PROGRAM [args…]
   Runs the program with standard output discarded and prints the peak resident size, in
   KiB, of the program itself and, beside it, the largest peak of any program it started:
   "<own> <started>". The kernel's figure for a waited-for child counts that child's own
   children too, so each process's high-water mark (VmHWM) is read as it exits instead,
   every process of the tree traced for that one stop. Exits with the program's status. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

/* The thread group and the high-water mark (KiB) of a stopped thread; 0 when unknown. */
static void read_status(pid_t tid, long* tgid, long* hwm) {
  char path[64], line[256];
  snprintf(path, sizeof path, "/proc/%d/status", (int)tid);
  FILE* f = fopen(path, "r");
  *tgid = 0;
  *hwm = 0;
  if (!f) return;
  while (fgets(line, sizeof line, f)) {
    if (strncmp(line, "Tgid:", 5) == 0) *tgid = strtol(line + 5, NULL, 10);
    if (strncmp(line, "VmHWM:", 6) == 0) *hwm = strtol(line + 6, NULL, 10);
  }
  fclose(f);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: peak PROGRAM [args…]\n");
    return 2;
  }
  pid_t pid = fork();
  if (pid < 0) {
    perror("peak: fork");
    return 1;
  }
  if (pid == 0) {
    int out = open("/dev/null", O_WRONLY);
    if (out >= 0) dup2(out, 1);
    ptrace(PTRACE_TRACEME, 0, NULL, NULL);
    raise(SIGSTOP);
    execvp(argv[1], argv + 1);
    perror("peak: exec");
    _exit(127);
  }
  int status;
  if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
    fprintf(stderr, "peak: the program did not start under the trace\n");
    return 1;
  }
  long options = PTRACE_O_TRACEEXIT | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK |
                 PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
  if (ptrace(PTRACE_SETOPTIONS, pid, NULL, (void*)options) != 0) {
    perror("peak: ptrace");
    kill(pid, SIGKILL);
    return 1;
  }
  ptrace(PTRACE_CONT, pid, NULL, NULL);
  long own = 0, started = 0;
  int code = 1;
  for (;;) {
    pid_t tid = waitpid(-1, &status, __WALL);
    if (tid < 0) {
      if (errno == EINTR) continue;
      break;  /* nothing left to wait for */
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (tid == pid) code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      continue;
    }
    if (!WIFSTOPPED(status)) continue;
    int event = status >> 16;
    int sig = 0;
    if (event == PTRACE_EVENT_EXIT) {
      long tgid, hwm;
      read_status(tid, &tgid, &hwm);
      if (tgid == pid) {
        if (hwm > own) own = hwm;
      } else if (hwm > started) {
        started = hwm;
      }
    } else if (event == 0 && WSTOPSIG(status) != SIGSTOP) {
      /* A signal on its way to the program: it gets it. A new tracee's first stop
         (SIGSTOP) is the trace's own. */
      sig = WSTOPSIG(status);
    }
    ptrace(PTRACE_CONT, tid, NULL, (void*)(long)sig);
  }
  printf("%ld %ld\n", own, started);
  return code;
}
