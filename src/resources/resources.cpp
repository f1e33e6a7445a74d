/*
 * Defines menus, key tables, a dialog, help tables and icons as static tables and hands them over
 * in resources_register. The links between them are numeric ids: a menu item, a key and a help
 * pair that carry the same id concern the same command, so an id changed in one table has to be
 * changed in the others. resources_register has to run before an icon is loaded or a window is
 * created that takes its menu or keys by id.
 */
#include "resources.h"

#include "../platform/help/helpmgr.h"
#include "ids.h"
#include "kelmo_version.h"  // generated

namespace {

// Separators share one id, so they cannot be told apart by it.
#define SEPARATOR {IDM_SEPARATOR, MIS_SEPARATOR, MIA_DISABLED, nullptr, nullptr, 0}
// MIA_NODISMISS leaves the menu open after a choice, so several items can be ticked in one visit.
#define CHECK_ITEM(id, text) {id, MIS_TEXT, MIA_NODISMISS, text, nullptr, 0}
#define TEXT_ITEM(id, text) {id, MIS_TEXT, 0, text, nullptr, 0}
#define HEADING(id, text) {id, MIS_STATIC, 0, text, nullptr, 0}
// Counts with sizeof, so items has to be a real array defined above its use; a pointer would give
// a wrong count.
#define SUBMENU(id, text, items) {id, MIS_TEXT | MIS_SUBMENU, 0, text, items, sizeof(items) / sizeof(items[0])}

// The character after "~" is the item's mnemonic. The letters differ within this menu, hence
// "overwrit~e" beside "o~verwrite"; a new item needs a free one.
const MENUITEMTEMPLATE FilesMenu[] = {
    HEADING(IDM_COMPARE_HEADING, "Compare  "),
    SEPARATOR,
    CHECK_ITEM(IDM_COMPARE_NAME, "on ~name"),
    CHECK_ITEM(IDM_COMPARE_DATE, "on ~date"),
    CHECK_ITEM(IDM_COMPARE_SIZE, "on ~size"),
    CHECK_ITEM(IDM_COMPARE_CRC, "on ~crc"),
    CHECK_ITEM(IDM_SUBFOLDERS, "with su~bfolders"),
    CHECK_ITEM(IDM_DIFFERING_ONLY, "~only differing files"),
    SEPARATOR,
    HEADING(IDM_COPY_HEADING, "Copy     "),
    SEPARATOR,
    CHECK_ITEM(IDM_COPY_OVERWRITE, "o~verwrite"),
    CHECK_ITEM(IDM_COPY_NEWER, "if ne~wer"),
    SEPARATOR,
    HEADING(IDM_MOVE_HEADING, "Move     "),
    SEPARATOR,
    CHECK_ITEM(IDM_MOVE_OVERWRITE, "overwrit~e"),
    CHECK_ITEM(IDM_MOVE_NEWER, "if newe~r"),
    SEPARATOR,
    TEXT_ITEM(IDM_QUIT, "~Quit\tCtrl+Q"),
};

// The text behind "\t" is for display: Ctrl+B and Ctrl+R work through MainAccelerators, so a key
// is changed in both places.
const MENUITEMTEMPLATE DirectoriesMenu[] = {
    TEXT_ITEM(IDM_COMPARE_LEFT, "Compare ~Left"),
    TEXT_ITEM(IDM_COMPARE_RIGHT, "Compare ~Right"),
    TEXT_ITEM(IDM_COMPARE_BOTH, "Compare ~Both\tCtrl+B"),
    SEPARATOR,
    TEXT_ITEM(IDM_REMOVE_LEFT, "Remove L~eft"),
    TEXT_ITEM(IDM_REMOVE_RIGHT, "Remove R~ight"),
    SEPARATOR,
    TEXT_ITEM(IDM_SORT, "~Sort files"),
    TEXT_ITEM(IDM_READ_AGAIN, "Read ~again\tCtrl+R"),
    SEPARATOR,
    CHECK_ITEM(IDM_SORT_NAME, "by ~Name"),
    CHECK_ITEM(IDM_SORT_DATE, "by ~Date"),
    SEPARATOR,
    CHECK_ITEM(IDM_DATE_MMDDYY, "~mm/dd/yy"),
    SEPARATOR,
    TEXT_ITEM(IDM_DEFAULTS, "Set De~faults"),
    TEXT_ITEM(IDM_SAVE_OPTIONS, "Save ~Options"),
};

const MENUITEMTEMPLATE HelpMenu[] = {
    TEXT_ITEM(IDM_HELP_INDEX, "Help ~Index"),
    TEXT_ITEM(IDM_HELP_GENERAL, "~General help"),
    TEXT_ITEM(IDM_HELP_USING, "~Using help"),
    TEXT_ITEM(IDM_HELP_KEYS, "~Keys help"),
    SEPARATOR,
    TEXT_ITEM(IDM_PRODUCT_INFO, "~Product information"),
};

const MENUITEMTEMPLATE MainMenu[] = {
    SUBMENU(IDM_FILES, "~Files", FilesMenu),
    SUBMENU(IDM_DIRECTORIES, "~Directories", DirectoriesMenu),
    SUBMENU(IDM_HELP, "~Help", HelpMenu),
};

const MENUITEMTEMPLATE CheckMenu[] = {
    TEXT_ITEM(IDM_VALUE, "Value"),
};

// The key texts follow PaneAccelerators, except Enter, which has no entry there. F8 deletes as
// well, though the item shows just Del.
const MENUITEMTEMPLATE PopupMenu[] = {
    SUBMENU(IDM_CHECK, "Chec~k", CheckMenu),
    TEXT_ITEM(IDM_COPY, "~Copy\tF5"),
    TEXT_ITEM(IDM_DELETE, "~Delete\tDel"),
    TEXT_ITEM(IDM_MOVE, "~Move\tF6"),
    TEXT_ITEM(IDM_RENAME, "~Rename\tF2"),
    TEXT_ITEM(IDM_UNMARK, "~Unmark"),
    TEXT_ITEM(IDM_SHOWDIFF, "~Show differences\tEnter"),
};

// The keys of two-pane file tools act on the pane with the focus as its
// popup items do (the key text stands beside each item).
const ACCEL PaneAccelerators[] = {
    {AF_VIRTUALKEY | AF_SHIFT, VK_F10, IDM_POPUP}, {AF_VIRTUALKEY, VK_F5, IDM_COPY},
    {AF_VIRTUALKEY, VK_F6, IDM_MOVE},              {AF_VIRTUALKEY, VK_DELETE, IDM_DELETE},
    {AF_VIRTUALKEY, VK_F8, IDM_DELETE},            {AF_VIRTUALKEY, VK_F2, IDM_RENAME},
};

// Keys of the whole main window: the table of the main frame's resources (100).
const ACCEL MainAccelerators[] = {
    {AF_CHAR | AF_CONTROL, 'q', IDM_QUIT},
    {AF_CHAR | AF_CONTROL, 'b', IDM_COMPARE_BOTH},
    {AF_CHAR | AF_CONTROL, 'r', IDM_READ_AGAIN},
};

// Dialog coordinates start at the bottom left, so the lines run down from y = 50 to 20 and the
// button sits at 3. Texts and button share one centre in the dialog's width of 140: 5 + 130 / 2
// and 50 + 40 / 2 are both 70.
const DLGITEMTEMPLATE ProductInfoItems[] = {
    {WC_STATIC, "#100", WS_VISIBLE | WS_GROUP | SS_ICON, 60, 60, 0, 0, ID_ICON_APP},
    {WC_STATIC, "Directory Comparison Utility.", WS_VISIBLE | WS_GROUP | SS_TEXT | DT_CENTER, 5, 50, 130, 10,
     ID_DLG_LINE1},
    {WC_STATIC, "Written by the kelmo developers.", WS_VISIBLE | WS_GROUP | SS_TEXT | DT_CENTER, 5, 40, 130, 10,
     ID_DLG_LINE2},
    {WC_STATIC, "Version " KELMO_VERSION ",", WS_VISIBLE | WS_GROUP | SS_TEXT | DT_CENTER, 5, 30, 130, 10,
     ID_DLG_LINE3},
    {WC_STATIC, "release \"First Light\".", WS_VISIBLE | WS_GROUP | SS_TEXT | DT_CENTER, 5, 20, 130, 10,
     ID_DLG_LINE4},
    {WC_BUTTON, "OK", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | BS_DEFAULT, 50, 3, 40, 15, ID_DLG_OK},
};

const DLGTEMPLATE ProductInfoDialog = {
    ID_DLG_PRODUCTINFO,
    "Product Information",
    FS_DLGBORDER | WS_CLIPSIBLINGS | WS_SAVEBITS,
    FCF_TITLEBAR,
    15,
    15,
    140,
    80,
    ProductInfoItems,
    sizeof(ProductInfoItems) / sizeof(ProductInfoItems[0]),
};

// Help subtables: words per entry, then (item, panel) pairs, then 0.
HELPSUBTABLE MainSubtable[] = {
    2,    1100, 512, 1102, 513, 1103, 513, 1104, 513, 1105, 513, 1106, 517, 1107, 518, 1111, 514, 1112, 514, 1116, 515, 1117, 515,
    1120, 516,  1500, 520, 1501, 521, 1502, 521, 1503, 522, 1504, 522, 1505, 523, 1506, 523, 1507, 523,
    1508, 524,  1509, 525, 1510, 526, 1511, 521, 1520, 527, 1700, 531, 502,  532, 503,  533, 504,  534, 505,  535, 506,  536,
    0};
HELPSUBTABLE PaneSubtable[] = {2, 402, 542, 405, 542, 406, 542, 0};
HELPSUBTABLE DirectoryBoxSubtable[] = {2, 415, 552, 416, 552, 0};
HELPSUBTABLE RenameFieldSubtable[] = {2, 414, 562, 0};
HELPSUBTABLE PopupSubtable[] = {2, 1001, 572, 1002, 572, 1003, 572, 1004, 572, 1005, 572, 1006, 572, 1007, 572, 0};

// A row joins a window id, its subtable and the panel for extended help on that window. Help on
// item 405 in window 405 finds the pair 405, 542; the row's own 541 is the extended help. The zero
// row ends the table.
const HELPTABLE MainHelpTable[] = {
    {100, MainSubtable, 511},         {402, PaneSubtable, 541},         {405, PaneSubtable, 541},
    {406, PaneSubtable, 541},         {415, DirectoryBoxSubtable, 551}, {416, DirectoryBoxSubtable, 551},
    {414, RenameFieldSubtable, 561},  {412, PopupSubtable, 571},        {0, nullptr, 0},
};

struct PointerImage {
  ULONG id;
  PCSZ image;
};
const PointerImage Pointers[] = {
    {ID_ICON_APP, ":/kelmo/icons/app.svg"},
    {ID_ICON_HEADER, ":/kelmo/icons/header.svg"},
    {ID_ICON_DIFFERS, ":/kelmo/icons/differs.svg"},
    {ID_ICON_CHANGEDHEADER, ":/kelmo/icons/changed_header.svg"},
    {ID_ICON_SPARE, ":/kelmo/icons/spare.svg"},
    {ID_ICON_MATCHES, ":/kelmo/icons/matches.svg"},
};

// Becomes true when the whole set went through, so after a failure the next call registers
// everything again.
bool Registered = false;

}  // namespace

