// The program's resources: menus, accelerator table, product information
// dialog, icons and help tables, registered with the window layer and the
// help manager as the resources of the program's own module.
#pragma once

#include "../platform/pm/pmwin.h"

// Registers every resource once; later calls do nothing. 1 on success, -1 otherwise.
int resources_register(void);

// The product information dialog's procedure: default processing throughout.
MRESULT ProductInfoDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
