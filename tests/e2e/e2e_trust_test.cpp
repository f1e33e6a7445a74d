// End-to-end roads where the disk changes behind the program, a folder has no
// trash, or the program is asked to end in the middle of a copy: the real
// binary on a private X server, judged by what lands on disk.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include "e2e_harness.h"

using namespace e2e;

namespace {

const QColor HeaderYellow(0xf4, 0xc5, 0x42);
const QColor DiffersRed(0xd6, 0x30, 0x31);
const QColor MatchesGreen(0x2e, 0x9e, 0x44);
const int Enough = 12;

std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

bool has_temporary(const std::string& dir) {
  for (const std::string& n : names(dir)) {
    if (n.rfind(".kelmo-copy-", 0) == 0) return true;
  }
  return false;
}

// As wait_until, but looking every 5 ms: a copy is caught while it runs.
bool poll_until(const std::function<bool()>& done, int millis) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A sparse file of `size` bytes with a marker at its end.
void sparse_file(const std::string& path, off_t size) {
  write_file(path, "head");
  ASSERT_EQ(truncate(path.c_str(), size), 0);
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(size - 4);
  f << "tail";
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether the desktop (GIO, as file managers read the trash rules) has a
// trash for files in this folder.
bool has_trash(const std::string& folder) {
  const std::string probe = folder + "/.probe";
  write_file(probe, "p");
  GFile* file = g_file_new_for_path(probe.c_str());
  GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_ACCESS_CAN_TRASH, G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  const bool can = info && g_file_info_get_attribute_boolean(info, G_FILE_ATTRIBUTE_ACCESS_CAN_TRASH);
  if (info) g_object_unref(info);
  g_object_unref(file);
  unlink(probe.c_str());
  return can;
}

// A new folder on a tmpfs of this machine whose files have no trash; empty
// when there is none.
std::string folder_without_trash() {
  std::ifstream mounts("/proc/mounts");
  std::string device, point, type, rest;
  while (mounts >> device >> point >> type && std::getline(mounts, rest)) {
    if (type != "tmpfs" || access(point.c_str(), W_OK) != 0) continue;
    std::string templ = point + "/kelmo-e2e-notrash-XXXXXX";
    if (!mkdtemp(templ.data())) continue;
    if (!has_trash(templ)) return templ;
    std::error_code ec;
    std::filesystem::remove_all(templ, ec);
  }
  return "";
}

class TrustRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_dir();
    ASSERT_FALSE(root_.empty());
    left_ = root_ + "/left";
    right_ = root_ + "/right";
    home_ = root_ + "/home";
    for (const std::string& d : {left_, right_, home_}) ASSERT_EQ(mkdir(d.c_str(), 0755), 0) << d;
    x_ = std::make_unique<Xvfb>();
    ASSERT_TRUE(x_->ok()) << "Xvfb did not start within 15 s";
  }

  void TearDown() override {
    if (k_) {
      k_->wait_exit(0);
      const std::string report = sanitizer_report(k_->log());
      if (!report.empty()) ADD_FAILURE() << "sanitizer report: " << report.substr(0, report.find('\n'));
      if (HasFailure()) std::fprintf(stderr, "program output:\n%s\n", k_->log().c_str());
    }
    k_.reset();
    x_.reset();
    remove_tree(root_);
    if (!extra_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(extra_, ec);
    }
  }

  void start(const std::vector<std::string>& args) {
    k_ = std::make_unique<Kelmo>(x_->display(), home_, args);
    ASSERT_FALSE(k_->window().empty()) << "the main window never showed\n" << k_->log();
  }

  QRect pane_area(bool left) {
    const Geometry g = k_->geometry();
    const int half = g.width / 2;
    return QRect(left ? g.x : g.x + half, g.y + 50, half, g.height - 50);
  }

  int colour_in_pane(bool left, QColor colour) {
    return count_colour(screenshot(x_->display()), pane_area(left), colour);
  }

  bool wait_colour(bool left, QColor colour, int millis = 8000) {
    return wait_until([&] { return colour_in_pane(left, colour) >= Enough; }, millis);
  }

  std::optional<QPointF> find_colour(bool left, QColor colour) {
    const QImage img = screenshot(x_->display());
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
    if (n < Enough) return std::nullopt;
    return QPointF(sx / n, sy / n);
  }

  // Both boxes hold the folders given on the command line: Enter loads each.
  void load_both() {
    k_->key("Tab");
    k_->key("Return");
    ASSERT_TRUE(wait_colour(true, HeaderYellow)) << "left pane never showed its listing";
    k_->key("Tab");
    k_->key("Tab");
    k_->key("Return");
    ASSERT_TRUE(wait_colour(false, HeaderYellow)) << "right pane never showed its listing";
  }

