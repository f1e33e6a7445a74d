// A random walk through the whole main window over a small world of folders:
// case twins, one folder reachable under several texts, names equal but for
// case, a read-only file, an empty folder, and files changed behind the
// program's back. After every step the panes must show records of their own
// listings, the listings must agree with the disk but where the disk changed
// in ways the program is not told of, and the disk must have changed exactly
// as the step asked. Each walk runs in a child process of its own, so a crash
// or a sanitizer report is a failure like any other; a failing walk is shrunk
// to the shortest sequence of steps that still fails, and printed.
//
// KELMO_STATEFUL_SEED=n adds a walk with seed n (printed on failure, so it can
// be replayed); KELMO_STATEFUL_SECONDS bounds the time of the fixed walks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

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
};

struct Step {
  Kind kind;
  int a;  // side, folder, option or file, as the kind says
  int b;
};

// What the boxes are given: folders under several spellings, one missing.
const char* const kFolderTexts[] = {"E:\\A",    "E:\\a",    "E:\\B",  "E:\\CT\\L",
                                    "E:\\CT\\l", "E:\\Empty", "/B",     "E:\\missing"};
// Host folders below the world's e/, where changes behind the back happen.
const char* const kHostFolders[] = {"A", "B", "CT/L", "CT/l", "Empty"};
const USHORT kOptions[] = {IDM_COMPARE_NAME,   IDM_COMPARE_DATE,  IDM_COMPARE_SIZE, IDM_COMPARE_CRC,
                           IDM_COPY_OVERWRITE, IDM_COPY_NEWER,    IDM_MOVE_OVERWRITE, IDM_MOVE_NEWER};
const USHORT kPopup[] = {IDM_COPY, IDM_MOVE, IDM_DELETE, IDM_UNMARK};
const char* const kNewNames[] = {"n.txt", "DATA.TXT", "a.txt", "x y.txt", "s.txt"};
const char* const kBehindNames[] = {"new.txt", "a.txt", "Data.txt", "s.txt", "x.txt"};

const char* side_name(int side) { return side == SIDE_LEFT ? "left" : "right"; }

std::string describe(const Step& s) {
  std::ostringstream out;
  switch (s.kind) {
    case Kind::enter_folder: out << "type " << kFolderTexts[s.b] << " into the " << side_name(s.a) << " box, Enter"; break;
    case Kind::toggle_option: out << "toggle option item " << kOptions[s.a]; break;
    case Kind::compare: out << "Compare " << side_name(s.a); break;
    case Kind::select: out << "select record " << s.b << " of the " << side_name(s.a) << " pane"; break;
    case Kind::popup: out << "popup command " << kPopup[s.b] << " in the " << side_name(s.a) << " pane"; break;
    case Kind::rename: out << "Rename in the " << side_name(s.a) << " pane to " << kNewNames[s.b]; break;
    case Kind::remove_side: out << "Remove " << side_name(s.a); break;
    case Kind::set_defaults: out << "Set Defaults"; break;
    case Kind::behind_create: out << "behind the back: create " << kHostFolders[s.a] << "/" << kBehindNames[s.b]; break;
    case Kind::behind_delete: out << "behind the back: delete " << kHostFolders[s.a] << "/" << kBehindNames[s.b]; break;
    case Kind::behind_rewrite: out << "behind the back: rewrite " << kHostFolders[s.a] << "/" << kBehindNames[s.b]; break;
  }
  return out.str();
}

