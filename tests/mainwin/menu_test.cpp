// The menu commands: comparison, the option toggles and their check marks,
// sorting, the defaults, saving the options and the help commands.
#include "../../src/platform/profile/prfcalls.h"
#include "main_window_fixture.h"

namespace mwtest {
namespace {

constexpr uint8_t M = static_cast<uint8_t>(FileStatus::matches);
constexpr uint8_t D = static_cast<uint8_t>(FileStatus::differs);
constexpr uint8_t U = static_cast<uint8_t>(FileStatus::unmarked);

class Commands : public MainWindowTest {
 protected:
  // The three files cover the outcomes of a comparison: equal in both folders, same name with 5
  // against 3 bytes, and present on the left only. All get the same default time, so dates never
  // tell them apart. Tests call this before they switch CRCs on, so the listings start without
  // them.
  void load_pair() {
    write_file("e/A/same.txt", "hello");
    write_file("e/A/size.txt", "12345");
    write_file("e/A/only.txt", "x");
    write_file("e/B/same.txt", "hello");
    write_file("e/B/size.txt", "123");
    enter_directory(SIDE_LEFT, "E:\\A");
    enter_directory(SIDE_RIGHT, "E:\\B");
  }
  // A missing row gives 0xFF instead of a null access, so the caller's comparison with an expected
  // status reports it.
  uint8_t status(int side, const char* name) {
    PaneRecord* r = record_named(cnr(side), name);
    return r ? r->status : 0xFF;
  }
  // The CRC column is found by its place, second in the container's list of detail fields; moving
  // the columns means changing this walk. The query can answer 0 or -1 instead of a field, and
  // both count as absent. Absence is a failure of its own, so a caller that expects a hidden
  // column does not pass merely because there is none.
  bool crc_column_visible(int side) {
    MRESULT first = WinSendMsg(cnr(side), CM_QUERYDETAILFIELDINFO, MPVOID, MPFROMSHORT(CMA_FIRST));
    MRESULT second = WinSendMsg(cnr(side), CM_QUERYDETAILFIELDINFO, first, MPFROMSHORT(CMA_NEXT));
    bool present = first && second && LONGFROMMR(second) != 0xFFFFFFFFu;
    EXPECT_TRUE(present) << "the container has no CRC column";
    return present && !(static_cast<PFIELDINFO>(PVOIDFROMMR(second))->flData & CFA_INVISIBLE);
  }
};

struct CompareCase {
  const char* label;
  std::vector<USHORT> toggles;
  // The option word expected once the toggles have been chosen. It is asserted before the
  // comparison runs, which keeps a wrong toggle apart from a wrong mark.
  OptionWord flags;
  uint8_t same, size, only;
};

// gtest finds this by the argument's namespace and names a failing case by its label.
void PrintTo(const CompareCase& c, std::ostream* out) { *out << c.label; }

class CompareLeft : public Commands, public ::testing::WithParamInterface<CompareCase> {};

TEST_P(CompareLeft, MarksEveryLeftFile) {
  const CompareCase& c = GetParam();
  load_pair();
  // An item may occur twice in the list; the order and the repeats matter, since each choice flips
  // the state the one before left.
  for (USHORT item : c.toggles) choose(item);
  ASSERT_EQ(compare_flags, c.flags);
  choose(IDM_COMPARE_LEFT);
  EXPECT_FALSE(beeped());
  EXPECT_EQ(status(SIDE_LEFT, "same.txt"), c.same);
  EXPECT_EQ(status(SIDE_LEFT, "size.txt"), c.size);
  EXPECT_EQ(status(SIDE_LEFT, "only.txt"), c.only);
  EXPECT_EQ(record_named(cnr(SIDE_LEFT), "same.txt")->icon, c.same == M ? MatchesIcon : DiffersIcon);
  EXPECT_STREQ(find_dir(&DirRing, "E:\\A")->partner, "E:\\B");
  // The right pane keeps its own (absent) marks.
  EXPECT_EQ(status(SIDE_RIGHT, "same.txt"), U);
}

// By name alone size.txt matches, because a file of that name exists on the other side; adding the
// size makes it differ. CrcOnly chooses the name twice: the second choice clears it, which
// switches the CRC on in its place. The labels become part of the test names, so they may hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Attributes, CompareLeft,
    ::testing::Values(CompareCase{"NameOnly", {IDM_COMPARE_NAME}, COMPARE_NAME, M, M, D},
                      CompareCase{"NameAndSize", {IDM_COMPARE_NAME, IDM_COMPARE_SIZE}, COMPARE_NAME | COMPARE_SIZE, M, D,
                                  D},
                      CompareCase{"CrcOnly", {IDM_COMPARE_NAME, IDM_COMPARE_NAME}, COMPARE_CRC, M, D, D}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Commands, CrcComparisonRescansListingsReadWithoutCrcs) {
  load_pair();
  // Zeros are what a listing read without CRCs shows, so the real value further down proves that
  // the file's contents were read afterwards.
  ASSERT_STREQ(record_named(cnr(SIDE_RIGHT), "same.txt")->crc_buf, "00000000");
  choose(IDM_COMPARE_NAME);
  choose(IDM_COMPARE_CRC);
  choose(IDM_COMPARE_LEFT);
  // "hello" has the CRC-32 3610a686.
  EXPECT_STREQ(record_named(cnr(SIDE_RIGHT), "same.txt")->crc_buf, "3610a686");
  EXPECT_STREQ(record_named(cnr(SIDE_LEFT), "same.txt")->crc_buf, "3610a686");
  // Only the side being compared gets marks, even though both listings were read again.
  EXPECT_EQ(status(SIDE_RIGHT, "same.txt"), U);
  EXPECT_EQ(status(SIDE_LEFT, "same.txt"), M);
  // With name and CRC both on, every chosen attribute has to agree: the name is found, but the
  // contents 12345 and 123 have different CRCs.
  EXPECT_EQ(status(SIDE_LEFT, "size.txt"), D);
  EXPECT_TRUE(find_dir(&DirRing, "E:\\B")->has_crc);
}

TEST_F(Commands, ARescanThatFailsLeavesTheListingUncompared) {
  load_pair();
  // Gone before the CRC bit is switched on, so its CRCs are never read.
  std::filesystem::remove_all(host("e/B"));
  choose(IDM_COMPARE_NAME);
  choose(IDM_COMPARE_CRC);
  // The folder is gone, so switching CRCs on could not complete this listing, and the comparison
  // below still has to read it.
  EXPECT_FALSE(find_dir(&DirRing, "E:\\B")->has_crc);

  choose(IDM_COMPARE_LEFT);
  EXPECT_TRUE(beeped());
  // An empty partner means that no comparison is on record for this listing.
  EXPECT_STREQ(find_dir(&DirRing, "E:\\A")->partner, "");
  // The left pane shows its listing and keeps its folder; the right pane is
  // empty and names none, so no action can reach a listing it does not show.
  EXPECT_STREQ(PathSlots[SIDE_LEFT].path, "E:\\A");
  // Drive 0 marks a slot that names no folder; set_slot in the fixture writes the same for an
  // empty path.
  EXPECT_EQ(PathSlots[SIDE_RIGHT].drive, 0);
  EXPECT_TRUE(names(cnr(SIDE_RIGHT)).empty());
  // The left listing was still read afresh and is shown again.
  EXPECT_STREQ(record_named(cnr(SIDE_LEFT), "same.txt")->crc_buf, "3610a686");
  EXPECT_EQ(status(SIDE_LEFT, "same.txt"), U);
}

// Comparing E:\A with itself leaves both panes showing one listing; its
// rescan for CRCs must fill both again.
TEST_F(Commands, ACrcRescanOfAListingBothPanesShowRefillsBoth) {
  write_file("e/A/same.txt", "hello");
  enter_directory(SIDE_LEFT, "E:\\A");
  enter_directory(SIDE_RIGHT, "E:\\A");
  // The first comparison runs by name only, so the listing is already marked and without CRCs when
  // the CRC option comes on.
  choose(IDM_COMPARE_NAME);
  choose(IDM_COMPARE_LEFT);
  choose(IDM_COMPARE_CRC);
  choose(IDM_COMPARE_RIGHT);
  EXPECT_FALSE(beeped());
  for (int side : {SIDE_LEFT, SIDE_RIGHT}) {
    // This has to be an ASSERT: the next line uses the record without a null check, and a pane
    // left empty would crash the test.
    ASSERT_EQ(names(cnr(side)), (std::vector<std::string>{".", "same.txt"})) << side;
    EXPECT_STREQ(record_named(cnr(side), "same.txt")->crc_buf, "3610a686") << side;
  }
  EXPECT_EQ(status(SIDE_RIGHT, "same.txt"), M);
}

// One folder in both panes is one listing: the marks a comparison gives it
// show in both panes, as its counts do.
TEST_F(Commands, AComparisonOfAListingBothPanesShowMarksBoth) {
  write_file("e/A/same.txt", "hello");
  enter_directory(SIDE_LEFT, "E:\\A");
  enter_directory(SIDE_RIGHT, "E:\\A");
  choose(IDM_COMPARE_NAME);
  // Compared with itself, the folder finds each name again, so same.txt can only match.
  choose(IDM_COMPARE_LEFT);
  EXPECT_FALSE(beeped());
  for (int side : {SIDE_LEFT, SIDE_RIGHT}) {
    ASSERT_EQ(names(cnr(side)), (std::vector<std::string>{".", "same.txt"})) << side;
    EXPECT_EQ(status(side, "same.txt"), M) << side;
    EXPECT_EQ(record_named(cnr(side), "same.txt")->icon, MatchesIcon) << side;
  }
}

TEST_F(Commands, CompareWithoutAttributeDoesNothingAndIgnoresUnconfirmedText) {
  load_pair();
  choose(IDM_COMPARE_LEFT);  // no attribute chosen yet: refused, and said so
  EXPECT_EQ(status(SIDE_LEFT, "same.txt"), U);
  EXPECT_STREQ(find_dir(&DirRing, "E:\\A")->partner, "");
  EXPECT_TRUE(beeped());
  // beeped() searches the whole log, so the refusal's beep has to go before the accepted
  // comparison below can be shown to be silent.
  dos::clear_beep_log();

  // Text typed but not confirmed changes nothing: the side's folder is the
  // one its pane shows.
  choose(IDM_COMPARE_NAME);
  // Setting the text directly skips the Enter key with which enter_directory confirms a folder, so
  // the slot keeps E:\A.
  WinSetWindowText(entry(SIDE_LEFT), "E:\\NEVER");
  choose(IDM_COMPARE_LEFT);
  EXPECT_EQ(status(SIDE_LEFT, "same.txt"), M);
  EXPECT_STREQ(find_dir(&DirRing, "E:\\A")->partner, "E:\\B");
  EXPECT_FALSE(beeped());
}

TEST_F(Commands, NameAndCrcNeverBothClear) {
  load_pair();
  choose(IDM_COMPARE_NAME);
  // The column follows the CRC bit, so it has to start hidden for the later checks to show a
  // change.
  ASSERT_FALSE(crc_column_visible(SIDE_LEFT));

  // Clearing the name while the CRC is off would leave nothing to identify a file by, so the CRC
  // comes on by itself, together with its check mark and the column in both panes.
  choose(IDM_COMPARE_NAME);
  EXPECT_EQ(compare_flags, COMPARE_CRC);
  EXPECT_FALSE(checked(IDM_COMPARE_NAME));
  EXPECT_TRUE(checked(IDM_COMPARE_CRC));
  EXPECT_TRUE(crc_column_visible(SIDE_LEFT));
  EXPECT_TRUE(crc_column_visible(SIDE_RIGHT));

  // The same rule the other way round: the CRC was the only one left, so clearing it brings the
  // name back and hides both columns.
  choose(IDM_COMPARE_CRC);
  EXPECT_EQ(compare_flags, COMPARE_NAME);
  EXPECT_TRUE(checked(IDM_COMPARE_NAME));
  EXPECT_FALSE(checked(IDM_COMPARE_CRC));
  EXPECT_FALSE(crc_column_visible(SIDE_LEFT));
  EXPECT_FALSE(crc_column_visible(SIDE_RIGHT));
}

struct ExclusivePair {
  // Points to the live option word, so each check reads the value as the last choice left it.
  OptionWord* word;
  USHORT first, second;
  OptionWord first_bit, second_bit;
};

TEST_F(Commands, OverwriteAndIfNewerExcludeEachOther) {
  const ExclusivePair pairs[] = {
      {&copy_flags, IDM_COPY_OVERWRITE, IDM_COPY_NEWER, COPY_OVERWRITE, COPY_IFNEWER},
      {&move_flags, IDM_MOVE_OVERWRITE, IDM_MOVE_NEWER, MOVE_OVERWRITE, MOVE_IFNEWER},
  };
  // Each pair goes through first, second, none, second, first. Unlike name and CRC, both bits may
  // be clear, which is what choosing the active item again does. Comparing the whole word also
  // shows that no other bit was touched.
  for (const ExclusivePair& p : pairs) {
    SCOPED_TRACE(p.first);
    choose(p.first);
    EXPECT_EQ(*p.word, p.first_bit);
    EXPECT_TRUE(checked(p.first));
    choose(p.second);
    EXPECT_EQ(*p.word, p.second_bit);
    EXPECT_TRUE(checked(p.second));
    EXPECT_FALSE(checked(p.first));
    choose(p.second);
    EXPECT_EQ(*p.word, 0u);
    EXPECT_FALSE(checked(p.second));
    choose(p.second);
    choose(p.first);
    EXPECT_EQ(*p.word, p.first_bit);
    EXPECT_FALSE(checked(p.second));
  }
}

TEST_F(Commands, SortByDateAndBack) {
  write_file("e/S/a.txt", "a", 1700000300);
  write_file("e/S/b.txt", "b", 1700000100);
  write_file("e/S/c.txt", "c", 1700000200);
  write_file("e/T/z.txt", "z", 1700000100);
  write_file("e/T/y.txt", "y", 1700000200);
  enter_directory(SIDE_LEFT, "E:\\S");
  enter_directory(SIDE_RIGHT, "E:\\T");
  // The times are chosen so that date order differs from name order in both folders: b (100), c
  // (200), a (300) on the left and z (100), y (200) on the right. The folder's own row stays first
  // in either order.
  ASSERT_EQ(names(cnr(SIDE_LEFT)), (std::vector<std::string>{".", "a.txt", "b.txt", "c.txt"}));

  // Choosing the order already in force switches to the other one, so exactly one of the two is
  // checked after each choice here. Both panes are sorted again at once.
  choose(IDM_SORT_NAME);
  EXPECT_EQ(sort_flags, SORT_BYDATE);
  EXPECT_FALSE(checked(IDM_SORT_NAME));
  EXPECT_TRUE(checked(IDM_SORT_DATE));
  EXPECT_EQ(names(cnr(SIDE_LEFT)), (std::vector<std::string>{".", "b.txt", "c.txt", "a.txt"}));
  EXPECT_EQ(names(cnr(SIDE_RIGHT)), (std::vector<std::string>{".", "z.txt", "y.txt"}));

  choose(IDM_SORT_DATE);
  EXPECT_EQ(sort_flags, SORT_BYNAME);
  EXPECT_TRUE(checked(IDM_SORT_NAME));
  EXPECT_FALSE(checked(IDM_SORT_DATE));
  EXPECT_EQ(names(cnr(SIDE_LEFT)), (std::vector<std::string>{".", "a.txt", "b.txt", "c.txt"}));
  EXPECT_EQ(names(cnr(SIDE_RIGHT)), (std::vector<std::string>{".", "y.txt", "z.txt"}));
}

TEST_F(Commands, QuitEndsTheMessageLoop) {
  constexpr ULONG MARKER = WM_USER + 100;
  // The command is sent, not posted, so its handler has returned before the marker is queued. A
  // WM_QUIT posted by the handler therefore comes out ahead of the marker, and meeting the marker
  // first means that there was none.
  WinSendMsg(client_, WM_COMMAND, MPFROMSHORT(IDM_QUIT), MPFROM2SHORT(CMDSRC_MENU, FALSE));
  WinPostMsg(client_, MARKER, MPVOID, MPVOID);
  HAB hab = WinQueryAnchorBlock(client_);
  QMSG message{};
  bool quit = false;
  // The limit keeps a stream of other messages from holding the test here for good.
  for (int i = 0; i < 100; ++i) {
    if (!WinGetMsg(hab, &message, 0, 0, 0)) {
      quit = true;
      break;
    }
    if (message.msg == MARKER) break;
    WinDispatchMsg(hab, &message);
  }
  EXPECT_TRUE(quit);
  // The loop stopped at WM_QUIT with the marker still queued; it is taken out here while its
  // window exists.
  pm::run_until_idle();
}

TEST_F(Commands, DateFormatTogglesItsMarkOnly) {
  choose(IDM_DATE_MMDDYY);
  EXPECT_EQ(date_format, 1u);
  EXPECT_TRUE(checked(IDM_DATE_MMDDYY));
  choose(IDM_DATE_MMDDYY);
  EXPECT_EQ(date_format, 0u);
  EXPECT_FALSE(checked(IDM_DATE_MMDDYY));
}

std::string container_font(HWND container) {
  char font[80] = "";
  WinQueryPresParam(container, PP_FONTNAMESIZE, 0, nullptr, sizeof font, font, QPF_NOINHERIT);
  return font;
}

// The defaults are not the state of a fresh start: there no comparison attribute is set, while the
// defaults switch the name on. The options and fonts are moved away from their defaults first, so
// that the reset has something to undo.
TEST_F(Commands, SetDefaultsResetsOptionsAndBothPaneFonts) {
  load_pair();
  choose(IDM_COMPARE_NAME);
  choose(IDM_COMPARE_CRC);
  choose(IDM_COPY_NEWER);
  choose(IDM_SORT_DATE);
  char font[] = "12.Helvetica";
  // The length includes the terminating null, which is part of the font string's value.
  WinSetPresParam(cnr(SIDE_LEFT), PP_FONTNAMESIZE, sizeof font, font);
  WinSetPresParam(cnr(SIDE_RIGHT), PP_FONTNAMESIZE, sizeof font, font);
  ASSERT_TRUE(crc_column_visible(SIDE_LEFT));

  choose(IDM_DEFAULTS);
  EXPECT_EQ(compare_flags, COMPARE_NAME);
  EXPECT_EQ(copy_flags, 0u);
  EXPECT_EQ(move_flags, 0u);
  EXPECT_EQ(date_format, 0u);
  EXPECT_EQ(sort_flags, SORT_BYNAME);
  EXPECT_STREQ(PaneFont, "8.System VIO");
  // The containers are asked as well, because PaneFont alone does not tell whether the new font
  // reached the windows.
  EXPECT_EQ(container_font(cnr(SIDE_LEFT)), "8.System VIO");
  EXPECT_EQ(container_font(cnr(SIDE_RIGHT)), "8.System VIO");
  EXPECT_FALSE(crc_column_visible(SIDE_LEFT));
  EXPECT_FALSE(crc_column_visible(SIDE_RIGHT));
}

TEST_F(Commands, SaveOptionsWritesTheTwentyByteRecordInTheStartDirectory) {
  choose(IDM_COMPARE_NAME);
  choose(IDM_COMPARE_SIZE);
  choose(IDM_MOVE_NEWER);
  choose(IDM_DATE_MMDDYY);
  // A profile in the start directory is the one used.
  write_file("e/KELMO.INI", "");
  // The current directory is moved away from the start directory E:\, so a save that went by the
  // current one would leave its file in OTHER.
  std::filesystem::create_directories(host("e/OTHER"));
  DosSetCurrentDir("E:\\OTHER");

  choose(IDM_SAVE_OPTIONS);
  ASSERT_TRUE(exists("e/KELMO.INI"));
  EXPECT_FALSE(exists("e/OTHER/KELMO.INI"));
  HINI profile = PrfOpenProfile(0, (host("e/KELMO.INI")).c_str());
  ASSERT_NE(profile, 0u);
  // Eight words are more than the five stored, so the size that comes back is that of the saved
  // record and not the limit of the buffer.
  OptionWord record[8] = {};
  ULONG size = sizeof record;
  ASSERT_TRUE(PrfQueryProfileData(profile, "KELMO", "OPTIONS", record, &size));
  PrfCloseProfile(profile);
  EXPECT_EQ(size, 20u);
  // The position of each word is part of the stored format: the comparison flags come first, the
  // date format is word 2, the move flags word 3 and the sort order word 4. Reordering them would
  // misread profiles already saved.
  EXPECT_EQ(record[0], COMPARE_NAME | COMPARE_SIZE);
  EXPECT_EQ(record[1], 0u);
  EXPECT_EQ(record[2], 1u);
  EXPECT_EQ(record[3], MOVE_IFNEWER);
  EXPECT_EQ(record[4], SORT_BYNAME);
}

class StartedWithArguments : public Commands {
 protected:
  // The flag has to be set before the base SetUp, which hands it to the program ahead of creating
  // the window.
  void SetUp() override {
    arguments_given_ = TRUE;
    Commands::SetUp();
  }
};

TEST_F(StartedWithArguments, SaveOptionsIsGreyedWhenTheMenuOpens) {
  // The item is still enabled after creation; its state is brought up to date only as the submenu
  // opens.
  EXPECT_FALSE(has_attribute(IDM_SAVE_OPTIONS, MIA_DISABLED));
  open_menu(IDM_DIRECTORIES);
  EXPECT_TRUE(has_attribute(IDM_SAVE_OPTIONS, MIA_DISABLED));
}

TEST_F(Commands, ProductInformationRunsDialog420) {
  HWND seen = 0;
  USHORT id = 0;
  // The handler has to dismiss the dialog, or the menu choice that runs it would not return. It
  // also refers to locals of this test and is therefore removed before they go out of scope.
  pm::set_dialog_handler([&](HWND dialog) {
    seen = dialog;
    id = WinQueryWindowUShort(dialog, QWS_ID);
    WinDismissDlg(dialog, DID_OK);
  });
  choose(IDM_PRODUCT_INFO);
  pm::set_dialog_handler(nullptr);
  EXPECT_NE(seen, 0u);
  EXPECT_EQ(id, ID_DLG_PRODUCTINFO);
}

TEST_F(Commands, HelpQueriesOfTheHelpManager) {
  EXPECT_EQ(LONGFROMMR(WinSendMsg(client_, HM_QUERY_KEYS_HELP, MPVOID, MPVOID)), static_cast<ULONG>(PANEL_KEYS));
  EXPECT_EQ(LONGFROMMR(WinSendMsg(client_, HM_HELPSUBITEM_NOT_FOUND, MPVOID, MPVOID)), 0u);
  // The box gives the same panel as the client, so help for the keys does not depend on which of
  // them is asked.
  EXPECT_EQ(LONGFROMMR(WinSendMsg(box(SIDE_LEFT), HM_QUERY_KEYS_HELP, MPVOID, MPVOID)), static_cast<ULONG>(PANEL_KEYS));
}

}  // namespace
}  // namespace mwtest

