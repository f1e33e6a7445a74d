/*
 * Keeps the start state that several parts of the program share and derives names, bytes and a
 * current directory from it. The name functions read ProgramName, so it has to be set before the
 * first of them is called; make_profile_path builds on make_profile_name and asks profile_place
 * for the location. encode_options and decode_options carry the option words to and from a fixed
 * block of bytes. return_to_start_directory relies on slot 0 having been filled at start.
 */
#include "program_state.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <string>

#include "../platform/dos/doscalls.h"
#include "../platform/profile/place.h"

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
SideStart SideStarts[4];

namespace {

// The program's name up to its first "." in upper case, then "." and suffix.
int make_name(char* buffer, size_t size, const char* suffix) {
  // The longest name has 259 characters; with a dot, a three-letter suffix and the terminator it
  // fills 264 bytes, the least size accepted here.
  if (!buffer || size < sizeof ProgramName + 4) return -1;
  size_t n = 0;
  while (n < sizeof ProgramName - 1 && ProgramName[n] != '\0' && ProgramName[n] != '.') {
    buffer[n] = static_cast<char>(std::toupper(static_cast<unsigned char>(ProgramName[n])));
    ++n;
  }
  buffer[n] = '\0';
  if (suffix) std::snprintf(buffer + n, size - n, ".%s", suffix);
  return 1;
}

}  // namespace

uint32_t get_le32(const unsigned char* p) {
  // The casts come before the shifts: a byte promotes to int, and 0x80 << 24 would overflow it.
  // The bytes 78 56 34 12 give 0x12345678.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void put_le32(unsigned char* p, uint32_t value) {
  p[0] = static_cast<unsigned char>(value);
  p[1] = static_cast<unsigned char>(value >> 8);
  p[2] = static_cast<unsigned char>(value >> 16);
  p[3] = static_cast<unsigned char>(value >> 24);
}

int make_profile_name(char* buffer, size_t size) { return make_name(buffer, size, "INI"); }
int make_profile_path(char* buffer, size_t size, bool for_writing) {
  char name[sizeof ProgramName + 4];
  if (!buffer || make_profile_name(name, sizeof name) != 1) return -1;
  // The folder is named by the program as it was called, before any ".".
  std::string folder(ProgramName, strnlen(ProgramName, sizeof ProgramName));
  folder = folder.substr(0, folder.find('.'));
  const std::string place = kelmo::profile::profile_place(folder, name);
  if (place.empty() || place.size() + 1 > size) return -1;
  // A place with a "/" is a host path, so it can be tested and its folders made; one without goes
  // back untested.
  if (place.find('/') != std::string::npos) {
    struct stat st;
    if (!for_writing && stat(place.c_str(), &st) != 0) return 0;
    if (for_writing && !kelmo::profile::make_folders_above(place)) return -1;
  }
  std::memcpy(buffer, place.c_str(), place.size() + 1);
  return 1;
}

int make_profile_app(char* buffer, size_t size) { return make_name(buffer, size, nullptr); }
int make_help_name(char* buffer, size_t size) { return make_name(buffer, size, "HLP"); }

void encode_options(unsigned char* bytes) {
  put_le32(bytes + 0, compare_flags);
  put_le32(bytes + 4, copy_flags);
  put_le32(bytes + 8, date_format);
  put_le32(bytes + 12, move_flags);
  put_le32(bytes + 16, sort_flags);
}

int decode_options(const unsigned char* bytes, ULONG length) {
  if (!bytes || length != OPTIONS_DATA_SIZE) return -1;
  compare_flags = get_le32(bytes + 0);
  copy_flags = get_le32(bytes + 4);
  date_format = get_le32(bytes + 8);
  move_flags = get_le32(bytes + 12);
  sort_flags = get_le32(bytes + 16);
  return 1;
}

void return_to_start_directory() {
  if (DosRestoreCurrentDir() == NO_ERROR) return;
  // The drive comes first, since the directory text carries no drive letter and applies to the
  // current drive; path + 2 skips the "C:".
  DosSetDefaultDisk(static_cast<ULONG>(PathSlots[0].drive));
  DosSetCurrentDir(PathSlots[0].dir ? PathSlots[0].dir : PathSlots[0].path + 2);
}
