// Start-up failures of the window system. This executable is linked with
// --wrap for the calls below, so each can be made to fail once on request;
// otherwise they pass straight through to the window layer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../../src/platform/help/helpmgr.h"
#include "shell_fixture.h"

namespace {

// The call to fail, by name; empty: none.
std::string FailCall;
HWND CreatedHelp = 0;
HWND DestroyedHelp = 0;

bool fail(const char* call) { return FailCall == call; }

}  // namespace

// The mangled names are those of the declarations in pmwin.h and helpmgr.h.
extern "C" {
BOOL __real__Z16WinRegisterClassjPKcPFPvjjS1_S1_Ejj(HAB, PCSZ, PFNWP, ULONG, ULONG);
BOOL __wrap__Z16WinRegisterClassjPKcPFPvjjS1_S1_Ejj(HAB hab, PCSZ name, PFNWP proc, ULONG style, ULONG cb) {
  if (fail(name)) return FALSE;
  return __real__Z16WinRegisterClassjPKcPFPvjjS1_S1_Ejj(hab, name, proc, style, cb);
}

HMQ __real__Z17WinCreateMsgQueueji(HAB, LONG);
HMQ __wrap__Z17WinCreateMsgQueueji(HAB hab, LONG size) {
  if (fail("WinCreateMsgQueue")) return 0;
  return __real__Z17WinCreateMsgQueueji(hab, size);
}

HWND __real__Z18WinCreateStdWindowjjPjPKcS1_jjjS_(HWND, ULONG, PULONG, PCSZ, PCSZ, ULONG, HMODULE, ULONG, PHWND);
HWND __wrap__Z18WinCreateStdWindowjjPjPKcS1_jjjS_(HWND parent, ULONG style, PULONG flags, PCSZ cls, PCSZ title,
                                                   ULONG client_style, HMODULE mod, ULONG id, PHWND client) {
  if (fail("WinCreateStdWindow")) return 0;
  return __real__Z18WinCreateStdWindowjjPjPKcS1_jjjS_(parent, style, flags, cls, title, client_style, mod, id, client);
}

BOOL __real__Z15WinSetWindowPosjjiiiij(HWND, HWND, LONG, LONG, LONG, LONG, ULONG);
BOOL __wrap__Z15WinSetWindowPosjjiiiij(HWND hwnd, HWND behind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) {
  // Only the placement of the main frame, which shows and activates it.
  if (fail("WinSetWindowPos") && behind == HWND_TOP && (fl & SWP_SHOW) && (fl & SWP_ACTIVATE)) return FALSE;
  return __real__Z15WinSetWindowPosjjiiiij(hwnd, behind, x, y, cx, cy, fl);
}

HWND __real__Z21WinCreateHelpInstancejP8HELPINIT(HAB, PHELPINIT);
HWND __wrap__Z21WinCreateHelpInstancejP8HELPINIT(HAB hab, PHELPINIT init) {
  CreatedHelp = __real__Z21WinCreateHelpInstancejP8HELPINIT(hab, init);
  return CreatedHelp;
}

BOOL __real__Z22WinDestroyHelpInstancej(HWND);
BOOL __wrap__Z22WinDestroyHelpInstancej(HWND help) {
  DestroyedHelp = help;
  return __real__Z22WinDestroyHelpInstancej(help);
}

BOOL __real__Z24WinAssociateHelpInstancejj(HWND, HWND);
BOOL __wrap__Z24WinAssociateHelpInstancejj(HWND help, HWND app) {
  if (help != 0 && fail("WinAssociateHelpInstance")) return FALSE;
  return __real__Z24WinAssociateHelpInstancejj(help, app);
}

BOOL __real__Z10WinSetHookjjiPvj(HAB, HMQ, LONG, PFN, HMODULE);
BOOL __wrap__Z10WinSetHookjjiPvj(HAB hab, HMQ hmq, LONG hook, PFN fn, HMODULE mod) {
  if (fail("WinSetHook")) return FALSE;
  return __real__Z10WinSetHookjjiPvj(hab, hmq, hook, fn, mod);
}
}

namespace {

using shell_test::ShellRunTest;

// Runs the program with one call failing; every message box is written to the
// standard error stream for the death test to match.
[[noreturn]] void run_failing(const char* call) {
  FailCall = call;
  pm::set_message_box_handler([](const std::string& text, const std::string& caption, ULONG style) {
    std::fprintf(stderr, "box [%s] [%s] %#lx\n", text.c_str(), caption.c_str(), static_cast<unsigned long>(style));
    return static_cast<ULONG>(MBID_OK);
  });
  dos::clear_beep_log();
  char name[] = "kelmo";
  char* argv[] = {name, nullptr};
  const int status = kelmo_main(1, argv);
  for (const dos::Beep& b : dos::beep_log())
    std::fprintf(stderr, "beep %lu %lu\n", static_cast<unsigned long>(b.frequency),
                 static_cast<unsigned long>(b.duration));
  std::exit(status);
}

class ShellFaultDeathTest : public shell_test::StartDirTest {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    StartDirTest::SetUp();
  }
};

TEST_F(ShellFaultDeathTest, FatalStartUpFailuresShowTheirBoxAndEndWithEight) {
  struct Case {
    const char* call;
    const char* output;
  };
  const Case cases[] = {
      {"MainClass", "box \\[Unable to register main client window class\\] \\[Directory Comparison\\] 0x5040"},
      {"ContClass", "box \\[Unable to register container window class\\] \\[Container control\\] 0x5040"},
      {"WinCreateStdWindow", "box \\[Unable to create main window\\] \\[Directory Comparison\\] 0x5040"},
      {"WinSetWindowPos", "box \\[Unable to position main window\\] \\[Directory Comparison\\] 0x5040"},
      // Before the window system is usable the program only beeps.
      {"WinCreateMsgQueue", "beep 60 100"},
  };
  keep_profile_here();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EXIT(run_failing(c.call), testing::ExitedWithCode(8), c.output);
    // Nothing was saved on the way out.
    std::vector<unsigned char> bytes;
    EXPECT_FALSE(read_data("WINPOS", &bytes));
  }
}

// Help that cannot be associated or hooked is released, and the program runs on.
using HelpFaultTest = ShellRunTest;

TEST_F(HelpFaultTest, HelpThatCannotBeSetUpIsReleasedAndRunIsNotFatal) {
  std::filesystem::copy_file(KELMO_HELP_LIBRARY, dir_ + "/KELMO.HLP");
  keep_profile_here();
  for (const char* call : {"WinAssociateHelpInstance", "WinSetHook"}) {
    SCOPED_TRACE(call);
    FailCall = call;
    CreatedHelp = 0;
    DestroyedHelp = 0;
    boxes_.clear();
    ASSERT_EQ(start({}), 1);
    FailCall.clear();
    ASSERT_NE(CreatedHelp, 0u);
    EXPECT_EQ(DestroyedHelp, CreatedHelp);
    EXPECT_EQ(HelpInstance, 0u);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "Unable to initialise help system");
    EXPECT_EQ(boxes_[0].caption, "Directory Comparison");
    EXPECT_TRUE(WinIsWindowVisible(MainFrame));
    // The hook is not left behind.
    EXPECT_FALSE(WinCallHelpHook(session_.anchor, HLPM_WINDOW, 552, 415, nullptr));
    quit();
    // The run ended normally and saved its settings.
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(read_data("WINPOS", &bytes));
  }
}

}  // namespace
