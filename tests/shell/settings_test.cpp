// The settings profile: what load_settings takes from KELMO.INI, and what a
// run of the program writes there at exit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../src/model/option_words.h"
#include "../../src/resources/ids.h"
#include "shell_fixture.h"

namespace {

using shell_test::ShellRunTest;
using shell_test::StartDirTest;
using shell_test::winpos_bytes;

// Each test calls load_settings directly. SetUp first fills the globals it may write with
// recognisable values, so a value still in place afterwards proves that the call left it alone.
class LoadSettingsTest : public StartDirTest {
 protected:
  void SetUp() override {
    StartDirTest::SetUp();
    std::memset(PathSlots, 0, sizeof PathSlots);
    // The memset above also cleared these pointers, so they are set after it. Each dir points into
    // its own slot's path just past the drive letter and colon: for "C:\A" it starts at "\A".
    for (PathSlot& slot : PathSlots) slot.dir = slot.path + 2;
    std::strcpy(PaneFont, "unchanged");
    OptionsLoaded = FALSE;
    // Five different values, none of them used by the profile data in these tests, so a skipped
    // word and a swapped pair both show.
    compare_flags = 0x1111;
    copy_flags = 0x2222;
    date_format = 0x3333;
    move_flags = 0x4444;
    sort_flags = 0x5555;
    std::memset(&swp_, 0xA5, sizeof swp_);
  }

  // Compares raw bytes, which works because both structures were filled whole by memset, padding
  // included. A test that lets swp_ be written must refill it with 0xA5 before asking again.
  bool swp_untouched() const {
    SWP fresh;
    std::memset(&fresh, 0xA5, sizeof fresh);
    return std::memcmp(&fresh, &swp_, sizeof swp_) == 0;
  }

