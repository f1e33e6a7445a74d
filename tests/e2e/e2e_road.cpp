/*
 * Gives each test its own folder tree, X server and program, and builds user-level steps from
 * keys, clicks and screenshots. The program is judged only by what shows: a menu by the window
 * count rising by one and falling back, a result by icon colours in one half of the window. SetUp
 * and then start must have run before a step uses k_. The void steps fail with fatal assertions
 * that leave only the step itself, so callers wrap them in ASSERT_NO_FATAL_FAILURE.
 */
#include <sys/stat.h>

#include <cstdio>

#include "e2e_harness.h"

namespace e2e {

void Road::SetUp() {
  root_ = make_temp_dir();
  ASSERT_FALSE(root_.empty());
  left_ = root_ + "/left";
  right_ = root_ + "/right";
  home_ = root_ + "/home";
  for (const std::string& d : {left_, right_, home_}) ASSERT_EQ(mkdir(d.c_str(), 0755), 0) << d;
  x_ = std::make_unique<Xvfb>();
  ASSERT_TRUE(x_->ok()) << "Xvfb did not start within 15 s";
}

void Road::TearDown() {
  // TearDown also runs after a failed SetUp or a test that never called start, when there is no
  // program.
  if (k_) {
    // Ends a program still running at once, so that the log read next is complete.
    k_->wait_exit(0);
    const std::string log = k_->log();
    const std::string report = sanitizer_report(log);
    if (!report.empty()) ADD_FAILURE() << "sanitizer report in the program's output: " << report.substr(0, report.find('\n'));
    // Comes after the report check, so a sanitizer report alone also prints the output.
    if (HasFailure()) std::fprintf(stderr, "program output:\n%s\n", log.c_str());
  }
  k_.reset();
  x_.reset();
  remove_tree(root_);
}

void Road::start(const std::vector<std::string>& args) {
  // The old program must be gone before the new one is constructed, or the search for the main
  // window could find the old window.
  k_.reset();
  k_ = std::make_unique<Kelmo>(x_->display(), home_, args);
  ASSERT_FALSE(k_->window().empty()) << "main window \"Directory Comparison\" never showed\n" << k_->log();
}

QRect Road::pane_area(bool left) {
  const Geometry g = k_->geometry();
  const int half = g.width / 2;
  // A window at 100,20 of 801 by 600 has halves of 400: the right pane starts at 500,70 and is 400
  // by 550.
  return QRect(left ? g.x : g.x + half, g.y + 50, half, g.height - 50);
}

int Road::colour_in_pane(bool left, QColor colour) { return count_colour(shot(), pane_area(left), colour); }

bool Road::wait_colour(bool left, QColor colour, int millis) {
  // Each poll takes a new screenshot and asks for the geometry again, so a moved or resized window
  // is followed.
  return wait_until([&] { return colour_in_pane(left, colour) >= Enough; }, millis);
}

// Averages all matching pixels, so the point lies on an icon only when the pane holds one icon of
// that colour: two at heights 100 and 140 would give 120.
std::optional<QPointF> Road::centre_of(bool left, QColor colour) {
  const QImage img = shot();
  const QRect r = pane_area(left).intersected(img.rect());
  double sx = 0, sy = 0;
  long n = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (count_colour(img, QRect(x, y, 1, 1), colour) == 1) {
        sx += x;
        sy += y;
        ++n;
      }
  // Rejects stray edge pixels and also keeps the division below from meeting a zero count.
  if (n < Enough) return std::nullopt;
  return QPointF(sx / static_cast<double>(n), sy / static_cast<double>(n));
}

std::optional<QPoint> Road::find_colour(bool left, QColor colour) {
  const auto at = centre_of(left, colour);
  if (!at) return std::nullopt;
  return QPoint(static_cast<int>(at->x()), static_cast<int>(at->y()));
}

void Road::open_menu(const std::string& alt_key) {
  const int before = k_->visible_windows();
  k_->key(alt_key);
  ASSERT_TRUE(k_->wait_visible_windows(before + 1, 5000)) << alt_key << ": menu did not open";
}

void Road::choose(const std::string& alt_key, const std::string& item) {
  // Counted before the menu opens, so a return to this number means the menu has closed.
  const int before = k_->visible_windows();
  ASSERT_NO_FATAL_FAILURE(open_menu(alt_key));
  k_->key(item);
  ASSERT_TRUE(k_->wait_visible_windows(before, 5000)) << alt_key << " " << item << ": menu stayed open";
}

void Road::choose_opening(const std::string& alt_key, const std::string& item) {
  ASSERT_NO_FATAL_FAILURE(open_menu(alt_key));
  k_->key(item);
}

void Road::menu_keys(const std::string& alt_key, const std::vector<std::string>& keys) {
  const int before = k_->visible_windows();
  ASSERT_NO_FATAL_FAILURE(open_menu(alt_key));
  for (const std::string& key : keys) k_->key(key);
  ASSERT_TRUE(k_->wait_visible_windows(before, 5000)) << alt_key << ": menu stayed open";
}

void Road::files_toggles(const std::vector<std::string>& keys) {
  std::vector<std::string> all = keys;
  all.push_back("Escape");
  ASSERT_NO_FATAL_FAILURE(menu_keys("alt+f", all));
}

void Road::confirm_both(const std::string& left_text, const std::string& right_text, int millis) {
  k_->key("Tab");
  if (!left_text.empty()) k_->type(left_text);
  k_->key("Return");
  ASSERT_TRUE(wait_colour(true, HeaderYellow, millis)) << "left pane never showed its listing";
  k_->key("Tab");
  k_->key("Tab");
  if (!right_text.empty()) k_->type(right_text);
  k_->key("Return");
  // A pane that already shows a listing passes at once, so after a second load this does not prove
  // that the new folder is in.
  ASSERT_TRUE(wait_colour(false, HeaderYellow, millis)) << "right pane never showed its listing";
}

void Road::load_both(bool type_dirs) {
  if (type_dirs) {
    ASSERT_NO_FATAL_FAILURE(confirm_both(drive_form(left_), drive_form(right_)));
  } else {
    ASSERT_NO_FATAL_FAILURE(confirm_both("", ""));
  }
}

void Road::right_box_loads(const std::string& dir) {
  const Geometry g = k_->geometry();
  // Three quarters across is the middle of the right half, and 35 down lies above the 50 where
  // pane_area begins. Nothing here waits for the listing; the caller does.
  k_->click(g.x + g.width * 3 / 4, g.y + 35);
  k_->key("ctrl+a");
  k_->type(drive_form(dir));
  k_->key("Return");
}

void Road::compare_left(bool name_first) {
  // The item is a toggle: passing true a second time in one run would turn it off again.
  if (name_first) {
    ASSERT_NO_FATAL_FAILURE(files_toggles({"n"}));
  }
  ASSERT_NO_FATAL_FAILURE(choose("alt+d", "l"));
  ASSERT_TRUE(wait_colour(true, DiffersRed)) << "no differs icon in the left pane after Compare Left";
  ASSERT_TRUE(wait_colour(true, MatchesGreen)) << "no matches icon in the left pane after Compare Left";
}

int Road::open_popup_on(QColor icon, bool right_click) {
  const auto at = find_colour(true, icon);
  // ASSERT needs a void function, so failures are recorded with EXPECT and reported as -1.
  EXPECT_TRUE(at) << "icon not found";
  if (!at) return -1;
  k_->click(at->x(), at->y());
  // Counted after the selecting click and before the menu, so the caller can wait for this number
  // to see the menu close.
  const int before = k_->visible_windows();
  if (right_click) k_->click(at->x(), at->y(), 3);
  else k_->key("shift+F10");
  const bool opened = k_->wait_visible_windows(before + 1, 5000);
  EXPECT_TRUE(opened) << "no popup menu opened";
  return opened ? before : -1;
}

void Road::popup_on_differing(const std::string& item, bool right_click) {
  const int before = open_popup_on(DiffersRed, right_click);
  ASSERT_GE(before, 0);
  k_->key(item);
  ASSERT_TRUE(k_->wait_visible_windows(before, 5000)) << "popup menu stayed open after " << item;
}

void Road::quit_and_expect_zero() {
  // choose does not fit here, as quitting takes the main window away too and the count would not
  // return to its old value.
  ASSERT_NO_FATAL_FAILURE(open_menu("alt+f"));
  k_->key("q");
  EXPECT_EQ(k_->wait_exit(10000), 0) << "Files > Quit did not end the program with status 0";
}

void Road::focus_main() { run("env DISPLAY=" + x_->display() + " xdotool windowfocus --sync " + k_->window()); }

bool Road::window_shown(const std::string& title) {
  // xdotool treats the title as a pattern found anywhere in a window's name, so part of a title is
  // enough. A failed search counts as not shown.
  return !run("env DISPLAY=" + x_->display() + " xdotool search --onlyvisible --name " + quote(title)).empty();
}

bool Road::window_named(const std::string& title, bool visible, int millis) {
  return wait_until([&] { return window_shown(title) == visible; }, millis);
}

}  // namespace e2e
