// Where the profile lives, that a run saving nothing leaves none, and how the
// folders kept in it come back: host paths with their case, older upper-cased
// drive paths matched without case unless that is ambiguous; and host folders
// on the command line shown at once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../../src/resources/ids.h"
#include "../../src/resources/refusals.h"
#include "shell_fixture.h"

namespace {

using shell_test::file_exists;

class ProfilePlace : public shell_test::ShellRunTest {
 protected:
  void SetUp() override {
    ShellRunTest::SetUp();
    const char* home = getenv("HOME");
    home_ = home ? home : "";
  }
  void TearDown() override {
    ShellRunTest::TearDown();
    if (!home_.empty()) setenv("HOME", home_.c_str(), 1);
  }

  static HWND box(int side) { return WinWindowFromID(MainClient, side == SIDE_LEFT ? ID_DIRBOX_LEFT : ID_DIRBOX_RIGHT); }
  static std::string box_text(int side) {
    char text[300] = "";
    WinQueryWindowText(box(side), sizeof text, text);
    return text;
  }
  static void confirm(int side, const std::string& text) {
    WinSetWindowText(WinWindowFromID(box(side), CBID_EDIT), text.c_str());
    WinSendMsg(MainClient, WM_CONTROL, MPFROM2SHORT(side == SIDE_LEFT ? ID_DIRBOX_LEFT : ID_DIRBOX_RIGHT, CBN_ENTER),
               MPFROMHWND(box(side)));
    pm::run_until_idle();
  }
  // The names a pane lists, the header record excluded.
  static std::vector<std::string> listed(int side) {
    HWND pane = WinWindowFromID(MainFrame, side == SIDE_LEFT ? ID_PANE_LEFT : ID_PANE_RIGHT);
    HWND container = WinWindowFromID(pane, FID_CLIENT);
    std::vector<std::string> names;
    for (auto* r = static_cast<PRECORDCORE>(
             PVOIDFROMMR(WinSendMsg(container, CM_QUERYRECORD, MPVOID, MPFROM2SHORT(CMA_FIRST, 0))));
         r && r != reinterpret_cast<PRECORDCORE>(-1);
         r = static_cast<PRECORDCORE>(
             PVOIDFROMMR(WinSendMsg(container, CM_QUERYRECORD, MPFROMP(r), MPFROM2SHORT(CMA_NEXT, 0))))) {
      if (r->pszText && std::string(r->pszText) != ".") names.push_back(r->pszText);
    }
    return names;
  }
  void make(const std::string& relative, const char* file = nullptr) {
    std::filesystem::create_directories(dir_ + "/" + relative);
    if (file) std::ofstream(dir_ + "/" + relative + "/" + file) << file;
  }
  static std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
  }

  std::string home_;
};

