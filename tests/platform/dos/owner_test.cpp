// The services with state of the layer belong to one thread at a time: a
// worker may use them only while it holds them, and a debug build stops any
// other caller.
#include <thread>

#include "dos_test_util.h"

namespace {

using dostest::DriveTest;

using OwnerTest = DriveTest;

APIRET current_disk() {
  ULONG disk = 0, map = 0;
  return DosQueryCurrentDisk(&disk, &map);
}

TEST_F(OwnerTest, AWorkerHoldingTheServicesMayUseThemAndGivesThemBack) {
  dos::claim_services();
  APIRET seen = 1;
  std::thread worker([&] {
    const std::thread::id before = dos::take_services();
    seen = DosSetCurrentDir("D:\\");
    dos::give_back_services(before);
  });
  worker.join();
  EXPECT_EQ(seen, NO_ERROR);
  EXPECT_EQ(current_disk(), NO_ERROR);
  dos::give_back_services(std::thread::id());
}

#ifndef NDEBUG
// Without a drive of the test's own: each dying child runs the test from its
// start, and a folder made there would outlive it.
TEST(OwnerDeathTest, ACallFromAThreadThatDoesNotHoldThemStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  dos::claim_services();
  for (const auto& call : {+[] { current_disk(); }, +[] {
         HDIR search = HDIR_CREATE;
         FILEFINDBUF3 found{};
         ULONG count = 1;
         DosFindFirst("D:\\*", &search, FILE_NORMAL, &found, sizeof found, &count, FIL_STANDARD);
       }}) {
    EXPECT_DEATH(std::thread(call).join(), "does not own the base services");
  }
  dos::give_back_services(std::thread::id());
}
#endif

}  // namespace
