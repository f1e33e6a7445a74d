// Menus: the frame's menu bar from a template, items that keep the menu open,
// static headings, WM_INITMENU before a submenu opens, the MM_ messages, F10,
// and popup menus reporting to their owner.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include "pm_internal.h"
#include "test_pm_util.h"

using namespace pmtest;

namespace {

// Opens a frame's menu bar and a free-standing popup menu through messages, clicks and key
// presses, then compares what the windows received with what was expected. SetUp registers the
// templates and the client class before it creates the frame, since the frame is built from both.
// The client's procedure and the other test procedures write to the shared message log, which the
// tests read with only(), commands() or a plain loop. State that no message carries is taken from
// the Qt objects behind the window handles.
constexpr USHORT kFiles = 10, kHeading = 11, kCheck = 12, kPlain = 13, kDisabled = 14, kHelp = 20, kAbout = 21;

// A "~" marks the mnemonic letter and reaches Qt as "&", so "~Name" is found later as "&Name". The
// separator has no text.
const MENUITEMTEMPLATE kFilesItems[] = {
    {kHeading, MIS_STATIC, 0, "Compare  ", nullptr, 0},
    {kCheck, MIS_TEXT, MIA_NODISMISS, "~Name", nullptr, 0},
    {0xFFFF, MIS_SEPARATOR, MIA_DISABLED, nullptr, nullptr, 0},
    {kPlain, MIS_TEXT, 0, "~Quit", nullptr, 0},
    {kDisabled, MIS_TEXT, MIA_DISABLED, "~Later", nullptr, 0},
};
const MENUITEMTEMPLATE kHelpItems[] = {{kAbout, MIS_TEXT, 0, "~About", nullptr, 0}};
// The last two fields give a submenu's rows and their count, so the 5 and the 1 must change
// together with the tables above.
const MENUITEMTEMPLATE kBar[] = {
    {kFiles, MIS_TEXT | MIS_SUBMENU, 0, "~Files", kFilesItems, 5},
    {kHelp, MIS_TEXT | MIS_SUBMENU, 0, "~Help", kHelpItems, 1},
};

const MENUITEMTEMPLATE kCheckItems[] = {{1010, MIS_TEXT, 0, "Value", nullptr, 0}};
const MENUITEMTEMPLATE kPopup[] = {
    {1001, MIS_TEXT | MIS_SUBMENU, 0, "Chec~k", kCheckItems, 1},
    {1002, MIS_TEXT, 0, "~Copy", nullptr, 0},
    {1003, MIS_TEXT, 0, "~Delete", nullptr, 0},
};

// The window procedure is a plain function and cannot reach the fixture's bar_, so SetUp leaves a
// copy of the handle here. It is still zero, or left from an earlier test, while the frame is
// being created.
HWND g_menuBar = 0;

// The client notes whether the submenu was already showing when WM_INITMENU came.
MRESULT client_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_INITMENU) {
    // The question is asked inside the message, because a look at the menu after open_submenu
    // returned could not tell which came first.
    const bool open = pm::is_menu_open(g_menuBar, SHORT1FROMMP(mp1));
    note(hwnd, msg, mp1, mp2, open ? "already open" : "not yet open");
    // Returning here keeps logging_proc from noting the same message a second time, which would
    // break the count of one in the first test.
    return 0;
  }
  return logging_proc(hwnd, msg, mp1, mp2);
}

class MenuTest : public LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    ASSERT_TRUE(WinRegisterMenuTemplate(100, kBar, 2));
    ASSERT_TRUE(WinRegisterMenuTemplate(1000, kPopup, 3));
    ASSERT_TRUE(WinRegisterClass(hab_, "MenuClient", client_proc, 0, 0));
    ULONG flags = FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_SIZEBORDER;
    // The 100 picks the bar's template, and the client handle comes back through the last
    // argument.
    frame_ = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "MenuClient", "menus", 0, 0, 100, &client_);
    ASSERT_NE(frame_, 0u);
    ASSERT_TRUE(WinSetWindowPos(frame_, HWND_TOP, 50, 50, 500, 400, SWP_SIZE | SWP_MOVE | SWP_SHOW | SWP_ACTIVATE));
    bar_ = g_menuBar = WinWindowFromID(frame_, FID_MENU);
    ASSERT_NE(bar_, 0u);
    pm::run_until_idle();
    // Creating, sizing and activating the frame has already logged messages; dropping them lets
    // each test count from zero.
    seen().clear();
  }
  void TearDown() override {
    while (QWidget* p = QApplication::activePopupWidget()) p->close();
    LayerTest::TearDown();
  }
  // Keeps the commands that reached one window from a menu, so those from other sources do not
  // count. Arrival order and repeats are kept: choosing kCheck twice gives {12, 12}.
  std::vector<USHORT> commands(HWND to) {
    std::vector<USHORT> out;
    for (const Seen& s : only(WM_COMMAND))
      if (s.hwnd == to && SHORT1FROMMP(s.mp2) == CMDSRC_MENU) out.push_back(SHORT1FROMMP(s.mp1));
    return out;
  }
  // TRUE extends the search to items inside submenus. The result is null when the item is not
  // found or when the window behind its submenu handle is not a QMenu.
  QMenu* submenu(USHORT id) {
    MENUITEM mi{};
    if (!WinSendMsg(bar_, MM_QUERYITEM, MPFROM2SHORT(id, TRUE), &mi)) return nullptr;
    return qobject_cast<QMenu*>(pm::detail::peer(mi.hwndSubMenu));
  }
  HWND frame_ = 0, client_ = 0, bar_ = 0;
};

