// A large folder as a user meets it: the real program under the X display of
// DISPLAY, keys pressed through XTest, each figure timed from the key event to
// the changed screen.
//   kelmo_bench_scale make DIR COUNT
//       makes DIR with COUNT empty files, modification times spread over a year
//   kelmo_bench_scale [--find] RUNS PROGRAM DIR_A DIR_B COUNT
//       RUNS times: starts PROGRAM with a fresh profile (its home is a new
//       folder under the current directory), types DIR_A into the left box and
//       times Enter to the listing painted, then Down and Ctrl+End, loads DIR_B
//       on the right, Compare Left (name only) to the marks painted, and the
//       re-sort by date and back by name. Prints "name value" lines, medians in
//       milliseconds, and the parts of the first load from the program's trace
//       (KELMO_TRACE_LOAD). With --find, each run of the program follows a
//       run of `find DIR_A -maxdepth 1 -printf '%s %T@ %f\n'` (its output
//       thrown away), so that both meet the same load; prints find_ms and
//       enter_over_find, the median of each pair's ratio.
//   kelmo_bench_scale tree RUNS PROGRAM DIR COUNT
//       the same with "with subfolders" turned on first (Files menu, its key
//       letter b): Enter to DIR's tree listing (COUNT files) painted, and the
//       parts of the load; nothing after it.
//
// When the screen changed: the program's window reports its drawing through
// XDamage, so the benchmark sleeps until something is drawn and only then
// reads the pane's pixels from the screen (XShm) to see whether the change is
// the one awaited. The time is the arrival of that damage event: the moment
// the X server had the new pixels. No polling loop competes with the program
// for the two cores.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench_util.h"

