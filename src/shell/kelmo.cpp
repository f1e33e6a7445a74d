// Entry point, start-up, message loop and shutdown.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../mainwin/mainwin.h"
#include "../options/option_parser.h"
#include "../panes/panes.h"
#include "../platform/dos/doscalls.h"
#include "../platform/help/helpmgr.h"
#include "../platform/pm/pmhost.h"
#include "../resources/ids.h"
#include "kelmo_version.h"  // generated
#include "../resources/program_state.h"
#include "../resources/resources.h"
#include "report.h"
#include "shell.h"

namespace {

// --report and --on have no letter of their own: "-on=crc" reads as --on.
const char OptionReport = '\x01';
// The codes are control characters, which cannot clash with an option letter. They are also the
// first byte of their entries in OptionTable, so both places change together.
const char OptionOn = '\x02';
const char OptionSubfolders = '\x03';
// The entries with ":" behind the code, x and on, are read with a value in read_command_line. The
// punctuation also ends the hex escape: a hex digit right after "\x01" would become part of it.
const char* const OptionTable[] = {"h|help",  "-?|help", "v|verbose",         "V|version", "\x01|report",
                                   "\x02:on", "-x:debug", "\x03|subfolders", nullptr};
const char UsageTrailer[] = "[leftdir] [rightdir]";
// What -h prints below the usage line: one line for each option it shows.
const char* const OptionLines[] = {
    "  -h, --help        print this help and exit",
    "  -v, --verbose     accepted; changes nothing",
    "  -V, --version     print the version and exit",
    "  --report          print the files of leftdir and rightdir that are not the",
    "                    same, without a window; exit 0 all same, 1 some differ, 2 trouble",
    "  --on=WORDS        what --report compares: name,date,size,crc (name,date,size)",
    "  --subfolders      --report compares every file below both folders",
    "  leftdir rightdir  the folders of the left and the right pane",
    nullptr,
};

const char MainCaption[] = "Directory Comparison";
const ULONG ErrorBoxStyle = MB_OK | MB_ERROR | MB_SYSTEMMODAL | MB_MOVEABLE;
// The accelerator table 100 gives the whole window its keys (Ctrl+Q).
const ULONG MainFrameFlags = FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_SIZEBORDER | FCF_MINBUTTON |
                             FCF_MAXBUTTON | FCF_TASKLIST | FCF_NOBYTEALIGN | FCF_ICON | FCF_ACCELTABLE;
static_assert(MainFrameFlags == 0xD83F);
const ULONG PlaceFlags = SWP_SIZE | SWP_MOVE | SWP_ZORDER | SWP_SHOW | SWP_ACTIVATE;
static_assert(PlaceFlags == 0x008F);

// The longest path text start-up stores in a slot.
const size_t SlotPathMax = 265;
// DosQueryCurrentDir's buffer.
const ULONG CurrentDirBufSize = 262;

// Help set-up records; the help manager may keep pointers into them.
char HelpLibraryName[sizeof ProgramName + 4];
char HelpWindowTitle[] = "Help for Directory Comparison";
HELPINIT HelpInit;

// Writes up to max_chars + 1 bytes, terminator included, so dst needs one more than the limit.
// Neither pointer may be null.
void copy_cut(char* dst, const char* src, size_t max_chars) {
  size_t n = 0;
  while (n < max_chars && src[n] != '\0') {
    dst[n] = src[n];
    ++n;
  }
  dst[n] = '\0';
}

void upper_case(char* text) {
  for (; *text; ++text) *text = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
}

// Leaves through exit with status 8 and skips shell_shutdown, so the settings are not saved on
// this path.
[[noreturn]] void fatal_box(const char* text, const char* caption) {
  WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text, caption, 0, ErrorBoxStyle);
  std::exit(8);
}

