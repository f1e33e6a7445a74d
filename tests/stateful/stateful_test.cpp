// A random walk through the whole main window over a small world of folders:
// case twins, one folder reachable under several texts, names equal but for
// case, a read-only file, empty folders and folders emptied or removed while
// shown, and files changed behind the program's back, also between two files
// of one batch (through the batch hook in the worker, not through timing).
// Long work is cancelled at a chosen progress step, the rename field is left
// open while the disk changes, and the program quits and starts again with
// its profile. After every step the panes must show records of their own
// listings, the listings must agree with the disk but where the disk changed
// in ways the program is not told of, the disk must have changed exactly as
// the step asked, and an action must touch only the files it was shown (same
// name exactly, same file). Each walk runs in child processes of its own (one
// for each life of the program), so a crash or a sanitizer report is a
// failure like any other; a failing walk is shrunk to the shortest sequence
// of steps that still fails, and printed.
//
// KELMO_STATEFUL_SEED=n adds a walk with seed n (printed on failure, so it can
// be replayed); KELMO_STATEFUL_STEPS replays a sequence of its own ("kind a b
// c d" in numbers, steps split by ';'); KELMO_STATEFUL_SECONDS bounds the time
// of the fixed walks.
//
// The named checks below are all on; KELMO_WALK_CHECKS=a,b keeps only those
// named on, so that a walk hunting one fault is not stopped by another.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../mainwin/main_window_fixture.h"
#include "../mainwin/world_check.h"
#include "../../src/shell/shell.h"
#include "../../src/model/mark_words.h"
#include "../../src/model/scan_seams.h"
#include "../../src/platform/pm/pmdiff.h"

namespace {

using worldcheck::FileState;
using Snapshot = std::map<std::string, FileState>;

enum class Kind {
  enter_folder,
  toggle_option,
  compare,
  select,
  popup,
  rename,
  remove_side,
  set_defaults,
  behind_create,
  behind_delete,
  behind_rewrite,
  behind_empty,          // every file of a folder removed
  behind_remove_folder,  // the folder itself removed
  disturbed_action,      // copy, move or delete with the disk changed just before one file of it
  arm,                   // at a later progress step of long work: cancel, or make a file
  settle,                // time for the folder watches to deliver
  rename_open,           // the rename field opened and typed into, left open
  select_all,
  restart,  // Quit, and the program started again with its profile
  show_diff,  // Show differences on one file, and Escape in its window
  compare_both,  // Directories > Compare Both
  toggle_tree_option,  // "with subfolders" or "only differing files"
  read_again,          // Directories > Read again (Ctrl+R)
  behind_sparse,       // a sparse file made, or its hole written into, behind the back
};

struct Step {
  Kind kind;
  int a;  // side, folder, option or file, as the kind says
  int b;
  int c = 0;
  int d = 0;
};

// Named checks, with the steps that meet them; all on unless KELMO_WALK_CHECKS names a few.
//   exact    a file of a batch removed or renamed just before it is acted on
//   replace  a file of a batch replaced by another of the same name just before it is acted on
//   listing  what an action did on the disk shows in the listings, also when it stopped early
//   empty    folders are emptied behind the back; a shown folder that is still on the
//            disk stays shown (an empty one too), and an empty listing read again
//            shows its new files in both panes
//   compare  Compare runs with "on crc" too; it leaves both panes their listings, and a
//            side's slot and its pane agree
//   stale    after the watches delivered, a pane either agrees with the disk or shows its mark
//   rename   the rename field stays open while the disk changes and listings are read again
//   keys     keys typed into the rename field while work runs arrive or are refused aloud
//   own      the program's own changes do not make it read the folder again
//   reopen   after a restart and Enter in the boxes each pane shows the folder it showed
//            at Quit, not its case twin
const char* const kNamedChecks[] = {"exact", "replace", "listing", "empty", "compare",
                                    "stale", "rename",  "keys",    "own",   "reopen"};

bool check_on(const char* name) {
  bool named = false;
  for (const char* n : kNamedChecks) named = named || strcmp(n, name) == 0;
  if (!named) return true;
  const char* list = getenv("KELMO_WALK_CHECKS");
  if (!list || *list == '\0') return true;
  std::string text = std::string(",") + list + ",";
  return text == ",all," || text.find(std::string(",") + name + ",") != std::string::npos;
}

// What the boxes are given: folders under several spellings, one missing.
const char* const kFolderTexts[] = {"E:\\A",    "E:\\a",    "E:\\B",  "E:\\CT\\L",
                                    "E:\\CT\\l", "E:\\Empty", "/B",     "E:\\missing"};
// Host folders below the world's e/, where changes behind the back happen.
const char* const kHostFolders[] = {"A", "B", "CT/L", "CT/l", "Empty"};
// "on crc" and "overwrite" twice: they change the most of what an action does.
const USHORT kOptions[] = {IDM_COMPARE_NAME,   IDM_COMPARE_DATE,   IDM_COMPARE_SIZE,   IDM_COMPARE_CRC,
                           IDM_COPY_OVERWRITE, IDM_COPY_NEWER,     IDM_MOVE_OVERWRITE, IDM_MOVE_NEWER,
                           IDM_COMPARE_CRC,    IDM_COPY_OVERWRITE};
const USHORT kPopup[] = {IDM_COPY, IDM_MOVE, IDM_DELETE, IDM_UNMARK};
// Trees: whole folders listed, and panes that leave matching files out.
const USHORT kTreeOptions[] = {IDM_SUBFOLDERS, IDM_DIFFERING_ONLY};
const char* const kNewNames[] = {"n.txt", "DATA.TXT", "a.txt", "x y.txt", "s.txt"};
const char* const kBehindNames[] = {"new.txt", "a.txt", "Data.txt", "s.txt", "x.txt"};
const USHORT kDisturbedActions[] = {IDM_COPY, IDM_MOVE, IDM_DELETE};
const char* const kDisturbances[] = {"removed", "renamed to its case twin", "replaced", "cancel"};
const char kLateName[] = "late.txt";
// A disk image of a virtual machine: mostly hole. Its size is kept small
// enough that a copy of it, which writes the holes out, stays quick.
const char kSparseName[] = "big.img";
constexpr off_t kSparseSize = off_t{64} << 20;

// CRC-32 (the common polynomial) of a file's bytes, read whole, holes as zeros.
bool crc_of_file(const std::string& path, uint32_t* out) {
  static uint32_t table[256];
  if (table[1] == 0) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  uint32_t crc = 0xFFFFFFFFu;
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
      crc = table[(crc ^ static_cast<unsigned char>(buf[static_cast<size_t>(i)])) & 0xFF] ^ (crc >> 8);
    }
  }
  *out = crc ^ 0xFFFFFFFFu;
  return true;
}

const char* side_name(int side) { return side == SIDE_LEFT ? "left" : "right"; }

const char* command_name(USHORT id) {
  switch (id) {
    case IDM_COMPARE_NAME: return "Compare > on name";
    case IDM_COMPARE_DATE: return "Compare > on date";
    case IDM_COMPARE_SIZE: return "Compare > on size";
    case IDM_COMPARE_CRC: return "Compare > on crc";
    case IDM_COPY_OVERWRITE: return "Copy > overwrite";
    case IDM_COPY_NEWER: return "Copy > if newer";
    case IDM_MOVE_OVERWRITE: return "Move > overwrite";
    case IDM_MOVE_NEWER: return "Move > if newer";
    case IDM_SUBFOLDERS: return "with subfolders";
    case IDM_DIFFERING_ONLY: return "only differing files";
    case IDM_COPY: return "Copy";
    case IDM_MOVE: return "Move";
    case IDM_DELETE: return "Delete";
    case IDM_UNMARK: return "Unmark";
    default: return "?";
  }
}