namespace {

using bench::Clock;
using bench::median;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

int make_folder(const char* dir, long count) {
  const int d = mkdir(dir, 0755) == 0 ? open(dir, O_RDONLY | O_DIRECTORY) : -1;
  if (d < 0) {
    perror(dir);
    return 1;
  }
  const long base = 1700000000;
  for (long i = 0; i < count; ++i) {
    char name[32];
    snprintf(name, sizeof name, "file%07ld.dat", i);
    const int fd = openat(d, name, O_CREAT | O_WRONLY | O_EXCL, 0644);
    if (fd < 0) {
      perror(name);  // tmpfs may run out of inodes
      close(d);
      return 1;
    }
    // A time unrelated to the name, so the order by date is another one.
    const timespec t = {base + (i * 7919) % (365L * 86400), 0};
    const timespec times[2] = {t, t};
    futimens(fd, times);
    close(fd);
  }
  close(d);
  return 0;
}

struct Area {
  int x = 0, y = 0, width = 0, height = 0;
};

struct Rgb {
  int r, g, b;
};
const Rgb HeaderYellow{0xf4, 0xc5, 0x42};
const Rgb MatchesGreen{0x2e, 0x9e, 0x44};

// The program's window may be gone before its damage object is destroyed.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

class Screen {
 public:
  bool open() {
    XSetErrorHandler(ignore_x_error);
    // Right after a large run the server may be slow to take a connection.
    for (int i = 0; i < 20 && !display_; ++i) {
      display_ = XOpenDisplay(nullptr);
      if (!display_) usleep(500000);
    }
    if (!display_) {
      fprintf(stderr, "no X display\n");
      return false;
    }
    int ev = 0, err = 0, major = 0, minor = 0;
    if (!XDamageQueryExtension(display_, &damage_event_, &err)) return false;
    if (!XTestQueryExtension(display_, &ev, &err, &major, &minor)) return false;
    if (!XShmQueryExtension(display_)) return false;
    root_ = DefaultRootWindow(display_);
    XSelectInput(display_, root_, SubstructureNotifyMask);
    const int screen = DefaultScreen(display_);
    const int w = DisplayWidth(display_, screen);
    const int h = DisplayHeight(display_, screen);
    image_ = XShmCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen), ZPixmap,
                             nullptr, &shm_, w, h);
    if (!image_) return false;
    shm_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * h, IPC_CREAT | 0600);
    if (shm_.shmid < 0) return false;
    shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    shm_.readOnly = False;
    XShmAttach(display_, &shm_);
    XSync(display_, False);
    shmctl(shm_.shmid, IPC_RMID, nullptr);
    return true;
  }
  ~Screen() {
    if (damage_) XDamageDestroy(display_, damage_);
    if (image_) {
      XShmDetach(display_, &shm_);
      XDestroyImage(image_);
      shmdt(shm_.shmaddr);
    }
    if (display_) XCloseDisplay(display_);
  }

  // The first top-level window of at least 400 x 300 pixels mapped from now on.
  bool wait_main_window(double seconds) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    while (Clock::now() < end) {
      XEvent e;
      if (!next_event(&e, end)) break;
      if (e.type != MapNotify || e.xmap.event != root_) continue;
      XWindowAttributes a{};
      if (!XGetWindowAttributes(display_, e.xmap.window, &a) || a.width < 400 || a.height < 300) continue;
      window_ = e.xmap.window;
      damage_ = XDamageCreate(display_, window_, XDamageReportNonEmpty);
      return true;
    }
    return false;
  }

  Area window_area() {
    XWindowAttributes a{};
    XGetWindowAttributes(display_, window_, &a);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window_, root_, 0, 0, &x, &y, &child);
    return {x, y, a.width, a.height};
  }

  // Waits for a window mapped on the root (a menu opening).
  bool wait_map(double seconds) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    XEvent e;
    while (next_event(&e, end)) {
      if (e.type == MapNotify && e.xmap.event == root_ && e.xmap.window != window_) return true;
      if (e.type == damage_event_ + XDamageNotify) XDamageSubtract(display_, damage_, None, None);
    }
    return false;
  }

  // Until nothing was drawn for `quiet` ms (at most `seconds`).
  void settle(int quiet, double seconds = 30) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    while (Clock::now() < end) {
      const Clock::time_point until = std::min(end, Clock::now() + std::chrono::milliseconds(quiet));
      XEvent e;
      bool drawn = false;
      while (next_event(&e, until)) {
        if (e.type == damage_event_ + XDamageNotify) {
          XDamageSubtract(display_, damage_, None, None);
          drawn = true;
          break;
        }
      }
      if (!drawn) return;
    }
  }

  const XImage* grab(const Area&) {
    XShmGetImage(display_, root_, image_, 0, 0, AllPlanes);
    return image_;
  }
  std::vector<uint32_t> pixels(const Area& a) {
    grab(a);
    std::vector<uint32_t> out;
    out.reserve(static_cast<size_t>(a.width) * a.height);
    for (int y = a.y; y < a.y + a.height; ++y)
      for (int x = a.x; x < a.x + a.width; ++x) out.push_back(static_cast<uint32_t>(XGetPixel(image_, x, y)));
    return out;
  }
  int count_colour(const Area& a, Rgb c, int tolerance = 24) {
    grab(a);
    int n = 0;
    for (int y = a.y; y < a.y + a.height; ++y)
      for (int x = a.x; x < a.x + a.width; ++x) {
        const unsigned long p = XGetPixel(image_, x, y);
        const int r = static_cast<int>((p >> 16) & 0xff), g = static_cast<int>((p >> 8) & 0xff),
                  b = static_cast<int>(p & 0xff);
        if (std::abs(r - c.r) <= tolerance && std::abs(g - c.g) <= tolerance && std::abs(b - c.b) <= tolerance) ++n;
      }
    return n;
  }

  // Milliseconds from t0 to the damage event after which `done` first held;
  // -1 when it did not within `seconds`.
  double wait_drawn(Clock::time_point t0, const std::function<bool()>& done, double seconds) {
    const Clock::time_point end = t0 + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    XEvent e;
    while (next_event(&e, end)) {
      if (e.type != damage_event_ + XDamageNotify) continue;
      const Clock::time_point at = Clock::now();
      // Drawing from now on reports again.
      XDamageSubtract(display_, damage_, None, None);
      if (done()) return ms_between(t0, at);
    }
    return -1;
  }

  void key(KeySym sym, unsigned mods = 0) {
    const KeyCode code = XKeysymToKeycode(display_, sym);
    bool shift = (mods & ShiftMask) != 0;
    if (XkbKeycodeToKeysym(display_, code, 0, 0) != sym && XkbKeycodeToKeysym(display_, code, 0, 1) == sym) shift = true;
    std::vector<KeyCode> held;
    if (shift) held.push_back(XKeysymToKeycode(display_, XK_Shift_L));
    if (mods & ControlMask) held.push_back(XKeysymToKeycode(display_, XK_Control_L));
    if (mods & Mod1Mask) held.push_back(XKeysymToKeycode(display_, XK_Alt_L));
    for (KeyCode k : held) XTestFakeKeyEvent(display_, k, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    for (auto it = held.rbegin(); it != held.rend(); ++it) XTestFakeKeyEvent(display_, *it, False, CurrentTime);
    XFlush(display_);
  }

  void type(const std::string& text) {
    for (char c : text) {
      KeySym sym = NoSymbol;
      if (c == '\\') sym = XK_backslash;
      else if (c == ':') sym = XK_colon;
      else if (c == '.') sym = XK_period;
      else if (c == '_') sym = XK_underscore;
      else if (c == '-') sym = XK_minus;
      else if (c == '/') sym = XK_slash;
      else sym = static_cast<KeySym>(static_cast<unsigned char>(c));
      key(sym);
      XSync(display_, False);
      usleep(3000);
    }
  }

 private:
  bool next_event(XEvent* e, Clock::time_point end) {
    for (;;) {
      if (XPending(display_)) {
        XNextEvent(display_, e);
        return true;
      }
      const double left = ms_between(Clock::now(), end);
      if (left <= 0) return false;
      pollfd p{ConnectionNumber(display_), POLLIN, 0};
      poll(&p, 1, static_cast<int>(std::min(left, 1000.0)) + 1);
    }
  }

  Display* display_ = nullptr;
  Window root_ = 0;
  Window window_ = 0;
  Damage damage_ = 0;
  int damage_event_ = 0;
  XImage* image_ = nullptr;
  XShmSegmentInfo shm_{};
};

