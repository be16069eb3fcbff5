/* The reference for the send benchmarks: the least a program can do to put a file on a
 * serial line at its baud rate. It writes what is due since the start (elapsed time x
 * baud / 10, 8N1), waking every TICK_US microseconds, and ignores flow control. It prints
 * one line: bytes, wall seconds, CPU seconds, CPU nanoseconds per character.
 *
 * Usage: paced_writer DEVICE FILE BAUD [TICK_US=1000]
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static double seconds(struct timespec t) { return (double)t.tv_sec + (double)t.tv_nsec / 1e9; }

static double cpu_seconds(void) {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return (double)(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + (double)(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s DEVICE FILE BAUD [TICK_US]\n", argv[0]);
    return 2;
  }
  const double chars_per_s = atof(argv[3]) / 10.0;
  const long tick_us = argc > 4 ? atol(argv[4]) : 1000;
  FILE* f = fopen(argv[2], "rb");
  if (!f) { perror(argv[2]); return 1; }
  struct stat st;
  fstat(fileno(f), &st);
  char* data = malloc((size_t)st.st_size);
  if (fread(data, 1, (size_t)st.st_size, f) != (size_t)st.st_size) { perror("read"); return 1; }
  fclose(f);
  int fd = open(argv[1], O_RDWR | O_NOCTTY);
  if (fd < 0) { perror(argv[1]); return 1; }
  struct termios tio;
  if (tcgetattr(fd, &tio) == 0) {
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
  }
  struct timespec t0, now, next;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  next = t0;
  const double cpu0 = cpu_seconds();
  long long written = 0;
  while (written < st.st_size) {
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long due = (long long)((seconds(now) - seconds(t0)) * chars_per_s);
    if (due > st.st_size) due = st.st_size;
    if (due > written) {
      ssize_t n = write(fd, data + written, (size_t)(due - written));
      if (n < 0) { perror("write"); return 1; }
      written += n;
    }
    next.tv_nsec += tick_us * 1000;
    while (next.tv_nsec >= 1000000000L) { next.tv_nsec -= 1000000000L; ++next.tv_sec; }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
  }
  clock_gettime(CLOCK_MONOTONIC, &now);
  const double cpu = cpu_seconds() - cpu0;
  printf("bytes=%lld wall_s=%.3f cpu_s=%.3f cpu_ns_per_char=%.0f\n", written, seconds(now) - seconds(t0), cpu,
         cpu * 1e9 / (double)written);
  sleep(1); /* let the reader take the tail before the line closes */
  return 0;
}
