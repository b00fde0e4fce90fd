/* timer RUNS INPUT -- A [args…] -- B [args…]
   Starts A and B alternately RUNS times each (after a warm-up), each with INPUT on
   standard input and standard output discarded, and prints the median wall time of
   each in microseconds: "<A> <B>". Alternating keeps drift of the machine out of the
   ratio. BENCH_WARMUP sets the number of warm-up runs (default 10). With BENCH_CPU set it
   prints the median processor time (user and system, the program's waited-for children
   included) of each after the wall times: "<A> <B> <A cpu> <B cpu>". */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static int compare(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static double run_once(char** argv, const char* input, double* cpu) {
  int in = open(input, O_RDONLY | O_CLOEXEC);
  int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (in < 0 || out < 0) {
    perror("timer: open");
    exit(1);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &actions, NULL, argv, environ) != 0) {
    fprintf(stderr, "timer: cannot start %s\n", argv[0]);
    exit(1);
  }
  int status;
  struct rusage usage;
  wait4(pid, &status, 0, &usage);
  *cpu = (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
         (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  posix_spawn_file_actions_destroy(&actions);
  close(in);
  close(out);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "timer: %s failed\n", argv[0]);
    exit(1);
  }
  return (double)(t1.tv_sec - t0.tv_sec) * 1e6 + (double)(t1.tv_nsec - t0.tv_nsec) / 1e3;
}

int main(int argc, char** argv) {
  if (argc < 6 || strcmp(argv[3], "--") != 0) {
    fprintf(stderr, "usage: timer RUNS INPUT -- A [args] -- B [args]\n");
    return 2;
  }
  int runs = atoi(argv[1]);
  const char* input = argv[2];
  char** a = argv + 4;
  char** b = NULL;
  for (char** p = a; *p; ++p) {
    if (strcmp(*p, "--") == 0) {
      *p = NULL;
      b = p + 1;
      break;
    }
  }
  if (runs < 1 || b == NULL || *b == NULL) {
    fprintf(stderr, "usage: timer RUNS INPUT -- A [args] -- B [args]\n");
    return 2;
  }
  double* ta = malloc(sizeof(double) * (size_t)runs);
  double* tb = malloc(sizeof(double) * (size_t)runs);
  double* ca = malloc(sizeof(double) * (size_t)runs);
  double* cb = malloc(sizeof(double) * (size_t)runs);
  double ignored;
  const char* warmup_text = getenv("BENCH_WARMUP");
  int warmup = warmup_text ? atoi(warmup_text) : 10;
  for (int i = 0; i < warmup; ++i) {
    run_once(a, input, &ignored);
    run_once(b, input, &ignored);
  }
  for (int i = 0; i < runs; ++i) {
    ta[i] = run_once(a, input, &ca[i]);
    tb[i] = run_once(b, input, &cb[i]);
  }
  qsort(ta, (size_t)runs, sizeof(double), compare);
  qsort(tb, (size_t)runs, sizeof(double), compare);
  if (getenv("BENCH_CPU")) {
    qsort(ca, (size_t)runs, sizeof(double), compare);
    qsort(cb, (size_t)runs, sizeof(double), compare);
    printf("%.1f %.1f %.1f %.1f\n", ta[runs / 2], tb[runs / 2], ca[runs / 2], cb[runs / 2]);
  } else {
    printf("%.1f %.1f\n", ta[runs / 2], tb[runs / 2]);
  }
  return 0;
}
