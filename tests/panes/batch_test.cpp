// Batches of copies, moves and deletes while the disk changes under them or a
// step fails: every file acted on is the one shown, whatever was done is shown,
// and the note names what really happened.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "pane_fixture.h"

namespace panetest {
namespace {

class BatchTest : public PaneTest {
 protected:
  void TearDown() override {
    BatchStepHook = nullptr;
    PaneTest::TearDown();
  }

  HWND pane(int side) const { return side == SIDE_LEFT ? left : right; }

  void command(int side, USHORT id) {
    WinSendMsg(pane(side), WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_MENU, 0));
    pm::run_until_idle();
  }

  void select_all(int side, std::initializer_list<const char*> names) {
    for (const char* name : names) select(side, name);
  }

  DirRecord* listing(int side) const { return find_dir(&DirRing, PathSlots[side].path); }

  // The words given to the latest beep: the refusal the user was shown.
  static std::string last_note() {
    const auto& log = dos::beep_log();
    return log.empty() ? std::string() : log.back().text;
  }

  void again() {
    TearDown();
    SetUp();
  }
};

const char* action_name(USHORT action) {
  return action == IDM_COPY ? "copy" : action == IDM_MOVE ? "move" : "delete";
}

std::string Victim;

// a.bin and b.txt are selected; while the batch runs, b.txt goes before its
// turn. Its namesake B.TXT, never selected, must be neither copied, moved nor
// deleted, and b.txt is reported as skipped.
TEST_F(BatchTest, AFileRemovedDuringTheBatchIsSkippedAndItsNamesakeLeftAlone) {
  for (USHORT action : {IDM_COPY, IDM_MOVE, IDM_DELETE}) {
    SCOPED_TRACE(action_name(action));
    write('L', "a.bin", "first of the batch");
    write('L', "b.txt", "SELECTED");
    write('L', "B.TXT", "NOT SELECTED");
    load(SIDE_LEFT);
    load(SIDE_RIGHT);
    select_all(SIDE_LEFT, {"a.bin", "b.txt"});
    Victim = host('L', "b.txt");
    BatchStepHook = [](int index) {
      if (index == 1) unlink(Victim.c_str());
    };
    command(SIDE_LEFT, action);
    BatchStepHook = nullptr;

    EXPECT_EQ(read('L', "B.TXT"), "NOT SELECTED");
    EXPECT_FALSE(exists('R', "b.txt"));
    EXPECT_FALSE(exists('R', "B.TXT"));
    EXPECT_NE(record(SIDE_LEFT, "B.TXT"), nullptr);
    if (action == IDM_DELETE) {
      EXPECT_FALSE(exists('L', "a.bin"));
    } else {
      EXPECT_EQ(read('R', "a.bin"), "first of the batch");
      EXPECT_NE(record(SIDE_RIGHT, "a.bin"), nullptr);
      EXPECT_EQ(exists('L', "a.bin"), action == IDM_COPY);
    }
    EXPECT_EQ(beeps(60, 100), 1);
    EXPECT_EQ(last_note(), "b.txt is no longer in P:\\L");
    again();
  }
}

// Another file put in place of a chosen one before its turn is not the file
// the user chose: it is skipped like a file that went away.
TEST_F(BatchTest, AFileReplacedDuringTheBatchIsSkipped) {
  for (USHORT action : {IDM_COPY, IDM_MOVE, IDM_DELETE}) {
    SCOPED_TRACE(action_name(action));
    write('L', "a.bin", "first of the batch");
    write('L', "b.txt", "SELECTED");
    load(SIDE_LEFT);
    load(SIDE_RIGHT);
    select_all(SIDE_LEFT, {"a.bin", "b.txt"});
    Victim = host('L', "b.txt");
    BatchStepHook = [](int index) {
      if (index != 1) return;
      const std::string other = Victim + ".new";
      FILE* f = fopen(other.c_str(), "w");
      if (f) {
        fputs("PUT IN ITS PLACE", f);
        fclose(f);
      }
      rename(other.c_str(), Victim.c_str());
    };
    command(SIDE_LEFT, action);
    BatchStepHook = nullptr;

    EXPECT_EQ(read('L', "b.txt"), "PUT IN ITS PLACE");
    EXPECT_FALSE(exists('R', "b.txt"));
    EXPECT_EQ(exists('L', "a.bin"), action == IDM_COPY);
    EXPECT_EQ(last_note(), "b.txt is no longer in P:\\L");
    again();
  }
}

// L has a, b, c and R has b: the batch stops at b, and a, done before it,
// is listed and shown in R (and gone from L after a move).
TEST_F(BatchTest, FilesDoneBeforeAFailureAreListedAndShown) {
  for (USHORT action : {IDM_COPY, IDM_MOVE}) {
    SCOPED_TRACE(action_name(action));
    write('L', "a.txt", "first");
    write('L', "b.txt", "second");
    write('L', "c.txt", "third");
    write('R', "b.txt", "kept");
    load(SIDE_LEFT);
    load(SIDE_RIGHT);
    select_all(SIDE_LEFT, {"a.txt", "b.txt", "c.txt"});
    command(SIDE_LEFT, action);

    EXPECT_EQ(beeps(60, 100), 1);
    EXPECT_EQ(read('R', "a.txt"), "first");
    EXPECT_EQ(read('R', "b.txt"), "kept");
    EXPECT_FALSE(exists('R', "c.txt"));
    EXPECT_EQ(names(SIDE_RIGHT), (std::vector<std::string>{".", "a.txt", "b.txt"}));
    PaneRecord* shown = record(SIDE_RIGHT, "a.txt");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->name, find_file(listing(SIDE_RIGHT), "a.txt")->name);
    if (action == IDM_MOVE) {
      EXPECT_EQ(names(SIDE_LEFT), (std::vector<std::string>{".", "b.txt", "c.txt"}));
      EXPECT_EQ(find_file(listing(SIDE_LEFT), "a.txt"), nullptr);
      EXPECT_EQ(last_note(), "b.txt already exists in P:\\R: turn on Move overwrite to replace it");
    } else {
      EXPECT_EQ(last_note(), "b.txt already exists in P:\\R: turn on Copy overwrite to replace it");
    }
    again();
  }
}

