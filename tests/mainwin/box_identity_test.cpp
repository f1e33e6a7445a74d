// Whatever a directory box holds, confirming it names one host folder, and
// everything after that works on that folder: Compare, the other pane's
// Delete and Rename, Remove; never a look-alike whose name differs only in
// letter case.
#include <cstdlib>

#include "main_window_fixture.h"

namespace mwtest {
namespace {

constexpr uint8_t M = static_cast<uint8_t>(FileStatus::matches);
constexpr uint8_t D = static_cast<uint8_t>(FileStatus::differs);
constexpr uint8_t U = static_cast<uint8_t>(FileStatus::unmarked);

std::vector<std::string> with_header(std::vector<std::string> files) {
  files.insert(files.begin(), ".");
  return files;
}

class BoxIdentity : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    const char* home = getenv("HOME");
    if (home && saved_home_.empty()) saved_home_ = home;
    compare_flags = COMPARE_NAME | COMPARE_SIZE;
  }
  void TearDown() override {
    if (!saved_home_.empty()) setenv("HOME", saved_home_.c_str(), 1);
    compare_flags = 0;
    MainWindowTest::TearDown();
  }

  uint8_t status(int side, const char* name) {
    PaneRecord* r = record_named(cnr(side), name);
    return r ? r->status : 0xFF;
  }
  HPOINTER header_icon(int side) {
    PaneRecord* r = record_named(cnr(side), ".");
    return r ? r->icon : 0;
  }
  void act(int side, ULONG message) {
    WinPostMsg(pane(side), message, MPVOID, MPVOID);
    pm::run_until_idle();
  }
  void rename(int side, const char* from, const char* to) {
    select(side, from);
    HWND field = start_rename(side);
    ASSERT_NE(field, 0u);
    pm::type_text(field, to);
    pm::press_key(field, KEY_RETURN);
    pm::run_until_idle();
  }

  std::string saved_home_;
};

struct TextForm {
  const char* what;
  // The left slot before the text is typed ("" for a fresh start).
  const char* slot;
  // The text typed; "@" stands for the temporary tree's host path.
  const char* text;
};

// Every way a user may name e/data/mix, beside its case twin e/data/Mix.
const TextForm Forms[] = {
    {"host path at a fresh start", "", "@/e/data/mix"},
    {"host path with . and ..", "D:\\", "@/e/./other/../data/mix/"},
    {"home folder", "", "~/data/mix"},
    {"relative to the side's folder", "E:\\data", "mix"},
    {"drive path", "", "E:\\data\\mix"},
    {"drive path with ..", "", "e:/other/../data/mix"},
};

TEST_F(BoxIdentity, EveryTextFormReachesTheSameFolderForEveryAction) {
  for (const TextForm& form : Forms) {
    SCOPED_TRACE(form.what);
    // A fresh window and tree for each form.
    TearDown();
    SetUp();
    write_file("e/data/mix/same.txt", "same");
    write_file("e/data/mix/own.txt", "own");
    write_file("e/data/Mix/twin.txt", "twin");
    write_file("e/other/same.txt", "same");
    write_file("e/other/spare.txt", "spare");
    write_file("e/other/gone.txt", "gone");
    setenv("HOME", host("e").c_str(), 1);
    set_slot(SIDE_LEFT, form.slot);

    std::string text = form.text;
    if (text[0] == '@') text = root_ + text.substr(1);
    enter_directory(SIDE_LEFT, text);
    enter_directory(SIDE_RIGHT, host("e/other"));
    ASSERT_FALSE(beeped());

    // Shown and remembered as the host names it, once.
    const std::string mix = host("e/data/mix");
    EXPECT_EQ(text_of(box(SIDE_LEFT)), mix);
    EXPECT_EQ(items(box(SIDE_LEFT)), std::vector<std::string>{mix});
    EXPECT_STREQ(PathSlots[SIDE_LEFT].path, "E:\\data\\mix");
    ASSERT_EQ(names(cnr(SIDE_LEFT)), with_header({"own.txt", "same.txt"}));

    choose(IDM_COMPARE_LEFT);
    EXPECT_EQ(status(SIDE_LEFT, "same.txt"), M);
    EXPECT_EQ(status(SIDE_LEFT, "own.txt"), D);
    EXPECT_EQ(header_icon(SIDE_LEFT), HeaderIcon);

    // A rename in the other pane finds this listing compared and marks it changed.
    rename(SIDE_RIGHT, "spare.txt", "kept.txt");
    EXPECT_TRUE(exists("e/other/kept.txt"));
    EXPECT_EQ(header_icon(SIDE_LEFT), ChangedHeaderIcon);

    // So does a delete there.
    choose(IDM_COMPARE_LEFT);
    ASSERT_EQ(header_icon(SIDE_LEFT), HeaderIcon);
    select(SIDE_RIGHT, "gone.txt");
    act(SIDE_RIGHT, UM_DELETESELECTED);
    EXPECT_FALSE(exists("e/other/gone.txt"));
    EXPECT_EQ(header_icon(SIDE_LEFT), ChangedHeaderIcon);

    // Remove drops this folder's listing and history, not its twin's.
    enter_directory(SIDE_RIGHT, host("e/data/Mix"));
    ASSERT_EQ(names(cnr(SIDE_RIGHT)), with_header({"twin.txt"}));
    choose(IDM_REMOVE_LEFT);
    EXPECT_TRUE(items(box(SIDE_LEFT)).empty());
    EXPECT_EQ(text_of(box(SIDE_LEFT)), "");
    EXPECT_EQ(find_dir(&DirRing, "E:\\data\\mix"), nullptr);
    DirRecord* twin = find_dir(&DirRing, "E:\\data\\Mix");
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(names(cnr(SIDE_RIGHT)), with_header({"twin.txt"}));
    EXPECT_FALSE(beeped());
  }
}

