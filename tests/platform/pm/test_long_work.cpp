// Long work behind the modal progress loop: results, progress, cancel, and
// the windows held back meanwhile.
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include "pmwork.h"
#include "test_pm_util.h"

using namespace pmtest;

namespace {

// Runs a counting job through WinRunLongWork and checks its result, the progress text, the ways to
// cancel it and what is held back from the program's windows meanwhile. The call returns only when
// the work has ended, so a test acts during it through the observer, which looks at the progress
// window and presses keys or clicks. Counter's run, query and cancel share atomics, so they can be
// called from different threads.
constexpr ULONG UM_LATER = WM_USER + 20;
// Negative, so it cannot be mistaken for a number of files counted.
constexpr int CANCELLED = -2;

// Work that counts files until it is told to stop or has done `files` of them.
struct Counter {
  std::atomic<int64_t> done{0};
  std::atomic<bool> cancel{false};
  std::atomic<int> cancels{0};
  // At 2 ms or more a file this would take over 24 days, so a test that keeps the default has to
  // cancel.
  int64_t files = 1 << 30;
  bool sizes_known = true;  // else the work learns each file's size as it reads it

  // The three functions hold a pointer to this Counter, which must therefore outlive the LONGWORK
  // and the run.
  LONGWORK work() {
    LONGWORK w{};
    w.title = "Counting";
    w.run = [this] {
      while (done.load() < files) {
        // Looked at before each file, so a cancel takes effect after one short sleep at most and
        // the result is CANCELLED instead of the count.
        if (cancel.load()) return CANCELLED;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        done.fetch_add(1);
      }
      return static_cast<int>(done.load());
    };
    w.query = [this](WORKSTATE* s) {
      // The counter is read once and the bytes and the name follow from that copy, so they agree
      // even while the work goes on: 3 files give 12288 bytes and "file3.bin".
      s->filesDone = done.load();
      // A fixed total for the progress text, unrelated to `files`, which decides when the work
      // ends.
      s->filesTotal = 100000;
      s->bytesDone = s->filesDone * 4096;
      // A total of 0 bytes stands for sizes not known.
      s->bytesTotal = sizes_known ? s->filesTotal * 4096 : 0;
      snprintf(s->current, sizeof s->current, "file%lld.bin", static_cast<long long>(s->filesDone));
    };
    w.cancel = [this] {
      cancels.fetch_add(1);
      cancel.store(true);
    };
    return w;
  }
};

QWidget* progress_box() {
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->isVisible() && top->windowTitle() == "Counting") return top;
  return nullptr;
}

class LongWorkTest : public LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    owner_ = make(HWND_DESKTOP, 100, 100, 300, 200, 1);
    ASSERT_NE(owner_, 0u);
  }
  void TearDown() override {
    // The observers refer to local variables of the test, which are gone by now, so the observer
    // is cleared before anything else.
    pm::set_long_work_observer(nullptr);
    WinDestroyWindow(owner_);
    LayerTest::TearDown();
  }
  HWND owner_ = 0;
};

TEST_F(LongWorkTest, QuickWorkReturnsItsResultAndShowsNothing) {
  Counter c;
  c.files = 3;
  bool shown = false;
  // Remembers whether the window showed at any call; looking only after the return would miss one
  // that had come and gone.
  pm::set_long_work_observer([&] { shown = shown || pm::progress_window_shown(); });
  LONGWORK w = c.work();
  EXPECT_EQ(WinRunLongWork(owner_, &w), 3);
  EXPECT_FALSE(shown);
  EXPECT_FALSE(pm::progress_window_shown());
  EXPECT_EQ(c.cancels.load(), 0);
}

TEST_F(LongWorkTest, ProgressChangesAndTheProgramWaitsMeanwhile) {
  Counter c;
  // Posted before the work: it runs after the work, never in the middle.
  ASSERT_TRUE(WinPostMsg(owner_, UM_LATER, MPVOID, MPVOID));
  std::set<std::string> texts;
  bool keyed = false;
  pm::set_long_work_observer([&] {
    if (!pm::progress_window_shown()) return;
    if (!keyed) {
      pm::press_key(owner_, Qt::Key_A);  // held back from the program's window
      keyed = true;
    }
    texts.insert(pm::progress_window_text());
    // Three different texts prove that the progress moves; only then is the work cancelled, as it
    // would not end by itself.
    if (texts.size() >= 3) pm::click_progress_cancel();
  });
  LONGWORK w = c.work();
  EXPECT_EQ(WinRunLongWork(owner_, &w), CANCELLED);
  EXPECT_FALSE(pm::progress_window_shown());
  ASSERT_GE(texts.size(), 3u);
  const std::string& some = *texts.begin();
  EXPECT_NE(some.find(" of 100000 files, "), std::string::npos) << some;
  EXPECT_NE(some.find("\nfile"), std::string::npos) << some;
  EXPECT_TRUE(only(WM_CHAR).empty());
  // The message is still waiting after the work has returned and arrives once the queue is run.
  EXPECT_TRUE(only(UM_LATER).empty());
  pm::run_until_idle();
  EXPECT_EQ(only(UM_LATER).size(), 1u);
}

