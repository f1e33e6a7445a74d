// A small harness around Xvfb, the real kelmo binary and xdotool. Every wait
// has a limit; whatever the harness started is killed when its owner goes.
#pragma once

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/types.h>

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRect>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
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

// The program started meanwhile reads and copies holes as data: its work on a
// sparse file lasts as long as on a file of data.
struct ReadHoles {
  ReadHoles() { setenv("KELMO_READ_HOLES", "1", 1); }
  ~ReadHoles() { unsetenv("KELMO_READ_HOLES"); }
};
Profile read_profile(const std::string& path);
// A "hex:..." data value as bytes; empty when the value is not data.
std::vector<uint8_t> hex_data(const std::string& value);
std::string hex_text(const std::vector<uint8_t>& bytes);

std::string make_temp_dir();
void remove_tree(const std::string& path);
void write_file(const std::string& path, const std::string& contents);
std::string read_text(const std::string& path);
// The names in a folder, sorted.
std::vector<std::string> names(const std::string& dir);
bool file_exists(const std::string& path);
// Host path /tmp/x as typed into the program: C:\tmp\x.
std::string drive_form(const std::string& host_path);

// Status icon colours: header folder, changed header (orange badge), differs, matches.
inline const QColor HeaderYellow(0xf4, 0xc5, 0x42);
inline const QColor ChangedOrange(0xe6, 0x7e, 0x22);
inline const QColor DiffersRed(0xd6, 0x30, 0x31);
inline const QColor MatchesGreen(0x2e, 0x9e, 0x44);
// Pixels of a colour that make an icon, not a stray edge.
inline constexpr int Enough = 12;

// A user's road: the folders left, right and home (the program's start folder
// and HOME) below a temporary root, a private X server, the program started
// there and driven by keys and clicks. Whatever a test made below the root
// goes when it ends, passed or failed.
class Road : public ::testing::Test {
 protected:
  void SetUp() override;
  // A sanitizer report anywhere in the program's output fails the test, also
  // when the program was only killed; a failed test prints that output.
  void TearDown() override;

  // Starts the program (ending one still running); fails the test when its
  // main window never shows.
  void start(const std::vector<std::string>& args = {});

  QImage shot() { return screenshot(x_->display()); }
  // The two halves of the main window below the directory boxes.
  QRect pane_area(bool left);
  int colour_in_pane(bool left, QColor colour);
  bool wait_colour(bool left, QColor colour, int millis = 8000);
  // Centre of the pixels of a colour in a pane, to click on the icon's row.
  std::optional<QPointF> centre_of(bool left, QColor colour);
  std::optional<QPoint> find_colour(bool left, QColor colour);

  // Opens a menu-bar menu with Alt+letter and waits until it shows.
  void open_menu(const std::string& alt_key);
  // Picks an item; the menu must close.
  void choose(const std::string& alt_key, const std::string& item);
  // For items that open a window of their own: the count of windows says nothing then.
  void choose_opening(const std::string& alt_key, const std::string& item);
  // Keys typed into an open menu, which must close after the last.
  void menu_keys(const std::string& alt_key, const std::vector<std::string>& keys);
  // Items of the Files menu that keep it open (the "on ..." toggles), then Escape.
  void files_toggles(const std::vector<std::string>& keys);

  // Tab from the main window into the left box and confirm (typing the text
  // first, unless empty); the focus is then in the left pane: Tab back to the
  // main window, Tab into the right box, the same there.
  void confirm_both(const std::string& left_text, const std::string& right_text, int millis = 8000);
  // Both folders typed into the boxes, or, without typing, as the boxes hold them.
  void load_both(bool type_dirs = true);
  // A click into the right box's text, as a user reaches it, and a folder typed over it.
  void right_box_loads(const std::string& dir);
  // Compare Left (first turning "on name" on, as nothing is compared at the
  // start); the left pane must show a differing and a matching file.
  void compare_left(bool name_first = true);

  // Selects the left file whose icon has this colour (the first found) and
  // opens the popup menu with Shift+F10, or a right click on the record.
  // Gives the number of windows shown before the menu opened, -1 when no
  // such icon was found or no menu opened.
  int open_popup_on(QColor icon, bool right_click = false);
  // Picks a popup item for the differing file (the one red icon); the menu must close.
  void popup_on_differing(const std::string& item, bool right_click = false);

  void quit_and_expect_zero();
  // A window that took the focus (help, a question) leaves it: keys go to the main window.
  void focus_main();
  bool window_shown(const std::string& title);
  bool window_named(const std::string& title, bool visible, int millis = 8000);

  std::string root_, left_, right_, home_;
  std::unique_ptr<Xvfb> x_;
  std::unique_ptr<Kelmo> k_;
};

}  // namespace e2e
