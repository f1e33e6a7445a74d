// Messages of this window layer's own, beyond those of the window system it
// stands in for. Values are in a range the system leaves unused.
#pragma once

#include "pmwin.h"

// Entry field: the text an empty field shows in grey (mp1 PCSZ, null for
// none), and a query of it (mp1 the buffer's size, mp2 the buffer; returns the
// text's length).
#define EM_SETPLACEHOLDER 0x0150
#define EM_QUERYPLACEHOLDER 0x0151

// Second parameter of CN_ENTER, which the container sends its owner for Enter
// on the cursored record (fKey TRUE) and for a double click on a record.
struct NOTIFYRECORDENTER {
  HWND hwndCnr;
  ULONG fKey;
  PRECORDCORE pRecord;
};
typedef NOTIFYRECORDENTER* PNOTIFYRECORDENTER;
