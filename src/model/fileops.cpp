// Copy, move, rename and delete of single files. The base services refuse a
// copy of a file onto itself and never leave a half-written target.
#include <new>
#include <vector>

#include "doscalls.h"
#include "model.h"

namespace {

int to_trash = 0;
APIRET last_error = NO_ERROR;

int outcome(APIRET rc) {
  last_error = rc;
  return rc == NO_ERROR ? 1 : -1;
}

// The if-newer rule: the source must be strictly later than an existing
// target. NO_ERROR when it is; otherwise why the file is held back.
uint32_t if_newer_refusal(const char* source, const char* target) {
  DOSSTAT from{};
  DOSSTAT to{};
  if (DosStat(source, &from) != NO_ERROR) return ERROR_FILE_NOT_FOUND;
  if (DosStat(target, &to) != NO_ERROR) return FILEOP_NO_TARGET;
  return from.mtime > to.mtime ? NO_ERROR : FILEOP_NOT_NEWER;
}

ULONG copy_options(bool replace) { return DCPY_FAILEAS | (replace ? DCPY_EXISTING : 0); }

// The overwrite and if-newer bits of a copy or move: *replace tells whether
// an existing target may go; NO_ERROR unless the if-newer rule holds the
// file back. A source that is no longer the file chosen is gone before any
// rule is asked about it.
uint32_t replace_rule(const char* source, const char* target, OptionWord flags, OptionWord overwrite,
                      OptionWord if_newer, bool* replace, const FileIdentity* chosen = nullptr) {
  *replace = (flags & (overwrite | if_newer)) != 0;
  if (!(flags & if_newer)) return NO_ERROR;
  if (chosen) {
    DOSSTAT now{};
    if (DosStatNoFollow(source, &now) != NO_ERROR || now.dev != chosen->dev || now.ino != chosen->ino) {
      return ERROR_FILE_NOT_FOUND;
    }
  }
  return if_newer_refusal(source, target);
}

}  // namespace

int copy_file(const char* source, const char* target, OptionWord flags) {
  if (!source || !target) return outcome(ERROR_INVALID_PARAMETER);
  bool replace = false;
  const uint32_t held = replace_rule(source, target, flags, COPY_OVERWRITE, COPY_IFNEWER, &replace);
  if (held != NO_ERROR) return outcome(held);
  return outcome(DosCopy(source, target, copy_options(replace)));
}

int move_file(const char* source, const char* target, OptionWord flags) {
  if (!source || !target) return outcome(ERROR_INVALID_PARAMETER);
  bool replace = false;
  const uint32_t held = replace_rule(source, target, flags, MOVE_OVERWRITE, MOVE_IFNEWER, &replace);
  if (held != NO_ERROR) return outcome(held);
  // A read-only source could not be deleted after its copy: refused at once.
  DOSSTAT from{};
  if (DosStat(source, &from) != NO_ERROR) return outcome(ERROR_FILE_NOT_FOUND);
  if (from.attr & FILE_READONLY) return outcome(ERROR_ACCESS_DENIED);
  // The source goes only once its copy is safely in place.
  APIRET rc = DosCopy(source, target, copy_options(replace));
  if (rc != NO_ERROR) return outcome(rc);
  return outcome(DosDelete(source));
}

struct FileBatch {
  explicit FileBatch(size_t group_files) : files(group_files) {}
  dos::DurableBatch files;
  std::vector<int> done;
};

FileBatch* file_batch_begin(int group_files) {
  return new (std::nothrow) FileBatch(group_files > 0 ? static_cast<size_t>(group_files) : 2048);
}

void file_batch_end(FileBatch* batch) { delete batch; }

int file_batch_copy(FileBatch* batch, const char* source, const char* target, OptionWord flags, int tag,
                    const FileIdentity* chosen) {
  if (!batch || !source || !target) return outcome(ERROR_INVALID_PARAMETER);
  bool replace = false;
  const uint32_t held = replace_rule(source, target, flags, COPY_OVERWRITE, COPY_IFNEWER, &replace, chosen);
  if (held != NO_ERROR) return outcome(held);
  const dos::FileId id = chosen ? dos::FileId{chosen->dev, chosen->ino} : dos::FileId{};
  return outcome(batch->files.copy(source, target, copy_options(replace), tag, chosen ? &id : nullptr));
}

// The batch refuses a read-only source itself, from the status it reads anyway.
int file_batch_move(FileBatch* batch, const char* source, const char* target, OptionWord flags, int tag,
                    const FileIdentity* chosen) {
  if (!batch || !source || !target) return outcome(ERROR_INVALID_PARAMETER);
  bool replace = false;
  const uint32_t held = replace_rule(source, target, flags, MOVE_OVERWRITE, MOVE_IFNEWER, &replace, chosen);
  if (held != NO_ERROR) return outcome(held);
  const dos::FileId id = chosen ? dos::FileId{chosen->dev, chosen->ino} : dos::FileId{};
  return outcome(batch->files.move(source, target, copy_options(replace), tag, chosen ? &id : nullptr));
}

void file_batch_folders_made(FileBatch* batch, const char* top, const char* made) {
  if (batch) batch->files.folders_made(top, made);
}

int file_batch_due(const FileBatch* batch) { return batch && batch->files.due() ? 1 : 0; }

namespace {
void report_done(FileBatch* batch, void (*done)(int, void*), void* context) {
  if (done) {
    for (int tag : batch->done) done(tag, context);
  }
  batch->done.clear();
}
}  // namespace

int file_batch_commit(FileBatch* batch, void (*done)(int tag, void* context), void* context, int* failed) {
  *failed = -1;
  if (!batch) return outcome(ERROR_INVALID_PARAMETER);
  APIRET rc = batch->files.commit(batch->done, failed);
  report_done(batch, done, context);
  // A success leaves the reason of an earlier refusal for the caller to tell.
  return rc == NO_ERROR ? 1 : outcome(rc);
}

void file_batch_drop(FileBatch* batch, void (*done)(int tag, void* context), void* context) {
  if (!batch) return;
  batch->files.abandon(batch->done);
  report_done(batch, done, context);
}

int rename_file(const char* old_path, const char* new_path) {
  if (!old_path || !new_path) return outcome(ERROR_INVALID_PARAMETER);
  return outcome(DosMove(old_path, new_path));
}

int delete_file(const char* path) {
  if (!path) return outcome(ERROR_INVALID_PARAMETER);
  // Where there is no trash the file stays: only the user decides to delete
  // it for good (delete_file_for_good).
  if (to_trash) return outcome(DosTrash(path));
  return outcome(DosDelete(path));
}

int delete_file_for_good(const char* path) {
  if (!path) return outcome(ERROR_INVALID_PARAMETER);
  return outcome(DosDelete(path));
}

int file_has_trash(const char* path) {
  if (!path || !to_trash) return 0;
  return DosQueryTrash(path) == NO_ERROR ? 1 : 0;
}

int delete_goes_to_trash() { return to_trash; }

void set_delete_to_trash(int on) { to_trash = on ? 1 : 0; }

uint32_t last_file_error() { return last_error; }

void (*BatchStepHook)(int index) = nullptr;
