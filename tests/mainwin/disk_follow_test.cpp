// Panes that keep matching the disk: an emptied folder stays a listing, a
// comparison against an empty folder marks every file, a pane never keeps
// records of a listing it does not show once a re-read fails, changes made
// during a load or while the rename field is open are not lost, and keys
// typed while work runs arrive afterwards.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "../../src/model/scan_seams.h"
#include "main_window_fixture.h"

namespace mwtest {
namespace {

class DiskFollow : public MainWindowTest {
 protected:
  void TearDown() override {
    dos::map_drive('D', root_ + "/d");
    pm::set_long_work_observer(nullptr);
    pm::set_progress_delay(-1);
    scan_set_between_passes_hook(nullptr, nullptr);
    MainWindowTest::TearDown();
  }
  void act(int side, ULONG message) {
    WinSendMsg(pane(side), message, MPVOID, MPVOID);
    pm::run_until_idle();
  }
  // Runs the window's queue until the condition holds or five seconds pass
  // (a watch gathers changes for up to a second before it tells).
  static bool wait_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      pm::run_until_idle();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  // Runs the window's queue for a while, as the program's loop would.
  static void run_for(int millis) {
    wait_until([end = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis)] {
      return std::chrono::steady_clock::now() >= end;
    });
  }
  bool pane_has(int side, const char* name) { return record_named(cnr(side), name) != nullptr; }
  void expect_panes_agree_with_slots() {
    for (int side : {SIDE_LEFT, SIDE_RIGHT}) {
      EXPECT_EQ(worldcheck::pane_shows_its_listing(side), "");
      EXPECT_EQ(MainWin.shown[side] != nullptr, PathSlots[side].drive != 0) << "side " << side;
    }
  }
};

TEST_F(DiskFollow, AFolderEmptiedOnDiskStaysShownWithoutFiles) {
  for (bool crc : {false, true}) {
    SCOPED_TRACE(crc ? "with CRCs" : "without CRCs");
    compare_flags = crc ? (COMPARE_NAME | COMPARE_CRC) : COMPARE_NAME;
    write_file("e/A/a.txt", "contents");
    enter_directory(SIDE_LEFT, "E:\\A");
    ASSERT_EQ(names(cnr(SIDE_LEFT)), (std::vector<std::string>{".", "a.txt"}));
    dos::clear_beep_log();
    std::filesystem::remove(host("e/A/a.txt"));
    EXPECT_TRUE(wait_until([&] { return names(cnr(SIDE_LEFT)).size() != 2; }));
    EXPECT_EQ(names(cnr(SIDE_LEFT)), std::vector<std::string>{"."});
    EXPECT_NE(MainWin.shown[SIDE_LEFT], nullptr);
    EXPECT_EQ(PathSlots[SIDE_LEFT].drive, 'E' - 64);
    EXPECT_EQ(pm::balloon_text(), "");
    EXPECT_FALSE(beeped());
    // It follows the disk still: a file made there appears.
    write_file("e/A/b.txt", "new");
    EXPECT_TRUE(wait_until([&] { return names(cnr(SIDE_LEFT)).size() == 2; }));
    EXPECT_EQ(names(cnr(SIDE_LEFT)), (std::vector<std::string>{".", "b.txt"}));
    std::filesystem::remove(host("e/A/b.txt"));
    choose(IDM_REMOVE_LEFT);
  }
}

// The other side was read without CRCs and holds nothing: its re-read with
// CRCs succeeds, every file of this side differs, and both sides stay usable.
TEST_F(DiskFollow, CompareOnCrcAgainstAnEmptyFolderMarksEveryFile) {
  write_file("e/L/a.txt", "one");
  std::filesystem::create_directories(host("e/R"));
  enter_directory(SIDE_LEFT, "E:\\L");
  enter_directory(SIDE_RIGHT, "E:\\R");
  choose(IDM_COMPARE_CRC);
  choose(IDM_COMPARE_LEFT);
  EXPECT_FALSE(beeped());
  ASSERT_NE(record_named(cnr(SIDE_LEFT), "a.txt"), nullptr);
  EXPECT_EQ(record_named(cnr(SIDE_LEFT), "a.txt")->status, static_cast<uint8_t>(FileStatus::differs));
  EXPECT_EQ(names(cnr(SIDE_RIGHT)), std::vector<std::string>{"."});
  EXPECT_STRNE(find_dir(&DirRing, "E:\\L")->partner, "");
  expect_panes_agree_with_slots();

  select(SIDE_LEFT, "a.txt");
  act(SIDE_LEFT, UM_COPYSELECTED);
  EXPECT_FALSE(beeped());
  EXPECT_EQ(read_file("e/R/a.txt"), "one");
  EXPECT_EQ(names(cnr(SIDE_RIGHT)), (std::vector<std::string>{".", "a.txt"}));
  expect_panes_agree_with_slots();
}

// The re-read of the other side fails (its drive went away): that pane is
// empty and names no folder, so a copy cannot put records into it, and
// removing the listing later leaves no pane with records of freed nodes.
TEST_F(DiskFollow, AFailedRereadOfTheOtherSideLeavesItsPaneAndSlotAgreeing) {
  write_file("e/L/a.txt", "one");
  std::filesystem::create_directories(host("d/R"));
  enter_directory(SIDE_RIGHT, "D:\\R");
  enter_directory(SIDE_LEFT, "E:\\L");
  choose(IDM_COMPARE_CRC);
  ASSERT_TRUE(dos::map_drive('D', ""));
  choose(IDM_COMPARE_LEFT);
  EXPECT_TRUE(beeped());
  EXPECT_TRUE(names(cnr(SIDE_RIGHT)).empty());
  expect_panes_agree_with_slots();

  ASSERT_TRUE(dos::map_drive('D', root_ + "/d"));
  enter_directory(SIDE_LEFT, "E:\\L");
  select(SIDE_LEFT, "a.txt");
  act(SIDE_LEFT, UM_COPYSELECTED);
  // Records of a listing no pane shows would be read after it is freed below.
  ASSERT_EQ(worldcheck::pane_shows_its_listing(SIDE_RIGHT), "");
  EXPECT_TRUE(names(cnr(SIDE_RIGHT)).empty());

  enter_directory(SIDE_LEFT, "D:\\R");
  choose(IDM_REMOVE_LEFT);
  for (int i = 0; i < 300; ++i) write_file("e/M/f" + std::to_string(i), "");
  enter_directory(SIDE_LEFT, "E:\\M");
  EXPECT_EQ(names(cnr(SIDE_LEFT)).size(), 301u);
  expect_panes_agree_with_slots();
}

// A change on disk while the rename field is open: no re-read, and so no
// progress window, takes the focus or ends the rename; the field keeps what
// was typed, and the change is read once the field has closed.
TEST_F(DiskFollow, ADiskChangeWaitsWhileTheRenameFieldIsOpen) {
  compare_flags = COMPARE_NAME | COMPARE_CRC;
  pm::set_progress_delay(0);
  write_file("e/A/x.txt", "x");
  write_file("e/A/y.txt", "y");
  enter_directory(SIDE_LEFT, "E:\\A");
  select(SIDE_LEFT, "x.txt");
  HWND field = start_rename(SIDE_LEFT);
  ASSERT_NE(field, 0u);
  pm::type_text(field, "abc");
  write_file("e/A/y.txt", "y, changed");
  run_for(1500);
  EXPECT_EQ(WinWindowFromID(client_, ID_RENAMEFIELD), field);
  EXPECT_EQ(pm::focus_window(), field);
  EXPECT_EQ(text_of(field), "abc");
  EXPECT_TRUE(exists("e/A/x.txt"));
  EXPECT_FALSE(exists("e/A/abc"));

  pm::type_text(field, "d");
  pm::press_key(field, KEY_RETURN);
  pm::run_until_idle();
  EXPECT_EQ(read_file("e/A/abcd"), "x");
  EXPECT_FALSE(exists("e/A/x.txt"));
  EXPECT_TRUE(wait_until([&] {
    return worldcheck::pane_entries(SIDE_LEFT) == worldcheck::folder_entries(PathSlots[SIDE_LEFT].path);
  })) << "the change that waited was never read";
  EXPECT_FALSE(beeped());
}

// A key typed while a comparison reads contents goes, once the work has
// ended, to the window that had the focus, which kept it meanwhile.
TEST_F(DiskFollow, KeysTypedWhileWorkRunsArriveAfterIt) {
  write_file("e/A/a.txt", "a");
  write_file("e/B/b.txt", "b");
  enter_directory(SIDE_LEFT, "E:\\A");
  enter_directory(SIDE_RIGHT, "E:\\B");
  compare_flags = COMPARE_NAME | COMPARE_CRC;
  pm::set_progress_delay(0);
  static std::atomic<bool> typed;
  typed = false;
  scan_set_between_passes_hook(
      [](void*) {
        for (int i = 0; i < 5000 && !typed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      },
      nullptr);
  HWND focus_meanwhile = 0;
  pm::set_long_work_observer([&] {
    if (typed || !pm::progress_window_shown()) return;
    focus_meanwhile = pm::focus_window();
    pm::press_key(0, 'Q', 0, "q");
    typed = true;
  });
  WinSetFocus(HWND_DESKTOP, entry(SIDE_LEFT));
  pm::run_until_idle();
  WinSendMsg(client_, WM_COMMAND, MPFROMSHORT(IDM_COMPARE_LEFT), MPFROM2SHORT(CMDSRC_MENU, 0));
  pm::run_until_idle();
  ASSERT_TRUE(typed);
  EXPECT_EQ(focus_meanwhile, entry(SIDE_LEFT));
  EXPECT_NE(text_of(entry(SIDE_LEFT)).find('q'), std::string::npos) << text_of(entry(SIDE_LEFT));
  EXPECT_FALSE(beeped());
}

// A file made while its folder is being read shows without any later change.
TEST_F(DiskFollow, AFileMadeDuringALoadAppears) {
  write_file("e/A/a.txt", "a");
  compare_flags = COMPARE_NAME | COMPARE_CRC;
  static std::string made;
  made = host("e/A/made-meanwhile.txt");
  scan_set_between_passes_hook([](void*) { std::ofstream(made) << "new"; }, nullptr);
  enter_directory(SIDE_LEFT, "E:\\A");
  scan_set_between_passes_hook(nullptr, nullptr);
  EXPECT_TRUE(wait_until([&] { return pane_has(SIDE_LEFT, "made-meanwhile.txt"); }));
  EXPECT_EQ(worldcheck::pane_entries(SIDE_LEFT), worldcheck::folder_entries(PathSlots[SIDE_LEFT].path));
}

// A re-read cancelled with Escape keeps the listing but marks its header, and
// Enter in the box reads the folder again.
TEST_F(DiskFollow, ACancelledRereadIsMarkedAndCanBeReadAgain) {
  write_file("e/A/a.txt", "a");
  enter_directory(SIDE_LEFT, "E:\\A");
  compare_flags = COMPARE_NAME | COMPARE_CRC;
  static std::atomic<bool> escaped;
  escaped = false;
  scan_set_between_passes_hook(
      [](void*) {
        for (int i = 0; i < 5000 && !escaped; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      },
      nullptr);
  pm::set_long_work_observer([this] {
    if (escaped) return;
    pm::press_key(frame_, 0x01000000);  // Escape
    escaped = true;
  });
  write_file("e/A/b.txt", "b");
  EXPECT_TRUE(wait_until([&] { return escaped.load(); }));
  pm::run_until_idle();
  scan_set_between_passes_hook(nullptr, nullptr);
  pm::set_long_work_observer(nullptr);
  EXPECT_EQ(names(cnr(SIDE_LEFT)), (std::vector<std::string>{".", "a.txt"}));
  PaneRecord* header = record_named(cnr(SIDE_LEFT), ".");
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->icon, ChangedHeaderIcon);

  WinSetFocus(HWND_DESKTOP, entry(SIDE_LEFT));
  pm::press_key(entry(SIDE_LEFT), KEY_RETURN);
  pm::run_until_idle();
  EXPECT_EQ(names(cnr(SIDE_LEFT)), (std::vector<std::string>{".", "a.txt", "b.txt"}));
}

// A rename with "on crc" on keeps the CRC it knew, and the program's own
// change does not make the watch read the folder again; a change made by
// anyone else still does.
TEST_F(DiskFollow, ARenameReadsNoContentsAgain) {
  write_file("e/A/x.txt", "contents");
  write_file("e/A/y.txt", "y");
  compare_flags = COMPARE_NAME | COMPARE_CRC;
  enter_directory(SIDE_LEFT, "E:\\A");
  ASSERT_NE(record_named(cnr(SIDE_LEFT), "x.txt"), nullptr);
  const std::string crc = record_named(cnr(SIDE_LEFT), "x.txt")->crc_buf;
  ASSERT_NE(crc, "00000000");
  static std::atomic<int> scans;
  scans = 0;
  scan_set_between_passes_hook([](void*) { ++scans; }, nullptr);
  select(SIDE_LEFT, "x.txt");
  HWND field = start_rename(SIDE_LEFT);
  ASSERT_NE(field, 0u);
  pm::type_text(field, "z.txt");
  pm::press_key(field, KEY_RETURN);
  pm::run_until_idle();
  ASSERT_TRUE(exists("e/A/z.txt"));
  run_for(1500);
  EXPECT_EQ(scans.load(), 0) << "the rename made the folder be read again";
  ASSERT_NE(record_named(cnr(SIDE_LEFT), "z.txt"), nullptr);
  EXPECT_EQ(record_named(cnr(SIDE_LEFT), "z.txt")->crc_buf, crc);

  write_file("e/A/w.txt", "w");
  EXPECT_TRUE(wait_until([&] { return pane_has(SIDE_LEFT, "w.txt"); }));
  EXPECT_EQ(scans.load(), 1);
  EXPECT_EQ(worldcheck::pane_entries(SIDE_LEFT), worldcheck::folder_entries(PathSlots[SIDE_LEFT].path));
}

}  // namespace
}  // namespace mwtest