std::string describe(const Step& s) {
  std::ostringstream out;
  switch (s.kind) {
    case Kind::enter_folder: out << "type " << kFolderTexts[s.b] << " into the " << side_name(s.a) << " box, Enter"; break;
    case Kind::toggle_option: out << "toggle " << command_name(kOptions[s.a]); break;
    case Kind::toggle_tree_option: out << "toggle " << command_name(kTreeOptions[s.a]); break;
    case Kind::compare: out << "Compare " << side_name(s.a); break;
    case Kind::compare_both: out << "Compare Both"; break;
    case Kind::select: out << "select record " << s.b << " of the " << side_name(s.a) << " pane"; break;
    case Kind::popup: out << "popup " << command_name(kPopup[s.b]) << " in the " << side_name(s.a) << " pane"; break;
    case Kind::rename: out << "Rename in the " << side_name(s.a) << " pane to " << kNewNames[s.b]; break;
    case Kind::remove_side: out << "Remove " << side_name(s.a); break;
    case Kind::set_defaults: out << "Set Defaults"; break;
    case Kind::behind_create: out << "behind the back: create " << kHostFolders[s.a] << "/" << kBehindNames[s.b]; break;
    case Kind::behind_delete: out << "behind the back: delete " << kHostFolders[s.a] << "/" << kBehindNames[s.b]; break;
    case Kind::behind_rewrite: out << "behind the back: rewrite " << kHostFolders[s.a] << "/" << kBehindNames[s.b]; break;
    case Kind::behind_empty: out << "behind the back: remove every file of " << kHostFolders[s.a]; break;
    case Kind::behind_remove_folder: out << "behind the back: remove the folder " << kHostFolders[s.a]; break;
    case Kind::disturbed_action:
      out << "popup " << command_name(kDisturbedActions[s.b]) << " in the " << side_name(s.a) << " pane; just before file "
          << s.c << " of it is acted on, that file is " << kDisturbances[s.d];
      break;
    case Kind::arm:
      out << "at the " << s.a << ". progress step of long work from now: ";
      if (s.b == 0) out << "Cancel";
      else out << "make " << kHostFolders[s.b - 1] << "/" << kLateName;
      break;
    case Kind::settle: out << "wait for the folder watches"; break;
    case Kind::restart: out << "Quit, start the program again, Enter in each box that names a folder"; break;
    case Kind::select_all: out << "select every file of the " << side_name(s.a) << " pane"; break;
    case Kind::rename_open:
      out << "Rename in the " << side_name(s.a) << " pane, type " << kNewNames[s.b]
          << ", no Enter; a file of the folder shown there changes, and the watches deliver";
      break;
    case Kind::show_diff:
      out << "select only record " << s.b << " of the " << side_name(s.a) << " pane, popup Show differences, Escape";
      break;
    case Kind::read_again: out << "Read again"; break;
    case Kind::behind_sparse:
      out << "behind the back: make " << kHostFolders[s.a] << "/" << kSparseName
          << " sparse (data at both ends), or write into its hole";
      break;
  }
  return out.str();
}

std::vector<Step> random_walk(uint32_t seed, int length) {
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  std::vector<Step> steps;
  for (int i = 0; i < length; ++i) {
    int side = pick(2) == 0 ? SIDE_LEFT : SIDE_RIGHT;
    int roll = pick(108);
    Step s{};
    const int names = static_cast<int>(std::size(kBehindNames));
    if (roll < 13) s = {Kind::enter_folder, side, pick(static_cast<int>(std::size(kFolderTexts)))};
    else if (roll < 21) s = {Kind::toggle_option, pick(static_cast<int>(std::size(kOptions))), 0};
    else if (roll < 25) s = {Kind::compare, side, 0};
    else if (roll < 27) s = {Kind::compare_both, 0, 0};
    else if (roll < 39) s = {Kind::select, side, pick(8)};
    else if (roll < 42) s = {Kind::select_all, side, 0};
    else if (roll < 52) s = {Kind::popup, side, pick(static_cast<int>(std::size(kPopup)))};
    else if (roll < 59) {
      s = {Kind::disturbed_action, side, pick(static_cast<int>(std::size(kDisturbedActions))), pick(4),
           pick(static_cast<int>(std::size(kDisturbances)))};
    } else if (roll < 63) s = {Kind::rename, side, pick(static_cast<int>(std::size(kNewNames)))};
    else if (roll < 66) s = {Kind::rename_open, side, pick(static_cast<int>(std::size(kNewNames)))};
    else if (roll < 70) s = {Kind::remove_side, side, 0};
    else if (roll < 71) s = {Kind::set_defaults, 0, 0};
    else if (roll < 77) s = {Kind::behind_create, pick(5), pick(names)};
    else if (roll < 81) s = {Kind::behind_delete, pick(5), pick(names)};
    else if (roll < 84) s = {Kind::behind_rewrite, pick(5), pick(names)};
    else if (roll < 87) s = {Kind::behind_empty, pick(5), 0};
    else if (roll < 88) s = {Kind::behind_remove_folder, pick(5), 0};
    else if (roll < 92) s = {Kind::arm, 1 + pick(3), pick(6)};
    else if (roll < 93) s = {Kind::restart, 0, 0};
    else if (roll < 97) s = {Kind::show_diff, side, pick(8)};
    else if (roll < 100) s = {Kind::read_again, 0, 0};
    else if (roll < 102) s = {Kind::behind_sparse, pick(5), pick(4)};
    else s = {Kind::settle, 0, 0};
    steps.push_back(s);
  }
  // The tree options come from a generator of their own, so each seed keeps
  // the other steps it always had.
  std::mt19937 trees(seed * 2654435761u + 1);
  for (int i = 0; i < length / 15; ++i) {
    const auto at = steps.begin() + static_cast<long>(trees() % (steps.size() + 1));
    steps.insert(at, Step{Kind::toggle_tree_option, static_cast<int>(trees() % std::size(kTreeOptions)), 0});
  }
  return steps;
}

bool equal_without_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}
std::string name_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What the hooks in the worker do: plain calls on paths prepared before the
// work starts, and flags the walk reads once the work has ended.
namespace hooks {

constexpr int kPath = 4200;

// A change of one file of a batch just before it is acted on.
struct Disturbance {
  int at = -1;     // the file's position in the batch; -1 when none is asked
  int what = 0;    // as kDisturbances
  char path[kPath] = "";
  char other[kPath] = "";  // the case twin it is renamed to, or the replacement's temporary name
  std::atomic<bool> done{false};
  std::atomic<ino_t> made{0};  // the replacement's inode
};
Disturbance disturbance;

// An action at a later progress step: Cancel (what 0) or a file made (path).
std::atomic<int> countdown{0};
int armed_what = 0;
char armed_path[kPath] = "";
std::atomic<bool> armed_fired{false};

std::atomic<int> crc_scans{0};
// While set, each step of long work waits until its progress window is shown,
// as long work on large files would be.
std::atomic<bool> hold{false};
std::atomic<bool> window_seen{false};

void wait_for_progress_window() {
  if (!hold.load()) return;
  window_seen.store(false);
  for (int i = 0; i < 500 && !window_seen.load(); ++i) usleep(2000);
}

void progress_step() {
  int left = countdown.load();
  if (left <= 0 || countdown.fetch_sub(1) != 1) return;
  if (armed_what == 0) {
    pm::cancel_running_work();
    armed_fired.store(true);
    return;
  }
  int fd = open(armed_path, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return;
  ssize_t ignored = write(fd, "made while work ran", 19);
  (void)ignored;
  close(fd);
  armed_fired.store(true);
}

void disturb(int index) {
  Disturbance& d = disturbance;
  if (index != d.at || d.done.load()) return;
  switch (d.what) {
    case 0:
      if (unlink(d.path) == 0) d.done.store(true);
      break;
    case 1:
      if (rename(d.path, d.other) == 0) d.done.store(true);
      break;
    case 2: {
      int fd = open(d.other, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) break;
      ssize_t ignored = write(fd, "another file of that name", 25);
      (void)ignored;
      struct stat st;
      if (fstat(fd, &st) == 0) d.made.store(st.st_ino);
      close(fd);
      if (rename(d.other, d.path) == 0) d.done.store(true);
      break;
    }
    default:
      if (pm::cancel_running_work()) d.done.store(true);
      break;
  }
}

void batch_step(int index) {
  wait_for_progress_window();
  progress_step();
  disturb(index);
}

void between_passes(void*) {
  crc_scans.fetch_add(1);
  wait_for_progress_window();
  progress_step();
}

}  // namespace hooks

// The walk itself, run in a child process with the window system of its own.
class Walk {
 public:
  explicit Walk(std::string root) : root_(std::move(root)) {}

