// Help instances over the window layer: creation and the library search,
// context help on F1 (hooks, subtables, HM_HELPSUBITEM_NOT_FOUND, extended
// help), the HM_ commands, and the viewer's index, links and Back.
#include <gtest/gtest.h>

#include <Qt>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../support/owned_dirs.h"
#include "helpmgr.h"
#include "helptest.h"
#include "pmtest.h"
#include "pmwin.h"

namespace {

namespace fs = std::filesystem;

// Window identifiers of the test application.
constexpr USHORT kFrameId = 100;
// The numbers matter as pairs with the tables below. Box and pane each have a row in kTable, while
// the box part and the lone window appear in no subtable, so their lookups must go on to a parent
// or fail.
constexpr USHORT kBoxId = 415;
constexpr USHORT kBoxPartId = 667;
constexpr USHORT kPaneId = 405;
constexpr USHORT kPlainId = 300;
constexpr USHORT kLoneId = 900;  // in no subtable

// The leading 2 is the length of an entry: a window or menu item number followed by its panel. A
// zero in place of a number ends the list. Here kPlainId leads to panel 520 and item 1102 to panel
// 513.
HELPSUBTABLE kFrameSub[] = {2, 1102, 513, kPlainId, 520, 0};
HELPSUBTABLE kBoxSub[] = {2, kBoxId, 552, 0};
HELPSUBTABLE kPaneSub[] = {2, kPaneId, 542, 0};
// A row joins an active window's number to its subtable and to its extended help panel, the one
// used when the subtable has no match. The zero row ends the table.
HELPTABLE kTable[] = {
    {kFrameId, kFrameSub, 511},
    {kBoxId, kBoxSub, 551},
    {kPaneId, kPaneSub, 541},
    {0, nullptr, 0},
};
// The table is registered under this number in SetUp, and init() refers to it by number instead of
// by pointer.
constexpr ULONG kTableId = 500;

// Panel 513 has an index entry that differs from its title, so index and contents can be told
// apart. Number 999 has no panel on purpose, and 511 and 520 link to each other to give Back a
// path to retrace.
const char kLibrary[] =
    ".title Test help\n"
    ".panel 511 General help\n"
    "Start with {513 compare options} or {520 the plain window}.\n"
    "\n"
    "A {999 dead link} goes nowhere.\n"
    ".panel 513 Compare options\n"
    ".index Options, compare\n"
    "Compare text.\n"
    ".panel 520 Plain window\n"
    "Plain text, back to {511 general help}.\n"
    ".panel 537 Keys help\n"
    ".panel 541 Pane help\n"
    ".panel 542 Pane contents\n"
    ".panel 551 Box help\n"
    ".panel 552 Directory box\n";

// A message as app_proc received it, with both parameters reduced to numbers so that tests can
// take the 16-bit halves apart.
struct Seen {
  HWND hwnd;
  ULONG msg;
  ULONG mp1;
  ULONG mp2;
};

// Filled by app_proc in order of arrival. It is global because a window procedure has no access to
// the fixture, so SetUp must empty it for the next test.
std::vector<Seen> g_seen;
// The panel app_proc names when asked for keys help; 0 stands for having none.
USHORT g_keysPanel = 537;
// TRUE makes app_proc claim a missing item as handled, which keeps the manager from going on to
// extended help.
BOOL g_subitemAnswer = FALSE;

// Returns copies, so a result taken earlier stays valid after g_seen is cleared or grows.
std::vector<Seen> seen(ULONG msg) {
  std::vector<Seen> out;
  for (const Seen& s : g_seen)
    if (s.msg == msg) out.push_back(s);
  return out;
}

// The client, its children and the test popups share this procedure, so the recorded hwnd is what
// tells which of them the manager chose to ask.
MRESULT app_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case HM_ERROR:
    case HM_HELPSUBITEM_NOT_FOUND:
    case HM_QUERY_KEYS_HELP:
      g_seen.push_back(Seen{hwnd, msg, LONGFROMMP(mp1), LONGFROMMP(mp2)});
      if (msg == HM_QUERY_KEYS_HELP) return MRFROMSHORT(g_keysPanel);
      if (msg == HM_HELPSUBITEM_NOT_FOUND) return MRFROMLONG(g_subitemAnswer);
      return MRFROMLONG(0);
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

// The arguments of one hook call. What topic holds depends on mode: a panel number for a window,
// the menu's number for a menu.
struct HookCall {
  SHORT mode;
  USHORT topic;
  USHORT subTopic;
};
std::vector<HookCall> g_hookCalls;
BOOL g_hookAnswer = FALSE;

// Notes the call, then returns the answer the test has chosen: TRUE ends the request here, FALSE
// passes it on to the manager.
BOOL recording_hook(HAB, SHORT mode, USHORT topic, USHORT subTopic, PRECTL) {
  g_hookCalls.push_back(HookCall{mode, topic, subTopic});
  return g_hookAnswer;
}

class HelpTest : public ::testing::Test {
 protected:
  // The order counts: queue and class must exist before the windows, and the library file and HELP
  // must be in place before a test creates an instance. The instance itself is left to the test,
  // since some need a different one or none.
  void SetUp() override {
    hab_ = WinInitialize(0);
    ASSERT_NE(hab_, 0u);
    hmq_ = WinCreateMsgQueue(hab_, 0);
    ASSERT_TRUE(WinRegisterClass(hab_, "HelpTestApp", app_proc, 0, 4));
    ASSERT_TRUE(WinRegisterHelpTable(kTableId, kTable));

    // The process number keeps test processes that run at the same time out of each other's
    // directory.
    dir_ = fs::temp_directory_path() / ("kelmo-help-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    owned_dirs::own(dir_.string());
    // Lower case on disk: the program asks for the upper-case name.
    write_library(dir_ / "test.hlp", kLibrary);
    // The real directory stands between two missing ones and is set off by a semicolon on one side
    // and a colon on the other. The search has to split at both and pass over what does not exist.
    const std::string helpPath = "/no/such/dir;" + dir_.string() + ":/another/missing";
    ::setenv("HELP", helpPath.c_str(), 1);

    ULONG flags = FCF_TITLEBAR;
    frame_ = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "HelpTestApp", "Help test", 0, 0, kFrameId, &client_);
    ASSERT_NE(frame_, 0u);
    WinSetWindowPos(frame_, 0, 10, 10, 400, 300, SWP_MOVE | SWP_SIZE | SWP_SHOW);
    // The box part lies inside the box; the other windows are direct children of the client. Tests
    // rely on this nesting when a lookup climbs from the focus window to its parents.
    box_ = child(client_, kBoxId);
    boxPart_ = child(box_, kBoxPartId);
    pane_ = child(client_, kPaneId);
    plain_ = child(client_, kPlainId);
    lone_ = child(client_, kLoneId);

    // Cleared last, so that messages sent while the windows were being created do not count, and
    // answers set by an earlier test in the same process do not leak in.
    g_seen.clear();
    g_hookCalls.clear();
    g_hookAnswer = FALSE;
    g_keysPanel = 537;
    g_subitemAnswer = FALSE;
  }

