/* Runs one command and writes what it cost to the file named first:
 *   wall seconds, CPU seconds (user + system), peak resident KiB
 * taken from the kernel's accounting of the finished child (wait4). bench/run
 * builds it and starts every measured program through it: a program started
 * straight from the Python runner would show the runner's own resident set as
 * its smallest peak. Exit status: the command's, 128 + signal, 127 when it
 * cannot be started, 125 for a fault of this program. */
#define _GNU_SOURCE
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s OUT COMMAND [ARG ...]\n", argv[0]);
    return 125;
  }
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    return 125;
  }
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    perror(argv[2]);
    _exit(127);
  }
  int status = 0;
  struct rusage ru;
  if (wait4(pid, &status, 0, &ru) < 0) {
    perror("wait4");
    return 125;
  }
  clock_gettime(CLOCK_MONOTONIC, &t1);
  FILE* f = fopen(argv[1], "w");
  if (!f) {
    perror(argv[1]);
    return 125;
  }
  double wall = (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9;
  double cpu = (double)(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + (double)(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  fprintf(f, "%.6f %.6f %ld\n", wall, cpu, ru.ru_maxrss);
  if (fclose(f) != 0) return 125;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 125;
}
