// The combination box: its list, its entry field 667 and its notifications.
#include <QComboBox>
#include <QLineEdit>
#include <string>

#include "pm_internal.h"
#include "test_ctl_util.h"

using namespace ctltest;

namespace {

// Puts one drop-down box with id 415 on the window provided by ControlTest. The tests drive it
// with list, entry field and box messages and with real keys, and read its notifications from
// notes().
class ComboTest : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    COMBOCDATA cd{12, 0, nullptr};
    box_ = child(WC_COMBOBOX, nullptr, CBS_DROPDOWN | CBS_COMPATIBLE, 20, 100, 200, 100, 415, &cd);
    ASSERT_NE(box_, 0u);
    // The entry field is a window of its own inside the box. Focus given to the box ends up here,
    // so the focus checks compare with edit_ and not with box_.
    edit_ = WinWindowFromID(box_, CBID_EDIT);
    ASSERT_NE(edit_, 0u);
  }
  // Returns the index the new item received, which for LIT_END is the only way to learn where it
  // went.
  LONG insert(SHORT at, const char* text) {
    return static_cast<LONG>(LONGFROMMR(WinSendMsg(box_, LM_INSERTITEM, MPFROMSHORT(at), MPFROMP(text))));
  }
  // Searches from the start with case respected and without a prefix or substring flag, so the
  // whole text must match. The cast to a signed SHORT lets the result compare equal to LIT_NONE.
  SHORT search(const char* text) {
    return static_cast<SHORT>(
        SHORT1FROMMR(WinSendMsg(box_, LM_SEARCHSTRING, MPFROM2SHORT(LSS_CASESENSITIVE, LIT_FIRST), MPFROMP(text))));
  }
  // The buffer size travels in the upper half of the first parameter. The buffer starts zeroed, so
  // a query that writes nothing yields an empty string.
  std::string item(SHORT i) {
    char buf[300] = {};
    WinSendMsg(box_, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof buf), MPFROMP(buf));
    return buf;
  }
  SHORT count_items() { return static_cast<SHORT>(SHORT1FROMMR(WinSendMsg(box_, LM_QUERYITEMCOUNT, nullptr, nullptr))); }
  SHORT top() { return static_cast<SHORT>(SHORT1FROMMR(WinSendMsg(box_, LM_QUERYTOPINDEX, nullptr, nullptr))); }

  HWND box_ = 0;
  HWND edit_ = 0;
};

TEST_F(ComboTest, ListIsSearchedExactlyAndItemsComeAndGoWithoutTouchingTheEntry) {
  EXPECT_EQ(top(), LIT_NONE);
  EXPECT_EQ(search("C:\\A"), LIT_NONE);
  WinSetWindowText(box_, "typed");
  // A goes to 0, then B is inserted at 0 and pushes A to 1, then C is appended at 2. The list
  // reads B, A, C.
  EXPECT_EQ(insert(0, "C:\\A"), 0);
  EXPECT_EQ(insert(0, "C:\\B"), 0);
  EXPECT_EQ(insert(LIT_END, "C:\\C"), 2);
  EXPECT_EQ(text_of(box_), "typed");
  EXPECT_EQ(count_items(), 3);
  EXPECT_EQ(item(0), "C:\\B");
  EXPECT_EQ(item(1), "C:\\A");
  EXPECT_EQ(top(), 0);

  struct Case {
    const char* text;
    SHORT index;
  } cases[] = {{"C:\\A", 1}, {"C:\\C", 2}, {"c:\\a", LIT_NONE}, {"C:\\", LIT_NONE}, {"C:\\AB", LIT_NONE}};
  // Different case, a mere beginning ("C:\\") and a longer text ("C:\\AB") must all miss.
  for (const Case& c : cases) EXPECT_EQ(search(c.text), c.index) << c.text;

  // Selecting an item puts it into the entry field.
  EXPECT_TRUE(LONGFROMMR(WinSendMsg(box_, LM_SELECTITEM, MPFROMSHORT(1), MPFROMLONG(TRUE))));
  EXPECT_EQ(text_of(box_), "C:\\A");
  EXPECT_EQ(text_of(edit_), "C:\\A");

  // Deleting reports the items left; the entry keeps its text.
  EXPECT_EQ(LONGFROMMR(WinSendMsg(box_, LM_DELETEITEM, MPFROMSHORT(1), nullptr)), 2u);
  EXPECT_EQ(search("C:\\A"), LIT_NONE);
  EXPECT_EQ(text_of(box_), "C:\\A");
  // Two items are left, so index 5 is out of range. Inserting without a text is refused with the
  // same code.
  EXPECT_EQ(static_cast<SHORT>(SHORT1FROMMR(WinSendMsg(box_, LM_DELETEITEM, MPFROMSHORT(5), nullptr))), LIT_ERROR);
  EXPECT_EQ(static_cast<SHORT>(SHORT1FROMMR(WinSendMsg(box_, LM_INSERTITEM, MPFROMSHORT(0), nullptr))), LIT_ERROR);

  // The box passes the entry field's messages on: select all and clear.
  WinSendMsg(box_, EM_SETSEL, MPFROM2SHORT(0, 260), nullptr);
  WinSendMsg(box_, EM_CLEAR, nullptr, nullptr);
  EXPECT_EQ(text_of(box_), "");
}