  // Turns "on ..." choices of the Files menu on (their keys) and compares the left side.
  void compare_left_on(const std::vector<std::string>& keys) {
    const int before = k_->visible_windows();
    k_->key("alt+f");
    ASSERT_TRUE(k_->wait_visible_windows(before + 1, 5000)) << "Files menu did not open";
    for (const std::string& key : keys) k_->key(key);
    k_->key("Escape");
    ASSERT_TRUE(k_->wait_visible_windows(before, 5000)) << "Files menu stayed open";
    k_->key("alt+d");
    ASSERT_TRUE(k_->wait_visible_windows(before + 1, 5000)) << "Directories menu did not open";
    k_->key("l");
    ASSERT_TRUE(k_->wait_visible_windows(before, 5000));
  }

  void right_box_loads(const std::string& dir) {
    const Geometry g = k_->geometry();
    k_->click(g.x + g.width * 3 / 4, g.y + 35);
    k_->key("ctrl+a");
    k_->type(drive_form(dir));
    k_->key("Return");
  }

  void ctrl_click(int x, int y) {
    run("env DISPLAY=" + x_->display() + " xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
        " keydown ctrl click 1 keyup ctrl");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }

  // Opens the popup menu on the selection and picks an item.
  void popup(const std::string& item) {
    k_->key("shift");  // a note still shown goes at a key, and would spoil the count of windows
    const int before = k_->visible_windows();
    k_->key("shift+F10");
    ASSERT_TRUE(k_->wait_visible_windows(before + 1, 5000)) << "no popup menu opened";
    k_->key(item);
  }

  bool window_named(const std::string& title, bool visible, int millis = 8000) {
    const std::string cmd = "env DISPLAY=" + x_->display() + " xdotool search --onlyvisible --name " + quote(title);
    return wait_until([&] { return run(cmd).empty() != visible; }, millis);
  }

  // Clicks a point of a window given from its lower right corner.
  void click_from_corner(const std::string& title, int dx, int dy) {
    const std::string out = run("env DISPLAY=" + x_->display() + " xdotool search --onlyvisible --name " +
                                quote(title) + " getwindowgeometry --shell");
    int x = -1, y = -1, w = -1, h = -1;
    for (const char* key : {"X=", "Y=", "WIDTH=", "HEIGHT="}) {
      const size_t at = out.find(std::string("\n") + key) != std::string::npos ? out.find(std::string("\n") + key) + 1
                                                                               : out.find(key);
      if (at == std::string::npos) return;
      const int v = std::atoi(out.c_str() + at + std::strlen(key));
      if (key[0] == 'X') x = v;
      else if (key[0] == 'Y') y = v;
      else if (key[0] == 'W') w = v;
      else h = v;
    }
    k_->click(x + w - dx, y + h - dy);
  }

  void quit() {
    // After a click on a question the keyboard may be nowhere: back to the main window.
    run("env DISPLAY=" + x_->display() + " xdotool windowfocus --sync " + k_->window());
    k_->key("shift");
    const int before = k_->visible_windows();
    k_->key("alt+f");
    ASSERT_TRUE(k_->wait_visible_windows(before + 1, 5000));
    k_->key("q");
    EXPECT_EQ(k_->wait_exit(10000), 0);
  }

  std::string root_, left_, right_, home_, extra_;
  std::unique_ptr<Xvfb> x_;
  std::unique_ptr<Kelmo> k_;
};

// a.bin and b.txt are selected and moved; while a.bin (1 GiB) is on its way,
// another program removes b.txt. Its namesake B.TXT, never selected, stays.
TEST_F(TrustRoad, AFileRemovedDuringALongMoveLeavesItsNamesakeAlone) {
  // A move within one file system is a rename, over at once; to another file
  // system the file is copied under a temporary name first, which takes long.
  extra_ = folder_without_trash();
  if (extra_.empty()) GTEST_SKIP() << "no writable tmpfs on this machine";
  const std::string target = extra_;
  const std::string sizes = root_ + "/sizes";
  ASSERT_EQ(mkdir(sizes.c_str(), 0755), 0);
  ASSERT_NO_FATAL_FAILURE(sparse_file(left_ + "/a.bin", 1LL << 30));
  write_file(left_ + "/b.txt", "SELECTED");
  write_file(left_ + "/B.TXT", "NOT SELECTED");
  // A folder to compare sizes with, so that the pane marks the twins apart:
  // a.bin and b.txt match it (green), B.TXT does not (red).
  ASSERT_NO_FATAL_FAILURE(sparse_file(sizes + "/a.bin", 1LL << 30));
  write_file(sizes + "/b.txt", "12345678");

  ASSERT_NO_FATAL_FAILURE(start({left_, sizes}));
  ASSERT_NO_FATAL_FAILURE(load_both());
  ASSERT_NO_FATAL_FAILURE(compare_left_on({"n", "s"}));
  ASSERT_TRUE(wait_colour(true, DiffersRed)) << "no differs icon after Compare Left";
  ASSERT_TRUE(wait_colour(true, MatchesGreen)) << "no matches icon after Compare Left";
  right_box_loads(target);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));

  // Rows: the header, a.bin, then the twins in either order. The red icon is
  // B.TXT's row; the green ones are a.bin's and b.txt's.
  const auto header = find_colour(true, HeaderYellow);
  const auto red = find_colour(true, DiffersRed);
  const auto green = find_colour(true, MatchesGreen);
  ASSERT_TRUE(header && red && green);
  const double to_red = red->y() - header->y();
  const double to_green = green->y() - header->y();
  // Greens on rows 1 and 3 centre on row 2, where red then is; else red is on row 3.
  const bool red_second = std::fabs(to_green - to_red) < to_red / 6;
  const double row = to_red / (red_second ? 2 : 3);
  ASSERT_GT(row, 6);
  const int x = static_cast<int>(red->x());
  k_->click(x, static_cast<int>(header->y() + row));
  ctrl_click(x, static_cast<int>(header->y() + row * (red_second ? 3 : 2)));

  ASSERT_NO_FATAL_FAILURE(popup("m"));
  ASSERT_TRUE(poll_until([&] { return has_temporary(target); }, 20000)) << "the move of a.bin never began";
  ASSERT_EQ(unlink((left_ + "/b.txt").c_str()), 0);
  ASSERT_TRUE(wait_until([&] { return !file_exists(left_ + "/a.bin") && !has_temporary(target); }, 60000))
      << "the move never ended";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  EXPECT_EQ(read_text(left_ + "/B.TXT"), "NOT SELECTED") << "the namesake was touched";
  EXPECT_EQ(names(target), std::vector<std::string>{"a.bin"});
  EXPECT_EQ(names(left_), std::vector<std::string>{"B.TXT"});
  quit();
}