  SWP swp_;
};

TEST_F(LoadSettingsTest, FreshStartCreatesNoProfileAndUsesDefaults) {
  // The result tells whether a window position was read: -1 for none, 1 when swp_ was filled.
  EXPECT_EQ(load_settings(0, &swp_), -1);
  EXPECT_FALSE(shell_test::file_exists(ini_path()));
  EXPECT_FALSE(shell_test::file_exists(xdg_ini_path()));
  EXPECT_TRUE(swp_untouched());
  // With no profile at all the default font replaces the "unchanged" text, while the option words
  // and swp_ keep what they held.
  EXPECT_STREQ(PaneFont, "8.System VIO");
  EXPECT_FALSE(OptionsLoaded);
  EXPECT_EQ(compare_flags, 0x1111u);
  EXPECT_EQ(sort_flags, 0x5555u);
  EXPECT_STREQ(PathSlots[SIDE_LEFT].path, "");
  EXPECT_EQ(PathSlots[SIDE_LEFT].drive, 0);
}

TEST_F(LoadSettingsTest, ProfileThatCannotBeOpenedReadsNothing) {
  ASSERT_EQ(mkdir(ini_path().c_str(), 0755), 0);  // a directory is no profile
  EXPECT_EQ(load_settings(0, &swp_), -1);
  EXPECT_TRUE(swp_untouched());
  // Unlike the start without a profile, a font already set survives here; only an empty one is
  // replaced, as the second call shows.
  EXPECT_STREQ(PaneFont, "unchanged");
  EXPECT_FALSE(OptionsLoaded);
  // An empty font would leave the panes unable to show a listing.
  PaneFont[0] = '\0';
  EXPECT_EQ(load_settings(0, &swp_), -1);
  EXPECT_STREQ(PaneFont, "8.System VIO");
}

TEST_F(LoadSettingsTest, WindowPositionOnlyWithExactlyThirtySixBytes) {
  struct Case {
    size_t size;
    int result;
  };
  // One byte short, exact, one byte over, and an entry with no data: a size check by "at least" or
  // "at most" would fail one of these.
  const Case cases[] = {{35, -1}, {36, 1}, {37, -1}, {0, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // The arguments run in record order: flags, height, width, y, x. The resize then cuts the
    // record, or pads it with 0x7F, to the size under test.
    std::vector<unsigned char> bytes = winpos_bytes(SWP_MAXIMIZE, 400, 500, -4, 70000);
    bytes.resize(c.size, 0x7F);
    write_data("WINPOS", bytes);
    // The 36-byte case fills swp_, so without this refill the 37-byte case after it would look as
    // if it had been written.
    std::memset(&swp_, 0xA5, sizeof swp_);
    EXPECT_EQ(load_settings(0, &swp_), c.result);
    if (c.result == 1) {
      EXPECT_EQ(swp_.fl, static_cast<ULONG>(SWP_MAXIMIZE));
      EXPECT_EQ(swp_.cy, 400);
      EXPECT_EQ(swp_.cx, 500);
      // A negative y and an x above 65535 show that the position is read as signed 32-bit values;
      // 16 bits would turn 70000 into 4464.
      EXPECT_EQ(swp_.y, -4);
      EXPECT_EQ(swp_.x, 70000);
    } else {
      EXPECT_TRUE(swp_untouched());
    }
  }
}

TEST_F(LoadSettingsTest, OptionsOnlyWithExactlyTwentyBytes) {
  // The accepted size comes last on purpose: the option words are not reset between rounds, so any
  // size after 20 would find the loaded values instead of 0x1111 and the rest.
  for (size_t size : {16u, 19u, 21u, 24u, 20u}) {
    SCOPED_TRACE(size);
    std::vector<unsigned char> bytes(size, 0);
    const uint32_t words[5] = {0x09, 0x20, 1, 0x80, 0x800};
    // Writes only the words that fit whole, low byte first. Sizes 16 and 19 get four words, the
    // latter with three zero bytes left over; 20 and more get all five.
    for (size_t i = 0; i < 5 && i * 4 + 4 <= size; ++i)
      for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<unsigned char>(words[i] >> (8 * b));
    write_data("OPTIONS", bytes);
    OptionsLoaded = FALSE;
    load_settings(0, &swp_);
    if (size == 20) {
      EXPECT_TRUE(OptionsLoaded);
      EXPECT_EQ(compare_flags, 0x09u);
      EXPECT_EQ(copy_flags, 0x20u);
      EXPECT_EQ(date_format, 1u);
      EXPECT_EQ(move_flags, 0x80u);
      EXPECT_EQ(sort_flags, 0x800u);
    } else {
      EXPECT_FALSE(OptionsLoaded);
      EXPECT_EQ(compare_flags, 0x1111u);
      EXPECT_EQ(copy_flags, 0x2222u);
      EXPECT_EQ(date_format, 0x3333u);
      EXPECT_EQ(move_flags, 0x4444u);
      EXPECT_EQ(sort_flags, 0x5555u);
    }
  }
}

// The profile is the fallback for a side that has no directory yet. Path and drive number go
// together: a side that is kept keeps both, and a side that is filled gets both.
TEST_F(LoadSettingsTest, DirectoriesFillOnlyEmptySlots) {
  write_text("LDIR", "C:\\FROM\\PROFILE");
  write_text("RDIR", "d:\\right");
  // The left side came from the command line.
  std::strcpy(PathSlots[SIDE_LEFT].path, "E:\\CMD");
  // Drive numbers are the letter minus 64, so 5 goes with E:.
  PathSlots[SIDE_LEFT].drive = 5;
  load_settings(0, &swp_);
  EXPECT_STREQ(PathSlots[SIDE_LEFT].path, "E:\\CMD");
  EXPECT_EQ(PathSlots[SIDE_LEFT].drive, 5);
  EXPECT_STREQ(PathSlots[SIDE_RIGHT].path, "d:\\right");
  // The letter is not raised to upper case first: 'd' is 100, so the drive number is 36 and not
  // the 4 that 'D' would give.
  EXPECT_EQ(PathSlots[SIDE_RIGHT].drive, 'd' - 64);

  // A directory text is cut to 260 characters.
  const std::string long_dir = "C:\\" + std::string(300, 'x');
  write_text("LDIR", long_dir.c_str());
  // The slot still holds "E:\CMD" and would be skipped, so it is emptied before the second load.
  // The text is 303 characters long, so the last 43 are dropped, and the drive becomes 3 for C.
  std::memset(PathSlots[SIDE_LEFT].path, 0, sizeof PathSlots[SIDE_LEFT].path);
  load_settings(0, &swp_);
  EXPECT_EQ(std::string(PathSlots[SIDE_LEFT].path), long_dir.substr(0, 260));
  EXPECT_EQ(PathSlots[SIDE_LEFT].drive, 3);
}

TEST_F(LoadSettingsTest, FontIsCutToThirtyOneCharacters) {
  // Three characters and 37 make 40; the cut at 31 keeps "10." and 28 of the F's.
  const std::string font = "10." + std::string(37, 'F');
  ASSERT_EQ(font.size(), 40u);
  write_text("FONT", font.c_str());
  load_settings(0, &swp_);
  EXPECT_EQ(std::string(PaneFont), font.substr(0, 31));

  write_text("FONT", "12.Helv");
  load_settings(0, &swp_);
  EXPECT_STREQ(PaneFont, "12.Helv");

  // A text that names no font leaves the default.
  for (const char* damaged : {"Helv", ".Helv", "12.", "0.Helv", "x12.Helv", "12"}) {
    SCOPED_TRACE(damaged);
    write_text("FONT", damaged);
    load_settings(0, &swp_);
    EXPECT_STREQ(PaneFont, "8.System VIO");
  }
}

// Whole runs of the program in-process.
using SettingsRunTest = ShellRunTest;

TEST_F(SettingsRunTest, FreshStartUsesProposedPositionAndSavesAtExit) {
  ASSERT_EQ(start({}), 1);
  EXPECT_FALSE(shell_test::file_exists(ini_path()));
  EXPECT_FALSE(shell_test::file_exists(xdg_ini_path()));
  SWP proposed{};
  ASSERT_TRUE(WinQueryTaskSizePos(session_.anchor, 0, &proposed));
  SWP placed{};
  ASSERT_TRUE(WinQueryWindowPos(MainFrame, &placed));
  EXPECT_EQ(placed.x, proposed.x);
  EXPECT_EQ(placed.y, proposed.y);
  EXPECT_EQ(placed.cx, proposed.cx);
  EXPECT_EQ(placed.cy, proposed.cy);
  EXPECT_STREQ(PaneFont, "8.System VIO");

  // The user moves and sizes the window before quitting.
  ASSERT_TRUE(WinSetWindowPos(MainFrame, 0, 40, 30, 640, 480, SWP_MOVE | SWP_SIZE));
  // Lets the messages caused by the move be handled before the program is told to quit.
  pm::run_until_idle();
  quit();

  // Without a profile in the start directory, it goes where the desktop keeps settings.
  EXPECT_FALSE(shell_test::file_exists(ini_path()));
  ASSERT_TRUE(shell_test::file_exists(xdg_ini_path()));
  // The read helpers look in the file named by ini_, so it must point at the profile just written
  // before the first read.
  ini_ = xdg_ini_path();
  std::vector<unsigned char> winpos;
  ASSERT_TRUE(read_data("WINPOS", &winpos));
  ASSERT_EQ(winpos.size(), 36u);
  // The record holds 32-bit little-endian words in the order flags, height, width, y, x, so the
  // rectangle 40, 30, 640, 480 comes back as 480, 640, 30, 40. The flags are 0 for a window
  // neither minimized nor maximized.
  EXPECT_EQ(shell_test::le32(winpos, 0), 0u);
  EXPECT_EQ(shell_test::le32(winpos, 4), 480u);
  EXPECT_EQ(shell_test::le32(winpos, 8), 640u);
  EXPECT_EQ(shell_test::le32(winpos, 12), 30u);
  EXPECT_EQ(shell_test::le32(winpos, 16), 40u);
  // No listing was shown, so neither pane got a font of its own.
  std::string text;
  EXPECT_FALSE(read_text("FONT", &text));
  EXPECT_FALSE(read_text("LDIR", &text));
  EXPECT_FALSE(read_text("RDIR", &text));
  // A plain exit leaves the option words out; the vector only serves as a buffer here.
  EXPECT_FALSE(read_data("OPTIONS", &winpos));
}

TEST_F(SettingsRunTest, CommandLineDirectoryBeatsProfileAndNothingIsSaved) {
  write_text("LDIR", "C:\\PROFILE\\LEFT");
  write_text("RDIR", "C:\\PROFILE\\RIGHT");
  // The whole file is kept as text, so the comparison after quit catches a change to any key, not
  // just to the directories.
  const std::string before = shell_test::read_file(ini_path());
  // One folder only: the left side comes from the command line and the right side still falls back
  // to the profile.
  ASSERT_EQ(start({"C:\\A"}), 1);
  EXPECT_STREQ(PathSlots[SIDE_LEFT].path, "C:\\A");
  EXPECT_STREQ(PathSlots[SIDE_RIGHT].path, "C:\\PROFILE\\RIGHT");
  // The boxes show them.
  char text[300] = "";
  WinQueryWindowText(WinWindowFromID(MainClient, ID_DIRBOX_LEFT), sizeof text, text);
  EXPECT_STREQ(text, "C:\\A");
  WinQueryWindowText(WinWindowFromID(MainClient, ID_DIRBOX_RIGHT), sizeof text, text);
  EXPECT_STREQ(text, "C:\\PROFILE\\RIGHT");
  quit();
  EXPECT_EQ(shell_test::read_file(ini_path()), before);
}

TEST_F(SettingsRunTest, MinimizedOrMaximizedFrameKeepsStateAndRestoreRectangle) {
  struct Case {
    ULONG fl;
    LONG x, y, cx, cy;
    // The position expected back at exit, which differs from the one put in when that is negative:
    // -4 as 16 bits is 0xFFFC, or 65532.
    uint32_t saved_x, saved_y;
  };
  const Case cases[] = {
      {SWP_MAXIMIZE, 100, 50, 500, 400, 100, 50},
      // Restore words are read as 16-bit unsigned values.
      {SWP_MAXIMIZE, -4, -4, 500, 400, 65532, 65532},
      {SWP_MINIMIZE, 60, 70, 420, 300, 60, 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    // The size and move bits are added to the stored flags so that the check after quit can show
    // them being dropped. Each round overwrites the record that the round before saved.
    write_data("WINPOS", winpos_bytes(c.fl | SWP_SIZE | SWP_MOVE, c.cy, c.cx, c.y, c.x));
    ASSERT_EQ(start({}), 1);
    SWP placed{};
    ASSERT_TRUE(WinQueryWindowPos(MainFrame, &placed));
    EXPECT_EQ(placed.fl & (SWP_MINIMIZE | SWP_MAXIMIZE), c.fl);
    // While a frame is minimized or maximized its own rectangle is not the normal one; the normal
    // size is kept in these window words, and the same numbers must reach the profile at exit.
    EXPECT_EQ(WinQueryWindowUShort(MainFrame, QWS_CXRESTORE), static_cast<USHORT>(c.cx));
    EXPECT_EQ(WinQueryWindowUShort(MainFrame, QWS_CYRESTORE), static_cast<USHORT>(c.cy));
    quit();

    std::vector<unsigned char> winpos;
    ASSERT_TRUE(read_data("WINPOS", &winpos));
    ASSERT_EQ(winpos.size(), 36u);
    // Only the state bits remain.
    EXPECT_EQ(shell_test::le32(winpos, 0), c.fl);
    EXPECT_EQ(shell_test::le32(winpos, 4), static_cast<uint32_t>(c.cy));
    EXPECT_EQ(shell_test::le32(winpos, 8), static_cast<uint32_t>(c.cx));
    EXPECT_EQ(shell_test::le32(winpos, 12), c.saved_y);
    EXPECT_EQ(shell_test::le32(winpos, 16), c.saved_x);
  }
}

TEST_F(SettingsRunTest, ProfileLandsInStartDirectoryAfterLoadingAnother) {
  const std::string sub = dir_ + "/sub";
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  // Needed for the save to land here: with no profile in the start directory it would go to the
  // desktop's settings place, as the fresh start shows.
  keep_profile_here();
  ASSERT_EQ(start({}), 1);
  // The user enters a directory in the left box; loading makes it current.
  HWND box = WinWindowFromID(MainClient, ID_DIRBOX_LEFT);
  const std::string typed = dos::drive_path(sub);
  WinSetWindowText(WinWindowFromID(box, CBID_EDIT), typed.c_str());
  // Setting the text alone loads nothing. CBN_ENTER is what a combo box sends its owner when the
  // user confirms an entry, so the test sends it itself.
  WinSendMsg(MainClient, WM_CONTROL, MPFROM2SHORT(ID_DIRBOX_LEFT, CBN_ENTER), MPFROMHWND(box));
  pm::run_until_idle();
  char current[300] = "";
  ULONG size = sizeof current;
  // Proves that the program really left the start directory; otherwise the checks after quit would
  // show nothing. The call gives the path without drive and leading backslash, hence the "C:\" put
  // in front.
  ASSERT_EQ(DosQueryCurrentDir(0, reinterpret_cast<PBYTE>(current), &size), 0u);
  ASSERT_EQ(std::string("C:\\") + current, typed);
  quit();

  EXPECT_FALSE(shell_test::file_exists(sub + "/KELMO.INI"));
  std::string text;
  ASSERT_TRUE(read_text("LDIR", &text));
  EXPECT_EQ(text, sub);  // the host path, as the box showed it
  // The pane showed a listing, so it carried the font.
  ASSERT_TRUE(read_text("FONT", &text));
  EXPECT_EQ(text, "8.System VIO");
  // The start directory is current again.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(std::string(cwd), dir_);
}

// A folder entered again keeps its place in the box's list, below one entered
// in between; the next start still opens the folder the side showed at the end.
TEST_F(SettingsRunTest, TheFolderShownAtQuitIsTheOneSaved) {
  const std::string first = dir_ + "/first", second = dir_ + "/second";
  ASSERT_EQ(mkdir(first.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(second.c_str(), 0755), 0);
  keep_profile_here();
  ASSERT_EQ(start({}), 1);
  HWND box = WinWindowFromID(MainClient, ID_DIRBOX_LEFT);
  // The host path is typed here, where the test above types the drive form; the saved text is the
  // host path in both.
  for (const std::string* folder : {&first, &second, &first}) {
    WinSetWindowText(WinWindowFromID(box, CBID_EDIT), folder->c_str());
    WinSendMsg(MainClient, WM_CONTROL, MPFROM2SHORT(ID_DIRBOX_LEFT, CBN_ENTER), MPFROMHWND(box));
    pm::run_until_idle();
  }
  quit();
  std::string text;
  ASSERT_TRUE(read_text("LDIR", &text));
  EXPECT_EQ(text, first);
}

// A start directory where no profile can be kept must not cost the panes their
// font: without one no listing could be shown.
TEST_F(SettingsRunTest, ProfileThatCannotBeOpenedLeavesPanesWorking) {
  ASSERT_EQ(mkdir(ini_path().c_str(), 0755), 0);
  const std::string sub = dir_ + "/sub";
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  std::ofstream(sub + "/file.txt") << "contents";
  ASSERT_EQ(start({}), 1);
  EXPECT_STREQ(PaneFont, "8.System VIO");
  // Emptied just before the folder is entered, so a beep found later can only come from loading
  // it.
  dos::clear_beep_log();
  HWND box = WinWindowFromID(MainClient, ID_DIRBOX_LEFT);
  WinSetWindowText(WinWindowFromID(box, CBID_EDIT), dos::drive_path(sub).c_str());
  WinSendMsg(MainClient, WM_CONTROL, MPFROM2SHORT(ID_DIRBOX_LEFT, CBN_ENTER), MPFROMHWND(box));
  pm::run_until_idle();
  EXPECT_TRUE(dos::beep_log().empty());
  HWND container = WinWindowFromID(WinWindowFromID(MainFrame, ID_PANE_LEFT), FID_CLIENT);
  CNRINFO info{};
  // The pane is a frame and the listing is its client window. The size passed along tells the
  // container how much of info it may fill.
  ASSERT_TRUE(LONGFROMMR(WinSendMsg(container, CM_QUERYCNRINFO, MPFROMP(&info), MPFROMSHORT(sizeof info))));
  EXPECT_EQ(info.cRecords, 2u);  // the header and file.txt
  quit();
}

TEST_F(SettingsRunTest, EmptyLeftBoxDeletesLeftDirectory) {
  write_text("LDIR", "C:\\SOME\\LEFT");
  write_text("RDIR", "C:\\SOME\\RIGHT");
  ASSERT_EQ(start({}), 1);
  EXPECT_STREQ(PathSlots[SIDE_LEFT].path, "C:\\SOME\\LEFT");
  // Clears the left side while the program runs. At exit an empty side must delete its key;
  // leaving the key alone would bring the old folder back at the next start.
  command(IDM_REMOVE_LEFT);
  quit();
  std::string text;
  EXPECT_FALSE(read_text("LDIR", &text));
  ASSERT_TRUE(read_text("RDIR", &text));
  EXPECT_EQ(text, "C:\\SOME\\RIGHT");

  // The next start has no left directory.
  ASSERT_EQ(start({}), 1);
  EXPECT_STREQ(PathSlots[SIDE_LEFT].path, "");
  EXPECT_EQ(PathSlots[SIDE_LEFT].drive, 0);
  EXPECT_STREQ(PathSlots[SIDE_RIGHT].path, "C:\\SOME\\RIGHT");
}

TEST_F(SettingsRunTest, FontComesFromLeftPaneFirst) {
  keep_profile_here();
  ASSERT_EQ(start({}), 1);
  HWND left = WinWindowFromID(WinWindowFromID(MainFrame, ID_PANE_LEFT), FID_CLIENT);
  HWND right = WinWindowFromID(WinWindowFromID(MainFrame, ID_PANE_RIGHT), FID_CLIENT);
  ASSERT_NE(left, 0u);
  ASSERT_NE(right, 0u);
  // Writable arrays, as the call takes a plain pointer, and sizeof counts the closing zero that
  // belongs to the text.
  char left_font[] = "10.Courier";
  char right_font[] = "12.Helv";
  WinSetPresParam(left, PP_FONTNAMESIZE, sizeof left_font, left_font);
  WinSetPresParam(right, PP_FONTNAMESIZE, sizeof right_font, right_font);
  quit();
  std::string text;
  ASSERT_TRUE(read_text("FONT", &text));
  EXPECT_EQ(text, "10.Courier");

  // The right pane's font counts only when the left pane has none of its own.
  ASSERT_EQ(start({}), 1);
  EXPECT_STREQ(PaneFont, "10.Courier");
  // The second start made new windows, so the handles from the first run are no longer good.
  left = WinWindowFromID(WinWindowFromID(MainFrame, ID_PANE_LEFT), FID_CLIENT);
  right = WinWindowFromID(WinWindowFromID(MainFrame, ID_PANE_RIGHT), FID_CLIENT);
  // Makes sure the left pane has no font of its own, whatever the start gave it; otherwise
  // "10.Courier" could win again.
  WinRemovePresParam(left, PP_FONTNAMESIZE);
  WinSetPresParam(right, PP_FONTNAMESIZE, sizeof right_font, right_font);
  quit();
  ASSERT_TRUE(read_text("FONT", &text));
  EXPECT_EQ(text, "12.Helv");

  // Neither pane has one: the key goes.
  ASSERT_EQ(start({}), 1);
  WinRemovePresParam(WinWindowFromID(WinWindowFromID(MainFrame, ID_PANE_LEFT), FID_CLIENT), PP_FONTNAMESIZE);
  WinRemovePresParam(WinWindowFromID(WinWindowFromID(MainFrame, ID_PANE_RIGHT), FID_CLIENT), PP_FONTNAMESIZE);
  quit();
  // The run before saved "12.Helv", so the key has to be deleted, not just left unwritten.
  EXPECT_FALSE(read_text("FONT", &text));
}

}  // namespace

// The start directory's text is kept in upper case; beside an all-capitals
// look-alike the profile still goes back where it was read, at Save Options
// and at exit, with the option words little-endian whatever the host.
TEST_F(SettingsRunTest, ProfileGoesWhereItWasReadBesideALookAlikeFolder) {
  for (const char* sub : {"/cs", "/cs/run", "/CS", "/CS/RUN"}) ASSERT_EQ(mkdir((dir_ + sub).c_str(), 0755), 0);
  const std::string start_dir = dir_ + "/cs/run";
  // Done before start so that the run begins in the lower-case folder, with its look-alike beside
  // it.
  ASSERT_EQ(DosSetCurrentDir(dos::drive_path(start_dir).c_str()), 0u);
  // Opening the stream creates the file; an empty one is enough to make this folder the profile's
  // place.
  std::ofstream(start_dir + "/KELMO.INI").flush();
  ASSERT_EQ(start({}), 1);
  // Every word has four different bytes, so a wrong byte order cannot pass: 0x11223344 must be
  // stored as 44 33 22 11.
  compare_flags = 0x11223344u;
  copy_flags = 0x01020304u;
  date_format = 0x0A0B0C0Du;
  move_flags = 0x55667788u;
  sort_flags = 0x99AABBCCu;
  command(IDM_SAVE_OPTIONS);
  EXPECT_FALSE(shell_test::file_exists(dir_ + "/CS/RUN/KELMO.INI"));
  ASSERT_TRUE(shell_test::file_exists(start_dir + "/KELMO.INI"));
  quit();
  // Asked again because exit writes the profile a second time, apart from Save Options.
  EXPECT_FALSE(shell_test::file_exists(dir_ + "/CS/RUN/KELMO.INI"));

  HINI ini = PrfOpenProfile(0, (start_dir + "/KELMO.INI").c_str());
  ASSERT_NE(ini, 0u);
  std::vector<unsigned char> bytes(20, 0);
  // Goes in as the room in the buffer and comes back as the number of bytes read, which is checked
  // below.
  ULONG size = static_cast<ULONG>(bytes.size());
  ASSERT_TRUE(PrfQueryProfileData(ini, "KELMO", "OPTIONS", bytes.data(), &size));
  ULONG winpos_size = 0;
  // WINPOS in this same file shows that the save at exit came here too.
  EXPECT_TRUE(PrfQueryProfileSize(ini, "KELMO", "WINPOS", &winpos_size));
  PrfCloseProfile(ini);
  ASSERT_EQ(size, 20u);
  const std::vector<unsigned char> expected = {0x44, 0x33, 0x22, 0x11, 0x04, 0x03, 0x02, 0x01, 0x0D, 0x0C,
                                               0x0B, 0x0A, 0x88, 0x77, 0x66, 0x55, 0xCC, 0xBB, 0xAA, 0x99};
  EXPECT_EQ(bytes, expected);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(std::string(cwd), start_dir);
}
