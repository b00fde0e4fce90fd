/* The floor of a hook-like command: a static program that reads all of standard input
   and writes one line. */
#include <unistd.h>

int main(void) {
  char buffer[65536];
  while (read(0, buffer, sizeof buffer) > 0) {
  }
  static const char line[] = "ok\n";
  return write(1, line, sizeof line - 1) == sizeof line - 1 ? 0 : 1;
}
