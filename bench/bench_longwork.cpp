// The window thread during long work: runs a scan with CRCs of a folder and
// the popup's Copy of one file the way the program runs them (the work on a
// worker behind the window layer's progress loop, the progress window shown
// after its usual delay) and prints the longest time the window thread went
// without dispatching its 20 ms beat, with the wall time of each.
//   kelmo_bench_longwork SCANDIR COPYDIR TARGETDIR [RUNS]
// COPYDIR holds the one file to copy; TARGETDIR holds none of its name (and
// at least one other file: a scan refuses an empty folder), and is left so.
// Prints "name value" lines: medians over RUNS, and the worst gap of all.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"
#include "doscalls.h"
#include "ids.h"
#include "model.h"
#include "panes.h"
#include "pmtest.h"
#include "program_state.h"
#include "resources.h"

namespace {

using bench::Clock;
using bench::ms_since;
using bench::median;

MRESULT BenchClientProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg >= WM_USER) return 0;
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

std::string upper_drive_path(const char* host) {
  std::string path = dos::drive_path(host);
  for (char& c : path) c = static_cast<char>((c >= 'a' && c <= 'z') ? c - 32 : c);
  return path;
}

void set_slot(int side, const std::string& path) {
  PathSlot& slot = PathSlots[side];
  memset(&slot, 0, sizeof slot);
  snprintf(slot.path, sizeof slot.path, "%s", path.c_str());
  slot.drive = path[0] - 64;
  slot.dir = slot.path + 2;
  HWND box = WinWindowFromID(MainClient, side == SIDE_LEFT ? ID_DIRBOX_LEFT : ID_DIRBOX_RIGHT);
  WinSetWindowText(box, slot.path);
}

// A fresh listing of the side's folder in its pane.
bool load(int side) {
  const char* path = PathSlots[side].path;
  HWND cnr = WinWindowFromID(WinWindowFromID(MainFrame, side == SIDE_LEFT ? ID_PANE_LEFT : ID_PANE_RIGHT), FID_CLIENT);
  if (pane_clear(cnr) != 1) return false;
  remove_dir(&DirRing, path);
  DirRecord* dir = insert_dir(&DirRing, path);
  return dir && scan_dir(dir, path, compare_flags) == 1 && pane_prepare(cnr, dir) == 1 && pane_fill(cnr, dir) == 1;
}

