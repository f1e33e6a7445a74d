// The popup menu and the file actions: copy, delete, move, Value, Rename,
// Unmark, and what they do when the disk no longer matches the listings.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "../../src/platform/dos/dir_files.h"
#include "pane_fixture.h"

namespace panetest {
namespace {

// Drives the panes with window messages and then compares the files on disk, the directory
// listing, the pane's records and the header icon. A test writes its files before load, since
// later changes on disk are not in the listing, then selects records, sends a command and lets the
// queue run dry before it looks at results. beeps(60, 100) counts the failure signal and adds up
// within a test until the log is cleared. Listing and records are tied together: a record uses the
// name held by its file node, so both must change together.
class ActionTest : public PaneTest {
 protected:
  HWND pane(int side) const { return side == SIDE_LEFT ? left : right; }

  // A menu command as the popup menu sends it, and whatever it posts.
  void command(int side, USHORT id) {
    WinSendMsg(pane(side), WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_MENU, 0));
    pm::run_until_idle();
  }

  // Each select adds to the selection, so the names pile up and earlier ones stay selected.
  void select_all(int side, std::initializer_list<const char*> names) {
    for (const char* name : names) select(side, name);
  }

  // Looks the listing up by the side's path, so two sides on one path get the same DirRecord.
  // Tests use the result unchecked: load the side first.
  DirRecord* listing(int side) const { return find_dir(&DirRing, PathSlots[side].path); }

  // The header is the record named ".". Without one the result is 0, which fails an icon
  // comparison instead of crashing the test.
  HPOINTER header_icon(int side) const {
    PaneRecord* header = record(side, ".");
    return header ? header->icon : 0;
  }

  HWND open_popup(int side) {
    WinSendMsg(pane(side), WM_CONTROL, MPFROM2SHORT(FID_CLIENT, CN_CONTEXTMENU), MPVOID);
    return pm::open_popup_menu();
  }

