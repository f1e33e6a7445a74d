// End-to-end: the built program on a private X server, driven by real key
// presses and clicks, judged by what a user can see and what lands on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "e2e_harness.h"

using namespace e2e;

namespace {

// Status icon colours: header folder, changed header (orange badge), differs, matches.
const QColor HeaderYellow(0xf4, 0xc5, 0x42);
const QColor ChangedOrange(0xe6, 0x7e, 0x22);
const QColor DiffersRed(0xd6, 0x30, 0x31);
const QColor MatchesGreen(0x2e, 0x9e, 0x44);
const int Enough = 12;  // pixels of a colour that make an icon, not a stray edge

const int ScreenHeight = 1024;

uint32_t word(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

std::vector<uint8_t> winpos(uint32_t fl, int32_t x, int32_t y, int32_t cx, int32_t cy) {
  std::vector<uint8_t> b(36, 0);
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(0, fl);
  put(4, static_cast<uint32_t>(cy));
  put(8, static_cast<uint32_t>(cx));
  put(12, static_cast<uint32_t>(y));
  put(16, static_cast<uint32_t>(x));
  return b;
}

std::string read_text(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class E2e : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_dir();
    ASSERT_FALSE(root_.empty());
    left_ = root_ + "/left";
    right_ = root_ + "/right";
    home_ = root_ + "/home";
    for (const std::string& d : {left_, right_, home_}) ASSERT_EQ(mkdir(d.c_str(), 0755), 0) << d;
    // same.txt is equal on both sides; only.txt exists only on the left.
    write_file(left_ + "/same.txt", "hello\n");
    write_file(right_ + "/same.txt", "hello\n");
    write_file(left_ + "/only.txt", "left only, longer than the rest\n");
    write_file(right_ + "/other.txt", "right\n");
    x_ = std::make_unique<Xvfb>();
    ASSERT_TRUE(x_->ok()) << "Xvfb did not start within 15 s";
  }

  // Every run of the program in a test writes to one log; a sanitizer report
  // anywhere in it fails the test, also when the program was only killed.
  void TearDown() override {
    if (k_) {
      k_->wait_exit(0);
      const std::string log = k_->log();
      const std::string report = sanitizer_report(log);
      if (!report.empty()) ADD_FAILURE() << "sanitizer report in the program's output: " << report.substr(0, report.find('\n'));
      if (HasFailure()) std::fprintf(stderr, "program output:\n%s\n", log.c_str());
    }
    k_.reset();
    x_.reset();
    remove_tree(root_);
  }

  // Starts the program; fails the test when its main window never shows.
  Kelmo& start(const std::vector<std::string>& args = {}) {
    k_.reset();
    k_ = std::make_unique<Kelmo>(x_->display(), home_, args);
    return *k_;
  }
  bool started() const { return k_ && !k_->window().empty(); }

  // The profile the program uses: one in its start folder (home_) if there,
  // else the one in ~/.config/kelmo, whose folder is made for writing it.
  std::string ini() const {
    const std::string here = home_ + "/KELMO.INI";
    if (file_exists(here)) return here;
    std::filesystem::create_directories(home_ + "/.config/kelmo");
    return home_ + "/.config/kelmo/KELMO.INI";
  }
  std::map<std::string, std::string> profile() { return read_profile(ini())["KELMO"]; }

  QImage shot() { return screenshot(x_->display()); }

  // The two halves of the main window below the directory boxes.
  QRect pane_area(bool left) {
    const Geometry g = k_->geometry();
    const int top = g.y + 50;
    const int half = g.width / 2;
    return QRect(left ? g.x : g.x + half, top, half, g.height - 50);
  }

  int colour_in_pane(bool left, QColor colour) { return count_colour(shot(), pane_area(left), colour); }

  bool wait_colour(bool left, QColor colour, int millis = 8000) {
    return wait_until([&] { return colour_in_pane(left, colour) >= Enough; }, millis);
  }

  // Centre of the pixels of a colour in a pane, to click on the icon's row.
  std::optional<QPoint> find_colour(bool left, QColor colour) {
    const QImage img = shot();
    const QRect r = pane_area(left).intersected(img.rect());
    long sx = 0, sy = 0, n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x)
        if (count_colour(img, QRect(x, y, 1, 1), colour) == 1) {
          sx += x;
          sy += y;
          ++n;
        }
    if (n < Enough) return std::nullopt;
    return QPoint(static_cast<int>(sx / n), static_cast<int>(sy / n));
  }