TEST_F(ComboTest, EnterInTheEntryFieldAndPickingAnItemReportEnter) {
  insert(0, "C:\\PICKED");
  insert(LIT_END, "C:\\OTHER");
  WinSetFocus(HWND_DESKTOP, box_);
  pm::run_until_idle();
  ASSERT_EQ(pm::focus_window(), edit_);
  // Filling the list and moving the focus may already have sent notifications; the counts below
  // are to cover the typing alone.
  notes().clear();

  pm::type_text(0, "C:\\X");
  EXPECT_EQ(text_of(box_), "C:\\X");
  EXPECT_GT(count(WM_CONTROL, CBN_EFCHANGE), 0);
  EXPECT_EQ(count(WM_CONTROL, CBN_ENTER), 0);
  pm::press_key(0, Qt::Key_Return);
  pm::run_until_idle();
  // Typing reported changes but no enter. Return reports it once, with the box's id, even though
  // the text matches no item.
  ASSERT_EQ(count(WM_CONTROL, CBN_ENTER), 1);
  EXPECT_EQ(notes().back().id, 415);
  EXPECT_EQ(text_of(box_), "C:\\X");

  // Open the list, go to the next item and take it.
  notes().clear();
  WinSendMsg(box_, CBM_SHOWLIST, MPFROMLONG(TRUE), nullptr);
  pm::run_until_idle();
  EXPECT_TRUE(LONGFROMMR(WinSendMsg(box_, CBM_ISLISTSHOWING, nullptr, nullptr)));
  // The second item, OTHER, becomes current and Return takes it. That closes the list, replaces
  // the typed text and again reports a single enter.
  pm::press_key(0, Qt::Key_Down);
  pm::press_key(0, Qt::Key_Return);
  pm::run_until_idle();
  EXPECT_EQ(count(WM_CONTROL, CBN_ENTER), 1);
  EXPECT_EQ(text_of(box_), "C:\\OTHER");
  EXPECT_FALSE(LONGFROMMR(WinSendMsg(box_, CBM_ISLISTSHOWING, nullptr, nullptr)));

  // Leaving the field with an item's text is no pick.
  notes().clear();
  WinSetFocus(HWND_DESKTOP, owner_);
  pm::run_until_idle();
  EXPECT_EQ(count(WM_CONTROL, CBN_ENTER), 0);
}

TEST_F(ComboTest, OnlyTheEntryAtTheTopOfTheBoxTakesTheMouse) {
  pm::run_until_idle();
  QWidget* box = pm::detail::peer(box_);
  QWidget* top = pm::detail::peer(owner_);
  ASSERT_TRUE(box && top);
  // The window's height includes the room for the list. The mask cuts the part that takes the
  // mouse down to the entry field at the top.
  ASSERT_EQ(box->height(), 100);
  const QRect field = box->mask().boundingRect();
  EXPECT_EQ(field.top(), 0);
  EXPECT_GT(field.height(), 10);
  EXPECT_LT(field.height(), 50);
  // Below the field the box is not there for the mouse.
  const QPoint low = box->mapTo(top, QPoint(box->width() / 2, 90));
  const QPoint high = box->mapTo(top, QPoint(box->width() / 2, field.height() / 2));
  QWidget* atLow = top->childAt(low);
  // At y = 90 another widget or none at all may be found, but not the box or anything inside it.
  EXPECT_TRUE(atLow == nullptr || (atLow != box && !box->isAncestorOf(atLow)));
  QWidget* atHigh = top->childAt(high);
  EXPECT_TRUE(atHigh && box->isAncestorOf(atHigh));
}

