// Menus: action bars (QMenuBar) and popup menus (QMenu) built from the
// registered templates, the MM_ messages, and the menu notifications
// (WM_INITMENU, WM_MENUSELECT, WM_MENUEND, WM_COMMAND) to the menu's owner.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <cstring>

#include "pm_core.h"
#include "pmtest.h"

using namespace pm::core;

namespace {

// Travels as the control data of WinCreateWindow and is read back in menu_factory. It points at
// the templates without owning them, so they have to stay valid until the creating call returns;
// the struct itself can sit on the caller's stack.
struct MenuCreate {
  bool bar;
  const MENUITEMTEMPLATE* items;
  ULONG count;
};

// Turns the template's "~" key marker into Qt's "&" and doubles a real ampersand, which Qt would
// otherwise take as a marker. For example "Save ~as & go" becomes "Save &as && go".
QString menu_text(const std::string& text) {
  QString out;
  const QString in = QString::fromUtf8(text.c_str());
  for (qsizetype i = 0; i < in.size(); ++i) {
    const QChar c = in[i];
    if (c == QLatin1Char('&')) {
      out += QLatin1String("&&");
    } else if (c == QLatin1Char('~') && i + 1 < in.size() && in[i + 1] == QLatin1Char('~')) {
      out += c;  // "~~" is a tilde that is shown
      ++i;
    } else if (c == QLatin1Char('~')) {
      out += QLatin1Char('&');
    } else {
      out += c;
    }
  }
  return out;
}

// Finds the key letter behind the first single tilde, in lower case so that the caller can compare
// without regard to Shift: "E~xit" gives 'x'. A "~~" pair is stepped over as a whole, so its
// second tilde cannot start a marker. Text without a marker, or with a tilde only at its end,
// gives a null QChar.
QChar mnemonic_of(const std::string& text) {
  for (size_t pos = 0; pos + 1 < text.size(); ++pos) {
    if (text[pos] != '~') continue;
    if (text[pos + 1] == '~') {
      ++pos;
      continue;
    }
    return QChar(static_cast<unsigned char>(text[pos + 1])).toLower();
  }
  return QChar();
}

// Returns null for an unknown handle and also for a window that has no menu record, so callers
// cover both cases with one test.
Window* menu_win(HWND hwnd) {
  Window* w = win(hwnd);
  return (w && w->menu) ? w : nullptr;
}

// Looks through the menu's own level first and goes down into submenus, depth first, only when
// search is set; with duplicate ids the nearest level therefore wins. Separators never match,
// whatever id they carry. holder is written only on a hit and names the menu that directly
// contains the item. The result points into that menu's item container, so do not keep it across
// adding or removing items.
MenuItemRec* find_item(HWND menu, USHORT id, bool search, HWND* holder) {
  Window* w = menu_win(menu);
  if (!w) return nullptr;
  for (auto& it : w->menu->items) {
    if (it.id == id && !(it.style & MIS_SEPARATOR)) {
      if (holder) *holder = menu;
      return &it;
    }
  }
  if (!search) return nullptr;
  for (auto& it : w->menu->items)
    if (it.submenu)
      if (MenuItemRec* r = find_item(it.submenu, id, true, holder)) return r;
  return nullptr;
}

// Maps the action Qt reports back to its record by pointer, on this menu's level only. A null
// action is allowed, so activeAction() can be passed in unchecked.
MenuItemRec* item_of_action(HWND menu, const QAction* a) {
  Window* w = menu_win(menu);
  if (!w || !a) return nullptr;
  for (auto& it : w->menu->items)
    if (it.action == a) return &it;
  return nullptr;
}

// Pushes the record's attributes to the Qt action; the record is the master copy. It emits no
// triggered signal, so calling it cannot produce a command.
void apply_attr(MenuItemRec& it) {
  if (!it.action) return;
  // An action becomes checkable the first time it is checked and stays so. Clearing the mark later
  // still reaches setChecked(false), while items that were never checked get no check box.
  if (it.attr & MIA_CHECKED) it.action->setCheckable(true);
  if (it.action->isCheckable()) it.action->setChecked((it.attr & MIA_CHECKED) != 0);
  // A static item stays enabled in Qt even with MIA_DISABLED set. That does not make it
  // selectable, because choosable() rejects it by style.
  it.action->setEnabled(!(it.attr & MIA_DISABLED) || (it.style & MIS_STATIC));
}

// The command is posted, not sent, so the owner handles it from the queue after Qt's menu code has
// returned, and may then destroy or change the menu.
void post_command(HWND menu, USHORT id) {
  const HWND owner = menu_owner(menu);
  if (owner) WinPostMsg(owner, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_MENU, FALSE));
}