  // The text of Check > Value after "Chec~k" was highlighted.
  std::string value_text(int side) {
    HWND popup = open_popup(side);
    EXPECT_NE(popup, 0u);
    // The pane fills in the Value text when it hears of this highlight, so the message has to come
    // before the text is queried.
    WinSendMsg(pane(side), WM_MENUSELECT, MPFROM2SHORT(IDM_CHECK, 0), MPFROMHWND(popup));
    MENUITEM item{};
    // TRUE makes the query search submenus too; the item is needed for the handle of the submenu
    // that holds Value.
    if (!WinSendMsg(popup, MM_QUERYITEM, MPFROM2SHORT(IDM_CHECK, TRUE), MPFROMP(&item)) || !item.hwndSubMenu) {
      ADD_FAILURE() << "no Check submenu";
      return "";
    }
    char text[300] = {0};
    WinSendMsg(item.hwndSubMenu, MM_QUERYITEMTEXT, MPFROM2SHORT(IDM_VALUE, sizeof(text)), MPFROMP(text));
    return text;
  }
};

TEST_F(ActionTest, CopyWithNothingSelectedOnlyBeeps) {
  write('L', "a.txt", "a");
  load(SIDE_LEFT);
  load(SIDE_RIGHT);
  command(SIDE_LEFT, IDM_COPY);
  EXPECT_EQ(beeps(60, 100), 1);
  EXPECT_FALSE(exists('R', "a.txt"));
  // An empty pane still lists its header record, hence the single ".".
  EXPECT_EQ(names(SIDE_RIGHT), (std::vector<std::string>{"."}));
  EXPECT_EQ(header_icon(SIDE_LEFT), HeaderIcon);
}

TEST_F(ActionTest, CopyWhileTheOtherSideShowsNoDirectoryDoesNothing) {
  write('L', "a.txt", "a");
  load(SIDE_LEFT);
  set_slot(SIDE_RIGHT, "");
  select(SIDE_LEFT, "a.txt");
  command(SIDE_LEFT, IDM_COPY);
  // No target directory is silent, unlike an empty selection, which beeps once.
  EXPECT_EQ(beeps(60, 100), 0);
  EXPECT_FALSE(exists('R', "a.txt"));
  EXPECT_EQ(header_icon(SIDE_LEFT), HeaderIcon);
  EXPECT_EQ(listing(SIDE_LEFT)->changed, 0);
}

TEST_F(ActionTest, CopyOfANewFileAddsItToTheTargetListingAndPane) {
  for (bool compared : {false, true}) {
    SCOPED_TRACE(compared ? "target compared" : "target not compared");
    // The fixed old time gives the date check below its force: a record stamped with the moment of
    // copying would show another date.
    write('L', "a.txt", "alpha contents", 1600000000);
    write('R', "b.txt", "b");
    load(SIDE_LEFT);
    load(SIDE_RIGHT);
    if (compared) compare(SIDE_RIGHT);
    select(SIDE_LEFT, "a.txt");
    command(SIDE_LEFT, IDM_COPY);

    EXPECT_EQ(beeps(60, 100), 0);
    EXPECT_EQ(read('R', "a.txt"), "alpha contents");
    FileNode* node = find_file(listing(SIDE_RIGHT), "a.txt");
    ASSERT_NE(node, nullptr);
    PaneRecord* copied = record(SIDE_RIGHT, "a.txt");
    PaneRecord* source = record(SIDE_LEFT, "a.txt");
    ASSERT_NE(copied, nullptr);
    ASSERT_NE(source, nullptr);
    // The record must use the target node's own name, not the source's, or it would dangle once
    // the source node is freed.
    EXPECT_EQ(copied->name, node->name);
    EXPECT_EQ(copied->icon, 0u);
    EXPECT_EQ(copied->status, static_cast<uint8_t>(FileStatus::unmarked));
    EXPECT_STREQ(copied->date, source->date);
    EXPECT_STREQ(copied->crc, source->crc);
    EXPECT_EQ(copied->mtime, node->mtime);
    EXPECT_EQ(header_icon(SIDE_LEFT), ChangedHeaderIcon);
    // The source's header changes in both passes, the target's only if that side had been compared
    // before the copy.
    EXPECT_EQ(header_icon(SIDE_RIGHT), compared ? ChangedHeaderIcon : HeaderIcon);

    // Gives the next pass fresh folders and panes. The pair stays balanced: the last SetUp is
    // undone by the TearDown that the framework runs after the test.
    TearDown();
    SetUp();
  }
}

TEST_F(ActionTest, CopyOverAListedNameReplacesTheFileAndKeepsItsRecord) {
  write('L', "a.txt", "new contents");
  write('R', "a.txt", "old");
  load(SIDE_LEFT);
  load(SIDE_RIGHT);
  // Without this flag an existing target name makes the copy fail, as the next test shows with
  // "b".
  copy_flags = COPY_OVERWRITE;
  select(SIDE_LEFT, "a.txt");
  command(SIDE_LEFT, IDM_COPY);
  EXPECT_EQ(read('R', "a.txt"), "new contents");
  EXPECT_EQ(beeps(60, 100), 0);
  EXPECT_EQ(names(SIDE_RIGHT), (std::vector<std::string>{".", "a.txt"}));
  EXPECT_EQ(header_icon(SIDE_LEFT), ChangedHeaderIcon);
}

TEST_F(ActionTest, CopyStopsAtTheFirstFailure) {
  write('L', "a", "first");
  write('L', "b", "second");
  write('L', "c", "third");
  // The name already taken is the failure point: "a" is copied before it, "b" is refused, and "c"
  // is not tried. The whole run beeps once.
  write('R', "b", "kept");
  load(SIDE_LEFT);
  load(SIDE_RIGHT);
  select_all(SIDE_LEFT, {"a", "b", "c"});
  command(SIDE_LEFT, IDM_COPY);
  EXPECT_EQ(beeps(60, 100), 1);
  EXPECT_EQ(read('R', "a"), "first");
  EXPECT_EQ(read('R', "b"), "kept");
  EXPECT_FALSE(exists('R', "c"));
  // The first copy is listed and shown.
  EXPECT_NE(find_file(listing(SIDE_RIGHT), "a"), nullptr);
  EXPECT_EQ(names(SIDE_RIGHT), (std::vector<std::string>{".", "a", "b"}));
  EXPECT_EQ(header_icon(SIDE_LEFT), ChangedHeaderIcon);
}

TEST_F(ActionTest, DeleteRemovesFilesRecordsAndNodes) {
  for (bool compared : {false, true}) {
    SCOPED_TRACE(compared ? "other side compared" : "other side not compared");
    write('L', "a", "1");
    write('L', "b", "2");
    write('L', "c", "3");
    write('R', "x", "4");
    load(SIDE_LEFT);
    load(SIDE_RIGHT);
    if (compared) compare(SIDE_RIGHT);
    select_all(SIDE_LEFT, {"a", "c"});
    command(SIDE_LEFT, IDM_DELETE);

    EXPECT_EQ(beeps(60, 100), 0);
    EXPECT_FALSE(exists('L', "a"));
    EXPECT_TRUE(exists('L', "b"));
    EXPECT_FALSE(exists('L', "c"));
    EXPECT_EQ(names(SIDE_LEFT), (std::vector<std::string>{".", "b"}));
    EXPECT_EQ(find_file(listing(SIDE_LEFT), "a"), nullptr);
    EXPECT_EQ(find_file(listing(SIDE_LEFT), "c"), nullptr);
    EXPECT_NE(find_file(listing(SIDE_LEFT), "b"), nullptr);
    // Deleting leaves the header of its own side plain; it is the other side, if compared, whose
    // header changes.
    EXPECT_EQ(header_icon(SIDE_LEFT), HeaderIcon);
    EXPECT_EQ(header_icon(SIDE_RIGHT), compared ? ChangedHeaderIcon : HeaderIcon);

    TearDown();
    SetUp();
  }
}

TEST_F(ActionTest, DeleteStopsAtTheFirstFailureAndShowsWhatWasDone) {
  write('L', "a", "1");
  write('L', "b", "2");
  write('L', "c", "3");
  // On the host, deleting a file depends on the folder's rights, not the file's, so the refusal
  // has to come from the program's regard for the read-only mode.
  ASSERT_EQ(chmod(host('L', "b").c_str(), 0444), 0);
  load(SIDE_LEFT);
  load(SIDE_RIGHT);
  select_all(SIDE_LEFT, {"a", "b", "c"});
  command(SIDE_LEFT, IDM_DELETE);
  EXPECT_EQ(beeps(60, 100), 1);
  EXPECT_FALSE(exists('L', "a"));
  EXPECT_TRUE(exists('L', "b"));
  EXPECT_TRUE(exists('L', "c"));
  EXPECT_EQ(names(SIDE_LEFT), (std::vector<std::string>{".", "b", "c"}));
  EXPECT_EQ(find_file(listing(SIDE_LEFT), "a"), nullptr);
}

TEST_F(ActionTest, ReadOnlyFilesAreNeitherDeletedNorMovedAway) {
  write('L', "ro", "read only");
  ASSERT_EQ(chmod(host('L', "ro").c_str(), 0444), 0);
  load(SIDE_LEFT);
  load(SIDE_RIGHT);
  for (USHORT action : {IDM_DELETE, IDM_MOVE}) {
    // Each pass then expects exactly one beep of its own instead of a running total.
    dos::clear_beep_log();
    select(SIDE_LEFT, "ro");
    command(SIDE_LEFT, action);
    EXPECT_EQ(beeps(60, 100), 1) << action;
    EXPECT_EQ(read('L', "ro"), "read only") << action;
    // For the move this also rules out a copy left behind at the target when the source may not be
    // deleted.
    EXPECT_FALSE(exists('R', "ro")) << action;
    EXPECT_NE(record(SIDE_LEFT, "ro"), nullptr) << action;
  }
}

TEST_F(ActionTest, MoveTakesTheRecordAcross) {
  write('L', "a.txt", "moving", 1600000000);
  write('L', "stay.txt", "s");
  write('R', "b.txt", "b");
  load(SIDE_LEFT);
  load(SIDE_RIGHT);
  compare(SIDE_RIGHT);
  // Copied into a string now, because the left record is gone after the move.
  std::string date = record(SIDE_LEFT, "a.txt")->date;
  select(SIDE_LEFT, "a.txt");
  command(SIDE_LEFT, IDM_MOVE);

  EXPECT_EQ(beeps(60, 100), 0);
  EXPECT_FALSE(exists('L', "a.txt"));
  EXPECT_EQ(read('R', "a.txt"), "moving");
  EXPECT_EQ(names(SIDE_LEFT), (std::vector<std::string>{".", "stay.txt"}));
  EXPECT_EQ(find_file(listing(SIDE_LEFT), "a.txt"), nullptr);
  PaneRecord* moved = record(SIDE_RIGHT, "a.txt");
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->icon, 0u);
  EXPECT_EQ(moved->date, date);
  // The moved record must have switched to the name in the right listing, since the left node no
  // longer exists.
  EXPECT_EQ(moved->name, find_file(listing(SIDE_RIGHT), "a.txt")->name);
  EXPECT_EQ(header_icon(SIDE_LEFT), ChangedHeaderIcon);
  EXPECT_EQ(header_icon(SIDE_RIGHT), ChangedHeaderIcon);
}

