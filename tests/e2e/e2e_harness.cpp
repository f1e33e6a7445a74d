/*
 * Drives the program under test from outside, as a user would: it starts a private X server,
 * launches the binary on that display, and sends keys and clicks through xdotool. Xvfb must come
 * up first, because its display string goes into Kelmo's constructor and into screenshot. Both
 * classes fork their child, keep its pid and end it through the same stop helper. The rest
 * supports checks on the outcome: pixel counts in screenshots, profile files read back, and small
 * file utilities on temporary folders.
 */
#include "e2e_harness.h"

#include "../support/owned_dirs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

void settle(int millis) { std::this_thread::sleep_for(std::chrono::milliseconds(millis)); }

// Polls with WNOHANG, as waitpid itself has no time limit. True means this call collected the
// child and filled status; false means the time ran out or waitpid failed, for instance because
// the child was collected before. With millis 0 it looks once and does not sleep.
bool reap(pid_t pid, int* status, int millis) {
  const auto end = Clock::now() + std::chrono::milliseconds(millis);
  for (;;) {
    const pid_t r = waitpid(pid, status, WNOHANG);
    if (r == pid || r < 0) return r == pid;
    if (Clock::now() >= end) return false;
    settle(20);
  }
}

void stop(pid_t pid) {
  // A pid of 0 or -1 would make kill signal the process group or every process it may reach. -1 is
  // what pid_ holds before a fork and after a failed one.
  if (pid <= 0) return;
  int status = 0;
  kill(pid, SIGTERM);
  if (!reap(pid, &status, 2000)) {
    kill(pid, SIGKILL);
    reap(pid, &status, 2000);
  }
}

}  // namespace

// Single-quotes text for the shell. A quote inside closes the string, adds an escaped quote and
// opens it again: it's becomes 'it'\''s'.
std::string quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string run(const std::string& command, int* status, int seconds) {
  // timeout executes its argument as a program, so a command that needs a variable has to begin
  // with env; a bare assignment would be taken for the program's name. When the limit passes it
  // sends SIGTERM, then SIGKILL two seconds later.
  const std::string bounded = "timeout -k 2 " + std::to_string(seconds) + " " + command + " 2>/dev/null";
  FILE* p = popen(bounded.c_str(), "r");
  if (!p) {
    if (status) *status = -1;
    return {};
  }
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

bool wait_until(const std::function<bool()>& done, int millis) {
  const auto end = Clock::now() + std::chrono::milliseconds(millis);
  for (;;) {
    // The condition is tested before the clock, so it is tried at least once and once more after
    // the last sleep, even if that sleep overran the limit.
    if (done()) return true;
    if (Clock::now() >= end) return false;
    settle(100);
  }
}

// ---------------------------------------------------------------------------

Xvfb::Xvfb() {
  int fds[2];
  // Leaving here keeps pid_ and display_ at -1: ok() is false and the destructor has nothing to
  // stop.
  if (pipe(fds) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    close(fds[0]);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    const std::string fd = std::to_string(fds[1]);
    execl(KELMO_XVFB, "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
          "-noreset", "-ardelay", "30000", static_cast<char*>(nullptr));
    // _exit skips the exit handlers and static destructors the child inherited from the test
    // process, which must run in the parent alone.
    _exit(127);
  }
  // With the parent's write end closed, a server that dies early shows as end of file on the pipe
  // instead of using up the whole wait.
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    return;
  }
  // Auto-repeat is pushed out of reach: on a loaded machine a key release can
  // come late enough to repeat the key. The server writes its display number
  // once it accepts connections.
  std::string number;
  const auto end = Clock::now() + std::chrono::seconds(15);
  while (Clock::now() < end) {
    // Short slices let the loop look at its deadline again; a timeout or an interrupted poll just
    // goes round once more.
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char c;
    const ssize_t n = read(fds[0], &c, 1);
    if (n <= 0) break;
    if (c == '\n') break;
    number += c;
  }
  close(fds[0]);
  // The bytes 9, 9 and a line feed give display 99. No digits at all leaves -1, so ok() reports
  // the failure.
  if (!number.empty()) display_ = std::atoi(number.c_str());
}

Xvfb::~Xvfb() { stop(pid_); }