  // Undoes SetUp from the inside out: hook and instance first, then the window, then pending
  // events while the queue still exists, and the queue and anchor block last.
  void TearDown() override {
    if (hook_) WinReleaseHook(hab_, hmq_, HK_HELP, reinterpret_cast<PFN>(recording_hook), 0);
    // Tests that make their own instances leave instance_ at 0 and destroy those themselves. The
    // frame is detached first so that it does not refer to a destroyed instance.
    if (instance_) {
      WinAssociateHelpInstance(0, frame_);
      EXPECT_TRUE(WinDestroyHelpInstance(instance_));
    }
    WinDestroyWindow(frame_);
    pm::run_until_idle();
    WinDestroyMsgQueue(hmq_);
    WinTerminate(hab_);
    ::unsetenv("HELP");
    // With an error code remove_all reports failure instead of throwing, so a leftover file does
    // not break the teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The stream is a temporary, so the file is flushed and closed when the statement ends and can
  // be read by the very next call. An existing file is replaced.
  static void write_library(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  // The parent is also made the owner. EXPECT is used because an ASSERT cannot return from a
  // function that yields a value; a failure shows up as a 0 handle.
  HWND child(HWND parent, USHORT id) {
    HWND w = WinCreateWindow(parent, "HelpTestApp", nullptr, WS_VISIBLE, 0, 0, 50, 20, parent, HWND_TOP, id, nullptr,
                             nullptr);
    EXPECT_NE(w, 0u);
    return w;
  }

  // Returns a fresh structure because WinCreateHelpInstance writes its result into ulReturnCode.
  // The upper-case default name differs on purpose from the lower-case file that SetUp writes.
  HELPINIT init(const char* library = "TEST.HLP") {
    HELPINIT hi{};
    hi.cb = sizeof(HELPINIT);
    hi.phtHelpTable = HELPTABLE_FROM_ID(kTableId);
    hi.pszHelpWindowTitle = const_cast<PSZ>("Help for Testing");
    hi.pszHelpLibraryName = const_cast<PSZ>(library);
    return hi;
  }

  // A ready instance associated with the frame, as the program sets it up.
  void start_help() {
    HELPINIT hi = init();
    instance_ = WinCreateHelpInstance(hab_, &hi);
    ASSERT_NE(instance_, 0u);
    // A handle alone does not prove success, because creation returns one even when the library
    // could not be loaded.
    ASSERT_EQ(hi.ulReturnCode, 0u);
    ASSERT_TRUE(WinAssociateHelpInstance(instance_, frame_));
  }

  void install_hook(BOOL answer) {
    g_hookAnswer = answer;
    ASSERT_TRUE(WinSetHook(hab_, hmq_, HK_HELP, reinterpret_cast<PFN>(recording_hook), 0));
    // Reached only if the hook was installed, since the ASSERT above returns on failure. TearDown
    // therefore releases no hook that was not set.
    hook_ = true;
  }

  // Sends to the help instance itself and gives its result as a number: 0 for success, otherwise
  // an error code. Needs start_help() first.
  ULONG send(ULONG msg, MPARAM mp1 = MPVOID, MPARAM mp2 = MPVOID) {
    return LONGFROMMR(WinSendMsg(instance_, msg, mp1, mp2));
  }

  // Sets the window whose table row and procedure the manager uses. Passing 0 goes back to the
  // associated frame.
  void set_active(HWND w) { send(HM_SET_ACTIVE_WINDOW, MPFROMHWND(w), MPFROMHWND(w)); }

  // Gives 0 until a panel has been shown. A failed request leaves the earlier number, so tests
  // that must prove that nothing opened also look at viewer_visible().
  USHORT shown() const { return help_test::last_panel(instance_); }

  HAB hab_ = 0;
  HMQ hmq_ = 0;
  fs::path dir_;
  HWND frame_ = 0, client_ = 0, box_ = 0, boxPart_ = 0, pane_ = 0, plain_ = 0, lone_ = 0;
  HWND instance_ = 0;
  bool hook_ = false;
};

// --- Creation and the library -------------------------------------------

TEST_F(HelpTest, FindsTheLibraryOnTheHelpPathWhateverItsCase) {
  start_help();
  EXPECT_EQ(help_test::library_path(instance_), (dir_ / "test.hlp").string());
  EXPECT_EQ(WinQueryHelpInstance(frame_), instance_);
  // The box part has no association of its own; the query climbs through box and client to the
  // frame.
  EXPECT_EQ(WinQueryHelpInstance(boxPart_), instance_);  // through its parents
}

TEST_F(HelpTest, CurrentDirectoryIsSearchedBeforeTheHelpPath) {
  const fs::path cwd = dir_ / "cwd";
  fs::create_directories(cwd);
  // A second library under the requested name. The one in dir_ would also match through HELP, so
  // the path found shows which place was searched first.
  write_library(cwd / "TEST.HLP", ".panel 1 Here\n");
  const fs::path before = fs::current_path();
  fs::current_path(cwd);
  start_help();
  // The current directory belongs to the whole process. This line runs even if start_help() fails,
  // because an ASSERT inside it leaves that function alone.
  fs::current_path(before);
  EXPECT_EQ(help_test::library_path(instance_), (cwd / "TEST.HLP").string());
}

TEST_F(HelpTest, LibraryBesideTheExecutableComesFirst) {
  const fs::path exeDir = fs::read_symlink("/proc/self/exe").parent_path();
  const fs::path cwd = dir_ / "cwd";
  fs::create_directories(cwd);
  // The same name is put in three places at once, so the result can only come from the order of
  // the search.
  write_library(exeDir / "BESIDE.HLP", ".panel 1 Beside\n");
  write_library(cwd / "BESIDE.HLP", ".panel 1 Current\n");
  write_library(dir_ / "BESIDE.HLP", ".panel 1 Path\n");
  const fs::path before = fs::current_path();
  fs::current_path(cwd);
  HELPINIT hi = init("BESIDE.HLP");
  HWND inst = WinCreateHelpInstance(hab_, &hi);
  fs::current_path(before);
  std::error_code ec;
  // This copy lies outside dir_, where TearDown would not reach it, so it is removed here before
  // the checks.
  fs::remove(exeDir / "BESIDE.HLP", ec);
  EXPECT_EQ(hi.ulReturnCode, 0u);
  EXPECT_EQ(help_test::library_path(inst), (exeDir / "BESIDE.HLP").string());
  WinDestroyHelpInstance(inst);
}

// An installed program: bin/<program> with its library in share/<program>.
TEST_F(HelpTest, InstalledDataFolderComesAfterTheExecutableBeforeTheCurrentDirectory) {
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  const fs::path share = exe.parent_path().parent_path() / "share";
  const fs::path data = share / exe.filename();
  // Remembered before anything is created, so that the cleanup can tell a share folder made here
  // from one that was there already. For a program bin/prog the data folder is share/prog.
  const bool shareExisted = fs::exists(share);
  // Nothing of an earlier run may stand beside the program. The test beside
  // the executable runs at the same time in another process, so each test's
  // library has a name of its own.
  std::error_code stale;
  fs::remove(exe.parent_path() / "INSTALL.HLP", stale);
  const fs::path cwd = dir_ / "cwd";
  fs::create_directories(cwd);
  fs::create_directories(data);
  write_library(data / "INSTALL.HLP", ".panel 1 Installed\n");
  write_library(cwd / "INSTALL.HLP", ".panel 1 Current\n");
  const fs::path before = fs::current_path();
  fs::current_path(cwd);
  HELPINIT hi = init("INSTALL.HLP");
  HWND installed = WinCreateHelpInstance(hab_, &hi);
  // Saved now because hi is filled anew for the second instance.
  const ULONG installedCode = hi.ulReturnCode;
  // With a copy now also beside the executable, the second instance must prefer it, while the
  // first keeps the path it found at creation.
  write_library(exe.parent_path() / "INSTALL.HLP", ".panel 1 Beside\n");
  hi = init("INSTALL.HLP");
  HWND beside = WinCreateHelpInstance(hab_, &hi);
  fs::current_path(before);
  std::error_code ec;
  fs::remove(exe.parent_path() / "INSTALL.HLP", ec);
  // A share folder that existed before loses no more than this program's own part.
  fs::remove_all(shareExisted ? data : share, ec);
  EXPECT_EQ(installedCode, 0u);
  EXPECT_EQ(help_test::library_path(installed), (data / "INSTALL.HLP").string());
  EXPECT_EQ(help_test::library_path(beside), (exe.parent_path() / "INSTALL.HLP").string());
  WinDestroyHelpInstance(installed);
  WinDestroyHelpInstance(beside);
}

TEST_F(HelpTest, MissingOrEmptyLibraryIsReportedButStillGivesAHandle) {
  write_library(dir_ / "EMPTY.HLP", "# nothing but a comment\n.title No panels\n");
  // Three ways to fail: no such file, a file with a title but no panels, and an empty name.
  for (const char* name : {"NOSUCH.HLP", "EMPTY.HLP", ""}) {
    HELPINIT hi = init(name);
    HWND inst = WinCreateHelpInstance(hab_, &hi);
    // Callers have to read ulReturnCode, because the handle is nonzero here too and still has to
    // be destroyed.
    EXPECT_NE(inst, 0u) << name;
    EXPECT_NE(hi.ulReturnCode, 0u) << name;
    EXPECT_TRUE(WinDestroyHelpInstance(inst)) << name;
    EXPECT_FALSE(WinDestroyHelpInstance(inst)) << name;  // gone
  }
  EXPECT_EQ(WinCreateHelpInstance(hab_, nullptr), 0u);
}

TEST_F(HelpTest, UnregisteredHelpTableIsReported) {
  HELPINIT hi = init();
  // The library name is the good one, so the error can come only from the table number, under
  // which nothing was registered.
  hi.phtHelpTable = HELPTABLE_FROM_ID(777);
  HWND inst = WinCreateHelpInstance(hab_, &hi);
  EXPECT_NE(inst, 0u);
  EXPECT_EQ(hi.ulReturnCode, static_cast<ULONG>(HMERR_RES_NOT_FOUND));
  WinDestroyHelpInstance(inst);
}

// --- F1 ------------------------------------------------------------------

TEST_F(HelpTest, HelpKeyShowsThePanelTheActiveWindowsSubtableGivesForTheFocus) {
  start_help();
  // No window was made active, so the associated frame's subtable applies and gives 520 for the
  // plain window.
  ASSERT_TRUE(help_test::help_key(plain_));
  EXPECT_EQ(shown(), 520);
  EXPECT_TRUE(help_test::viewer_visible(instance_));
  EXPECT_EQ(help_test::viewer_title(instance_), "Help for Testing");
  EXPECT_EQ(help_test::panel_title(instance_), "Plain window");
  // The link in the source, {511 general help}, shows just its words.
  EXPECT_NE(help_test::panel_text(instance_).find("Plain text, back to general help."), std::string::npos);

  // A part of a listed window (the entry field inside a box) finds the box.
  set_active(box_);
  ASSERT_TRUE(help_test::help_key(boxPart_));
  EXPECT_EQ(shown(), 552);
  EXPECT_TRUE(g_seen.empty());
}

TEST_F(HelpTest, HookThatAnswersTrueStopsTheManager) {
  start_help();
  install_hook(TRUE);
  // The key counts as handled even when the hook takes it, so help_key() still returns true.
  ASSERT_TRUE(help_test::help_key(plain_));
  ASSERT_EQ(g_hookCalls.size(), 1u);
  EXPECT_EQ(g_hookCalls[0].mode, HLPM_WINDOW);
  EXPECT_EQ(g_hookCalls[0].topic, 520);  // the panel the table gives
  EXPECT_EQ(g_hookCalls[0].subTopic, kPlainId);
  EXPECT_EQ(shown(), 0);
  EXPECT_FALSE(help_test::viewer_visible(instance_));
  EXPECT_TRUE(g_seen.empty());

  // A hook that declines leaves the request to the manager.
  g_hookAnswer = FALSE;
  ASSERT_TRUE(help_test::help_key(plain_));
  EXPECT_EQ(g_hookCalls.size(), 2u);
  EXPECT_EQ(shown(), 520);
}

TEST_F(HelpTest, MissingItemAsksTheWindowThenShowsExtendedHelp) {
  start_help();
  install_hook(FALSE);
  // No subtable lists 900, and none of its parents does either, so the request falls through to
  // the frame's extended panel, 511.
  ASSERT_TRUE(help_test::help_key(lone_));
  ASSERT_EQ(g_hookCalls.size(), 1u);
  EXPECT_EQ(g_hookCalls[0].topic, 511);  // no entry: the extended help panel
  EXPECT_EQ(g_hookCalls[0].subTopic, kLoneId);
  const auto asked = seen(HM_HELPSUBITEM_NOT_FOUND);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].hwnd, client_);  // the frame's client carries the program's procedure
  // The first parameter carries the mode in its low half. The second carries the item in its low
  // half and the active window's number in its high half, here 900 and 100.
  EXPECT_EQ(static_cast<SHORT>(asked[0].mp1 & 0xFFFF), HLPM_WINDOW);
  EXPECT_EQ(asked[0].mp2 & 0xFFFF, kLoneId);
  EXPECT_EQ(asked[0].mp2 >> 16, kFrameId);
  EXPECT_EQ(shown(), 511);