// Reading the contents of a long listing learns each file's size only when it
// opens the file: the time left then follows the files.
TEST_F(LongWorkTest, WorkOfUnknownSizesIsTimedByItsFiles) {
  Counter c;
  c.sizes_known = false;
  std::string timed;
  const auto start = std::chrono::steady_clock::now();
  pm::set_long_work_observer([&] {
    if (pm::progress_window_shown()) {
      const std::string text = pm::progress_window_text();
      if (text.find(" left") != std::string::npos) timed = text;
    }
    // Stops as soon as a text with a time left was seen. If none comes within 10 seconds the work
    // is cancelled anyway, `timed` stays empty and the checks below fail instead of the test
    // hanging.
    if (!timed.empty() || std::chrono::steady_clock::now() - start > std::chrono::seconds(10)) pm::click_progress_cancel();
  });
  LONGWORK w = c.work();
  EXPECT_EQ(WinRunLongWork(owner_, &w), CANCELLED);
  EXPECT_NE(timed.find(" of 100000 files, "), std::string::npos) << timed;
  EXPECT_NE(timed.find("/s, about "), std::string::npos) << timed;
}

TEST_F(LongWorkTest, EscapeOrCancelStopsTheWork) {
  enum How { escape_at_once, escape_in_window, cancel_button, close_window };
  for (How how : {escape_at_once, escape_in_window, cancel_button, close_window}) {
    Counter c;
    bool acted = false;
    pm::set_long_work_observer([&] {
      // The observer is called again until the work ends; this keeps each way of stopping to a
      // single action.
      if (acted) return;
      // This way does not wait for the progress window: the key goes to the owner at the
      // observer's first call.
      if (how == escape_at_once) {
        pm::press_key(owner_, Qt::Key_Escape);
        acted = true;
      } else if (pm::progress_window_shown()) {
        QWidget* box = progress_box();
        ASSERT_NE(box, nullptr);
        if (how == escape_in_window) {
          // The key goes to the widget holding the focus, or to the box itself if none does.
          QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, Qt::Key_Escape);
        } else if (how == cancel_button) {
          EXPECT_TRUE(pm::click_progress_cancel());
        } else {
          box->close();
        }
        acted = true;
      }
    });
    LONGWORK w = c.work();
    EXPECT_EQ(WinRunLongWork(owner_, &w), CANCELLED) << how;
    EXPECT_TRUE(acted) << how;
    EXPECT_GE(c.cancels.load(), 1) << how;
    EXPECT_LT(c.done.load(), c.files) << how;
  }
  // Escape and closing the progress window end the work only; the owner has to survive all four
  // rounds.
  EXPECT_TRUE(WinIsWindow(hab_, owner_));
}

// Check > Value keeps the popup menu open while it reads: Cancel still takes
// a click, not only Escape.
TEST_F(LongWorkTest, CancelTakesAClickWhileAPopupMenuIsOpen) {
  QMenu menu;
  menu.addAction("Value");
  // An open popup takes the mouse input in Qt, which is what could keep a click from reaching
  // Cancel.
  menu.popup(QPoint(20, 20));
  QApplication::processEvents();
  ASSERT_TRUE(menu.isVisible());
  Counter c;
  bool clicked = false;
  bool escaped = false;
  // Counts the observer's calls after the click. When more than 200 pass and the work still runs,
  // Escape ends it, so a click without effect shows as a failed check and not as an endless test.
  int turns = 0;
  pm::set_long_work_observer([&] {
    if (!pm::progress_window_shown() || escaped) return;
    if (!clicked) {
      EXPECT_TRUE(pm::click_progress_cancel());
      clicked = true;
    } else if (++turns > 200) {
      pm::press_key(owner_, Qt::Key_Escape);
      escaped = true;
    }
  });
  LONGWORK w = c.work();
  EXPECT_EQ(WinRunLongWork(owner_, &w), CANCELLED);
  EXPECT_TRUE(clicked);
  EXPECT_FALSE(escaped) << "the click on Cancel did nothing; only Escape stopped the work";
  menu.close();
}

}  // namespace