TEST_F(ProfilePlace, WithoutOneInTheStartFolderItGoesToTheConfigFolder) {
  // XDG_CONFIG_HOME as the fixture set it, then ~/.config without it.
  for (bool xdg : {true, false}) {
    SCOPED_TRACE(xdg ? "XDG_CONFIG_HOME" : "HOME");
    const std::string home = dir_ + "/home";
    std::filesystem::remove_all(home);
    std::filesystem::remove_all(dir_ + "/config");
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    if (!xdg) unsetenv("XDG_CONFIG_HOME");
    const std::string place = xdg ? xdg_ini_path() : home + "/.config/kelmo/KELMO.INI";

    ASSERT_EQ(start({}), 1);
    EXPECT_FALSE(file_exists(place)) << "reading made a profile";
    quit();
    EXPECT_TRUE(file_exists(place));
    EXPECT_FALSE(file_exists(ini_path()));
    struct stat st;
    ASSERT_EQ(stat((place.substr(0, place.rfind('/'))).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // What was saved there is read there.
    ini_ = place;
    write_text("FONT", "11.Courier");
    ASSERT_EQ(start({}), 1);
    EXPECT_STREQ(PaneFont, "11.Courier");
    quit();
    ini_.clear();
    setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
  }
}

TEST_F(ProfilePlace, OneInTheStartFolderIsUsedAndTheConfigFolderLeftAlone) {
  write_text("FONT", "9.Courier");
  ASSERT_EQ(start({}), 1);
  EXPECT_STREQ(PaneFont, "9.Courier");
  quit();
  std::vector<unsigned char> winpos;
  EXPECT_TRUE(read_data("WINPOS", &winpos));
  EXPECT_FALSE(file_exists(dir_ + "/config"));
}

TEST_F(ProfilePlace, RunsThatSaveNothingLeaveNoProfile) {
  make("a", "x.txt");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-v"}, std::vector<std::string>{dir_ + "/a"}}) {
    SCOPED_TRACE(args[0]);
    ASSERT_EQ(start(args), 1);
    quit();
    EXPECT_FALSE(file_exists(ini_path()));
    EXPECT_FALSE(file_exists(dir_ + "/config"));
  }
}

TEST_F(ProfilePlace, HostFoldersOnTheCommandLineShowAtOnceDrivePathsWaitForEnter) {
  make("a", "left.txt");
  make("b", "right.txt");
  ASSERT_EQ(start({dir_ + "/a", dir_ + "/b"}), 1);
  EXPECT_EQ(box_text(SIDE_LEFT), dir_ + "/a");
  EXPECT_EQ(box_text(SIDE_RIGHT), dir_ + "/b");
  EXPECT_EQ(listed(SIDE_LEFT), std::vector<std::string>{"left.txt"});
  EXPECT_EQ(listed(SIDE_RIGHT), std::vector<std::string>{"right.txt"});
  quit();

  const std::string drive_a = dos::drive_path(dir_ + "/a");
  ASSERT_EQ(start({drive_a}), 1);
  EXPECT_EQ(box_text(SIDE_LEFT), drive_a);
  EXPECT_TRUE(listed(SIDE_LEFT).empty());
  confirm(SIDE_LEFT, box_text(SIDE_LEFT));
  EXPECT_EQ(listed(SIDE_LEFT), std::vector<std::string>{"left.txt"});
  quit();
}

// Each way of naming a folder is kept as its host path and opens that very
// folder again, also beside a twin whose name differs only in letter case.
TEST_F(ProfilePlace, ConfirmedFoldersComeBackAfterARestartWithTheirCase) {
  make("data/mix", "lower.txt");
  make("data/Mix", "upper.txt");
  keep_profile_here();
  setenv("HOME", dir_.c_str(), 1);
  const std::string mix = dir_ + "/data/mix";
  const std::string forms[] = {mix, dir_ + "/data/../data/./mix", "~/data/mix", dos::drive_path(mix)};
  for (const std::string& typed : forms) {
    SCOPED_TRACE(typed);
    ASSERT_EQ(start({}), 1);
    confirm(SIDE_LEFT, typed);
    confirm(SIDE_RIGHT, dir_ + "/data/Mix");
    ASSERT_EQ(listed(SIDE_LEFT), std::vector<std::string>{"lower.txt"});
    quit();
    std::string kept;
    ASSERT_TRUE(read_text("LDIR", &kept));
    EXPECT_EQ(kept, mix);
    ASSERT_TRUE(read_text("RDIR", &kept));
    EXPECT_EQ(kept, dir_ + "/data/Mix");

    ASSERT_EQ(start({}), 1);
    EXPECT_EQ(box_text(SIDE_LEFT), mix);
    EXPECT_EQ(box_text(SIDE_RIGHT), dir_ + "/data/Mix");
    confirm(SIDE_LEFT, box_text(SIDE_LEFT));
    confirm(SIDE_RIGHT, box_text(SIDE_RIGHT));
    EXPECT_EQ(listed(SIDE_LEFT), std::vector<std::string>{"lower.txt"});
    EXPECT_EQ(listed(SIDE_RIGHT), std::vector<std::string>{"upper.txt"});
    quit();
  }
}

// Older versions kept upper-cased drive paths. They still load where letter
// case leaves one folder; where it leaves several, nothing loads and the box
// says why.
TEST_F(ProfilePlace, OldUpperCaseProfileLoadsUnlessCaseLeavesSeveralFolders) {
  make("data/only", "only.txt");
  make("data/mix", "lower.txt");
  make("data/Mix", "upper.txt");
  write_text("LDIR", upper(dos::drive_path(dir_ + "/data/only")).c_str());
  write_text("RDIR", upper(dos::drive_path(dir_ + "/data/mix")).c_str());
  dos::clear_beep_log();
  ASSERT_EQ(start({}), 1);
  EXPECT_EQ(box_text(SIDE_LEFT), dir_ + "/data/only");
  EXPECT_STREQ(PathSlots[SIDE_LEFT].path, dos::drive_path(dir_ + "/data/only").c_str());
  confirm(SIDE_LEFT, box_text(SIDE_LEFT));
  EXPECT_EQ(listed(SIDE_LEFT), std::vector<std::string>{"only.txt"});

  EXPECT_EQ(box_text(SIDE_RIGHT), "");
  EXPECT_STREQ(PathSlots[SIDE_RIGHT].path, "");
  EXPECT_TRUE(listed(SIDE_RIGHT).empty());
  char expected[600];
  refusal_text(expected, sizeof expected, REFUSAL_CASE_TWINS, nullptr,
               upper(dos::drive_path(dir_ + "/data/mix")).c_str());
  EXPECT_EQ(pm::balloon_text(), expected);
  EXPECT_EQ(pm::balloon_near(), box(SIDE_RIGHT));
  quit();

  // The left folder is kept as its host path from now on.
  std::string kept;
  ASSERT_TRUE(read_text("LDIR", &kept));
  EXPECT_EQ(kept, dir_ + "/data/only");
}

}  // namespace
