// Trees in the panes: "with subfolders" and "only differing files" in the menu
// and the profile, compared trees, actions on files below subfolders.
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <thread>

#include "../../src/model/tree_scan.h"
#include "../../src/platform/profile/prfcalls.h"
#include "main_window_fixture.h"

namespace mwtest {
namespace {

// Shows whole trees in the panes by setting option bits in the global compare_flags, either
// directly before enter_directory or through the menu. Files below the entered folder appear under
// relative names such as a/b/x.txt, and folders get no record of their own. The tests then
// compare, copy, move, rename or delete and check that disk, listing and panes agree. Since the
// flags are global, they are cleared after each test. TreeFollow builds on this class for changes
// made on the disk behind the program's back, which reach the pane only after a delay.
class Trees : public MainWindowTest {
 protected:
  // The three flag words outlive the fixture, so an option left set here would change what the
  // next test lists or copies. They are cleared before the base class tears down.
  void TearDown() override {
    compare_flags = 0;
    copy_flags = 0;
    move_flags = 0;
    MainWindowTest::TearDown();
  }
  // Sends the command to the pane of the given side, so it acts on that side's selection, and
  // returns once the messages it caused are handled.
  void command(int side, USHORT id) {
    WinSendMsg(pane(side), WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_MENU, 0));
    pm::run_until_idle();
  }
  std::vector<std::string> shown(int side) { return names(cnr(side)); }
  // The mask drops the file type and keeps the permission, set-ID and sticky bits. The structure
  // starts zeroed, so a path that cannot be read gives 0 and fails the comparison with an expected
  // mode.
  static mode_t mode_of(const std::string& host_path) {
    struct stat st {};
    stat(host_path.c_str(), &st);
    return st.st_mode & 07777;
  }
};

TEST_F(Trees, BothOptionsAreMenuChecksKeptInTheProfile) {
  write_file("e/KELMO.INI", "");
  DosSetCurrentDir("E:\\");
  choose(IDM_SUBFOLDERS);
  choose(IDM_DIFFERING_ONLY);
  open_menu(IDM_FILES);
  EXPECT_TRUE(checked(IDM_SUBFOLDERS));
  EXPECT_TRUE(checked(IDM_DIFFERING_ONLY));
  choose(IDM_SAVE_OPTIONS);
  HINI profile = PrfOpenProfile(0, host("e/KELMO.INI").c_str());
  ASSERT_NE(profile, 0u);
  unsigned char record[OPTIONS_DATA_SIZE] = {};
  // Goes in as the room in the buffer and comes back as the length of the stored data, which
  // decode_options needs below.
  ULONG size = sizeof record;
  ASSERT_TRUE(PrfQueryProfileData(profile, "KELMO", "OPTIONS", record, &size));
  PrfCloseProfile(profile);

  // Cleared so that the two bits found after decoding can only have come from the saved record.
  compare_flags = 0;
  ASSERT_EQ(decode_options(record, size), 1);
  EXPECT_EQ(compare_flags & (LIST_SUBFOLDERS | SHOW_DIFFERING_ONLY), LIST_SUBFOLDERS | SHOW_DIFFERING_ONLY);
  // A record an older version saved has neither bit: both load as off.
  put_le32(record, COMPARE_NAME | COMPARE_SIZE);
  // Only the flags at the start of the record were overwritten; the remaining bytes and the size
  // are as saved, so decoding still succeeds.
  ASSERT_EQ(decode_options(record, size), 1);
  // Opened anew because decode_options changed the flags without going through the menu.
  open_menu(IDM_FILES);
  EXPECT_FALSE(checked(IDM_SUBFOLDERS));
  EXPECT_FALSE(checked(IDM_DIFFERING_ONLY));
  // Set Defaults turns them off too.
  choose(IDM_SUBFOLDERS);
  choose(IDM_DEFAULTS);
  EXPECT_EQ(compare_flags & LIST_SUBFOLDERS, 0u);
}

TEST_F(Trees, SwitchingSubfoldersReadsTheShownFolderAgain) {
  write_file("e/L/top.txt", "t");
  write_file("e/L/a/b/deep.txt", "d");
  enter_directory(SIDE_LEFT, "E:\\L");
  EXPECT_EQ(shown(SIDE_LEFT), (std::vector<std::string>{".", "top.txt"}));
  // The same command switches the option on and off, and each switch has to refill the pane
  // without the folder being entered again.
  choose(IDM_SUBFOLDERS);
  EXPECT_EQ(shown(SIDE_LEFT), (std::vector<std::string>{".", "a/b/deep.txt", "top.txt"}));
  choose(IDM_SUBFOLDERS);
  EXPECT_EQ(shown(SIDE_LEFT), (std::vector<std::string>{".", "top.txt"}));
}

TEST_F(Trees, OnlyDifferingFilesAfterCompareActionAndReread) {
  write_file("e/L/a/b/x.txt", "11");
  write_file("e/L/a/same.txt", "s");
  write_file("e/L/only/l.txt", "l");
  write_file("e/R/a/b/x.txt", "2");
  write_file("e/R/a/same.txt", "s");
  // With name and size compared, x.txt differs (2 bytes against 1), same.txt matches (1 against 1)
  // and only/l.txt has no counterpart on the right.
  compare_flags = COMPARE_NAME | COMPARE_SIZE | LIST_SUBFOLDERS | SHOW_DIFFERING_ONLY;
  enter_directory(SIDE_LEFT, "E:\\L");
  enter_directory(SIDE_RIGHT, "E:\\R");
  // Nothing compared yet: nothing is left out.
  EXPECT_EQ(shown(SIDE_LEFT), (std::vector<std::string>{".", "a/b/x.txt", "a/same.txt", "only/l.txt"}));

  choose(IDM_COMPARE_LEFT);
  EXPECT_EQ(shown(SIDE_LEFT), (std::vector<std::string>{".", "a/b/x.txt", "only/l.txt"}));
  EXPECT_EQ(record_named(cnr(SIDE_LEFT), "a/b/x.txt")->status, static_cast<uint8_t>(FileStatus::differs));
  // The other pane leaves out what the comparison matched there.
  EXPECT_EQ(shown(SIDE_RIGHT), (std::vector<std::string>{".", "a/b/x.txt"}));

  // A copy into a folder the other side lacks: the folder is made, the new
  // record shows, and what matched stays left out.
  select(SIDE_LEFT, "only/l.txt");
  command(SIDE_LEFT, IDM_COPY);
  EXPECT_EQ(read_file("e/R/only/l.txt"), "l");
  EXPECT_EQ(shown(SIDE_RIGHT), (std::vector<std::string>{".", "a/b/x.txt", "only/l.txt"}));
  // The source pane keeps only/l.txt although E:\R now has the file too: the copy does not take
  // its record away.
  EXPECT_EQ(shown(SIDE_LEFT), (std::vector<std::string>{".", "a/b/x.txt", "only/l.txt"}));

  // A re-read after a change on disk keeps the matching file out.
  write_file("e/L/a/new.txt", "n");
  ASSERT_EQ(reread_listing(MainWin.shown[SIDE_LEFT]), 1);
  // new.txt has not been compared, so it shows, while same.txt has to carry its match over into
  // the new listing to stay out.
  EXPECT_EQ(shown(SIDE_LEFT), (std::vector<std::string>{".", "a/b/x.txt", "a/new.txt", "only/l.txt"}));

  // Switching the option off brings same.txt back in both panes without another comparison.
  choose(IDM_DIFFERING_ONLY);
  EXPECT_EQ(shown(SIDE_LEFT), (std::vector<std::string>{".", "a/b/x.txt", "a/new.txt", "a/same.txt", "only/l.txt"}));
  EXPECT_EQ(shown(SIDE_RIGHT), (std::vector<std::string>{".", "a/b/x.txt", "a/same.txt", "only/l.txt"}));
}

TEST_F(Trees, CopyAndMoveMakeTheMissingFoldersWithTheSourceModes) {
  write_file("e/L/deep/er/f.txt", "f", 1500000000);
  write_file("e/L/deep/er/g.txt", "g");
  write_file("e/L/m/n.txt", "n");
  write_file("e/R/kept.txt", "k");
  // Two unusual modes, different from each other, so that folders made with a default mode, or
  // with the parent's, would be noticed.
  chmod(host("e/L/deep").c_str(), 0750);
  chmod(host("e/L/deep/er").c_str(), 0701);
  compare_flags = COMPARE_NAME | LIST_SUBFOLDERS;
  enter_directory(SIDE_LEFT, "E:\\L");
  enter_directory(SIDE_RIGHT, "E:\\R");

  select(SIDE_LEFT, "deep/er/f.txt");
  command(SIDE_LEFT, IDM_COPY);
  EXPECT_EQ(read_file("e/R/deep/er/f.txt"), "f");
  EXPECT_EQ(mode_of(host("e/R/deep")), 0750u);
  // The expected mode is the source's plus full access for the owner. Here 0701 already includes
  // 0700, so the result stays 0701.
  EXPECT_EQ(mode_of(host("e/R/deep/er")), 0701u | S_IRWXU);
  struct stat st {};
  ASSERT_EQ(stat(host("e/R/deep/er/f.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1500000000);  // attributes kept as by any copy
  EXPECT_NE(find_file(MainWin.shown[SIDE_RIGHT], "deep/er/f.txt"), nullptr);
  EXPECT_NE(record_named(cnr(SIDE_RIGHT), "deep/er/f.txt"), nullptr);

  // Never replacing unless asked, in a tree as anywhere.
  write_file("e/L/deep/er/f.txt", "changed");
  // The listing has to know the new contents before the copy; the file on the right must still
  // read "f" afterwards.
  ASSERT_EQ(reread_listing(MainWin.shown[SIDE_LEFT]), 1);
  select(SIDE_LEFT, "deep/er/f.txt");
  command(SIDE_LEFT, IDM_COPY);
  EXPECT_EQ(read_file("e/R/deep/er/f.txt"), "f");

  // f.txt is deselected first, so that the move acts on m/n.txt alone.
  WinSendMsg(cnr(SIDE_LEFT), CM_SETRECORDEMPHASIS, MPFROMP(record_named(cnr(SIDE_LEFT), "deep/er/f.txt")),
             MPFROM2SHORT(FALSE, CRA_SELECTED));
  select(SIDE_LEFT, "m/n.txt");
  command(SIDE_LEFT, IDM_MOVE);
  EXPECT_EQ(read_file("e/R/m/n.txt"), "n");
  EXPECT_FALSE(exists("e/L/m/n.txt"));
  EXPECT_EQ(record_named(cnr(SIDE_LEFT), "m/n.txt"), nullptr);
  EXPECT_NE(record_named(cnr(SIDE_RIGHT), "m/n.txt"), nullptr);
}

TEST_F(Trees, RenameKeepsTheFolderAndDeleteTakesTheOneFile) {
  write_file("e/L/sub/dir/a.txt", "a");
  write_file("e/L/sub/dir/c.txt", "c");
  compare_flags = COMPARE_NAME | LIST_SUBFOLDERS;
  enter_directory(SIDE_LEFT, "E:\\L");

  select(SIDE_LEFT, "sub/dir/a.txt");
  HWND field = start_rename(SIDE_LEFT);
  ASSERT_NE(field, 0u);
  // The field offers only the last part of sub/dir/a.txt. Typing replaces that text, and the
  // folder part is put back when the file is renamed.
  EXPECT_EQ(text_of(field), "a.txt");
  pm::type_text(field, "b.txt");
  pm::press_key(field, KEY_RETURN);
  pm::run_until_idle();
  EXPECT_EQ(read_file("e/L/sub/dir/b.txt"), "a");
  EXPECT_FALSE(exists("e/L/sub/dir/a.txt"));
  EXPECT_EQ(shown(SIDE_LEFT), (std::vector<std::string>{".", "sub/dir/b.txt", "sub/dir/c.txt"}));

  // A new name with "/" would move the file: refused, nothing changes.
  select(SIDE_LEFT, "sub/dir/b.txt");
  field = start_rename(SIDE_LEFT);
  ASSERT_NE(field, 0u);
  // Taken from sub/dir, this path would lead to sub/b.txt, which is why that place is checked as
  // well.
  pm::type_text(field, "../b.txt");
  pm::press_key(field, KEY_RETURN);
  pm::run_until_idle();
  EXPECT_TRUE(exists("e/L/sub/dir/b.txt"));
  EXPECT_FALSE(exists("e/L/sub/b.txt"));
  EXPECT_EQ(shown(SIDE_LEFT), (std::vector<std::string>{".", "sub/dir/b.txt", "sub/dir/c.txt"}));

  // Without this b.txt would still be selected and the delete could take it along with c.txt.
  WinSendMsg(cnr(SIDE_LEFT), CM_SETRECORDEMPHASIS, MPFROMP(record_named(cnr(SIDE_LEFT), "sub/dir/b.txt")),
             MPFROM2SHORT(FALSE, CRA_SELECTED));
  select(SIDE_LEFT, "sub/dir/c.txt");
  command(SIDE_LEFT, IDM_DELETE);
  EXPECT_FALSE(exists("e/L/sub/dir/c.txt"));
  EXPECT_TRUE(exists("e/L/sub/dir/b.txt"));
  EXPECT_EQ(shown(SIDE_LEFT), (std::vector<std::string>{".", "sub/dir/b.txt"}));
}

}  // namespace
}  // namespace mwtest

namespace mwtest {
namespace {

class TreeFollow : public Trees {
 protected:
  // Takes the test's cap on watches off again, since it is not part of the fixture and would limit
  // the trees of later tests.
  void TearDown() override {
    dos::set_tree_watch_cap(-1);
    Trees::TearDown();
  }
  // Changes on the disk are noticed some time after they are made, so one run of the message queue
  // is not enough. The condition is tested before the deadline: if it already holds the call
  // returns at once, and a success during the last pause still counts. After five seconds it gives
  // up with false.
  static bool wait_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      pm::run_until_idle();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  bool pane_has(int side, const char* name) { return record_named(cnr(side), name) != nullptr; }
};

TEST_F(TreeFollow, NewSubfoldersAreWatchedAndARemovedOnesFilesLeave) {
  write_file("e/L/a/b/x.txt", "x");
  write_file("e/L/a/keep.txt", "k");
  compare_flags = COMPARE_NAME | LIST_SUBFOLDERS;
  enter_directory(SIDE_LEFT, "E:\\L");
  ASSERT_TRUE(pane_has(SIDE_LEFT, "a/b/x.txt"));

  // A file made two folders down, in a folder that was there at the start.
  write_file("e/L/a/b/later.txt", "l");
  EXPECT_TRUE(wait_until([&] { return pane_has(SIDE_LEFT, "a/b/later.txt"); }));
  // A new folder, and then a file in it once the tree was read again.
  std::filesystem::create_directories(host("e/L/a/new"));
  ASSERT_TRUE(wait_until([&] { return MainWin.shown[SIDE_LEFT] != nullptr; }));
  // An empty folder adds no record, so there is nothing in the pane to wait for. The fixed pause,
  // followed by running the messages, lets the tree be read again and a/new be watched before a
  // file is written into it.
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  pm::run_until_idle();
  write_file("e/L/a/new/inner.txt", "i");
  EXPECT_TRUE(wait_until([&] { return pane_has(SIDE_LEFT, "a/new/inner.txt"); }));

  std::filesystem::remove_all(host("e/L/a/b"));
  EXPECT_TRUE(wait_until([&] { return !pane_has(SIDE_LEFT, "a/b/x.txt") && !pane_has(SIDE_LEFT, "a/b/later.txt"); }));
  EXPECT_TRUE(pane_has(SIDE_LEFT, "a/keep.txt"));
  EXPECT_NE(PathSlots[SIDE_LEFT].drive, 0);  // the tree itself is still shown
}

// Folders beside one another and below files: every one is watched, however
// the folder above lists them.
TEST_F(TreeFollow, EveryFolderOfATreeIsWatched) {
  for (const char* name : {"e/L/f1", "e/L/a/f2", "e/L/a/x/f3", "e/L/a/y/f4", "e/L/a/z/f5", "e/L/a/z/deep/f6", "e/L/b/f7"}) {
    write_file(name, "f");
  }
  compare_flags = COMPARE_NAME | LIST_SUBFOLDERS;
  enter_directory(SIDE_LEFT, "E:\\L");
  // Each file is awaited before the next is written. Written together, they could all appear
  // through a single re-read, and a folder without a watch would go unnoticed. The empty string
  // stands for E:\L itself.
  for (const char* folder : {"", "a/", "a/x/", "a/y/", "a/z/", "a/z/deep/", "b/"}) {
    const std::string name = std::string(folder) + "new.txt";
    write_file("e/L/" + name, "n");
    EXPECT_TRUE(wait_until([&] { return pane_has(SIDE_LEFT, name.c_str()); })) << name;
  }
}

TEST_F(TreeFollow, TheWatchReadsOnlyTheChangedFileOfATree) {
  write_file("e/L/a/b/kept.txt", "kept contents");
  write_file("e/L/a/b/changed.txt", "before");
  write_file("e/L/top.txt", "top");
  compare_flags = COMPARE_NAME | COMPARE_CRC | LIST_SUBFOLDERS;
  enter_directory(SIDE_LEFT, "E:\\L");
  DirRecord* dir = MainWin.shown[SIDE_LEFT];
  ASSERT_NE(dir, nullptr);
  // The mark is put into the listing after it was read, so a file whose contents are read again
  // loses it and a file whose CRC is taken over keeps it.
  for (FileNode* n = dir->files; n; n = n->next) snprintf(n->crc, sizeof n->crc, "11111111");
  // Gives the rewritten file a time that can be told from the one the listing holds.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  write_file("e/L/a/b/changed.txt", "after!");  // same size: only the times are new
  uint32_t crc = 0;
  crc32_accumulate(&crc, "after!", 6);
  char text[CRC_TEXT_SIZE];
  snprintf(text, sizeof text, "%08x", crc);
  // The record is looked up afresh on every poll, because a re-read may replace it; a missing
  // record just means not yet.
  EXPECT_TRUE(wait_until([&] {
    PaneRecord* r = record_named(cnr(SIDE_LEFT), "a/b/changed.txt");
    return r && strcmp(r->crc_buf, text) == 0;
  }));
  EXPECT_STREQ(record_named(cnr(SIDE_LEFT), "a/b/kept.txt")->crc_buf, "11111111");
  EXPECT_STREQ(record_named(cnr(SIDE_LEFT), "top.txt")->crc_buf, "11111111");
}

TEST_F(TreeFollow, AtTheWatchLimitTheUserIsToldOnceAndReadAgainReads) {
  write_file("e/L/a/a.txt", "a");
  write_file("e/L/b/b.txt", "b");
  write_file("e/L/c/c.txt", "c");
  // The tree has four folders, E:\L and its three subfolders, so a cap of two leaves some
  // unwatched. It has to be set before the folder is entered.
  dos::set_tree_watch_cap(2);
  compare_flags = COMPARE_NAME | LIST_SUBFOLDERS;
  enter_directory(SIDE_LEFT, "E:\\L");
  EXPECT_NE(pm::balloon_text().find("limit of watched folders"), std::string::npos) << pm::balloon_text();

  // A change where no watch sees it is read by Read again.
  write_file("e/L/c/unseen.txt", "u");
  // Every subfolder gets a new file, so the test need not know which of them went without a watch.
  write_file("e/L/b/unseen.txt", "u");
  write_file("e/L/a/unseen.txt", "u");
  choose(IDM_READ_AGAIN);
  // Checked without wait_until: the command itself has to bring the files in, not a watch that
  // reports later.
  EXPECT_TRUE(pane_has(SIDE_LEFT, "a/unseen.txt"));
  EXPECT_TRUE(pane_has(SIDE_LEFT, "b/unseen.txt"));
  EXPECT_TRUE(pane_has(SIDE_LEFT, "c/unseen.txt"));
}

}  // namespace
}  // namespace mwtest