TEST_F(MenuTest, InitMenuReachesTheClientBeforeTheSubmenuOpens) {
  ASSERT_TRUE(pm::open_submenu(bar_, kFiles));
  const auto init = only(WM_INITMENU);
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(init[0].hwnd, client_);
  EXPECT_EQ(SHORT1FROMMP(init[0].mp1), kFiles);
  // The tag holds the state at the moment of the message; the next check looks at the state now,
  // so the two together prove the order.
  EXPECT_EQ(init[0].tag, "not yet open");
  EXPECT_TRUE(pm::is_menu_open(bar_, kFiles));
}

// Chooses the same item by click, by Enter and by mnemonic. The log is not cleared in between, so
// the list grows by exactly one 12 each time, and a command sent twice would fail as surely as a
// lost one.
TEST_F(MenuTest, NoDismissItemKeepsTheMenuOpenByMouseAndKeyboard) {
  ASSERT_TRUE(pm::open_submenu(bar_, kFiles));
  ASSERT_TRUE(pm::choose_menu_item(bar_, kCheck));  // a click
  pm::run_until_idle();
  EXPECT_EQ(commands(client_), std::vector<USHORT>{kCheck});
  EXPECT_TRUE(pm::is_menu_open(bar_, kFiles));

  // Enter acts on the highlighted item, so the highlight is set first. TRUE is needed because
  // kCheck sits in a submenu and not on the bar.
  ASSERT_TRUE(WinSendMsg(bar_, MM_SELECTITEM, MPFROM2SHORT(kCheck, TRUE), MPVOID));
  pm::press_key(0, Qt::Key_Return);  // Enter on the highlighted item
  pm::run_until_idle();
  EXPECT_EQ(commands(client_), (std::vector<USHORT>{kCheck, kCheck}));
  EXPECT_TRUE(pm::is_menu_open(bar_, kFiles));

  pm::press_key(0, Qt::Key_N);  // its mnemonic
  pm::run_until_idle();
  EXPECT_EQ(commands(client_), (std::vector<USHORT>{kCheck, kCheck, kCheck}));
  EXPECT_TRUE(pm::is_menu_open(bar_, kFiles));
}

TEST_F(MenuTest, PlainItemClosesTheMenuAndHeadingsAndDisabledItemsGiveNoCommand) {
  ASSERT_TRUE(pm::open_submenu(bar_, kFiles));
  EXPECT_FALSE(pm::choose_menu_item(bar_, kHeading));
  EXPECT_FALSE(pm::choose_menu_item(bar_, kDisabled));
  // A real click on the heading does nothing and leaves the menu open.
  QMenu* files = submenu(kFiles);
  ASSERT_NE(files, nullptr);
  QAction* heading = nullptr;
  // The heading's text ends in blanks, so it is matched by its beginning. Without a match the
  // pointer stays null and the test stops before the click.
  for (QAction* a : files->actions())
    if (a->text().startsWith(QLatin1String("Compare"))) heading = a;
  ASSERT_NE(heading, nullptr);
  // actionGeometry gives the rectangle in the menu's own coordinates, which mouseClick expects
  // too. This goes past choose_menu_item, which has already refused the heading.
  QTest::mouseClick(files, Qt::LeftButton, Qt::KeyboardModifiers(), files->actionGeometry(heading).center());
  pm::run_until_idle();
  // Also covers the two refused calls above, since nothing has cleared the log since then.
  EXPECT_TRUE(commands(client_).empty());
  EXPECT_TRUE(pm::is_menu_open(bar_, kFiles));

  ASSERT_TRUE(pm::choose_menu_item(bar_, kPlain));
  pm::run_until_idle();
  EXPECT_EQ(commands(client_), std::vector<USHORT>{kPlain});
  EXPECT_FALSE(pm::is_menu_open(bar_, kFiles));
  // Looks for one WM_MENUEND that names this submenu and went to the client; further entries for
  // other menus would not disturb it.
  bool ended = false;
  for (const Seen& s : only(WM_MENUEND))
    if (s.hwnd == client_ && SHORT1FROMMP(s.mp1) == kFiles) ended = true;
  EXPECT_TRUE(ended);
}

