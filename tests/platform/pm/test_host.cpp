// Folder watches, balloons and folder drops.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include <QApplication>
#include <QLabel>

#include "../../support/owned_dirs.h"
#include "../../../src/platform/dos/doscalls.h"
#include "pmhost.h"
#include "test_ctl_util.h"
#include "test_pm_util.h"

namespace {

// Passed to WinWatchFolder as the message to post, and used by messages() to pick those posts out
// of everything the window has seen.
constexpr ULONG UM_WATCH = WM_USER + 50;

// Callers check for an empty result before building on it: with an empty prefix, dir + "/w" would
// name a folder at the root of the file system.
std::string temp_dir() {
  return owned_dirs::make("/tmp/kelmo-pmhost-XXXXXX");
}

// Runs the queue and Qt's events until done() holds or `millis` have passed.
bool pump_until(const std::function<bool()>& done, int millis) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
  // The condition is tested before the deadline, so even a wait of 0 ms runs the queue once and
  // gives done() a chance. A done() that is always false turns this into a plain wait that keeps
  // events flowing.
  for (;;) {
    pm::run_until_idle();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The watched folder sits one level below the temporary directory, so a test can remove or rename
// it while its parent stays in place for the cleanup.
class WatchLayerTest : public pmtest::LayerTest {
 protected:
  void SetUp() override {
    pmtest::LayerTest::SetUp();
    dir_ = temp_dir();
    ASSERT_FALSE(dir_.empty());
    folder_ = dir_ + "/w";
    ASSERT_EQ(mkdir(folder_.c_str(), 0755), 0);
    window_ = make(HWND_DESKTOP, 0, 0, 50, 50, 7, 0);
    ASSERT_NE(window_, 0u);
  }
  void TearDown() override {
    // A test that stops the watch itself sets watch_ back to 0, which keeps this from stopping it
    // twice. The watch goes before the window it posts to.
    if (watch_) WinStopWatch(watch_);
    WinDestroyWindow(window_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    pmtest::LayerTest::TearDown();
  }
  // Overwrites watch_, so an earlier watch has to be stopped first or TearDown loses track of it.
  // A refused watch leaves 0 here.
  HWATCH start() {
    watch_ = WinWatchFolder(window_, UM_WATCH, dos::drive_path(folder_).c_str());
    return watch_;
  }
  std::vector<pmtest::Seen> messages() const { return pmtest::only(UM_WATCH); }
  // Waits until messages have arrived and then stayed quiet for a second and a half.
  void settle() {
    // Starting from 0 makes messages that came before the call count as new on the first pass.
    // Each later arrival restarts the quiet time: one at 2.0 s means a return just after 3.5 s.
    size_t last = 0;
    auto quiet_since = std::chrono::steady_clock::now();
    pump_until(
        [&] {
          size_t now = messages().size();
          if (now != last) {
            last = now;
            quiet_since = std::chrono::steady_clock::now();
          }
          // Without now > 0 the wait would end before a slow first message. If none comes, the 20
          // s limit ends it without a failure, so callers check the count themselves.
          return now > 0 && std::chrono::steady_clock::now() - quiet_since > std::chrono::milliseconds(1500);
        },
        20000);
  }

  std::string dir_, folder_;
  HWND window_ = 0;
  HWATCH watch_ = 0;
};

TEST_F(WatchLayerTest, OneChangeGivesOneMessageAfterAPause) {
  ASSERT_NE(start(), 0u);
  FILE* f = std::fopen((folder_ + "/new.txt").c_str(), "w");
  ASSERT_TRUE(f);
  std::fclose(f);
  pm::run_until_idle();
  // Seen by now, but held back so that the changes that follow join it.
  EXPECT_TRUE(messages().empty());
  settle();
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].hwnd, window_);
  EXPECT_EQ(LONGFROMMP(messages()[0].mp1), static_cast<LONG>(watch_));
  EXPECT_EQ(LONGFROMMP(messages()[0].mp2), FOLDER_CHANGED);
}

TEST_F(WatchLayerTest, BurstOfTenThousandChangesGivesAFewMessages) {
  ASSERT_NE(start(), 0u);
  for (int i = 0; i < 10000; ++i) {
    std::string name = folder_ + "/f" + std::to_string(i);
    int fd = open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
    // Let the window thread see part of the burst while it goes on.
    if (i % 500 == 0) pm::run_until_idle();
  }
  settle();
  EXPECT_GE(messages().size(), 1u);
  // A range rather than an exact number, since how the burst is split depends on how fast the
  // files are made.
  EXPECT_LE(messages().size(), 5u);
  for (const pmtest::Seen& s : messages()) EXPECT_EQ(LONGFROMMP(s.mp2), FOLDER_CHANGED);
}

TEST_F(WatchLayerTest, FolderThatGoesGivesOneMessageAndSleeps) {
  const std::vector<std::pair<const char*, std::function<void()>>> ends = {
      {"removed", [&] { rmdir(folder_.c_str()); }},
      {"renamed", [&] { std::rename(folder_.c_str(), (dir_ + "/other").c_str()); }},
  };
  for (const auto& [what, end] : ends) {
    // Each round counts from zero. In the first round the folder from SetUp still exists and mkdir
    // simply fails; in the second it makes the folder anew, because the round before removed it.
    pmtest::seen().clear();
    rmdir((dir_ + "/other").c_str());
    mkdir(folder_.c_str(), 0755);
    ASSERT_NE(start(), 0u) << what;
    end();
    settle();
    ASSERT_EQ(messages().size(), 1u) << what;
    EXPECT_EQ(LONGFROMMP(messages()[0].mp2), FOLDER_GONE) << what;
    // A folder of the same name made again is not the watched one; nothing wakes the watch.
    const int wakeups = pm::watch_wakeups(watch_);
    mkdir(folder_.c_str(), 0755);
    FILE* f = std::fopen((folder_ + "/x").c_str(), "w");
    if (f) std::fclose(f);
    // Waits the full 400 ms, so that a wakeup caused by the new folder or its file would show in
    // the count.
    pump_until([] { return false; }, 400);
    EXPECT_EQ(pm::watch_wakeups(watch_), wakeups) << what;
    EXPECT_EQ(messages().size(), 1u) << what;
    EXPECT_TRUE(WinStopWatch(watch_));
    EXPECT_FALSE(WinStopWatch(watch_));
    EXPECT_EQ(pm::watch_wakeups(watch_), -1);
    watch_ = 0;
    std::error_code ec;
    // The remade folder holds a file, so rmdir would not remove it.
    std::filesystem::remove_all(folder_, ec);
  }
}

TEST_F(WatchLayerTest, StoppedWatchPostsNothingAndBadFoldersAreRefused) {
  ASSERT_NE(start(), 0u);
  FILE* f = std::fopen((folder_ + "/new.txt").c_str(), "w");
  ASSERT_TRUE(f);
  std::fclose(f);
  pm::run_until_idle();
  EXPECT_TRUE(WinStopWatch(watch_));
  watch_ = 0;
  // The change was made before the stop, so this wait shows that a message still held back is
  // dropped with its watch.
  pump_until([] { return false; }, 1200);
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(WinWatchFolder(window_, UM_WATCH, dos::drive_path(dir_ + "/missing").c_str()), 0u);
  // The folder exists here, so the refusal comes from the window handle.
  EXPECT_EQ(WinWatchFolder(0x7777, UM_WATCH, dos::drive_path(folder_).c_str()), 0u);
}

class BalloonTest : public ctltest::ControlTest {};

TEST_F(BalloonTest, ShownBesideTheWindowUntilTheNextKey) {
  HWND field = child(WC_ENTRYFIELD, "", 0, 20, 20, 150, 20, 30);
  ASSERT_NE(field, 0u);
  pm::run_until_idle();
  EXPECT_EQ(pm::balloon_text(), "");
  ASSERT_TRUE(WinShowBalloon(field, "No such folder: C:\\data\\x"));
  EXPECT_EQ(pm::balloon_text(), "No such folder: C:\\data\\x");
  EXPECT_EQ(pm::balloon_near(), field);
  // A new one replaces it.
  ASSERT_TRUE(WinShowBalloon(owner_, "a.txt is read-only"));
  EXPECT_EQ(pm::balloon_text(), "a.txt is read-only");
  EXPECT_EQ(pm::balloon_near(), owner_);
  // The key goes to the field while the balloon stands by the owner: a key in another window takes
  // it down too.
  pm::press_key(field, 'A', 0, "a");
  pm::run_until_idle();
  EXPECT_EQ(pm::balloon_text(), "");
  EXPECT_EQ(pm::balloon_near(), 0u);
  EXPECT_FALSE(WinShowBalloon(0, "x"));
  EXPECT_FALSE(WinShowBalloon(field, nullptr));
}

// A balloon quotes file names and typed text: markup in them is shown as it
// is, never drawn (a heading would make the balloon taller).
TEST_F(BalloonTest, MarkupInTheTextIsShownAsItIs) {
  HWND field = child(WC_ENTRYFIELD, "", 0, 20, 20, 150, 20, 30);
  ASSERT_NE(field, 0u);
  pm::run_until_idle();
  // Gives -1 when the balloon is refused or no visible one is found. Hidden widgets are passed
  // over, so one left from an earlier call is not measured.
  auto balloon_height = [&](const char* text) {
    if (!WinShowBalloon(field, text)) return -1;
    for (QWidget* w : QApplication::allWidgets()) {
      if (w->objectName() == "kelmo-balloon" && w->isVisible()) return w->sizeHint().height();
    }
    return -1;
  };
  // As long as the heading text below, with x in place of the angle brackets. The check for more
  // than 0 keeps two failures of -1 from passing as equal heights.
  const int plain = balloon_height("xh1xbig is not there");
  ASSERT_GT(plain, 0);
  EXPECT_EQ(balloon_height("<h1>big is not there"), plain);
  EXPECT_EQ(pm::balloon_text(), "<h1>big is not there");
  // Drawn as markup, the br would start a second line and make the balloon taller.
  EXPECT_EQ(balloon_height("<b>a</b><br>b is not there"), plain);
}

class DropTest : public ctltest::ControlTest {};

TEST_F(DropTest, FolderDroppedOnABoxFillsItAndReportsEnter) {
  COMBOCDATA cd{12, 0, nullptr};
  HWND box = child(WC_COMBOBOX, nullptr, CBS_DROPDOWN, 20, 100, 200, 100, 415, &cd);
  ASSERT_NE(box, 0u);
  pm::run_until_idle();
  std::string dir = temp_dir();
  ASSERT_FALSE(dir.empty());
  std::string file = dir + "/plain.txt";
  FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_TRUE(f);
  std::fclose(f);

  EXPECT_FALSE(pm::drop_folder(box, file));  // a file is no folder
  // The refused drop must not notify either; the count of 1 further down then belongs to the
  // folder alone.
  EXPECT_EQ(ctltest::count(WM_CONTROL, CBN_ENTER), 0);
  EXPECT_TRUE(pm::drop_folder(box, dir));
  pm::run_until_idle();
  // The box's entry field holds the path in its drive form, not as the host path that was dropped.
  EXPECT_EQ(text_of(WinWindowFromID(box, CBID_EDIT)), dos::drive_path(dir));
  EXPECT_EQ(ctltest::count(WM_CONTROL, CBN_ENTER), 1);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
