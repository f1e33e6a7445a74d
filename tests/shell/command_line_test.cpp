// The command line. Cases that end before any window run the real program as a
// child process; cases that open the window run the start-up in-process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "../../src/resources/ids.h"
#include "../../src/resources/refusals.h"
#include "shell_fixture.h"

namespace {

using shell_test::ShellRunTest;
using shell_test::StartDirTest;

struct ChildResult {
  int status = -1;  // exit status, or -1 when it did not exit by itself
  std::string err;
};

// Runs the built program in dir with HOME there too; kills it after the timeout.
ChildResult run_program(const std::string& dir, const std::vector<std::string>& args, int timeout_ms = 20000) {
  ChildResult result;
  int pipefd[2];
  if (pipe(pipefd) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipefd[0]);
    dup2(pipefd[1], 2);
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("HOME", dir.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("HELP");
    std::vector<std::string> words{KELMO_EXE};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execv(KELMO_EXE, argv.data());
    _exit(127);
  }
  close(pipefd[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{pipefd[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = read(pipefd[0], buf, sizeof buf);
    if (n <= 0) break;
    result.err.append(buf, static_cast<size_t>(n));
  }
  close(pipefd[0]);
  int wstatus = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &wstatus, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      return result;  // it kept running: a window was up
    }
    usleep(10000);
  }
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  return result;
}

const char Usage[] =
    "usage: kelmo [-h|--help] [-v|--verbose] [-V|--version] [--report]\n"
    "             [--on <value>] [--subfolders] [leftdir] [rightdir]\n";
// -h adds one line for each option it shows.
const std::string Help = std::string(Usage) +
                         "  -h, --help        print this help and exit\n"
                         "  -v, --verbose     accepted; changes nothing\n"
                         "  -V, --version     print the version and exit\n"
                         "  --report          print the files of leftdir and rightdir that are not the\n"
                         "                    same, without a window; exit 0 all same, 1 some differ, 2 trouble\n"
                         "  --on=WORDS        what --report compares: name,date,size,crc (name,date,size)\n"
                         "  --subfolders      --report compares every file below both folders\n"
                         "  leftdir rightdir  the folders of the left and the right pane\n";

struct EarlyEndCase {
  std::vector<std::string> args;
  int status;
  std::string err;
};

using CommandLineProgramTest = StartDirTest;

TEST_F(CommandLineProgramTest, EndsBeforeAnyWindowWithStatusAndDiagnostics) {
  const EarlyEndCase cases[] = {
      // A word that begins with "/" and names no host folder ends the program at once.
      {{"/x"}, 0, ""},
      {{"/no-such-folder-of-kelmo"}, 0, ""},
      {{"/x", "-q"}, 0, ""},
      {{"/etc/hostname"}, 0, ""},
      {{"-h"}, 0, Help},
      {{"-?"}, 0, Help},
      {{"--help"}, 0, Help},
      {{"--help", "C:\\A"}, 0, Help},
      {{"-v", "-h", "C:\\A"}, 0, Help},
      {{"-q"}, 8, std::string("kelmo: unknown option -q.\n") + Usage},
      {{"-x"}, 8, std::string("kelmo: argument required for -x option.\n") + Usage},
      {{"-x", "-v"}, 8, std::string("kelmo: argument required for -x option.\n") + Usage},
      {{"--debug"}, 8, std::string("kelmo: argument required for --debug option.\n") + Usage},
      {{"--he"}, 8, std::string("kelmo: ambiguous option --he.\n") + Usage},
      {{"--quux", "C:\\A"}, 8, std::string("kelmo: unknown option --quux.\n") + Usage},
      // The fallback to a keyword is silent: only the usage line appears.
      {{"-debug"}, 8, Usage},
  };
  for (const EarlyEndCase& c : cases) {
    std::string label;
    for (const std::string& a : c.args) label += a + " ";
    SCOPED_TRACE(label);
    const ChildResult r = run_program(dir_, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    // Nothing was created: no profile in the start directory.
    EXPECT_FALSE(shell_test::file_exists(ini_path()));
  }
}

// Window cases: the start-up runs in this process.
struct WindowCase {
  std::vector<std::string> args;
  int32_t left_drive;
  const char* left;
  int32_t right_drive;
  const char* right;
};

using CommandLineWindowTest = ShellRunTest;

TEST_F(CommandLineWindowTest, DirectoriesAndAcceptedOptions) {
  // A profile here is where a run would save.
  keep_profile_here();
  const WindowCase cases[] = {
      {{"-v"}, 0, "", 0, ""},
      {{"C:\\A", "D:\\B", "E:\\C"}, 3, "C:\\A", 4, "D:\\B"},
      // Options end at the first directory.
      {{"C:\\A", "-v"}, 3, "C:\\A", '-' - 64, "-v"},
      {{"--", "-v"}, '-' - 64, "-v", 0, ""},
      // No case conversion: c gives 99 - 64.
      {{"c:\\a"}, 35, "c:\\a", 0, ""},
      {{"-x", "5", "C:\\A"}, 3, "C:\\A", 0, ""},
      {{"-x5"}, 0, "", 0, ""},
      {{"--debug=5"}, 0, "", 0, ""},
      {{"--debug:5", "-v"}, 0, "", 0, ""},
      {{"-vx5", "D:\\"}, 4, "D:\\", 0, ""},
      // Host folders as a host user types them fill the slots in drive form.
      {{"/tmp", "/"}, 3, "C:\\tmp", 3, "C:\\"},
      {{"-v", "/usr/", "/no-such-folder-of-kelmo"}, 3, "C:\\usr", '/' - 64, "/no-such-folder-of-kelmo"},
  };
  for (const WindowCase& c : cases) {
    std::string label;
    for (const std::string& a : c.args) label += a + " ";
    SCOPED_TRACE(label);
    testing::internal::CaptureStderr();
    ASSERT_EQ(start(c.args), 1);
    // No diagnostic of the command line (the toolkit may speak for itself).
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("usage:"), std::string::npos) << err;
    EXPECT_EQ(err.find("kelmo:"), std::string::npos) << err;
    EXPECT_NE(MainFrame, 0u);
    EXPECT_TRUE(WinIsWindowVisible(MainFrame));
    EXPECT_TRUE(ArgumentsGiven);
    EXPECT_EQ(PathSlots[SIDE_LEFT].drive, c.left_drive);
    EXPECT_STREQ(PathSlots[SIDE_LEFT].path, c.left);
    EXPECT_EQ(PathSlots[SIDE_RIGHT].drive, c.right_drive);
    EXPECT_STREQ(PathSlots[SIDE_RIGHT].path, c.right);
    // Every slot's directory part starts behind the drive.
    for (const PathSlot& slot : PathSlots) EXPECT_EQ(slot.dir, slot.path + 2);
    quit();
    // An argument of any kind means nothing is saved at exit.
    std::vector<unsigned char> bytes;
    EXPECT_FALSE(read_data("WINPOS", &bytes));
    EXPECT_FALSE(read_data("FONT", &bytes));
  }
}

// A host folder on the command line that does not exist is said beside its
// box, as when it is typed there and confirmed; the box keeps the text. (A
// first word beginning with "/" ends the program instead, as above.)
TEST_F(CommandLineWindowTest, AFolderThatDoesNotExistIsSaidBesideItsBox) {
  const std::string missing = dir_ + "/no-such-folder";
  struct Case {
    std::vector<std::string> args;
    int side;
  };
  const Case cases[] = {{{"--", missing}, SIDE_LEFT}, {{dir_, missing}, SIDE_RIGHT}, {{"-v", missing, dir_}, SIDE_LEFT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ASSERT_EQ(start(c.args), 1);
    char expected[600];
    refusal_text(expected, sizeof expected, REFUSAL_NO_FOLDER, nullptr, missing.c_str());
    EXPECT_EQ(pm::balloon_text(), expected);
    const HWND box = WinWindowFromID(MainClient, c.side == SIDE_LEFT ? ID_DIRBOX_LEFT : ID_DIRBOX_RIGHT);
    EXPECT_EQ(pm::balloon_near(), box);
    char text[300] = "";
    WinQueryWindowText(WinWindowFromID(box, CBID_EDIT), sizeof text, text);
    EXPECT_EQ(std::string(text), missing);
    quit();
  }
  // An existing folder on both sides says nothing.
  ASSERT_EQ(start({dir_, dir_}), 1);
  EXPECT_EQ(pm::balloon_text(), "");
}

TEST_F(CommandLineWindowTest, StartDirectoryIsRecordedInUpperCase) {
  ASSERT_EQ(start({}), 1);
  const std::string expected = [this] {
    std::string s = dos::drive_path(dir_);
    for (char& ch : s) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    return s;
  }();
  EXPECT_STREQ(PathSlots[0].path, expected.c_str());
  EXPECT_STREQ(PathSlots[1].path, expected.c_str());
  EXPECT_EQ(PathSlots[0].drive, 3);
  EXPECT_EQ(PathSlots[1].drive, 3);
  EXPECT_FALSE(ArgumentsGiven);
  // Save Options stays available without arguments.
  HWND menu = WinWindowFromID(MainFrame, FID_MENU);
  WinSendMsg(MainClient, WM_INITMENU, MPFROMSHORT(IDM_DIRECTORIES), MPFROMHWND(menu));
  const ULONG attr = LONGFROMMR(
      WinSendMsg(menu, MM_QUERYITEMATTR, MPFROM2SHORT(IDM_SAVE_OPTIONS, TRUE), MPFROMSHORT(MIA_DISABLED)));
  EXPECT_EQ(attr & MIA_DISABLED, 0u);
}

TEST_F(CommandLineWindowTest, VerboseDisablesSaveOptionsAndSavesNothing) {
  write_text("LDIR", "C:\\FROM\\PROFILE");
  const std::string before = shell_test::read_file(ini_path());
  ASSERT_EQ(start({"-v"}), 1);
  // A flag is no directory: the left side comes from the profile.
  EXPECT_STREQ(PathSlots[SIDE_LEFT].path, "C:\\FROM\\PROFILE");
  HWND menu = WinWindowFromID(MainFrame, FID_MENU);
  WinSendMsg(MainClient, WM_INITMENU, MPFROMSHORT(IDM_DIRECTORIES), MPFROMHWND(menu));
  const ULONG attr = LONGFROMMR(
      WinSendMsg(menu, MM_QUERYITEMATTR, MPFROM2SHORT(IDM_SAVE_OPTIONS, TRUE), MPFROMSHORT(MIA_DISABLED)));
  EXPECT_EQ(attr & MIA_DISABLED, static_cast<ULONG>(MIA_DISABLED));
  quit();
  EXPECT_EQ(shell_test::read_file(ini_path()), before);
}

// When the window system cannot start, the program only beeps.
[[noreturn]] void start_without_window_system() {
  // A plain core application leaves no room for the window system.
  static int argc = 1;
  static char arg0[] = "kelmo";
  static char* argv0[] = {arg0, nullptr};
  new QCoreApplication(argc, argv0);
  char name[] = "kelmo";
  char* argv[] = {name, nullptr};
  dos::clear_beep_log();
  const int status = kelmo_main(1, argv);
  const auto& beeps = dos::beep_log();
  const bool beeped = beeps.size() == 1 && beeps[0].frequency == 60 && beeps[0].duration == 100;
  std::exit(beeped ? status : 99);
}

TEST(ShellDeathTest, WindowSystemFailureBeepsAndEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(start_without_window_system(), testing::ExitedWithCode(8), "");
}

}  // namespace