  // Opens a menu-bar menu with Alt+letter and waits until it shows.
  void open_menu(const std::string& alt_key) {
    const int before = k_->visible_windows();
    k_->key(alt_key);
    ASSERT_TRUE(k_->wait_visible_windows(before + 1, 5000)) << alt_key << ": menu did not open";
  }

  void choose(const std::string& alt_key, const std::string& item) {
    const int before = k_->visible_windows();
    open_menu(alt_key);
    k_->key(item);
    ASSERT_TRUE(k_->wait_visible_windows(before, 5000)) << alt_key << " " << item << ": menu stayed open";
  }

  // For items that open a window of their own: the count says nothing then.
  void choose_opening(const std::string& alt_key, const std::string& item) {
    ASSERT_NO_FATAL_FAILURE(open_menu(alt_key));
    k_->key(item);
  }

  // Tab from the main window into the left box, confirm a directory; then the
  // focus is in the left pane: Tab back to the main window, Tab into the right
  // box, confirm there.
  void load_both(bool type_dirs = true) {
    k_->key("Tab");
    if (type_dirs) k_->type(drive_form(left_));
    k_->key("Return");
    ASSERT_TRUE(wait_colour(true, HeaderYellow)) << "left pane never showed its listing";
    k_->key("Tab");
    k_->key("Tab");
    if (type_dirs) k_->type(drive_form(right_));
    k_->key("Return");
    ASSERT_TRUE(wait_colour(false, HeaderYellow)) << "right pane never showed its listing";
  }

  // Compare Left (first turning "on name" on, as nothing is compared at the
  // start) and wait for the marks: only.txt differs, same.txt matches.
  void compare_left(bool name_first = true) {
    if (name_first) {
      const int before = k_->visible_windows();
      ASSERT_NO_FATAL_FAILURE(open_menu("alt+f"));
      k_->key("n");
      k_->key("Escape");
      ASSERT_TRUE(k_->wait_visible_windows(before, 5000)) << "Escape did not close the Files menu";
    }
    choose("alt+d", "l");
    ASSERT_TRUE(wait_colour(true, DiffersRed)) << "no differs icon in the left pane after Compare Left";
    ASSERT_TRUE(wait_colour(true, MatchesGreen)) << "no matches icon in the left pane after Compare Left";
  }

  // Selects the left file whose icon has this colour (the first found) and
  // opens the popup menu with Shift+F10, or a right click on the record.
  // Gives the number of windows shown before the menu opened, -1 when no
  // such icon was found or no menu opened.
  int open_popup_on(QColor icon, bool right_click = false) {
    const auto at = find_colour(true, icon);
    EXPECT_TRUE(at) << "icon not found";
    if (!at) return -1;
    k_->click(at->x(), at->y());
    const int before = k_->visible_windows();
    if (right_click) k_->click(at->x(), at->y(), 3);
    else k_->key("shift+F10");
    const bool opened = k_->wait_visible_windows(before + 1, 5000);
    EXPECT_TRUE(opened) << "no popup menu opened";
    return opened ? before : -1;
  }

  // Picks a popup item for the differing file (the one red icon).
  void popup_on_differing(const std::string& item, bool right_click = false) {
    const int before = open_popup_on(DiffersRed, right_click);
    ASSERT_GE(before, 0);
    k_->key(item);
    ASSERT_TRUE(k_->wait_visible_windows(before, 5000)) << "popup menu stayed open after " << item;
  }