// The submenu is tested by style and by handle. An item with MIS_SUBMENU but no submenu template
// gets no handle in build_items, and the style alone has to keep it from posting a command.
bool choosable(const MenuItemRec& it) {
  return !(it.style & (MIS_STATIC | MIS_SEPARATOR | MIS_SUBMENU)) && !(it.attr & MIA_DISABLED) && !it.submenu;
}

// Qt chose an item (and closed the menu, unless the layer kept it open).
void on_triggered(HWND menu, USHORT id) {
  // The record is looked up by id at each trigger instead of being captured, since items can be
  // added or removed after the connection was made. No search is needed: each action is connected
  // with the handle of the menu that holds it.
  MenuItemRec* it = find_item(menu, id, false, nullptr);
  if (!it) return;
  apply_attr(*it);  // Qt toggles checkable actions on its own; the program owns the mark
  if (choosable(*it)) post_command(menu, id);
}

// Notifications are sent synchronously, unlike commands. An owner that handles WM_INITMENU can
// therefore still check or disable items before the popup appears.
void send_to_owner(HWND menu, ULONG msg, MPARAM mp1, MPARAM mp2) {
  const HWND owner = menu_owner(menu);
  if (owner) WinSendMsg(owner, msg, mp1, mp2);
}

// Fills either a bar or a popup, so exactly one of the two casts is expected to succeed. Each
// template entry yields one record with its Qt action, in template order; that order is what the
// position messages count by.
void build_items(HWND hwnd, QWidget* widget, const MENUITEMTEMPLATE* items, ULONG count) {
  auto* bar = qobject_cast<QMenuBar*>(widget);
  auto* menu = qobject_cast<QMenu*>(widget);
  for (ULONG i = 0; i < count; ++i) {
    const MENUITEMTEMPLATE& t = items[i];
    MenuItemRec rec;
    rec.id = t.id;
    rec.style = t.afStyle;
    rec.attr = t.afAttribute;
    rec.text = t.pszText ? t.pszText : "";
    if (t.afStyle & MIS_SEPARATOR) {
      rec.action = menu ? menu->addSeparator() : bar->addSeparator();
    } else if ((t.afStyle & MIS_SUBMENU) && t.pSubmenu) {
      // A submenu is a WC_MENU window of its own, which brings control back to menu_factory and
      // build_items for the next level. It is created with this menu as its owner, and
      // menu_owner() climbs that chain to find the window to notify.
      MenuCreate mc{false, t.pSubmenu, t.cSubmenu};
      const HWND sub =
          WinCreateWindow(HWND_OBJECT, WC_MENU, nullptr, 0, 0, 0, 0, 0, hwnd, HWND_TOP, t.id, &mc, nullptr);
      auto* subMenu = qobject_cast<QMenu*>(pm::detail::peer(sub));
      // Without a popup widget the entry is left out altogether, so later items move up by one
      // position.
      if (!subMenu) continue;
      subMenu->setTitle(menu_text(rec.text));
      rec.submenu = sub;
      rec.action = menu ? menu->addMenu(subMenu) : bar->addMenu(subMenu);
    } else {
      rec.action = menu ? menu->addAction(menu_text(rec.text)) : bar->addAction(menu_text(rec.text));
      // Copied so that the lambda holds a value and not a reference into the template. Using the
      // action as context object ends the connection when the action is deleted.
      const USHORT id = t.id;
      QObject::connect(rec.action, &QAction::triggered, rec.action, [hwnd, id]() { on_triggered(hwnd, id); });
    }
    if ((rec.style & MIS_STATIC) && rec.action) {
      QFont f = rec.action->font();
      f.setBold(true);
      rec.action->setFont(f);
    }
    // Looked up again on every pass, because creating a submenu runs window code in between. If
    // the menu is gone by then, building stops.
    Window* w = menu_win(hwnd);
    if (!w) return;
    w->menu->items.push_back(rec);
    apply_attr(w->menu->items.back());
  }
}

