/*
 * Turns a refused or failed action into one sentence and shows it in a balloon. A caller notes a
 * refusal by its kind, by a plain text or, after a failed file operation, by the paths involved;
 * the sentence waits in the single buffer Noted until show_refusal displays and clears it. refuse
 * does both steps for a refusal known on the spot. A file refusal has to be noted while
 * last_file_error() still holds that operation's code, and a second note overwrites the first.
 */
#include "refusals.h"

#include <cstdio>
#include <cstring>

#include "../model/model.h"
#include "../platform/dos/doscalls.h"
#include "../platform/pm/pmhost.h"

namespace {

// Indexed by Refusal, so the order has to be that of the enum. refusal_text fills in {name} and
// {folder}; braces around another word would be printed as they stand.
const char* const Texts[] = {
    /* REFUSAL_NO_FOLDER */ "No such folder: {folder}",
    /* REFUSAL_FOLDER_GONE */ "The folder {folder} is gone or can no longer be read",
    /* REFUSAL_COPY_EXISTS */ "{name} already exists in {folder}: turn on Copy overwrite to replace it",
    /* REFUSAL_MOVE_EXISTS */ "{name} already exists in {folder}: turn on Move overwrite to replace it",
    /* REFUSAL_NOT_NEWER */ "{name} in {folder} is not older: it stays as it is",
    /* REFUSAL_READ_ONLY */ "{name} is read-only",
    /* REFUSAL_NAME_TAKEN */ "Cannot rename to {name}: that name is taken",
    /* REFUSAL_BAD_NAME */ "Cannot rename to {name}: not a name in this folder",
    /* REFUSAL_DISK_FULL */ "No room for {name}: the disk of {folder} is full",
    /* REFUSAL_NO_EAS */ "{folder} cannot keep the extended attributes of {name}",
    /* REFUSAL_DENIED */ "{name}: permission denied",
    /* REFUSAL_NOT_FOUND */ "{name} is no longer in {folder}",
    /* REFUSAL_SAME_NAME */ "{folder} already lists {name}: it shows the new file once the folder is read again",
    /* REFUSAL_NO_SELECTION */ "Select a file first",
    /* REFUSAL_NO_OLDER */ "{name} is not in {folder}: \"if newer\" only replaces an older file",
    /* REFUSAL_ONTO_ITSELF */ "{name} cannot go onto itself: both sides show {folder}",
    /* REFUSAL_TOO_LONG */ "{name} cannot go to {folder}: the path would be too long",
    /* REFUSAL_NO_LISTING */ "The {name} side shows no folder: choose one first",
    /* REFUSAL_NOTHING_DELETED */ "Nothing was deleted: {folder} has no trash",
    /* REFUSAL_FAILED */ "Something went wrong with {name}",
    /* REFUSAL_CASE_TWINS */ "Not loaded: {folder} names more than one folder when letter case is ignored",
    /* REFUSAL_NO_PARTNER */ "{folder} has no {name}: there is nothing to show its differences against",
    /* REFUSAL_NOT_A_FILE */ "{name} is not a regular file on both sides: only files show their differences",
    /* REFUSAL_FOLDER_RECORD */ "That line stands for the folder: choose a file to see its differences",
    /* REFUSAL_CANNOT_READ */ "{name} in {folder} cannot be read",
    /* REFUSAL_NO_CRITERION */ "Nothing to compare on: tick at least one of Files > on name, on date, on size, on crc",
};
// Catches a kind added without its text, but not two texts in swapped order: the count stays the
// same.
static_assert(sizeof(Texts) / sizeof(Texts[0]) == REFUSAL_COUNT, "one text per refusal");

constexpr size_t kTextSize = 600;
// One pending text for the program; an empty string means that nothing is noted. A longer sentence
// is cut at 599 bytes.
char Noted[kTextSize];

const char* name_of(const char* path) {
  const char* name = path;
  for (const char* c = path; *c; ++c) {
    if (*c == '\\' || *c == '/') name = c + 1;
  }
  return name;
}

// The folder part of a path ("C:\R\b.txt" gives "C:\R"; a root keeps its separator).
void folder_of(char* buffer, size_t size, const char* path) {
  size_t n = static_cast<size_t>(name_of(path) - path);
  // For "C:\R\b.txt" n is 5 and drops to 4, leaving "C:\R"; for "C:\b.txt" n is 3 and stays,
  // because "C:" without its separator would mean the drive's current directory. A bare name gives
  // n = 0 and an empty folder.
  if (n > 0 && !(n == 3 && path[1] == ':')) --n;
  if (n >= size) n = size - 1;
  memcpy(buffer, path, n);
  buffer[n] = '\0';
}

bool read_only(const char* path) {
  DOSSTAT st{};
  return path && DosStat(path, &st) == NO_ERROR && (st.attr & FILE_READONLY) != 0;
}

bool exists(const char* path) {
  DOSSTAT st{};
  return path && DosStat(path, &st) == NO_ERROR;
}

}  // namespace

