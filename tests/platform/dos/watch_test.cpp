/*
 * Checks folder watches against real folders, and the batching of changes against plain numbers. A
 * watch is opened on a path of drive D:, the change is made through the matching host path, and
 * the watch's descriptor is polled before drain tells whether nothing, a change or the end of the
 * folder was seen. Once the end is reported, the descriptor is -1 and later drains are quiet. The
 * batch tests need no files or clock: times go in through note, due tells when to deliver, and
 * delivered makes room for the next batch.
 */
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "dos_test_util.h"

namespace {

// Waits (bounded) for notifications and reads them.
dos::FolderWatch::Event wait_and_drain(dos::FolderWatch& w) {
  struct pollfd p{w.fd(), POLLIN, 0};
  // poll skips a negative descriptor and would just sit out the five seconds. After a timeout
  // drain is still called, so expecting WATCH_NONE can cost the full wait.
  if (w.fd() >= 0) poll(&p, 1, 5000);
  return w.drain();
}

class WatchTest : public dostest::DriveTest {
 protected:
  std::unique_ptr<dos::FolderWatch> watch(const std::string& rel) {
    // Starts at a value other than NO_ERROR, so the check below proves that open stored its
    // result. The pointer may still be null; callers assert it.
    APIRET rc = 99;
    auto w = dos::FolderWatch::open(std::string("D:\\") + rel, &rc);
    EXPECT_EQ(rc, NO_ERROR);
    return w;
  }
};

TEST_F(WatchTest, EntryChangesAreSeenAndQuietIsQuiet) {
  make_dir("w");
  auto w = watch("w");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->drain(), dos::FolderWatch::WATCH_NONE);
  // The order matters: a.txt is written, renamed to b.txt, made read-only and removed, each step
  // using what the one before left.
  const std::vector<std::function<void()>> changes = {
      [&] { write_file("w/a.txt", "a"); },
      [&] { std::rename(host("w/a.txt").c_str(), host("w/b.txt").c_str()); },
      [&] { chmod(host("w/b.txt").c_str(), 0444); },
      [&] { unlink(host("w/b.txt").c_str()); },
      [&] { make_dir("w/sub"); },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    changes[i]();
    EXPECT_EQ(wait_and_drain(*w), dos::FolderWatch::WATCH_CHANGED) << i;
    // The drain before must have taken everything the change raised; one change is not reported
    // twice.
    EXPECT_EQ(w->drain(), dos::FolderWatch::WATCH_NONE) << i;
  }
  // A change of the folder's own mode that leaves it readable changes no listing.
  chmod(host("w").c_str(), 0700);
  EXPECT_EQ(wait_and_drain(*w), dos::FolderWatch::WATCH_NONE);
  EXPECT_GE(w->fd(), 0);
}

// A large folder's watch is added beside the caller: changes are seen once it
// is in place, and a watch ended at once waits for it rather than racing it.
TEST_F(WatchTest, LargeFolderIsWatchedToo) {
  make_dir("big");
  struct stat st{};
  const std::string pad(200, 'x');
  // Long names make the folder itself grow quickly: at a little over 200 bytes each, some five
  // thousand reach 1 MiB where names are stored in the folder. The count limit ends the loop on
  // file systems whose folder size does not grow.
  for (int i = 0; i < 200000 && stat(host("big").c_str(), &st) == 0 && st.st_size < (1 << 20); ++i)
    write_file("big/" + pad + std::to_string(i), "");
  ASSERT_GE(st.st_size, 1 << 20);
  dos::FolderWatch::open("D:\\big", nullptr).reset();
  auto w = watch("big");
  ASSERT_TRUE(w);
  dos::FolderWatch::Event seen = dos::FolderWatch::WATCH_NONE;
  // A change made before the watch is in place goes unseen, so each round makes a new file. Fifty
  // rounds of at most 100 ms bound the waiting to about five seconds.
  for (int i = 0; i < 50 && seen == dos::FolderWatch::WATCH_NONE; ++i) {
    write_file("big/new" + std::to_string(i), "n");
    struct pollfd p{w->fd(), POLLIN, 0};
    poll(&p, 1, 100);
    seen = w->drain();
  }
  EXPECT_EQ(seen, dos::FolderWatch::WATCH_CHANGED);
}