// Clears both side tables, so it has to run before set_directory_slot fills them from the command
// line. A failed directory query leaves dir empty and slot 0 at the root of the drive.
void record_start_directory() {
  std::memset(PathSlots, 0, sizeof PathSlots);
  std::memset(SideStarts, 0, sizeof SideStarts);
  ULONG drive = 0;
  ULONG logical = 0;
  DosQueryCurrentDisk(&drive, &logical);

  // Its text is kept in upper case, which may name a look-alike sibling.
  DosSaveCurrentDir();

  char dir[CurrentDirBufSize];
  ULONG size = sizeof dir;
  dir[0] = '\0';
  if (DosQueryCurrentDir(0, reinterpret_cast<PBYTE>(dir), &size) != 0) dir[0] = '\0';
  dir[sizeof dir - 1] = '\0';

  char path[SLOT_PATH_SIZE];
  // Drives count from 1 for A, so drive 3 gives 3 + 64 = 67, "C". The query returns the directory
  // without drive or leading separator: "R" becomes "C:\R".
  std::snprintf(path, SlotPathMax + 1, "%c:\\%s", static_cast<char>(drive + 64), dir);
  upper_case(path);
  for (int slot = 0; slot < 2; ++slot) {
    PathSlots[slot].drive = static_cast<int32_t>(drive);
    copy_cut(PathSlots[slot].path, path, SlotPathMax);
  }
  PathSlots[SIDE_LEFT].drive = 0;
  PathSlots[SIDE_RIGHT].drive = 0;
  // dir points into the slot's own path behind "C:", so it follows when path is rewritten. A
  // PathSlot copied as a whole would still point into the one it came from.
  for (PathSlot& slot : PathSlots) slot.dir = slot.path + 2;
}

void set_directory_slot(int side, const char* text) {
  // A host folder typed as the host spells it is shown as such and loaded at
  // once; a drive path waits in its box for Enter.
  const std::string native = dos::native_folder(text);
  // From here text may point into native, which is therefore declared outside this block and lives
  // until copy_cut has run.
  if (!native.empty()) {
    text = native.c_str();
    SideStarts[side].host = TRUE;
    SideStarts[side].load = TRUE;
  } else if (text[0] == '/') {
    SideStarts[side].missing = TRUE;
  }
  PathSlots[side].drive = static_cast<int32_t>(static_cast<unsigned char>(text[0])) - 64;
  copy_cut(PathSlots[side].path, text, SlotPathMax);
}

// The report's command line, read to its end: it needs exactly two folders,
// and its trouble ends with status 2. Returns -1 with the exit status.
int report_command_line(OptionParser* parser, int count, const char* const* args, int errors, const char* on,
                        bool subfolders, int* status) {
  // The index is taken before the parser is freed; the folder texts themselves lie in argv and
  // stay valid for report_main.
  const int index = option_parser_index(parser);
  // With three arguments and index 1, two are left as folders. An index out of range counts as
  // none, which ends in the usage text.
  const int folders = index >= 0 && index <= count ? count - index : 0;
  if (errors == 0 && folders != 2) {
    std::fprintf(stderr, "%s: --report needs two folders, leftdir and rightdir.\n", ProgramName);
    ++errors;
  }
  if (errors != 0) {
    option_parser_usage(parser, UsageTrailer, stderr);
    option_parser_free(parser);
    *status = 2;
    return -1;
  }
  option_parser_free(parser);
  *status = report_main(ProgramName, args[index], args[index + 1], on, subfolders ? report_tree_listing : nullptr);
  return -1;
}