std::vector<Step> random_walk(uint32_t seed, int length) {
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  std::vector<Step> steps;
  for (int i = 0; i < length; ++i) {
    int side = pick(2) == 0 ? SIDE_LEFT : SIDE_RIGHT;
    int roll = pick(100);
    Step s{};
    if (roll < 16) s = {Kind::enter_folder, side, pick(static_cast<int>(std::size(kFolderTexts)))};
    else if (roll < 24) s = {Kind::toggle_option, pick(static_cast<int>(std::size(kOptions))), 0};
    else if (roll < 32) s = {Kind::compare, side, 0};
    else if (roll < 50) s = {Kind::select, side, pick(8)};
    else if (roll < 66) s = {Kind::popup, side, pick(static_cast<int>(std::size(kPopup)))};
    else if (roll < 72) s = {Kind::rename, side, pick(static_cast<int>(std::size(kNewNames)))};
    else if (roll < 78) s = {Kind::remove_side, side, 0};
    else if (roll < 80) s = {Kind::set_defaults, 0, 0};
    else if (roll < 87) s = {Kind::behind_create, pick(5), pick(static_cast<int>(std::size(kBehindNames)))};
    else if (roll < 93) s = {Kind::behind_delete, pick(5), pick(static_cast<int>(std::size(kBehindNames)))};
    else s = {Kind::behind_rewrite, pick(5), pick(static_cast<int>(std::size(kBehindNames)))};
    steps.push_back(s);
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

// The walk itself, run in a child process with the window system of its own.
class Walk {
 public:
  explicit Walk(std::string root) : root_(std::move(root)) {}

  // Empty when every step kept every invariant, else the failing step's
  // number and what broke.
  std::string run(const std::vector<Step>& steps) {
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
    menu_ = WinWindowFromID(frame_, FID_MENU);

    for (size_t i = 0; i < steps.size(); ++i) {
      std::string broken = step(steps[i]);
      if (!broken.empty()) return std::to_string(i) + ": " + broken;
    }
    return "";
  }

 private:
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
    put("B/a.txt", "alpha, longer");
    put("B/c.txt", "sea");
    put("CT/L/x.txt", "ell");
    put("CT/L/s.txt", "same");
    put("CT/l/x.txt", "little ell");
    put("CT/l/s.txt", "same");
    std::filesystem::create_directories(host("Empty"));
  }

  HWND box(int side) const { return WinWindowFromID(client_, side == SIDE_LEFT ? ID_DIRBOX_LEFT : ID_DIRBOX_RIGHT); }
  HWND pane(int side) const { return WinWindowFromID(frame_, side == SIDE_LEFT ? ID_PANE_LEFT : ID_PANE_RIGHT); }
  HWND cnr(int side) const { return WinQueryWindow(pane(side), QW_BOTTOM); }

  void choose(USHORT command) {
    USHORT submenu = command >= IDM_COMPARE_LEFT && command <= IDM_SAVE_OPTIONS ? IDM_DIRECTORIES : IDM_FILES;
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
  std::string folder_shown(int side) const {
    if (!MainWin.shown[side] || !PathSlots[side].dir || !PathSlots[side].dir[0]) return "";
    std::string h = dos::host_path(PathSlots[side].path);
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
                           const std::string& target) {
    std::set<std::string> changed = worldcheck::changed_paths(before, after);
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
    auto in = [&](const std::string& path, const std::string& folder) {
      return folder_of(path) == prefix + folder || (folder == "." && folder_of(path) == "e");
    };
    auto selected_name = [&](const std::string& name) {
      for (const std::string& n : selected) {
        if (n == name) return true;
      }
      return false;
    };
    std::ostringstream out;
    if (s.kind == Kind::popup && (kPopup[s.b] == IDM_COPY || kPopup[s.b] == IDM_MOVE)) {
      bool move = kPopup[s.b] == IDM_MOVE;
      for (const std::string& path : changed) {
        auto was = before.find(path);
        auto now = after.find(path);
        if (!source.empty() && in(path, source) && now == after.end() && move && selected_name(name_of(path))) continue;
        bool copied = false;
        if (!target.empty() && in(path, target) && now != after.end() && !source.empty()) {
          for (const std::string& n : selected) {
            if (!equal_without_case(n, name_of(path))) continue;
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
    } else if (s.kind == Kind::popup && kPopup[s.b] == IDM_DELETE) {
      for (const std::string& path : changed) {
        bool ok = !source.empty() && in(path, source) && !after.count(path) && selected_name(name_of(path));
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
        ok = ok && !gone.empty() && !made.empty() && before.at(gone).bytes == after.at(made).bytes &&
             name_of(made) == kNewNames[s.b] && !selected.empty() && name_of(gone) == selected.front();
        if (!ok) out << "the rename changed more or other than the one file; ";
      }
    } else if (!changed.empty()) {
      out << "a step that changes no file changed " << *changed.begin() << "; ";
    }
    return out.str();
  }

  // The panes show records of their own listings, and agree with the disk but
  // for names the disk changed without the program knowing.
  std::string check_panes() {
    std::ostringstream out;
    for (int side : {SIDE_LEFT, SIDE_RIGHT}) {
      out << worldcheck::pane_shows_its_listing(side);
      if (MainWin.shown[side] && (!PathSlots[side].dir || !PathSlots[side].dir[0])) {
        out << side_name(side) << " pane shows a listing, but its side names no folder for its actions; ";
      }
      std::string folder = folder_shown(side);
      if (folder.empty()) continue;
      const std::set<std::string>& stale = stale_[folder];
      auto shown = worldcheck::pane_entries(side);
      auto disk = worldcheck::folder_entries(PathSlots[side].path);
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
      for (const auto& [name, size_time] : disk) {
        if (!stale.count(name) && !shown.count(name)) {
          out << side_name(side) << " pane misses " << name << " of " << folder << "; ";
        }
      }
    }
    return out.str();
  }

  // Every folder whose listing the step read afresh forgets what went stale.
  // Switching the CRC bit on fills in the CRCs of the shown listings without
  // reading the folders again (crc_filled): that is no fresh read.
  void note_fresh_reads(const std::map<std::string, std::pair<DirRecord*, uint8_t>>& records_before,
                        bool crc_filled) {
    for (const char* folder : kHostFolders) {
      char text[300];
      snprintf(text, sizeof text, "E:\\%s", folder);
      for (char* c = text; *c; ++c) *c = *c == '/' ? '\\' : *c;
      DirRecord* now = find_dir(&DirRing, text);
      auto it = records_before.find(folder);
      bool was = it != records_before.end() && it->second.first != nullptr;
      bool rescanned = !crc_filled && it->second.second == 0 && now && now->has_crc;
      if (now && (!was || it->second.first != now || rescanned)) stale_[folder].clear();
    }
  }

  std::map<std::string, std::pair<DirRecord*, uint8_t>> records_now() {
    std::map<std::string, std::pair<DirRecord*, uint8_t>> out;
    for (const char* folder : kHostFolders) {
      char text[300];
      snprintf(text, sizeof text, "E:\\%s", folder);
      for (char* c = text; *c; ++c) *c = *c == '/' ? '\\' : *c;
      DirRecord* d = find_dir(&DirRing, text);
      out[folder] = {d, d ? d->has_crc : uint8_t{0}};
    }
    return out;
  }

  std::string step(const Step& s) {
    Snapshot before = world_snapshot();
    auto records_before = records_now();
    size_t beeps_before = beeps();
    std::vector<std::string> selected;
    std::string source, target;
    if (s.kind == Kind::popup || s.kind == Kind::rename) {
      selected = selected_names(s.a);
      source = folder_shown(s.a);
      target = folder_shown(OTHER_SIDE(s.a));
    }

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
      case Kind::compare: choose(s.a == SIDE_LEFT ? IDM_COMPARE_LEFT : IDM_COMPARE_RIGHT); break;
      case Kind::select: {
        std::vector<PaneRecord*> files = files_of(s.a);
        if (files.empty()) break;
        PaneRecord* r = files[static_cast<size_t>(s.b) % files.size()];
        BOOL on = (r->core.flRecordAttr & CRA_SELECTED) ? FALSE : TRUE;
        WinSendMsg(cnr(s.a), CM_SETRECORDEMPHASIS, MPFROMP(r), MPFROM2SHORT(on, CRA_SELECTED));
        break;
      }
      case Kind::popup:
        WinSendMsg(pane(s.a), WM_COMMAND, MPFROMSHORT(kPopup[s.b]), MPFROM2SHORT(CMDSRC_MENU, 0));
        break;
      case Kind::rename: {
        WinPostMsg(client_, UM_STARTRENAME, MPFROMSHORT(s.a), MPVOID);
        pm::run_until_idle();
        HWND field = WinWindowFromID(client_, ID_RENAMEFIELD);
        if (field) {
          WinSendMsg(field, EM_SETSEL, MPFROM2SHORT(0, 256), MPVOID);  // the old name, all of it
          pm::type_text(field, kNewNames[s.b]);
          pm::press_key(field, mwtest::KEY_RETURN);
        }
        // The rename works on the first selected record alone.
        if (selected.size() > 1) selected.resize(1);
        break;
      }
      case Kind::remove_side: choose(s.a == SIDE_LEFT ? IDM_REMOVE_LEFT : IDM_REMOVE_RIGHT); break;
      case Kind::set_defaults: choose(IDM_DEFAULTS); break;
      case Kind::behind_create:
      case Kind::behind_rewrite: {
        std::string rel = std::string(kHostFolders[s.a]) + "/" + kBehindNames[s.b];
        if (s.kind == Kind::behind_rewrite && !std::filesystem::exists(host(rel))) break;
        if (s.kind == Kind::behind_create && std::filesystem::exists(host(rel))) break;
        std::ofstream(host(rel), std::ios::binary | std::ios::app) << "changed behind the back";
        struct timeval times[2] = {{1700000000, 0}, {1700000000, 0}};
        utimes(host(rel).c_str(), times);
        stale_[kHostFolders[s.a]].insert(kBehindNames[s.b]);
        break;
      }
      case Kind::behind_delete: {
        std::string rel = std::string(kHostFolders[s.a]) + "/" + kBehindNames[s.b];
        if (std::filesystem::remove(host(rel))) stale_[kHostFolders[s.a]].insert(kBehindNames[s.b]);
        break;
      }
    }
    pm::run_until_idle();

    Snapshot after = world_snapshot();
    bool refused = beeps() != beeps_before;
    std::string broken;
    bool behind = s.kind == Kind::behind_create || s.kind == Kind::behind_delete || s.kind == Kind::behind_rewrite;
    if (!behind) broken += check_effect(s, before, after, selected, source, target);
    // What a refused action did on the disk before it stopped, and what a copy
    // over a listed name wrote, the listings are not told of.
    for (const std::string& path : worldcheck::changed_paths(before, after)) {
      std::string folder = folder_of(path).substr(2);
      if (behind) continue;
      bool listed_before = false;
      for (const char* f : kHostFolders) {
        if (folder != f) continue;
        auto it = records_before.find(f);
        if (it == records_before.end() || !it->second.first) continue;
        for (const FileNode* n = it->second.first->files; n; n = n->next) {
          if (name_order(n->name, name_of(path).c_str()) == 0) listed_before = true;
        }
      }
      if (refused || (listed_before && after.count(path) && before.count(path))) stale_[folder].insert(name_of(path));
      if (refused || listed_before) {
        // Names equal but for case stand for one another in the listing.
        for (const auto& [p, state] : before) {
          if (folder_of(p) == folder_of(path) && equal_without_case(name_of(p), name_of(path))) {
            stale_[folder].insert(name_of(p));
          }
        }
      }
    }
    note_fresh_reads(records_before, s.kind == Kind::toggle_option);
    broken += check_panes();
    return broken;
  }

  std::string root_;
  HWND frame_ = 0;
  HWND client_ = 0;
  HWND menu_ = 0;
  std::map<std::string, std::set<std::string>> stale_;
};

struct Outcome {
  bool failed = false;
  std::string what;
};

// Runs one walk in a child process; its output is kept for the report.
Outcome run_child(const std::vector<Step>& steps, std::string* output) {
  char root_pattern[] = "/tmp/kelmo-stateful-XXXXXX";
  if (!mkdtemp(root_pattern)) return {true, "no temporary folder"};
  std::string root = root_pattern;
  std::string log = root + ".log";
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {true, "no pipe"};
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("HOME", (root + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/home/.local/share").c_str(), 1);
    std::filesystem::create_directories(root + "/home");
    std::string result = Walk(root).run(steps);
    ssize_t ignored = write(pipe_fds[1], result.data(), result.size());
    (void)ignored;
    close(pipe_fds[1]);
    fflush(nullptr);
    _exit(result.empty() ? 0 : 1);
  }
  close(pipe_fds[1]);
  std::string message;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) message.append(buf, static_cast<size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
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

void walk_seed(uint32_t seed, int length) {
  std::vector<Step> steps = random_walk(seed, length);
  std::string output;
  Outcome o = run_child(steps, &output);
  if (!o.failed) return;
  std::string first_output = output;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::vector<Step> shortest = shrink(steps, &o, deadline);
  std::ostringstream seq;
  for (size_t i = 0; i < shortest.size(); ++i) seq << "  " << i << ". " << describe(shortest[i]) << "\n";
  ADD_FAILURE() << "walk with seed " << seed << " (replay: KELMO_STATEFUL_SEED=" << seed << ") broke an invariant\n"
                << "shortest failing sequence (" << shortest.size() << " steps), failing at " << o.what << "\n"
                << seq.str() << "output of the first failing walk:\n"
                << first_output.substr(0, 20000);
}

TEST(StatefulWalk, RandomStepsKeepPanesListingsAndDiskInAgreement) {
  const char* seconds_text = getenv("KELMO_STATEFUL_SECONDS");
  const int seconds = seconds_text ? atoi(seconds_text) : 45;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  if (const char* seed_text = getenv("KELMO_STATEFUL_SEED")) {
    uint32_t seed = static_cast<uint32_t>(strtoul(seed_text, nullptr, 10));
    SCOPED_TRACE("seed from KELMO_STATEFUL_SEED: " + std::to_string(seed));
    walk_seed(seed, 60);
  }
  int walked = 0;
  for (uint32_t seed = 1; seed <= 40 && std::chrono::steady_clock::now() < deadline; ++seed) {
    walk_seed(seed, 60);
    ++walked;
  }
  std::printf("walked %d fixed seeds of 60 steps\n", walked);
  EXPECT_GT(walked, 0);
}

}  // namespace
