#include "pane_fixture.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "resources.h"

namespace panetest {

namespace {

HAB Anchor;
HMQ Queue;

// Messages from WM_USER up are recorded and answered with 0; everything else gets default
// handling, so the window still behaves as a normal client.
MRESULT TestClientProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg >= WM_USER) {
    client_messages().push_back({msg, mp1, mp2});
    return 0;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

MRESULT TestHelpProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == HM_DISPLAY_HELP || msg == HM_SET_ACTIVE_WINDOW) {
    help_messages().push_back({msg, mp1, mp2});
    return 0;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

}  // namespace

class PaneEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    Anchor = WinInitialize(0);
    Queue = WinCreateMsgQueue(Anchor, 0);
    ASSERT_NE(Queue, 0u);
    ASSERT_EQ(resources_register(), 1);
    HeaderIcon = WinLoadPointer(HWND_DESKTOP, 0, ID_ICON_HEADER);
    DiffersIcon = WinLoadPointer(HWND_DESKTOP, 0, ID_ICON_DIFFERS);
    ChangedHeaderIcon = WinLoadPointer(HWND_DESKTOP, 0, ID_ICON_CHANGEDHEADER);
    SpareIcon = WinLoadPointer(HWND_DESKTOP, 0, ID_ICON_SPARE);
    MatchesIcon = WinLoadPointer(HWND_DESKTOP, 0, ID_ICON_MATCHES);
    ASSERT_NE(HeaderIcon, 0u);
    ASSERT_NE(ChangedHeaderIcon, 0u);

    // Taking the style and window data size from WC_FRAME gives ContClass windows the same
    // per-window storage as a real frame. CS_PUBLIC is masked out because the class belongs to
    // this process alone.
    CLASSINFO frame{};
    ASSERT_TRUE(WinQueryClassInfo(Anchor, WC_FRAME, &frame));
    ASSERT_TRUE(WinRegisterClass(Anchor, "ContClass", ContClassProc, frame.flClassStyle & ~CS_PUBLIC,
                                 frame.cbWindowData));
    ASSERT_TRUE(WinRegisterClass(Anchor, "PaneTestClient", TestClientProc, CS_SIZEREDRAW, 0));
    ASSERT_TRUE(WinRegisterClass(Anchor, "PaneTestHelp", TestHelpProc, 0, 0));

    ULONG flags = FCF_TITLEBAR | FCF_SIZEBORDER | FCF_NOBYTEALIGN;
    MainFrame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "PaneTestClient", "Panes", 0, 0, 0, &MainClient);
    ASSERT_NE(MainFrame, 0u);
    WinSetWindowPos(MainFrame, 0, 20, 20, 700, 500, SWP_MOVE | SWP_SIZE);
    HelpInstance = WinCreateWindow(HWND_DESKTOP, "PaneTestHelp", nullptr, 0, 0, 0, 0, 0, 0, HWND_TOP, 0, nullptr,
                                   nullptr);
    ASSERT_NE(HelpInstance, 0u);
    // The delete reads the other side's directory from its box.
    for (ULONG id : {ID_DIRBOX_LEFT, ID_DIRBOX_RIGHT}) {
      ASSERT_NE(WinCreateWindow(MainClient, WC_ENTRYFIELD, "", 0, 0, 0, 100, 20, MainClient, HWND_TOP, id, nullptr,
                                nullptr),
                0u);
    }
    PaneFrameData = FRAMECDATA{sizeof(FRAMECDATA), FCF_SIZEBORDER | FCF_NOBYTEALIGN | FCF_ACCELTABLE, 0,
                               ID_ACCEL_PANE};
    // Answering MBID_OK at once means no box waits for a user; the text is kept for the test to
    // check.
    pm::set_message_box_handler([](const std::string& text, const std::string& caption, ULONG) {
      message_boxes().push_back(text);
      // Death tests match on this.
      fprintf(stderr, "message box: %s / %s\n", text.c_str(), caption.c_str());
      return static_cast<ULONG>(MBID_OK);
    });
  }
};

std::vector<Seen>& client_messages() {
  static std::vector<Seen> seen;
  return seen;
}

std::vector<Seen>& help_messages() {
  static std::vector<Seen> seen;
  return seen;
}

std::vector<std::string>& message_boxes() {
  static std::vector<std::string> boxes;
  return boxes;
}

std::vector<int> help_panels() {
  std::vector<int> panels;
  for (const Seen& s : help_messages()) {
    // The panel number sits in the low 16 bits of mp1; recorded HM_SET_ACTIVE_WINDOW messages are
    // passed over.
    if (s.msg == HM_DISPLAY_HELP) panels.push_back(SHORT1FROMMP(s.mp1));
  }
  return panels;
}