// Reads the command line. Returns 1 to go on, else -1 with the exit status.
int read_command_line(int argc, char** argv, int* status) {
  OptionParser* parser = option_parser_create(argv[0], OptionTable);
  const int count = argc - 1;
  const char* const* args = argv + 1;
  int errors = 0;
  bool report = false;
  const char* on = nullptr;
  bool subfolders = false;
  for (;;) {
    const char* value = nullptr;
    const int option = option_parser_next(parser, count, args, &value);
    if (option == 0) break;
    // Help and version end the reading at once with status 0, whatever errors were counted before.
    // Help goes to stderr, the version to stdout.
    if (option == 'h' || option == '?') {
      option_parser_usage(parser, UsageTrailer, stderr);
      for (const char* const* line = OptionLines; *line; ++line) std::fprintf(stderr, "%s\n", *line);
      option_parser_free(parser);
      *status = 0;
      return -1;
    }
    if (option == 'V') {
      std::printf("kelmo %s\n", KELMO_VERSION);
      std::fflush(stdout);
      option_parser_free(parser);
      *status = 0;
      return -1;
    }
    if (option == 'v') continue;
    if (option == 'x' && value != nullptr) continue;
    if (option == OptionReport) {
      report = true;
      continue;
    }
    if (option == OptionOn && value != nullptr) {
      on = value;
      continue;
    }
    if (option == OptionSubfolders) {
      subfolders = true;
      continue;
    }
    ++errors;  // x or on without its value, or an unknown or ambiguous option
  }
  // Decided after the loop, so --on and --subfolders may stand before or after --report. Without
  // --report they are an error, which is why that test comes second.
  if (report) return report_command_line(parser, count, args, errors, on, subfolders, status);
  if (on || subfolders) {
    std::fprintf(stderr, "%s: %s is an option of --report.\n", argv[0], on ? "--on" : "--subfolders");
    ++errors;
  }

  // The right folder is looked at only behind a left one, and arguments after the second are
  // ignored.
  int index = option_parser_index(parser);
  if (index >= 0 && index < count && args[index] != nullptr) {
    set_directory_slot(SIDE_LEFT, args[index]);
    ++index;
    if (index < count && args[index] != nullptr) set_directory_slot(SIDE_RIGHT, args[index]);
  }

  if (errors != 0) {
    option_parser_usage(parser, UsageTrailer, stderr);
    option_parser_free(parser);
    *status = 8;
    return -1;
  }
  option_parser_free(parser);
  return 1;
}

void fill_control_data() {
  std::memset(&EntryFieldData, 0, sizeof EntryFieldData);
  EntryFieldData.cb = 12;
  EntryFieldData.cchEditLimit = 256;

  std::memset(&ComboData, 0, sizeof ComboData);
  ComboData.cbSize = 12;

  std::memset(&PaneFrameData, 0, sizeof PaneFrameData);
  PaneFrameData.cb = 10;
  // FCF_ACCELTABLE takes the table that idResources names, so ID_ACCEL_PANE has to be registered
  // before a pane frame is created from this record.
  PaneFrameData.flCreateFlags = FCF_SIZEBORDER | FCF_NOBYTEALIGN | FCF_ACCELTABLE;
  PaneFrameData.hmodResources = 0;
  PaneFrameData.idResources = ID_ACCEL_PANE;
}

void load_icons() {
  HeaderIcon = WinLoadPointer(HWND_DESKTOP, 0, ID_ICON_HEADER);
  DiffersIcon = WinLoadPointer(HWND_DESKTOP, 0, ID_ICON_DIFFERS);
  ChangedHeaderIcon = WinLoadPointer(HWND_DESKTOP, 0, ID_ICON_CHANGEDHEADER);
  SpareIcon = WinLoadPointer(HWND_DESKTOP, 0, ID_ICON_SPARE);
  MatchesIcon = WinLoadPointer(HWND_DESKTOP, 0, ID_ICON_MATCHES);
}

void destroy_icons() {
  HPOINTER* icons[] = {&HeaderIcon, &DiffersIcon, &ChangedHeaderIcon, &SpareIcon, &MatchesIcon};
  for (HPOINTER* icon : icons) {
    if (*icon) WinDestroyPointer(*icon);
    *icon = 0;
  }
}