// Creates the Qt widget behind a WC_MENU window. Without control data it returns null and leaves
// the window without a menu record, and menu_proc then hands all its messages to the default
// procedure.
QWidget* menu_factory(HWND hwnd, QWidget* parentWidget, ULONG, PVOID ctlData) {
  Window* w = win(hwnd);
  if (!w || !ctlData) return nullptr;
  const auto* mc = static_cast<const MenuCreate*>(ctlData);
  // The record must exist before build_items runs: menu_win() returns null without it, and
  // building would end at the first item.
  w->menu = std::make_unique<MenuRec>();
  w->menu->bar = mc->bar;
  QWidget* widget;
  if (mc->bar) {
    auto* bar = new QMenuBar(parentWidget);
    // Keeps the bar inside the window on platforms that would otherwise move it to a global menu
    // bar.
    bar->setNativeMenuBar(false);
    QObject::connect(bar, &QMenuBar::hovered, bar, [hwnd](QAction* a) {
      if (MenuItemRec* it = item_of_action(hwnd, a))
        send_to_owner(hwnd, WM_MENUSELECT, MPFROM2SHORT(it->id, 0), MPFROMHWND(hwnd));
    });
    widget = bar;
  } else {
    // Popups live outside the window tree of Qt; the layer deletes them.
    auto* menu = new QMenu();
    // With compression off, quick key presses arrive as single events, so each one can be matched
    // against the key letters.
    menu->setAttribute(Qt::WA_KeyCompression, false);
    // The lambdas capture the handle and look the window up when the signal arrives, because the
    // widget can outlive its window until the deferred delete has run.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [hwnd]() {
      if (Window* m = win(hwnd)) send_to_owner(hwnd, WM_INITMENU, MPFROM2SHORT(m->id, 0), MPFROMHWND(hwnd));
    });
    QObject::connect(menu, &QMenu::aboutToHide, menu, [hwnd]() {
      if (Window* m = win(hwnd)) send_to_owner(hwnd, WM_MENUEND, MPFROM2SHORT(m->id, 0), MPFROMHWND(hwnd));
    });
    QObject::connect(menu, &QMenu::hovered, menu, [hwnd](QAction* a) {
      if (MenuItemRec* it = item_of_action(hwnd, a))
        send_to_owner(hwnd, WM_MENUSELECT, MPFROM2SHORT(it->id, 0), MPFROMHWND(hwnd));
    });
    // Goes together with WM_DESTROY in menu_proc, which deletes the popup. Without that step
    // nothing shown here would release the widget.
    pm::detail::set_peer_managed(hwnd, false);
    widget = menu;
  }
  pm::detail::attach_widget(hwnd, widget);
  build_items(hwnd, widget, mc->items, mc->count);
  return widget;
}

QWidget* holder_widget(HWND holder) { return pm::detail::peer(holder); }