  // A window that handles it itself keeps the manager from going on.
  help_test::close_viewer(instance_);
  g_seen.clear();
  g_subitemAnswer = TRUE;
  set_active(pane_);
  ASSERT_TRUE(help_test::help_key(lone_));
  ASSERT_EQ(seen(HM_HELPSUBITEM_NOT_FOUND).size(), 1u);
  EXPECT_EQ(seen(HM_HELPSUBITEM_NOT_FOUND)[0].hwnd, pane_);
  EXPECT_FALSE(help_test::viewer_visible(instance_));
}

TEST_F(HelpTest, MenuHelpUsesTheHighlightedItem) {
  start_help();
  install_hook(FALSE);
  HWND pulldown = child(client_, 1100);
  ASSERT_TRUE(help_test::help_key_in_menu(pulldown, 1102));
  ASSERT_EQ(g_hookCalls.size(), 1u);
  EXPECT_EQ(g_hookCalls[0].mode, HLPM_MENU);
  // For a menu the hook gets the menu's own number as topic, not the panel. The panel is still
  // found through the frame's subtable, where 1102 leads to 513.
  EXPECT_EQ(g_hookCalls[0].topic, 1100);
  EXPECT_EQ(g_hookCalls[0].subTopic, 1102);
  EXPECT_EQ(shown(), 513);
}

TEST_F(HelpTest, PopupMenuItemsAreAskedOfTheWindowThatOwnsThePopup) {
  start_help();
  // A popup owned by the pane has no entry of its own; the pane's applies.
  HWND popup = WinCreateWindow(HWND_DESKTOP, "HelpTestApp", nullptr, 0, 0, 0, 10, 10, pane_, HWND_TOP, FID_MENU,
                               nullptr, nullptr);
  ASSERT_NE(popup, 0u);
  set_active(popup);
  g_subitemAnswer = TRUE;
  ASSERT_TRUE(help_test::help_key_in_menu(popup, 1004));
  const auto asked = seen(HM_HELPSUBITEM_NOT_FOUND);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].hwnd, pane_);
  EXPECT_EQ(static_cast<SHORT>(asked[0].mp1 & 0xFFFF), HLPM_MENU);
  EXPECT_EQ(asked[0].mp2 & 0xFFFF, 1004u);
  EXPECT_EQ(shown(), 0);

  // Declined: the pane's extended help.
  g_subitemAnswer = FALSE;
  ASSERT_TRUE(help_test::help_key_in_menu(popup, 1004));
  EXPECT_EQ(shown(), 541);
  WinDestroyWindow(popup);
}