TEST_F(ActionTest, ValueShowsTheCrcOfTheFirstSelectedFileNow) {
  write('L', "a.txt", "old contents");
  write('L', "b.txt", "b");
  load(SIDE_LEFT);
  write('L', "a.txt", "123456789");  // changed behind the listing
  select_all(SIDE_LEFT, {"a.txt", "b.txt"});
  // 0xcbf43926 is the well-known CRC-32 check value of "123456789", so the file was read now and
  // not taken from the listing made for "old contents".
  EXPECT_EQ(value_text(SIDE_LEFT), "a.txt 0xcbf43926");
  // Asking for the value narrows the selection to the file it was shown for.
  EXPECT_EQ(selected(SIDE_LEFT), (std::vector<std::string>{"a.txt"}));

  ASSERT_EQ(unlink(host('L', "a.txt").c_str()), 0);
  // A selected file that cannot be read shows zeros, while no selection at all shows "Invalid";
  // neither beeps.
  EXPECT_EQ(value_text(SIDE_LEFT), "a.txt 0x00000000");

  select(SIDE_LEFT, "a.txt", false);
  EXPECT_EQ(value_text(SIDE_LEFT), "Invalid");
  EXPECT_EQ(beeps(60, 100), 0);
}

// A file of many GiB (sparse: zeros at memory speed, no disk) is read behind
// the progress window; Escape as soon as the window names it stops it long
// before its end, and the item shows no value rather than a wrong or an old one.
TEST_F(ActionTest, ValueOfAHugeFileIsLongWorkThatEscapeStops) {
  // Holes read as data: the sparse file below makes long work.
  dos::set_holes_unknown(true);
  struct Known {
    // A destructor resets the switch even when a failed ASSERT leaves the test early.
    ~Known() { dos::set_holes_unknown(false); }
  } known;
  write('L', "check.txt", "123456789");
  write('L', "huge.bin", "");
  // Extends the empty file to 16 * 2^30 = 17179869184 bytes without writing data. The LL matters:
  // the shift would overflow an int.
  ASSERT_EQ(truncate(host('L', "huge.bin").c_str(), 16LL << 30), 0);
  load(SIDE_LEFT);
  select(SIDE_LEFT, "check.txt");
  // Puts a real value in the menu first, so that an old text left standing after the stop would be
  // noticed.
  EXPECT_EQ(value_text(SIDE_LEFT), "check.txt 0xcbf43926");
  select(SIDE_LEFT, "check.txt", false);
  select(SIDE_LEFT, "huge.bin");

  bool escaped = false, shown = false;
  std::string progress;
  pm::set_progress_delay(0);
  pm::set_long_work_observer([&] {
    // Later calls return here, so the key is pressed once and the window's state stays as it was
    // at that moment.
    if (escaped) return;
    shown = pm::progress_window_shown();
    progress = pm::progress_window_text();
    // Once the window names the file being read.
    if (progress.find("huge.bin") == std::string::npos) return;
    pm::press_key(pane(SIDE_LEFT), 0x01000000);  // Escape
    escaped = true;
  });
  // The observer runs inside this call, while the file is being read.
  const std::string stopped = value_text(SIDE_LEFT);
  // The observer holds references to locals of this test and must be removed before they go out of
  // scope.
  pm::set_long_work_observer(nullptr);
  pm::set_progress_delay(-1);
  EXPECT_TRUE(escaped);
  // The item keeps its bare label: neither zeros, which mean an unreadable file, nor a CRC of the
  // part read so far.
  EXPECT_EQ(stopped, "Value");
  EXPECT_TRUE(shown);
  EXPECT_NE(progress.find("huge.bin"), std::string::npos) << progress;
  EXPECT_EQ(beeps(60, 100), 0);

  // The pane answers as before.
  select(SIDE_LEFT, "huge.bin", false);
  select(SIDE_LEFT, "check.txt");
  EXPECT_EQ(value_text(SIDE_LEFT), "check.txt 0xcbf43926");
}

