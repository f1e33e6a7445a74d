#include "program_state.h"

char ProgramName[260];
PathSlot PathSlots[4];

BOOL ArgumentsGiven;
BOOL OptionsLoaded;

HWND MainFrame;
HWND MainClient;
HWND HelpInstance;

HPOINTER HeaderIcon;
HPOINTER DiffersIcon;
HPOINTER ChangedHeaderIcon;
HPOINTER SpareIcon;
HPOINTER MatchesIcon;

ENTRYFDATA EntryFieldData;
COMBOCDATA ComboData;
FRAMECDATA PaneFrameData;

char PaneFont[32];
