// One version everywhere: --version and the product information dialog say
// the project's version.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "../../src/resources/ids.h"
#include "shell_fixture.h"

namespace {

struct Outcome {
  std::string out;
  int status = -1;
};

// The program's standard output with its standard error thrown away, or kept
// after it when both are wanted.
Outcome run_program(const std::string& args, bool with_stderr) {
  const std::string line = std::string("cd /tmp && QT_QPA_PLATFORM=offscreen '") + KELMO_EXE + "' " + args +
                           (with_stderr ? " 2>&1" : " 2>/dev/null");
  Outcome r;
  FILE* pipe = popen(line.c_str(), "r");
  if (!pipe) return r;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, n);
  const int status = pclose(pipe);
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

TEST(Version, PrintedAsOneLineAndNothingElse) {
  for (const char* args : {"--version", "-V", "-v --version", "--version /no-such-folder-of-kelmo"}) {
    SCOPED_TRACE(args);
    const Outcome r = run_program(args, true);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("kelmo ") + KELMO_PROJECT_VERSION + "\n");
  }
  // The line goes to standard output.
  EXPECT_EQ(run_program("--version", false).out, std::string("kelmo ") + KELMO_PROJECT_VERSION + "\n");
}

using VersionRunTest = shell_test::ShellRunTest;

TEST_F(VersionRunTest, ProductInformationShowsTheSameVersion) {
  ASSERT_EQ(start({}), 1);
  std::string line;
  pm::set_dialog_handler([&](HWND dialog) {
    char text[100] = {0};
    WinQueryWindowText(WinWindowFromID(dialog, ID_DLG_LINE3), sizeof text, text);
    line = text;
    WinDismissDlg(dialog, DID_OK);
  });
  command(IDM_PRODUCT_INFO);
  pm::set_dialog_handler(nullptr);
  EXPECT_EQ(line, std::string("Version ") + KELMO_PROJECT_VERSION + ",");
  quit();
}

}  // namespace
