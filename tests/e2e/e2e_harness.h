// A small harness around Xvfb, the real kelmo binary and xdotool. Every wait
// has a limit; whatever the harness started is killed when its owner goes.
#pragma once

#include <sys/types.h>

#include <QColor>
#include <QImage>
#include <QRect>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace e2e {

// Runs a shell command (bounded by `timeout`), returns its standard output.
std::string run(const std::string& command, int* status = nullptr, int seconds = 10);
std::string quote(const std::string& text);

// Polls `done` until it holds or the time is up.
bool wait_until(const std::function<bool()>& done, int millis);

class Xvfb {
 public:
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  bool ok() const { return display_ >= 0; }
  std::string display() const { return ":" + std::to_string(display_); }

 private:
  pid_t pid_ = -1;
  int display_ = -1;
};

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

class Kelmo {
 public:
  // Starts the program in `cwd` (where its profile lives, and its HOME) on the display.
  Kelmo(const std::string& display, const std::string& cwd, const std::vector<std::string>& args);
  ~Kelmo();
  Kelmo(const Kelmo&) = delete;
  Kelmo& operator=(const Kelmo&) = delete;

  pid_t pid() const { return pid_; }
  // The main frame's X window, once mapped; empty when it never showed.
  const std::string& window() const { return window_; }
  bool running();
  // Waits for the exit; the exit status, or -1 when it did not end in time
  // (the process is then killed) or ended by a signal.
  int wait_exit(int millis);
  // Everything the program wrote to its standard output and error, every run
  // in the same test directory included.
  std::string log() const;

  int visible_windows();
  bool wait_visible_windows(int count, int millis);
  Geometry geometry();

  // Input, each followed by a short settle so the program sees the keys in
  // order under load.
  void key(const std::string& keys);
  void type(const std::string& text);
  void click(int x, int y, int button = 1);

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  bool reaped_ = false;
  std::string log_path_;
  std::string window_;
  std::string display_;
};

// The part of a program's output from its first AddressSanitizer,
// LeakSanitizer or UndefinedBehaviorSanitizer report on; empty when it holds
// none.
std::string sanitizer_report(const std::string& log);

QImage screenshot(const std::string& display);
// Pixels in `area` within `tolerance` (per channel) of `colour`.
int count_colour(const QImage& image, const QRect& area, QColor colour, int tolerance = 24);

// The profile as written by the profile manager: section -> key -> raw value.
using Profile = std::map<std::string, std::map<std::string, std::string>>;
Profile read_profile(const std::string& path);
// A "hex:..." data value as bytes; empty when the value is not data.
std::vector<uint8_t> hex_data(const std::string& value);
std::string hex_text(const std::vector<uint8_t>& bytes);

std::string make_temp_dir();
void remove_tree(const std::string& path);
void write_file(const std::string& path, const std::string& contents);
bool file_exists(const std::string& path);
// Host path /tmp/x as typed into the program: C:\tmp\x.
std::string drive_form(const std::string& host_path);

}  // namespace e2e
