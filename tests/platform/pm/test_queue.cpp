// The message queue: sending, posting, the message loop and the modal loops
// of message boxes and dialogs.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "test_pm_util.h"

using namespace pmtest;

namespace {

// Shows when posted and sent messages run, both in the plain message loop and while a message box
// or dialog blocks the procedure that opened it. Each private message starts one scenario in
// queue_proc, which posts, sends or opens something and notes its progress in the shared log.
// order() turns that log into short strings that a test compares in full. The dialog's template
// has to be registered before a dialog with its id can open.
constexpr ULONG UM_START = WM_USER + 1;
constexpr ULONG UM_POSTED = WM_USER + 2;
constexpr ULONG UM_SENT = WM_USER + 3;
constexpr ULONG UM_WITH_BOX = WM_USER + 4;
constexpr ULONG UM_WITH_DIALOG = WM_USER + 5;

// The id 430 of the only button is what WinDlgBox returns when Enter presses it.
const DLGITEMTEMPLATE kItems[] = {
    {WC_BUTTON, "OK", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | BS_DEFAULT, 10, 10, 40, 14, 430},
};
const DLGTEMPLATE kDialog = {7001, "Queue test", FS_DLGBORDER, FCF_TITLEBAR, 10, 10, 120, 60, kItems, 1};

// The logged entry serves twice: its handle lets the timer find the open dialog, and its mp2 shows
// the creation parameter to a test.
MRESULT noting_dlg_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_INITDLG) note(hwnd, msg, mp1, mp2);
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

MRESULT queue_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case UM_START:
      note(hwnd, msg, mp1, mp2, "start");
      WinPostMsg(hwnd, UM_POSTED, MPFROMLONG(1), MPVOID);
      WinPostMsg(hwnd, UM_POSTED, MPFROMLONG(2), MPVOID);
      // A sent message runs at once inside this call, so "sent" lands between "start" and "end",
      // while the two posted ones wait for a message loop.
      WinSendMsg(hwnd, UM_SENT, MPVOID, MPVOID);
      note(hwnd, msg, mp1, mp2, "end");
      // The test checks for this 7 to see that the procedure's result reaches the sender.
      return MRFROMLONG(7);
    case UM_WITH_BOX: {
      // Posted before the box opens. WinMessageBox does not return until the box is closed, so
      // these can come before "box returned" only if the box's own loop dispatches them.
      WinPostMsg(hwnd, UM_POSTED, MPFROMLONG(1), MPVOID);
      WinPostMsg(hwnd, UM_POSTED, MPFROMLONG(2), MPVOID);
      // Closes the real box once both posted messages ran inside its loop.
      auto* timer = new QTimer;
      int ticks = 0;
      // The count is captured by value and lives on in the mutable lambda. After 200 ticks of 10
      // ms, about two seconds, the box is closed anyway, so a failure shows up as a wrong order
      // and not as a hanging test.
      QObject::connect(timer, &QTimer::timeout, timer, [timer, ticks]() mutable {
        if (only(UM_POSTED).size() >= 2 || ++ticks > 200) {
          if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->accept();
          timer->stop();
          // A timer must not be deleted outright inside its own signal, so the deletion waits for
          // the event loop.
          timer->deleteLater();
        }
      });
      timer->start(10);
      const ULONG r = WinMessageBox(HWND_DESKTOP, hwnd, "text", "caption", 0, MB_OK | MB_ERROR);
      // The box's result takes the place of mp1, so the test can read it from the log.
      note(hwnd, msg, MPFROMLONG(r), mp2, "box returned");
      return 0;
    }
    case UM_WITH_DIALOG: {
      WinPostMsg(hwnd, UM_POSTED, MPFROMLONG(1), MPVOID);
      WinPostMsg(hwnd, UM_POSTED, MPFROMLONG(2), MPVOID);
      auto* timer = new QTimer;
      int ticks = 0;
      QObject::connect(timer, &QTimer::timeout, timer, [timer, ticks]() mutable {
        if (only(UM_POSTED).size() >= 2 || ++ticks > 200) {
          // The dialog's handle is known only from its WM_INITDLG entry. The 55 differs from the
          // button's 430, so the result can only come from this call.
          for (const Seen& s : seen())
            if (s.msg == WM_INITDLG) WinDismissDlg(s.hwnd, 55);
          timer->stop();
          timer->deleteLater();
        }
      });
      timer->start(10);
      const ULONG r = WinDlgBox(HWND_DESKTOP, hwnd, noting_dlg_proc, 0, 7001, nullptr);
      note(hwnd, msg, MPFROMLONG(r), mp2, "dialog returned");
      return 0;
    }
    case UM_POSTED:
    case UM_SENT:
      note(hwnd, msg, mp1, mp2);
      return 0;
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

