// The window system the program is written against: window classes and
// procedures, the message queue, frames, controls (static, entry field,
// combination box, container, menus, buttons), dialogs, message boxes,
// pointers, presentation parameters and hooks. Implemented over Qt 6, but this
// header never includes Qt: the program's code sees only these names.
//
// Coordinates have their origin at the lower left and y grows upward. Handles
// are 32-bit, never reused during a run, 0 meaning none.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../dos/os2def.h"

// ---------------------------------------------------------------------------
// Types

typedef void* MPARAM;
typedef void* MRESULT;
typedef LHANDLE HMQ;
typedef LHANDLE HPS;
typedef LHANDLE HDC;
typedef LHANDLE HRGN;
typedef LHANDLE HPOINTER;
typedef LHANDLE HBITMAP;
typedef LHANDLE HMODULE;
typedef HWND* PHWND;

typedef MRESULT (*PFNWP)(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
typedef PVOID PFN;

struct POINTL {
  LONG x;
  LONG y;
};
typedef POINTL* PPOINTL;

struct SIZEL {
  LONG cx;
  LONG cy;
};
typedef SIZEL* PSIZEL;

struct RECTL {
  LONG xLeft;
  LONG yBottom;
  LONG xRight;
  LONG yTop;
};
typedef RECTL* PRECTL;

// Window position record; 36 bytes, stored as such in the profile.
struct SWP {
  ULONG fl;
  LONG cy;
  LONG cx;
  LONG y;
  LONG x;
  HWND hwndInsertBehind;
  HWND hwnd;
  ULONG ulReserved1;
  ULONG ulReserved2;
};
typedef SWP* PSWP;
static_assert(sizeof(SWP) == 36, "the window position record is 36 bytes");

struct QMSG {
  HWND hwnd;
  ULONG msg;
  MPARAM mp1;
  MPARAM mp2;
  ULONG time;
  POINTL ptl;
  ULONG reserved;
};
typedef QMSG* PQMSG;

struct CLASSINFO {
  ULONG flClassStyle;
  PFNWP pfnWindowProc;
  ULONG cbWindowData;
};
typedef CLASSINFO* PCLASSINFO;

// Sent with WM_QUERYTRACKINFO; the procedure fills it in.
struct TRACKINFO {
  LONG cxBorder;
  LONG cyBorder;
  LONG cxGrid;
  LONG cyGrid;
  LONG cxKeyboard;
  LONG cyKeyboard;
  RECTL rclTrack;
  RECTL rclBoundary;
  POINTL ptlMinTrackSize;
  POINTL ptlMaxTrackSize;
  ULONG fs;
};
typedef TRACKINFO* PTRACKINFO;

// ---------------------------------------------------------------------------
// Message parameter helpers

#define MPVOID ((MPARAM)0)
#define MPFROMP(p) ((MPARAM)(p))
#define MPFROMHWND(h) ((MPARAM)(uintptr_t)(ULONG)(h))
#define MPFROMCHAR(c) ((MPARAM)(uintptr_t)(USHORT)(UCHAR)(c))
#define MPFROMSHORT(s) ((MPARAM)(uintptr_t)(USHORT)(s))
#define MPFROM2SHORT(s1, s2) ((MPARAM)(uintptr_t)(((ULONG)(USHORT)(s1)) | (((ULONG)(USHORT)(s2)) << 16)))
#define MPFROMLONG(l) ((MPARAM)(uintptr_t)(ULONG)(l))
#define PVOIDFROMMP(mp) ((PVOID)(mp))
#define HWNDFROMMP(mp) ((HWND)(uintptr_t)(mp))
#define CHAR1FROMMP(mp) ((UCHAR)((uintptr_t)(mp)))
#define CHAR2FROMMP(mp) ((UCHAR)((uintptr_t)(mp) >> 8))
#define CHAR3FROMMP(mp) ((UCHAR)((uintptr_t)(mp) >> 16))
#define CHAR4FROMMP(mp) ((UCHAR)((uintptr_t)(mp) >> 24))
#define SHORT1FROMMP(mp) ((USHORT)(uintptr_t)(mp))
#define SHORT2FROMMP(mp) ((USHORT)((uintptr_t)(mp) >> 16))
#define LONGFROMMP(mp) ((ULONG)(uintptr_t)(mp))

#define MRFROMP(p) ((MRESULT)(p))
#define MRFROMSHORT(s) ((MRESULT)(uintptr_t)(USHORT)(s))
#define MRFROM2SHORT(s1, s2) ((MRESULT)(uintptr_t)(((ULONG)(USHORT)(s1)) | (((ULONG)(USHORT)(s2)) << 16)))
#define MRFROMLONG(l) ((MRESULT)(uintptr_t)(ULONG)(l))
#define PVOIDFROMMR(mr) ((PVOID)(mr))
#define SHORT1FROMMR(mr) ((USHORT)(uintptr_t)(mr))
#define SHORT2FROMMR(mr) ((USHORT)((uintptr_t)(mr) >> 16))
#define LONGFROMMR(mr) ((ULONG)(uintptr_t)(mr))

// ---------------------------------------------------------------------------
// Special windows, window queries, window words

#define HWND_DESKTOP ((HWND)1)
#define HWND_OBJECT ((HWND)2)
#define HWND_TOP ((HWND)3)
#define HWND_BOTTOM ((HWND)4)

#define QW_NEXT 0
#define QW_PREV 1
#define QW_TOP 2
#define QW_BOTTOM 3
#define QW_OWNER 4
#define QW_PARENT 5

// Window words: QWL_USER is the first 32-bit word of the class's window data;
// the negative indices are system words of every window (frames keep their
// restore rectangle in the four restore words).
#define QWL_USER 0
#define QWS_ID (-1)
#define QWL_STYLE (-2)
#define QWS_XRESTORE (-3)
#define QWS_YRESTORE (-4)
#define QWS_CXRESTORE (-5)
#define QWS_CYRESTORE (-6)

// Frame control identifiers.
#define FID_SYSMENU 0x8002
#define FID_TITLEBAR 0x8003
#define FID_MINMAX 0x8004
#define FID_MENU 0x8005
#define FID_CLIENT 0x8008

// Pre-registered window classes.
#define WC_FRAME "#1"
#define WC_COMBOBOX "#2"
#define WC_BUTTON "#3"
#define WC_MENU "#4"
#define WC_STATIC "#5"
#define WC_ENTRYFIELD "#6"
#define WC_LISTBOX "#7"
#define WC_TITLEBAR "#9"
#define WC_CONTAINER "#37"

// Class styles.
#define CS_SIZEREDRAW 0x00000004
#define CS_PUBLIC 0x00000010
#define CS_FRAME 0x00000020

// Window styles.
#define WS_VISIBLE 0x80000000
#define WS_DISABLED 0x40000000
#define WS_CLIPCHILDREN 0x20000000
#define WS_CLIPSIBLINGS 0x10000000
#define WS_PARENTCLIP 0x08000000
#define WS_SAVEBITS 0x04000000
#define WS_SYNCPAINT 0x02000000
#define WS_MINIMIZED 0x01000000
#define WS_MAXIMIZED 0x00800000
#define WS_GROUP 0x00010000
#define WS_TABSTOP 0x00020000

// Frame styles.
#define FS_ICON 0x00000001
#define FS_ACCELTABLE 0x00000002
#define FS_SHELLPOSITION 0x00000004
#define FS_TASKLIST 0x00000008
#define FS_NOBYTEALIGN 0x00000010
#define FS_NOMOVEWITHOWNER 0x00000020
#define FS_SYSMODAL 0x00000040
#define FS_DLGBORDER 0x00000080
#define FS_BORDER 0x00000100
#define FS_SCREENALIGN 0x00000200
#define FS_MOUSEALIGN 0x00000400
#define FS_SIZEBORDER 0x00000800

// Frame creation flags.
#define FCF_TITLEBAR 0x00000001
#define FCF_SYSMENU 0x00000002
#define FCF_MENU 0x00000004
#define FCF_SIZEBORDER 0x00000008
#define FCF_MINBUTTON 0x00000010
#define FCF_MAXBUTTON 0x00000020
#define FCF_MINMAX 0x00000030
#define FCF_VERTSCROLL 0x00000040
#define FCF_HORZSCROLL 0x00000080
#define FCF_DLGBORDER 0x00000100
#define FCF_BORDER 0x00000200
#define FCF_SHELLPOSITION 0x00000400
#define FCF_TASKLIST 0x00000800
#define FCF_NOBYTEALIGN 0x00001000
#define FCF_NOMOVEWITHOWNER 0x00002000
#define FCF_ICON 0x00004000
#define FCF_ACCELTABLE 0x00008000
#define FCF_SYSMODAL 0x00010000

// Window positioning flags.
#define SWP_SIZE 0x0001
#define SWP_MOVE 0x0002
#define SWP_ZORDER 0x0004
#define SWP_SHOW 0x0008
#define SWP_HIDE 0x0010
#define SWP_NOREDRAW 0x0020
#define SWP_NOADJUST 0x0040
#define SWP_ACTIVATE 0x0080
#define SWP_DEACTIVATE 0x0100
#define SWP_MINIMIZE 0x0400
#define SWP_MAXIMIZE 0x0800
#define SWP_RESTORE 0x1000

// Tracking flags (TRACKINFO.fs).
#define TF_LEFT 0x0001
#define TF_TOP 0x0002
#define TF_RIGHT 0x0004
#define TF_BOTTOM 0x0008
#define TF_MOVE 0x000F

// ---------------------------------------------------------------------------
// Messages

#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_ENABLE 0x0004
#define WM_SHOW 0x0005
#define WM_MOVE 0x0006
#define WM_SIZE 0x0007
#define WM_ADJUSTWINDOWPOS 0x0008
#define WM_ACTIVATE 0x000D
#define WM_SETFOCUS 0x000F
#define WM_COMMAND 0x0020
#define WM_SYSCOMMAND 0x0021
#define WM_HELP 0x0022
#define WM_PAINT 0x0023
#define WM_CLOSE 0x0029
#define WM_QUIT 0x002A
#define WM_CONTROL 0x0030
#define WM_INITMENU 0x0031
#define WM_MENUSELECT 0x0032
#define WM_MENUEND 0x0035
#define WM_INITDLG 0x003B
#define WM_UPDATEFRAME 0x0042
#define WM_QUERYTRACKINFO 0x004B
#define WM_ERASEBACKGROUND 0x004F
#define WM_PRESPARAMCHANGED 0x005E
#define WM_CHAR 0x007A
#define WM_CONTEXTMENU 0x0410
#define WM_USER 0x1000

// WM_COMMAND sources (high half of mp2).
#define CMDSRC_PUSHBUTTON 1
#define CMDSRC_MENU 2
#define CMDSRC_ACCELERATOR 3
#define CMDSRC_OTHER 0

// WM_CHAR: mp1 = MPFROM2SHORT(fs, MAKESHORT(repeat, scancode)),
//          mp2 = MPFROM2SHORT(character, virtual key).
#define KC_NONE 0x0000
#define KC_CHAR 0x0001
#define KC_VIRTUALKEY 0x0002
#define KC_SCANCODE 0x0004
#define KC_SHIFT 0x0008
#define KC_CTRL 0x0010
#define KC_ALT 0x0020
#define KC_KEYUP 0x0040
#define KC_PREVDOWN 0x0080

#define VK_BUTTON1 0x01
#define VK_BUTTON2 0x02
#define VK_BUTTON3 0x03
#define VK_BREAK 0x04
#define VK_BACKSPACE 0x05
#define VK_TAB 0x06
#define VK_BACKTAB 0x07
#define VK_NEWLINE 0x08
#define VK_SHIFT 0x09
#define VK_CTRL 0x0A
#define VK_ALT 0x0B
#define VK_ALTGRAF 0x0C
#define VK_PAUSE 0x0D
#define VK_CAPSLOCK 0x0E
#define VK_ESC 0x0F
#define VK_SPACE 0x10
#define VK_PAGEUP 0x11
#define VK_PAGEDOWN 0x12
#define VK_END 0x13
#define VK_HOME 0x14
#define VK_LEFT 0x15
#define VK_UP 0x16
#define VK_RIGHT 0x17
#define VK_DOWN 0x18
#define VK_PRINTSCRN 0x19
#define VK_INSERT 0x1A
#define VK_DELETE 0x1B
#define VK_SCRLLOCK 0x1C
#define VK_NUMLOCK 0x1D
#define VK_ENTER 0x1E
#define VK_SYSRQ 0x1F
#define VK_F1 0x20
#define VK_F2 0x21
#define VK_F3 0x22
#define VK_F4 0x23
#define VK_F5 0x24
#define VK_F6 0x25
#define VK_F7 0x26
#define VK_F8 0x27
#define VK_F9 0x28
#define VK_F10 0x29
#define VK_F11 0x2A
#define VK_F12 0x2B
#define VK_MENU 0x2C  // the keyboard's context-menu key

// ---------------------------------------------------------------------------
// Accelerator tables

#define AF_CHAR 0x0001
#define AF_VIRTUALKEY 0x0002
#define AF_SCANCODE 0x0004
#define AF_SHIFT 0x0008
#define AF_CONTROL 0x0010
#define AF_ALT 0x0020

struct ACCEL {
  USHORT fs;
  USHORT key;
  USHORT cmd;
};

// ---------------------------------------------------------------------------
// Presentation parameters and colours

#define PP_FOREGROUNDCOLOR 1
#define PP_FOREGROUNDCOLORINDEX 2
#define PP_BACKGROUNDCOLOR 3
#define PP_BACKGROUNDCOLORINDEX 4
#define PP_FONTNAMESIZE 15

#define QPF_NOINHERIT 0x0001
#define QPF_ID1COLORINDEX 0x0002
#define QPF_ID2COLORINDEX 0x0004

#define CLR_WHITE (-2)
#define CLR_BLACK (-1)
#define CLR_BACKGROUND 0
#define CLR_BLUE 1
#define CLR_RED 2
#define CLR_PINK 3
#define CLR_GREEN 4
#define CLR_CYAN 5
#define CLR_YELLOW 6
#define CLR_NEUTRAL 7
#define CLR_DARKGRAY 8
#define CLR_DARKBLUE 9
#define CLR_DARKRED 10
#define CLR_DARKPINK 11
#define CLR_DARKGREEN 12
#define CLR_DARKCYAN 13
#define CLR_BROWN 14
#define CLR_PALEGRAY 15

// ---------------------------------------------------------------------------
// Graphics (one presentation space per window; nothing is drawn into it)

#define PU_PELS 0x0008
#define PU_LOENGLISH 0x0014
#define GPIA_NOASSOC 0x0000
#define GPIA_ASSOC 0x4000

// Frame creation data (control data of a WC_FRAME window or a frame-based class).
struct FRAMECDATA {
  USHORT cb;
  ULONG flCreateFlags;
  USHORT hmodResources;
  USHORT idResources;  // menu, icon and accelerator table of the frame
};
typedef FRAMECDATA* PFRAMECDATA;

// ---------------------------------------------------------------------------
// Static controls

#define SS_TEXT 0x0001
#define SS_GROUPBOX 0x0002
#define SS_ICON 0x0003
#define SS_BITMAP 0x0004
#define SS_FGNDRECT 0x0005
#define SS_HALFTONERECT 0x0006
#define SS_BKGNDRECT 0x0007

#define DT_LEFT 0x0000
#define DT_CENTER 0x0100
#define DT_RIGHT 0x0200
#define DT_TOP 0x0000
#define DT_VCENTER 0x0400
#define DT_BOTTOM 0x0800
#define DT_WORDBREAK 0x4000

// ---------------------------------------------------------------------------
// Buttons and dialogs

#define BS_PUSHBUTTON 0x0000
#define BS_CHECKBOX 0x0001
#define BS_DEFAULT 0x0400

#define BN_CLICKED 1

#define DID_OK 1
#define DID_CANCEL 2
#define DID_ERROR 0xFFFF

// ---------------------------------------------------------------------------
// Entry fields

#define ES_LEFT 0x0000
#define ES_CENTER 0x0001
#define ES_RIGHT 0x0002
#define ES_AUTOSCROLL 0x0004
#define ES_MARGIN 0x0008
#define ES_READONLY 0x0040

#define EN_SETFOCUS 0x0001
#define EN_KILLFOCUS 0x0002
#define EN_CHANGE 0x0004

#define EM_QUERYCHANGED 0x0140
#define EM_QUERYSEL 0x0141
#define EM_SETSEL 0x0142
#define EM_SETTEXTLIMIT 0x0143
#define EM_CUT 0x0144
#define EM_COPY 0x0145
#define EM_CLEAR 0x0146
#define EM_PASTE 0x0147

struct ENTRYFDATA {
  USHORT cb;
  USHORT cchEditLimit;
  USHORT ichMinSel;
  USHORT ichMaxSel;
  PVOID pHWXCtlData;
};
typedef ENTRYFDATA* PENTRYFDATA;

// ---------------------------------------------------------------------------
// Combination boxes and their list

#define CBS_SIMPLE 0x0001
#define CBS_DROPDOWN 0x0002
#define CBS_DROPDOWNLIST 0x0004
#define CBS_COMPATIBLE 0x0008

#define CBID_LIST 0x029A
#define CBID_EDIT 0x029B  // 667: the entry field child of a combination box

#define CBN_EFCHANGE 1
#define CBN_EFSCROLL 2
#define CBN_MEMERROR 3
#define CBN_LBSELECT 4
#define CBN_LBSCROLL 5
#define CBN_SHOWLIST 6
#define CBN_ENTER 7

#define CBM_SHOWLIST 0x0170
#define CBM_HILITE 0x0171
#define CBM_ISLISTSHOWING 0x0172

#define LM_QUERYITEMCOUNT 0x0160
#define LM_INSERTITEM 0x0161
#define LM_SETTOPINDEX 0x0162
#define LM_DELETEITEM 0x0163
#define LM_SELECTITEM 0x0164
#define LM_QUERYSELECTION 0x0165
#define LM_SETITEMTEXT 0x0166
#define LM_QUERYITEMTEXTLENGTH 0x0167
#define LM_QUERYITEMTEXT 0x0168
#define LM_SEARCHSTRING 0x016B
#define LM_QUERYTOPINDEX 0x016C
#define LM_DELETEALL 0x016E

#define LIT_CURSOR (-4)
#define LIT_ERROR (-3)
#define LIT_MEMERROR (-2)
#define LIT_NONE (-1)
#define LIT_FIRST (-1)
#define LIT_END (-1)
#define LIT_SORTASCENDING (-2)
#define LIT_SORTDESCENDING (-3)

#define LSS_SUBSTRING 0x0001
#define LSS_PREFIX 0x0002
#define LSS_CASESENSITIVE 0x0004

struct COMBOCDATA {
  ULONG cbSize;
  ULONG reserved;
  PVOID pHWXCtlData;
};
typedef COMBOCDATA* PCOMBOCDATA;

// ---------------------------------------------------------------------------
// Menus

#define MIS_TEXT 0x0001
#define MIS_BITMAP 0x0002
#define MIS_SEPARATOR 0x0004
#define MIS_OWNERDRAW 0x0008
#define MIS_SUBMENU 0x0010
#define MIS_STATIC 0x0100

#define MIA_NODISMISS 0x0020
#define MIA_FRAMED 0x1000
#define MIA_CHECKED 0x2000
#define MIA_DISABLED 0x4000
#define MIA_HILITED 0x8000

#define MIT_END (-1)
#define MIT_NONE (-1)
#define MIT_MEMERROR (-1)
#define MIT_ERROR (-1)

#define MM_INSERTITEM 0x0180
#define MM_DELETEITEM 0x0181
#define MM_QUERYITEM 0x0182
#define MM_SETITEM 0x0183
#define MM_QUERYITEMCOUNT 0x0184
#define MM_STARTMENUMODE 0x0185
#define MM_ENDMENUMODE 0x0186
#define MM_REMOVEITEM 0x0188
#define MM_SELECTITEM 0x0189
#define MM_QUERYSELITEMID 0x018A
#define MM_QUERYITEMTEXT 0x018B
#define MM_QUERYITEMTEXTLENGTH 0x018C
#define MM_SETITEMHANDLE 0x018D
#define MM_SETITEMTEXT 0x018E
#define MM_ITEMPOSITIONFROMID 0x018F
#define MM_ITEMIDFROMPOSITION 0x0190
#define MM_QUERYITEMATTR 0x0191
#define MM_SETITEMATTR 0x0192
#define MM_ISITEMVALID 0x0193

struct MENUITEM {
  SHORT iPosition;
  USHORT afStyle;
  USHORT afAttribute;
  USHORT id;
  HWND hwndSubMenu;
  ULONG hItem;
};
typedef MENUITEM* PMENUITEM;

// Popup menus.
#define PU_POSITIONONITEM 0x0001
#define PU_SELECTITEM 0x0002
#define PU_HCONSTRAIN 0x0004
#define PU_VCONSTRAIN 0x0020
#define PU_MOUSEBUTTON1 0x0040
#define PU_MOUSEBUTTON2 0x0080
#define PU_MOUSEBUTTON3 0x0100
#define PU_KEYBOARD 0x0200

// ---------------------------------------------------------------------------
// Message boxes

#define MB_OK 0x0000
#define MB_OKCANCEL 0x0001
#define MB_YESNO 0x0004
#define MB_INFORMATION 0x0030
#define MB_ERROR 0x0040
#define MB_WARNING 0x0020
#define MB_APPLMODAL 0x0000
#define MB_SYSTEMMODAL 0x1000
#define MB_MOVEABLE 0x4000
#define MB_DEFBUTTON1 0x0000
#define MB_DEFBUTTON2 0x0100

#define MBID_OK 1
#define MBID_CANCEL 2
#define MBID_YES 6
#define MBID_NO 7
#define MBID_ERROR 0xFFFF

// ---------------------------------------------------------------------------
// Hooks

#define HK_HELP 4

// The help hook: (anchor block, help mode, topic, sub-topic, position).
typedef BOOL (*PFNHELPHOOK)(HAB hab, SHORT sMode, USHORT idTopic, USHORT idSubTopic, PRECTL prcPosition);

// Help modes passed to HK_HELP hooks.
#define HLPM_FRAME (-1)
#define HLPM_WINDOW (-2)
#define HLPM_MENU (-3)

// ---------------------------------------------------------------------------
// Container control

struct RECORDCORE {
  ULONG cb;
  ULONG flRecordAttr;
  POINTL ptlIcon;
  RECORDCORE* preccNextRecord;
  PSZ pszIcon;
  HPOINTER hptrIcon;
  HPOINTER hptrMiniIcon;
  HBITMAP hbmBitmap;
  HBITMAP hbmMiniBitmap;
  PVOID pTreeItemDesc;
  PSZ pszText;
  PSZ pszName;
  PSZ pszTree;
};
typedef RECORDCORE* PRECORDCORE;

// A sort comparison: negative, 0 or positive as the first record sorts before,
// with or after the second.
typedef SHORT (*PFNCNRSORT)(PRECORDCORE p1, PRECORDCORE p2, PVOID pStorage);

struct FIELDINFO {
  ULONG cb;
  ULONG flData;
  ULONG flTitle;
  PVOID pTitleData;
  ULONG offStruct;  // offset of the shown field within the record
  PVOID pUserData;
  FIELDINFO* pNextFieldInfo;
  ULONG cxWidth;  // 0: the control sizes the column to its widest content
};
typedef FIELDINFO* PFIELDINFO;

struct FIELDINFOINSERT {
  ULONG cb;
  PFIELDINFO pFieldInfoOrder;
  ULONG fInvalidateFieldInfo;
  ULONG cFieldInfoInsert;
};
typedef FIELDINFOINSERT* PFIELDINFOINSERT;

struct CNRINFO {
  ULONG cb;
  PFNCNRSORT pSortRecord;
  PFIELDINFO pFieldInfoLast;
  PFIELDINFO pFieldInfoObject;
  PSZ pszCnrTitle;
  ULONG flWindowAttr;
  POINTL ptlOrigin;
  ULONG cDelta;
  ULONG cRecords;
  SIZEL slBitmapOrIcon;
  SIZEL slTreeBitmapOrIcon;
  HBITMAP hbmExpanded;
  HBITMAP hbmCollapsed;
  HPOINTER hptrExpanded;
  HPOINTER hptrCollapsed;
  LONG cyLineSpacing;
  LONG cxTreeIndent;
  LONG cxTreeLine;
  ULONG cFields;
  LONG xVertSplitbar;
};
typedef CNRINFO* PCNRINFO;

struct RECORDINSERT {
  ULONG cb;
  PRECORDCORE pRecordOrder;
  PRECORDCORE pRecordParent;
  ULONG fInvalidateRecord;
  ULONG zOrder;
  ULONG cRecordsInsert;
};
typedef RECORDINSERT* PRECORDINSERT;

struct SEARCHSTRING {
  ULONG cb;
  PSZ pszSearch;
  ULONG fsPrefix;
  ULONG fsCaseSensitive;
  ULONG usView;
};
typedef SEARCHSTRING* PSEARCHSTRING;

// Second parameter of CN_EMPHASIS.
struct NOTIFYRECORDEMPHASIS {
  HWND hwndCnr;
  PRECORDCORE pRecord;
  ULONG fEmphasisMask;
};
typedef NOTIFYRECORDEMPHASIS* PNOTIFYRECORDEMPHASIS;

// Container styles.
#define CCS_EXTENDSEL 0x0001
#define CCS_MULTIPLESEL 0x0002
#define CCS_SINGLESEL 0x0004
#define CCS_AUTOPOSITION 0x0008
#define CCS_VERIFYPOINTERS 0x0010
#define CCS_READONLY 0x0020
#define CCS_MINIRECORDCORE 0x0040

// Views and attributes (CNRINFO.flWindowAttr).
#define CV_TEXT 0x00000001
#define CV_NAME 0x00000002
#define CV_ICON 0x00000004
#define CV_DETAIL 0x00000008
#define CV_FLOW 0x00000010
#define CV_MINI 0x00000020
#define CV_TREE 0x00000040
#define CV_EXACTLENGTH 0x10000000
#define CA_CONTAINERTITLE 0x00000200
#define CA_TITLESEPARATOR 0x00000400
#define CA_DETAILSVIEWTITLES 0x00000800
#define CA_DRAWICON 0x00040000

// Column data flags (FIELDINFO.flData).
#define CFA_LEFT 0x00000001
#define CFA_RIGHT 0x00000002
#define CFA_CENTER 0x00000004
#define CFA_TOP 0x00000008
#define CFA_VCENTER 0x00000010
#define CFA_BOTTOM 0x00000020
#define CFA_INVISIBLE 0x00000040
#define CFA_BITMAPORICON 0x00000100
#define CFA_SEPARATOR 0x00000200
#define CFA_HORZSEPARATOR 0x00000400
#define CFA_STRING 0x00000800
#define CFA_OWNER 0x00001000
#define CFA_DATE 0x00002000
#define CFA_TIME 0x00004000
#define CFA_FIREADONLY 0x00008000
#define CFA_FITITLEREADONLY 0x00010000
#define CFA_ULONG 0x00020000
// This layer's own: a signed 64-bit number, shown with a comma between
// thousands ("12,480"); a negative number shows nothing.
#define CFA_INT64 0x00080000

// Record attributes (emphasis).
#define CRA_SELECTED 0x00000001
#define CRA_TARGET 0x00000002
#define CRA_CURSORED 0x00000004
#define CRA_INUSE 0x00000008
#define CRA_FILTERED 0x00000010

// Positions, passed where a record or column pointer is expected.
#define CMA_TOP 0x0001
#define CMA_BOTTOM 0x0002
#define CMA_FIRST 0x0010
#define CMA_LAST 0x0020
#define CMA_END 0x0040
#define CMA_PREV 0x0080
#define CMA_NEXT 0x0100

// CM_REMOVERECORD / CM_REMOVEDETAILFIELDINFO flags.
#define CMA_FREE 0x0001
#define CMA_REPOSITION 0x0002
#define CMA_INVALIDATE 0x0004
#define CMA_NOREPOSITION 0x0008
#define CMA_TEXTCHANGED 0x0010
#define CMA_ERASE 0x0020

// CM_SETCNRINFO change mask.
#define CMA_PFIELDINFOOBJECT 0x0001
#define CMA_CNRTITLE 0x0002
#define CMA_FLWINDOWATTR 0x0004
#define CMA_DELTA 0x0008
#define CMA_PFIELDINFOLAST 0x0010
#define CMA_PSORTRECORD 0x0020
#define CMA_PTLORIGIN 0x0040
#define CMA_SLBITMAPORICON 0x0080
#define CMA_XVERTSPLITBAR 0x0100
#define CMA_LINESPACING 0x0200

// Container messages.
#define CM_ALLOCDETAILFIELDINFO 0x0330
#define CM_ALLOCRECORD 0x0331
#define CM_ARRANGE 0x0332
#define CM_ERASERECORD 0x0333
#define CM_FILTER 0x0334
#define CM_FREEDETAILFIELDINFO 0x0335
#define CM_FREERECORD 0x0336
#define CM_INSERTDETAILFIELDINFO 0x0337
#define CM_INSERTRECORD 0x0338
#define CM_INVALIDATEDETAILFIELDINFO 0x0339
#define CM_INVALIDATERECORD 0x033A
#define CM_QUERYCNRINFO 0x033B
#define CM_QUERYDETAILFIELDINFO 0x033C
#define CM_QUERYRECORD 0x033D
#define CM_QUERYRECORDEMPHASIS 0x033E
#define CM_REMOVEDETAILFIELDINFO 0x0340
#define CM_REMOVERECORD 0x0341
#define CM_SCROLLWINDOW 0x0342
#define CM_SEARCHSTRING 0x0343
#define CM_SETCNRINFO 0x0344
#define CM_SETRECORDEMPHASIS 0x0345
#define CM_SORTRECORD 0x0346

// Container notifications (high half of WM_CONTROL's mp1).
#define CN_DRAGAFTER 101
#define CN_DRAGLEAVE 102
#define CN_DRAGOVER 103
#define CN_DROP 104
#define CN_DROPHELP 105
#define CN_ENTER 106
#define CN_INITDRAG 107
#define CN_EMPHASIS 108
#define CN_KILLFOCUS 109
#define CN_SETFOCUS 110
#define CN_CONTEXTMENU 111
#define CN_HELP 112
// This layer's own: the container asks its owner for the tip of the record
// under the mouse pointer, mp2 a CNRTIPTEXT. The owner writes the text (cut
// to cbText bytes, terminated) and returns TRUE to have it shown. The cursor
// moving to another record is told as CN_EMPHASIS with CRA_CURSORED.
#define CN_QUERYTIP 140

struct CNRTIPTEXT {
  HWND hwndCnr;
  PRECORDCORE pRecord;
  PSZ pszText;
  ULONG cbText;
};
typedef CNRTIPTEXT* PCNRTIPTEXT;

// ---------------------------------------------------------------------------
// Anchor block and queue

HAB WinInitialize(ULONG flOptions);
BOOL WinTerminate(HAB hab);
HMQ WinCreateMsgQueue(HAB hab, LONG cmsg);
BOOL WinDestroyMsgQueue(HMQ hmq);
BOOL WinGetMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, ULONG msgFilterFirst, ULONG msgFilterLast);
MRESULT WinDispatchMsg(HAB hab, PQMSG pqmsg);
BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
HAB WinQueryAnchorBlock(HWND hwnd);