  void quit_and_expect_zero() {
    ASSERT_NO_FATAL_FAILURE(open_menu("alt+f"));
    k_->key("q");
    EXPECT_EQ(k_->wait_exit(10000), 0) << "Files > Quit did not end the program with status 0";
  }

  // The help window takes the focus when it opens; the menu keys go to the
  // main window again.
  void focus_main() { run("env DISPLAY=" + x_->display() + " xdotool windowfocus --sync " + k_->window()); }

  bool window_named(const std::string& title, bool visible) {
    const std::string cmd = "env DISPLAY=" + x_->display() + " xdotool search --onlyvisible --name " + quote(title);
    return wait_until([&] { return run(cmd).empty() != visible; }, 8000);
  }

  std::string root_, left_, right_, home_;
  std::unique_ptr<Xvfb> x_;
  std::unique_ptr<Kelmo> k_;
};

// The program started meanwhile reads holes as data: its work on a sparse
// file lasts as long as on a file of data.
struct ReadHoles {
  ReadHoles() { setenv("KELMO_READ_HOLES", "1", 1); }
  ~ReadHoles() { unsetenv("KELMO_READ_HOLES"); }
};

#define START(...)                                                          \
  do {                                                                      \
    start(__VA_ARGS__);                                                     \
    ASSERT_TRUE(started()) << "main window \"Directory Comparison\" never showed\n" << k_->log(); \
  } while (0)

TEST_F(E2e, TypicalRoadCompareAndCopy) {
  START();
  ASSERT_NO_FATAL_FAILURE(load_both());
  EXPECT_LT(colour_in_pane(true, DiffersRed), Enough) << "marks shown before any comparison";

  // Nothing is compared on at the start: "on name" and "on size" on, in one
  // open menu.
  open_menu("alt+f");
  const int open = k_->visible_windows();
  k_->key("n");
  k_->key("s");
  EXPECT_EQ(k_->visible_windows(), open) << "a compare toggle closed the Files menu";
  k_->key("Escape");
  ASSERT_TRUE(k_->wait_visible_windows(open - 1, 5000));

  ASSERT_NO_FATAL_FAILURE(compare_left(false));
  EXPECT_LT(colour_in_pane(true, ChangedOrange), Enough) << "header marked changed before any file action";
  if (const char* path = std::getenv("KELMO_E2E_SCREENSHOT"); path && *path) {
    const Geometry g = k_->geometry();
    shot().copy(g.x, g.y, g.width, g.height).save(QString::fromUtf8(path), "PNG");
  }

  ASSERT_NO_FATAL_FAILURE(popup_on_differing("c"));
  EXPECT_TRUE(wait_until([&] { return file_exists(right_ + "/only.txt"); }, 5000)) << "copy did not reach the disk";
  EXPECT_TRUE(file_exists(left_ + "/only.txt")) << "copy removed the source";
  EXPECT_EQ(read_text(right_ + "/only.txt"), "left only, longer than the rest\n") << "copy changed the contents";
  EXPECT_TRUE(wait_colour(true, ChangedOrange)) << "left header did not take the changed-header icon";

  // The toggles as the program holds them: Save Options writes them.
  choose("alt+d", "o");
  const auto options = hex_data(profile()["OPTIONS"]);
  ASSERT_EQ(options.size(), 20u) << "OPTIONS not saved: " << profile()["OPTIONS"];
  EXPECT_EQ(word(options, 0), 0x05u) << "compare flags: name and size expected";
  EXPECT_EQ(word(options, 16), 0x400u) << "sort flags: by name from the start";
  quit_and_expect_zero();
}

