// Folder texts as a user types them (host paths, "~/...", drive paths, names
// relative to a side's folder) resolved to the folder they name. The boxes of
// the main window and the report on the command line share them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "doscalls.h"
#include "model.h"

namespace {

void copy_cut(char* dst, const char* src, size_t max_chars) {
  size_t n = strnlen(src, max_chars);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

}  // namespace

void host_text_of(const char* drive_path, char* text) {
  const std::string host = dos::host_path(drive_path);
  // A host path too long for a box is shown in the drive form it came in.
  copy_cut(text, !host.empty() && host.size() < FOLDER_TEXT_SIZE ? host.c_str() : drive_path,
           FOLDER_TEXT_SIZE - 1);
}

int expand_home(char* path, size_t size) {
  if (path[0] != '~' || (path[1] != '\0' && path[1] != '\\' && path[1] != '/')) return 0;
  const char* home = getenv("HOME");
  if (!home || home[0] != '/') return -1;
  std::string drive = dos::drive_path(home);
  if (drive.empty() || drive.size() + strlen(path + 1) + 1 > size) return -1;
  char rest[FOLDER_TEXT_SIZE];
  copy_cut(rest, path + 1, FOLDER_TEXT_SIZE - 1);
  for (char* c = rest; *c; ++c) {
    if (*c == '/') *c = '\\';
  }
  snprintf(path, size, "%s%s", drive.c_str(), rest);
  return 1;
}

int folder_of_text(const char* text, const PathSlot* slot, char* drive, char* host) {
  char path[FOLDER_TEXT_SIZE];
  copy_cut(path, text, FOLDER_TEXT_SIZE - 1);
  if (path[0] == '/') {
    // A host path: the host's root, whichever drive the side was on.
    const std::string as_drive = dos::drive_path(path);
    if (as_drive.empty() || as_drive.size() > FULL_PATH_MAX) return -1;
    copy_cut(path, as_drive.c_str(), FOLDER_TEXT_SIZE - 1);
  } else if (expand_home(path, sizeof path) < 0 || build_path(path, slot) != 1) {
    return -1;
  }
  // The existing components with their case on disk, without "." and "..".
  const std::string on_disk = dos::host_path(path);
  const std::string exact = on_disk.empty() ? std::string() : dos::drive_path(on_disk);
  if (exact.empty() || exact.size() > FULL_PATH_MAX) return -1;
  if (DosSetCurrentDir(exact.c_str()) != NO_ERROR) return -1;
  copy_cut(drive, exact.c_str(), FOLDER_TEXT_SIZE - 1);
  host_text_of(drive, host);
  return 1;
}