// For most item messages mp1 holds the item id in its low half and the "search submenus" flag in
// its high half. The text messages always search instead, and MM_QUERYITEMTEXT uses the high half
// for the buffer size.
MRESULT menu_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Window* w = menu_win(hwnd);
  if (!w) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  switch (msg) {
    case MM_SETITEMATTR: {
      HWND holder = 0;
      MenuItemRec* it = find_item(hwnd, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1) != 0, &holder);
      if (!it) return MRFROMLONG(FALSE);
      const USHORT mask = SHORT1FROMMP(mp2), data = SHORT2FROMMP(mp2);
      // Only bits named in mask change. With attr 6, mask 3 and data 1, the kept part is 4 and the
      // result is 5.
      it->attr = static_cast<USHORT>((it->attr & ~mask) | (data & mask));
      apply_attr(*it);
      // apply_attr does not cover highlighting, since Qt keeps it on the menu as its one active
      // action and not on each item. The holder is needed here because the item may sit in a
      // submenu.
      if (mask & MIA_HILITED) {
        if (auto* m = qobject_cast<QMenu*>(holder_widget(holder)))
          m->setActiveAction((it->attr & MIA_HILITED) ? it->action : nullptr);
      }
      return MRFROMLONG(TRUE);
    }
    case MM_QUERYITEMATTR: {
      MenuItemRec* it = find_item(hwnd, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1) != 0, nullptr);
      if (!it) return 0;
      return MRFROMSHORT(it->attr & SHORT1FROMMP(mp2));
    }
    case MM_QUERYITEM: {
      HWND holder = 0;
      MenuItemRec* it = find_item(hwnd, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1) != 0, &holder);
      auto* out = static_cast<MENUITEM*>(PVOIDFROMMP(mp2));
      if (!it || !out) return MRFROMLONG(FALSE);
      Window* h = menu_win(holder);
      SHORT pos = 0;
      // The position counts within the menu that directly holds the item, not from the menu that
      // was asked. Comparing addresses finds the exact record even where an id occurs twice.
      for (size_t i = 0; h && i < h->menu->items.size(); ++i)
        if (&h->menu->items[i] == it) pos = static_cast<SHORT>(i);
      out->iPosition = pos;
      out->afStyle = it->style;
      out->afAttribute = it->attr;
      out->id = it->id;
      out->hwndSubMenu = it->submenu;
      out->hItem = 0;
      return MRFROMLONG(TRUE);
    }
    case MM_SETITEMTEXT: {
      MenuItemRec* it = find_item(hwnd, SHORT1FROMMP(mp1), true, nullptr);
      if (!it) return MRFROMLONG(FALSE);
      it->text = mp2 ? static_cast<const char*>(mp2) : "";
      if (it->action) it->action->setText(menu_text(it->text));
      if (it->submenu)
        if (auto* sm = qobject_cast<QMenu*>(pm::detail::peer(it->submenu))) sm->setTitle(menu_text(it->text));
      return MRFROMLONG(TRUE);
    }
    case MM_QUERYITEMTEXT: {
      MenuItemRec* it = find_item(hwnd, SHORT1FROMMP(mp1), true, nullptr);
      const LONG max = SHORT2FROMMP(mp1);
      char* buf = static_cast<char*>(PVOIDFROMMP(mp2));
      if (!it || !buf || max <= 0) return 0;
      LONG n = static_cast<LONG>(it->text.size());
      // Leaves room for the terminator: a text of 10 bytes and a buffer of 5 copies 4 bytes,
      // writes the zero at index 4 and returns 4. The returned length never includes the
      // terminator.
      if (n > max - 1) n = max - 1;
      std::memcpy(buf, it->text.data(), static_cast<size_t>(n));
      buf[n] = '\0';
      return MRFROMLONG(n);
    }
    case MM_QUERYITEMTEXTLENGTH: {
      MenuItemRec* it = find_item(hwnd, SHORT1FROMMP(mp1), true, nullptr);
      return it ? MRFROMLONG(it->text.size()) : 0;
    }
    case MM_SELECTITEM: {
      const SHORT id = static_cast<SHORT>(SHORT1FROMMP(mp1));
      if (id == MIT_NONE) {
        // Held in a std::function so that it can call itself for submenus, which it does only when
        // the high half of mp1 is set. It clears both Qt's active action and the attribute bit, so
        // MM_QUERYITEMATTR agrees with the screen.
        std::function<void(HWND)> clear = [&](HWND m) {
          Window* mw = menu_win(m);
          if (!mw) return;
          if (auto* qm = qobject_cast<QMenu*>(mw->peer.data())) qm->setActiveAction(nullptr);
          for (auto& it : mw->menu->items) {
            it.attr &= ~MIA_HILITED;
            if (it.submenu && SHORT2FROMMP(mp1)) clear(it.submenu);
          }
        };
        clear(hwnd);
        return MRFROMLONG(TRUE);
      }
      HWND holder = 0;
      MenuItemRec* it = find_item(hwnd, static_cast<USHORT>(id), SHORT2FROMMP(mp1) != 0, &holder);
      if (!it) return MRFROMLONG(FALSE);
      if (auto* qm = qobject_cast<QMenu*>(holder_widget(holder))) qm->setActiveAction(it->action);
      else if (auto* bar = qobject_cast<QMenuBar*>(holder_widget(holder))) bar->setActiveAction(it->action);
      return MRFROMLONG(TRUE);
    }
    case MM_QUERYSELITEMID: {
      QAction* a = nullptr;
      if (auto* qm = qobject_cast<QMenu*>(w->peer.data())) a = qm->activeAction();
      else if (auto* bar = qobject_cast<QMenuBar*>(w->peer.data())) a = bar->activeAction();
      // With nothing active the action is null, item_of_action returns null, and the answer is
      // MIT_NONE.
      MenuItemRec* it = item_of_action(hwnd, a);
      return it ? MRFROMSHORT(it->id) : MRFROMLONG(static_cast<ULONG>(MIT_NONE));
    }
    case MM_QUERYITEMCOUNT:
      return MRFROMLONG(w->menu->items.size());
    case MM_ITEMIDFROMPOSITION: {
      const SHORT pos = static_cast<SHORT>(SHORT1FROMMP(mp1));
      // Positions start at 0 and count separators too, as these have records of their own. With 3
      // items, 0 to 2 are valid; a negative or larger position gives MIT_ERROR.
      if (pos < 0 || static_cast<size_t>(pos) >= w->menu->items.size()) return MRFROMLONG(static_cast<ULONG>(MIT_ERROR));
      return MRFROMSHORT(w->menu->items[static_cast<size_t>(pos)].id);
    }
    case MM_ITEMPOSITIONFROMID: {
      for (size_t i = 0; i < w->menu->items.size(); ++i)
        if (w->menu->items[i].id == SHORT1FROMMP(mp1)) return MRFROMLONG(i);
      return MRFROMLONG(static_cast<ULONG>(MIT_NONE));
    }
    case MM_ISITEMVALID: {
      MenuItemRec* it = find_item(hwnd, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1) != 0, nullptr);
      return MRFROMLONG(it && !(it->attr & MIA_DISABLED) ? TRUE : FALSE);
    }
    case MM_DELETEITEM:
    case MM_REMOVEITEM: {
      HWND holder = 0;
      MenuItemRec* it = find_item(hwnd, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1) != 0, &holder);
      Window* h = menu_win(holder);
      if (!it || !h) return MRFROMLONG(static_cast<ULONG>(MIT_ERROR));
      // The submenu and the action are copied out before the erase, because the record behind it
      // is gone afterwards.
      const HWND sub = it->submenu;
      QAction* a = it->action;
      auto& items = h->menu->items;
      for (auto i = items.begin(); i != items.end(); ++i)
        if (&*i == it) {
          items.erase(i);
          break;
        }
      if (a && h->peer) h->peer->removeAction(a);
      // Both messages take the item out of the menu, but only MM_DELETEITEM destroys the submenu
      // window. After MM_REMOVEITEM that window still exists and its handle stays usable.
      if (sub && msg == MM_DELETEITEM) WinDestroyWindow(sub);
      return MRFROMLONG(items.size());
    }
    case MM_ENDMENUMODE:
      if (auto* qm = qobject_cast<QMenu*>(w->peer.data())) qm->hide();
      return 0;
    case WM_DESTROY:
      // Only popups are deleted here; a bar was created with a Qt parent. deleteLater is needed
      // because this can run inside one of the popup's own signals, for example when the owner
      // destroys the menu while handling a notification.
      if (!w->menu->bar && w->peer) {
        w->peer->hide();
        w->peer->deleteLater();
      }
      return 0;
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

