// Long work off the window thread. The caller hands its long part to a worker
// thread and waits in a modal loop of the window layer, as in a dialog: the
// windows keep repainting and resizing, input to them is held back, and nothing
// else of the program runs meanwhile. Work that lasts shows a progress window
// with Cancel.
#pragma once

#include <cstdint>
#include <functional>

#include "pmwin.h"

// What the progress window shows, read from the work while it runs.
struct WORKSTATE {
  int64_t filesDone;
  int64_t filesTotal;  // 0 when unknown
  int64_t bytesDone;
  int64_t bytesTotal;  // 0 when unknown
  char current[261];   // the file being worked on
};

struct LONGWORK {
  const char* title;  // caption of the progress window
  // Runs on the worker thread; its result is the loop's result.
  std::function<int()> run;
  // Called on the window thread while the work runs; must be safe against it.
  std::function<void(WORKSTATE*)> query;
  // Called on the window thread on Cancel or Escape; the work checks for it
  // and ends soon.
  std::function<void()> cancel;
};

// Runs work.run on a worker thread and returns its result once it ends. The
// progress window, owned by hwndOwner, appears when the work lasts longer than
// about 300 ms.
int WinRunLongWork(HWND hwndOwner, const LONGWORK* work);