TEST_F(MenuTest, ItemAttributesTextAndSubmenuQueries) {
  // Without the submenu search the bar does not find items of its submenus.
  EXPECT_FALSE(WinSendMsg(bar_, MM_SETITEMATTR, MPFROM2SHORT(kCheck, FALSE), MPFROM2SHORT(MIA_CHECKED, MIA_CHECKED)));
  // The first half of the last parameter says which attribute bits to change, the second gives
  // their new values.
  ASSERT_TRUE(WinSendMsg(bar_, MM_SETITEMATTR, MPFROM2SHORT(kCheck, TRUE), MPFROM2SHORT(MIA_CHECKED, MIA_CHECKED)));
  EXPECT_EQ(SHORT1FROMMR(WinSendMsg(bar_, MM_QUERYITEMATTR, MPFROM2SHORT(kCheck, TRUE), MPFROMSHORT(MIA_CHECKED))),
            MIA_CHECKED);
  QMenu* files = submenu(kFiles);
  ASSERT_NE(files, nullptr);
  QAction* check = nullptr;
  for (QAction* a : files->actions())
    if (a->text() == QLatin1String("&Name")) check = a;
  ASSERT_NE(check, nullptr);
  EXPECT_TRUE(check->isChecked());

  // Choosing a checked item does not flip the mark on its own: the program owns it.
  ASSERT_TRUE(pm::open_submenu(bar_, kFiles));
  ASSERT_TRUE(pm::choose_menu_item(bar_, kCheck));
  pm::run_until_idle();
  // Qt toggles a checkable action when it is triggered, so a mark that is still set shows that the
  // layer keeps it in line with MIA_CHECKED.
  EXPECT_TRUE(check->isChecked());

  // The template leaves kPlain enabled, so the refusal that follows comes from the attribute
  // changed at run time.
  ASSERT_TRUE(WinSendMsg(bar_, MM_SETITEMATTR, MPFROM2SHORT(kPlain, TRUE), MPFROM2SHORT(MIA_DISABLED, MIA_DISABLED)));
  EXPECT_FALSE(pm::choose_menu_item(bar_, kPlain));

  MENUITEM mi{};
  // FALSE is enough here because kFiles is an item of the bar itself.
  ASSERT_TRUE(WinSendMsg(bar_, MM_QUERYITEM, MPFROM2SHORT(kFiles, FALSE), &mi));
  EXPECT_EQ(mi.id, kFiles);
  EXPECT_TRUE(mi.afStyle & MIS_SUBMENU);
  ASSERT_NE(mi.hwndSubMenu, 0u);
  ASSERT_TRUE(WinSendMsg(mi.hwndSubMenu, MM_SETITEMTEXT, MPFROMSHORT(kPlain), const_cast<char*>("~Stop")));
  char buf[16] = {};
  // The text was set through the submenu's handle and is read through the bar. The second half of
  // the parameter is the buffer size here, not a search flag. The result 5 counts the "~" of
  // "~Stop" but not the terminator.
  EXPECT_EQ(LONGFROMMR(WinSendMsg(bar_, MM_QUERYITEMTEXT, MPFROM2SHORT(kPlain, sizeof buf), buf)), 5u);
  EXPECT_STREQ(buf, "~Stop");
}

TEST_F(MenuTest, F10AndAltHandTheKeyboardToTheMenuBar) {
  WinSetFocus(HWND_DESKTOP, frame_);
  pm::run_until_idle();
  // The focus was given to the frame and is expected to end up at the client.
  ASSERT_EQ(pm::focus_window(), client_);
  pm::press_key(0, Qt::Key_F10);
  pm::run_until_idle();
  auto* bar = qobject_cast<QMenuBar*>(pm::detail::peer(bar_));
  ASSERT_NE(bar, nullptr);
  ASSERT_NE(bar->activeAction(), nullptr);
  EXPECT_EQ(bar->activeAction()->text(), QLatin1String("&Files"));
  // From there the keyboard moves through the bar as Qt does it.
  pm::press_key(0, Qt::Key_Right);
  pm::run_until_idle();
  ASSERT_NE(bar->activeAction(), nullptr);
  EXPECT_EQ(bar->activeAction()->text(), QLatin1String("&Help"));
  EXPECT_TRUE(pm::is_menu_open(bar_, kHelp));

  // Alt alone puts the bar into keyboard mode; its keys stay with the bar.
  pm::press_key(0, Qt::Key_Escape);
  pm::press_key(0, Qt::Key_Escape);
  pm::run_until_idle();
  ASSERT_FALSE(pm::is_menu_open(bar_, kHelp));
  pm::press_key(client_, Qt::Key_Alt);
  pm::run_until_idle();
  ASSERT_TRUE(bar->hasFocus());
  // Only a change of the active item is asked for, not which item comes next.
  const QAction* before = bar->activeAction();
  pm::press_key(0, Qt::Key_Right);
  pm::run_until_idle();
  EXPECT_NE(bar->activeAction(), before);
  // The test for an empty list has to come first, as back() on an empty vector is undefined.
  EXPECT_TRUE(only(WM_CHAR).empty() || only(WM_CHAR).back().hwnd != bar_);
}