namespace mwtest {
namespace {

// Stands in for the help instance and records what reaches it.
std::vector<ULONG> help_messages;
// The recorder's reply to HM_EXT_HELP; 0 means success, anything else an error.
ULONG ext_help_result = 0;

// Only messages in the help manager's range are recorded and answered. The rest, such as those of
// creation and destruction, take the default path and stay out of the list.
MRESULT HelpRecorderProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg >= HM_DISMISS_WINDOW && msg <= HM_SET_HELP_LIBRARY_NAME) {
    help_messages.push_back(msg);
    return msg == HM_EXT_HELP ? MRFROMLONG(ext_help_result) : 0;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

TEST_F(Commands, HelpCommandsTalkToTheHelpInstance) {
  WinRegisterClass(WinQueryAnchorBlock(client_), "HelpRecorder", HelpRecorderProc, 0, 0);
  // A child of HWND_OBJECT is never shown but receives messages like any other window.
  HWND recorder = WinCreateWindow(HWND_OBJECT, "HelpRecorder", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr);
  ASSERT_NE(recorder, 0u);
  HelpInstance = recorder;
  // The list outlives a single test, so it is emptied before the commands whose exact order is
  // compared.
  help_messages.clear();

  choose(IDM_HELP_INDEX);
  choose(IDM_HELP_GENERAL);
  choose(IDM_HELP_USING);
  choose(IDM_HELP_KEYS);
  EXPECT_EQ(help_messages, (std::vector<ULONG>{HM_HELP_INDEX, HM_EXT_HELP, HM_DISPLAY_HELP, HM_KEYS_HELP}));
  // Checked before the error is provoked, because the log keeps every beep since SetUp.
  EXPECT_FALSE(beeped());

  ext_help_result = 1;  // the help manager reports an error
  choose(IDM_HELP_GENERAL);
  ext_help_result = 0;
  EXPECT_TRUE(beeped());

  // The program has to forget the handle before the window goes, since TearDown still destroys the
  // main window afterwards.
  HelpInstance = 0;
  WinDestroyWindow(recorder);
}

}  // namespace
}  // namespace mwtest