// Selects every file record of the side's pane (the header is not one).
void select_files(int side) {
  HWND cnr = WinWindowFromID(WinWindowFromID(MainFrame, side == SIDE_LEFT ? ID_PANE_LEFT : ID_PANE_RIGHT), FID_CLIENT);
  MRESULT r = WinSendMsg(cnr, CM_QUERYRECORD, MPVOID, MPFROMSHORT(CMA_FIRST));
  while (r != nullptr && LONGFROMMR(r) != 0xFFFFFFFFu) {
    auto* rec = static_cast<PaneRecord*>(PVOIDFROMMR(r));
    if (strcmp(rec->name, ".") != 0) {
      WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(rec), MPFROM2SHORT(TRUE, CRA_SELECTED));
    }
    r = WinSendMsg(cnr, CM_QUERYRECORD, MPFROMP(rec), MPFROMSHORT(CMA_NEXT));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s SCANDIR COPYDIR TARGETDIR [RUNS]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 4 ? std::max(1, atoi(argv[4])) : 3;
  if (!getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const std::string scan_path = upper_drive_path(argv[1]);
  const std::string copy_path = upper_drive_path(argv[2]);
  const std::string target_path = upper_drive_path(argv[3]);
  if (scan_path.empty() || copy_path.empty() || target_path.empty()) return 2;

  HAB anchor = WinInitialize(0);
  HMQ queue = WinCreateMsgQueue(anchor, 0);
  if (!queue || resources_register() != 1) return 1;
  HeaderIcon = WinLoadPointer(HWND_DESKTOP, 0, ID_ICON_HEADER);
  DiffersIcon = WinLoadPointer(HWND_DESKTOP, 0, ID_ICON_DIFFERS);
  ChangedHeaderIcon = WinLoadPointer(HWND_DESKTOP, 0, ID_ICON_CHANGEDHEADER);
  SpareIcon = WinLoadPointer(HWND_DESKTOP, 0, ID_ICON_SPARE);
  MatchesIcon = WinLoadPointer(HWND_DESKTOP, 0, ID_ICON_MATCHES);
  CLASSINFO frame{};
  WinQueryClassInfo(anchor, WC_FRAME, &frame);
  WinRegisterClass(anchor, "ContClass", ContClassProc, frame.flClassStyle & ~CS_PUBLIC, frame.cbWindowData);
  WinRegisterClass(anchor, "BenchClient", BenchClientProc, CS_SIZEREDRAW, 0);
  ULONG flags = FCF_TITLEBAR | FCF_SIZEBORDER | FCF_NOBYTEALIGN;
  MainFrame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "BenchClient", "Bench", 0, 0, 0, &MainClient);
  if (!MainFrame) return 1;
  WinSetWindowPos(MainFrame, 0, 0, 0, 1000, 700, SWP_MOVE | SWP_SIZE | SWP_SHOW);
  HelpInstance = WinCreateWindow(HWND_DESKTOP, "BenchClient", nullptr, 0, 0, 0, 0, 0, 0, HWND_TOP, 0, nullptr, nullptr);
  for (ULONG id : {ID_DIRBOX_LEFT, ID_DIRBOX_RIGHT}) {
    WinCreateWindow(MainClient, WC_ENTRYFIELD, "", 0, 0, 0, 100, 20, MainClient, HWND_TOP, id, nullptr, nullptr);
  }
  PaneFrameData =
      FRAMECDATA{sizeof(FRAMECDATA), FCF_SIZEBORDER | FCF_NOBYTEALIGN | FCF_ACCELTABLE, 0, ID_ACCEL_PANE};
  compare_flags = COMPARE_NAME | COMPARE_SIZE;
  copy_flags = 0;
  sort_flags = SORT_BYNAME;
  snprintf(PaneFont, sizeof PaneFont, "%s", "8.System VIO");
  HWND panes[SIDE_RIGHT + 1] = {};
  for (int side : {SIDE_LEFT, SIDE_RIGHT}) {
    FRAMECDATA data = PaneFrameData;
    panes[side] = WinCreateWindow(MainFrame, "ContClass", side == SIDE_LEFT ? "Container red" : "Container green", 0,
                                  side == SIDE_LEFT ? 0 : 500, 0, 500, 650, MainFrame, HWND_TOP,
                                  side == SIDE_LEFT ? ID_PANE_LEFT : ID_PANE_RIGHT, &data, nullptr);
    if (!panes[side]) return 1;
    WinShowWindow(panes[side], TRUE);
  }
  pm::run_until_idle();

  std::vector<double> scan_gap, scan_ms, copy_gap, copy_ms, gap;
  double worst = 0;
  for (int run = 0; run < runs; ++run) {
    // The scan with CRCs, as a folder with "on crc" loads.
    DirRecord* dir = insert_dir(&DirRing, scan_path.c_str());
    if (!dir) return 1;
    WorkProgress progress;
    pm::reset_longest_work_gap();
    auto t0 = Clock::now();
    const int scanned = pane_run_work("Reading contents", &progress, [&] {
      return scan_dir_watched(dir, scan_path.c_str(), COMPARE_CRC, &progress);
    });
    scan_ms.push_back(ms_since(t0));
    scan_gap.push_back(pm::longest_work_gap_ms());
    remove_dir(&DirRing, scan_path.c_str());
    if (scanned != 1) {
      fprintf(stderr, "the scan of %s failed\n", scan_path.c_str());
      return 1;
    }
    pm::run_until_idle();

    // The popup's Copy of the file to the other side.
    set_slot(SIDE_LEFT, copy_path);
    set_slot(SIDE_RIGHT, target_path);
    if (!load(SIDE_LEFT) || !load(SIDE_RIGHT)) {
      fprintf(stderr, "cannot list %s or %s\n", copy_path.c_str(), target_path.c_str());
      return 1;
    }
    select_files(SIDE_LEFT);
    pm::run_until_idle();
    pm::reset_longest_work_gap();
    t0 = Clock::now();
    WinSendMsg(panes[SIDE_LEFT], UM_COPYSELECTED, MPVOID, MPVOID);
    copy_ms.push_back(ms_since(t0));
    copy_gap.push_back(pm::longest_work_gap_ms());
    pm::run_until_idle();
    // The target folder as it was for the next run.
    const std::string target_host = dos::host_path(target_path);
    bool copied = false;
    for (const FileNode* n = find_dir(&DirRing, copy_path.c_str())->files; n; n = n->next) {
      copied = unlink((target_host + "/" + n->name).c_str()) == 0;
    }
    if (!copied || !load(SIDE_RIGHT)) {
      fprintf(stderr, "the copy to %s failed\n", target_path.c_str());
      return 1;
    }
    fprintf(stderr, "run %d: scan %.1f ms, gap %.1f ms; copy %.1f ms, gap %.1f ms\n", run + 1, scan_ms.back(),
            scan_gap.back(), copy_ms.back(), copy_gap.back());
    gap.push_back(std::max(scan_gap.back(), copy_gap.back()));
    worst = std::max(worst, gap.back());
  }

  const char* platform = getenv("QT_QPA_PLATFORM");
  fprintf(stderr, "platform %s\n", platform ? platform : "xcb");
  printf("scan_ms %.1f\n", median(scan_ms));
  printf("scan_gap_ms %.1f\n", median(scan_gap));
  printf("copy_ms %.1f\n", median(copy_ms));
  printf("copy_gap_ms %.1f\n", median(copy_gap));
  printf("gap_ms %.1f\n", median(gap));
  printf("worst_gap_ms %.1f\n", worst);

  for (int side : {SIDE_LEFT, SIDE_RIGHT}) {
    pane_clear(WinWindowFromID(panes[side], FID_CLIENT));
    WinDestroyWindow(panes[side]);
  }
  while (DirRing.next != &DirRing) remove_dir(&DirRing, DirRing.next->path);
  WinDestroyWindow(MainFrame);
  WinDestroyMsgQueue(queue);
  WinTerminate(anchor);
  return 0;
}