// A folder reached by different texts is one history entry; an item picked
// from the history is confirmed as any text is.
TEST_F(BoxIdentity, OneHistoryEntryPerFolderWithItsCaseOnDisk) {
  write_file("e/Photos/a.jpg", "a");
  write_file("e/Other/b.txt", "b");
  enter_directory(SIDE_LEFT, "E:\\Photos");
  enter_directory(SIDE_LEFT, host("e/Other/../Photos"));
  enter_directory(SIDE_LEFT, "e:\\photos");  // no twin: the only folder of that name
  EXPECT_EQ(items(box(SIDE_LEFT)), std::vector<std::string>{host("e/Photos")});
  enter_directory(SIDE_LEFT, "E:\\Other");
  EXPECT_EQ(items(box(SIDE_LEFT)), (std::vector<std::string>{host("e/Other"), host("e/Photos")}));

  enter_directory(SIDE_LEFT, items(box(SIDE_LEFT))[1]);
  EXPECT_EQ(names(cnr(SIDE_LEFT)), with_header({"a.jpg"}));
  EXPECT_EQ(items(box(SIDE_LEFT)).size(), 2u);
  EXPECT_FALSE(beeped());
}

// Marks belong to the folder compared with, not to a text it shares with a
// case twin: switching the other side to the twin drops them.
TEST_F(BoxIdentity, MarksDoNotSurviveAgainstTheOtherCaseTwin) {
  write_file("e/L/f.txt", "abc");
  write_file("e/tw/f.txt", "abc");
  write_file("e/TW/f.txt", "abcdef");
  enter_directory(SIDE_LEFT, host("e/L"));
  enter_directory(SIDE_RIGHT, host("e/tw"));
  choose(IDM_COMPARE_LEFT);
  ASSERT_EQ(status(SIDE_LEFT, "f.txt"), M);

  // The same folder again on the right: the marks stay.
  enter_directory(SIDE_RIGHT, host("e/tw"));
  enter_directory(SIDE_LEFT, host("e/L"));
  EXPECT_EQ(status(SIDE_LEFT, "f.txt"), M);

  enter_directory(SIDE_RIGHT, host("e/TW"));
  enter_directory(SIDE_LEFT, host("e/L"));
  EXPECT_EQ(status(SIDE_LEFT, "f.txt"), U);
  EXPECT_STREQ(find_dir(&DirRing, "E:\\L")->partner, "");
}

// What cannot be a folder is refused as before, the box keeping the text.
TEST_F(BoxIdentity, TextsNamingNoFolderAreRefused) {
  write_file("e/file.txt", "x");
  for (const std::string& text : {host("e/missing"), host("e/file.txt"), std::string("/"), std::string("rel")}) {
    SCOPED_TRACE(text);
    dos::clear_beep_log();
    enter_directory(SIDE_LEFT, text);
    if (text == "/") {
      // The host's root is a folder like any other.
      EXPECT_FALSE(beeped());
      EXPECT_EQ(text_of(box(SIDE_LEFT)), "/");
      continue;
    }
    EXPECT_TRUE(beeped());
    EXPECT_EQ(text_of(box(SIDE_LEFT)), text);
    EXPECT_EQ(PathSlots[SIDE_LEFT].drive, 0);
  }
}

}  // namespace
}  // namespace mwtest
