// Starts the real main window the way the shell does (window system, resources,
// icons, the two classes, the main frame placed and shown) over drives mapped
// to a fresh temporary tree, and drives it through keys, menus and messages.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/owned_dirs.h"
#include "../../src/mainwin/mainwin.h"
#include "../../src/panes/panes.h"
#include "../../src/platform/dos/doscalls.h"
#include "../../src/platform/help/helpmgr.h"
#include "../../src/platform/pm/pmtest.h"
#include "../../src/resources/ids.h"
#include "../../src/resources/program_state.h"
#include "../../src/resources/resources.h"
#include "world_check.h"

namespace mwtest {

// Qt::Key values (the seams take plain ints).
inline constexpr int KEY_TAB = 0x01000001;
inline constexpr int KEY_RETURN = 0x01000004;

struct MessageBoxSeen {
  std::string text;
  std::string caption;
  ULONG style;
};

inline std::vector<MessageBoxSeen>& message_boxes() {
  static std::vector<MessageBoxSeen> seen;
  return seen;
}

// The window system and both classes; once per process, as the shell does it.
inline void start_window_system(bool with_panes = true) {
  static bool started = false;
  if (started) return;
  started = true;
  HAB hab = WinInitialize(0);
  WinCreateMsgQueue(hab, 0);
  resources_register();
  HeaderIcon = WinLoadPointer(HWND_DESKTOP, 0, ID_ICON_HEADER);
  DiffersIcon = WinLoadPointer(HWND_DESKTOP, 0, ID_ICON_DIFFERS);
  ChangedHeaderIcon = WinLoadPointer(HWND_DESKTOP, 0, ID_ICON_CHANGEDHEADER);
  SpareIcon = WinLoadPointer(HWND_DESKTOP, 0, ID_ICON_SPARE);
  MatchesIcon = WinLoadPointer(HWND_DESKTOP, 0, ID_ICON_MATCHES);
  WinRegisterClass(hab, "MainClass", MainWndProc, 0, 0);
  if (with_panes) {
    CLASSINFO frame{};
    WinQueryClassInfo(hab, WC_FRAME, &frame);
    WinRegisterClass(hab, "ContClass", ContClassProc, frame.flClassStyle & ~static_cast<ULONG>(CS_PUBLIC),
                     frame.cbWindowData);
  }
  pm::set_message_box_handler([](const std::string& text, const std::string& caption, ULONG style) {
    message_boxes().push_back({text, caption, style});
    fprintf(stderr, "message box: %s / %s\n", text.c_str(), caption.c_str());
    return static_cast<ULONG>(MBID_OK);
  });
}

inline void set_slot(int index, const std::string& path) {
  PathSlot& slot = PathSlots[index];
  memset(slot.path, 0, sizeof slot.path);
  snprintf(slot.path, sizeof slot.path, "%s", path.c_str());
  slot.dir = slot.path + 2;
  slot.drive = path.empty() ? 0 : static_cast<unsigned char>(path[0]) - 64;
}

// Creates the main frame with its client, as the shell does before the loop.
inline HWND create_main_frame(HWND* client) {
  ULONG flags = 0xD83F;  // as the shell: with the accelerator table 100
  HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "MainClass", "Directory Comparison", CS_SIZEREDRAW, 0,
                                  ID_MAINFRAME, client);
  MainFrame = frame;
  MainClient = *client;
  return frame;
}

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    start_window_system();
    root_ = owned_dirs::make("/tmp/kelmo-mainwin-XXXXXX");
    ASSERT_FALSE(root_.empty());
    std::filesystem::create_directories(root_ + "/e");
    std::filesystem::create_directories(root_ + "/d");
    ASSERT_TRUE(dos::map_drive('E', root_ + "/e"));
    ASSERT_TRUE(dos::map_drive('D', root_ + "/d"));

    snprintf(ProgramName, sizeof ProgramName, "kelmo");
    // A profile written without one in the start folder stays in the test's own tree.
    setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    std::memset(SideStarts, 0, sizeof SideStarts);
    set_slot(0, "E:\\");
    set_slot(1, "E:\\");
    set_slot(SIDE_LEFT, left_start_);
    set_slot(SIDE_RIGHT, right_start_);
    ArgumentsGiven = arguments_given_;
    OptionsLoaded = FALSE;
    HelpInstance = 0;
    EntryFieldData = ENTRYFDATA{12, 256, 0, 0, nullptr};
    ComboData = COMBOCDATA{12, 0, nullptr};
    PaneFrameData = FRAMECDATA{10, FCF_SIZEBORDER | FCF_NOBYTEALIGN | FCF_ACCELTABLE, 0, ID_ACCEL_PANE};
    snprintf(PaneFont, sizeof PaneFont, "8.System VIO");
    message_boxes().clear();

    frame_ = create_main_frame(&client_);
    ASSERT_NE(frame_, 0u);
    place_client(600, 400);
    pm::run_until_idle();
    menu_ = WinWindowFromID(frame_, FID_MENU);
    dos::clear_beep_log();
  }

  void TearDown() override {
    if (frame_) WinDestroyWindow(frame_);
    pm::run_until_idle();
    DosSetDefaultDisk(3);
    DosSetCurrentDir("C:\\tmp");
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // Places the frame so that its client area is cx by cy.
  void place_client(LONG cx, LONG cy) {
    RECTL r{100, 100, 100 + cx, 100 + cy};
    WinCalcFrameRect(frame_, &r, FALSE);
    WinSetWindowPos(frame_, HWND_TOP, r.xLeft, r.yBottom, r.xRight - r.xLeft, r.yTop - r.yBottom,
                    SWP_SIZE | SWP_MOVE | SWP_ZORDER | SWP_SHOW | SWP_ACTIVATE);
    pm::run_until_idle();
  }

  HWND box(int side) const { return WinWindowFromID(client_, side == SIDE_LEFT ? ID_DIRBOX_LEFT : ID_DIRBOX_RIGHT); }
  HWND entry(int side) const { return WinWindowFromID(box(side), CBID_EDIT); }
  HWND pane(int side) const { return WinWindowFromID(frame_, side == SIDE_LEFT ? ID_PANE_LEFT : ID_PANE_RIGHT); }
  HWND cnr(int side) const { return WinQueryWindow(pane(side), QW_BOTTOM); }

  static std::string text_of(HWND window) {
    char buffer[300] = "";
    WinQueryWindowText(window, sizeof buffer, buffer);
    return buffer;
  }

  static std::vector<std::string> items(HWND box) {
    std::vector<std::string> result;
    LONG count = LONGFROMMR(WinSendMsg(box, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
    for (LONG i = 0; i < count; ++i) {
      char buffer[300] = "";
      WinSendMsg(box, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof buffer), MPFROMP(buffer));
      result.push_back(buffer);
    }
    return result;
  }

  static std::vector<PaneRecord*> records(HWND container) { return worldcheck::pane_records(container); }

  static std::vector<std::string> names(HWND container) {
    std::vector<std::string> result;
    for (PaneRecord* r : records(container)) result.push_back(r->core.pszText ? r->core.pszText : "(null)");
    return result;
  }

  static PaneRecord* record_named(HWND container, const std::string& name) {
    for (PaneRecord* r : records(container)) {
      if (r->core.pszText && name == r->core.pszText) return r;
    }
    return nullptr;
  }

  // Selects a pane's record of that name, as a click with Ctrl would.
  void select(int side, const char* name) {
    PaneRecord* r = record_named(cnr(side), name);
    ASSERT_NE(r, nullptr) << name;
    WinSendMsg(cnr(side), CM_SETRECORDEMPHASIS, MPFROMP(r), MPFROM2SHORT(TRUE, CRA_SELECTED));
  }

  // What a pane's "Rename" asks of the main window; the rename field, or 0.
  // The field opens holding the old name; all of it is selected here, so that
  // what a test types is the whole new name.
  HWND start_rename(int side) {
    WinPostMsg(client_, UM_STARTRENAME, MPFROMSHORT(side), MPVOID);
    pm::run_until_idle();
    HWND field = WinWindowFromID(client_, ID_RENAMEFIELD);
    if (field) WinSendMsg(field, EM_SETSEL, MPFROM2SHORT(0, 256), MPVOID);
    return field;
  }

  // Types a directory into a box's entry field and presses Enter.
  void enter_directory(int side, const std::string& text) {
    WinSetFocus(HWND_DESKTOP, entry(side));
    WinSetWindowText(entry(side), "");
    pm::type_text(entry(side), text);
    pm::press_key(entry(side), KEY_RETURN);
    pm::run_until_idle();
  }

  void choose(USHORT command) {
    USHORT submenu = (command >= IDM_COMPARE_LEFT && command <= IDM_SAVE_OPTIONS) || command == IDM_COMPARE_BOTH || command == IDM_READ_AGAIN ? IDM_DIRECTORIES
                     : command >= IDM_COMPARE_NAME && command <= IDM_QUIT      ? IDM_FILES
                                                                              : IDM_HELP;
    ASSERT_TRUE(pm::open_submenu(menu_, submenu)) << "submenu of " << command;
    ASSERT_TRUE(pm::choose_menu_item(menu_, command)) << "item " << command;
    pm::run_until_idle();
  }

  bool has_attribute(USHORT item, USHORT attribute) const {
    MRESULT r = WinSendMsg(menu_, MM_QUERYITEMATTR, MPFROM2SHORT(item, TRUE), MPFROMSHORT(attribute));
    return (SHORT1FROMMR(r) & attribute) != 0;
  }
  bool checked(USHORT item) const { return has_attribute(item, MIA_CHECKED); }

  // Opens a menu so that its check marks are brought up to date.
  void open_menu(USHORT submenu) {
    ASSERT_TRUE(pm::open_submenu(menu_, submenu));
    pm::run_until_idle();
  }

  bool focus_in(HWND window) const {
    HWND focus = pm::focus_window();
    return focus != 0 && (focus == window || WinQueryWindow(focus, QW_PARENT) == window);
  }

  static bool beeped() {
    for (const dos::Beep& b : dos::beep_log()) {
      if (b.frequency == 60 && b.duration == 100) return true;
    }
    return false;
  }

  // Files of the temporary tree; E: is root_/e, D: is root_/d.
  std::string host(const std::string& relative) const { return root_ + "/" + relative; }

  void write_file(const std::string& relative, const std::string& content, time_t mtime = 1600000000) const {
    std::filesystem::create_directories(std::filesystem::path(host(relative)).parent_path());
    std::ofstream(host(relative), std::ios::binary) << content;
    struct timeval times[2] = {{mtime, 0}, {mtime, 0}};
    utimes(host(relative).c_str(), times);
  }

  std::string read_file(const std::string& relative) const {
    std::ifstream in(host(relative), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  bool exists(const std::string& relative) const { return std::filesystem::exists(host(relative)); }

  std::string root_;
  std::string left_start_;
  std::string right_start_;
  BOOL arguments_given_ = FALSE;
  HWND frame_ = 0;
  HWND client_ = 0;
  HWND menu_ = 0;
};

}  // namespace mwtest