TEST_F(E2e, TabCycleMovesThroughBoxesAndPanes) {
  START();
  // main -> left box -> left pane -> main -> right box: typed text lands there.
  k_->key("Tab");
  k_->key("Tab");
  k_->key("Tab");
  k_->key("Tab");
  k_->type(drive_form(right_));
  k_->key("Return");
  ASSERT_TRUE(wait_colour(false, HeaderYellow)) << "four Tabs from the start did not reach the right box";
  EXPECT_LT(colour_in_pane(true, HeaderYellow), Enough) << "the left pane loaded too";
  // The right pane has the focus after loading: Tab -> main, Tab -> left box.
  k_->key("Tab");
  k_->key("Tab");
  k_->type(drive_form(left_));
  k_->key("Return");
  EXPECT_TRUE(wait_colour(true, HeaderYellow)) << "right pane, main, left box: the left box was not reached";
  quit_and_expect_zero();
}

TEST_F(E2e, RenameThroughTheField) {
  START();
  ASSERT_NO_FATAL_FAILURE(load_both());
  ASSERT_NO_FATAL_FAILURE(compare_left());
  ASSERT_NO_FATAL_FAILURE(popup_on_differing("r"));
  k_->key("ctrl+a");  // the field holds the old name
  k_->type("renamed.txt");
  k_->key("Return");
  EXPECT_TRUE(wait_until([&] { return file_exists(left_ + "/renamed.txt"); }, 5000)) << "no renamed file";
  EXPECT_FALSE(file_exists(left_ + "/only.txt")) << "old name still on disk";
  EXPECT_FALSE(file_exists(right_ + "/renamed.txt")) << "rename touched the other side";
  // The renamed file still differs from the right listing.
  EXPECT_TRUE(wait_colour(true, DiffersRed)) << "renamed file lost its mark";
  quit_and_expect_zero();
}

TEST_F(E2e, DeleteFromThePopup) {
  START();
  ASSERT_NO_FATAL_FAILURE(load_both());
  ASSERT_NO_FATAL_FAILURE(compare_left());
  ASSERT_NO_FATAL_FAILURE(popup_on_differing("d", true));
  EXPECT_TRUE(wait_until([&] { return !file_exists(left_ + "/only.txt"); }, 5000)) << "file not deleted";
  EXPECT_TRUE(file_exists(left_ + "/same.txt")) << "an unselected file went too";
  EXPECT_TRUE(file_exists(right_ + "/same.txt"));
  EXPECT_TRUE(wait_until([&] { return colour_in_pane(true, DiffersRed) < Enough; }, 5000))
      << "the deleted file's record is still shown";
  quit_and_expect_zero();
}

TEST_F(E2e, MoveFromThePopup) {
  START();
  ASSERT_NO_FATAL_FAILURE(load_both());
  ASSERT_NO_FATAL_FAILURE(compare_left());
  ASSERT_NO_FATAL_FAILURE(popup_on_differing("m"));
  EXPECT_TRUE(wait_until([&] { return !file_exists(left_ + "/only.txt"); }, 5000)) << "the source stayed";
  EXPECT_EQ(read_text(right_ + "/only.txt"), "left only, longer than the rest\n") << "moved bytes differ";
  EXPECT_EQ(names(left_), (std::vector<std::string>{"same.txt"}));
  EXPECT_EQ(names(right_), (std::vector<std::string>{"only.txt", "other.txt", "same.txt"}));
  EXPECT_EQ(read_text(left_ + "/same.txt"), "hello\n");
  EXPECT_EQ(read_text(right_ + "/same.txt"), "hello\n");
  EXPECT_EQ(read_text(right_ + "/other.txt"), "right\n");
  EXPECT_TRUE(wait_until([&] { return colour_in_pane(true, DiffersRed) < Enough; }, 5000))
      << "the moved file's record is still in the left pane";
  EXPECT_TRUE(wait_colour(true, ChangedOrange)) << "left header did not take the changed-header icon";
  quit_and_expect_zero();
}

