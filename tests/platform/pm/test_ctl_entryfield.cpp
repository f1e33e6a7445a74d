// The entry field, and the static and push button controls of dialogs.
#include <cstdio>
#include <QWidget>
#include <string>

#include "pm_internal.h"
#include "test_ctl_util.h"

using namespace ctltest;

namespace {

// Gives each test a fresh entry field with id 414. The owner that ControlTest provides records
// what it is told in notes(), so tests check both the control's state and the notes. The static
// and button tests add their own controls beside the field.
class EntryTest : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    ENTRYFDATA d{12, 256, 0, 0, nullptr};
    field_ = child(WC_ENTRYFIELD, nullptr, ES_AUTOSCROLL, 10, 10, 200, 20, 414, &d);
    ASSERT_NE(field_, 0u);
  }
  MRESULT send(ULONG msg, MPARAM mp1 = nullptr, MPARAM mp2 = nullptr) { return WinSendMsg(field_, msg, mp1, mp2); }
  HWND field_ = 0;
};

TEST_F(EntryTest, EveryChangeOfTheTextIsReported) {
  WinSetFocus(HWND_DESKTOP, field_);
  pm::run_until_idle();
  ASSERT_EQ(pm::focus_window(), field_);
  // Drops what creation and focusing may have recorded, so the counts below start at zero.
  notes().clear();
  pm::type_text(0, "abc");
  EXPECT_EQ(text_of(field_), "abc");
  EXPECT_EQ(count(WM_CONTROL, EN_CHANGE), 3);
  for (const Note& n : notes()) {
    if (n.msg == WM_CONTROL) {
      EXPECT_EQ(n.mp2, MPFROMHWND(field_));
    }
  }
  pm::press_key(0, Qt::Key_Backspace);
  EXPECT_EQ(text_of(field_), "ab");
  EXPECT_EQ(count(WM_CONTROL, EN_CHANGE), 4);
  // Setting the text counts as one change however many characters differ: three typed letters, one
  // Backspace and this call make five.
  EXPECT_TRUE(WinSetWindowText(field_, "new"));
  EXPECT_EQ(text_of(field_), "new");
  EXPECT_EQ(count(WM_CONTROL, EN_CHANGE), 5);
  // Enter is not the field's: it reaches the owner.
  pm::press_key(0, Qt::Key_Return);
  bool enter = false;
  for (const Note& n : notes()) enter = enter || (n.msg == WM_CHAR && n.ch == 13);
  EXPECT_TRUE(enter);
  EXPECT_EQ(text_of(field_), "new");
}

TEST_F(EntryTest, SelectionIsSetQueriedAndCleared) {
  WinSetWindowText(field_, "abcdef");
  // The end offset is exclusive, so 1..3 removes "bc". An end past the text, as 260, stops at its
  // last character; an empty range removes nothing, yet both messages still return true; and a
  // reversed range is put in order, so 5..2 removes "cde" and leaves "abf".
  struct Case {
    USHORT from, to;
    const char* left;
  } cases[] = {{1, 3, "adef"}, {0, 260, ""}, {4, 4, "abcdef"}, {5, 2, "abf"}};
  for (const Case& c : cases) {
    WinSetWindowText(field_, "abcdef");
    EXPECT_TRUE(LONGFROMMR(send(EM_SETSEL, MPFROM2SHORT(c.from, c.to))));
    EXPECT_TRUE(LONGFROMMR(send(EM_CLEAR)));
    EXPECT_EQ(text_of(field_), c.left) << c.from << ".." << c.to;
  }
  WinSetWindowText(field_, "abcdef");
  send(EM_SETSEL, MPFROM2SHORT(2, 5));
  const MRESULT sel = send(EM_QUERYSEL);
  EXPECT_EQ(SHORT1FROMMR(sel), 2);
  EXPECT_EQ(SHORT2FROMMR(sel), 5);
}

TEST_F(EntryTest, TextLimitCutsTyping) {
  send(EM_SETTEXTLIMIT, MPFROMSHORT(3));
  WinSetFocus(HWND_DESKTOP, field_);
  pm::run_until_idle();
  pm::type_text(0, "abcdef");
  EXPECT_EQ(text_of(field_), "abc");
}