// Creates the help instance, ties it to the main frame and sets the hook, in that order; MainFrame
// has to be set by then. Failure costs the help, not the program: a box tells of it and start-up
// goes on with HelpInstance at 0.
void set_up_help(HAB anchor, HMQ queue) {
  make_help_name(HelpLibraryName, sizeof HelpLibraryName);
  std::memset(&HelpInit, 0, sizeof HelpInit);
  HelpInit.cb = 44;
  HelpInit.ulReturnCode = 0;
  HelpInit.pszTutorialName = nullptr;
  HelpInit.phtHelpTable = HELPTABLE_FROM_ID(ID_HELPTABLE);
  HelpInit.hmodHelpTableModule = 0;
  HelpInit.hmodAccelActionBarModule = 0;
  HelpInit.idAccelTable = 0;
  HelpInit.idActionBar = 0;
  HelpInit.pszHelpWindowTitle = HelpWindowTitle;
  HelpInit.fShowPanelId = 0;
  HelpInit.pszHelpLibraryName = HelpLibraryName;

  HelpInstance = WinCreateHelpInstance(anchor, &HelpInit);
  bool failed = HelpInstance == 0;
  // A handle that comes back together with an error code is given up and counted as a failure
  // below.
  if (HelpInstance && HelpInit.ulReturnCode != 0) {
    WinDestroyHelpInstance(HelpInstance);
    HelpInstance = 0;
  }
  if (HelpInstance) {
    if (WinAssociateHelpInstance(HelpInstance, MainFrame)) {
      if (!WinSetHook(anchor, queue, HK_HELP, reinterpret_cast<PFN>(HelpHook), 0)) failed = true;
    } else {
      failed = true;
    }
  } else {
    failed = true;
  }
  if (failed) {
    // An instance still held here failed at the association or at the hook. HelpHook and
    // shell_shutdown test HelpInstance, so it goes back to 0 with the destroy.
    if (HelpInstance) {
      WinAssociateHelpInstance(0, MainFrame);
      WinDestroyHelpInstance(HelpInstance);
      HelpInstance = 0;
    }
    WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "Unable to initialise help system", MainCaption, 0, ErrorBoxStyle);
  }
}

}  // namespace

// Returns the offset of the base name, which shell_start adds to argv[0]: "/usr/bin/kelmo" gives 9
// and the name "kelmo". The buffer is cleared first, so no rest of an earlier name stays behind
// the new one.
size_t set_program_name(const char* file_name) {
  std::memset(ProgramName, 0, sizeof ProgramName);
  size_t base = 0;
  if (file_name) {
    for (size_t i = 0; file_name[i] != '\0'; ++i)
      if (file_name[i] == '\\' || file_name[i] == '/') base = i + 1;
    copy_cut(ProgramName, file_name + base, sizeof ProgramName - 1);
  }
  // A name that ends in a separator would leave the profile nameless.
  if (ProgramName[0] == '\0') copy_cut(ProgramName, "kelmo", sizeof ProgramName - 1);
  return base;
}


// TRUE ends the handling of the request here, FALSE lets it go on to the next hook. HM_RESOURCEID
// says that topic is a panel's number, as in the help tables, not a name.
BOOL HelpHook(HAB, SHORT mode, USHORT topic, USHORT, PRECTL) {
  if (mode == HLPM_WINDOW && HelpInstance) {
    WinSendMsg(HelpInstance, HM_DISPLAY_HELP, MPFROMSHORT(topic), MPFROMSHORT(HM_RESOURCEID));
    return TRUE;
  }
  return FALSE;
}