TEST_F(ActionTest, RenameKeepsOneRecordSelectedAndAsksTheMainWindow) {
  write('R', "a", "1");
  write('R', "b", "2");
  write('R', "c", "3");
  load(SIDE_RIGHT);
  select_all(SIDE_RIGHT, {"a", "b", "c"});
  command(SIDE_RIGHT, IDM_RENAME);
  EXPECT_EQ(selected(SIDE_RIGHT), (std::vector<std::string>{"a"}));
  ASSERT_EQ(client_messages().size(), 1u);
  EXPECT_EQ(client_messages()[0].msg, ULONG{UM_STARTRENAME});
  // The request carries the side in the low half of mp1, so the main window knows which pane to
  // rename in.
  EXPECT_EQ(SHORT1FROMMP(client_messages()[0].mp1), SIDE_RIGHT);
  EXPECT_EQ(beeps(60, 100), 0);

  select(SIDE_RIGHT, "a", false);
  command(SIDE_RIGHT, IDM_RENAME);
  // Still the one message from before: with nothing selected the command beeps and asks for
  // nothing.
  EXPECT_EQ(client_messages().size(), 1u);
  EXPECT_EQ(beeps(60, 100), 1);
}

TEST_F(ActionTest, UnmarkClearsTheSelectionAndKeepsTheMarks) {
  write('L', "a", "1");
  write('L', "b", "2");
  write('L', "c", "3");
  write('L', "d", "4");
  write('R', "a", "1");
  load(SIDE_LEFT);
  load(SIDE_RIGHT);
  compare(SIDE_LEFT);
  select_all(SIDE_LEFT, {"a", "b", "c", "d"});
  command(SIDE_LEFT, IDM_UNMARK);
  EXPECT_TRUE(selected(SIDE_LEFT).empty());
  EXPECT_EQ(record(SIDE_LEFT, "a")->icon, MatchesIcon);
  // The right side has "a" but no "d", so comparing marks the one as matching and the other as
  // differing. Unmark must leave both icons alone.
  EXPECT_EQ(record(SIDE_LEFT, "d")->icon, DiffersIcon);
  command(SIDE_LEFT, IDM_UNMARK);
  // Unmark with an empty selection is no error, unlike copy or rename.
  EXPECT_EQ(beeps(60, 100), 0);
}

