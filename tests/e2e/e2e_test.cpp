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

class E2e : public Road {
 protected:
  // same.txt is equal on both sides; only.txt exists only on the left.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Road::SetUp());
    write_file(left_ + "/same.txt", "hello\n");
    write_file(right_ + "/same.txt", "hello\n");
    write_file(left_ + "/only.txt", "left only, longer than the rest\n");
    write_file(right_ + "/other.txt", "right\n");
  }

  // The profile the program uses: one in its start folder (home_) if there,
  // else the one in ~/.config/kelmo, whose folder is made for writing it.
  std::string ini() const {
    const std::string here = home_ + "/KELMO.INI";
    if (file_exists(here)) return here;
    std::filesystem::create_directories(home_ + "/.config/kelmo");
    return home_ + "/.config/kelmo/KELMO.INI";
  }
  std::map<std::string, std::string> profile() { return read_profile(ini())["KELMO"]; }
};

#define START(...) ASSERT_NO_FATAL_FAILURE(start(__VA_ARGS__))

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
  EXPECT_FALSE(window_shown("Help for Directory Comparison")) << "help showing before asked for";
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
  ASSERT_NO_FATAL_FAILURE(files_toggles({"c"}));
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
  const ReadHoles read_holes;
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
  ASSERT_TRUE(window_named("Copying", false, 60000)) << "the copy never ended";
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
  ASSERT_NO_FATAL_FAILURE(confirm_both(drive_form(upper_dir), drive_form(lower_dir)));
  ASSERT_NO_FATAL_FAILURE(files_toggles({"n", "s"}));
  ASSERT_NO_FATAL_FAILURE(choose("alt+d", "l"));
  EXPECT_TRUE(wait_colour(true, DiffersRed)) << "a.txt differs in size but was not marked differing";
  EXPECT_TRUE(wait_colour(true, MatchesGreen)) << "s.txt is the same but was not marked matching";
  quit_and_expect_zero();
}