  // Empty when every step kept every invariant, else the failing step's
  // number and what broke.
  // Runs the steps from first on; after a restart the program starts as the
  // shell starts it, with the profile the last Quit saved. A restart step
  // ends the run with "restart" and the program's state saved.
  std::string run(const std::vector<Step>& steps, size_t first) {
    // The profile is kept in the current folder.
    if (chdir((root_ + "/home").c_str()) != 0) return "no home folder";
    if (first > 0) return run_restarted(steps, first);
    make_world();
    mwtest::start_window_system();
    if (!dos::map_drive('E', root_ + "/e")) return "cannot map the drive";
    snprintf(ProgramName, sizeof ProgramName, "kelmo");
    mwtest::set_slot(0, "E:\\");
    mwtest::set_slot(1, "E:\\");
    mwtest::set_slot(SIDE_LEFT, "");
    mwtest::set_slot(SIDE_RIGHT, "");
    ArgumentsGiven = TRUE;
    EntryFieldData = ENTRYFDATA{12, 256, 0, 0, nullptr};
    ComboData = COMBOCDATA{12, 0, nullptr};
    PaneFrameData = FRAMECDATA{10, FCF_SIZEBORDER | FCF_NOBYTEALIGN | FCF_ACCELTABLE, 0, ID_ACCEL_PANE};
    snprintf(PaneFont, sizeof PaneFont, "8.System VIO");
    frame_ = mwtest::create_main_frame(&client_);
    if (!frame_) return "no main frame";
    RECTL r{100, 100, 700, 500};
    WinCalcFrameRect(frame_, &r, FALSE);
    WinSetWindowPos(frame_, HWND_TOP, r.xLeft, r.yBottom, r.xRight - r.xLeft, r.yTop - r.yBottom,
                    SWP_SIZE | SWP_MOVE | SWP_ZORDER | SWP_SHOW | SWP_ACTIVATE);
    pm::run_until_idle();
    return run_steps(steps, 0);
  }