// Keeps the menu open and reports the item, as a MIA_NODISMISS item is meant to.
void choose_keeping_open(HWND menu, MenuItemRec* it) {
  // Posts directly instead of triggering the action. The callers swallow the key or mouse event,
  // so Qt emits no triggered signal and the command is posted once.
  if (!it || !choosable(*it)) return;
  post_command(menu, it->id);
}

}  // namespace

namespace pm::core {

// Reports whether the item could be chosen now. On success shown is the popup holding the item if
// it is visible, else null; on failure neither output is written. Both output pointers must be
// valid.
bool choosable_item(HWND menu, USHORT id, QMenu** shown, QAction** action) {
  HWND holder = 0;
  MenuItemRec* it = find_item(menu, id, true, &holder);
  if (!it || !it->action || !choosable(*it)) return false;
  auto* qm = qobject_cast<QMenu*>(holder_widget(holder));
  *shown = qm && qm->isVisible() ? qm : nullptr;
  *action = it->action;
  return true;
}

void register_menu_class() { pm::detail::register_builtin_class(WC_MENU, menu_proc, menu_factory, CS_SIZEREDRAW, 4); }

HWND create_menu(HWND parent, HWND owner, ULONG idMenu, bool bar, USHORT windowId) {
  // An unknown template id gives 0 and creates nothing.
  auto it = st().menuTemplates.find(idMenu);
  if (it == st().menuTemplates.end()) return 0;
  MenuCreate mc{bar, it->second.data(), static_cast<ULONG>(it->second.size())};
  return WinCreateWindow(parent, WC_MENU, nullptr, 0, 0, 0, 0, 0, owner, HWND_TOP, windowId, &mc, nullptr);
}

// Climbs from submenu to menu until it reaches an owner that is not a menu. For a submenu of a
// frame's bar, the first step finds the bar and the second returns the frame. The limit of 16
// steps ends the walk with 0 if the owners form a loop.
HWND menu_owner(HWND menu) {
  Window* w = menu_win(menu);
  for (int depth = 0; w && depth < 16; ++depth) {
    Window* o = win(w->owner);
    if (!o || !o->menu) return o ? o->hwnd : 0;
    w = o;
  }
  return 0;
}

// The property alone is not enough: a popup waiting for its deferred delete still carries it,
// although its window may no longer exist. The handle is therefore checked as well.
bool menu_is_ours(const QWidget* w) {
  if (!w) return false;
  const QVariant v = w->property("kelmo_hwnd");
  return v.isValid() && menu_win(v.toUInt()) != nullptr;
}

// Returning true swallows the key, false leaves it to Qt. Static items swallow it without effect,
// MIA_NODISMISS items are chosen here so that the menu stays open, and ordinary items go on to Qt,
// which closes the menu and ends up in on_triggered().
bool menu_key_filter(QMenu* menu, int key, Qt::KeyboardModifiers mods, const QString& text) {
  const HWND hwnd = menu->property("kelmo_hwnd").toUInt();
  Window* w = menu_win(hwnd);
  if (!w) return false;
  if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
    MenuItemRec* it = item_of_action(hwnd, menu->activeAction());
    if (!it) return false;
    if (it->style & MIS_STATIC) return true;
    if ((it->attr & MIA_NODISMISS) && choosable(*it)) {
      choose_keeping_open(hwnd, it);
      return true;
    }
    return false;
  }
  // Arrow keys and the like carry no text and stay with Qt's navigation; Ctrl and Alt combinations
  // are not treated as key letters.
  if (text.isEmpty() || (mods & (Qt::ControlModifier | Qt::AltModifier))) return false;
  const QChar c = text.at(0).toLower();
  for (auto& it : w->menu->items) {
    // The first item with the letter decides, and later ones with the same letter are not looked
    // at.
    if (mnemonic_of(it.text) != c) continue;
    if (it.style & MIS_STATIC) return true;
    if ((it.attr & MIA_NODISMISS) && choosable(it)) {
      menu->setActiveAction(it.action);
      choose_keeping_open(hwnd, &it);
      return true;
    }
    return false;
  }
  return false;
}