TEST_F(HelpTest, WindowsWithoutHelpInstanceAreNotHandled) {
  // Has the same number as the frame but no instance, which shows that the association decides and
  // not the number.
  HWND other = WinCreateWindow(HWND_DESKTOP, "HelpTestApp", nullptr, 0, 0, 0, 10, 10, 0, HWND_TOP, kFrameId, nullptr,
                               nullptr);
  start_help();
  EXPECT_FALSE(help_test::help_key(other));
  EXPECT_EQ(WinQueryHelpInstance(other), 0u);
  ASSERT_TRUE(WinAssociateHelpInstance(0, frame_));
  EXPECT_FALSE(help_test::help_key(plain_));
  EXPECT_EQ(WinQueryHelpInstance(plain_), 0u);
  EXPECT_EQ(shown(), 0);
  WinDestroyWindow(other);
}

TEST_F(HelpTest, FunctionKeyOneReachesTheManagerThroughTheLayer) {
  start_help();
  // Uses a real key press instead of help_test::help_key(), to cover the way from the window layer
  // to the manager. The focus must have settled before the key is sent.
  WinSetFocus(HWND_DESKTOP, plain_);
  pm::run_until_idle();
  pm::press_key(plain_, Qt::Key_F1);
  pm::run_until_idle();
  EXPECT_EQ(shown(), 520);
}

