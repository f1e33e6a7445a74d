// Actions on the files of tree listings: the folders a copy or move needs on
// the target side, and which names may reach a file at all.
#include <cstring>

#include "../model/tree_scan.h"
#include "../platform/dos/tree_dirs.h"
#include "panes_internal.h"

bool tree_name_is_plain(const char* name) {
  // Every "/"-separated part a real name: none empty, "." or "..", so the
  // path reaches the very file the listing shows.
  const char* part = name;
  for (;;) {
    const char* end = strchr(part, '/');
    const size_t len = end ? static_cast<size_t>(end - part) : strlen(part);
    if (len == 0 || (len == 1 && part[0] == '.') || (len == 2 && part[0] == '.' && part[1] == '.')) return false;
    if (!end) return true;
    part = end + 1;
  }
}

int make_target_folders(const PathSlot* source_slot, const PathSlot* target_slot, const char* name, char* made,
                        size_t made_size) {
  if (made_size) made[0] = '\0';
  const size_t folder = tree_folder_length(name);
  if (folder == 0) return 1;
  char relative[FULL_PATH_MAX + 1];
  if (folder > FULL_PATH_MAX) return -1;
  memcpy(relative, name, folder - 1);
  relative[folder - 1] = '\0';
  return dos::make_tree_folders(source_slot->path, target_slot->path, relative, made, made_size) == NO_ERROR ? 1
                                                                                                             : -1;
}

void remove_made_target_folders(const PathSlot* target_slot, const char* made) {
  dos::remove_made_folders(target_slot->path, made);
}
