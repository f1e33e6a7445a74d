// Copy, move, rename and delete of single files. The base services refuse a
// copy of a file onto itself and never leave a half-written target.
#include "doscalls.h"
#include "model.h"

namespace {

int to_trash = 0;
APIRET last_error = NO_ERROR;

int outcome(APIRET rc) {
  last_error = rc;
  return rc == NO_ERROR ? 1 : -1;
}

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
  if (!source || !target) return outcome(ERROR_INVALID_PARAMETER);
  bool replace = (flags & (COPY_OVERWRITE | COPY_IFNEWER)) != 0;
  if ((flags & COPY_IFNEWER) && !source_is_newer(source, target)) return outcome(FILEOP_NOT_NEWER);
  return outcome(DosCopy(source, target, copy_options(replace)));
}

int move_file(const char* source, const char* target, OptionWord flags) {
  if (!source || !target) return outcome(ERROR_INVALID_PARAMETER);
  bool replace = (flags & (MOVE_OVERWRITE | MOVE_IFNEWER)) != 0;
  if ((flags & MOVE_IFNEWER) && !source_is_newer(source, target)) return outcome(FILEOP_NOT_NEWER);
  // A read-only source could not be deleted after its copy: refused at once.
  DOSSTAT from{};
  if (DosStat(source, &from) != NO_ERROR) return outcome(ERROR_FILE_NOT_FOUND);
  if (from.attr & FILE_READONLY) return outcome(ERROR_ACCESS_DENIED);
  // The source goes only once its copy is safely in place.
  APIRET rc = DosCopy(source, target, copy_options(replace));
  if (rc != NO_ERROR) return outcome(rc);
  return outcome(DosDelete(source));
}

int rename_file(const char* old_path, const char* new_path) {
  if (!old_path || !new_path) return outcome(ERROR_INVALID_PARAMETER);
  return outcome(DosMove(old_path, new_path));
}

int delete_file(const char* path) {
  if (!path) return outcome(ERROR_INVALID_PARAMETER);
  if (to_trash) {
    APIRET rc = DosTrash(path);
    if (rc != ERROR_NOT_SUPPORTED) return outcome(rc);
  }
  return outcome(DosDelete(path));
}

void set_delete_to_trash(int on) { to_trash = on ? 1 : 0; }

uint32_t last_file_error() { return last_error; }

void (*BatchStepHook)(int index) = nullptr;
