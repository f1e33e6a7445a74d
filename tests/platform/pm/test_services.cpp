// Pointers from registered images, help hooks, closing a frame, the proposed
// task position.
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>

#include "pm_internal.h"
#include "test_pm_util.h"

using namespace pmtest;

namespace {

// Checks four services that do not depend on each other: pointers loaded from image files, the
// chain of help hooks, what closing a main frame does, and the position proposed for a new task.
// Each test starts from the plain fixture with a fresh layer. Only the hooks keep state outside
// it, in a list that is cleared before each round of calls.
class ServiceTest : public LayerTest {};

TEST_F(ServiceTest, PointersLoadFromRegisteredImagesOnly) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString png = dir.filePath("icon.png");
  QImage img(16, 16, QImage::Format_ARGB32);
  img.fill(Qt::red);
  ASSERT_TRUE(img.save(png));
  ASSERT_TRUE(WinRegisterPointer(101, png.toUtf8().constData()));
  // Registering only ties the id to a path, so it succeeds without a file; the failure comes at
  // WinLoadPointer below.
  ASSERT_TRUE(WinRegisterPointer(102, dir.filePath("missing.png").toUtf8().constData()));

  const HPOINTER a = WinLoadPointer(HWND_DESKTOP, 0, 101);
  const HPOINTER b = WinLoadPointer(HWND_DESKTOP, 0, 101);
  EXPECT_NE(a, 0u);
  // Each load gives a handle of its own, even for the same id, and each has to be destroyed
  // separately.
  EXPECT_NE(a, b);
  EXPECT_FALSE(pm::detail::pointer_icon(a).isNull());
  EXPECT_EQ(WinLoadPointer(HWND_DESKTOP, 0, 102), 0u);  // the image cannot be read
  EXPECT_EQ(WinLoadPointer(HWND_DESKTOP, 0, 999), 0u);  // never registered
  EXPECT_TRUE(WinDestroyPointer(a));
  // A destroyed handle is refused the second time, and its icon is null from then on.
  EXPECT_FALSE(WinDestroyPointer(a));
  EXPECT_TRUE(pm::detail::pointer_icon(a).isNull());
  EXPECT_TRUE(WinDestroyPointer(b));
}

// The hooks are plain functions without a data argument, so they record their calls here.
std::vector<std::string> g_calls;
BOOL first_hook(HAB, SHORT mode, USHORT topic, USHORT, PRECTL) {
  g_calls.push_back("first " + std::to_string(mode) + " " + std::to_string(topic));
  // TRUE ends the chain, while the FALSE of second_hook passes the request on.
  return TRUE;
}
BOOL second_hook(HAB, SHORT, USHORT, USHORT, PRECTL) {
  g_calls.push_back("second");
  return FALSE;
}

TEST_F(ServiceTest, HelpHooksRunLastSetFirstUntilOneHandlesTheRequest) {
  g_calls.clear();
  ASSERT_TRUE(WinSetHook(hab_, hmq_, HK_HELP, reinterpret_cast<PFN>(first_hook), 0));
  ASSERT_TRUE(WinSetHook(hab_, hmq_, HK_HELP, reinterpret_cast<PFN>(second_hook), 0));
  EXPECT_TRUE(WinCallHelpHook(hab_, HLPM_WINDOW, 542, 0, nullptr));
  // second_hook was set last and so runs first. The -2 is the mode HLPM_WINDOW read as a signed
  // number, and 542 is the topic.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"second", "first -2 542"}));

  g_calls.clear();
  ASSERT_TRUE(WinReleaseHook(hab_, hmq_, HK_HELP, reinterpret_cast<PFN>(first_hook), 0));
  EXPECT_FALSE(WinReleaseHook(hab_, hmq_, HK_HELP, reinterpret_cast<PFN>(first_hook), 0));
  // Only second_hook is left and it declines, so the whole call reports false.
  EXPECT_FALSE(WinCallHelpHook(hab_, HLPM_WINDOW, 542, 0, nullptr));
  EXPECT_EQ(g_calls, std::vector<std::string>{"second"});
  EXPECT_FALSE(WinSetHook(hab_, hmq_, 99, reinterpret_cast<PFN>(first_hook), 0));
}

TEST_F(ServiceTest, ClosingTheMainFrameEndsTheMessageLoop) {
  ULONG flags = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER;
  HWND client = 0;
  const HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "LogClass", "main", 0, 0, 100, &client);
  ASSERT_NE(frame, 0u);
  ASSERT_TRUE(WinSetWindowPos(frame, HWND_TOP, 10, 10, 300, 200, SWP_SIZE | SWP_MOVE | SWP_SHOW));
  pm::detail::peer(frame)->close();  // the close button
  QMSG qmsg;
  int dispatched = 0;
  // The limit of 10 stops the dispatching if other messages keep coming; the check for WM_QUIT
  // then fails.
  while (WinGetMsg(hab_, &qmsg, 0, 0, 0) && dispatched < 10) {
    WinDispatchMsg(hab_, &qmsg);
    ++dispatched;
  }
  EXPECT_EQ(qmsg.msg, static_cast<ULONG>(WM_QUIT));
  EXPECT_TRUE(WinIsWindow(hab_, frame));  // closing is the program's business
  // Closing a QWidget normally hides it, so a frame that is still visible shows that the layer
  // turned the close into a message.
  EXPECT_TRUE(pm::detail::peer(frame)->isVisible());
}

TEST_F(ServiceTest, ProposedTaskPositionLiesOnTheScreen) {
  SWP swp;
  ASSERT_TRUE(WinQueryTaskSizePos(hab_, 0, &swp));
  SWP desk;
  ASSERT_TRUE(WinQueryWindowPos(HWND_DESKTOP, &desk));
  EXPECT_FALSE(swp.fl & (SWP_MINIMIZE | SWP_MAXIMIZE));
  EXPECT_GT(swp.cx, 0);
  EXPECT_GT(swp.cy, 0);
  EXPECT_GE(swp.x, 0);
  EXPECT_GE(swp.y, 0);
  // Position and size are checked as a sum: on a desktop 1000 wide, x = 300 allows a width of at
  // most 700.
  EXPECT_LE(swp.x + swp.cx, desk.cx);
  EXPECT_LE(swp.y + swp.cy, desk.cy);
}

}  // namespace
