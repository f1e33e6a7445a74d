#include "helpmgr.h"

HWND WinCreateHelpInstance(HAB, PHELPINIT phinit) {
  if (phinit) phinit->ulReturnCode = HMERR_LOAD_DLL;
  return 0;
}
BOOL WinDestroyHelpInstance(HWND) { return FALSE; }
BOOL WinAssociateHelpInstance(HWND, HWND) { return FALSE; }
HWND WinQueryHelpInstance(HWND) { return 0; }
BOOL WinRegisterHelpTable(ULONG, const HELPTABLE*) { return FALSE; }
