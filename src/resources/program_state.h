// Start state that the shell sets and every window of the program reads.
#pragma once

#include "../model/model.h"
#include "../platform/pm/pmwin.h"

// The program's own file name (behind its last separator), zero-filled.
extern char ProgramName[260];

// Directory slots: 0 the start directory, 1 a copy of it, 2 left, 3 right.
extern PathSlot PathSlots[4];

extern BOOL ArgumentsGiven;
extern BOOL OptionsLoaded;

extern HWND MainFrame;
extern HWND MainClient;
extern HWND HelpInstance;

extern HPOINTER HeaderIcon;         // 101
extern HPOINTER DiffersIcon;        // 102
extern HPOINTER ChangedHeaderIcon;  // 103
extern HPOINTER SpareIcon;          // 104
extern HPOINTER MatchesIcon;        // 105

extern ENTRYFDATA EntryFieldData;
extern COMBOCDATA ComboData;
extern FRAMECDATA PaneFrameData;

// The pane font ("8.System VIO" unless the profile names another).
extern char PaneFont[32];
