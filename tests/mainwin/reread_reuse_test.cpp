// A shown folder re-read after a change on the disk, with "on crc" on, reads
// the contents of the changed files only: the others keep the CRC the listing
// held (marked here in the listing, so a CRC taken over shows as the mark).
#include <chrono>
#include <functional>
#include <thread>

#include "main_window_fixture.h"

namespace mwtest {
namespace {

class RereadReuse : public MainWindowTest {
 protected:
  static bool wait_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      pm::run_until_idle();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
};

TEST_F(RereadReuse, TheWatchReadsOnlyTheChangedFile) {
  write_file("e/A/kept.txt", "kept contents");
  write_file("e/A/changed.txt", "before");
  compare_flags = COMPARE_NAME | COMPARE_CRC;
  enter_directory(SIDE_LEFT, "E:\\A");
  DirRecord* dir = MainWin.shown[SIDE_LEFT];
  ASSERT_NE(dir, nullptr);
  for (FileNode* n = dir->files; n; n = n->next) snprintf(n->crc, sizeof n->crc, "11111111");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  write_file("e/A/changed.txt", "after!");  // same size and time: only the change time is new
  uint32_t crc = 0;
  crc32_accumulate(&crc, "after!", 6);
  char text[CRC_TEXT_SIZE];
  snprintf(text, sizeof text, "%08x", crc);
  EXPECT_TRUE(wait_until([&] {
    PaneRecord* r = record_named(cnr(SIDE_LEFT), "changed.txt");
    return r && strcmp(r->crc_buf, text) == 0;
  }));
  EXPECT_STREQ(record_named(cnr(SIDE_LEFT), "kept.txt")->crc_buf, "11111111");
}

}  // namespace
}  // namespace mwtest