TEST_F(HelpTest, FunctionKeyInAnOpenPopupMenuAsksItsOwner) {
  static const MENUITEMTEMPLATE items[] = {
      {1002, MIS_TEXT, 0, "~Copy", nullptr, 0},
      {1004, MIS_TEXT, 0, "~Move", nullptr, 0},
  };
  ASSERT_TRUE(WinRegisterMenuTemplate(1000, items, 2));
  start_help();
  HWND popup = WinLoadMenu(pane_, 0, 1000);
  ASSERT_NE(popup, 0u);
  // PU_SELECTITEM opens the popup with 1004 highlighted, and that is the item F1 has to report.
  ASSERT_TRUE(WinPopupMenu(pane_, pane_, popup, 5, 5, 1004, PU_SELECTITEM | PU_KEYBOARD | PU_MOUSEBUTTON1));
  set_active(popup);
  g_subitemAnswer = TRUE;
  pm::run_until_idle();
  pm::press_key(popup, Qt::Key_F1);
  pm::run_until_idle();
  const auto asked = seen(HM_HELPSUBITEM_NOT_FOUND);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].hwnd, pane_);
  EXPECT_EQ(static_cast<SHORT>(asked[0].mp1 & 0xFFFF), HLPM_MENU);
  EXPECT_EQ(asked[0].mp2 & 0xFFFF, 1004u);
  WinDestroyWindow(popup);
}

