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

// Names made from ProgramName: the profile file ("KELMO.INI"), the profile's
// application name ("KELMO") and the help library ("KELMO.HLP"). The buffer
// holds at least sizeof ProgramName + 4 bytes. 1, or -1 when it is too small.
int make_profile_name(char* buffer, size_t size);
int make_profile_app(char* buffer, size_t size);
int make_help_name(char* buffer, size_t size);

// The profile's OPTIONS data: the five option words (compare, copy, date
// format, move, sort), each little-endian whatever the host, so a profile
// reads the same everywhere. decode_options sets the words only from data of
// the right size: 1, else -1 with the words unchanged.
inline constexpr ULONG OPTIONS_DATA_SIZE = 20;
void encode_options(unsigned char* bytes);
int decode_options(const unsigned char* bytes, ULONG length);

// Makes the start directory (slot 0) the current drive and directory again:
// the very directory the program started in, found by its host identity,
// else by its text. The profile goes where it was read.
void return_to_start_directory();