int resources_register(void) {
  if (Registered) return 1;
  BOOL ok = WinRegisterMenuTemplate(ID_MENU_MAIN, MainMenu, sizeof(MainMenu) / sizeof(MainMenu[0]));
  // The call stands left of "&& ok" so that it runs even when an earlier one failed; the other way
  // round, one failure would skip the rest.
  ok = WinRegisterMenuTemplate(ID_MENU_POPUP, PopupMenu, sizeof(PopupMenu) / sizeof(PopupMenu[0])) && ok;
  ok = WinRegisterAccelTable(ID_ACCEL_PANE, PaneAccelerators, sizeof(PaneAccelerators) / sizeof(PaneAccelerators[0])) &&
       ok;
  ok = WinRegisterAccelTable(ID_MAINFRAME, MainAccelerators, sizeof(MainAccelerators) / sizeof(MainAccelerators[0])) &&
       ok;
  ok = WinRegisterDlgTemplate(&ProductInfoDialog) && ok;
  ok = WinRegisterHelpTable(ID_HELPTABLE, MainHelpTable) && ok;
  for (const PointerImage& pointer : Pointers) ok = WinRegisterPointer(pointer.id, pointer.image) && ok;
  Registered = ok;
  return ok ? 1 : -1;
}

// The OK button needs no case of its own: WinDefDlgProc dismisses the dialog on WM_COMMAND.
MRESULT ProductInfoDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}
