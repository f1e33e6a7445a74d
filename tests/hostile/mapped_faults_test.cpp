// Contents read through a mapping of a file that shrinks meanwhile: the
// guarded read fails and the program goes on; any other fault still ends the
// process, or reaches the handler the program had before.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <vector>

#include "dir_files.h"
#include "hostile_util.h"

namespace {

using hostile::Drive;

constexpr size_t kPage = 4096;

struct Cut {
  const dos::ReadOnlyFile* file;
  std::string host;
  const unsigned char* bytes;
  size_t count;
  unsigned sum;
};

// Cuts the file to one page, then reads the whole mapping as it was.
void cut_then_read(void* context) {
  auto* c = static_cast<Cut*>(context);
  if (truncate(c->host.c_str(), kPage) != 0) return;
  for (size_t i = 0; i < c->count; i += 64) c->sum += c->bytes[i];
}

void read_all(void* context) {
  auto* c = static_cast<Cut*>(context);
  for (size_t i = 0; i < c->count; ++i) c->sum += c->bytes[i];
}

TEST(MappedFaults, AFileCutShortUnderTheReadingFailsTheReadOnEveryThread) {
  Drive drive;
  ASSERT_TRUE(drive.ok());
  auto run = [&](int k) {
    const std::string name = "f" + std::to_string(k);
    ASSERT_TRUE(hostile::put(drive.host(name), std::string(8 * kPage, 'a')));
    dos::ReadOnlyFile file;
    ASSERT_EQ(file.open(nullptr, ("H:\\" + name).c_str()), static_cast<APIRET>(NO_ERROR));
    const unsigned char* map = file.map(8 * kPage);
    ASSERT_NE(map, nullptr);
    Cut cut{&file, drive.host(name), map, 8 * kPage, 0};
    EXPECT_FALSE(dos::read_guarded(map, 8 * kPage, cut_then_read, &cut));
    // The guard serves again, and the page still there reads.
    Cut first{&file, drive.host(name), map, kPage, 0};
    EXPECT_TRUE(dos::read_guarded(map, kPage, read_all, &first));
    EXPECT_EQ(first.sum, kPage * 'a');
    EXPECT_FALSE(file.prefault(map, 8 * kPage));
  };
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) threads.emplace_back(run, k);
  for (std::thread& t : threads) t.join();
}

// Maps a file, cuts it short and reads past its new end outside any guard
// (with a guard active over other bytes on this thread when asked). The file
// is removed as soon as it is open, so the ended process leaves nothing.
void fault_outside_the_guard(bool inside_another_guard) {
  char host[] = "/tmp/kelmo-fault-XXXXXX";
  const int fd = mkstemp(host);
  if (fd < 0) _exit(3);
  const std::string bytes(4 * kPage, 'b');
  dos::ReadOnlyFile file;
  const bool opened = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                      file.open(nullptr, dos::drive_path(host).c_str()) == NO_ERROR;
  unlink(host);
  if (!opened) _exit(4);
  const unsigned char* map = file.map(4 * kPage);
  if (!map || ftruncate(fd, 0) != 0) _exit(5);
  static const unsigned char* target;
  target = map + 3 * kPage;
  static unsigned char other[64];
  auto touch = [](void*) { (void)*static_cast<const volatile unsigned char*>(target); };
  if (inside_another_guard) {
    dos::read_guarded(other, sizeof other, touch, nullptr);
  } else {
    dos::read_guarded(other, sizeof other, [](void*) {}, nullptr);
    touch(nullptr);
  }
  _exit(0);
}

// Each in a fresh process, so the guard is installed there for the first time.
TEST(MappedFaultsDeathTest, AFaultOutsideTheGuardStillEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(fault_outside_the_guard(false), ::testing::KilledBySignal(SIGBUS), "");
  EXPECT_EXIT(fault_outside_the_guard(true), ::testing::KilledBySignal(SIGBUS), "");
}

void leave_with_42(int) { _exit(42); }

TEST(MappedFaultsDeathTest, AFaultOutsideTheGuardReachesTheProgramsOwnHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        struct sigaction own {};
        own.sa_handler = leave_with_42;
        sigemptyset(&own.sa_mask);
        sigaction(SIGBUS, &own, nullptr);
        fault_outside_the_guard(false);
      },
      ::testing::ExitedWithCode(42), "");
}

}  // namespace