TEST_F(WatchTest, FolderThatGoesEndsTheWatchOnce) {
  const std::vector<std::pair<const char*, std::function<void()>>> ends = {
      {"removed", [&] { rmdir(host("w").c_str()); }},
      {"renamed", [&] { std::rename(host("w").c_str(), host("w2").c_str()); }},
  };
  for (const auto& [what, end] : ends) {
    make_dir("w");
    auto w = watch("w");
    ASSERT_TRUE(w) << what;
    end();
    EXPECT_EQ(wait_and_drain(*w), dos::FolderWatch::WATCH_GONE) << what;
    EXPECT_EQ(w->fd(), -1) << what;
    EXPECT_EQ(w->drain(), dos::FolderWatch::WATCH_NONE) << what;
    // Clears the way after the rename; after the removal there is no w2 and the call fails without
    // effect.
    rmdir(host("w2").c_str());
  }
}

TEST_F(WatchTest, FolderMadeUnreadableEndsTheWatch) {
  // The child may give up root below and must still be able to make its folder here.
  chmod(root_.c_str(), 0777);
  // Root reads every folder; the folder and the watch belong to an ordinary user.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: once the user is no longer root, setgid would be refused.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
    // The child leaves by _exit, so it does not run the fixture's teardown or the remaining tests.
    // Each code names the step that failed.
    if (mkdir(host("u").c_str(), 0755) != 0) _exit(11);
    APIRET rc = 0;
    auto w = dos::FolderWatch::open("D:\\u", &rc);
    if (!w) _exit(12);
    chmod(host("u").c_str(), 0);
    auto ev = wait_and_drain(*w);
    chmod(host("u").c_str(), 0755);
    _exit(ev == dos::FolderWatch::WATCH_GONE && w->fd() == -1 ? 0 : 13);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(WatchTest, WhatCannotBeWatched) {
  write_file("file.txt", "x");
  for (const char* path : {"D:\\missing", "D:\\file.txt"}) {
    APIRET rc = NO_ERROR;
    EXPECT_FALSE(dos::FolderWatch::open(path, &rc)) << path;
    EXPECT_NE(rc, static_cast<APIRET>(NO_ERROR)) << path;
  }
}

TEST(ChangeBatchTest, DueTimes) {
  struct Case {
    const char* what;
    std::vector<int64_t> changes;
    int64_t due;
  };
  // A batch is due 200 after its last change but no later than 1000 after its first. For the
  // burst, 150 + 200 = 350; for the long one, 900 + 200 = 1100 is past 0 + 1000, so 1000 holds.
  const std::vector<Case> cases = {
      {"one change", {1000}, 1200},
      {"a short burst waits for quiet", {0, 100, 150}, 350},
      {"a long burst is cut at the limit", {0, 150, 300, 450, 600, 750, 900}, 1000},
  };
  for (const Case& c : cases) {
    dos::ChangeBatch batch;
    EXPECT_FALSE(batch.pending());
    for (int64_t t : c.changes) batch.note(t);
    EXPECT_TRUE(batch.pending()) << c.what;
    EXPECT_EQ(batch.due(), c.due) << c.what;
  }
}

TEST(ChangeBatchTest, TenThousandChangesGiveAFewDeliveries) {
  dos::ChangeBatch batch;
  int deliveries = 0;
  int64_t first_delivery = -1;
  // One change every 0.2 ms for two seconds, delivered whenever due.
  for (int i = 0; i < 10000; ++i) {
    int64_t now = i / 5;
    // Checked before the change is noted, so a change arriving at the due time opens the next
    // batch. Changes come too close together for a quiet spell: the first delivery falls at 1000,
    // the next would be due at 2000, but time ends at 1999. The batch left over is counted after
    // the loop, which makes two.
    if (batch.pending() && now >= batch.due()) {
      ++deliveries;
      if (first_delivery < 0) first_delivery = now;
      batch.delivered();
    }
    batch.note(now);
  }
  if (batch.pending()) ++deliveries;
  EXPECT_GE(deliveries, 2);
  EXPECT_LE(deliveries, 3);
  EXPECT_GE(first_delivery, 200);
  EXPECT_LE(first_delivery, 1000);
}

}  // namespace