// ---------------------------------------------------------------------------
// Classes, procedures, windows

BOOL WinRegisterClass(HAB hab, PCSZ pszClassName, PFNWP pfnWndProc, ULONG flStyle, ULONG cbWindowData);
BOOL WinQueryClassInfo(HAB hab, PCSZ pszClassName, PCLASSINFO pClassInfo);
MRESULT WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
PFNWP WinSubclassWindow(HWND hwnd, PFNWP pfnwp);

HWND WinCreateWindow(HWND hwndParent, PCSZ pszClass, PCSZ pszName, ULONG flStyle, LONG x, LONG y, LONG cx, LONG cy,
                     HWND hwndOwner, HWND hwndInsertBehind, ULONG id, PVOID pCtlData, PVOID pPresParams);
HWND WinCreateStdWindow(HWND hwndParent, ULONG flStyle, PULONG pflCreateFlags, PCSZ pszClientClass, PCSZ pszTitle,
                        ULONG styleClient, HMODULE hmod, ULONG idResources, PHWND phwndClient);
BOOL WinDestroyWindow(HWND hwnd);
BOOL WinIsWindow(HAB hab, HWND hwnd);

HWND WinQueryWindow(HWND hwnd, LONG cmd);
HWND WinWindowFromID(HWND hwndParent, ULONG id);
USHORT WinQueryWindowUShort(HWND hwnd, LONG index);
BOOL WinSetWindowUShort(HWND hwnd, LONG index, USHORT us);
ULONG WinQueryWindowULong(HWND hwnd, LONG index);
BOOL WinSetWindowULong(HWND hwnd, LONG index, ULONG ul);
PVOID WinQueryWindowPtr(HWND hwnd, LONG index);
BOOL WinSetWindowPtr(HWND hwnd, LONG index, PVOID p);

