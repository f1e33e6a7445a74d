// The one table of command, window and resource identifiers, and the
// program's own messages.
#pragma once

#include "../platform/pm/pmwin.h"

// Resources.
#define ID_MAINFRAME 100   // main frame, its menu bar 100 and application icon 100
#define ID_ICON_APP 100
#define ID_ICON_HEADER 101
#define ID_ICON_DIFFERS 102
#define ID_ICON_CHANGEDHEADER 103
#define ID_ICON_SPARE 104
#define ID_ICON_MATCHES 105
#define ID_MENU_MAIN 100
#define ID_MENU_POPUP 1000
#define ID_ACCEL_PANE 402
#define ID_DLG_PRODUCTINFO 420
#define ID_HELPTABLE 500

// Windows.
#define ID_PANE_LEFT 405
#define ID_PANE_RIGHT 406
#define ID_BAND 413
#define ID_RENAMEFIELD 414
#define ID_DIRBOX_LEFT 415
#define ID_DIRBOX_RIGHT 416
#define ID_DLG_OK 430
#define ID_DLG_LINE1 701
#define ID_DLG_LINE2 702
#define ID_DLG_LINE3 703
#define ID_DLG_LINE4 704

// Main menu bar 100.
#define IDM_FILES 1100
#define IDM_COMPARE_HEADING 1101
#define IDM_COMPARE_NAME 1102
#define IDM_COMPARE_DATE 1103
#define IDM_COMPARE_SIZE 1104
#define IDM_COMPARE_CRC 1105
#define IDM_SUBFOLDERS 1106
#define IDM_DIFFERING_ONLY 1107
#define IDM_COPY_HEADING 1110
#define IDM_COPY_OVERWRITE 1111
#define IDM_COPY_NEWER 1112
#define IDM_MOVE_HEADING 1115
#define IDM_MOVE_OVERWRITE 1116
#define IDM_MOVE_NEWER 1117
#define IDM_QUIT 1120
#define IDM_DIRECTORIES 1500
#define IDM_COMPARE_LEFT 1501
#define IDM_COMPARE_RIGHT 1502
#define IDM_REMOVE_LEFT 1503
#define IDM_REMOVE_RIGHT 1504
#define IDM_SORT 1505
#define IDM_SORT_NAME 1506
#define IDM_SORT_DATE 1507
#define IDM_DATE_MMDDYY 1508
#define IDM_DEFAULTS 1509
#define IDM_SAVE_OPTIONS 1510
#define IDM_COMPARE_BOTH 1511
#define IDM_READ_AGAIN 1520
#define IDM_HELP 1700
#define IDM_HELP_INDEX 502
#define IDM_HELP_GENERAL 503
#define IDM_HELP_USING 504
#define IDM_HELP_KEYS 505
#define IDM_PRODUCT_INFO 506
#define IDM_SEPARATOR 0xFFFF

// Pane popup menu 1000 and the pane accelerator command.
#define IDM_POPUP 412
#define IDM_CHECK 1001
#define IDM_COPY 1002
#define IDM_DELETE 1003
#define IDM_MOVE 1004
#define IDM_RENAME 1005
#define IDM_UNMARK 1006
#define IDM_SHOWDIFF 1007
#define IDM_VALUE 1010

// Help panels.
#define PANEL_MAIN_EXT 511
#define PANEL_PANE_EXT 541
#define PANEL_CONTAINER 542
#define PANEL_KEYS 537
#define PANEL_POPUP_CHECK 573
#define PANEL_POPUP_COPY 574
#define PANEL_POPUP_DELETE 575
#define PANEL_POPUP_MOVE 576
#define PANEL_POPUP_RENAME 577
#define PANEL_POPUP_UNMARK 578
#define PANEL_POPUP_SHOWDIFF 579

// The program's own messages.
#define UM_CREATECHILDREN (WM_USER + 2)
#define UM_COPYSELECTED (WM_USER + 5)
#define UM_DELETESELECTED (WM_USER + 6)
#define UM_MOVESELECTED (WM_USER + 7)
#define UM_ENDRENAME (WM_USER + 8)
#define UM_LOADDIR (WM_USER + 9)
#define UM_STARTRENAME (WM_USER + 10)
#define UM_NEXTFOCUS (WM_USER + 11)
// A pane shows the differences of its selected file and the file's partner.
#define UM_SHOWDIFF (WM_USER + 20)

// Side indices: 2 is the left side, 3 the right side.
#define SIDE_LEFT 2
#define SIDE_RIGHT 3
#define OTHER_SIDE(side) ((side) == SIDE_LEFT ? SIDE_RIGHT : SIDE_LEFT)
