// The rename field as F2 opens it (holding the file's name) and the main
// window's own key, Ctrl+Q.
#include "../../src/platform/pm/pmext.h"
#include "main_window_fixture.h"

namespace mwtest {
namespace {

constexpr int KEY_F2 = 0x01000031;
constexpr int KEY_Q = 0x51;
constexpr int KEY_BACKSPACE = 0x01000003;
constexpr int CONTROL = 0x04000000;

class KeysAndRename : public MainWindowTest {
 protected:
  HWND field() const { return WinWindowFromID(client_, ID_RENAMEFIELD); }

  // F2 in the side's list, as a user presses it.
  HWND press_f2(int side) {
    WinSetFocus(HWND_DESKTOP, cnr(side));
    pm::press_key(cnr(side), KEY_F2);
    pm::run_until_idle();
    return field();
  }

  static std::string placeholder(HWND window) {
    char text[300] = {0};
    WinSendMsg(window, EM_QUERYPLACEHOLDER, MPFROMLONG(sizeof text), MPFROMP(text));
    return text;
  }

  // Whether the message loop ends (WM_QUIT) before a marker posted once what
  // the key posted has run.
  bool loop_ends() {
    pm::run_until_idle();
    constexpr ULONG MARKER = WM_USER + 100;
    WinPostMsg(client_, MARKER, MPVOID, MPVOID);
    HAB hab = WinQueryAnchorBlock(client_);
    QMSG message{};
    for (int i = 0; i < 100; ++i) {
      if (!WinGetMsg(hab, &message, 0, 0, 0)) return true;
      if (message.msg == MARKER) return false;
      WinDispatchMsg(hab, &message);
    }
    return false;
  }
};

TEST_F(KeysAndRename, F2OpensTheFieldHoldingTheNameWithItsStemSelected) {
  struct Case {
    const char* name;
    USHORT stem;  // characters selected from the start
  };
  const Case cases[] = {
      {"REPORT.TXT", 6},
      {"archive.tar.gz", 11},  // up to the last dot
      {"README", 6},           // no extension: all of it
      {".profile", 8},         // a leading dot starts no extension
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(std::string("e/L/") + c.name, "x");
    enter_directory(SIDE_LEFT, "E:\\L");
    select(SIDE_LEFT, c.name);
    HWND f = press_f2(SIDE_LEFT);
    ASSERT_NE(f, 0u);
    EXPECT_TRUE(focus_in(f));
    EXPECT_EQ(text_of(f), c.name);
    MRESULT sel = WinSendMsg(f, EM_QUERYSEL, MPVOID, MPVOID);
    EXPECT_EQ(SHORT1FROMMR(sel), 0);
    EXPECT_EQ(SHORT2FROMMR(sel), c.stem);
    EXPECT_EQ(placeholder(f), std::string("New name for ") + c.name);
    // Typing replaces the stem and keeps the extension.
    pm::type_text(f, "new");
    const std::string name = c.name;
    EXPECT_EQ(text_of(f), "new" + name.substr(c.stem));
    pm::press_key(f, KEY_RETURN);
    pm::run_until_idle();
    EXPECT_EQ(field(), 0u);
    EXPECT_TRUE(exists("e/L/new" + name.substr(c.stem)));
    EXPECT_FALSE(exists("e/L/" + name));
    std::filesystem::remove(host("e/L/new" + name.substr(c.stem)));
  }
  EXPECT_FALSE(beeped());
}

TEST_F(KeysAndRename, EnterOnTheUnchangedNameRenamesNothingAndSaysNothing) {
  write_file("e/R/A.TXT", "alpha");
  enter_directory(SIDE_RIGHT, "E:\\R");
  select(SIDE_RIGHT, "A.TXT");
  HWND f = press_f2(SIDE_RIGHT);
  ASSERT_NE(f, 0u);
  pm::press_key(f, KEY_RETURN);
  pm::run_until_idle();
  EXPECT_EQ(field(), 0u);
  EXPECT_EQ(read_file("e/R/A.TXT"), "alpha");
  EXPECT_EQ(names(cnr(SIDE_RIGHT)), (std::vector<std::string>{".", "A.TXT"}));
  EXPECT_EQ(pm::balloon_text(), "");
  EXPECT_FALSE(beeped());
}

TEST_F(KeysAndRename, AnEmptiedFieldShowsWhatItRenamesAndRenamesNothing) {
  write_file("e/L/A.TXT", "alpha");
  enter_directory(SIDE_LEFT, "E:\\L");
  select(SIDE_LEFT, "A.TXT");
  HWND f = press_f2(SIDE_LEFT);
  ASSERT_NE(f, 0u);
  pm::press_key(f, 0x41, CONTROL);  // Ctrl+A: all of the name
  pm::press_key(f, KEY_BACKSPACE);
  EXPECT_EQ(text_of(f), "");
  EXPECT_EQ(placeholder(f), "New name for A.TXT");
  pm::press_key(f, KEY_RETURN);
  pm::run_until_idle();
  EXPECT_EQ(field(), 0u);
  EXPECT_EQ(read_file("e/L/A.TXT"), "alpha");
}

TEST_F(KeysAndRename, CtrlQQuitsFromEveryPartOfTheWindow) {
  write_file("e/L/A.TXT", "a");
  enter_directory(SIDE_LEFT, "E:\\L");
  select(SIDE_LEFT, "A.TXT");
  const HWND places[] = {cnr(SIDE_LEFT), entry(SIDE_RIGHT), client_};
  for (HWND place : places) {
    SCOPED_TRACE(place);
    WinSetFocus(HWND_DESKTOP, place);
    pm::run_until_idle();
    pm::press_key(place, KEY_Q, CONTROL);
    EXPECT_TRUE(loop_ends());
  }
  // The rename field too.
  HWND f = press_f2(SIDE_LEFT);
  ASSERT_NE(f, 0u);
  pm::press_key(f, KEY_Q, CONTROL);
  EXPECT_TRUE(loop_ends());
  EXPECT_TRUE(exists("e/L/A.TXT"));
  // Plain q is no quit key.
  WinSetFocus(HWND_DESKTOP, cnr(SIDE_LEFT));
  pm::press_key(cnr(SIDE_LEFT), KEY_Q);
  EXPECT_FALSE(loop_ends());
}

}  // namespace
}  // namespace mwtest
