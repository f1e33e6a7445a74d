// Help instances: each is a window of the layer (so the program talks to it
// with WinSendMsg) that owns its help library, its help table and one viewer.
#include "helpmgr.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScreen>
#include <map>
#include <memory>
#include <string>

#include "../pm/pm_internal.h"
#include "helplib.h"
#include "helptest.h"
#include "helpviewer.h"

namespace {

constexpr char kInstanceClass[] = "#HelpInstance";
// A library larger than this is not a help library.
constexpr qint64 kMaxLibraryBytes = 16 * 1024 * 1024;
// Bound on owner/parent walks, against cycles.
constexpr int kMaxDepth = 64;

// The viewer may be in one of its own handlers when its instance goes (a
// followed link whose HM_ERROR makes the program destroy help), so it is
// deleted later.
struct ViewerDeleter {
  void operator()(help::Viewer* v) const {
    v->hide();
    v->deleteLater();
  }
};

struct Instance {
  HWND hwnd = 0;
  HAB hab = 0;
  std::string title;
  std::string libraryPath;
  help::Library lib;
  const HELPTABLE* table = nullptr;
  HWND app = 0;     // the associated application window
  HWND active = 0;  // set by HM_SET_ACTIVE_WINDOW; 0: the associated window
  HWND relative = 0;
  bool showPanelId = false;
  std::unique_ptr<help::Viewer, ViewerDeleter> viewer;
};

std::map<HWND, std::unique_ptr<Instance>>& instances() {
  static std::map<HWND, std::unique_ptr<Instance>> map;
  return map;
}

std::map<ULONG, const HELPTABLE*>& tables() {
  static std::map<ULONG, const HELPTABLE*> map;
  return map;
}

Instance* instance(HWND hwnd) {
  auto it = instances().find(hwnd);
  return it == instances().end() ? nullptr : it->second.get();
}

bool real_window(HWND hwnd) { return hwnd && hwnd != HWND_DESKTOP && hwnd != HWND_OBJECT && WinIsWindow(0, hwnd); }

USHORT window_id(HWND hwnd) { return real_window(hwnd) ? WinQueryWindowUShort(hwnd, QWS_ID) : 0; }

// The next window up: the owner, or the parent for a window without one.
HWND next_up(HWND hwnd) {
  HWND owner = WinQueryWindow(hwnd, QW_OWNER);
  if (real_window(owner)) return owner;
  HWND parent = WinQueryWindow(hwnd, QW_PARENT);
  return real_window(parent) ? parent : 0;
}

// ---------------------------------------------------------------------------
// Help tables

const HELPTABLE* resolve_table(const HELPTABLE* given, bool* missing) {
  *missing = false;
  const auto value = reinterpret_cast<uintptr_t>(given);
  if ((value & ~static_cast<uintptr_t>(0xFFFF)) != 0xFFFF0000u) return given;
  auto it = tables().find(static_cast<ULONG>(value & 0xFFFF));
  if (it == tables().end()) {
    *missing = true;
    return nullptr;
  }
  return it->second;
}

const HELPTABLE* table_entry(const HELPTABLE* table, USHORT id) {
  if (!table || id == 0) return nullptr;
  for (int i = 0; i < 4096 && table[i].idAppWindow != 0; ++i) {
    if (table[i].idAppWindow == id) return &table[i];
  }
  return nullptr;
}

USHORT subtable_panel(const HELPSUBTABLE* sub, USHORT item) {
  if (!sub || item == 0) return 0;
  const USHORT width = sub[0];
  if (width < 2) return 0;
  const HELPSUBTABLE* entry = sub + 1;
  for (int i = 0; i < 4096 && entry[0] != 0; ++i, entry += width) {
    if (entry[0] == item) return entry[1];
  }
  return 0;
}

// ---------------------------------------------------------------------------
// The library

std::string find_library(const std::string& name) {
  if (name.empty()) return std::string();
  const QString qname = QString::fromLocal8Bit(name.c_str());
  if (qname.contains(QLatin1Char('/'))) return QFileInfo(qname).isFile() ? name : std::string();

  QStringList dirs;
  if (QCoreApplication::instance()) {
    // An installed program keeps its data in share/<program> beside its bin folder.
    const QString exeDir = QCoreApplication::applicationDirPath();
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    dirs << exeDir << QDir::cleanPath(exeDir + QStringLiteral("/../share/") + program);
  }
  dirs << QDir::currentPath();
  const QString helpPath = qEnvironmentVariable("HELP");
  for (const QString& d : helpPath.split(QRegularExpression(QStringLiteral("[;:]")), Qt::SkipEmptyParts)) {
    dirs << d;
  }
  for (const QString& d : dirs) {
    QDir dir(d);
    if (dir.exists(qname) && QFileInfo(dir.filePath(qname)).isFile()) return dir.filePath(qname).toStdString();
    // The name is given in the program's upper case; accept any case here.
    for (const QString& entry : dir.entryList(QDir::Files)) {
      if (entry.compare(qname, Qt::CaseInsensitive) == 0) return dir.filePath(entry).toStdString();
    }
  }
  return std::string();
}

// Reads the named library into in; 0 or the HMERR_ code of the failure.
ULONG load_library(Instance* in, const char* name) {
  const std::string path = find_library(name ? name : "");
  if (path.empty()) return HMERR_OPEN_LIB_FILE;
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return HMERR_OPEN_LIB_FILE;
  if (file.size() > kMaxLibraryBytes) return HMERR_READ_LIB_FILE;
  const QByteArray data = file.read(kMaxLibraryBytes);
  if (file.error() != QFileDevice::NoError) return HMERR_READ_LIB_FILE;
  help::Library lib = help::parse_library(std::string_view(data.constData(), static_cast<size_t>(data.size())));
  if (lib.panels.empty()) return HMERR_READ_LIB_FILE;
  in->lib = std::move(lib);
  in->libraryPath = path;
  if (in->viewer) in->viewer->set_library(&in->lib);
  return 0;
}

// ---------------------------------------------------------------------------
// The active window and where the manager's messages go

HWND active_window(const Instance& in) { return real_window(in.active) ? in.active : in.app; }

// The help table entry that applies to window start: its own, else the first
// one up its owner chain (a popup menu is covered by the window that owns it).
const HELPTABLE* entry_for(const Instance& in, HWND start, HWND* holder) {
  HWND w = start;
  for (int depth = 0; real_window(w) && depth < kMaxDepth; ++depth, w = next_up(w)) {
    if (const HELPTABLE* e = table_entry(in.table, window_id(w))) {
      if (holder) *holder = w;
      return e;
    }
  }
  if (holder) *holder = 0;
  return nullptr;
}

// The window that answers the manager's messages: the window whose table entry
// applies (the active window itself when none does); for the associated frame,
// its client, which carries the program's procedure.
HWND message_target(const Instance& in) {
  HWND holder = 0;
  HWND w = entry_for(in, active_window(in), &holder) ? holder : active_window(in);
  if (w && w == in.app) {
    HWND client = WinWindowFromID(w, FID_CLIENT);
    if (real_window(client)) return client;
  }
  return w;
}

void send_error(const Instance& in, ULONG code) {
  HWND target = message_target(in);
  if (real_window(target)) WinSendMsg(target, HM_ERROR, MPFROMLONG(code), MPVOID);
}

// ---------------------------------------------------------------------------
// The viewer

MRESULT display(Instance* in, unsigned panel);

help::Viewer* viewer_of(Instance* in) {
  if (!in->viewer) {
    const HWND hwnd = in->hwnd;
    in->viewer.reset(new help::Viewer(&in->lib, [hwnd](unsigned panel) {
      Instance* self = instance(hwnd);
      return self && display(self, panel) == MRFROMLONG(0);
    }));
    in->viewer->setWindowTitle(QString::fromUtf8(in->title.c_str()));
    in->viewer->set_show_panel_id(in->showPanelId);
  }
  return in->viewer.get();
}

void bring_up(Instance* in) {
  help::Viewer* v = viewer_of(in);
  if (!v->isVisible()) {
    // Beside the window help was asked for when there is room, else over it.
    const HWND near = real_window(in->relative) ? in->relative : in->app;
    QWidget* app = real_window(near) ? pm::detail::peer(near) : nullptr;
    if (app) {
      const QRect frame = app->window()->frameGeometry();
      QRect avail = app->window()->screen() ? app->window()->screen()->availableGeometry() : QRect();
      QPoint at(frame.right() + 8, frame.top());
      if (avail.isValid() && at.x() + v->width() > avail.right()) at = frame.topLeft() + QPoint(40, 40);
      v->move(at);
    }
    v->show();
  }
  v->raise();
  v->activateWindow();
}

MRESULT display(Instance* in, unsigned panel) {
  help::Viewer* v = viewer_of(in);
  if (!v->show_panel(panel)) {
    send_error(*in, HMERR_PANEL_NOT_FOUND);
    return MRFROMLONG(HMERR_PANEL_NOT_FOUND);
  }
  bring_up(in);
  return MRFROMLONG(0);
}

MRESULT extended_help(Instance* in) {
  const HELPTABLE* e = entry_for(*in, active_window(*in), nullptr);
  if (!e || e->idExtPanel == 0) return MRFROMLONG(HMERR_HELPITEM_NOT_FOUND);
  return display(in, e->idExtPanel);
}

MRESULT display_by_name(Instance* in, const char* name) {
  if (!name) return MRFROMLONG(HMERR_PANEL_NOT_FOUND);
  for (const help::Panel& p : in->lib.panels) {
    if (p.title == name || std::to_string(p.number) == name) return display(in, p.number);
  }
  send_error(*in, HMERR_PANEL_NOT_FOUND);
  return MRFROMLONG(HMERR_PANEL_NOT_FOUND);
}

// ---------------------------------------------------------------------------
// F1

RECTL window_rect(HWND hwnd) {
  RECTL r{0, 0, 0, 0};
  SWP swp{};
  if (real_window(hwnd) && WinQueryWindowPos(hwnd, &swp)) r = RECTL{swp.x, swp.y, swp.x + swp.cx, swp.y + swp.cy};
  return r;
}

// After the subtable had nothing: ask the window, then its extended help.
void subitem_not_found(Instance* in, SHORT mode, USHORT item, USHORT topic) {
  HWND target = message_target(*in);
  if (real_window(target) &&
      LONGFROMMR(WinSendMsg(target, HM_HELPSUBITEM_NOT_FOUND, MPFROMSHORT(mode), MPFROM2SHORT(item, topic)))) {
    return;
  }
  extended_help(in);
}

// Help for the window with the focus. The hooks see HLPM_WINDOW with the panel
// the table gives for the window (its extended help panel when its subtable
// has no entry) and the window's identifier.
void window_help(Instance* in, HWND focus) {
  const HWND active = active_window(*in);
  HWND holder = 0;
  const HELPTABLE* e = entry_for(*in, active, &holder);
  const USHORT focusId = window_id(focus);
  RECTL rect = window_rect(focus);
  if (!e) {
    if (WinCallHelpHook(in->hab, HLPM_FRAME, window_id(active), focusId, &rect)) return;
    send_error(*in, HMERR_HELPITEM_NOT_FOUND);
    return;
  }
  // The focus may be a part of a listed window (the entry field of a box).
  USHORT panel = 0;
  HWND w = focus;
  for (int depth = 0; real_window(w) && depth < kMaxDepth && panel == 0; ++depth) {
    panel = subtable_panel(e->phstHelpSubTable, window_id(w));
    w = WinQueryWindow(w, QW_PARENT);
  }
  if (WinCallHelpHook(in->hab, HLPM_WINDOW, panel ? panel : e->idExtPanel, focusId, &rect)) return;
  if (panel) {
    display(in, panel);
    return;
  }
  subitem_not_found(in, HLPM_WINDOW, focusId, window_id(holder));
}

void menu_help(Instance* in, HWND menu, USHORT item) {
  const USHORT menuId = window_id(menu);
  // Nothing highlighted: the menu itself is the item.
  if (item == 0 || item == static_cast<USHORT>(MIT_NONE)) item = menuId;
  RECTL rect = window_rect(menu);
  if (WinCallHelpHook(in->hab, HLPM_MENU, menuId, item, &rect)) return;
  const HELPTABLE* e = entry_for(*in, active_window(*in), nullptr);
  if (!e) {
    send_error(*in, HMERR_HELPITEM_NOT_FOUND);
    return;
  }
  if (USHORT panel = subtable_panel(e->phstHelpSubTable, item)) {
    display(in, panel);
    return;
  }
  subitem_not_found(in, HLPM_MENU, item, menuId);
}

Instance* instance_for_window(HWND hwnd) {
  HWND w = hwnd;
  for (int depth = 0; real_window(w) && depth < kMaxDepth; ++depth, w = next_up(w)) {
    for (auto& [handle, in] : instances()) {
      if (in->app == w) return in.get();
    }
  }
  return nullptr;
}

// A help request: from the window with the focus, or from the open menu and
// its highlighted item. false when no help instance covers the window.
bool help_request(HWND focus, HWND menu, USHORT item) {
  Instance* in = instance_for_window(menu ? menu : focus);
  if (!in) return false;
  if (menu) {
    menu_help(in, menu, item);
  } else {
    window_help(in, focus);
  }
  return true;
}

bool on_help_key(HWND focus) {
  HWND menu = 0;
  USHORT item = 0;
  if (!pm::detail::menu_help_context(&menu, &item)) menu = 0;
  return help_request(focus, menu, item);
}

// ---------------------------------------------------------------------------
// The instance's window procedure


MRESULT help_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Instance* in = instance(hwnd);
  if (!in) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  switch (msg) {
    case HM_DISPLAY_HELP:
      if (LONGFROMMP(mp2) == HM_PANELNAME) return display_by_name(in, static_cast<const char*>(PVOIDFROMMP(mp1)));
      if (mp1 == MPVOID && mp2 == MPVOID) return display(in, help::kUsingHelpPanel);
      return display(in, SHORT1FROMMP(mp1));
    case HM_EXT_HELP:
    case HM_GENERAL_HELP:
      return extended_help(in);
    case HM_KEYS_HELP: {
      HWND target = message_target(*in);
      const USHORT panel = real_window(target) ? SHORT1FROMMR(WinSendMsg(target, HM_QUERY_KEYS_HELP, MPVOID, MPVOID)) : 0;
      if (panel == 0) return MRFROMLONG(HMERR_HELPITEM_NOT_FOUND);
      return display(in, panel);
    }
    case HM_HELP_INDEX:
      viewer_of(in)->show_index();
      bring_up(in);
      return MRFROMLONG(0);
    case HM_HELP_CONTENTS:
      viewer_of(in)->show_contents();
      bring_up(in);
      return MRFROMLONG(0);
    case HM_DISMISS_WINDOW:
      if (in->viewer) in->viewer->hide();
      return MRFROMLONG(0);
    case HM_SET_ACTIVE_WINDOW:
      in->active = HWNDFROMMP(mp1);
      in->relative = HWNDFROMMP(mp2);
      return MRFROMLONG(TRUE);
    case HM_SET_HELP_WINDOW_TITLE:
      in->title = mp1 ? static_cast<const char*>(PVOIDFROMMP(mp1)) : "";
      if (in->viewer) in->viewer->setWindowTitle(QString::fromUtf8(in->title.c_str()));
      return MRFROMLONG(TRUE);
    case HM_SET_SHOW_PANEL_ID:
      switch (LONGFROMMP(mp1)) {
        case CMIC_HIDE_PANEL_ID: in->showPanelId = false; break;
        case CMIC_SHOW_PANEL_ID: in->showPanelId = true; break;
        case CMIC_TOGGLE_PANEL_ID: in->showPanelId = !in->showPanelId; break;
        default: return MRFROMLONG(FALSE);
      }
      if (in->viewer) in->viewer->set_show_panel_id(in->showPanelId);
      return MRFROMLONG(TRUE);
    case HM_LOAD_HELP_TABLE: {
      auto it = tables().find(SHORT1FROMMP(mp1));
      if (it == tables().end()) return MRFROMLONG(HMERR_RES_NOT_FOUND);
      in->table = it->second;
      return MRFROMLONG(0);
    }
    case HM_CREATE_HELP_TABLE:
      if (!mp1) return MRFROMLONG(HMERR_RES_NOT_FOUND);
      in->table = static_cast<const HELPTABLE*>(PVOIDFROMMP(mp1));
      return MRFROMLONG(0);
    case HM_SET_HELP_LIBRARY_NAME:
      return MRFROMLONG(load_library(in, static_cast<const char*>(PVOIDFROMMP(mp1))));
    case WM_DESTROY:
      instances().erase(hwnd);
      return MRFROMLONG(0);
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

}  // namespace

// ---------------------------------------------------------------------------

HWND WinCreateHelpInstance(HAB hab, PHELPINIT phinit) {
  if (!phinit) return 0;
  phinit->ulReturnCode = 0;
  CLASSINFO info{};
  if (!WinQueryClassInfo(hab, kInstanceClass, &info) && !WinRegisterClass(hab, kInstanceClass, help_proc, 0, 4)) {
    phinit->ulReturnCode = HMERR_NO_HELP_INST_IN_CHAIN;
    return 0;
  }
  const HWND hwnd = WinCreateWindow(HWND_OBJECT, kInstanceClass, nullptr, 0, 0, 0, 0, 0, 0, HWND_BOTTOM, 0, nullptr,
                                    nullptr);
  if (!hwnd) {
    phinit->ulReturnCode = HMERR_NO_HELP_INST_IN_CHAIN;
    return 0;
  }
  auto in = std::make_unique<Instance>();
  in->hwnd = hwnd;
  in->hab = hab;
  in->title = phinit->pszHelpWindowTitle ? phinit->pszHelpWindowTitle : "";
  in->showPanelId = phinit->fShowPanelId != 0;
  bool tableMissing = false;
  in->table = resolve_table(phinit->phtHelpTable, &tableMissing);
  Instance* raw = in.get();
  instances()[hwnd] = std::move(in);

  // Failures are reported, but the instance stays: its creator destroys it.
  ULONG rc = load_library(raw, phinit->pszHelpLibraryName);
  if (rc == 0 && tableMissing) rc = HMERR_RES_NOT_FOUND;
  phinit->ulReturnCode = rc;
  return hwnd;
}

BOOL WinDestroyHelpInstance(HWND hwndHelpInstance) {
  if (!instance(hwndHelpInstance)) return FALSE;
  WinDestroyWindow(hwndHelpInstance);
  instances().erase(hwndHelpInstance);  // in case the window went without WM_DESTROY
  return TRUE;
}

BOOL WinAssociateHelpInstance(HWND hwndHelpInstance, HWND hwndApp) {
  if (!real_window(hwndApp)) return FALSE;
  if (hwndHelpInstance == 0) {
    for (auto& [handle, in] : instances()) {
      if (in->app == hwndApp) {
        in->app = 0;
        in->active = 0;
      }
    }
    return TRUE;
  }
  Instance* in = instance(hwndHelpInstance);
  if (!in) return FALSE;
  for (auto& [handle, other] : instances()) {
    if (other->app == hwndApp) other->app = 0;
  }
  in->app = hwndApp;
  in->active = 0;
  pm::detail::set_help_key_handler(on_help_key);
  return TRUE;
}

HWND WinQueryHelpInstance(HWND hwndApp) {
  Instance* in = instance_for_window(hwndApp);
  return in ? in->hwnd : 0;
}

BOOL WinRegisterHelpTable(ULONG idTable, const HELPTABLE* pTable) {
  if (idTable == 0 || idTable > 0xFFFF || !pTable) return FALSE;
  tables()[idTable] = pTable;
  return TRUE;
}

// ---------------------------------------------------------------------------
// Test seams

namespace help_test {
namespace {
help::Viewer* viewer(HWND hwnd) {
  Instance* in = instance(hwnd);
  return in ? in->viewer.get() : nullptr;
}
}  // namespace

USHORT last_panel(HWND inst) {
  help::Viewer* v = viewer(inst);
  return v ? static_cast<USHORT>(v->current_panel()) : 0;
}

bool viewer_visible(HWND inst) {
  help::Viewer* v = viewer(inst);
  return v && v->isVisible();
}

void close_viewer(HWND inst) {
  if (help::Viewer* v = viewer(inst)) v->close();
}

std::string viewer_title(HWND inst) {
  help::Viewer* v = viewer(inst);
  return v ? v->windowTitle().toStdString() : std::string();
}

std::string panel_title(HWND inst) {
  help::Viewer* v = viewer(inst);
  return v ? v->panel_title() : std::string();
}

std::string panel_text(HWND inst) {
  help::Viewer* v = viewer(inst);
  return v ? v->panel_text() : std::string();
}

bool index_visible(HWND inst) {
  help::Viewer* v = viewer(inst);
  return v && v->index_shown();
}

std::vector<std::string> list_entries(HWND inst) {
  help::Viewer* v = viewer(inst);
  return v ? v->list_entries() : std::vector<std::string>();
}

std::vector<USHORT> panel_links(HWND inst) {
  std::vector<USHORT> out;
  if (help::Viewer* v = viewer(inst)) {
    for (unsigned p : v->links()) out.push_back(static_cast<USHORT>(p));
  }
  return out;
}

BOOL follow_link(HWND inst, unsigned n) {
  help::Viewer* v = viewer(inst);
  return v && v->activate_link(n);
}

BOOL open_list_entry(HWND inst, unsigned n) {
  help::Viewer* v = viewer(inst);
  return v && v->activate_entry(n);
}

BOOL press_back(HWND inst) {
  help::Viewer* v = viewer(inst);
  return v && v->press_back();
}

bool help_key(HWND focus) { return help_request(focus, 0, 0); }

bool help_key_in_menu(HWND menu, USHORT item) { return menu && help_request(0, menu, item); }

std::string library_path(HWND inst) {
  Instance* in = instance(inst);
  return in ? in->libraryPath : std::string();
}

}  // namespace help_test