// --- HM_ commands ------------------------------------------------------------

TEST_F(HelpTest, KeysHelpShowsThePanelTheActiveWindowNames) {
  start_help();
  EXPECT_EQ(send(HM_KEYS_HELP), 0u);
  ASSERT_EQ(seen(HM_QUERY_KEYS_HELP).size(), 1u);
  EXPECT_EQ(seen(HM_QUERY_KEYS_HELP)[0].hwnd, client_);
  EXPECT_EQ(shown(), 537);

  set_active(box_);
  g_seen.clear();
  g_keysPanel = 552;
  EXPECT_EQ(send(HM_KEYS_HELP), 0u);
  ASSERT_EQ(seen(HM_QUERY_KEYS_HELP).size(), 1u);
  EXPECT_EQ(seen(HM_QUERY_KEYS_HELP)[0].hwnd, box_);
  EXPECT_EQ(shown(), 552);

  // The refusal must leave the panel shown before it, 552, untouched.
  g_keysPanel = 0;  // no keys help: nothing shown, an error result
  EXPECT_NE(send(HM_KEYS_HELP), 0u);
  EXPECT_EQ(shown(), 552);
}

TEST_F(HelpTest, MissingPanelSendsErrorToTheActiveWindow) {
  start_help();
  // A good panel comes first, so that the failing request has something it could wrongly replace.
  ASSERT_EQ(send(HM_DISPLAY_HELP, MPFROMSHORT(513), MPFROMSHORT(HM_RESOURCEID)), 0u);
  EXPECT_EQ(send(HM_DISPLAY_HELP, MPFROMSHORT(4242), MPFROMSHORT(HM_RESOURCEID)),
            static_cast<ULONG>(HMERR_PANEL_NOT_FOUND));
  auto errors = seen(HM_ERROR);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].hwnd, client_);
  EXPECT_EQ(errors[0].mp1, static_cast<ULONG>(HMERR_PANEL_NOT_FOUND));
  EXPECT_EQ(shown(), 513);  // the shown panel stays

  set_active(pane_);
  send(HM_DISPLAY_HELP, MPFROMSHORT(4243), MPFROMSHORT(HM_RESOURCEID));
  errors = seen(HM_ERROR);
  // g_seen was not cleared in between, so the second error is added to the first.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1].hwnd, pane_);
}

