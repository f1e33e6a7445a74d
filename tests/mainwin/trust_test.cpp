// One folder in both boxes, and two folders whose names differ only in letter
// case: every action then reaches the file shown, and every pane keeps showing
// records of its own listing through Remove and Compare on either side.
#include <map>
#include <string>
#include <tuple>

#include "main_window_fixture.h"
#include "world_check.h"

namespace mwtest {
namespace {

// In same_folder both panes open E:\D; in case_twins they open E:\CT\L and E:\CT\l, two folders
// that only a case-sensitive disk keeps apart.
enum class World { same_folder, case_twins };
enum class Action { rename, copy_in, move_out, remove };
enum class Finish { remove_left, remove_right, compare_left, compare_right };

using Files = std::map<std::string, std::string>;  // path below root_ to contents

const char* world_name(World w) { return w == World::same_folder ? "SameFolder" : "CaseTwins"; }
const char* action_name(Action a) {
  switch (a) {
    case Action::rename: return "Rename";
    case Action::copy_in: return "CopyIn";
    case Action::move_out: return "MoveOut";
    case Action::remove: return "Delete";
  }
  return "";
}
const char* finish_name(Finish f) {
  switch (f) {
    case Finish::remove_left: return "RemoveLeft";
    case Finish::remove_right: return "RemoveRight";
    case Finish::compare_left: return "CompareLeft";
    case Finish::compare_right: return "CompareRight";
  }
  return "";
}

class Trust : public MainWindowTest, public ::testing::WithParamInterface<std::tuple<World, Action, Finish>> {
 protected:
  void put(const Files& files) {
    for (const auto& [path, bytes] : files) write_file(path, bytes);
  }


  // Sends the command to the pane as its menu would, then lets the message loop run until idle, so
  // that callers can check disk and records at once.
  void popup(int side, USHORT id) {
    WinSendMsg(pane(side), WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_MENU, 0));
    pm::run_until_idle();
  }

  // Commits the new name with Return in the field that start_rename opens. ASSERT_NE leaves only
  // this helper, so after a failure here the test runs on and its disk check fails too.
  void rename(int side, const std::string& to) {
    HWND field = start_rename(side);
    ASSERT_NE(field, 0u);
    pm::type_text(field, to);
    pm::press_key(field, KEY_RETURN);
    pm::run_until_idle();
  }

  // The first check also covers an empty pane, which may then have no record but its header. The
  // second compares name, size and time of the files shown with the folder on disk, so it needs a
  // listing.
  void expect_panes_hold() {
    for (int side : {SIDE_LEFT, SIDE_RIGHT}) {
      EXPECT_EQ(worldcheck::pane_shows_its_listing(side), "");
      if (!MainWin.shown[side]) continue;
      EXPECT_EQ(worldcheck::pane_entries(side), worldcheck::folder_entries(PathSlots[side].path))
          << "side " << side << " shows " << PathSlots[side].path;
    }
  }