BOOL WinQueryWindowPos(HWND hwnd, PSWP pswp);
BOOL WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl);
BOOL WinCalcFrameRect(HWND hwndFrame, PRECTL prcl, BOOL fClient);
BOOL WinShowWindow(HWND hwnd, BOOL fShow);
BOOL WinIsWindowVisible(HWND hwnd);
BOOL WinEnableWindow(HWND hwnd, BOOL fEnable);
BOOL WinMapWindowPoints(HWND hwndFrom, HWND hwndTo, PPOINTL prgptl, LONG cwpt);
BOOL WinQueryTaskSizePos(HAB hab, ULONG idProcess, PSWP pswp);

LONG WinQueryWindowText(HWND hwnd, LONG cchBufferMax, PCH pchBuffer);
LONG WinQueryWindowTextLength(HWND hwnd);
BOOL WinSetWindowText(HWND hwnd, PCSZ pszText);

BOOL WinSetFocus(HWND hwndDesktop, HWND hwndSetFocus);
HWND WinQueryFocus(HWND hwndDesktop);
HWND WinQueryActiveWindow(HWND hwndDesktop);
BOOL WinSetActiveWindow(HWND hwndDesktop, HWND hwnd);

// ---------------------------------------------------------------------------
// Painting

BOOL WinInvalidateRegion(HWND hwnd, HRGN hrgn, BOOL fIncludeChildren);
BOOL WinInvalidateRect(HWND hwnd, PRECTL prcl, BOOL fIncludeChildren);
HPS WinBeginPaint(HWND hwnd, HPS hps, PRECTL prclPaint);
BOOL WinEndPaint(HPS hps);
HDC WinOpenWindowDC(HWND hwnd);
HPS GpiCreatePS(HAB hab, HDC hdc, PSIZEL psizlSize, ULONG flOptions);
BOOL GpiDestroyPS(HPS hps);