TEST_F(HelpTest, ExtendedHelpFollowsTheActiveWindow) {
  start_help();
  EXPECT_EQ(send(HM_EXT_HELP), 0u);
  EXPECT_EQ(shown(), 511);
  set_active(box_);
  EXPECT_EQ(send(HM_EXT_HELP), 0u);
  EXPECT_EQ(shown(), 551);
  // Without an active window the associated frame supplies the row again, hence 511.
  set_active(0);  // back to the associated frame
  EXPECT_EQ(send(HM_EXT_HELP), 0u);
  EXPECT_EQ(shown(), 511);

  // A window outside the table (and not owned by one) has no extended help.
  HWND stray = WinCreateWindow(HWND_DESKTOP, "HelpTestApp", nullptr, 0, 0, 0, 10, 10, 0, HWND_TOP, kLoneId, nullptr,
                               nullptr);
  set_active(stray);
  // The stray window has neither a row nor an owner that could lend one, so the request fails and
  // 511 stays.
  EXPECT_NE(send(HM_EXT_HELP), 0u);
  EXPECT_EQ(shown(), 511);
  WinDestroyWindow(stray);
  // Once it is gone, the frame's entry applies again.
  EXPECT_EQ(send(HM_EXT_HELP), 0u);
}

TEST_F(HelpTest, DisplayHelpWithoutPanelExplainsUsingHelp) {
  start_help();
  // Both parameters are empty, so no panel is named and the manager shows a panel of its own that
  // the library does not contain.
  EXPECT_EQ(send(HM_DISPLAY_HELP), 0u);
  EXPECT_EQ(shown(), help_test::kUsingHelpPanel);
  EXPECT_EQ(help_test::panel_title(instance_), "Using help");
  EXPECT_TRUE(seen(HM_ERROR).empty());
}