class QueueTest : public LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    ASSERT_TRUE(WinRegisterClass(hab_, "QueueClass", queue_proc, 0, 0));
    win_ = make(HWND_DESKTOP, 10, 10, 100, 100, 1, 0, "QueueClass");
    ASSERT_NE(win_, 0u);
  }
  // Entries that are neither posted nor sent and carry no tag, such as WM_INITDLG, are left out. A
  // UM_POSTED with 1 in mp1 reads "posted 1".
  std::vector<std::string> order() const {
    std::vector<std::string> out;
    for (const Seen& s : seen()) {
      if (s.msg == UM_POSTED) out.push_back("posted " + std::to_string(LONGFROMMP(s.mp1)));
      else if (s.msg == UM_SENT) out.push_back("sent");
      else if (!s.tag.empty()) out.push_back(s.tag);
    }
    return out;
  }
  HWND win_ = 0;
};

TEST_F(QueueTest, PostedMessagesRunAfterTheCurrentOneInOrder) {
  EXPECT_EQ(LONGFROMMR(WinSendMsg(win_, UM_START, MPVOID, MPVOID)), 7u);
  // No message loop has run yet, so both posted messages are still waiting.
  EXPECT_EQ(order(), (std::vector<std::string>{"start", "sent", "end"}));

  // The message loop returns them in order and stops at WM_QUIT.
  WinPostMsg(win_, WM_QUIT, MPVOID, MPVOID);
  WinPostMsg(win_, UM_POSTED, MPFROMLONG(3), MPVOID);  // behind WM_QUIT: never reached
  QMSG qmsg;
  int dispatched = 0;
  // WinGetMsg returns false at WM_QUIT but still fills in qmsg, which is checked after the loop.
  // The count of 2 leaves out both WM_QUIT and the message behind it.
  while (WinGetMsg(hab_, &qmsg, 0, 0, 0)) {
    WinDispatchMsg(hab_, &qmsg);
    ++dispatched;
  }
  EXPECT_EQ(qmsg.msg, static_cast<ULONG>(WM_QUIT));
  EXPECT_EQ(dispatched, 2);
  EXPECT_EQ(order(), (std::vector<std::string>{"start", "sent", "end", "posted 1", "posted 2"}));
}

TEST_F(QueueTest, PostingFailsForADeadWindowAndSendingReturnsZero) {
  const HWND gone = make(HWND_DESKTOP, 0, 0, 10, 10, 2, 0);
  ASSERT_TRUE(WinDestroyWindow(gone));
  EXPECT_FALSE(WinPostMsg(gone, UM_POSTED, MPVOID, MPVOID));
  EXPECT_EQ(WinSendMsg(gone, UM_START, MPVOID, MPVOID), nullptr);
  EXPECT_TRUE(WinPostMsg(0, UM_POSTED, MPVOID, MPVOID));  // a message without a window is queued
  QMSG qmsg;
  WinPostMsg(win_, WM_QUIT, MPVOID, MPVOID);
  // The refused post left nothing behind, otherwise the first message fetched would carry the dead
  // handle and not 0.
  ASSERT_TRUE(WinGetMsg(hab_, &qmsg, 0, 0, 0));
  EXPECT_EQ(qmsg.hwnd, 0u);
  EXPECT_FALSE(WinGetMsg(hab_, &qmsg, 0, 0, 0));
}

