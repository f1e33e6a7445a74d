#include "owned_dirs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool gone_within(const std::string& path, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (exists(path)) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// In a child that runs a thread, as the test processes do: a folder with a
// file and a shut folder inside, its path written to out; then the child
// waits for a byte on in and ends as told.
enum class End { kill, abort, quick_exit, fork_then_exit };

pid_t child_with_folder(End end, int out, int in) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  std::thread idle([] { pause(); });
  idle.detach();
  const std::string dir = owned_dirs::make("/tmp/kelmo-owned-XXXXXX");
  std::ofstream(dir + "/file") << "x";
  mkdir((dir + "/shut").c_str(), 0700);
  std::ofstream(dir + "/shut/inner") << "y";
  chmod((dir + "/shut").c_str(), 0);
  const std::string line = dir + "\n";
  if (write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(2);
  char c;
  if (read(in, &c, 1) != 1) _exit(3);
  switch (end) {
    case End::kill: raise(SIGKILL); break;
    case End::abort: {
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      std::signal(SIGABRT, SIG_DFL);
      abort();
    }
    case End::quick_exit: _exit(0);
    case End::fork_then_exit:
      // The grandchild holds the folder until a second byte comes.
      if (fork() == 0) {
        if (read(in, &c, 1) != 1) _exit(3);
        _exit(0);
      }
      _exit(0);
  }
  _exit(4);
}

TEST(OwnedDirs, AFolderGoesWhenItsProcessEndsHoweverItEnds) {
  for (const End end : {End::kill, End::abort, End::quick_exit, End::fork_then_exit}) {
    SCOPED_TRACE(static_cast<int>(end));
    int to_parent[2], to_child[2];
    ASSERT_EQ(pipe(to_parent), 0);
    ASSERT_EQ(pipe(to_child), 0);
    const pid_t pid = child_with_folder(end, to_parent[1], to_child[0]);
    ASSERT_GT(pid, 0);
    close(to_parent[1]);
    close(to_child[0]);
    std::string dir;
    char c;
    while (read(to_parent[0], &c, 1) == 1 && c != '\n') dir += c;
    close(to_parent[0]);
    ASSERT_EQ(dir.rfind("/tmp/kelmo-owned-", 0), 0u) << dir;
    EXPECT_TRUE(exists(dir + "/shut"));
    ASSERT_EQ(write(to_child[1], "1", 1), 1);
    int status = 0;
    waitpid(pid, &status, 0);
    if (end == End::fork_then_exit) {
      // The child that ended was not the last holder.
      EXPECT_FALSE(gone_within(dir, 1)) << "removed while a forked child still ran";
      ASSERT_EQ(write(to_child[1], "2", 1), 1);
    }
    close(to_child[1]);
    EXPECT_TRUE(gone_within(dir, 20)) << dir << " stayed";
  }
}

}  // namespace