TEST_F(MenuTest, AltWithAMnemonicOpensItsSubmenu) {
  WinSetFocus(HWND_DESKTOP, client_);
  pm::run_until_idle();
  pm::press_key(client_, Qt::Key_H, Qt::AltModifier);
  pm::run_until_idle();
  EXPECT_TRUE(pm::is_menu_open(bar_, kHelp));
  bool inited = false;
  // Opening by mnemonic must announce the submenu to the client just as open_submenu does.
  for (const Seen& s : only(WM_INITMENU))
    if (s.hwnd == client_ && SHORT1FROMMP(s.mp1) == kHelp) inited = true;
  EXPECT_TRUE(inited);
}

TEST_F(MenuTest, PopupMenuReportsToItsOwnerAndHighlightsTheGivenItem) {
  // A window of its own acts as owner, so its messages can be told apart from those of the frame's
  // client.
  const HWND owner = make(frame_, 0, 0, 200, 200, 405, WS_VISIBLE, "LogClass", frame_);
  const HWND popup = WinLoadMenu(owner, 0, 1000);
  ASSERT_NE(popup, 0u);
  // The loaded menu carries FID_MENU as its id and not the template's 1000, so WM_INITMENU and
  // WM_MENUEND are matched against FID_MENU below.
  EXPECT_EQ(WinQueryWindowUShort(popup, QWS_ID), FID_MENU);
  EXPECT_EQ(WinLoadMenu(owner, 0, 4242), 0u);
  // With PU_SELECTITEM the 1002 names the item to be highlighted as the menu opens.
  ASSERT_TRUE(WinPopupMenu(owner, owner, popup, 20, 30, 1002,
                           PU_HCONSTRAIN | PU_VCONSTRAIN | PU_SELECTITEM | PU_MOUSEBUTTON1 | PU_KEYBOARD));
  pm::run_until_idle();
  EXPECT_EQ(pm::open_popup_menu(), popup);
  EXPECT_EQ(SHORT1FROMMR(WinSendMsg(popup, MM_QUERYSELITEMID, MPVOID, MPVOID)), 1002);
  ASSERT_TRUE(WinSendMsg(popup, MM_SELECTITEM, MPFROM2SHORT(MIT_NONE, FALSE), MPFROMSHORT(FALSE)));
  // The cast makes the 16-bit result signed before it is compared; read as unsigned, a -1 would be
  // 65535.
  EXPECT_EQ(static_cast<SHORT>(SHORT1FROMMR(WinSendMsg(popup, MM_QUERYSELITEMID, MPVOID, MPVOID))), MIT_NONE);

  // Both kinds are gathered before anything is chosen, so the WM_MENUSELECT for 1002 stems from
  // opening the menu.
  bool inited = false, highlighted = false;
  for (const Seen& s : seen()) {
    if (s.hwnd != owner) continue;
    if (s.msg == WM_INITMENU && SHORT1FROMMP(s.mp1) == FID_MENU) inited = true;
    if (s.msg == WM_MENUSELECT && SHORT1FROMMP(s.mp1) == 1002) highlighted = true;
  }
  EXPECT_TRUE(inited);
  EXPECT_TRUE(highlighted);

  ASSERT_TRUE(pm::choose_menu_item(popup, 1003));
  pm::run_until_idle();
  EXPECT_EQ(commands(owner), std::vector<USHORT>{1003});
  EXPECT_EQ(pm::open_popup_menu(), 0u);
  bool ended = false;
  for (const Seen& s : only(WM_MENUEND))
    if (s.hwnd == owner && SHORT1FROMMP(s.mp1) == FID_MENU) ended = true;
  EXPECT_TRUE(ended);
  // Choosing an item closes the popup but leaves its window alive, so it still has to be
  // destroyed.
  EXPECT_TRUE(WinDestroyWindow(popup));
}

}  // namespace
