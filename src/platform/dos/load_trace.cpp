/*
 * Writes timestamped load steps to a file named by the environment, and one paint step after each
 * finished fill.
 */
#include "load_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

int open_trace() {
  const char* path = std::getenv("KELMO_TRACE_LOAD");
  if (!path || !*path) return -1;
  return open(path, O_WRONLY | O_CREAT | O_APPEND | O_TRUNC | O_CLOEXEC, 0644);
}

// The first call decides for the whole run: a failed open stays -1 and is not retried.
int trace_fd() {
  static const int fd = open_trace();
  return fd;
}

bool paint_wanted = false;

void write_step(int fd, const char* step) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // At most 48 + 1 + 20 + 1 = 70 characters, so no line is cut.
  char line[96];
  const int n = std::snprintf(line, sizeof line, "%.48s %lld\n", step,
                              static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
  if (n > 0 && write(fd, line, static_cast<size_t>(n)) < 0) return;
}

}  // namespace

void load_trace(const char* step) {
  const int fd = trace_fd();
  if (fd < 0) return;
  write_step(fd, step);
  if (std::strcmp(step, "fill end") == 0) paint_wanted = true;
}

void load_trace_paint() {
  if (!paint_wanted) return;
  paint_wanted = false;
  // The flag is set only after load_trace() found a valid descriptor, so none is checked here.
  write_step(trace_fd(), "paint");
}
