// The keyboard path: WM_CHAR layout, subclass procedures first, keys nobody
// uses travelling to the owner, accelerator tables of the frame holding the
// focus, the help key, and focus handed from a frame to its client.
#include <QApplication>

#include "pm_internal.h"
#include "test_pm_util.h"

using namespace pmtest;

namespace {

PFNWP g_oldEntry = nullptr;
PFNWP g_frameProc = nullptr;

// Swallows the letter x, notes every key, passes the rest to the entry field.
MRESULT swallow_x_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_CHAR) {
    note(hwnd, msg, mp1, mp2, "subclass");
    if ((SHORT1FROMMP(mp1) & KC_CHAR) && SHORT1FROMMP(mp2) == 'x') return MRFROMLONG(TRUE);
  }
  return g_oldEntry(hwnd, msg, mp1, mp2);
}

MRESULT frame_class_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_COMMAND || msg == WM_ACTIVATE) note(hwnd, msg, mp1, mp2, "frame");
  return g_frameProc(hwnd, msg, mp1, mp2);
}

const ACCEL kAccel[] = {{AF_VIRTUALKEY | AF_SHIFT, VK_F10, 412}};

class KeyTest : public LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    CLASSINFO ci{};
    ASSERT_TRUE(WinQueryClassInfo(hab_, WC_FRAME, &ci));
    g_frameProc = ci.pfnWindowProc;
    ASSERT_TRUE(WinRegisterClass(hab_, "FrameLike", frame_class_proc, ci.flClassStyle & ~CS_PUBLIC, ci.cbWindowData));
    ASSERT_TRUE(WinRegisterAccelTable(402, kAccel, 1));
    top_ = make(HWND_DESKTOP, 40, 40, 500, 400, 1);
    ASSERT_NE(top_, 0u);
  }
  // A child frame with accelerator table 402 whose client is of class cls.
  HWND pane(PCSZ cls, ULONG clientStyle, HWND* client) {
    FRAMECDATA fcd{10, FCF_SIZEBORDER | FCF_NOBYTEALIGN | FCF_ACCELTABLE, 0, 402};
    const HWND p = WinCreateWindow(top_, "FrameLike", "pane", WS_VISIBLE, 0, 0, 250, 300, top_, HWND_TOP, 405, &fcd,
                                   nullptr);
    *client = WinCreateWindow(p, cls, nullptr, clientStyle | WS_VISIBLE, 0, 0, 0, 0, p, HWND_BOTTOM, FID_CLIENT,
                              nullptr, nullptr);
    WinSendMsg(p, WM_UPDATEFRAME, MPVOID, MPVOID);
    return p;
  }
  std::vector<Seen> chars_of(HWND hwnd, const std::string& tag = std::string()) {
    std::vector<Seen> out;
    // Shift, Ctrl and Alt pressed on their own are keys too; the tests look past them.
    for (const Seen& s : only(WM_CHAR)) {
      const USHORT vk = SHORT2FROMMP(s.mp2);
      if (vk == VK_SHIFT || vk == VK_CTRL || vk == VK_ALT) continue;
      if (s.hwnd == hwnd && s.tag == tag) out.push_back(s);
    }
    return out;
  }
  HWND top_ = 0;
};

struct KeyCase {
  int key;
  int mods;
  USHORT fs;  // the flags the test insists on (KC_SCANCODE may come in addition)
  USHORT ch;
  USHORT vk;
};

class KeyLayoutTest : public KeyTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyLayoutTest, KeyPressBecomesWmChar) {
  const KeyCase& c = GetParam();
  const HWND w = make(top_, 0, 0, 100, 100, 7);
  WinShowWindow(top_, TRUE);
  pm::press_key(w, c.key, c.mods);
  const auto got = chars_of(w);
  ASSERT_EQ(got.size(), 1u);  // the release gives no second message
  const USHORT fs = SHORT1FROMMP(got[0].mp1) & ~KC_SCANCODE;
  EXPECT_EQ(fs, c.fs);
  EXPECT_EQ(SHORT1FROMMP(got[0].mp2), c.ch);
  EXPECT_EQ(SHORT2FROMMP(got[0].mp2), c.vk);
  EXPECT_EQ(CHAR3FROMMP(got[0].mp1), 1);  // repeat count
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyLayoutTest,
    ::testing::Values(KeyCase{Qt::Key_Tab, 0, KC_CHAR | KC_VIRTUALKEY, 9, VK_TAB},
                      KeyCase{Qt::Key_Return, 0, KC_CHAR | KC_VIRTUALKEY, 13, VK_NEWLINE},
                      KeyCase{Qt::Key_Enter, 0, KC_CHAR | KC_VIRTUALKEY, 13, VK_ENTER},
                      KeyCase{Qt::Key_Escape, 0, KC_CHAR | KC_VIRTUALKEY, 27, VK_ESC},
                      KeyCase{Qt::Key_Backspace, 0, KC_CHAR | KC_VIRTUALKEY, 8, VK_BACKSPACE},
                      KeyCase{Qt::Key_A, 0, KC_CHAR, 'a', 0},
                      KeyCase{Qt::Key_A, Qt::ShiftModifier, KC_CHAR | KC_SHIFT, 'A', 0},
                      KeyCase{Qt::Key_C, Qt::ControlModifier, KC_CHAR | KC_CTRL, 'c', 0},
                      KeyCase{Qt::Key_F5, 0, KC_VIRTUALKEY, 0, VK_F5},
                      KeyCase{Qt::Key_F10, Qt::ShiftModifier, KC_VIRTUALKEY | KC_SHIFT, 0, VK_F10},
                      KeyCase{Qt::Key_Down, 0, KC_VIRTUALKEY, 0, VK_DOWN},
                      KeyCase{Qt::Key_Menu, 0, KC_VIRTUALKEY, 0, VK_MENU}));

