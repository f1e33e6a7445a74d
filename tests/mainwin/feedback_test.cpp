// Refusals in words, listings that follow the disk, and the habits of a host
// user: "~", dropped folders, Escape in the rename field, Home and End.
#include <chrono>
#include <thread>

#include "main_window_fixture.h"

namespace mwtest {
namespace {

// Qt key codes, the form pm::press_key takes.
constexpr int KEY_ESCAPE = 0x01000000;
constexpr int KEY_HOME = 0x01000010;
constexpr int KEY_END = 0x01000011;

class Feedback : public MainWindowTest {
 protected:
  // copy_flags is a global that outlives the fixture, so a test that turned overwrite on must not
  // pass it to the next one. An empty home_ means set_home never ran, and HOME is then left as it
  // is.
  void TearDown() override {
    if (!home_.empty()) setenv("HOME", home_.c_str(), 1);
    copy_flags = 0;
    MainWindowTest::TearDown();
  }
  std::vector<std::string> selected(int side) {
    std::vector<std::string> out;
    for (PaneRecord* r : records(cnr(side))) {
      if (r->core.flRecordAttr & CRA_SELECTED) out.push_back(r->name);
    }
    return out;
  }
  // A missing record also gives 0, so a check against a status whose value is 0 does not by itself
  // prove that the file is listed.
  uint8_t status(int side, const char* name) {
    PaneRecord* r = record_named(cnr(side), name);
    return r ? r->status : 0;
  }
  // The "." record is the pane's header. An empty pane has none and gives 0.
  HPOINTER header_icon(int side) {
    PaneRecord* r = record_named(cnr(side), ".");
    return r ? r->icon : 0;
  }
  // Runs the queue and Qt's events until done() holds, at most five seconds.
  static bool pump_until(const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The queue is drained before each test of done(), so a condition met by messages already
    // waiting returns without a sleep. The deadline is looked at only after done() has failed, so
    // a change that arrives in the last round still counts.
    for (;;) {
      pm::run_until_idle();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // The log is checked first because back() on an empty one is undefined.
  static std::string last_beep_text() { return dos::beep_log().empty() ? "" : dos::beep_log().back().text; }
  void set_home(const std::string& path) {
    // Only the first call saves HOME, so a second call cannot replace the real value with a test
    // path. An unset HOME is saved as "/", which keeps home_ non-empty, the sign TearDown goes by.
    if (home_.empty()) home_ = getenv("HOME") ? getenv("HOME") : "/";
    setenv("HOME", path.c_str(), 1);
  }
  std::string home_;
};

TEST_F(Feedback, RefusalsSayWhyBesideTheControlAndInTheBeepLog) {
  enter_directory(SIDE_LEFT, "E:\\NOPE");
  EXPECT_TRUE(beeped());
  EXPECT_EQ(pm::balloon_text(), "No such folder: E:\\NOPE");
  EXPECT_EQ(pm::balloon_near(), box(SIDE_LEFT));
  EXPECT_EQ(last_beep_text(), "No such folder: E:\\NOPE");

  write_file("e/L/b.txt", "new");
  write_file("e/R/b.txt", "old");
  enter_directory(SIDE_LEFT, "E:\\L");
  enter_directory(SIDE_RIGHT, "E:\\R");
  // The missing folder above has already beeped. Without this the count of exactly one beep below
  // would not belong to the copy alone.
  dos::clear_beep_log();
  select(SIDE_LEFT, "b.txt");
  WinPostMsg(pane(SIDE_LEFT), UM_COPYSELECTED, MPVOID, MPVOID);
  pm::run_until_idle();
  const std::string exists = "b.txt already exists in E:\\R: turn on Copy overwrite to replace it";
  EXPECT_EQ(pm::balloon_text(), exists);
  EXPECT_EQ(pm::balloon_near(), cnr(SIDE_LEFT));
  ASSERT_EQ(dos::beep_log().size(), 1u);
  EXPECT_EQ(last_beep_text(), exists);
  EXPECT_EQ(read_file("e/R/b.txt"), "old");

  // The next key hides it.
  pm::press_key(cnr(SIDE_LEFT), KEY_END);
  pm::run_until_idle();
  EXPECT_EQ(pm::balloon_text(), "");

  // With overwrite on, a read-only target is still refused.
  chmod(host("e/R/b.txt").c_str(), 0444);
  // With overwrite on, the existing name no longer stops the copy, so the refusal that follows can
  // only come from the target being read-only.
  copy_flags = COPY_OVERWRITE;
  select(SIDE_LEFT, "b.txt");
  WinPostMsg(pane(SIDE_LEFT), UM_COPYSELECTED, MPVOID, MPVOID);
  pm::run_until_idle();
  EXPECT_EQ(pm::balloon_text(), "b.txt is read-only");
  EXPECT_EQ(last_beep_text(), "b.txt is read-only");
  EXPECT_EQ(read_file("e/R/b.txt"), "old");
}

TEST_F(Feedback, RenameOntoATakenNameSaysSoWithoutABeep) {
  write_file("e/L/a.txt", "a");
  write_file("e/L/b.txt", "b");
  enter_directory(SIDE_LEFT, "E:\\L");
  select(SIDE_LEFT, "a.txt");
  HWND field = start_rename(SIDE_LEFT);
  ASSERT_NE(field, 0u);
  // Cleared after the field is open, so that the empty log below speaks for the rename attempt
  // itself.
  dos::clear_beep_log();
  pm::type_text(field, "b.txt");
  pm::press_key(field, KEY_RETURN);
  pm::run_until_idle();
  EXPECT_EQ(pm::balloon_text(), "Cannot rename to b.txt: that name is taken");
  EXPECT_EQ(pm::balloon_near(), pane(SIDE_LEFT));
  EXPECT_TRUE(dos::beep_log().empty());
  // A plain rename on a POSIX host replaces an existing target silently, so the contents of both
  // files are read, not just their presence.
  EXPECT_EQ(read_file("e/L/a.txt"), "a");
  EXPECT_EQ(read_file("e/L/b.txt"), "b");
}

TEST_F(Feedback, EscapeClosesTheRenameFieldWithoutRenaming) {
  write_file("e/L/a.txt", "a");
  enter_directory(SIDE_LEFT, "E:\\L");
  select(SIDE_LEFT, "a.txt");
  HWND field = start_rename(SIDE_LEFT);
  ASSERT_NE(field, 0u);
  pm::type_text(field, "z.txt");
  pm::press_key(field, KEY_ESCAPE);
  pm::run_until_idle();
  EXPECT_EQ(WinWindowFromID(client_, ID_RENAMEFIELD), 0u);
  EXPECT_TRUE(WinIsWindowVisible(box(SIDE_RIGHT)));
  EXPECT_TRUE(exists("e/L/a.txt"));
  EXPECT_FALSE(exists("e/L/z.txt"));
  EXPECT_EQ(names(cnr(SIDE_LEFT)), (std::vector<std::string>{".", "a.txt"}));
  EXPECT_FALSE(beeped());
}

TEST_F(Feedback, HomeAndEndGoToTheFirstAndLastRecord) {
  for (const char* n : {"e/L/a.txt", "e/L/b.txt", "e/L/c.txt"}) write_file(n, "x");
  enter_directory(SIDE_LEFT, "E:\\L");
  WinSetFocus(HWND_DESKTOP, cnr(SIDE_LEFT));
  pm::run_until_idle();
  // Reads the cursor from the records' own attribute bits. No cursored record gives an empty
  // string, which matches none of the names expected below.
  auto cursored = [&] {
    for (PaneRecord* r : records(cnr(SIDE_LEFT))) {
      if (r->core.flRecordAttr & CRA_CURSORED) return std::string(r->name);
    }
    return std::string();
  };
  pm::press_key(cnr(SIDE_LEFT), KEY_END);
  pm::run_until_idle();
  EXPECT_EQ(cursored(), "c.txt");
  pm::press_key(cnr(SIDE_LEFT), KEY_HOME);
  pm::run_until_idle();
  EXPECT_EQ(cursored(), ".");
  pm::press_key(cnr(SIDE_LEFT), KEY_END);
  pm::run_until_idle();
  EXPECT_EQ(cursored(), "c.txt");
}

TEST_F(Feedback, TildeAndDroppedFoldersFillTheBox) {
  write_file("e/H/home.txt", "h");
  write_file("e/H/sub/deep.txt", "d");
  write_file("e/X/dropped.txt", "x");
  // HOME is a host path, yet the slot must end up with the drive form: host e/H becomes E:\H, and
  // "~/sub" becomes E:\H\sub.
  set_home(host("e/H"));
  enter_directory(SIDE_LEFT, "~");
  EXPECT_EQ(names(cnr(SIDE_LEFT)), (std::vector<std::string>{".", "home.txt"}));
  EXPECT_STREQ(PathSlots[SIDE_LEFT].path, "E:\\H");
  enter_directory(SIDE_RIGHT, "~/sub");
  EXPECT_EQ(names(cnr(SIDE_RIGHT)), (std::vector<std::string>{".", "deep.txt"}));
  EXPECT_STREQ(PathSlots[SIDE_RIGHT].path, "E:\\H\\sub");

  // The drop alone has to load the folder; no Enter follows it.
  ASSERT_TRUE(pm::drop_folder(box(SIDE_LEFT), host("e/X")));
  pm::run_until_idle();
  EXPECT_EQ(names(cnr(SIDE_LEFT)), (std::vector<std::string>{".", "dropped.txt"}));
  EXPECT_STREQ(PathSlots[SIDE_LEFT].path, "E:\\X");
}

TEST_F(Feedback, ShownListingFollowsTheDiskKeepingMarksAndSelection) {
  write_file("e/A/same.txt", "same");
  write_file("e/A/own.txt", "own");
  write_file("e/B/same.txt", "same");
  enter_directory(SIDE_LEFT, "E:\\A");
  enter_directory(SIDE_RIGHT, "E:\\B");
  choose(IDM_COMPARE_NAME);
  choose(IDM_COMPARE_LEFT);
  ASSERT_EQ(status(SIDE_LEFT, "same.txt"), static_cast<uint8_t>(FileStatus::matches));
  ASSERT_EQ(status(SIDE_LEFT, "own.txt"), static_cast<uint8_t>(FileStatus::differs));
  // Taken while every mark is fresh from the comparison, as the icon to hold later ones against.
  const HPOINTER clean = header_icon(SIDE_LEFT);
  select(SIDE_LEFT, "own.txt");

  // A new folder inside changes no file's mark.
  std::filesystem::create_directories(host("e/A/sub"));
  // Folders get no record in the pane, so the wait looks in the directory's node instead. It
  // proves that the re-read took place; without it the icon check below would pass simply because
  // nothing had happened yet.
  ASSERT_TRUE(pump_until([&] { return find_file(find_dir(&DirRing, "E:\\A"), "sub") != nullptr; }));
  EXPECT_EQ(header_icon(SIDE_LEFT), clean);

  write_file("e/A/new.txt", "new");
  ASSERT_TRUE(pump_until([&] { return record_named(cnr(SIDE_LEFT), "new.txt") != nullptr; }));
  EXPECT_EQ(status(SIDE_LEFT, "same.txt"), static_cast<uint8_t>(FileStatus::matches));
  EXPECT_EQ(status(SIDE_LEFT, "own.txt"), static_cast<uint8_t>(FileStatus::differs));
  // new.txt was not there when the sides were compared, so it has no mark, and the header has to
  // show that the marks no longer cover the whole listing.
  EXPECT_EQ(status(SIDE_LEFT, "new.txt"), static_cast<uint8_t>(FileStatus::unmarked));
  EXPECT_EQ(selected(SIDE_LEFT), std::vector<std::string>{"own.txt"});
  EXPECT_EQ(header_icon(SIDE_LEFT), ChangedHeaderIcon);

  // A file that changed loses its mark; one that went leaves the pane.
  write_file("e/A/same.txt", "same, but longer");
  std::filesystem::remove(host("e/A/own.txt"));
  ASSERT_TRUE(pump_until([&] { return record_named(cnr(SIDE_LEFT), "own.txt") == nullptr; }));
  // The two changes may reach the pane in separate re-reads, so this one gets its own wait. The
  // result is dropped because the next line reports the status itself.
  pump_until([&] { return status(SIDE_LEFT, "same.txt") == static_cast<uint8_t>(FileStatus::unmarked); });
  EXPECT_EQ(status(SIDE_LEFT, "same.txt"), static_cast<uint8_t>(FileStatus::unmarked));
  // own.txt was the only selected file, so the selection goes with its record.
  EXPECT_TRUE(selected(SIDE_LEFT).empty());
}

TEST_F(Feedback, WatchedFolderThatGoesLeavesThePaneAsAFailedLoad) {
  write_file("e/L/a.txt", "a");
  write_file("e/R/b.txt", "b");
  enter_directory(SIDE_LEFT, "E:\\L");
  enter_directory(SIDE_RIGHT, "E:\\R");
  dos::clear_beep_log();
  std::filesystem::remove_all(host("e/L"));
  ASSERT_TRUE(pump_until([&] { return records(cnr(SIDE_LEFT)).empty(); }));
  // Drive 0 with an empty dir is the same cleared slot that a failed entry in the box leaves.
  EXPECT_EQ(PathSlots[SIDE_LEFT].drive, 0);
  EXPECT_STREQ(PathSlots[SIDE_LEFT].dir, "");
  EXPECT_TRUE(beeped());
  const std::string gone = "The folder E:\\L is gone or can no longer be read";
  EXPECT_EQ(pm::balloon_text(), gone);
  EXPECT_EQ(last_beep_text(), gone);
  // The other side goes on following its folder.
  write_file("e/R/c.txt", "c");
  EXPECT_TRUE(pump_until([&] { return record_named(cnr(SIDE_RIGHT), "c.txt") != nullptr; }));
}

}  // namespace
}  // namespace mwtest