// ---------------------------------------------------------------------------

Kelmo::Kelmo(const std::string& display, const std::string& cwd, const std::vector<std::string>& args)
    : log_path_(cwd + "/../kelmo.log"), display_(display) {
  const char* exe = std::getenv("KELMO_E2E_EXE");
  if (!exe || !*exe) exe = KELMO_EXE;
  pid_ = fork();
  if (pid_ == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    // Both output streams share this descriptor, and appending keeps the output of earlier runs in
    // the same test directory.
    const int log = open(log_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(log, 1);
    dup2(log, 2);
    setenv("DISPLAY", display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("HELP");
    // Deleted files go to the trash of the test's own home, never the tester's.
    setenv("HOME", cwd.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    // Settings too: a profile not in the start folder goes to the test's home.
    unsetenv("XDG_CONFIG_HOME");
#ifdef KELMO_E2E_LSAN_SUPP
    // A sanitizer build checks the program for leaks at its exit, whatever the
    // caller chose for itself; leaks of the system libraries listed in the
    // suppressions file are theirs, not ours. Later flags win.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const char* lsan = std::getenv("LSAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=1").c_str(), 1);
    setenv("LSAN_OPTIONS", (std::string(lsan ? lsan : "") + ":suppressions=" KELMO_E2E_LSAN_SUPP).c_str(), 1);
#endif
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe, argv.data());
    _exit(127);
  }
  // --sync blocks until a matching window is visible, and the 20 second limit ends that wait. No
  // match leaves window_ empty; of several ids the first is taken.
  const std::string found =
      run("env DISPLAY=" + display_ + " xdotool search --sync --onlyvisible --name '^Directory Comparison$'", nullptr,
          20);
  std::istringstream in(found);
  in >> window_;
  settle(300);
}

Kelmo::~Kelmo() {
  // Once collected, the pid may belong to another process, so it must not be signalled again.
  if (!reaped_) stop(pid_);
}

bool Kelmo::running() {
  if (reaped_) return false;
  // A child found dead here is collected for good; its status stays in status_ for a later
  // wait_exit, which then returns at once.
  if (reap(pid_, &status_, 0)) reaped_ = true;
  return !reaped_;
}

int Kelmo::wait_exit(int millis) {
  if (!reaped_ && reap(pid_, &status_, millis)) reaped_ = true;
  if (!reaped_) {
    stop(pid_);
    reaped_ = true;
    return -1;
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

std::string Kelmo::log() const {
  std::ifstream in(log_path_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int Kelmo::visible_windows() {
  const std::string out =
      run("env DISPLAY=" + display_ + " xdotool search --onlyvisible --pid " + std::to_string(pid_));
  int n = 0;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) ++n;
  return n;
}

bool Kelmo::wait_visible_windows(int count, int millis) {
  return wait_until([&] { return visible_windows() == count; }, millis);
}

Geometry Kelmo::geometry() {
  Geometry g;
  if (window_.empty()) return g;
  // The --shell form prints one assignment per line: WIDTH=800 splits at the equals sign into the
  // key WIDTH and the value 800. Without a window or on failure the fields stay 0.
  const std::string out = run("env DISPLAY=" + display_ + " xdotool getwindowgeometry --shell " + window_);
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string k = line.substr(0, eq);
    const int v = std::atoi(line.c_str() + eq + 1);
    if (k == "X") g.x = v;
    else if (k == "Y") g.y = v;
    else if (k == "WIDTH") g.width = v;
    else if (k == "HEIGHT") g.height = v;
  }
  return g;
}

// keys is passed unquoted on purpose of its form: names separated by spaces reach xdotool as
// separate arguments and are pressed in turn.
void Kelmo::key(const std::string& keys) {
  run("env DISPLAY=" + display_ + " xdotool key --delay 60 " + keys);
  settle(250);
}

void Kelmo::type(const std::string& text) {
  // The -- lets text begin with a dash. The longer limit leaves room for the 30 ms delay per
  // character.
  run("env DISPLAY=" + display_ + " xdotool type --delay 30 -- " + quote(text), nullptr, 30);
  settle(250);
}

void Kelmo::click(int x, int y, int button) {
  // No --sync: it waits for a motion that never comes when the pointer is
  // already there.
  run("env DISPLAY=" + display_ + " xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
      " sleep 0.2 click " + std::to_string(button));
  settle(300);
}

std::string sanitizer_report(const std::string& log) {
  // npos is the largest size_t, so taking the minimum ignores marks that were not found and yields
  // the earliest one present.
  size_t first = std::string::npos;
  for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
    first = std::min(first, log.find(mark));
  if (first == std::string::npos) return {};
  // Goes back to the start of the line, keeping what stands before the mark, such as a process
  // number or source position.
  const size_t line = log.rfind('\n', first);
  return log.substr(line == std::string::npos ? 0 : line + 1);
}

// ---------------------------------------------------------------------------

QImage screenshot(const std::string& display) {
  // A folder of the process's: a test killed while a shot is taken leaves none.
  static const std::string shots = owned_dirs::make("/tmp/kelmo-e2e-shots-XXXXXX");
  if (shots.empty()) return {};
  std::string name = shots + "/shot-XXXXXX";
  // mkstemp reserves a unique name by creating an empty file; the picture goes beside it under
  // that name plus .png, so both have to be removed.
  const int fd = mkstemp(name.data());
  if (fd < 0) return {};
  close(fd);
  const std::string png = name + ".png";
  run("env DISPLAY=" + display + " import -window root " + quote(png), nullptr, 20);
  QImage image(QString::fromStdString(png));
  std::remove(name.c_str());
  std::remove(png.c_str());
  // count_colour reads scan lines as QRgb, which needs this 32-bit format. A failed shot stays a
  // null image, in which it counts 0 pixels.
  return image.convertToFormat(QImage::Format_RGB32);
}

int count_colour(const QImage& image, const QRect& area, QColor colour, int tolerance) {
  const QRect r = area.intersected(image.rect());
  int n = 0;
  for (int y = r.top(); y <= r.bottom(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = r.left(); x <= r.right(); ++x) {
      // With tolerance 24, a red of 214 accepts 190 to 238; all three channels must fit.
      const QRgb p = line[x];
      if (std::abs(qRed(p) - colour.red()) <= tolerance && std::abs(qGreen(p) - colour.green()) <= tolerance &&
          std::abs(qBlue(p) - colour.blue()) <= tolerance)
        ++n;
    }
  }
  return n;
}

// ---------------------------------------------------------------------------

Profile read_profile(const std::string& path) {
  Profile p;
  std::ifstream in(path);
  std::string line, section;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      const auto end = line.find(']');
      section = end == std::string::npos ? std::string() : line.substr(1, end - 1);
      continue;
    }
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    auto trim = [](std::string s) {
      const auto a = s.find_first_not_of(" \t");
      const auto b = s.find_last_not_of(" \t");
      return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
    };
    const std::string key = trim(line.substr(0, eq));
    // The first of duplicate keys wins. Keys ahead of any section header are filed under the empty
    // section name.
    if (!p[section].count(key)) p[section][key] = trim(line.substr(eq + 1));
  }
  return p;
}

std::vector<uint8_t> hex_data(const std::string& value) {
  std::vector<uint8_t> out;
  if (value.rfind("hex:", 0) != 0) return out;
  const std::string digits = value.substr(4);
  // An odd number of digits cannot form whole bytes and gives an empty result; hex:0aff gives 10
  // and 255.
  if (digits.size() % 2) return {};
  for (size_t i = 0; i < digits.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

std::string hex_text(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out = "hex:";
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string make_temp_dir() { return owned_dirs::make("/tmp/kelmo-e2e-XXXXXX"); }

void remove_tree(const std::string& path) {
  std::error_code ec;
  // The prefix, the same one make_temp_dir uses, keeps a wrong or empty path from deleting
  // anything else. Errors land in ec and are ignored.
  if (path.rfind("/tmp/kelmo-e2e-", 0) == 0) std::filesystem::remove_all(path, ec);
}

void write_file(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary);
  out << contents;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // directory_iterator gives no particular order; sorting lets tests compare the list directly.
  std::sort(out.begin(), out.end());
  return out;
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

std::string drive_form(const std::string& host_path) {
  std::string out = "C:";
  for (char c : host_path) out += c == '/' ? '\\' : c;
  return out;
}

}  // namespace e2e