TEST_F(QueueTest, PostedMessagesRunWhileARealMessageBoxIsOpen) {
  WinPostMsg(win_, UM_WITH_BOX, MPVOID, MPVOID);
  // Dispatches UM_WITH_BOX, whose procedure stays inside the box until the timer closes it.
  pm::run_until_idle();
  EXPECT_EQ(order(), (std::vector<std::string>{"posted 1", "posted 2", "box returned"}));
  const auto ret = only(UM_WITH_BOX);
  // queue_proc notes this message only after the box has returned, so one entry means one finished
  // run.
  ASSERT_EQ(ret.size(), 1u);
  EXPECT_EQ(LONGFROMMP(ret[0].mp1), static_cast<ULONG>(MBID_OK));
}

TEST_F(QueueTest, PostedMessagesRunWhileADialogIsOpen) {
  ASSERT_TRUE(WinRegisterDlgTemplate(&kDialog));
  WinPostMsg(win_, UM_WITH_DIALOG, MPVOID, MPVOID);
  pm::run_until_idle();
  EXPECT_EQ(order(), (std::vector<std::string>{"posted 1", "posted 2", "dialog returned"}));
  const auto ret = only(UM_WITH_DIALOG);
  ASSERT_EQ(ret.size(), 1u);
  EXPECT_EQ(LONGFROMMP(ret[0].mp1), 55u);
}

TEST_F(QueueTest, MessageBoxHandlerAnswersInsteadOfABox) {
  std::string got;
  ULONG style = 0;
  // The handler refers to locals that end with the test body; the fixture's TearDown removes it
  // before it runs the loop again.
  pm::set_message_box_handler([&](const std::string& text, const std::string& caption, ULONG st) {
    got = caption + ": " + text;
    style = st;
    return static_cast<ULONG>(MBID_CANCEL);
  });
  // The handler's answer comes back unchanged, and it sees the style bits just as they were
  // passed.
  EXPECT_EQ(WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "Unable to create main window", "Directory Comparison", 0, 0x5040),
            static_cast<ULONG>(MBID_CANCEL));
  EXPECT_EQ(got, "Directory Comparison: Unable to create main window");
  EXPECT_EQ(style, 0x5040u);
}

TEST_F(QueueTest, DialogKeysAndDefaultProcessing) {
  ASSERT_TRUE(WinRegisterDlgTemplate(&kDialog));
  int param = 42;
  // Enter presses the default button; WinDefDlgProc dismisses with its id.
  pm::set_dialog_handler([](HWND dlg) { pm::press_key(dlg, Qt::Key_Return); });
  EXPECT_EQ(WinDlgBox(HWND_DESKTOP, win_, noting_dlg_proc, 0, 7001, &param), 430u);
  const auto init = only(WM_INITDLG);
  ASSERT_EQ(init.size(), 1u);
  // The pointer given to WinDlgBox arrives as mp2 of WM_INITDLG.
  EXPECT_EQ(init[0].mp2, &param);
  EXPECT_FALSE(WinIsWindow(hab_, init[0].hwnd));  // destroyed by WinDlgBox

  pm::set_dialog_handler([](HWND dlg) { pm::press_key(dlg, Qt::Key_Escape); });
  // Escape yields DID_CANCEL although the template has no cancel button.
  EXPECT_EQ(WinDlgBox(HWND_DESKTOP, win_, noting_dlg_proc, 0, 7001, nullptr), static_cast<ULONG>(DID_CANCEL));

  // No template has the id 9999, so the call returns an error code and opens nothing.
  EXPECT_EQ(WinDlgBox(HWND_DESKTOP, win_, noting_dlg_proc, 0, 9999, nullptr), static_cast<ULONG>(DID_ERROR));
}

}  // namespace
