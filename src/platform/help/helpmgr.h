// The help manager: help instances built from the program's help tables and a
// help library file, and the HM_ messages the program sends to them. The help
// instance is a window; messages go to it with WinSendMsg.
#pragma once

#include "../pm/pmwin.h"

// Messages to the help instance.
#define HM_DISMISS_WINDOW 0x0221
#define HM_DISPLAY_HELP 0x0222
#define HM_EXT_HELP 0x0223
#define HM_GENERAL_HELP 0x0224
#define HM_SET_ACTIVE_WINDOW 0x0225
#define HM_LOAD_HELP_TABLE 0x0226
#define HM_CREATE_HELP_TABLE 0x0227
#define HM_SET_HELP_WINDOW_TITLE 0x0228
#define HM_SET_SHOW_PANEL_ID 0x0229
#define HM_HELP_INDEX 0x022A
#define HM_HELP_CONTENTS 0x022B
#define HM_KEYS_HELP 0x022C
#define HM_SET_HELP_LIBRARY_NAME 0x022D

// Messages from the help manager to the application's windows.
#define HM_ERROR 0x022E
#define HM_HELPSUBITEM_NOT_FOUND 0x022F
#define HM_QUERY_KEYS_HELP 0x0230
#define HM_TUTORIAL 0x0231
#define HM_EXT_HELP_UNDEFINED 0x0232
#define HM_ACTIONBAR_COMMAND 0x0233
#define HM_INFORM 0x0234

// HM_DISPLAY_HELP second parameter: the first names a panel by resource identifier.
#define HM_RESOURCEID 0
#define HM_PANELNAME 1

// HM_ERROR codes (first parameter).
#define HMERR_NO_FRAME_WND_IN_CHAIN 0x00001001
#define HMERR_INVALID_ASSOC_APP_WND 0x00001002
#define HMERR_LOAD_DLL 0x00001010
#define HMERR_NO_HELP_INST_IN_CHAIN 0x00001003
#define HMERR_RES_NOT_FOUND 0x00001008
#define HMERR_OPEN_LIB_FILE 0x00002000
#define HMERR_READ_LIB_FILE 0x00002001
#define HMERR_PANEL_NOT_FOUND 0x00002005
#define HMERR_HELPITEM_NOT_FOUND 0x0000100E
#define HMERR_HELPSUBITEM_NOT_FOUND 0x0000100F

// A help subtable: USHORT words; the first is the number of words per entry
// (2: item identifier, panel), then the entries, ended by a 0 item.
typedef USHORT HELPSUBTABLE;
typedef HELPSUBTABLE* PHELPSUBTABLE;

struct HELPTABLE {
  USHORT idAppWindow;  // 0 ends the table
  PHELPSUBTABLE phstHelpSubTable;
  USHORT idExtPanel;
};
typedef HELPTABLE* PHELPTABLE;

// A help table named by resource identifier instead of by address.
#define HELPTABLE_FROM_ID(id) ((PHELPTABLE)(uintptr_t)(0xFFFF0000UL | (USHORT)(id)))

struct HELPINIT {
  ULONG cb;
  ULONG ulReturnCode;
  PSZ pszTutorialName;
  PHELPTABLE phtHelpTable;
  HMODULE hmodHelpTableModule;
  HMODULE hmodAccelActionBarModule;
  ULONG idAccelTable;
  ULONG idActionBar;
  PSZ pszHelpWindowTitle;
  ULONG fShowPanelId;
  PSZ pszHelpLibraryName;
};
typedef HELPINIT* PHELPINIT;

HWND WinCreateHelpInstance(HAB hab, PHELPINIT phinitHMInitStructure);
BOOL WinDestroyHelpInstance(HWND hwndHelpInstance);
BOOL WinAssociateHelpInstance(HWND hwndHelpInstance, HWND hwndApp);
HWND WinQueryHelpInstance(HWND hwndApp);

// Registers help table idTable of the program's own module (hmod 0), so that
// a HELPINIT naming it with HELPTABLE_FROM_ID finds it. The table and its
// subtables must live for the whole run.
BOOL WinRegisterHelpTable(ULONG idTable, const HELPTABLE* pTable);

// ---------------------------------------------------------------------------
// Added with the help manager's implementation.

// HM_SET_SHOW_PANEL_ID first parameter.
#define CMIC_HIDE_PANEL_ID 0x0000
#define CMIC_SHOW_PANEL_ID 0x0001
#define CMIC_TOGGLE_PANEL_ID 0x0002