// Brings the program to the point where messages can flow: names, start directory, command line,
// window system, resources, windows, help. On -1 session->status is the exit status, which is 0
// after help or version and the report's own result after --report.
int shell_start(int argc, char** argv, ShellSession* session) {
  session->anchor = 0;
  session->queue = 0;
  session->status = 0;

  static char empty_name[] = "";
  char* file_name = argc > 0 && argv && argv[0] ? argv[0] : empty_name;
  const size_t base = set_program_name(file_name);
  record_start_directory();

  if (argc > 1 && argv[1] && argv[1][0] == '/' && dos::native_folder(argv[1]).empty()) return -1;

  // The parser names the program by its base name in every diagnostic.
  char* arguments_fallback[2] = {ProgramName, nullptr};
  if (argc > 0 && argv) {
    argv[0] = file_name + base;
  } else {
    argv = arguments_fallback;
    argc = 1;
  }
  if (read_command_line(argc, argv, &session->status) != 1) return -1;

  session->anchor = WinInitialize(0);
  if (!session->anchor) {
    DosBeep(60, 100);
    session->status = 8;
    return -1;
  }
  session->queue = WinCreateMsgQueue(session->anchor, 0);
  if (!session->queue) {
    DosBeep(60, 100);
    WinTerminate(session->anchor);
    session->anchor = 0;
    session->status = 8;
    return -1;
  }

  // A kill ends the work in order: no temporary file is left behind.
  WinQuitOnSignals();

  OptionsLoaded = FALSE;
  // Options count too: after "-v" alone shell_shutdown does not save the settings.
  ArgumentsGiven = argc > 1 ? TRUE : FALSE;
  // The icons are loaded by id, so the resources have to be registered first.
  resources_register();
  load_icons();

  if (!WinRegisterClass(session->anchor, "MainClass", MainWndProc, 0, 0))
    fatal_box("Unable to register main client window class", MainCaption);

  fill_control_data();

  CLASSINFO frame_class;
  std::memset(&frame_class, 0, sizeof frame_class);
  WinQueryClassInfo(session->anchor, WC_FRAME, &frame_class);
  // The class takes over the frame class's style and window data size, so its windows have room
  // for what a frame keeps there. CS_PUBLIC goes, since the class belongs to this process.
  if (!WinRegisterClass(session->anchor, "ContClass", ContClassProc, frame_class.flClassStyle & ~CS_PUBLIC,
                        frame_class.cbWindowData))
    fatal_box("Unable to register container window class", "Container control");

  ULONG create_flags = MainFrameFlags;
  HWND client = 0;
  // MainWndProc already gets messages during this call, while MainFrame and MainClient are still
  // 0; they are set below once the window is placed.
  HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &create_flags, "MainClass", MainCaption, CS_SIZEREDRAW, 0,
                                  ID_MAINFRAME, &client);
  if (!frame) fatal_box("Unable to create main window", MainCaption);

  SWP position;
  std::memset(&position, 0, sizeof position);
  if (load_settings(session->anchor, &position) != 1) WinQueryTaskSizePos(session->anchor, 0, &position);

  ULONG place = PlaceFlags;
  // If both bits are set, minimized wins.
  if (position.fl & SWP_MINIMIZE)
    place |= SWP_MINIMIZE;
  else if (position.fl & SWP_MAXIMIZE)
    place |= SWP_MAXIMIZE;
  if (!WinSetWindowPos(frame, HWND_TOP, position.x, position.y, position.cx, position.cy, place))
    fatal_box("Unable to position main window", MainCaption);

  MainFrame = frame;
  MainClient = client;

  set_up_help(session->anchor, session->queue);
  return 1;
}

void shell_message_loop(ShellSession* session) {
  QMSG message;
  // WinGetMsg returns FALSE on WM_QUIT, which ends the loop. A message without a window was posted
  // to the queue itself and has no window procedure to go to.
  while (WinGetMsg(session->anchor, &message, 0, 0, 0)) {
    if (message.hwnd) WinDispatchMsg(session->anchor, &message);
  }
}

// Takes down what shell_start built, roughly in reverse: hook and help before the frame, the frame
// before the queue, the queue before the anchor.
int shell_shutdown(ShellSession* session) {
  if (HelpInstance) {
    WinReleaseHook(session->anchor, session->queue, HK_HELP, reinterpret_cast<PFN>(HelpHook), 0);
    WinAssociateHelpInstance(0, MainFrame);
    WinDestroyHelpInstance(HelpInstance);
    HelpInstance = 0;
  }

  // Comes before save_settings, because the profile is looked for in the directory that is current
  // at that moment.
  return_to_start_directory();

  // Gets MainFrame, so it has to run while the window exists. A start with arguments leaves the
  // saved settings as they were.
  if (!ArgumentsGiven) save_settings(session->anchor, MainFrame);

  destroy_icons();
  WinDestroyWindow(MainFrame);
  MainFrame = 0;
  MainClient = 0;
  WinDestroyMsgQueue(session->queue);
  WinTerminate(session->anchor);
  session->queue = 0;
  session->anchor = 0;
  return 0;
}

int kelmo_main(int argc, char** argv) {
  // The desktop's trash keeps deleted files where a file manager can restore them.
  set_delete_to_trash(1);
  ShellSession session;
  // A start that returns -1 has already undone its own steps, so shell_shutdown is not called.
  if (shell_start(argc, argv, &session) != 1) return session.status;
  shell_message_loop(&session);
  return shell_shutdown(&session);
}
