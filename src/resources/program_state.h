// Start state that the shell sets and every window of the program reads.
#pragma once

#include <cstddef>
#include <cstdint>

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

// The profile's file as the program opens it: KELMO.INI of the start
// directory (current when this is called) when one is there, else
// KELMO.INI in ~/.config/kelmo/ (or $XDG_CONFIG_HOME/kelmo/). Reading, a
// profile that is not there yet gives 0, so that reading never creates one;
// writing makes its folder first. 1 with the path in buffer, -1 when there is
// no place for it or the buffer is too small.
inline constexpr size_t PROFILE_PATH_SIZE = 4096;
int make_profile_path(char* buffer, size_t size, bool for_writing);

// How a side's start folder came to its slot. host: from a host path (a
// command-line folder or the profile), so its box shows the host path; load:
// loaded at once, as a host folder on the command line is; unresolved: a
// profile folder that was not loaded because, its letter case not being
// trusted, it named several folders (empty otherwise); missing: a host path
// on the command line that names no folder, said beside its box at start.
struct SideStart {
  BOOL host;
  BOOL load;
  char unresolved[SLOT_PATH_SIZE];
  BOOL missing;
};
extern SideStart SideStarts[4];

// The profile's OPTIONS data: the five option words (compare, copy, date
// format, move, sort), each little-endian whatever the host, so a profile
// reads the same everywhere. decode_options sets the words only from data of
// the right size: 1, else -1 with the words unchanged.
inline constexpr ULONG OPTIONS_DATA_SIZE = 20;
// Words of the profile's data values, little-endian whatever the host.
uint32_t get_le32(const unsigned char* p);
void put_le32(unsigned char* p, uint32_t value);
void encode_options(unsigned char* bytes);
int decode_options(const unsigned char* bytes, ULONG length);

// Makes the start directory (slot 0) the current drive and directory again:
// the very directory the program started in, found by its host identity,
// else by its text. The profile goes where it was read.
void return_to_start_directory();