// Delete in a folder whose file system has no trash asks before it deletes
// for good; No keeps the file, Yes deletes it.
TEST_F(TrustRoad, DeleteWithoutATrashAsksAndNoKeepsTheFile) {
  extra_ = folder_without_trash();
  if (extra_.empty()) GTEST_SKIP() << "no writable tmpfs without a trash on this machine";
  write_file(extra_ + "/keep.txt", "kept\n");
  write_file(right_ + "/other.txt", "other\n");
  ASSERT_NO_FATAL_FAILURE(start({extra_, right_}));
  ASSERT_NO_FATAL_FAILURE(load_both());
  ASSERT_NO_FATAL_FAILURE(compare_left_on({"n"}));
  const auto at = find_colour(true, DiffersRed);
  ASSERT_TRUE(at) << "keep.txt shows no differs icon";
  k_->click(static_cast<int>(at->x()), static_cast<int>(at->y()));

  ASSERT_NO_FATAL_FAILURE(popup("d"));
  ASSERT_TRUE(window_named("Delete", true)) << "no question before deleting for good";
  // No window manager gives the question the keyboard here: its No button is clicked.
  click_from_corner("Delete", 50, 23);
  EXPECT_TRUE(window_named("Delete", false)) << "the question stayed";
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(read_text(extra_ + "/keep.txt"), "kept\n") << "the default answer deleted the file";
  EXPECT_GE(colour_in_pane(true, DiffersRed), Enough) << "the kept file's record went";

  ASSERT_NO_FATAL_FAILURE(popup("d"));
  ASSERT_TRUE(window_named("Delete", true));
  click_from_corner("Delete", 125, 23);  // Yes
  EXPECT_TRUE(wait_until([&] { return !file_exists(extra_ + "/keep.txt"); }, 5000)) << "Yes kept the file";
  EXPECT_FALSE(file_exists(home_ + "/.local/share/Trash/files/keep.txt"));
  quit();
}

// SIGTERM in the middle of a large copy: the program ends in order (status
// 0), the copy's temporary file is gone and the source is whole.
TEST_F(TrustRoad, AnEndingSignalDuringACopyLeavesNoTemporaryFile) {
  ASSERT_NO_FATAL_FAILURE(sparse_file(left_ + "/big.bin", 3LL << 30));
  write_file(right_ + "/other.txt", "other\n");
  ASSERT_NO_FATAL_FAILURE(start({left_, right_}));
  ASSERT_NO_FATAL_FAILURE(load_both());
  ASSERT_NO_FATAL_FAILURE(compare_left_on({"n"}));
  const auto at = find_colour(true, DiffersRed);
  ASSERT_TRUE(at) << "big.bin shows no differs icon";
  k_->click(static_cast<int>(at->x()), static_cast<int>(at->y()));
  ASSERT_NO_FATAL_FAILURE(popup("c"));
  ASSERT_TRUE(poll_until([&] { return has_temporary(right_); }, 20000)) << "the copy never began";
  kill(k_->pid(), SIGTERM);
  EXPECT_EQ(k_->wait_exit(20000), 0) << "the program did not end in order";
  EXPECT_FALSE(has_temporary(right_)) << "the copy's temporary file was left behind";
  EXPECT_EQ(names(right_), std::vector<std::string>{"other.txt"});
  struct stat st {};
  ASSERT_EQ(stat((left_ + "/big.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 3LL << 30);
  std::ifstream tail(left_ + "/big.bin", std::ios::binary);
  tail.seekg((3LL << 30) - 4);
  std::string end(4, '\0');
  tail.read(end.data(), 4);
  EXPECT_EQ(end, "tail");
}

}  // namespace