// --- The viewer ----------------------------------------------------------

TEST_F(HelpTest, IndexListsEveryPanelAndOpensThem) {
  start_help();
  EXPECT_EQ(send(HM_HELP_INDEX), 0u);
  EXPECT_TRUE(help_test::index_visible(instance_));
  // Sorted by index text: panel 513 stands under its .index line, the others under their titles.
  EXPECT_EQ(help_test::list_entries(instance_),
            (std::vector<std::string>{"Box help", "Directory box", "General help", "Keys help", "Options, compare",
                                      "Pane contents", "Pane help", "Plain window"}));
  // Entries count from 0, so 4 is "Options, compare", which opens 513. The index is a step of the
  // history too, and Back returns to it.
  ASSERT_TRUE(help_test::open_list_entry(instance_, 4));
  EXPECT_EQ(shown(), 513);
  EXPECT_FALSE(help_test::index_visible(instance_));
  ASSERT_TRUE(help_test::press_back(instance_));
  EXPECT_TRUE(help_test::index_visible(instance_));

  // Contents: the panels in the library's order.
  EXPECT_EQ(send(HM_HELP_CONTENTS), 0u);
  EXPECT_FALSE(help_test::index_visible(instance_));
  EXPECT_EQ(help_test::list_entries(instance_),
            (std::vector<std::string>{"General help", "Compare options", "Plain window", "Keys help", "Pane help",
                                      "Pane contents", "Box help", "Directory box"}));
}

TEST_F(HelpTest, LinksOpenTheirPanelAndBackReturns) {
  start_help();
  ASSERT_EQ(send(HM_DISPLAY_HELP, MPFROMSHORT(511), MPFROMSHORT(HM_RESOURCEID)), 0u);
  // The link to a panel the library lacks is plain text.
  EXPECT_EQ(help_test::panel_links(instance_), (std::vector<USHORT>{513, 520}));
  EXPECT_NE(help_test::panel_text(instance_).find("A dead link goes nowhere."), std::string::npos);

  // Link 1 of panel 511 leads to 520, whose single link leads back to 511, whose link 0 leads to
  // 513. The history is then 511, 520, 511, 513, and Back walks it in reverse; a panel visited
  // twice counts twice.
  ASSERT_TRUE(help_test::follow_link(instance_, 1));
  EXPECT_EQ(shown(), 520);
  ASSERT_TRUE(help_test::follow_link(instance_, 0));
  EXPECT_EQ(shown(), 511);
  ASSERT_TRUE(help_test::follow_link(instance_, 0));
  EXPECT_EQ(shown(), 513);

  ASSERT_TRUE(help_test::press_back(instance_));
  EXPECT_EQ(shown(), 511);
  ASSERT_TRUE(help_test::press_back(instance_));
  EXPECT_EQ(shown(), 520);
  ASSERT_TRUE(help_test::press_back(instance_));
  EXPECT_EQ(shown(), 511);
  EXPECT_FALSE(help_test::press_back(instance_));  // nothing before the first panel
  // Panel 511 has links 0 and 1, so 2 is past the end and is refused.
  EXPECT_FALSE(help_test::follow_link(instance_, 2));
}

TEST_F(HelpTest, OneViewerIsReusedAndReopensAfterClosing) {
  start_help();
  send(HM_DISPLAY_HELP, MPFROMSHORT(513), MPFROMSHORT(HM_RESOURCEID));
  ASSERT_TRUE(help_test::viewer_visible(instance_));
  help_test::close_viewer(instance_);
  EXPECT_FALSE(help_test::viewer_visible(instance_));
  send(HM_DISPLAY_HELP, MPFROMSHORT(520), MPFROMSHORT(HM_RESOURCEID));
  EXPECT_TRUE(help_test::viewer_visible(instance_));
  EXPECT_EQ(shown(), 520);
  // The history survived the closing.
  ASSERT_TRUE(help_test::press_back(instance_));
  EXPECT_EQ(shown(), 513);
  EXPECT_EQ(send(HM_DISMISS_WINDOW), 0u);
  EXPECT_FALSE(help_test::viewer_visible(instance_));
}

}  // namespace
