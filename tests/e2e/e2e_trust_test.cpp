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

#include "../support/owned_dirs.h"
#include "e2e_harness.h"

using namespace e2e;

namespace {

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
    const std::string templ = owned_dirs::make(point + "/kelmo-e2e-notrash-XXXXXX");
    if (templ.empty()) continue;
    if (!has_trash(templ)) return templ;
    std::error_code ec;
    std::filesystem::remove_all(templ, ec);
  }
  return "";
}

class TrustRoad : public Road {
 protected:
  void TearDown() override {
    Road::TearDown();
    if (!extra_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(extra_, ec);
    }
  }

  // Turns "on ..." choices of the Files menu on (their keys) and compares the left side.
  void compare_left_on(const std::vector<std::string>& keys) {
    ASSERT_NO_FATAL_FAILURE(files_toggles(keys));
    ASSERT_NO_FATAL_FAILURE(choose("alt+d", "l"));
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
    focus_main();
    k_->key("shift");
    quit_and_expect_zero();
  }

  std::string extra_;
};

// a.bin and b.txt are selected and moved; while a.bin (1 GiB) is on its way,
// another program removes b.txt. Its namesake B.TXT, never selected, stays.
TEST_F(TrustRoad, AFileRemovedDuringALongMoveLeavesItsNamesakeAlone) {
  const ReadHoles read_holes;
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
  ASSERT_NO_FATAL_FAILURE(load_both(false));
  ASSERT_NO_FATAL_FAILURE(compare_left_on({"n", "s"}));
  ASSERT_TRUE(wait_colour(true, DiffersRed)) << "no differs icon after Compare Left";
  ASSERT_TRUE(wait_colour(true, MatchesGreen)) << "no matches icon after Compare Left";
  right_box_loads(target);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));

  // Rows: the header, a.bin, then the twins in either order. The red icon is
  // B.TXT's row; the green ones are a.bin's and b.txt's.
  const auto header = centre_of(true, HeaderYellow);
  const auto red = centre_of(true, DiffersRed);
  const auto green = centre_of(true, MatchesGreen);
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
  ASSERT_NO_FATAL_FAILURE(load_both(false));
  ASSERT_NO_FATAL_FAILURE(compare_left_on({"n"}));
  const auto at = centre_of(true, DiffersRed);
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
  const ReadHoles read_holes;
  ASSERT_NO_FATAL_FAILURE(sparse_file(left_ + "/big.bin", 3LL << 30));
  write_file(right_ + "/other.txt", "other\n");
  ASSERT_NO_FATAL_FAILURE(start({left_, right_}));
  ASSERT_NO_FATAL_FAILURE(load_both(false));
  ASSERT_NO_FATAL_FAILURE(compare_left_on({"n"}));
  const auto at = centre_of(true, DiffersRed);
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