TEST_F(E2e, QuitWithoutArgumentsSavesAndRestartRestores) {
  // A known window rectangle and font going in.
  write_file(ini(), "[KELMO]\nWINPOS=" + hex_text(winpos(0, 150, 200, 820, 610)) + "\nFONT=10.Courier\n");
  START();
  Geometry g = k_->geometry();
  EXPECT_EQ(g.x, 150);
  EXPECT_EQ(g.y, ScreenHeight - 200 - 610) << "bottom edge 200 from the screen's bottom";
  EXPECT_EQ(g.width, 820);
  EXPECT_EQ(g.height, 610);
  ASSERT_NO_FATAL_FAILURE(load_both());
  quit_and_expect_zero();

  auto p = profile();
  const auto pos = hex_data(p["WINPOS"]);
  ASSERT_EQ(pos.size(), 36u) << "WINPOS: " << p["WINPOS"];
  EXPECT_EQ(word(pos, 0), 0u);
  EXPECT_EQ(static_cast<int32_t>(word(pos, 4)), 610);
  EXPECT_EQ(static_cast<int32_t>(word(pos, 8)), 820);
  EXPECT_EQ(static_cast<int32_t>(word(pos, 12)), 200);
  EXPECT_EQ(static_cast<int32_t>(word(pos, 16)), 150);
  EXPECT_EQ(p["LDIR"], left_);
  EXPECT_EQ(p["RDIR"], right_);
  EXPECT_EQ(p["FONT"], "10.Courier");
  EXPECT_EQ(p.count("OPTIONS"), 0u) << "options are saved only on request";

  // Second run: both directories come back in the boxes; Enter loads them.
  START();
  g = k_->geometry();
  EXPECT_EQ(g.x, 150);
  EXPECT_EQ(g.y, ScreenHeight - 200 - 610);
  EXPECT_EQ(g.width, 820);
  EXPECT_EQ(g.height, 610);
  ASSERT_NO_FATAL_FAILURE(load_both(false));
  quit_and_expect_zero();
  p = profile();
  EXPECT_EQ(hex_data(p["WINPOS"]).size(), 36u);
  EXPECT_EQ(p["LDIR"], left_);
  EXPECT_EQ(p["RDIR"], right_);
  EXPECT_EQ(p["FONT"], "10.Courier");
}

TEST_F(E2e, QuitWithArgumentsSavesNothing) {
  const std::string before = "[KELMO]\nWINPOS=" + hex_text(winpos(0, 40, 60, 700, 500)) + "\nFONT=8.Courier\n";
  write_file(ini(), before);
  START({drive_form(left_), drive_form(right_)});
  // The boxes hold the arguments; Enter confirms them.
  ASSERT_NO_FATAL_FAILURE(load_both(false));
  quit_and_expect_zero();
  EXPECT_EQ(read_text(ini()), before) << "a run with arguments changed the profile";

  // Without any profile: still nothing saved.
  std::remove(ini().c_str());
  START({drive_form(left_)});
  quit_and_expect_zero();
  const auto p = profile();
  EXPECT_EQ(p.count("WINPOS"), 0u);
  EXPECT_EQ(p.count("LDIR"), 0u);
}

TEST_F(E2e, HelpIndexFromTheMenu) {
  START();
  EXPECT_EQ(run("env DISPLAY=" + x_->display() + " xdotool search --onlyvisible --name 'Help for Directory Comparison'"), "")
      << "help showing before asked for";
  choose_opening("alt+h", "i");
  EXPECT_TRUE(window_named("Help for Directory Comparison", true)) << "Help Index showed no help window";
  EXPECT_TRUE(k_->running());
  focus_main();
  quit_and_expect_zero();
}

TEST_F(E2e, ContextHelpOnF1InDirectoryBox) {
  START();
  k_->key("Tab");
  k_->key("F1");
  EXPECT_TRUE(window_named("Help for Directory Comparison", true)) << "F1 in the left box showed no help";
  EXPECT_TRUE(k_->running());
  focus_main();
  quit_and_expect_zero();
}

