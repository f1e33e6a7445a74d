// Copy, move, rename and delete of single files. The base services refuse a
// copy of a file onto itself and never leave a half-written target.
#include "doscalls.h"
#include "model.h"

namespace {

// The if-newer rule: the source must be strictly later than an existing target.
bool source_is_newer(const char* source, const char* target) {
  DOSSTAT from{};
  DOSSTAT to{};
  if (DosStat(source, &from) != NO_ERROR) return false;
  if (DosStat(target, &to) != NO_ERROR) return false;
  return from.mtime > to.mtime;
}

ULONG copy_options(bool replace) { return DCPY_FAILEAS | (replace ? DCPY_EXISTING : 0); }

}  // namespace

int copy_file(const char* source, const char* target, OptionWord flags) {
  if (!source || !target) return -1;
  bool replace = (flags & (COPY_OVERWRITE | COPY_IFNEWER)) != 0;
  if ((flags & COPY_IFNEWER) && !source_is_newer(source, target)) return -1;
  return DosCopy(source, target, copy_options(replace)) == NO_ERROR ? 1 : -1;
}

int move_file(const char* source, const char* target, OptionWord flags) {
  if (!source || !target) return -1;
  bool replace = (flags & (MOVE_OVERWRITE | MOVE_IFNEWER)) != 0;
  if ((flags & MOVE_IFNEWER) && !source_is_newer(source, target)) return -1;
  // A read-only source could not be deleted after its copy: refused at once.
  DOSSTAT from{};
  if (DosStat(source, &from) != NO_ERROR || (from.attr & FILE_READONLY)) return -1;
  // The source goes only once its copy is safely in place.
  if (DosCopy(source, target, copy_options(replace)) != NO_ERROR) return -1;
  return DosDelete(source) == NO_ERROR ? 1 : -1;
}

int rename_file(const char* old_path, const char* new_path) {
  if (!old_path || !new_path) return -1;
  return DosMove(old_path, new_path) == NO_ERROR ? 1 : -1;
}

int delete_file(const char* path) {
  if (!path) return -1;
  return DosDelete(path) == NO_ERROR ? 1 : -1;
}
