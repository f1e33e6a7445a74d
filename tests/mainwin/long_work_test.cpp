// Long work behind the progress loop: scans with CRCs, copies, moves and
// deletes give what the same commands give run on the window thread, cancel
// leaves nothing half-done, and switching "on crc" on fills the column.
#include <sys/stat.h>

#include <atomic>
#include <map>
#include <random>
#include <thread>

#include "../../src/model/scan_seams.h"
#include "main_window_fixture.h"

namespace mwtest {
namespace {

class LongWork : public MainWindowTest {
 protected:
  void TearDown() override {
    pm::set_long_work_inline(false);
    pm::set_long_work_observer(nullptr);
    pm::set_progress_delay(-1);
    scan_set_listing_hook(nullptr, nullptr);
    dos::set_copy_rename_hook(nullptr);
    MainWindowTest::TearDown();
  }
  void act(int side, ULONG message) {
    WinSendMsg(pane(side), message, MPVOID, MPVOID);
    pm::run_until_idle();
  }
  void crc_on() {
    if (!(compare_flags & COMPARE_CRC)) choose(IDM_COMPARE_CRC);
  }

  // Everything the user and the disk can tell: both panes' records, both
  // listings, and every file below e/ with its bytes, mode and time.
  std::string snapshot() {
    std::ostringstream out;
    for (int side : {SIDE_LEFT, SIDE_RIGHT}) {
      out << "pane " << side << "\n";
      for (PaneRecord* r : records(cnr(side))) {
        // The header's date is the time the listing was read.
        const bool header = strcmp(r->name, ".") == 0;
        out << " " << r->name << " " << r->crc_buf << " " << (header ? "" : r->date_buf) << " " << int(r->status) << " "
            << (r->icon ? 1 : 0) << "\n";
      }
    }
    for (DirRecord* d = DirRing.next; d != &DirRing; d = d->next) {
      out << "listing " << d->path << " crc " << int(d->has_crc) << " changed " << int(d->changed) << " partner "
          << d->partner << "\n";
      for (FileNode* n = d->files; n; n = n->next) {
        out << " " << n->name << " " << n->size << " " << n->mtime << " " << n->crc << " " << int(n->status) << "\n";
      }
    }
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(host("e"))) {
      struct stat st {};
      lstat(e.path().c_str(), &st);
      std::string rel = e.path().string().substr(root_.size());
      // A folder's own time is the time of the last change in it, whichever run.
      files[rel] = e.is_regular_file()
                       ? std::to_string(st.st_mode) + " " + std::to_string(st.st_mtime) + " " + read_file(rel.substr(1))
                       : std::to_string(st.st_mode);
    }
    for (const auto& [name, what] : files) out << name << " " << what.size() << " " << std::hash<std::string>()(what) << "\n";
    return out.str();
  }