void PaneTest::SetUp() {
  root = owned_dirs::make("/tmp/kelmo-panes-XXXXXX");
  ASSERT_FALSE(root.empty());
  ASSERT_EQ(mkdir((root + "/L").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((root + "/R").c_str(), 0777), 0);
  ASSERT_TRUE(dos::map_drive(DRIVE, root));

  compare_flags = COMPARE_NAME | COMPARE_SIZE;
  copy_flags = 0;
  move_flags = 0;
  sort_flags = SORT_BYNAME;
  date_format = 0;
  snprintf(PaneFont, sizeof(PaneFont), "%s", "8.System VIO");
  for (int side : {SIDE_LEFT, SIDE_RIGHT}) set_slot(side, side == SIDE_LEFT ? "L" : "R");

  make_panes();
  // The logs are cleared after the panes exist, so anything sent while creating them is not
  // counted against the test.
  client_messages().clear();
  help_messages().clear();
  message_boxes().clear();
  dos::clear_beep_log();
}

void PaneTest::TearDown() {
  destroy_panes();
  // Records are gone with their containers; the nodes they showed may go now.
  while (DirRing.next != &DirRing) remove_dir(&DirRing, DirRing.next->path);
  for (int side : {SIDE_LEFT, SIDE_RIGHT}) set_slot(side, "");
  // Drive 3 is C:. Leaving the test drive and changing to the root directory keeps the process
  // from standing inside the tree removed below.
  DosSetDefaultDisk(3);
  if (chdir("/") != 0) {
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

void PaneTest::make_panes() {
  destroy_panes();
  // Each window gets its own copy of the template, so a change made through the pointer during
  // creation reaches neither the other pane nor a later make_panes.
  FRAMECDATA data = PaneFrameData;
  left = WinCreateWindow(MainFrame, "ContClass", "Container red", 0, 0, 0, 0, 0, MainFrame, HWND_TOP, ID_PANE_LEFT,
                         &data, nullptr);
  data = PaneFrameData;
  right = WinCreateWindow(MainFrame, "ContClass", "Container green", 0, 0, 0, 0, 0, MainFrame, HWND_TOP,
                          ID_PANE_RIGHT, &data, nullptr);
  ASSERT_NE(left, 0u);
  ASSERT_NE(right, 0u);
  WinShowWindow(left, TRUE);
  WinShowWindow(right, TRUE);
  pm::run_until_idle();
  left_cnr = WinWindowFromID(left, FID_CLIENT);
  right_cnr = WinWindowFromID(right, FID_CLIENT);
  ASSERT_NE(left_cnr, 0u);
  ASSERT_NE(right_cnr, 0u);
}

void PaneTest::destroy_panes() {
  if (left) WinDestroyWindow(left);
  if (right) WinDestroyWindow(right);
  // Zeroing the handles lets this run again with no panes, as it does on the first make_panes of a
  // test.
  left = right = left_cnr = right_cnr = 0;
  pm::run_until_idle();
}

std::string PaneTest::host(char folder, const std::string& name) const {
  return root + "/" + folder + "/" + name;
}

void PaneTest::write(char folder, const std::string& name, const std::string& content, long mtime) {
  std::string path = host(folder, name);
  {
    // The inner scope closes the stream before utimes runs; a flush at a later close would
    // overwrite the requested time.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  if (mtime) {
    struct timeval times[2] = {{mtime, 0}, {mtime, 0}};
    utimes(path.c_str(), times);
  }
}

std::string PaneTest::read(char folder, const std::string& name) const {
  std::ifstream in(host(folder, name), std::ios::binary);
  std::ostringstream text;
  // A missing file and an empty one both give an empty string, so use exists to tell them apart.
  text << in.rdbuf();
  return text.str();
}

bool PaneTest::exists(char folder, const std::string& name) const {
  struct stat st;
  return stat(host(folder, name).c_str(), &st) == 0;
}

void PaneTest::set_slot(int side, const char* folder) {
  PathSlot& slot = PathSlots[side];
  memset(&slot, 0, sizeof(slot));
  // The memset also cleared this pointer. It skips the drive and colon: for "P:\L" it points at
  // "\L".
  slot.dir = slot.path + 2;
  if (folder[0]) {
    // Drives count from A as 1, so 'P' (80) gives 16.
    slot.drive = DRIVE - 64;
    snprintf(slot.path, sizeof(slot.path), "%c:\\%s", DRIVE, folder);
  }
  HWND box = WinWindowFromID(MainClient, side == SIDE_LEFT ? ID_DIRBOX_LEFT : ID_DIRBOX_RIGHT);
  WinSetWindowText(box, slot.path);
}

DirRecord* PaneTest::load(int side) {
  const char* path = PathSlots[side].path;
  DirRecord* dir = find_dir(&DirRing, path);
  if (!dir) dir = insert_dir(&DirRing, path);
  if (!dir) return nullptr;
  // A listing that already has files is not scanned again, so marks set by compare survive a
  // reload. Files written after the first non-empty load therefore do not appear.
  if (!dir->files) scan_dir(dir, path, compare_flags);
  HWND container = cnr(side);
  // The order matters, and the chain stops at the first step that does not return 1.
  if (pane_clear(container) != 1 || pane_prepare(container, dir) != 1 || pane_fill(container, dir) != 1) {
    ADD_FAILURE() << "loading side " << side << " failed";
  }
  return dir;
}

void PaneTest::compare(int side) {
  DirRecord* first = find_dir(&DirRing, PathSlots[side].path);
  DirRecord* second = find_dir(&DirRing, PathSlots[OTHER_SIDE(side)].path);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  compare_dirs(first, second, compare_flags);
  // The partner path is what makes the listing count as compared; it must be set before the
  // reload, or the refilled pane would show no marks.
  snprintf(first->partner, sizeof(first->partner), "%s", second->path);
  load(side);
}

PaneRecord* PaneTest::record(int side, const char* name) const {
  // The two TRUE values ask for a match from the start of the text and for exact case.
  // CV_EXACTLENGTH keeps "a" from finding "a.txt".
  SEARCHSTRING search{sizeof(SEARCHSTRING), const_cast<PSZ>(name), TRUE, TRUE, CV_DETAIL | CV_EXACTLENGTH};
  MRESULT found = WinSendMsg(cnr(side), CM_SEARCHSTRING, MPFROMP(&search), MPFROMLONG(CMA_FIRST));
  // The container answers null when nothing matches and all ones on an error; both become nullptr
  // here.
  if (found == nullptr || LONGFROMMR(found) == 0xFFFFFFFFu) return nullptr;
  return static_cast<PaneRecord*>(PVOIDFROMMR(found));
}

std::vector<std::string> PaneTest::names(int side) const {
  std::vector<std::string> out;
  MRESULT r = WinSendMsg(cnr(side), CM_QUERYRECORD, MPVOID, MPFROMSHORT(CMA_FIRST));
  while (r != nullptr && LONGFROMMR(r) != 0xFFFFFFFFu) {
    auto* rec = static_cast<PaneRecord*>(PVOIDFROMMR(r));
    out.emplace_back(rec->name);
    r = WinSendMsg(cnr(side), CM_QUERYRECORD, MPFROMP(rec), MPFROMSHORT(CMA_NEXT));
  }
  return out;
}

std::vector<std::string> PaneTest::selected(int side) const {
  std::vector<std::string> out;
  MRESULT r = WinSendMsg(cnr(side), CM_QUERYRECORDEMPHASIS, MPFROMLONG(CMA_FIRST), MPFROMSHORT(CRA_SELECTED));
  while (r != nullptr && LONGFROMMR(r) != 0xFFFFFFFFu) {
    auto* rec = static_cast<PaneRecord*>(PVOIDFROMMR(r));
    out.emplace_back(rec->name);
    // Passing the record just found continues the search behind it, whereas CMA_FIRST above
    // started at the top.
    r = WinSendMsg(cnr(side), CM_QUERYRECORDEMPHASIS, MPFROMP(rec), MPFROMSHORT(CRA_SELECTED));
  }
  return out;
}

void PaneTest::select(int side, const char* name, bool on) {
  PaneRecord* rec = record(side, name);
  ASSERT_NE(rec, nullptr) << name;
  WinSendMsg(cnr(side), CM_SETRECORDEMPHASIS, MPFROMP(rec), MPFROM2SHORT(on ? TRUE : FALSE, CRA_SELECTED));
}

ULONG PaneTest::record_count(int side) const { return info(side).cRecords; }

CNRINFO PaneTest::info(int side) const {
  CNRINFO out{};
  WinSendMsg(cnr(side), CM_QUERYCNRINFO, MPFROMP(&out), MPFROMLONG(sizeof(out)));
  return out;
}

int PaneTest::beeps(ULONG frequency, ULONG duration) const {
  int n = 0;
  for (const dos::Beep& b : dos::beep_log()) {
    if (b.frequency == frequency && b.duration == duration) ++n;
  }
  return n;
}

}  // namespace panetest

int main(int argc, char** argv) {
  // The final 0 keeps a platform already set in the environment. This must come before the
  // environment starts the window system.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new panetest::PaneEnvironment);
  return RUN_ALL_TESTS();
}