TEST_F(ActionTest, PopupMenuOpensAtTheRequestAndReplacesTheLastOne) {
  write('L', "a.txt", "popup copy");
  load(SIDE_LEFT);
  load(SIDE_RIGHT);
  HWND first = open_popup(SIDE_LEFT);
  ASSERT_NE(first, 0u);
  char font[32] = {0};
  // QPF_NOINHERIT accepts only a font set on the menu itself, not one passed down from its owner.
  WinQueryPresParam(first, PP_FONTNAMESIZE, 0, nullptr, sizeof(font), font, QPF_NOINHERIT);
  EXPECT_STREQ(font, "8.Courier");

  // Shift+F10's command opens a new menu once the queue runs.
  command(SIDE_LEFT, IDM_POPUP);
  HWND second = pm::open_popup_menu();
  ASSERT_NE(second, 0u);
  EXPECT_NE(second, first);
  // The first menu must be destroyed, not just hidden, or each request would leave a window
  // behind.
  EXPECT_FALSE(WinIsWindow(0, first));

  select(SIDE_LEFT, "a.txt");
  EXPECT_TRUE(pm::choose_menu_item(second, IDM_COPY));
  pm::run_until_idle();
  EXPECT_EQ(read('R', "a.txt"), "popup copy");
  EXPECT_NE(record(SIDE_RIGHT, "a.txt"), nullptr);
}