// Mouse counterpart of menu_key_filter with the same three outcomes. Swallowing the release is
// what keeps the menu open for a MIA_NODISMISS item.
bool menu_mouse_release(QMenu* menu, const QPoint& pos) {
  const HWND hwnd = menu->property("kelmo_hwnd").toUInt();
  MenuItemRec* it = item_of_action(hwnd, menu->actionAt(pos));
  if (!it) return false;
  if (it->style & MIS_STATIC) return true;
  if ((it->attr & MIA_NODISMISS) && choosable(*it)) {
    choose_keeping_open(hwnd, it);
    return true;
  }
  return false;
}

QAction* menu_action(HWND menu, USHORT id, HWND* holder) {
  MenuItemRec* it = find_item(menu, id, true, holder);
  return it ? it->action : nullptr;
}

}  // namespace pm::core

namespace pm::detail {

// True means that one of the layer's popups is open, even if no item is active; the item id is
// then MIT_NONE. Either output pointer may be null.
bool menu_help_context(HWND* menu, USHORT* itemId) {
  auto* qm = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  if (!qm || !menu_is_ours(qm)) return false;
  const HWND hwnd = qm->property("kelmo_hwnd").toUInt();
  MenuItemRec* it = item_of_action(hwnd, qm->activeAction());
  if (menu) *menu = hwnd;
  if (itemId) *itemId = it ? it->id : static_cast<USHORT>(MIT_NONE);
  return true;
}

}  // namespace pm::detail

// ---------------------------------------------------------------------------

HWND WinLoadMenu(HWND hwndFrame, HMODULE, ULONG idMenu) {
  if (!is_window(hwndFrame) && hwndFrame != HWND_DESKTOP) return 0;
  return create_menu(hwndFrame, hwndFrame, idMenu, false, FID_MENU);
}