 private:
  std::string run_restarted(const std::vector<Step>& steps, size_t first) {
    pm::set_message_box_handler([](const std::string& text, const std::string& caption, ULONG) {
      fprintf(stderr, "message box: %s / %s\n", text.c_str(), caption.c_str());
      return static_cast<ULONG>(MBID_OK);
    });
    static char name[] = "kelmo";
    char* argv[] = {name, nullptr};
    if (!dos::map_drive('E', root_ + "/e")) return "cannot map the drive";
    ShellSession session{};
    if (shell_start(1, argv, &session) != 1) return std::to_string(first - 1) + ": the program did not start again";
    frame_ = MainFrame;
    client_ = MainClient;
    pm::run_until_idle();
    std::string broken;
    // The panes stay empty until the user confirms the folders the boxes offer
    // (the slots hold the folders from the profile meanwhile).
    for (int side : {SIDE_LEFT, SIDE_RIGHT}) {
      HWND entry = WinWindowFromID(box(side), CBID_EDIT);
      char text[300] = "";
      WinQueryWindowText(entry, sizeof text, text);
      if (!text[0]) continue;
      WinSetFocus(HWND_DESKTOP, entry);
      pm::press_key(entry, mwtest::KEY_RETURN);
      pm::run_until_idle();
    }
    std::ifstream state(root_ + "/shown-at-quit");
    for (int side : {SIDE_LEFT, SIDE_RIGHT}) {
      std::string was;
      std::getline(state, was);
      struct stat st;
      if (was.empty() || stat(host(was).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      if (check_on("reopen") && folder_shown(side) != was) {
        broken += std::string(side_name(side)) + " pane shows " + (folder_shown(side).empty() ? "nothing" : folder_shown(side)) +
                  " after a restart and Enter in its box, though it showed " + was + " at Quit; ";
      }
    }
    broken += check_panes(false);
    if (!broken.empty()) return std::to_string(first - 1) + ": " + broken;
    return run_steps(steps, first);
  }

  std::string run_steps(const std::vector<Step>& steps, size_t first) {
    menu_ = WinWindowFromID(frame_, FID_MENU);
    BatchStepHook = hooks::batch_step;
    scan_set_between_passes_hook(hooks::between_passes, nullptr);
    // The progress window comes at once, so that it meets what the user was doing.
    if (check_on("rename")) pm::set_progress_delay(0);
    pm::set_long_work_observer([this] { during_work(); });

    for (size_t i = first; i < steps.size(); ++i) {
      // Marks in the output tell which step a sanitizer report came in.
      fprintf(stderr, "walk step %zu\n", i);
      fflush(stderr);
      if (steps[i].kind == Kind::restart) return quit(i);
      std::string broken = step(steps[i]);
      if (!broken.empty()) return std::to_string(i) + ": " + broken;
    }
    return "";
  }

  // Quit as the shell ends the program: the rename field left, the settings saved.
  std::string quit(size_t at) {
    if (MainWin.rename_field) {
      pm::press_key(MainWin.rename_field, 0x01000000);
      pm::run_until_idle();
    }
    std::ofstream(root_ + "/shown-at-quit") << folder_shown(SIDE_LEFT) << "\n" << folder_shown(SIDE_RIGHT) << "\n";
    Snapshot before = world_snapshot();
    choose(IDM_QUIT);
    // The shell goes back to the folder it started in before it saves.
    if (chdir((root_ + "/home").c_str()) != 0) return std::to_string(at) + ": no home folder";
    if (save_settings(WinQueryAnchorBlock(client_), frame_) != 1) return std::to_string(at) + ": the settings were not saved";
    for (const std::string& path : worldcheck::changed_paths(before, world_snapshot())) {
      return std::to_string(at) + ": Quit changed " + path;
    }
    return "restart " + std::to_string(at);
  }

  std::string host(const std::string& rel) const { return root_ + "/e/" + rel; }

  void put(const std::string& rel, const std::string& bytes, mode_t mode = 0644) {
    std::filesystem::create_directories(std::filesystem::path(host(rel)).parent_path());
    std::ofstream(host(rel), std::ios::binary | std::ios::trunc) << bytes;
    chmod(host(rel).c_str(), mode);
    struct timeval times[2] = {{1600000000, 0}, {1600000000, 0}};
    utimes(host(rel).c_str(), times);
  }

  void make_world() {
    put("A/a.txt", "alpha");
    put("A/b.txt", "bee");
    put("A/Data.txt", "mixed case");
    put("A/data.TXT", "upper");
    put("A/ro.txt", "read only", 0444);
    put("A/B.TXT", "NOT SELECTED");
    put("B/a.txt", "alpha, longer");
    put("B/c.txt", "sea");
    // In both folders with other contents: a copy meets a name the target has.
    put("A/m.txt", "em");
    put("B/m.txt", "em, but other");
    put("B/x.txt", "ex, but other");
    put("CT/L/x.txt", "ell");
    put("CT/L/s.txt", "same");
    put("CT/l/x.txt", "little ell");
    put("CT/l/s.txt", "same");
    std::filesystem::create_directories(host("Empty"));
    // Subfolders, for listings of whole trees.
    put("A/sub/deep.txt", "deep");
    put("A/sub/in/two.txt", "two down");
    put("B/sub/deep.txt", "deep, but other");
  }

  HWND box(int side) const { return WinWindowFromID(client_, side == SIDE_LEFT ? ID_DIRBOX_LEFT : ID_DIRBOX_RIGHT); }
  HWND pane(int side) const { return WinWindowFromID(frame_, side == SIDE_LEFT ? ID_PANE_LEFT : ID_PANE_RIGHT); }
  HWND cnr(int side) const { return WinQueryWindow(pane(side), QW_BOTTOM); }

  void choose(USHORT command) {
    USHORT submenu = (command >= IDM_COMPARE_LEFT && command <= IDM_SAVE_OPTIONS) || command == IDM_COMPARE_BOTH || command == IDM_READ_AGAIN ? IDM_DIRECTORIES : IDM_FILES;
    if (pm::open_submenu(menu_, submenu)) pm::choose_menu_item(menu_, command);
    pm::run_until_idle();
  }

  std::vector<PaneRecord*> files_of(int side) const {
    std::vector<PaneRecord*> out;
    for (PaneRecord* r : worldcheck::pane_records(cnr(side))) {
      if (!worldcheck::is_header(r)) out.push_back(r);
    }
    return out;
  }

  std::vector<std::string> selected_names(int side) const {
    std::vector<std::string> out;
    for (PaneRecord* r : files_of(side)) {
      if (r->core.flRecordAttr & CRA_SELECTED) out.emplace_back(r->name);
    }
    return out;
  }

  // The world folder (below e/) a side's slot reaches, or empty.
  // The listing's own host folder: its path text could reach a case twin by now.
  std::string folder_shown(int side) const {
    if (!MainWin.shown[side] || !PathSlots[side].dir || !PathSlots[side].dir[0]) return "";
    std::string h = MainWin.shown[side]->host[0] ? std::string(MainWin.shown[side]->host) : dos::host_path(PathSlots[side].path);
    std::string base = root_ + "/e";
    if (h == base) return ".";
    if (h.compare(0, base.size() + 1, base + "/") != 0) return "";
    return h.substr(base.size() + 1);
  }

  size_t beeps() const { return dos::beep_log().size(); }

  // The world's folders alone: the trash and the home folder lie beside them.
  Snapshot world_snapshot() const {
    Snapshot out;
    worldcheck::snapshot_into(root_, "e", out);
    return out;
  }

  // The disk changed exactly as the step asked.
  std::string check_effect(const Step& s, const Snapshot& before, const Snapshot& after,
                           const std::vector<std::string>& selected, const std::string& source,
                           const std::string& target, const std::set<std::string>& hooked) {
    std::set<std::string> changed = worldcheck::changed_paths(before, after);
    for (const std::string& path : hooked) changed.erase(path);
    const USHORT command = s.kind == Kind::popup              ? kPopup[s.b]
                           : s.kind == Kind::disturbed_action ? kDisturbedActions[s.b]
                                                              : 0;
    // A folder's time moves whenever a file in it is made or removed (once the
    // clock has passed a second); the files themselves are checked.
    for (auto it = changed.begin(); it != changed.end();) {
      auto was = before.find(*it);
      auto now = after.find(*it);
      bool folder_time_only = it->back() == '/' && was != before.end() && now != after.end() &&
                              was->second.mode == now->second.mode;
      it = folder_time_only ? changed.erase(it) : std::next(it);
    }
    std::string prefix = "e/";
    // A file's name in a shown folder's listing: its path below the folder
    // (a tree's listing names files in folders below it so).
    auto name_in = [&](const std::string& path, const std::string& folder) {
      const std::string top = folder == "." ? prefix : prefix + folder + "/";
      if (path.size() <= top.size() || path.compare(0, top.size(), top) != 0 || path.back() == '/') return std::string();
      return path.substr(top.size());
    };
    auto in = [&](const std::string& path, const std::string& folder) {
      return folder_of(path) == prefix + folder || (folder == "." && folder_of(path) == "e") ||
             (folder != "." && !name_in(path, folder).empty());
    };
    auto selected_name = [&](const std::string& name) {
      for (const std::string& n : selected) {
        if (n == name) return true;
      }
      return false;
    };
    std::ostringstream out;
    if (command == IDM_COPY || command == IDM_MOVE) {
      bool move = command == IDM_MOVE;
      for (const std::string& path : changed) {
        auto was = before.find(path);
        auto now = after.find(path);
        if (!source.empty() && in(path, source) && now == after.end() && move && selected_name(name_in(path, source))) {
          continue;
        }
        // The folders a file of a tree needed on the target side.
        if (path.back() == '/' && was == before.end() && now != after.end() && !target.empty() &&
            path.compare(0, prefix.size() + target.size() + 1, prefix + target + "/") == 0) {
          continue;
        }
        bool copied = false;
        if (!target.empty() && in(path, target) && now != after.end() && !source.empty()) {
          for (const std::string& n : selected) {
            if (!equal_without_case(n, name_in(path, target))) continue;
            auto from = before.find((source == "." ? "e/" : prefix + source + "/") + n);
            if (from != before.end() && from->second.bytes == now->second.bytes) copied = true;
          }
        }
        if (copied) {
          // A read-only target is never replaced.
          if (was != before.end() && !(was->second.mode & 0222)) out << path << " was read-only and was replaced; ";
          continue;
        }
        out << path << " changed, though the step did not ask for it; ";
      }
      // A moved file is never lost.
      if (move) {
        for (const std::string& path : changed) {
          if (after.count(path) || !before.count(path)) continue;
          bool kept = false;
          for (const auto& [p, state] : after) kept = kept || (in(p, target) && state.bytes == before.at(path).bytes);
          if (!kept) out << path << " was moved away and is nowhere; ";
        }
      }
    } else if (command == IDM_DELETE) {
      for (const std::string& path : changed) {
        bool ok = !source.empty() && in(path, source) && !after.count(path) && selected_name(name_in(path, source));
        if (!ok) out << path << " changed, though the delete did not ask for it; ";
        else if (!(before.at(path).mode & 0222)) out << path << " was read-only and was deleted; ";
      }
    } else if (s.kind == Kind::rename) {
      if (!changed.empty()) {
        bool ok = changed.size() == 2 && !source.empty();
        std::string gone, made;
        for (const std::string& path : changed) {
          if (!in(path, source)) ok = false;
          if (before.count(path) && !after.count(path)) gone = path;
          if (!before.count(path) && after.count(path)) made = path;
        }
        // A rename keeps a tree's file in its folder.
        const std::string kept_folder =
            selected.empty() ? std::string() : selected.front().substr(0, selected.front().rfind('/') + 1);
        ok = ok && !gone.empty() && !made.empty() && before.at(gone).bytes == after.at(made).bytes &&
             name_in(made, source) == kept_folder + expected_name_ && !selected.empty() &&
             name_in(gone, source) == selected.front();
        if (!ok) out << "the rename changed more or other than the one file; ";
      }
    } else if (!changed.empty()) {
      out << "a step that changes no file changed " << *changed.begin() << "; ";
    }
    return out.str();
  }

  // The panes show records of their own listings, and agree with the disk but
  // for names the disk changed without the program knowing.
  // After a Compare the slot check waits for the fix that keeps both panes their listings.
  // Each pane's title counts the marks its listing holds now.
  std::string check_counts() {
    std::string out;
    for (int side : {SIDE_LEFT, SIDE_RIGHT}) {
      char expected[MARK_WORDS_SIZE] = "";
      if (MainWin.shown[side]) {
        MarkCounts counts;
        count_marks(MainWin.shown[side], &counts);
        count_words(expected, sizeof expected, &counts);
      }
      CNRINFO info{};
      WinSendMsg(cnr(side), CM_QUERYCNRINFO, MPFROMP(&info), MPFROMLONG(sizeof info));
      std::string title = info.pszCnrTitle ? info.pszCnrTitle : "";
      title = title.substr(0, title.find('\n'));
      if (title != expected) {
        out += std::string(side_name(side)) + " pane counts \"" + title + "\", its listing \"" + expected + "\"; ";
      }
    }
    return out;
  }

  std::string check_panes(bool after_compare) {
    std::ostringstream out;
    for (int side : {SIDE_LEFT, SIDE_RIGHT}) {
      out << worldcheck::pane_shows_its_listing(side);
      // A record shows the mark its node has, where the listing counts as
      // compared: one listing shown in both panes shows its marks in both.
      if (const DirRecord* dir = MainWin.shown[side]) {
        for (PaneRecord* r : files_of(side)) {
          for (const FileNode* n = dir->files; n; n = n->next) {
            if (strcmp(n->name, r->name) != 0) continue;
            const int mark = dir->partner[0] ? static_cast<int>(n->status) : static_cast<int>(FileStatus::unmarked);
            if (r->status != mark) {
              out << side_name(side) << " pane shows " << r->name << " with mark " << int{r->status}
                  << ", its listing gives " << mark << "; ";
            }
            break;
          }
        }
      }
      bool no_slot = MainWin.shown[side] && (!PathSlots[side].dir || !PathSlots[side].dir[0]);
      bool& since_compare = slot_lost_at_compare_[side == SIDE_LEFT ? 0 : 1];
      if (!no_slot) since_compare = false;
      else if (after_compare && !check_on("compare")) since_compare = true;
      if (no_slot && !since_compare) {
        out << side_name(side) << " pane shows a listing, but its side names no folder for its actions; ";
      }
      if (check_on("compare") && !MainWin.shown[side] && PathSlots[side].dir && PathSlots[side].dir[0]) {
        out << side_name(side) << " side names " << PathSlots[side].path << " for its actions, but its pane shows no listing; ";
      }
      std::string folder = folder_shown(side);
      if (folder.empty()) continue;
      const std::set<std::string>& stale = stale_[folder];
      auto shown = worldcheck::pane_entries(side);
      auto disk = disk_entries(folder);
      for (const auto& [name, size_time] : shown) {
        if (stale.count(name)) continue;
        auto it = disk.find(name);
        if (it == disk.end()) {
          out << side_name(side) << " pane shows " << name << ", which " << folder << " does not hold; ";
        } else if (it->second != size_time) {
          out << side_name(side) << " pane shows " << name << " with another size or date than " << folder
              << " has; ";
        }
      }
      // A pane that leaves matching files out shows part of its folder.
      for (const auto& [name, size_time] : disk) {
        if (compare_flags & SHOW_DIFFERING_ONLY) break;
        if (!stale.count(name) && !shown.count(name)) {
          out << side_name(side) << " pane misses " << name << " of " << folder << "; ";
        }
      }
      // A sparse file's CRC is that of all its bytes, the holes read as zeros.
      const DirRecord* dir = MainWin.shown[side];
      for (const FileNode* n = dir && dir->has_crc ? dir->files : nullptr; n; n = n->next) {
        if (strcmp(n->name, kSparseName) != 0 || stale.count(kSparseName) || !disk.count(kSparseName)) continue;
        uint32_t crc = 0;
        if (!crc_of_file(host(folder + "/" + kSparseName), &crc)) break;
        char text[16];
        snprintf(text, sizeof text, "%08x", crc);
        if (strcmp(text, n->crc) != 0) {
          out << side_name(side) << " pane's listing gives " << folder << "/" << kSparseName << " the CRC " << n->crc
              << ", its bytes have " << text << "; ";
        }
      }
    }
    return out.str();
  }

  // Every folder whose listing the step read afresh forgets what went stale.
  // Switching the CRC bit on fills in the CRCs of the shown listings without
  // reading the folders again (crc_filled): that is no fresh read.
  // The listing of a world folder, by the host folder it stands for: case
  // twins share their path text.
  DirRecord* listing_of(const std::string& folder) const {
    std::string want = host(folder);
    for (DirRecord* d = DirRing.next; d != &DirRing; d = d->next) {
      if (d->host[0] && (want == d->host || std::filesystem::path(d->host) == std::filesystem::path(want))) return d;
    }
    std::string text = "E:\\" + folder;
    for (char& c : text) c = c == '/' ? '\\' : c;
    DirRecord* d = find_dir(&DirRing, text.c_str());
    return d && !d->host[0] ? d : nullptr;
  }

  void note_fresh_reads(const std::map<std::string, std::pair<DirRecord*, uint8_t>>& records_before,
                        bool crc_filled) {
    for (const char* folder : kHostFolders) {
      DirRecord* now = listing_of(folder);
      auto it = records_before.find(folder);
      bool was = it != records_before.end() && it->second.first != nullptr;
      bool rescanned = !crc_filled && it->second.second == 0 && now && now->has_crc;
      if (now && (!was || it->second.first != now || rescanned)) stale_[folder].clear();
    }
  }

  std::map<std::string, std::pair<DirRecord*, uint8_t>> records_now() {
    std::map<std::string, std::pair<DirRecord*, uint8_t>> out;
    for (const char* folder : kHostFolders) {
      DirRecord* d = listing_of(folder);
      out[folder] = {d, d ? d->has_crc : uint8_t{0}};
    }
    return out;
  }

  static bool is_behind(Kind k) {
    return k == Kind::behind_create || k == Kind::behind_delete || k == Kind::behind_rewrite ||
           k == Kind::behind_empty || k == Kind::behind_remove_folder || k == Kind::behind_sparse;
  }

  std::string rel_in(const std::string& folder, const std::string& name) const {
    return folder == "." ? "e/" + name : "e/" + folder + "/" + name;
  }

  // On the window thread at every turn of the loop while work runs.
  void during_work() {
    if (pm::progress_window_shown()) hooks::window_seen.store(true);
    if (!check_on("keys") || typed_in_work_ || !MainWin.rename_field) return;
    typed_in_work_ = true;
    pm::type_text(MainWin.rename_field, "q");
  }

  // The user's state of the rename field: open over a side with this text typed.
  void forget_rename() {
    rename_typed_.clear();
    rename_side_ = -1;
  }

  // The files of a host folder below e/, by name.
  std::vector<std::string> names_in(const std::string& folder) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(host(folder), ec)) {
      if (e.is_regular_file(ec)) out.push_back(e.path().filename().string());
    }
    return out;
  }