TEST_F(EntryTest, FocusIsReportedToTheOwner) {
  WinSetFocus(HWND_DESKTOP, field_);
  pm::run_until_idle();
  WinSetFocus(HWND_DESKTOP, owner_);
  pm::run_until_idle();
  // Comparing the whole list checks the order and that neither code is repeated; other notes are
  // filtered out.
  std::vector<USHORT> focus;
  for (const Note& n : notes())
    if (n.msg == WM_CONTROL && n.id == 414 && (n.code == EN_SETFOCUS || n.code == EN_KILLFOCUS))
      focus.push_back(n.code);
  EXPECT_EQ(focus, (std::vector<USHORT>{EN_SETFOCUS, EN_KILLFOCUS}));
}

TEST_F(EntryTest, StaticKeepsItsTextAndIconTakesItsImageSize) {
  HWND text = child(WC_STATIC, "Version 0.1,", SS_TEXT | DT_CENTER, 5, 30, 130, 10, 703);
  ASSERT_NE(text, 0u);
  EXPECT_EQ(text_of(text), "Version 0.1,");
  WinSetWindowText(text, "other");
  EXPECT_EQ(text_of(text), "other");
  HWND band = child(WC_STATIC, nullptr, SS_BKGNDRECT, 0, 275, 400, 25, 413);
  ASSERT_NE(band, 0u);
  LONG pale = CLR_PALEGRAY;
  EXPECT_TRUE(WinSetPresParam(band, PP_FOREGROUNDCOLORINDEX, sizeof pale, &pale));
  pm::run_until_idle();
  const QImage shot = pm::detail::peer(band)->grab().toImage();
  EXPECT_EQ(shot.pixelColor(shot.width() / 2, shot.height() / 2), pm::detail::color_from_index(CLR_PALEGRAY));

  // An icon without size takes the size of a registered image.
  const std::string png = testing::TempDir() + "ctl_icon.png";
  // Deletes the image even when an ASSERT below returns early from the test, so it is set up
  // before the file is written.
  const struct RemovedAtEnd {
    std::string path;
    ~RemovedAtEnd() { std::remove(path.c_str()); }
  } removed{png};
  QImage img(20, 12, QImage::Format_ARGB32);
  img.fill(Qt::red);
  ASSERT_TRUE(img.save(QString::fromStdString(png)));
  ASSERT_TRUE(WinRegisterPointer(7301, png.c_str()));
  // The text names the image by its registered id, so registration has to come first. The zero
  // width and height are replaced by the image's 20 by 12, while the position stays at 60, 60.
  HWND icon = child(WC_STATIC, "#7301", SS_ICON, 60, 60, 0, 0, 100);
  ASSERT_NE(icon, 0u);
  SWP swp{};
  ASSERT_TRUE(WinQueryWindowPos(icon, &swp));
  EXPECT_EQ(swp.cx, 20);
  EXPECT_EQ(swp.cy, 12);
  EXPECT_EQ(swp.x, 60);
  EXPECT_EQ(swp.y, 60);
}

TEST_F(EntryTest, PushButtonPostsItsCommandToTheOwner) {
  HWND ok = child(WC_BUTTON, "~OK", BS_PUSHBUTTON | BS_DEFAULT, 50, 3, 80, 30, 430);
  ASSERT_NE(ok, 0u);
  EXPECT_EQ(text_of(ok), "~OK");
  notes().clear();
  pm::click(ok, 10, 10);
  pm::run_until_idle();
  ASSERT_EQ(count(WM_COMMAND, CMDSRC_PUSHBUTTON), 1);
  // Relies on the command being the last note recorded after the click.
  EXPECT_EQ(notes().back().id, 430);
  WinSetFocus(HWND_DESKTOP, ok);
  pm::run_until_idle();
  pm::press_key(0, Qt::Key_Space, 0, " ");
  pm::run_until_idle();
  // The notes were not cleared after the click, so the total of two means Space added exactly one
  // command.
  EXPECT_EQ(count(WM_COMMAND, CMDSRC_PUSHBUTTON), 2);
}

}  // namespace