TEST_F(E2e, ProductInformationClosesOnEnterAndEscape) {
  START();
  for (const char* close_key : {"Return", "Escape"}) {
    choose_opening("alt+h", "p");
    ASSERT_TRUE(window_named("Product Information", true)) << "no product information dialog";
    k_->key(close_key);
    EXPECT_TRUE(window_named("Product Information", false)) << close_key << " did not close the dialog";
  }
  quit_and_expect_zero();
}

// Long work: a folder of sparse files of many GiB (read as zeros, costing no
// disk) loaded with "on crc": the progress window shows and changes, Escape
// stops the reading, and the program answers afterwards.
TEST_F(E2e, LongCrcScanShowsProgressAndStopsOnEscape) {
  const ReadHoles read_holes;
  for (int i = 0; i < 16; ++i) {
    const std::string path = left_ + "/video" + std::to_string(i) + ".mts";
    write_file(path, "x");
    ASSERT_EQ(truncate(path.c_str(), 16LL << 30), 0) << path;
  }
  START();
  const int before = k_->visible_windows();
  ASSERT_NO_FATAL_FAILURE(open_menu("alt+f"));
  k_->key("c");
  k_->key("Escape");
  ASSERT_TRUE(k_->wait_visible_windows(before, 5000)) << "Escape did not close the Files menu";
  k_->key("Escape");  // the menu bar leaves its keyboard mode
  k_->key("Tab");
  k_->type(drive_form(left_));
  k_->key("Return");
  ASSERT_TRUE(window_named("Reading contents", true)) << "no progress window while 256 GiB are read";
  const QImage first = shot();
  EXPECT_TRUE(wait_until([&] { return shot() != first; }, 5000)) << "the progress window never changed";
  EXPECT_TRUE(k_->running());
  k_->key("Escape");
  EXPECT_TRUE(window_named("Reading contents", false)) << "Escape did not stop the reading";
  EXPECT_LT(colour_in_pane(true, HeaderYellow), Enough) << "a listing that was never read is shown";
  EXPECT_TRUE(k_->running());
  quit_and_expect_zero();
}

// A large copy shows its progress and ends with the file identical to its source.
TEST_F(E2e, LargeCopyShowsProgressAndCopiesEveryByte) {
  std::filesystem::remove(left_ + "/only.txt");
  const std::string big = left_ + "/big.bin";
  write_file(big, "head");
  ASSERT_EQ(truncate(big.c_str(), 512LL << 20), 0);
  {
    FILE* f = fopen(big.c_str(), "r+");
    ASSERT_NE(f, nullptr);
    fseek(f, (512LL << 20) - 4, SEEK_SET);
    fputs("tail", f);
    fclose(f);
  }
  START();
  ASSERT_NO_FATAL_FAILURE(load_both());
  ASSERT_NO_FATAL_FAILURE(compare_left());
  // The popup's Copy on big.bin; the progress window takes the popup's place.
  ASSERT_GE(open_popup_on(DiffersRed), 0);
  k_->key("c");
  EXPECT_TRUE(window_named("Copying", true)) << "no progress window during a 512 MiB copy";
  const std::string search =
      "env DISPLAY=" + x_->display() + " xdotool search --onlyvisible --name " + quote("Copying");
  ASSERT_TRUE(wait_until([&] { return run(search).empty(); }, 60000)) << "the copy never ended";
  ASSERT_TRUE(file_exists(right_ + "/big.bin")) << "no copy";
  int status = -1;
  run("cmp -s " + quote(big) + " " + quote(right_ + "/big.bin"), &status, 60);
  EXPECT_EQ(status, 0) << "the copy differs from its source";
  quit_and_expect_zero();
}