  // A road through the commands that run long work.
  void road() {
    std::mt19937 random(7);
    std::string big(2 * 1024 * 1024 + 3, '\0');
    for (char& c : big) c = static_cast<char>(random());
    write_file("e/A/big.bin", big);
    write_file("e/A/same.txt", "hello");
    write_file("e/A/size.txt", "12345");
    write_file("e/A/only.txt", "x");
    write_file("e/A/gone.txt", "to be deleted");
    write_file("e/B/same.txt", "hello");
    write_file("e/B/size.txt", "123");
    write_file("e/B/moving.txt", "on the move");
    chmod(host("e/A/size.txt").c_str(), 0640);
    enter_directory(SIDE_LEFT, "E:\\A");
    crc_on();
    enter_directory(SIDE_RIGHT, "E:\\B");
    choose(IDM_COMPARE_LEFT);
    select(SIDE_LEFT, "big.bin");
    select(SIDE_LEFT, "only.txt");
    act(SIDE_LEFT, UM_COPYSELECTED);
    choose(IDM_COMPARE_RIGHT);
    select(SIDE_RIGHT, "moving.txt");
    act(SIDE_RIGHT, UM_MOVESELECTED);
    select(SIDE_LEFT, "gone.txt");
    act(SIDE_LEFT, UM_DELETESELECTED);
    // A copy that fails on its second file (size.txt exists there).
    select(SIDE_LEFT, "same.txt");
    select(SIDE_LEFT, "size.txt");
    act(SIDE_LEFT, UM_COPYSELECTED);
    choose(IDM_COMPARE_CRC);
    choose(IDM_COMPARE_CRC);
    choose(IDM_COMPARE_LEFT);
  }
};

TEST_F(LongWork, WorkerThreadGivesWhatTheWindowThreadGives) {
  road();
  const std::string threaded = snapshot();
  const auto threaded_beeps = dos::beep_log().size();
  TearDown();
  SetUp();
  pm::set_long_work_inline(true);
  road();
  EXPECT_EQ(snapshot(), threaded);
  EXPECT_EQ(dos::beep_log().size(), threaded_beeps);
  // The road did reach its files.
  EXPECT_EQ(read_file("e/B/only.txt"), "x");
  EXPECT_EQ(read_file("e/A/moving.txt"), "on the move");
  EXPECT_FALSE(std::filesystem::exists(host("e/A/gone.txt")));
}

std::atomic<int> renames{0};
std::atomic<bool> escaped{false};

// The second file of a copy waits before its rename until Escape was pressed.
TEST_F(LongWork, CancelledCopyKeepsTheFilesDoneAndNothingHalfDone) {
  write_file("e/A/a1.txt", "first");
  write_file("e/A/a2.txt", "second");
  write_file("e/A/a3.txt", "third");
  enter_directory(SIDE_LEFT, "E:\\A");
  std::filesystem::create_directories(host("e/B"));
  enter_directory(SIDE_RIGHT, "E:\\B");
  renames = 0;
  escaped = false;
  dos::set_copy_rename_hook([] {
    if (++renames == 2) {
      while (!escaped) std::this_thread::yield();
    }
  });
  pm::set_long_work_observer([this] {
    if (renames >= 2 && !escaped) {
      pm::press_key(frame_, 0x01000000);  // Escape
      escaped = true;
    }
  });
  for (const char* name : {"a1.txt", "a2.txt", "a3.txt"}) select(SIDE_LEFT, name);
  act(SIDE_LEFT, UM_COPYSELECTED);
  EXPECT_TRUE(escaped);
  EXPECT_FALSE(beeped());
  EXPECT_EQ(read_file("e/B/a1.txt"), "first");
  std::vector<std::string> left_on_disk;
  for (const auto& e : std::filesystem::directory_iterator(host("e/B"))) left_on_disk.push_back(e.path().filename());
  EXPECT_EQ(left_on_disk, std::vector<std::string>{"a1.txt"});
  EXPECT_EQ(names(cnr(SIDE_RIGHT)), (std::vector<std::string>{".", "a1.txt"}));
  EXPECT_EQ(names(cnr(SIDE_LEFT)), (std::vector<std::string>{".", "a1.txt", "a2.txt", "a3.txt"}));
}

// The scan waits after listing the folder until Escape was pressed.
TEST_F(LongWork, CancelledLoadWithCrcShowsNoUnreadListing) {
  write_file("e/A/a.txt", "contents");
  write_file("e/B/b.txt", "other");
  enter_directory(SIDE_RIGHT, "E:\\B");
  crc_on();
  escaped = false;
  scan_set_between_passes_hook(
      [](void*) {
        while (!escaped) std::this_thread::yield();
      },
      nullptr);
  pm::set_long_work_observer([this] {
    if (!escaped) {
      pm::press_key(frame_, 0x01000000);  // Escape
      escaped = true;
    }
  });
  enter_directory(SIDE_LEFT, "E:\\A");
  scan_set_between_passes_hook(nullptr, nullptr);
  EXPECT_TRUE(escaped);
  EXPECT_TRUE(names(cnr(SIDE_LEFT)).empty());
  EXPECT_EQ(PathSlots[SIDE_LEFT].drive, 0);
  EXPECT_EQ(find_dir(&DirRing, "E:\\A"), nullptr);
  EXPECT_FALSE(beeped());
  // The right side is untouched, and the folder loads in full next time.
  EXPECT_EQ(names(cnr(SIDE_RIGHT)), (std::vector<std::string>{".", "b.txt"}));
  enter_directory(SIDE_LEFT, "E:\\A");
  ASSERT_NE(record_named(cnr(SIDE_LEFT), "a.txt"), nullptr);
  EXPECT_STREQ(record_named(cnr(SIDE_LEFT), "a.txt")->crc_buf, "b4fa1177");
}

// The listing waits after 512 entries until the progress window has said so
// (or Escape was pressed), so the window is seen while the listing is read.
TEST_F(LongWork, ALongListingCountsItsFilesAndCanBeCancelled) {
  for (int i = 0; i < 600; ++i) write_file("e/M/f" + std::to_string(1000 + i), "");
  pm::set_progress_delay(0);
  struct Watch {
    std::atomic<bool> seen{false};
    std::atomic<bool> escape{false};
  } watch;
  scan_set_listing_hook(
      [](void* context, long listed) {
        auto* w = static_cast<Watch*>(context);
        if (listed != 512) return;
        for (int i = 0; i < 10000 && !w->seen; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      },
      &watch);
  pm::set_long_work_observer([&] {
    if (watch.seen || !pm::progress_window_shown()) return;
    if (pm::progress_window_text().find("512 files") == std::string::npos) return;
    if (watch.escape) pm::press_key(frame_, 0x01000000);  // Escape
    watch.seen = true;
  });
  for (bool escape : {true, false}) {
    SCOPED_TRACE(escape ? "Escape" : "to the end");
    watch.seen = false;
    watch.escape = escape;
    enter_directory(SIDE_LEFT, "E:\\M");
    EXPECT_TRUE(watch.seen);
    EXPECT_FALSE(pm::progress_window_shown());
    EXPECT_EQ(names(cnr(SIDE_LEFT)).size(), escape ? 0u : 601u);
    EXPECT_EQ(find_dir(&DirRing, "E:\\M") == nullptr, escape);
    EXPECT_FALSE(beeped());
  }
}

TEST_F(LongWork, SwitchingCrcOnFillsTheShownColumns) {
  write_file("e/A/same.txt", "hello");
  write_file("e/A/empty.txt", "");
  enter_directory(SIDE_LEFT, "E:\\A");
  enter_directory(SIDE_RIGHT, "E:\\A");
  ASSERT_STREQ(record_named(cnr(SIDE_LEFT), "same.txt")->crc_buf, "00000000");
  choose(IDM_COMPARE_CRC);
  for (int side : {SIDE_LEFT, SIDE_RIGHT}) {
    EXPECT_STREQ(record_named(cnr(side), "same.txt")->crc_buf, "3610a686") << side;
    EXPECT_STREQ(record_named(cnr(side), "empty.txt")->crc_buf, "00000000") << side;
  }
  EXPECT_TRUE(find_dir(&DirRing, "E:\\A")->has_crc);
  EXPECT_FALSE(beeped());
}

}  // namespace
}  // namespace mwtest