// ---------------------------------------------------------------------------
// Presentation parameters

BOOL WinSetPresParam(HWND hwnd, ULONG id, ULONG cbParam, PVOID pbParam);
// Returns the number of bytes copied, 0 when the window (or, without
// QPF_NOINHERIT, none of its owners/parents) has the parameter.
ULONG WinQueryPresParam(HWND hwnd, ULONG id1, ULONG id2, PULONG pulId, ULONG cbBuf, PVOID pbBuf, ULONG fs);
BOOL WinRemovePresParam(HWND hwnd, ULONG id);

// ---------------------------------------------------------------------------
// Pointers (icons), menus, dialogs, message boxes, hooks

HPOINTER WinLoadPointer(HWND hwndDesktop, HMODULE hmod, ULONG idres);
BOOL WinDestroyPointer(HPOINTER hptr);
BOOL WinQueryPointerPos(HWND hwndDesktop, PPOINTL pptl);

HWND WinLoadMenu(HWND hwndFrame, HMODULE hmod, ULONG idMenu);
BOOL WinPopupMenu(HWND hwndParent, HWND hwndOwner, HWND hwndMenu, LONG x, LONG y, LONG idItem, ULONG fs);

ULONG WinDlgBox(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg, PVOID pCreateParams);
HWND WinLoadDlg(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg, PVOID pCreateParams);
ULONG WinProcessDlg(HWND hwndDlg);
BOOL WinDismissDlg(HWND hwndDlg, ULONG usResult);
MRESULT WinDefDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2);