// Check > Value of a file of 1 TiB (sparse) reads behind the progress window
// while the popup menu stays open; Escape stops it and the program goes on.
TEST_F(E2e, ValueOfAHugeFileShowsProgressAndStopsOnEscape) {
  const ReadHoles read_holes;
  std::filesystem::remove(left_ + "/only.txt");
  const std::string huge = left_ + "/huge.bin";
  write_file(huge, "x");
  ASSERT_EQ(truncate(huge.c_str(), 1LL << 40), 0);
  START();
  ASSERT_NO_FATAL_FAILURE(load_both());
  ASSERT_NO_FATAL_FAILURE(compare_left());
  const int before = open_popup_on(DiffersRed);
  ASSERT_GE(before, 0);
  k_->key("k");  // Check: its Value is read now
  ASSERT_TRUE(window_named("Reading contents", true)) << "no progress window while 1 TiB is read";
  EXPECT_TRUE(k_->running());
  k_->key("Escape");
  EXPECT_TRUE(window_named("Reading contents", false)) << "Escape did not stop the reading";
  EXPECT_TRUE(k_->running());
  // The submenu, if it opened, and the popup close on Escape.
  for (int i = 0; i < 2 && !k_->wait_visible_windows(before, 1000); ++i) k_->key("Escape");
  ASSERT_TRUE(k_->wait_visible_windows(before, 5000)) << "the popup menu did not close";
  quit_and_expect_zero();
}

// A host user's road: folders named as the host names them, a listing that
// follows the disk, a refusal that says why, Escape in the rename field, and
// Delete into the trash of the test's own home.
TEST_F(E2e, HostFoldersFollowTheDiskRefusalsSpeakAndDeleteGoesToTheTrash) {
  START({left_, right_});
  // The boxes hold both folders: Enter in each loads it.
  ASSERT_NO_FATAL_FAILURE(load_both(false));
  ASSERT_NO_FATAL_FAILURE(compare_left());
  EXPECT_LT(colour_in_pane(true, ChangedOrange), Enough);

  // A file made behind the program's back shows within two seconds; the
  // compared listing's header says its marks may no longer hold.
  const QColor Ink(0, 0, 0);
  const int ink_before = count_colour(shot(), pane_area(true), Ink, 110);
  write_file(left_ + "/fresh-from-disk.txt", "fresh\n");
  EXPECT_TRUE(wait_until([&] { return colour_in_pane(true, ChangedOrange) >= Enough; }, 2000))
      << "the new file did not reach the pane within two seconds";
  EXPECT_GT(count_colour(shot(), pane_area(true), Ink, 110), ink_before + 20) << "no new row of text in the pane";

  // Copying same.txt onto its twin is refused, and the program says so beside the pane.
  const QColor Balloon(0xff, 0xff, 0xe1);
  EXPECT_LT(count_colour(shot(), pane_area(true), Balloon, 3), 200);
  int before = open_popup_on(MatchesGreen);
  ASSERT_GE(before, 0);
  k_->key("c");
  EXPECT_TRUE(wait_until([&] { return count_colour(shot(), pane_area(true), Balloon, 3) >= 200; }, 5000))
      << "no message appeared beside the pane after a refused copy";
  EXPECT_EQ(read_text(right_ + "/same.txt"), "hello\n");
  // It goes by itself after a few seconds.
  EXPECT_TRUE(wait_until([&] { return count_colour(shot(), pane_area(true), Balloon, 3) < 200; }, 10000))
      << "the message stayed";

  // Escape in the rename field renames nothing.
  ASSERT_NO_FATAL_FAILURE(popup_on_differing("r"));
  k_->type("zzz.txt");
  k_->key("Escape");
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_TRUE(file_exists(left_ + "/only.txt")) << "Escape renamed the file";
  EXPECT_FALSE(file_exists(left_ + "/zzz.txt"));

  // Delete puts the file into the trash of this test's HOME, with its record.
  // only.txt is still the one selected record (a click would unselect it).
  before = k_->visible_windows();
  k_->key("shift+F10");
  ASSERT_TRUE(k_->wait_visible_windows(before + 1, 5000)) << "no popup menu opened";
  k_->key("d");
  const std::string trash = home_ + "/.local/share/Trash";
  EXPECT_TRUE(wait_until([&] { return file_exists(trash + "/files/only.txt"); }, 5000)) << "not in the trash";
  EXPECT_FALSE(file_exists(left_ + "/only.txt"));
  EXPECT_EQ(read_text(trash + "/files/only.txt"), "left only, longer than the rest\n");
  const std::string info = read_text(trash + "/info/only.txt.trashinfo");
  EXPECT_NE(info.find("Path=" + left_ + "/only.txt\n"), std::string::npos) << info;
  EXPECT_NE(info.find("DeletionDate="), std::string::npos) << info;
  quit_and_expect_zero();
}

}  // namespace