BOOL WinPopupMenu(HWND hwndParent, HWND hwndOwner, HWND hwndMenu, LONG x, LONG y, LONG idItem, ULONG fs) {
  Window* m = win(hwndMenu);
  auto* qm = m ? qobject_cast<QMenu*>(m->peer.data()) : nullptr;
  if (!qm || !m->menu || m->menu->bar) return FALSE;
  if (hwndParent != HWND_DESKTOP && !is_window(hwndParent)) return FALSE;
  // Set before popup(), because showing the menu sends WM_INITMENU and menu_owner() starts from
  // this field. The new owner stays in place after the menu closes; an invalid handle leaves the
  // earlier owner.
  if (is_window(hwndOwner)) m->owner = hwndOwner;
  POINTL p{x, y};
  WinMapWindowPoints(hwndParent, HWND_DESKTOP, &p, 1);
  // PM counts y upward from the bottom of the screen, Qt downward from the top. On a screen 768
  // high, y = 100 becomes 768 - 1 - 100 = 667.
  const QPoint global(p.x, screen_height() - 1 - p.y);
  // popup() returns at once and does not wait for a choice; the result reaches the owner later as
  // a posted WM_COMMAND.
  qm->popup(global);
  if (fs & PU_SELECTITEM)
    if (QAction* a = menu_action(hwndMenu, static_cast<USHORT>(idItem), nullptr)) qm->setActiveAction(a);
  st().lastPopup = hwndMenu;
  return TRUE;
}

// ---------------------------------------------------------------------------
// Test seams

namespace pm {

std::string menu_item_shown_text(HWND menu, USHORT id) {
  MenuItemRec* it = find_item(menu, id, true, nullptr);
  if (!it || !it->action) return std::string();
  // As the menu draws it: "&&" is an ampersand, a lone "&" only marks the key letter.
  const QString text = it->action->text();
  QString shown;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('&')) {
      if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) {
        shown += QLatin1Char('&');
        ++i;
      }
      continue;
    }
    shown += text[i];
  }
  return shown.toStdString();
}

// Opens one level only: the bar or popup holding the item must already be visible, otherwise it
// fails. A submenu appears below its bar item or to the right of its popup item.
BOOL open_submenu(HWND menu, USHORT idSubmenu) {
  HWND holder = 0;
  MenuItemRec* it = find_item(menu, idSubmenu, true, &holder);
  if (!it || !it->submenu || !it->action) return FALSE;
  auto* sub = qobject_cast<QMenu*>(detail::peer(it->submenu));
  if (!sub) return FALSE;
  QWidget* hw = holder_widget(holder);
  if (auto* bar = qobject_cast<QMenuBar*>(hw)) {
    if (!bar->isVisible()) return FALSE;
    bar->setActiveAction(it->action);
    if (!sub->isVisible()) sub->popup(bar->mapToGlobal(bar->actionGeometry(it->action).bottomLeft()));
  } else if (auto* qm = qobject_cast<QMenu*>(hw)) {
    if (!qm->isVisible()) return FALSE;
    qm->setActiveAction(it->action);
    if (!sub->isVisible()) sub->popup(qm->mapToGlobal(qm->actionGeometry(it->action).topRight()));
  }
  // Lets Qt carry out the showing first, so the result below tells whether the submenu is really
  // open afterwards.
  QApplication::processEvents();
  return sub->isVisible() ? TRUE : FALSE;
}

BOOL is_menu_open(HWND menu, USHORT idSubmenu) {
  QWidget* w = nullptr;
  // An id of 0 asks about the menu itself instead of one of its submenus.
  if (idSubmenu == 0) {
    w = detail::peer(menu);
  } else {
    MenuItemRec* it = find_item(menu, idSubmenu, true, nullptr);
    if (!it || !it->submenu) return FALSE;
    w = detail::peer(it->submenu);
  }
  return (w && w->isVisible()) ? TRUE : FALSE;
}

HWND open_popup_menu() {
  // lastPopup keeps its value after the menu has closed, so the visibility of the widget decides.
  const HWND h = st().lastPopup;
  QWidget* w = detail::peer(h);
  return (w && w->isVisible()) ? h : 0;
}

}  // namespace pm