TEST_F(ActionTest, ContextMenuKeyOpensThePopup) {
  load(SIDE_LEFT);
  WinSetFocus(HWND_DESKTOP, left_cnr);
  pm::press_key(left_cnr, 0x01000055 /* Qt::Key_Menu */);
  pm::run_until_idle();
  EXPECT_NE(pm::open_popup_menu(), 0u);
}

// Both panes may show one directory, and the disk may change behind the
// listings: no action may lose or overwrite a file it was not asked to.
TEST_F(ActionTest, CopyOrMoveOntoItselfFailsAndKeepsTheFile) {
  set_slot(SIDE_RIGHT, "L");
  write('L', "a.txt", "precious");
  load(SIDE_LEFT);
  load(SIDE_RIGHT);
  ASSERT_EQ(listing(SIDE_LEFT), listing(SIDE_RIGHT));
  // With overwriting allowed, the taken name alone is no reason to refuse. The action has to
  // notice that source and target are one file, or it could empty the file before reading it or
  // delete it after the copy.
  copy_flags = COPY_OVERWRITE;
  move_flags = MOVE_OVERWRITE;

  select(SIDE_LEFT, "a.txt");
  command(SIDE_LEFT, IDM_COPY);
  EXPECT_EQ(beeps(60, 100), 1);
  EXPECT_EQ(read('L', "a.txt"), "precious");

  select(SIDE_LEFT, "a.txt");
  command(SIDE_LEFT, IDM_MOVE);
  // The count runs on: one beep from the copy and one from the move.
  EXPECT_EQ(beeps(60, 100), 2);
  EXPECT_EQ(read('L', "a.txt"), "precious");
  EXPECT_EQ(names(SIDE_LEFT), (std::vector<std::string>{".", "a.txt"}));
  EXPECT_EQ(names(SIDE_RIGHT), (std::vector<std::string>{".", "a.txt"}));
  EXPECT_NE(find_file(listing(SIDE_LEFT), "a.txt"), nullptr);
}

TEST_F(ActionTest, DeleteFromADirectoryShownOnBothSidesClearsBothPanes) {
  set_slot(SIDE_RIGHT, "L");
  write('L', "a.txt", "1");
  write('L', "b.txt", "2");
  load(SIDE_LEFT);
  load(SIDE_RIGHT);
  select(SIDE_LEFT, "a.txt");
  command(SIDE_LEFT, IDM_DELETE);
  EXPECT_FALSE(exists('L', "a.txt"));
  // The right pane's record shared the freed node's name: it must be gone too.
  EXPECT_EQ(names(SIDE_RIGHT), (std::vector<std::string>{".", "b.txt"}));
  EXPECT_EQ(names(SIDE_LEFT), (std::vector<std::string>{".", "b.txt"}));
}

TEST_F(ActionTest, ActionsOnAFileDeletedBehindTheListingFail) {
  write('L', "a.txt", "gone soon");
  load(SIDE_LEFT);
  load(SIDE_RIGHT);
  // The listing and the record still name the file, so each action starts normally and meets the
  // loss only on disk.
  ASSERT_EQ(unlink(host('L', "a.txt").c_str()), 0);
  int expected_beeps = 0;
  for (USHORT action : {IDM_COPY, IDM_MOVE, IDM_DELETE}) {
    select(SIDE_LEFT, "a.txt");
    command(SIDE_LEFT, action);
    EXPECT_EQ(beeps(60, 100), ++expected_beeps) << action;
    EXPECT_FALSE(exists('R', "a.txt")) << action;
    EXPECT_EQ(names(SIDE_RIGHT), (std::vector<std::string>{"."})) << action;
  }
}

