// Loads a scanned directory into a pane offscreen and times what the user
// waits for, as the main window does it: pane_clear, pane_prepare, pane_fill
// and the first paint; then the re-sort by date and back by name, each with
// its paint. Also the heap the listing and the pane records take per file.
//   kelmo_bench_pane DIR [RUNS]
// prints one "name value" line per figure (milliseconds are medians of RUNS).
#include <malloc.h>

#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "doscalls.h"
#include "ids.h"
#include "model.h"
#include "panes.h"
#include "pm_internal.h"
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

// Processor time of the process in milliseconds: on a busy machine the wall
// clock also counts the time others ran.
double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// One timed step: wall and processor milliseconds.
struct Timer {
  Clock::time_point wall = Clock::now();
  double cpu = cpu_ms();
  void stop(std::vector<double>& walls, std::vector<double>& cpus) const {
    walls.push_back(ms_since(wall));
    cpus.push_back(cpu_ms() - cpu);
  }
};

// What the user sees change: the pane's widgets painted now, not when the
// event loop gets to it.
void paint(HWND pane) {
  if (QWidget* w = pm::detail::peer(pane)) w->repaint();
}

void set_sort(HWND cnr, PFNCNRSORT compare) {
  CNRINFO info{};
  WinSendMsg(cnr, CM_QUERYCNRINFO, MPFROMP(&info), MPFROMLONG(sizeof info));
  info.pSortRecord = compare;
  WinSendMsg(cnr, CM_SETCNRINFO, MPFROMP(&info), MPFROMLONG(CMA_PSORTRECORD));
}

// Allocated bytes, counting the large blocks malloc maps on their own.
size_t heap_bytes() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