TEST_F(KeyTest, SubclassSeesKeysBeforeTheControlAndUnusedKeysReachTheOwner) {
  ENTRYFDATA efd{sizeof(ENTRYFDATA), 64, 0, 0, nullptr};
  const HWND ef = WinCreateWindow(top_, WC_ENTRYFIELD, "", WS_VISIBLE | ES_AUTOSCROLL, 10, 10, 200, 20, top_, HWND_TOP,
                                  414, &efd, nullptr);
  ASSERT_NE(ef, 0u);
  g_oldEntry = WinSubclassWindow(ef, swallow_x_proc);
  ASSERT_NE(g_oldEntry, nullptr);
  WinShowWindow(top_, TRUE);
  WinSetFocus(HWND_DESKTOP, ef);
  pm::run_until_idle();
  ASSERT_EQ(pm::focus_window(), ef);

  pm::type_text(ef, "axb");
  char buf[32] = {};
  WinQueryWindowText(ef, sizeof buf, buf);
  EXPECT_STREQ(buf, "ab");
  EXPECT_EQ(chars_of(ef, "subclass").size(), 3u);

  // Tab is a WM_CHAR like any key: the subclass sees it, the field does not
  // use it, so it reaches the owner; Qt's own focus navigation stays out.
  seen().clear();
  pm::press_key(ef, Qt::Key_Tab);
  ASSERT_EQ(chars_of(ef, "subclass").size(), 1u);
  const auto atOwner = chars_of(top_);
  ASSERT_EQ(atOwner.size(), 1u);
  EXPECT_EQ(SHORT1FROMMP(atOwner[0].mp2), 9);
  EXPECT_EQ(pm::focus_window(), ef);
}

TEST_F(KeyTest, AcceleratorOfTheFrameHoldingTheFocusBecomesACommandToThatFrame) {
  HWND client = 0;
  const HWND p = pane("LogClass", 0, &client);
  ASSERT_NE(client, 0u);
  WinShowWindow(top_, TRUE);
  pm::press_key(client, Qt::Key_F10, Qt::ShiftModifier);
  pm::run_until_idle();
  std::vector<Seen> cmds;
  for (const Seen& s : only(WM_COMMAND))
    if (s.hwnd == p && s.tag == "frame") cmds.push_back(s);
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(SHORT1FROMMP(cmds[0].mp1), 412);
  EXPECT_EQ(SHORT1FROMMP(cmds[0].mp2), CMDSRC_ACCELERATOR);
  EXPECT_TRUE(chars_of(client).empty());  // the accelerator took the key

  seen().clear();
  pm::press_key(client, Qt::Key_F10);  // no Shift: not the accelerator
  pm::run_until_idle();
  EXPECT_EQ(chars_of(client).size(), 1u);
  for (const Seen& s : only(WM_COMMAND)) EXPECT_NE(SHORT1FROMMP(s.mp1), 412);
}

TEST_F(KeyTest, ShiftF10InAContainerBecomesCommand412ToItsPane) {
  HWND cnr = 0;
  const HWND p = pane(WC_CONTAINER, CCS_MULTIPLESEL | CCS_READONLY, &cnr);
  ASSERT_NE(cnr, 0u);
  WinShowWindow(top_, TRUE);
  WinSetFocus(HWND_DESKTOP, p);  // the frame passes the focus on to its client
  pm::run_until_idle();
  EXPECT_EQ(pm::focus_window(), cnr);
  pm::press_key(0, Qt::Key_F10, Qt::ShiftModifier);
  pm::run_until_idle();
  int hits = 0;
  for (const Seen& s : only(WM_COMMAND))
    if (s.hwnd == p && SHORT1FROMMP(s.mp1) == 412 && SHORT1FROMMP(s.mp2) == CMDSRC_ACCELERATOR) ++hits;
  EXPECT_EQ(hits, 1);
}

TEST_F(KeyTest, FramesAreToldWhenTheFocusEntersAndLeavesThem) {
  HWND client = 0;
  const HWND p = pane("LogClass", 0, &client);
  const HWND outside = make(top_, 300, 0, 100, 100, 9);
  WinShowWindow(top_, TRUE);
  WinSetFocus(HWND_DESKTOP, client);
  pm::run_until_idle();
  WinSetFocus(HWND_DESKTOP, outside);
  pm::run_until_idle();
  std::vector<USHORT> states;
  for (const Seen& s : only(WM_ACTIVATE))
    if (s.hwnd == p && s.tag == "frame") states.push_back(SHORT1FROMMP(s.mp1));
  EXPECT_EQ(states, (std::vector<USHORT>{TRUE, FALSE}));
}

TEST_F(KeyTest, HelpKeyHandlerComesFirst) {
  const HWND w = make(top_, 0, 0, 100, 100, 7);
  WinShowWindow(top_, TRUE);
  HWND asked = 0;
  bool swallow = true;
  pm::detail::set_help_key_handler([&](HWND focus) {
    asked = focus;
    return swallow;
  });
  pm::press_key(w, Qt::Key_F1);
  EXPECT_EQ(asked, w);
  EXPECT_TRUE(chars_of(w).empty());
  swallow = false;
  pm::press_key(w, Qt::Key_F1);
  EXPECT_EQ(chars_of(w).size(), 1u);
  pm::detail::set_help_key_handler(nullptr);
}

}  // namespace