  // What a pane would show of a folder: its files, or with subfolders its whole tree.
  std::map<std::string, std::pair<int64_t, int64_t>> disk_entries(const std::string& folder) const {
    return (compare_flags & LIST_SUBFOLDERS) ? worldcheck::host_tree_entries(host(folder))
                                             : worldcheck::host_folder_entries(host(folder));
  }
  static bool shown_part_agrees(const std::map<std::string, std::pair<int64_t, int64_t>>& shown,
                                const std::map<std::string, std::pair<int64_t, int64_t>>& disk) {
    for (const auto& [name, st] : shown) {
      auto it = disk.find(name);
      if (it == disk.end() || it->second != st) return false;
    }
    return true;
  }

  // A pane that differs from its folder after the watches delivered shows its mark.
  std::string check_marked_when_stale() {
    std::ostringstream out;
    for (int side : {SIDE_LEFT, SIDE_RIGHT}) {
      std::string folder = folder_shown(side);
      if (folder.empty()) continue;
      auto shown = worldcheck::pane_entries(side);
      auto disk = disk_entries(folder);
      if (shown == disk || ((compare_flags & SHOW_DIFFERING_ONLY) && shown_part_agrees(shown, disk))) {
        stale_[folder].clear();
        continue;
      }
      HPOINTER mark = 0;
      for (PaneRecord* r : worldcheck::pane_records(cnr(side))) {
        if (worldcheck::is_header(r)) mark = r->icon;
      }
      if (check_on("stale") && mark != ChangedHeaderIcon) {
        std::string what;
        for (const auto& [name, st] : disk) {
          if (!shown.count(name)) what = "misses " + name;
          else if (shown.at(name) != st) what = "has another size or date for " + name;
        }
        for (const auto& [name, st] : shown) {
          if (!disk.count(name)) what = "shows " + name + ", which is gone,";
        }
        out << side_name(side) << " pane " << what << " of " << folder
            << " after the watches delivered, and shows no mark that it is out of date; ";
      }
    }
    return out.str();
  }

  // The watches gather changes for a fifth of a second before they tell.
  static void settle() {
    for (int round = 0; round < 2; ++round) {
      bool made = hooks::armed_fired.load();
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
      while (std::chrono::steady_clock::now() < until) {
        pm::run_until_idle();
        usleep(10000);
      }
      if (made == hooks::armed_fired.load()) break;
    }
  }