int refusal_text(char* buffer, size_t size, Refusal kind, const char* name, const char* folder) {
  if (!buffer || size == 0) return 0;
  int k = static_cast<int>(kind);
  // A kind outside the table still yields a sentence instead of an index past the array.
  if (k < 0 || k >= REFUSAL_COUNT) k = REFUSAL_FAILED;
  size_t n = 0;
  auto put = [&](const char* text, size_t length) {
    // n + 1 < size keeps the last byte for the terminator, so a cut text is still closed.
    for (size_t i = 0; i < length && n + 1 < size; ++i) buffer[n++] = text[i];
  };
  // Scans the template, not the output: a file that is itself called "{folder}" is inserted as it
  // is.
  for (const char* t = Texts[k]; *t;) {
    if (strncmp(t, "{name}", 6) == 0) {
      put(name ? name : "", name ? strlen(name) : 0);
      t += 6;
    } else if (strncmp(t, "{folder}", 8) == 0) {
      put(folder ? folder : "", folder ? strlen(folder) : 0);
      t += 8;
    } else {
      put(t++, 1);
    }
  }
  buffer[n] = '\0';
  return static_cast<int>(n);
}

Refusal refusal_of_file_error(RefusalAction action, const char* source_path, const char* target_path) {
  const uint32_t error = last_file_error();
  switch (error) {
    case FILEOP_NOT_NEWER:
      return REFUSAL_NOT_NEWER;
    case FILEOP_NO_TARGET:
      return REFUSAL_NO_OLDER;
    case ERROR_FILE_EXISTS:
      return action == REFUSE_MOVE ? REFUSAL_MOVE_EXISTS : action == REFUSE_RENAME ? REFUSAL_NAME_TAKEN
                                                                                  : REFUSAL_COPY_EXISTS;
    case ERROR_DISK_FULL:
      return REFUSAL_DISK_FULL;
    case ERROR_EAS_NOT_SUPPORTED:
      return REFUSAL_NO_EAS;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return REFUSAL_NOT_FOUND;
    case ERROR_FILENAME_EXCED_RANGE:
      return action == REFUSE_RENAME ? REFUSAL_BAD_NAME : action == REFUSE_DELETE ? REFUSAL_FAILED : REFUSAL_TOO_LONG;
    case ERROR_INVALID_PARAMETER:
      return action == REFUSE_RENAME ? REFUSAL_BAD_NAME : REFUSAL_FAILED;
    // Access denied has several causes, so the paths are looked at for a more telling one. For a
    // move the read-only target is tested before the source; both give the same kind, and
    // note_file_refusal then asks again which of the two to name.
    case ERROR_ACCESS_DENIED:
      if (action == REFUSE_RENAME && exists(target_path)) return REFUSAL_NAME_TAKEN;
      if (action == REFUSE_DELETE && source_path && read_only(source_path)) return REFUSAL_READ_ONLY;
      if ((action == REFUSE_COPY || action == REFUSE_MOVE) && target_path && read_only(target_path)) {
        return REFUSAL_READ_ONLY;
      }
      if (action == REFUSE_MOVE && source_path && read_only(source_path)) return REFUSAL_READ_ONLY;
      return REFUSAL_DENIED;
    default:
      return REFUSAL_FAILED;
  }
}

void note_refusal(Refusal kind, const char* name, const char* folder) {
  refusal_text(Noted, sizeof Noted, kind, name, folder);
}

// Passing the text through "%s" keeps a percent sign in it literal; null leaves Noted empty, which
// show_refusal takes as no note.
void note_message(const char* text) { snprintf(Noted, sizeof Noted, "%s", text ? text : ""); }

void note_file_refusal(RefusalAction action, const char* source_path, const char* target_path) {
  Refusal kind = refusal_of_file_error(action, source_path, target_path);
  // The target is the trouble when it exists already or cannot take the file.
  bool about_target = target_path && action != REFUSE_RENAME &&
                      (kind == REFUSAL_COPY_EXISTS || kind == REFUSAL_MOVE_EXISTS || kind == REFUSAL_NOT_NEWER ||
                       kind == REFUSAL_NO_OLDER || kind == REFUSAL_TOO_LONG ||
                       kind == REFUSAL_DISK_FULL || kind == REFUSAL_NO_EAS ||
                       (kind == REFUSAL_READ_ONLY && read_only(target_path)));
  const char* path = about_target ? target_path : (source_path ? source_path : "");
  char folder[DIR_PATH_SIZE];
  folder_of(folder, sizeof folder, path);
  // A failed rename is told by the new name: a.txt to a taken b.txt says "Cannot rename to b.txt".
  const char* name = action == REFUSE_RENAME && target_path ? name_of(target_path) : name_of(path);
  // These two speak of the file that was to be stored and the folder that could not take it, so
  // the name comes from the source and the folder from the target.
  if (kind == REFUSAL_NO_EAS || kind == REFUSAL_DISK_FULL) {
    char target_folder[DIR_PATH_SIZE];
    folder_of(target_folder, sizeof target_folder, target_path ? target_path : path);
    note_refusal(kind, name_of(source_path ? source_path : path), target_folder);
    return;
  }
  note_refusal(kind, name, folder);
}

void show_refusal(HWND near, bool beeped) {
  if (Noted[0] == '\0') snprintf(Noted, sizeof Noted, "That cannot be done here");
  if (beeped) dos::note_last_beep(Noted);
  WinShowBalloon(near, Noted);
  // Clearing the note keeps an old reason from turning up at a later refusal that noted nothing.
  Noted[0] = '\0';
}

void refuse(HWND near, Refusal kind, const char* name, const char* folder) {
  note_refusal(kind, name, folder);
  show_refusal(near);
}
