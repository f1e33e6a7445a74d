// A window that owns the controls under test and records what they tell it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pmtest.h"
#include "pmwin.h"

namespace ctltest {

struct Note {
  ULONG msg;
  USHORT id;    // WM_CONTROL: the control; WM_COMMAND: the command
  USHORT code;  // WM_CONTROL: the notification; WM_COMMAND: the source
  MPARAM mp2;
  PRECORDCORE record;  // CN_EMPHASIS: the record; CN_CONTEXTMENU: mp2
  ULONG attr;          // CN_EMPHASIS: the record's attributes when notified
  USHORT ch, vk, fs;   // WM_CHAR
};

inline std::vector<Note>& notes() {
  static std::vector<Note> n;
  return n;
}

// Records the cursor moved onto, as CN_EMPHASIS with CRA_CURSORED told them;
// kept apart, so that the notes count the changes of the selection.
inline std::vector<PRECORDCORE>& cursor_notes() {
  static std::vector<PRECORDCORE> n;
  return n;
}

inline MRESULT owner_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Note n{msg, 0, 0, mp2, nullptr, 0, 0, 0, 0};
  switch (msg) {
    case WM_CONTROL:
      n.id = SHORT1FROMMP(mp1);
      n.code = SHORT2FROMMP(mp1);
      if (n.code == CN_EMPHASIS && mp2) {
        auto* e = static_cast<PNOTIFYRECORDEMPHASIS>(mp2);
        if (e->fEmphasisMask == CRA_CURSORED) {
          cursor_notes().push_back(e->pRecord);
          return nullptr;
        }
        n.record = e->pRecord;
        n.attr = e->pRecord ? e->pRecord->flRecordAttr : 0;
      }
      if (n.code == CN_CONTEXTMENU) n.record = static_cast<PRECORDCORE>(mp2);
      notes().push_back(n);
      return nullptr;
    case WM_COMMAND:
      n.id = SHORT1FROMMP(mp1);
      n.code = SHORT1FROMMP(mp2);
      notes().push_back(n);
      return nullptr;
    case WM_CHAR:
      n.fs = SHORT1FROMMP(mp1);
      n.ch = SHORT1FROMMP(mp2);
      n.vk = SHORT2FROMMP(mp2);
      notes().push_back(n);
      return MRFROMLONG(TRUE);
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

inline int count(ULONG msg, USHORT code) {
  int k = 0;
  for (const Note& n : notes())
    if (n.msg == msg && n.code == code) ++k;
  return k;
}

// A visible top-level owner window of 400 x 300 pixels.
class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hab_ = WinInitialize(0);
    ASSERT_NE(hab_, 0u);
    WinCreateMsgQueue(hab_, 0);
    ASSERT_TRUE(WinRegisterClass(hab_, "CtlTestOwner", owner_proc, CS_SIZEREDRAW, 0));
    owner_ = WinCreateWindow(HWND_DESKTOP, "CtlTestOwner", "owner", WS_VISIBLE, 50, 50, 400, 300, 0, HWND_TOP, 1,
                             nullptr, nullptr);
    ASSERT_NE(owner_, 0u);
    notes().clear();
  }
  void TearDown() override {
    WinDestroyWindow(owner_);
    pm::run_until_idle();
    notes().clear();
  }
  HWND child(PCSZ cls, PCSZ text, ULONG style, LONG x, LONG y, LONG cx, LONG cy, USHORT id, PVOID ctl = nullptr) {
    return WinCreateWindow(owner_, cls, text, style | WS_VISIBLE, x, y, cx, cy, owner_, HWND_TOP, id, ctl, nullptr);
  }
  static std::string text_of(HWND hwnd) {
    char buf[300] = {};
    WinQueryWindowText(hwnd, sizeof buf, buf);
    return buf;
  }

  HAB hab_ = 0;
  HWND owner_ = 0;
};

}  // namespace ctltest