TEST_F(ActionTest, ACaseVariantNeverStandsInForAVanishedFile) {
  write('L', "Data.txt", "one");
  write('L', "data.TXT", "two");
  write('R', "keep", "k");
  load(SIDE_LEFT);
  load(SIDE_RIGHT);
  // Only the exact name is gone. A lookup that ignores case would now find "data.TXT" and copy,
  // move or delete the wrong file.
  ASSERT_EQ(unlink(host('L', "Data.txt").c_str()), 0);
  copy_flags = COPY_OVERWRITE;
  move_flags = MOVE_OVERWRITE;
  int expected_beeps = 0;
  for (USHORT action : {IDM_COPY, IDM_MOVE, IDM_DELETE}) {
    select(SIDE_LEFT, "Data.txt");
    command(SIDE_LEFT, action);
    EXPECT_EQ(beeps(60, 100), ++expected_beeps) << action;
    EXPECT_EQ(read('L', "data.TXT"), "two") << action;
    EXPECT_FALSE(exists('R', "Data.txt")) << action;
    EXPECT_FALSE(exists('R', "data.TXT")) << action;
  }
  // Zeros, not the CRC of the variant that is still there.
  EXPECT_EQ(value_text(SIDE_LEFT), "Data.txt 0x00000000");
}

TEST_F(ActionTest, DeletingOneOfTwoCaseVariantsKeepsTheOther) {
  write('L', "Data.txt", "one");
  write('L', "data.TXT", "two");
  load(SIDE_LEFT);
  load(SIDE_RIGHT);
  select(SIDE_LEFT, "data.TXT");
  command(SIDE_LEFT, IDM_DELETE);
  EXPECT_FALSE(exists('L', "data.TXT"));
  EXPECT_EQ(read('L', "Data.txt"), "one");
  EXPECT_EQ(names(SIDE_LEFT), (std::vector<std::string>{".", "Data.txt"}));
  PaneRecord* kept = record(SIDE_LEFT, "Data.txt");
  ASSERT_NE(kept, nullptr);
  // Removing the wrong one of the two nodes would leave this record with a freed name.
  EXPECT_EQ(kept->name, find_file(listing(SIDE_LEFT), "Data.txt")->name);
}

TEST_F(ActionTest, AMoveWhoseDeleteFailsLeavesBothFiles) {
  write('L', "a.txt", "stays");
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  // The file itself stays writable, so the read-only check does not refuse the move early and the
  // delete is really tried.
  ASSERT_EQ(chmod(host('L', "a.txt").c_str(), 0644), 0);
  ASSERT_EQ(chmod(host('R', "").c_str(), 0777), 0);
  // Mode 0555 still lets the file be found and read, so the copy succeeds and only the delete
  // fails.
  ASSERT_EQ(chmod(host('L', "").c_str(), 0555), 0);  // no deleting in L
  load(SIDE_LEFT);
  load(SIDE_RIGHT);
  select(SIDE_LEFT, "a.txt");

  // Root ignores the folder's rights: the move runs without them.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: after setuid the process may no longer change it. Exit code 99 tells
    // this failure apart from a failed check, which gives 1.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
    dos::clear_beep_log();
    WinSendMsg(left, UM_MOVESELECTED, MPVOID, MPVOID);
    // The records change only in the child's memory, so they are checked here and the verdict
    // travels in the exit code. The parent can check only the disk.
    bool ok = beeps(60, 100) == 1 && names(SIDE_LEFT) == std::vector<std::string>{".", "a.txt"} &&
              names(SIDE_RIGHT) == std::vector<std::string>{"."};
    // _exit skips the exit handlers and the test framework's closing work, which belong to the
    // parent.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read('L', "a.txt"), "stays");
  EXPECT_EQ(read('R', "a.txt"), "stays");
  // Gives the folder its write permission back, so that its files can be deleted again.
  chmod(host('L', "").c_str(), 0777);
}

}  // namespace
}  // namespace panetest
