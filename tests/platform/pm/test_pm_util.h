// Shared fixture of the window layer's core tests: an initialised layer and a
// log of the messages that the test procedures see.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pmtest.h"
#include "pmwin.h"

namespace pmtest {

struct Seen {
  HWND hwnd;
  ULONG msg;
  MPARAM mp1;
  MPARAM mp2;
  std::string tag;  // what the procedure noted beside the message
};

inline std::vector<Seen>& seen() {
  static std::vector<Seen> s;
  return s;
}

inline void note(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, const std::string& tag = std::string()) {
  seen().push_back(Seen{hwnd, msg, mp1, mp2, tag});
}

inline std::vector<Seen> only(ULONG msg) {
  std::vector<Seen> out;
  for (const Seen& s : seen())
    if (s.msg == msg) out.push_back(s);
  return out;
}

// Records the messages a test cares about and otherwise behaves as a plain window.
inline MRESULT logging_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_CREATE:
    case WM_DESTROY:
    case WM_SIZE:
    case WM_COMMAND:
    case WM_CONTROL:
    case WM_INITMENU:
    case WM_MENUSELECT:
    case WM_MENUEND:
    case WM_ACTIVATE:
    case WM_CHAR:
      note(hwnd, msg, mp1, mp2);
      break;
    default:
      if (msg >= WM_USER) note(hwnd, msg, mp1, mp2);
      break;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

class LayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hab_ = WinInitialize(0);
    ASSERT_NE(hab_, 0u);
    hmq_ = WinCreateMsgQueue(hab_, 0);
    ASSERT_NE(hmq_, 0u);
    ASSERT_TRUE(WinRegisterClass(hab_, "LogClass", logging_proc, CS_SIZEREDRAW, 8));
    seen().clear();
  }
  void TearDown() override {
    pm::set_message_box_handler(nullptr);
    pm::set_dialog_handler(nullptr);
    pm::run_until_idle();
    WinDestroyMsgQueue(hmq_);
    WinTerminate(hab_);
    seen().clear();
  }
  HWND make(HWND parent, LONG x, LONG y, LONG cx, LONG cy, USHORT id, ULONG style = WS_VISIBLE,
            PCSZ cls = "LogClass", HWND owner = 0) {
    return WinCreateWindow(parent, cls, nullptr, style, x, y, cx, cy, owner ? owner : parent, HWND_TOP, id, nullptr,
                           nullptr);
  }

  HAB hab_ = 0;
  HMQ hmq_ = 0;
};

}  // namespace pmtest
