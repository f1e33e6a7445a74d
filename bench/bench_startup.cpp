// Start-up time to the first window: starts a program under the X display of
// DISPLAY, in the current directory, and waits for its first top-level window
// to be mapped, RUNS times; prints the median wall and processor time (the
// program's own, from its exit accounting) in milliseconds.
//   kelmo_bench_startup RUNS PROGRAM [ARGS...]
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_util.h"

using bench::median;

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s RUNS PROGRAM [ARGS...]\n", argv[0]);
    return 2;
  }
  int runs = atoi(argv[1]);
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    fprintf(stderr, "no X display\n");
    return 1;
  }
  Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, True);
  std::vector<double> walls, cpus;
  for (int run = 0; run < runs; ++run) {
    XSync(display, True);
    auto t0 = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
      execvp(argv[2], argv + 2);
      _exit(127);
    }
    bool mapped = false;
    while (!mapped) {
      XEvent e;
      XNextEvent(display, &e);
      if (e.type == MapNotify && e.xmap.event == root) mapped = true;
    }
    double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    kill(child, SIGTERM);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    double cpu = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                 (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    walls.push_back(wall);
    cpus.push_back(cpu);
  }
  printf("startup_ms %.1f\n", median(walls));
  printf("startup_cpu_ms %.1f\n", median(cpus));
  XCloseDisplay(display);
  return 0;
}