long rss_kib(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
  FILE* f = fopen(path, "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  while (fgets(line, sizeof line, f))
    if (sscanf(line, "VmRSS: %ld", &kib) == 1) break;
  fclose(f);
  return kib;
}

std::string drive_form(const std::string& path) {
  std::string out = "C:";
  for (char c : path) out += c == '/' ? '\\' : c;
  return out;
}

// The trace's steps, in milliseconds after t0 (the benchmark's clock and the
// trace's are both CLOCK_MONOTONIC).
std::map<std::string, double> read_trace(const std::string& path, Clock::time_point t0) {
  std::map<std::string, double> steps;
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return steps;
  const double base = std::chrono::duration<double, std::milli>(t0.time_since_epoch()).count();
  char line[128];
  while (fgets(line, sizeof line, f)) {
    char* space = strrchr(line, ' ');
    if (!space) continue;
    *space = '\0';
    // The first of each step after the key: later keys and loads follow it.
    if (!steps.count(line)) steps[line] = strtoll(space + 1, nullptr, 10) / 1e6 - base;
  }
  fclose(f);
  return steps;
}

// Set by the tree mode: the option is turned on before the load, and the run
// ends after it.
bool TreeListing = false;

struct Figures {
  std::map<std::string, std::vector<double>> values;
  void add(const std::string& name, double v) {
    if (v >= 0) values[name].push_back(v);
  }
};

bool one_run(const std::string& program, const std::string& dir_a, const std::string& dir_b, long files,
             Figures* out) {
  char home_template[] = "scale.XXXXXX";
  const char* home = mkdtemp(home_template);
  if (!home) return false;
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return false;
  const std::string full_home = std::string(cwd) + "/" + home;
  const std::string trace = full_home + "/trace";

  Screen screen;
  if (!screen.open()) {
    fprintf(stderr, "no X display with XDamage, XTest and XShm\n");
    rmdir(full_home.c_str());
    return false;
  }
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    if (chdir(full_home.c_str()) != 0) _exit(126);
    const int null = ::open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    setenv("HOME", full_home.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("KELMO_TRACE_LOAD", trace.c_str(), 1);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  bool ok = screen.wait_main_window(20);
  Area win = ok ? screen.window_area() : Area{};
  // The two halves of the window below the directory boxes.
  const Area left{win.x, win.y + 50, win.width / 2, win.height - 50};
  const Area right{win.x + win.width / 2, win.y + 50, win.width / 2, win.height - 50};
  const double limit = 20 + files / 5000.0;

  auto listing_shown = [&](const Area& a) {
    return [&screen, a] { return screen.count_colour(a, HeaderYellow) >= 20; };
  };
  auto changed_from = [&screen](const Area& a, std::vector<uint32_t> before) {
    return [&screen, a, before = std::move(before)] { return screen.pixels(a) != before; };
  };
  // Enter in a box whose text is typed: to the listing painted in `pane`.
  auto load = [&](const std::string& dir, const Area& pane, const char* name) {
    screen.type(drive_form(dir));
    screen.settle(300);
    if (truncate(trace.c_str(), 0) != 0) { /* not started yet: the program makes it */ }
    const long rss0 = rss_kib(child);
    const Clock::time_point t0 = Clock::now();
    screen.key(XK_Return);
    const double took = screen.wait_drawn(t0, listing_shown(pane), limit);
    if (took < 0) {
      fprintf(stderr, "%s: the listing never showed\n", name);
      return false;
    }
    out->add(std::string(name) + "_ms", took);
    screen.settle(500);
    out->add(std::string(name) + "_rss_bytes_per_file", (rss_kib(child) - rss0) * 1024.0 / files);
    const auto steps = read_trace(trace, t0);
    auto at = [&steps](const char* s) { auto it = steps.find(s); return it == steps.end() ? -1.0 : it->second; };
    auto part = [&](const char* key, double from, double to) {
      if (from >= 0 && to >= from) out->add(std::string(name) + "_part_" + key, to - from);
    };
    part("key_event", 0, at("key"));
    part("key_to_load", at("key"), at("load"));
    part("load_to_scan", at("load"), at("scan start"));
    part("scan", at("scan start"), at("scan end"));
    part("scan_to_clear", at("scan end"), at("clear start"));
    part("clear", at("clear start"), at("clear end"));
    part("clear_to_prepare", at("clear end"), at("prepare start"));
    part("prepare", at("prepare start"), at("prepare end"));
    part("prepare_to_fill", at("prepare end"), at("fill start"));
    part("fill", at("fill start"), at("fill end"));
    part("fill_to_paint", at("fill end"), at("paint"));
    part("paint_to_screen", at("paint"), took);
    return true;
  };
  auto timed_key = [&](KeySym sym, unsigned mods, const Area& pane, const char* name) {
    auto done = changed_from(pane, screen.pixels(pane));
    const Clock::time_point t0 = Clock::now();
    screen.key(sym, mods);
    const double took = screen.wait_drawn(t0, done, limit);
    if (took < 0) fprintf(stderr, "%s: the view never changed\n", name);
    out->add(std::string(name) + "_ms", took);
    screen.settle(300);
    return took >= 0;
  };
  // A menu item: Alt+letter opens the menu; the item's key is timed. A check
  // item leaves its menu open (close): Escape closes it afterwards.
  auto timed_item = [&](KeySym menu, KeySym item, const std::function<bool()>& done, const char* name,
                        bool close = false) {
    screen.key(menu, Mod1Mask);
    if (!screen.wait_map(10)) {
      fprintf(stderr, "%s: the menu did not open\n", name);
      return false;
    }
    screen.settle(200);
    const Clock::time_point t0 = Clock::now();
    screen.key(item);
    const double took = screen.wait_drawn(t0, done, limit);
    if (took < 0) fprintf(stderr, "%s: the view never changed\n", name);
    out->add(std::string(name) + "_ms", took);
    if (close) screen.key(XK_Escape);
    screen.settle(500);
    return took >= 0;
  };

  if (ok && TreeListing) {
    screen.settle(800);
    screen.key(XK_f, Mod1Mask);
    ok = screen.wait_map(10);
    screen.settle(200);
    screen.key(XK_b);
    screen.key(XK_Escape);
    screen.settle(300);
    screen.key(XK_Escape);  // the menu bar leaves its keyboard mode
  }
  if (ok) {
    screen.settle(800);
    screen.key(XK_Tab);
    ok = load(dir_a, left, "enter");
  }
  if (TreeListing) goto finish;
  if (ok) ok = timed_key(XK_Down, 0, left, "down");
  if (ok) ok = timed_key(XK_End, ControlMask, left, "ctrl_end");
  if (ok) {
    // Back to the main window, on to the right box.
    screen.key(XK_Tab);
    screen.settle(200);
    screen.key(XK_Tab);
    screen.settle(200);
    ok = load(dir_b, right, "enter_right");
  }
  if (ok) {
    // Compare on name: nothing is compared in a fresh profile.
    screen.key(XK_f, Mod1Mask);
    ok = screen.wait_map(10);
    screen.settle(200);
    screen.key(XK_n);
    screen.key(XK_Escape);
    screen.settle(300);
  }
  if (ok) ok = timed_item(XK_d, XK_l, [&] { return screen.count_colour(left, MatchesGreen) >= 20; }, "compare_left");
  if (ok) ok = timed_item(XK_d, XK_d, changed_from(right, screen.pixels(right)), "sort_date", true);
  if (ok) ok = timed_item(XK_d, XK_n, changed_from(right, screen.pixels(right)), "sort_name", true);

finish:
  kill(child, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100 && waitpid(child, &status, WNOHANG) == 0; ++i) usleep(50000);
  if (waitpid(child, &status, WNOHANG) == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  std::string rm = "rm -rf '" + full_home + "'";
  if (system(rm.c_str()) != 0) fprintf(stderr, "could not remove %s\n", full_home.c_str());
  return ok;
}

// Wall-clock milliseconds of find listing dir, as the reference lists it;
// -1 when it fails.
double time_find(const std::string& dir) {
  const Clock::time_point t0 = Clock::now();
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    execlp("find", "find", dir.c_str(), "-maxdepth", "1", "-printf", "%s %T@ %f\n", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return ms_between(t0, Clock::now());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "make") == 0) return make_folder(argv[2], atol(argv[3]));
  const bool with_find = argc > 1 && strcmp(argv[1], "--find") == 0;
  if (with_find) {
    --argc;
    ++argv;
  }
  if (argc == 6 && strcmp(argv[1], "tree") == 0) {
    TreeListing = true;
    // The same run with the one tree: the right box is never loaded.
    argv[1] = argv[2];
    argv[2] = argv[3];
    argv[3] = argv[4];
  }
  if (argc != 6) {
    fprintf(stderr, "usage: %s make DIR COUNT | %s [--find] RUNS PROGRAM DIR_A DIR_B COUNT\n", argv[0], argv[0]);
    return 2;
  }
  const int runs = atoi(argv[1]);
  const long files = atol(argv[5]);
  Figures figures;
  int done = 0;
  // A run that fails (the display, a key lost) is tried again, twice as many at most.
  for (int tried = 0; tried < 2 * runs && done < runs; ++tried) {
    double find_ms = -1;
    if (with_find) {
      // Once untimed, so the first pair does not pay for a cold cache alone.
      if (tried == 0) time_find(argv[3]);
      find_ms = time_find(argv[3]);
      if (find_ms < 0) {
        fprintf(stderr, "find failed on %s\n", argv[3]);
        return 1;
      }
    }
    auto enters = [&figures] {
      const auto it = figures.values.find("enter_ms");
      return it == figures.values.end() ? size_t{0} : it->second.size();
    };
    const size_t before = enters();
    if (!one_run(argv[2], argv[3], argv[4], files, &figures)) continue;
    ++done;
    if (with_find) {
      figures.add("find_ms", find_ms);
      if (enters() > before) figures.add("enter_over_find", figures.values["enter_ms"].back() / find_ms);
    }
  }
  for (const auto& [name, values] : figures.values) printf("%s %.2f\n", name.c_str(), median(values));
  printf("runs_completed %d\n", done);
  return done == runs ? 0 : 1;
}