PFNWP g_boxProc = nullptr;
int g_tabs = 0;
// Swallows Tab and counts it; everything else goes to the procedure that was there before. The
// flags are in the low word of mp1 and the virtual key in the high word of mp2. TRUE says the key
// was used, so the focus does not move on.
MRESULT tab_catcher(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_CHAR && (SHORT1FROMMP(mp1) & KC_VIRTUALKEY) && SHORT2FROMMP(mp2) == VK_TAB) {
    ++g_tabs;
    return MRFROMLONG(TRUE);
  }
  return g_boxProc(hwnd, msg, mp1, mp2);
}

TEST_F(ComboTest, TabInTheEntryFieldReachesAProcedureSubclassingTheBox) {
  g_tabs = 0;
  g_boxProc = WinSubclassWindow(box_, tab_catcher);
  ASSERT_NE(g_boxProc, nullptr);
  WinSetFocus(HWND_DESKTOP, box_);
  pm::run_until_idle();
  ASSERT_EQ(pm::focus_window(), edit_);
  pm::type_text(0, "ab");
  pm::press_key(0, Qt::Key_Tab);
  pm::run_until_idle();
  EXPECT_EQ(g_tabs, 1);
  EXPECT_EQ(text_of(box_), "ab");
  EXPECT_EQ(pm::focus_window(), edit_);
  // Keys the box does not use either travel on to its owner.
  notes().clear();
  pm::press_key(0, Qt::Key_F5);
  pm::run_until_idle();
  bool f5 = false;
  // tab_catcher passes F5 on to the box's own procedure, and the owner's notes must then contain
  // it.
  for (const Note& n : notes()) f5 = f5 || (n.msg == WM_CHAR && n.vk == VK_F5);
  EXPECT_TRUE(f5);
}

TEST_F(ComboTest, EntryFieldTellsTheBoxAboutFocus) {
  PFNWP old = nullptr;
  static std::vector<USHORT> seen;
  seen.clear();
  // Static because the lambda has to convert to a plain window procedure and therefore cannot
  // capture locals. It is set right after subclassing, before the focus changes send messages
  // through it.
  static PFNWP s_old = nullptr;
  old = WinSubclassWindow(box_, [](HWND h, ULONG m, MPARAM a, MPARAM b) -> MRESULT {
    // Messages from the entry field carry CBID_EDIT in the low word and the notification code in
    // the high word.
    if (m == WM_CONTROL && SHORT1FROMMP(a) == CBID_EDIT) seen.push_back(SHORT2FROMMP(a));
    return s_old(h, m, a, b);
  });
  s_old = old;
  WinSetFocus(HWND_DESKTOP, box_);
  pm::run_until_idle();
  WinSetFocus(HWND_DESKTOP, owner_);
  pm::run_until_idle();
  std::vector<USHORT> focus;
  // Other codes from the field are left out, so just the order of gaining and losing focus is
  // compared.
  for (USHORT c : seen)
    if (c == EN_SETFOCUS || c == EN_KILLFOCUS) focus.push_back(c);
  EXPECT_EQ(focus, (std::vector<USHORT>{EN_SETFOCUS, EN_KILLFOCUS}));
}

TEST_F(ComboTest, DestroyingTheBoxTakesItsEntryField) {
  WinSetWindowText(box_, "x");
  EXPECT_TRUE(WinDestroyWindow(box_));
  pm::run_until_idle();
  EXPECT_FALSE(WinIsWindow(hab_, edit_));
  EXPECT_FALSE(WinIsWindow(hab_, box_));
}

}  // namespace