// One folder typed into both boxes is one listing: after the right box has
// shown the left folder and moved on, a Move from the left pane still reaches
// the file shown.
TEST_F(E2e, OneFolderInBothBoxesThenAMove) {
  START();
  ASSERT_NO_FATAL_FAILURE(load_both());
  ASSERT_NO_FATAL_FAILURE(compare_left());
  // A click into the right box's text, as a user reaches it.
  auto right_box_loads = [&](const std::string& dir) {
    const Geometry g = k_->geometry();
    k_->click(g.x + g.width * 3 / 4, g.y + 35);
    k_->key("ctrl+a");
    k_->type(drive_form(dir));
    k_->key("Return");
  };
  right_box_loads(left_);
  ASSERT_TRUE(wait_until([&] { return colour_in_pane(false, DiffersRed) < Enough; }, 2000));
  right_box_loads(right_);
  ASSERT_NO_FATAL_FAILURE(popup_on_differing("m"));
  EXPECT_TRUE(wait_until([&] { return !file_exists(left_ + "/only.txt"); }, 5000)) << "the move was refused";
  EXPECT_EQ(read_text(right_ + "/only.txt"), "left only, longer than the rest\n");
  EXPECT_EQ(names(left_), (std::vector<std::string>{"same.txt"}));
  quit_and_expect_zero();
}

// Folders whose names differ only in letter case are two listings: Compare
// Left on name and size marks the file that differs in size.
TEST_F(E2e, CaseTwinFoldersCompareAsTwo) {
  const std::string upper_dir = root_ + "/CT/L";
  const std::string lower_dir = root_ + "/CT/l";
  std::filesystem::create_directories(upper_dir);
  std::filesystem::create_directories(lower_dir);
  write_file(upper_dir + "/a.txt", "short\n");
  write_file(lower_dir + "/a.txt", "a good deal longer\n");
  write_file(upper_dir + "/s.txt", "same\n");
  write_file(lower_dir + "/s.txt", "same\n");
  START();
  k_->key("Tab");
  k_->type(drive_form(upper_dir));
  k_->key("Return");
  ASSERT_TRUE(wait_colour(true, HeaderYellow)) << "left pane never showed its listing";
  k_->key("Tab");
  k_->key("Tab");
  k_->type(drive_form(lower_dir));
  k_->key("Return");
  ASSERT_TRUE(wait_colour(false, HeaderYellow)) << "right pane never showed its listing";
  const int before = k_->visible_windows();
  ASSERT_NO_FATAL_FAILURE(open_menu("alt+f"));
  k_->key("n");
  k_->key("s");
  k_->key("Escape");
  ASSERT_TRUE(k_->wait_visible_windows(before, 5000)) << "Escape did not close the Files menu";
  choose("alt+d", "l");
  EXPECT_TRUE(wait_colour(true, DiffersRed)) << "a.txt differs in size but was not marked differing";
  EXPECT_TRUE(wait_colour(true, MatchesGreen)) << "s.txt is the same but was not marked matching";
  quit_and_expect_zero();
}