  // Drops folders, whose keys end in a slash, and keeps only the bytes of each file, so that modes
  // and times don't count when the result is compared with expected.
  Files disk() const {
    Files out;
    for (const auto& [path, state] : worldcheck::snapshot(root_)) {
      if (path.back() != '/') out[path] = state.bytes;
    }
    return out;
  }
};

TEST_P(Trust, ActionsReachTheFileShownAndPanesKeepTheirListings) {
  const auto [world, action, finish] = GetParam();
  // A model of all files below root_: it starts as the files written and each action edits it.
  // Comparing the whole of it with disk() also catches a change to the wrong file.
  Files expected;
  if (world == World::same_folder) {
    expected = {{"e/D/a.txt", "1"}, {"e/D/b.txt", "22"}, {"e/F/c.txt", "333"}};
    put(expected);
    enter_directory(SIDE_LEFT, "E:\\D");
    enter_directory(SIDE_RIGHT, "E:\\D");
  } else {
    // The a.txt twins hold 4 and 12 bytes and the s.txt twins are equal; m.txt and r.txt exist on
    // one side only, so carrying them across meets no file of that name.
    expected = {{"e/CT/L/a.txt", "left"},         {"e/CT/L/s.txt", "same"}, {"e/CT/L/m.txt", "mm"},
                {"e/CT/l/a.txt", "right-longer"}, {"e/CT/l/s.txt", "same"}, {"e/CT/l/r.txt", "rrr"}};
    put(expected);
    enter_directory(SIDE_LEFT, "E:\\CT\\L");
    enter_directory(SIDE_RIGHT, "E:\\CT\\l");
  }
  expect_panes_hold();

  const bool same = world == World::same_folder;
  const std::string left_dir = same ? "e/D/" : "e/CT/L/";
  switch (action) {
    case Action::rename:
      select(SIDE_LEFT, "a.txt");
      rename(SIDE_LEFT, "n.txt");
      expected[left_dir + "n.txt"] = expected[left_dir + "a.txt"];
      expected.erase(left_dir + "a.txt");
      break;
    case Action::copy_in: {
      // With both panes on E:\D, source and target would be one folder, so the right pane goes to
      // E:\F first; c.txt then lands in E:\D.
      if (same) enter_directory(SIDE_RIGHT, "E:\\F");
      const char* name = same ? "c.txt" : "r.txt";
      select(SIDE_RIGHT, name);
      popup(SIDE_RIGHT, IDM_COPY);
      expected[left_dir + name] = expected[(same ? "e/F/" : "e/CT/l/") + std::string(name)];
      break;
    }
    case Action::move_out: {
      if (same) enter_directory(SIDE_RIGHT, "E:\\F");
      const char* name = same ? "a.txt" : "m.txt";
      select(SIDE_LEFT, name);
      popup(SIDE_LEFT, IDM_MOVE);
      expected[(same ? "e/F/" : "e/CT/l/") + std::string(name)] = expected[left_dir + name];
      expected.erase(left_dir + name);
      break;
    }
    case Action::remove:
      // In same_folder the right pane shows E:\D too, so it must lose a.txt as well for the pane
      // check to hold.
      select(SIDE_LEFT, "a.txt");
      popup(SIDE_LEFT, IDM_DELETE);
      expected.erase(left_dir + "a.txt");
      break;
  }
  EXPECT_FALSE(beeped()) << "the action was refused";
  EXPECT_EQ(disk(), expected);
  expect_panes_hold();

  compare_flags = COMPARE_NAME | COMPARE_SIZE;
  switch (finish) {
    case Finish::remove_left: choose(IDM_REMOVE_LEFT); break;
    case Finish::remove_right: choose(IDM_REMOVE_RIGHT); break;
    case Finish::compare_left: choose(IDM_COMPARE_LEFT); break;
    case Finish::compare_right: choose(IDM_COMPARE_RIGHT); break;
  }
  // expected has not changed since the action: neither Remove nor Compare may touch a file.
  EXPECT_EQ(disk(), expected);
  expect_panes_hold();

  // Folders differing only in case compare as two: a.txt differs in size.
  if (!same && finish == Finish::compare_left && action != Action::rename && action != Action::remove) {
    // Were both sides taken for one folder, a.txt would be compared with itself and match. Rename
    // and Delete are left out because they take a.txt from the left folder.
    PaneRecord* a = record_named(cnr(SIDE_LEFT), "a.txt");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->status, static_cast<uint8_t>(FileStatus::differs));
    PaneRecord* s = record_named(cnr(SIDE_LEFT), "s.txt");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->status, static_cast<uint8_t>(FileStatus::matches));
  }
}

INSTANTIATE_TEST_SUITE_P(
    AllCases, Trust,
    ::testing::Combine(::testing::Values(World::same_folder, World::case_twins),
                       ::testing::Values(Action::rename, Action::copy_in, Action::move_out, Action::remove),
                       ::testing::Values(Finish::remove_left, Finish::remove_right, Finish::compare_left,
                                         Finish::compare_right)),
    [](const ::testing::TestParamInfo<std::tuple<World, Action, Finish>>& info) {
      // gtest wants unique names made of letters, digits and underscores; the first case becomes
      // SameFolderRenameRemoveLeft.
      return std::string(world_name(std::get<0>(info.param))) + action_name(std::get<1>(info.param)) +
             finish_name(std::get<2>(info.param));
    });

// Of names equal but for letter case, a delete or move takes out the very
// node of the file it removed, so a Compare never brings the file back.
TEST_F(Trust, NamesEqualButForCaseLoseOnlyTheFileActedOn) {
  for (USHORT command : {IDM_DELETE, IDM_MOVE}) {
    SCOPED_TRACE(command);
    // The first pass leaves data.TXT in e/N, and a move puts Data.txt in e/O, so each pass builds
    // both folders anew.
    std::filesystem::remove_all(host("e/N"));
    std::filesystem::remove_all(host("e/O"));
    write_file("e/N/data.TXT", "upper");
    write_file("e/N/Data.txt", "mixed");
    std::filesystem::create_directories(host("e/O"));
    enter_directory(SIDE_LEFT, "E:\\N");
    enter_directory(SIDE_RIGHT, "E:\\O");
    select(SIDE_LEFT, "Data.txt");
    popup(SIDE_LEFT, command);
    EXPECT_FALSE(exists("e/N/Data.txt"));
    EXPECT_TRUE(exists("e/N/data.TXT"));
    compare_flags = COMPARE_NAME;
    choose(IDM_COMPARE_LEFT);
    EXPECT_EQ(names(cnr(SIDE_LEFT)), (std::vector<std::string>{".", "data.TXT"}));
    expect_panes_hold();
    choose(IDM_REMOVE_LEFT);
    choose(IDM_REMOVE_RIGHT);
  }
}

}  // namespace
}  // namespace mwtest