// With overwrite on, a replaced file is a success: the batch goes on, and the
// target's node and record stay and take the new file's date and size.
TEST_F(BatchTest, AReplacedFileIsASuccessUpdatedInPlace) {
  for (USHORT action : {IDM_COPY, IDM_MOVE}) {
    SCOPED_TRACE(action_name(action));
    write('L', "a.txt", "new contents", 1700000000);
    write('L', "b.txt", "b");
    write('L', "c.txt", "c");
    write('R', "a.txt", "old", 1600000000);
    load(SIDE_LEFT);
    load(SIDE_RIGHT);
    compare(SIDE_RIGHT);
    PaneRecord* old_record = record(SIDE_RIGHT, "a.txt");
    FileNode* old_node = find_file(listing(SIDE_RIGHT), "a.txt");
    ASSERT_NE(old_record, nullptr);
    ASSERT_NE(old_record->icon, 0u);  // marked by the comparison
    const std::string new_date = record(SIDE_LEFT, "a.txt")->date;
    copy_flags = COPY_OVERWRITE;
    move_flags = MOVE_OVERWRITE;
    select_all(SIDE_LEFT, {"a.txt", "b.txt", "c.txt"});
    command(SIDE_LEFT, action);

    EXPECT_EQ(beeps(60, 100), 0) << last_note();
    EXPECT_EQ(read('R', "a.txt"), "new contents");
    EXPECT_EQ(read('R', "c.txt"), "c");
    EXPECT_EQ(names(SIDE_RIGHT), (std::vector<std::string>{".", "a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(record(SIDE_RIGHT, "a.txt"), old_record);
    EXPECT_EQ(find_file(listing(SIDE_RIGHT), "a.txt"), old_node);
    EXPECT_EQ(old_node->size, 12);
    EXPECT_EQ(old_node->mtime, 1700000000);
    EXPECT_STREQ(old_record->date, new_date.c_str());
    EXPECT_EQ(old_record->icon, 0u);
    EXPECT_EQ(old_record->status, static_cast<uint8_t>(FileStatus::unmarked));
    const std::vector<std::string> left_after =
        action == IDM_MOVE ? std::vector<std::string>{"."} : std::vector<std::string>{".", "a.txt", "b.txt", "c.txt"};
    EXPECT_EQ(names(SIDE_LEFT), left_after);
    again();
  }
}

// Each refusal names its real cause.
TEST_F(BatchTest, RefusalsNameTheirCause) {
  const std::string long_folder(120, 'd');
  const std::string long_name = std::string(150, 'n') + ".txt";
  enum Arrange { IF_NEWER, SAME_FOLDER, LONG_TARGET, CLEARED_SLOT };
  struct Case {
    const char* what;
    Arrange arrange;
    USHORT action;
    std::string selected;
    std::string note;
  };
  const std::vector<Case> cases = {
      {"if newer without a target", IF_NEWER, IDM_COPY, "c.txt",
       "c.txt is not in P:\\R: \"if newer\" only replaces an older file"},
      {"one folder on both sides", SAME_FOLDER, IDM_COPY, "c.txt",
       "c.txt cannot go onto itself: both sides show P:\\L"},
      {"a target path over the limit", LONG_TARGET, IDM_COPY, long_name,
       long_name + " cannot go to P:\\" + long_folder + ": the path would be too long"},
      {"a cleared slot", CLEARED_SLOT, IDM_MOVE, "c.txt", "The left side shows no folder: choose one first"},
      {"a cleared slot, delete", CLEARED_SLOT, IDM_DELETE, "c.txt",
       "The left side shows no folder: choose one first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write('L', "c.txt", "c");
    write('L', long_name, "long");
    load(SIDE_LEFT);
    switch (c.arrange) {
      case IF_NEWER:
        copy_flags = COPY_IFNEWER;
        break;
      case SAME_FOLDER:
        set_slot(SIDE_RIGHT, "L");
        break;
      case LONG_TARGET:
        ASSERT_EQ(mkdir((root + "/" + long_folder).c_str(), 0777), 0);
        set_slot(SIDE_RIGHT, long_folder.c_str());
        break;
      case CLEARED_SLOT:
        set_slot(SIDE_LEFT, "");
        break;
    }
    load(SIDE_RIGHT);
    select(SIDE_LEFT, c.selected.c_str());
    command(SIDE_LEFT, c.action);
    EXPECT_EQ(beeps(60, 100), 1);
    EXPECT_EQ(last_note(), c.note);
    EXPECT_EQ(read('L', "c.txt"), "c");
    EXPECT_EQ(read('L', long_name), "long");
    again();
  }
}

// Check > Value shows a name as it is: a tilde is not the mark of a key letter.
TEST_F(BatchTest, ValueShowsNamesAsTheyAre) {
  for (const char* name : {"a~b.txt", "x&y~~z.txt"}) {
    SCOPED_TRACE(name);
    write('L', name, "123456789");
    load(SIDE_LEFT);
    select(SIDE_LEFT, name);
    WinSendMsg(pane(SIDE_LEFT), WM_CONTROL, MPFROM2SHORT(FID_CLIENT, CN_CONTEXTMENU), MPVOID);
    HWND popup = pm::open_popup_menu();
    ASSERT_NE(popup, 0u);
    WinSendMsg(pane(SIDE_LEFT), WM_MENUSELECT, MPFROM2SHORT(IDM_CHECK, 0), MPFROMHWND(popup));
    EXPECT_EQ(pm::menu_item_shown_text(popup, IDM_VALUE), std::string(name) + " 0xcbf43926");
    again();
  }
}

// A folder on a file system without a trash (a tmpfs): Delete asks once for
// the whole batch, No (the default) keeps every file, Yes deletes them for
// good, and the note says which happened.
class NoTrashTest : public BatchTest {
 protected:
  void SetUp() override {
    BatchTest::SetUp();
    shm_ = owned_dirs::make("/dev/shm/kelmo-notrash-XXXXXX");
    if (shm_.empty()) GTEST_SKIP() << "no tmpfs at /dev/shm";
    ASSERT_TRUE(dos::map_drive('Q', shm_));
    if (file_has_trash_probe()) GTEST_SKIP() << shm_ << " has a trash on this machine";
    PathSlot& slot = PathSlots[SIDE_LEFT];
    memset(&slot, 0, sizeof slot);
    slot.dir = slot.path + 2;
    slot.drive = 'Q' - 64;
    snprintf(slot.path, sizeof slot.path, "Q:\\");
    WinSetWindowText(WinWindowFromID(MainClient, ID_DIRBOX_LEFT), slot.path);
    set_delete_to_trash(1);
    // The note shows beside the pane only while the window is shown.
    WinShowWindow(MainFrame, TRUE);
    pm::run_until_idle();
    pm::set_message_box_handler([this](const std::string& text, const std::string&, ULONG style) {
      asked_.push_back(text);
      style_ = style;
      return answer_;
    });
  }
  void TearDown() override {
    set_delete_to_trash(0);
    WinShowWindow(MainFrame, FALSE);
    pm::set_message_box_handler([](const std::string& text, const std::string&, ULONG) {
      message_boxes().push_back(text);
      return static_cast<ULONG>(MBID_OK);
    });
    BatchTest::TearDown();
    if (!shm_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(shm_, ec);
      dos::map_drive('Q', "");
    }
  }
  bool file_has_trash_probe() {
    std::ofstream(shm_ + "/probe") << "p";
    set_delete_to_trash(1);
    const int has = file_has_trash("Q:\\probe");
    set_delete_to_trash(0);
    unlink((shm_ + "/probe").c_str());
    return has == 1;
  }
  void put(const std::string& name) { std::ofstream(shm_ + "/" + name) << name; }
  bool there(const std::string& name) const { return access((shm_ + "/" + name).c_str(), F_OK) == 0; }

  std::string shm_;
  std::vector<std::string> asked_;
  ULONG style_ = 0;
  ULONG answer_ = MBID_NO;
};

TEST_F(NoTrashTest, DeleteAsksOnceAndNoKeepsEveryFile) {
  put("one.txt");
  put("two.txt");
  load(SIDE_LEFT);
  load(SIDE_RIGHT);
  select(SIDE_LEFT, "one.txt");
  select(SIDE_LEFT, "two.txt");
  command(SIDE_LEFT, IDM_DELETE);
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0], "No trash here: delete 2 files for good?");
  EXPECT_EQ(style_ & 0x0F, ULONG{MB_YESNO});
  EXPECT_NE(style_ & MB_DEFBUTTON2, 0u);  // No is the default
  EXPECT_TRUE(there("one.txt"));
  EXPECT_TRUE(there("two.txt"));
  EXPECT_EQ(names(SIDE_LEFT), (std::vector<std::string>{".", "one.txt", "two.txt"}));
  EXPECT_EQ(pm::balloon_text(), "Nothing was deleted: Q:\\ has no trash");

  // The selection stays as it was; now only one.txt.
  EXPECT_EQ(selected(SIDE_LEFT), (std::vector<std::string>{"one.txt", "two.txt"}));
  answer_ = MBID_YES;
  select(SIDE_LEFT, "two.txt", false);
  command(SIDE_LEFT, IDM_DELETE);
  ASSERT_EQ(asked_.size(), 2u);
  EXPECT_EQ(asked_[1], "No trash here: delete one.txt for good?");
  EXPECT_FALSE(there("one.txt"));
  EXPECT_TRUE(there("two.txt"));
  EXPECT_EQ(names(SIDE_LEFT), (std::vector<std::string>{".", "two.txt"}));
  EXPECT_EQ(pm::balloon_text(), "one.txt was deleted for good");
  EXPECT_EQ(beeps(60, 100), 0);
}

}  // namespace
}  // namespace panetest
