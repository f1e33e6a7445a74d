// A process asked to end (SIGTERM, SIGINT, SIGHUP) while it copies: the copy
// stops, its temporary file goes, the source stays whole and no target appears.
#include <poll.h>
#include <cstring>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dos_test_util.h"

namespace {

int ReadyFd = -1;

// Runs in the child: the copy's contents are written; it tells the parent and
// waits (at most ten seconds) for the signal.
void wait_for_signal() {
  const char ready = 'r';
  if (write(ReadyFd, &ready, 1) != 1) _exit(3);
  for (int i = 0; i < 1000 && !dos::stop_requested(); ++i) usleep(10000);
}

class StopTest : public dostest::DriveTest {};

TEST_F(StopTest, AnEndingSignalDuringACopyLeavesNoTemporaryFile) {
  const std::string contents(16 << 20, 'k');
  write_file("big.bin", contents);
  make_dir("to");
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const std::string source = std::string(1, letter_) + ":\\big.bin";
    const std::string target = std::string(1, letter_) + ":\\to\\big.bin";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      ReadyFd = ready[1];
      if (!dos::stop_on_signals(-1)) _exit(4);
      dos::set_copy_rename_hook(wait_for_signal);
      const APIRET rc = DosCopy(source.c_str(), target.c_str(), 0);
      _exit(rc == ERROR_INTERRUPT ? 0 : 1);
    }
    close(ready[1]);
    pollfd p{ready[0], POLLIN, 0};
    const bool copying = poll(&p, 1, 20000) == 1;
    close(ready[0]);
    EXPECT_TRUE(copying) << "the child never reached the end of its copy";
    // The temporary file is there while the copy waits.
    EXPECT_EQ(list("to").size(), 1u);
    kill(child, sig);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    EXPECT_EQ(list("to"), std::vector<std::string>{});
    EXPECT_EQ(read_file("big.bin"), contents);
  }
}

}  // namespace