long rss_kib() {
  FILE* f = fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (f) {
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    fclose(f);
  }
  return resident * 4;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s DIR [RUNS]\n", argv[0]);
    return 2;
  }
  int runs = argc > 2 ? atoi(argv[2]) : 5;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  std::string path = dos::drive_path(argv[1]);
  if (path.empty()) return 2;
  for (char& c : path) c = static_cast<char>((c >= 'a' && c <= 'z') ? c - 32 : c);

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
  WinRegisterClass(anchor, "ContClass", ContClassProc, frame.flClassStyle & ~CS_PUBLIC,
                   frame.cbWindowData);
  WinRegisterClass(anchor, "BenchClient", BenchClientProc, CS_SIZEREDRAW, 0);
  ULONG flags = FCF_TITLEBAR | FCF_SIZEBORDER | FCF_NOBYTEALIGN;
  MainFrame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "BenchClient", "Bench", 0, 0, 0,
                                 &MainClient);
  if (!MainFrame) return 1;
  WinSetWindowPos(MainFrame, 0, 0, 0, 1000, 800, SWP_MOVE | SWP_SIZE | SWP_SHOW);
  HelpInstance = WinCreateWindow(HWND_DESKTOP, "BenchClient", nullptr, 0, 0, 0, 0, 0, 0, HWND_TOP,
                                 0, nullptr, nullptr);
  for (ULONG id : {ID_DIRBOX_LEFT, ID_DIRBOX_RIGHT}) {
    WinCreateWindow(MainClient, WC_ENTRYFIELD, "", 0, 0, 0, 100, 20, MainClient, HWND_TOP, id,
                    nullptr, nullptr);
  }
  PaneFrameData = FRAMECDATA{sizeof(FRAMECDATA), FCF_SIZEBORDER | FCF_NOBYTEALIGN | FCF_ACCELTABLE,
                             0, ID_ACCEL_PANE};
  compare_flags = COMPARE_NAME;
  sort_flags = SORT_BYNAME;
  snprintf(PaneFont, sizeof PaneFont, "%s", "8.System VIO");
  FRAMECDATA data = PaneFrameData;
  HWND pane = WinCreateWindow(MainClient, "ContClass", "Container red", 0, 0, 0, 480, 700,
                              MainClient, HWND_TOP, ID_PANE_LEFT, &data, nullptr);
  if (!pane) return 1;
  WinShowWindow(pane, TRUE);
  pm::run_until_idle();
  HWND cnr = WinWindowFromID(pane, FID_CLIENT);
  if (!cnr) return 1;

  // The heap before the listing, after it, and after its records: the per-file
  // cost of both, as the program holds them while a pane shows a directory.
  size_t heap0 = heap_bytes();
  long rss0 = rss_kib();
  DirRecord* dir = insert_dir(&DirRing, path.c_str());
  if (!dir || scan_dir(dir, path.c_str(), 0) != 1) return 1;
  size_t files = 0;
  for (const FileNode* n = dir->files; n; n = n->next) ++files;
  size_t heap1 = heap_bytes();

  std::vector<double> load, by_date, by_name, load_cpu, by_date_cpu, by_name_cpu;
  size_t heap2 = 0;
  long rss2 = 0;
  for (int run = 0; run < runs; ++run) {
    set_sort(cnr, compare_by_name);
    pane_clear(cnr);
    pm::run_until_idle();
    Timer t;
    if (pane_clear(cnr) != 1 || pane_prepare(cnr, dir) != 1 || pane_fill(cnr, dir) != 1) return 1;
    paint(pane);
    t.stop(load, load_cpu);
    pm::run_until_idle();
    if (run == 0) {
      heap2 = heap_bytes();
      rss2 = rss_kib();
    }

    t = Timer();
    set_sort(cnr, compare_by_time);
    paint(pane);
    t.stop(by_date, by_date_cpu);
    t = Timer();
    set_sort(cnr, compare_by_name);
    paint(pane);
    t.stop(by_name, by_name_cpu);
  }
  // Where the load's time goes: the sort the container runs over the records
  // it is given, with the pane's comparison, on records already in name order.
  std::vector<PRECORDCORE> records;
  for (auto* r = static_cast<PRECORDCORE>(
           PVOIDFROMMR(WinSendMsg(cnr, CM_QUERYRECORD, nullptr, MPFROM2SHORT(CMA_FIRST, 0))));
       r; r = static_cast<PRECORDCORE>(PVOIDFROMMR(
              WinSendMsg(cnr, CM_QUERYRECORD, MPFROMP(r), MPFROM2SHORT(CMA_NEXT, 0))))) {
    records.push_back(r);
  }
  auto less = [](PRECORDCORE a, PRECORDCORE b) { return compare_by_name(a, b, nullptr) < 0; };
  std::vector<double> sort_wall, sort_cpu, check_wall, check_cpu;
  for (int run = 0; run < runs; ++run) {
    std::vector<PRECORDCORE> copy = records;
    Timer t;
    std::stable_sort(copy.begin(), copy.end(), less);
    t.stop(sort_wall, sort_cpu);
    t = Timer();
    bool sorted = std::is_sorted(copy.begin(), copy.end(), less);
    t.stop(check_wall, check_cpu);
    if (!sorted) return 1;
  }

  printf("files %zu\n", files);
  printf("records %zu\n", records.size());
  printf("name_sort_of_records_cpu_ms %.2f\n", median(sort_cpu));
  printf("name_order_check_of_records_cpu_ms %.2f\n", median(check_cpu));
  printf("load_ms %.2f\n", median(load));
  printf("load_cpu_ms %.2f\n", median(load_cpu));
  printf("sort_date_ms %.2f\n", median(by_date));
  printf("sort_date_cpu_ms %.2f\n", median(by_date_cpu));
  printf("sort_name_ms %.2f\n", median(by_name));
  printf("sort_name_cpu_ms %.2f\n", median(by_name_cpu));
  printf("listing_bytes_per_file %.1f\n", static_cast<double>(heap1 - heap0) / files);
  printf("heap_bytes_per_file %.1f\n", static_cast<double>(heap2 - heap0) / files);
  printf("rss_bytes_per_file %.1f\n", (rss2 - rss0) * 1024.0 / files);

  pane_clear(cnr);
  WinDestroyWindow(pane);
  remove_dir(&DirRing, path.c_str());
  WinDestroyWindow(MainFrame);
  WinDestroyMsgQueue(queue);
  WinTerminate(anchor);
  return 0;
}