ULONG WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG idWindow, ULONG flStyle);

BOOL WinSetHook(HAB hab, HMQ hmq, LONG iHook, PFN pfnHook, HMODULE hmod);
BOOL WinReleaseHook(HAB hab, HMQ hmq, LONG iHook, PFN pfnHook, HMODULE hmod);
// Calls the HK_HELP hooks, the one set last first, until one returns TRUE.
// The help manager uses it before it handles a help request itself.
BOOL WinCallHelpHook(HAB hab, SHORT sMode, USHORT idTopic, USHORT idSubTopic, PRECTL prcPosition);

// ---------------------------------------------------------------------------
// Resources of the program's own module (hmod 0). The program registers its
// templates once at start; the calls that name a resource identifier
// (WinCreateStdWindow, WinLoadMenu, WinDlgBox, WinLoadPointer, the frame's
// accelerator table) look them up here.

struct MENUITEMTEMPLATE {
  USHORT id;  // 0xFFFF for separators
  USHORT afStyle;
  USHORT afAttribute;
  PCSZ pszText;  // "~" marks the mnemonic
  const MENUITEMTEMPLATE* pSubmenu;  // items of the submenu (MIS_SUBMENU)
  ULONG cSubmenu;
};

struct DLGITEMTEMPLATE {
  PCSZ pszClass;  // WC_STATIC, WC_BUTTON, WC_ENTRYFIELD, ...
  PCSZ pszText;   // for SS_ICON statics "#<pointer id>"
  ULONG flStyle;
  SHORT x;        // dialog units, origin at the dialog's lower left
  SHORT y;
  SHORT cx;
  SHORT cy;
  USHORT id;
};

struct DLGTEMPLATE {
  USHORT id;
  PCSZ pszTitle;
  ULONG flStyle;        // frame style
  ULONG flCreateFlags;  // FCF_ flags of the dialog frame
  SHORT x;              // dialog units, relative to the owner
  SHORT y;
  SHORT cx;
  SHORT cy;
  const DLGITEMTEMPLATE* pItems;
  ULONG cItems;
};

BOOL WinRegisterMenuTemplate(ULONG idMenu, const MENUITEMTEMPLATE* pItems, ULONG cItems);
BOOL WinRegisterAccelTable(ULONG idAccel, const ACCEL* pAccels, ULONG cAccels);
BOOL WinRegisterDlgTemplate(const DLGTEMPLATE* pDlg);
// pszImage names an image (PNG or SVG), typically a Qt resource path ":/...".
BOOL WinRegisterPointer(ULONG idPointer, PCSZ pszImage);