  std::string step(const Step& s) {
    Snapshot before = world_snapshot();
    const bool field_was_open = MainWin.rename_field != 0;
    const bool leaves_field = is_behind(s.kind) || s.kind == Kind::arm || s.kind == Kind::settle ||
                              s.kind == Kind::rename_open;
    std::string broken;
    // A user who turns to something else first leaves the rename field with Escape.
    if (field_was_open && !leaves_field && !(s.kind == Kind::rename && !rename_typed_.empty())) {
      pm::press_key(MainWin.rename_field, 0x01000000);
      pm::run_until_idle();
      forget_rename();
    }
    hooks::hold.store(check_on("rename") && MainWin.rename_field != 0);
    typed_in_work_ = false;

    auto records_before = records_now();
    size_t beeps_before = beeps();
    std::vector<std::string> selected;
    std::string source, target;
    const bool continues_rename = s.kind == Kind::rename && field_was_open && !rename_typed_.empty();
    const int act_side = continues_rename ? rename_side_ : s.a;
    if (s.kind == Kind::popup || s.kind == Kind::rename || s.kind == Kind::disturbed_action) {
      selected = selected_names(act_side);
      source = folder_shown(act_side);
      target = folder_shown(OTHER_SIDE(act_side));
    }
    std::string shown_before[2] = {folder_shown(SIDE_LEFT), folder_shown(SIDE_RIGHT)};
    std::set<std::string> hooked;    // paths the hooks changed
    std::string behind_folder;        // where a change behind the back happened
    std::string behind_path;          // and the one path it changed, when it was one
    std::string disturbed_name, disturbed_other;
    std::string diff_name;  // the file Show differences was asked for
    // Changes behind the back while the step ran: a listing read meanwhile may miss them.
    std::vector<std::pair<std::string, std::string>> made_behind;
    int scans_before = hooks::crc_scans.load();

    switch (s.kind) {
      case Kind::enter_folder: {
        HWND entry = WinWindowFromID(box(s.a), CBID_EDIT);
        WinSetFocus(HWND_DESKTOP, entry);
        WinSetWindowText(entry, "");
        pm::type_text(entry, kFolderTexts[s.b]);
        pm::press_key(entry, mwtest::KEY_RETURN);
        break;
      }
      case Kind::toggle_option: choose(kOptions[s.a]); break;
      case Kind::toggle_tree_option:
        choose(kTreeOptions[s.a]);
        // Switching subfolders reads the shown folders again, as the user asked.
        if (kTreeOptions[s.a] == IDM_SUBFOLDERS) {
          stale_.clear();
          behind_since_settle_ = true;
        }
        break;
      case Kind::compare:
        // Compare on CRC against a listing read without CRCs empties panes and
        // frees listings still shown; it waits for the fix with those checks.
        if ((compare_flags & COMPARE_CRC) && !check_on("compare")) break;
        choose(s.a == SIDE_LEFT ? IDM_COMPARE_LEFT : IDM_COMPARE_RIGHT);
        break;
      case Kind::compare_both:
        if ((compare_flags & COMPARE_CRC) && !check_on("compare")) break;
        choose(IDM_COMPARE_BOTH);
        break;
      case Kind::select: {
        std::vector<PaneRecord*> files = files_of(s.a);
        if (files.empty()) break;
        PaneRecord* r = files[static_cast<size_t>(s.b) % files.size()];
        BOOL on = (r->core.flRecordAttr & CRA_SELECTED) ? FALSE : TRUE;
        WinSendMsg(cnr(s.a), CM_SETRECORDEMPHASIS, MPFROMP(r), MPFROM2SHORT(on, CRA_SELECTED));
        break;
      }
      case Kind::select_all:
        for (PaneRecord* r : files_of(s.a)) {
          WinSendMsg(cnr(s.a), CM_SETRECORDEMPHASIS, MPFROMP(r), MPFROM2SHORT(TRUE, CRA_SELECTED));
        }
        break;
      case Kind::popup:
        WinSendMsg(pane(s.a), WM_COMMAND, MPFROMSHORT(kPopup[s.b]), MPFROM2SHORT(CMDSRC_MENU, 0));
        break;
      case Kind::show_diff: {
        std::vector<PaneRecord*> files = files_of(s.a);
        if (files.empty()) break;
        PaneRecord* r = files[static_cast<size_t>(s.b) % files.size()];
        for (PaneRecord* f : files) {
          WinSendMsg(cnr(s.a), CM_SETRECORDEMPHASIS, MPFROMP(f), MPFROM2SHORT(f == r, CRA_SELECTED));
        }
        diff_name = r->name;
        WinSendMsg(pane(s.a), WM_COMMAND, MPFROMSHORT(IDM_SHOWDIFF), MPFROM2SHORT(CMDSRC_MENU, 0));
        break;
      }
      case Kind::disturbed_action: {
        hooks::Disturbance& d = hooks::disturbance;
        d.at = -1;
        d.done.store(false);
        d.made.store(0);
        bool on = s.d == 3 || check_on(s.d == 2 ? "replace" : "exact");
        if (on && !selected.empty() && !source.empty()) {
          size_t k = static_cast<size_t>(s.c) % selected.size();
          disturbed_name = selected[k];
          std::string twin = disturbed_name;
          for (char& ch : twin) ch = std::isupper(static_cast<unsigned char>(ch)) ? static_cast<char>(std::tolower(ch)) : static_cast<char>(std::toupper(ch));
          if (twin == disturbed_name || std::filesystem::exists(root_ + "/" + rel_in(source, twin))) twin += ".away";
          disturbed_other = s.d == 1 ? twin : s.d == 2 ? disturbed_name + ".new" : "";
          snprintf(d.path, sizeof d.path, "%s", (root_ + "/" + rel_in(source, disturbed_name)).c_str());
          snprintf(d.other, sizeof d.other, "%s", (root_ + "/" + rel_in(source, disturbed_other)).c_str());
          d.what = s.d;
          d.at = static_cast<int>(k);
        }
        WinSendMsg(pane(s.a), WM_COMMAND, MPFROMSHORT(kDisturbedActions[s.b]), MPFROM2SHORT(CMDSRC_MENU, 0));
        break;
      }
      case Kind::rename: {
        if (!continues_rename) {
          WinPostMsg(client_, UM_STARTRENAME, MPFROMSHORT(s.a), MPVOID);
          pm::run_until_idle();
        }
        HWND field = WinWindowFromID(client_, ID_RENAMEFIELD);
        // The whole text of the field is replaced, also in a field left open.
        expected_name_ = kNewNames[s.b];
        if (field) {
          WinSendMsg(field, EM_SETSEL, MPFROM2SHORT(0, 256), MPVOID);  // the old name, all of it
          pm::type_text(field, kNewNames[s.b]);
          pm::press_key(field, mwtest::KEY_RETURN);
        }
        forget_rename();
        // The rename works on the first selected record alone.
        if (selected.size() > 1) selected.resize(1);
        break;
      }
      case Kind::rename_open: {
        if (!check_on("rename") || MainWin.rename_field) break;
        WinPostMsg(client_, UM_STARTRENAME, MPFROMSHORT(s.a), MPVOID);
        pm::run_until_idle();
        HWND field = WinWindowFromID(client_, ID_RENAMEFIELD);
        if (!field) break;
        pm::type_text(field, kNewNames[s.b]);
        rename_typed_ = kNewNames[s.b];
        rename_side_ = s.a;
        std::string folder = folder_shown(s.a);
        if (folder.empty()) break;
        // Another program writes a file there, and the watch tells of it.
        hooks::hold.store(true);
        std::string rel = rel_in(folder, "new.txt");
        std::ofstream(root_ + "/" + rel, std::ios::binary | std::ios::app) << "written by another program";
        hooked.insert(rel);
        made_behind.emplace_back(folder, "new.txt");
        behind_since_settle_ = true;
        settle();
        break;
      }
      case Kind::remove_side: choose(s.a == SIDE_LEFT ? IDM_REMOVE_LEFT : IDM_REMOVE_RIGHT); break;
      case Kind::set_defaults: choose(IDM_DEFAULTS); break;
      case Kind::behind_create:
      case Kind::behind_rewrite: {
        std::string rel = std::string(kHostFolders[s.a]) + "/" + kBehindNames[s.b];
        behind_folder = kHostFolders[s.a];
        behind_path = "e/" + rel;
        if (s.kind == Kind::behind_rewrite && !std::filesystem::exists(host(rel))) break;
        if (s.kind == Kind::behind_create && std::filesystem::exists(host(rel))) break;
        std::filesystem::create_directories(host(kHostFolders[s.a]));
        std::ofstream(host(rel), std::ios::binary | std::ios::app) << "changed behind the back";
        struct timeval times[2] = {{1700000000, 0}, {1700000000, 0}};
        utimes(host(rel).c_str(), times);
        stale_[kHostFolders[s.a]].insert(kBehindNames[s.b]);
        break;
      }
      case Kind::behind_delete: {
        std::string rel = std::string(kHostFolders[s.a]) + "/" + kBehindNames[s.b];
        behind_folder = kHostFolders[s.a];
        behind_path = "e/" + rel;
        std::error_code ec;
        if (std::filesystem::remove(host(rel), ec)) stale_[kHostFolders[s.a]].insert(kBehindNames[s.b]);
        break;
      }
      case Kind::behind_empty:
      case Kind::behind_remove_folder: {
        // A folder emptied while shown meets the faults of empty listings.
        if (s.kind == Kind::behind_empty && !check_on("empty")) break;
        behind_folder = kHostFolders[s.a];
        // Every file below, as a tree's listing names them, goes stale with the folder.
        for (const auto& [name, st] : worldcheck::host_tree_entries(host(behind_folder))) {
          if (s.kind == Kind::behind_remove_folder || name.find('/') == std::string::npos) stale_[behind_folder].insert(name);
        }
        std::error_code ec;
        if (s.kind == Kind::behind_remove_folder) {
          std::filesystem::remove_all(host(behind_folder), ec);
        } else {
          for (const std::string& name : names_in(behind_folder)) std::filesystem::remove(host(behind_folder + "/" + name), ec);
        }
        break;
      }
      case Kind::arm:
        hooks::countdown.store(0);
        hooks::armed_fired.store(false);
        hooks::armed_what = s.b;
        if (s.b > 0) {
          armed_folder_ = kHostFolders[s.b - 1];
          snprintf(hooks::armed_path, sizeof hooks::armed_path, "%s", host(armed_folder_ + "/" + kLateName).c_str());
        }
        hooks::countdown.store(s.a);
        break;
      case Kind::settle: settle(); break;
      case Kind::restart: break;  // the run ends there, see run_steps
      case Kind::read_again:
        choose(IDM_READ_AGAIN);
        // The user asked for the shown folders to be read: they agree with the disk now.
        for (int side : {SIDE_LEFT, SIDE_RIGHT}) {
          if (!shown_before[side == SIDE_LEFT ? 0 : 1].empty()) stale_.erase(shown_before[side == SIDE_LEFT ? 0 : 1]);
        }
        behind_since_settle_ = true;
        break;
      case Kind::behind_sparse: {
        std::string rel = std::string(kHostFolders[s.a]) + "/" + kSparseName;
        behind_folder = kHostFolders[s.a];
        behind_path = "e/" + rel;
        std::filesystem::create_directories(host(kHostFolders[s.a]));
        const bool there = std::filesystem::exists(host(rel));
        int fd = open(host(rel).c_str(), O_WRONLY | O_CREAT, 0644);
        if (fd < 0) break;
        ssize_t ignored = 0;
        if (there) {
          // Data lands in the middle of the hole; the size stays.
          ignored = pwrite(fd, "written into the hole", 21, kSparseSize / 2 + 4096 * (1 + s.b));
        } else {
          ignored = pwrite(fd, "head", 4, 0);
          ignored = pwrite(fd, "tail", 4, kSparseSize - 4);
        }
        (void)ignored;
        close(fd);
        stale_[kHostFolders[s.a]].insert(kSparseName);
        break;
      }
    }
    pm::run_until_idle();
    hooks::hold.store(false);

    // A differences window shows the file asked for, and Escape closes it.
    if (s.kind == Kind::show_diff) {
      const auto shown = pm::testing::diff_window_state();
      if (shown.open && shown.title != "Differences: " + diff_name) {
        broken += "Show differences on " + diff_name + " shows " + shown.title + "; ";
      }
      if (shown.open) {
        pm::testing::diff_window_key(0x01000000);  // Escape
        pm::run_until_idle();
      }
      if (pm::testing::diff_window_state().open) broken += "Escape left the differences window open; ";
    }

    // What the hooks did happened behind the program's back.
    if (hooks::armed_fired.exchange(false)) {
      if (hooks::armed_what > 0) {
        hooked.insert(rel_in(armed_folder_, kLateName));
        made_behind.emplace_back(armed_folder_, kLateName);
      }
      behind_since_settle_ = true;
    }
    const bool disturbed = s.kind == Kind::disturbed_action && hooks::disturbance.done.load() && s.d != 3;
    hooks::disturbance.at = -1;
    if (disturbed) {
      hooked.insert(rel_in(source, disturbed_name));
      made_behind.emplace_back(source, disturbed_name);
      if (s.d == 1) {
        hooked.insert(rel_in(source, disturbed_other));
        made_behind.emplace_back(source, disturbed_other);
      }
      behind_since_settle_ = true;
    }

    Snapshot after = world_snapshot();
    bool refused = beeps() != beeps_before;
    bool behind = is_behind(s.kind);
    if (behind) {
      behind_since_settle_ = true;
      for (const std::string& path : worldcheck::changed_paths(before, after)) {
        bool own = behind_path.empty() ? path.compare(0, behind_folder.size() + 3, "e/" + behind_folder + "/") == 0 ||
                                             path == "e/" + behind_folder + "/"
                                       : path == behind_path || path == "e/" + behind_folder + "/";
        if (!own && !hooked.count(path)) broken += path + " changed along with a change behind the back; ";
      }
    } else {
      broken += check_effect(s, before, after, selected, source, target, hooked);
    }

    // The file a disturbed action meets is never stood in for by another.
    if (disturbed && !source.empty() && target != source) {
      const std::string here = rel_in(source, disturbed_name);
      USHORT command = kDisturbedActions[s.b];
      if (!target.empty() && command != IDM_DELETE) {
        std::string there = rel_in(target, disturbed_name);
        auto was = before.find(there);
        auto now = after.find(there);
        bool same = (was == before.end()) == (now == after.end()) && (was == before.end() || was->second == now->second);
        if (!same) broken += disturbed_name + " in " + target + " changed, though " + here + " was " + kDisturbances[s.d] + " when its turn came; ";
      }
      if (s.d == 1) {
        auto now = after.find(rel_in(source, disturbed_other));
        if (now == after.end()) broken += "the action took " + rel_in(source, disturbed_other) + ", a name it was never shown; ";
      }
      if (s.d == 2) {
        auto now = after.find(here);
        if (now == after.end() || now->second.ino != hooks::disturbance.made.load()) {
          broken += "the action took the file that replaced " + here + ", not the file it was shown; ";
        }
      }
    }

    // What a refused action did on the disk before it stopped, and what a copy
    // over a listed name wrote, the listings are not told of.
    const bool strict = check_on("listing");
    for (const std::string& path : worldcheck::changed_paths(before, after)) {
      if (behind || hooked.count(path) || path.back() == '/') continue;
      std::string folder = folder_of(path).substr(2);
      bool listed_before = false;
      for (const char* f : kHostFolders) {
        if (folder != f) continue;
        auto it = records_before.find(f);
        if (it == records_before.end() || !it->second.first) continue;
        for (const FileNode* n = it->second.first->files; n; n = n->next) {
          if (name_order(n->name, name_of(path).c_str()) == 0) listed_before = true;
        }
      }
      if (!strict && (refused || (listed_before && after.count(path) && before.count(path)))) {
        stale_[folder].insert(name_of(path));
      }
      if (refused || listed_before) {
        // Names equal but for case stand for one another in the listing.
        for (const auto& [p, state] : before) {
          if (folder_of(p) == folder_of(path) && name_of(p) != name_of(path) &&
              equal_without_case(name_of(p), name_of(path))) {
            stale_[folder].insert(name_of(p));
            if (strict) stale_[folder].insert(name_of(path));
          }
        }
      }
      own_since_settle_ = true;
    }
    if (refused && !behind) behind_since_settle_ = true;  // a refusal may leave a listing to be read again

    // The rename field stays as the user left it while the disk changes.
    const bool opened_here = s.kind == Kind::rename_open && !field_was_open && !rename_typed_.empty();
    if ((field_was_open || opened_here) && leaves_field && !MainWin.rename_field) {
      broken += "the rename field closed while the user was typing into it, without Enter; ";
      forget_rename();
    }
    if (typed_in_work_ && MainWin.rename_field) {
      char text[300] = "";
      WinQueryWindowText(MainWin.rename_field, sizeof text, text);
      if (rename_typed_ + "q" == text) rename_typed_ += "q";
      else if (!refused) broken += "a key typed into the rename field while work ran was lost without a sound; ";
    }

    // A side that showed a folder still on the disk keeps showing it.
    for (int side : {SIDE_LEFT, SIDE_RIGHT}) {
      const std::string& was = shown_before[side == SIDE_LEFT ? 0 : 1];
      if (was.empty() || !folder_shown(side).empty()) continue;
      if ((s.kind == Kind::enter_folder || s.kind == Kind::remove_side) && s.a == side) continue;
      struct stat st;
      if (stat(host(was).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      if (check_on(s.kind == Kind::compare ? "compare" : "empty")) {
        broken += std::string(side_name(side)) + " pane lost " + was + ", which is still on the disk; ";
      }
    }

    note_fresh_reads(records_before, s.kind == Kind::toggle_option || (s.kind == Kind::toggle_tree_option && s.a == 1));
    for (const auto& [folder, name] : made_behind) stale_[folder].insert(name);
    broken += check_panes(s.kind == Kind::compare || s.kind == Kind::compare_both);
    broken += check_counts();
    if (s.kind == Kind::settle) {
      broken += check_marked_when_stale();
      int scans = hooks::crc_scans.load() - scans_before;
      if (check_on("own") && scans > 0 && own_since_settle_ && !behind_since_settle_) {
        broken += "the folders were read again after the program's own changes alone; ";
      }
      own_since_settle_ = false;
      behind_since_settle_ = false;
    }
    return broken;
  }

  std::string root_;
  HWND frame_ = 0;
  HWND client_ = 0;
  HWND menu_ = 0;
  std::map<std::string, std::set<std::string>> stale_;
  std::string expected_name_;   // what the rename of this step should name the file
  std::string rename_typed_;    // what was typed into the rename field left open
  int rename_side_ = -1;
  bool typed_in_work_ = false;  // a key was typed into the field while work ran
  std::string armed_folder_;
  bool own_since_settle_ = false;
  bool behind_since_settle_ = false;
  bool slot_lost_at_compare_[2] = {false, false};  // and left so, while that check is off
};

struct Outcome {
  bool failed = false;
  std::string what;
};

// Runs one walk in a child process; its output is kept for the report.
Outcome run_child(const std::vector<Step>& steps, std::string* output) {
  std::string root = owned_dirs::make("/tmp/kelmo-stateful-XXXXXX");
  if (root.empty()) return {true, "no temporary folder"};
  std::string log = root + ".log";
  close(open(log.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
  owned_dirs::own(log);
  std::string message;
  int status = 0;
  // One child for each life of the program; a restart step ends one.
  for (size_t first = 0;;) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {true, "no pipe"};
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("HOME", (root + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/home/.local/share").c_str(), 1);
    std::filesystem::create_directories(root + "/home");
    std::string result = Walk(root).run(steps, first);
    ssize_t ignored = write(pipe_fds[1], result.data(), result.size());
    (void)ignored;
    close(pipe_fds[1]);
    fflush(nullptr);
    _exit(result.empty() ? 0 : result.compare(0, 8, "restart ") == 0 ? 3 : 1);
  }
  close(pipe_fds[1]);
  message.clear();
  char buf[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) message.append(buf, static_cast<size_t>(n));
  close(pipe_fds[0]);
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 3 || message.compare(0, 8, "restart ") != 0) break;
  first = strtoul(message.c_str() + 8, nullptr, 10) + 1;
  }
  {
    std::ifstream in(log);
    std::stringstream s;
    s << in.rdbuf();
    *output = s.str();
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  std::filesystem::remove(log, ignored);

  Outcome o;
  bool report = output->find("ERROR: AddressSanitizer") != std::string::npos ||
                output->find("runtime error:") != std::string::npos ||
                output->find("ERROR: LeakSanitizer") != std::string::npos;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || report) {
    o.failed = true;
    o.what = message.empty() ? "the walk ended abnormally (status " + std::to_string(status) + ")" : message;
    if (report) o.what += " [sanitizer report]";
    // A crash or a report names no step: the last step begun is where it came.
    size_t mark = output->rfind("walk step ");
    if (message.empty() && mark != std::string::npos) {
      o.what = std::to_string(strtoul(output->c_str() + mark + 10, nullptr, 10)) + ": " + o.what;
    }
  }
  return o;
}

// Drops steps while the walk still fails, largest chunks first.
// The number of the step a failure names, or the length when it names none.
size_t failing_step(const Outcome& o, size_t length) {
  char* end = nullptr;
  unsigned long at = strtoul(o.what.c_str(), &end, 10);
  return end != o.what.c_str() && *end == ':' && at < length ? at : length - 1;
}

std::vector<Step> shrink(std::vector<Step> steps, Outcome* last, std::chrono::steady_clock::time_point deadline) {
  // Nothing after the failing step matters.
  steps.resize(failing_step(*last, steps.size()) + 1);
  size_t chunk = steps.size() / 2;
  while (chunk >= 1 && std::chrono::steady_clock::now() < deadline) {
    bool dropped = false;
    for (size_t at = 0; at + chunk <= steps.size() && std::chrono::steady_clock::now() < deadline;) {
      std::vector<Step> shorter(steps.begin(), steps.begin() + static_cast<long>(at));
      shorter.insert(shorter.end(), steps.begin() + static_cast<long>(at + chunk), steps.end());
      std::string output;
      Outcome o = run_child(shorter, &output);
      if (o.failed) {
        shorter.resize(failing_step(o, shorter.size()) + 1);
        steps = std::move(shorter);
        *last = o;
        dropped = true;
      } else {
        at += chunk;
      }
    }
    if (!dropped) chunk /= 2;
  }
  return steps;
}

struct Failure {
  uint32_t seed;
  std::vector<Step> steps;
  Outcome outcome;
  std::string output;
};

// Walks first, within the time given; then the failing walks are shrunk, each
// in a bounded time of its own, so a failing run ends soon too.
void report(Failure f, std::chrono::steady_clock::time_point deadline) {
  std::vector<Step> shortest = shrink(f.steps, &f.outcome, deadline);
  std::ostringstream seq;
  for (size_t i = 0; i < shortest.size(); ++i) seq << "  " << i << ". " << describe(shortest[i]) << "\n";
  ADD_FAILURE() << "walk with seed " << f.seed << " (replay: KELMO_STATEFUL_SEED=" << f.seed
                << ") broke an invariant\n"
                << "shortest failing sequence (" << shortest.size() << " steps), failing at " << f.outcome.what
                << "\n"
                << seq.str() << "output of the first failing walk:\n"
                << f.output.substr(0, 20000);
}

bool walk_seed(uint32_t seed, int length, std::vector<Failure>* failures) {
  Failure f{seed, random_walk(seed, length), {}, {}};
  f.outcome = run_child(f.steps, &f.output);
  if (!f.outcome.failed) return true;
  failures->push_back(std::move(f));
  return false;
}

TEST(StatefulWalk, RandomStepsKeepPanesListingsAndDiskInAgreement) {
  const char* seconds_text = getenv("KELMO_STATEFUL_SECONDS");
  const int seconds = seconds_text ? atoi(seconds_text) : 45;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::vector<Failure> failures;
  if (const char* seed_text = getenv("KELMO_STATEFUL_SEED")) {
    walk_seed(static_cast<uint32_t>(strtoul(seed_text, nullptr, 10)), 60, &failures);
  }
  // A sequence of its own: steps split by ';', each "kind a b c d" in numbers.
  if (const char* text = getenv("KELMO_STATEFUL_STEPS")) {
    Failure f{0, {}, {}, {}};
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ';')) {
      std::istringstream fields(item);
      int kind = 0;
      Step st{};
      fields >> kind >> st.a >> st.b >> st.c >> st.d;
      st.kind = static_cast<Kind>(kind);
      f.steps.push_back(st);
    }
    f.outcome = run_child(f.steps, &f.output);
    if (f.outcome.failed) failures.push_back(std::move(f));
  }
  int walked = 0;
  for (uint32_t seed = 1; seed <= 40 && std::chrono::steady_clock::now() < deadline; ++seed) {
    walk_seed(seed, 60, &failures);
    ++walked;
  }
  std::printf("walked %d fixed seeds of 60 steps, %zu failed\n", walked, failures.size());
  const auto shrink_end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (Failure& f : failures) {
    report(std::move(f), std::min(shrink_end, std::chrono::steady_clock::now() + std::chrono::seconds(15)));
  }
  EXPECT_TRUE(walked > 0 || getenv("KELMO_STATEFUL_STEPS") || getenv("KELMO_STATEFUL_SEED"));
}

}  // namespace
