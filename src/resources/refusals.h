// Why a user action was refused, in words: the one table of the texts, and
// the balloon that shows them beside the control acted on. The beep stays the
// caller's; the text joins that beep in the beep log.
#pragma once

#include <cstddef>

#include "../platform/pm/pmwin.h"

enum Refusal {
  REFUSAL_NO_FOLDER,     // folder
  REFUSAL_FOLDER_GONE,   // folder
  REFUSAL_COPY_EXISTS,   // name, folder
  REFUSAL_MOVE_EXISTS,   // name, folder
  REFUSAL_NOT_NEWER,     // name, folder
  REFUSAL_READ_ONLY,     // name
  REFUSAL_NAME_TAKEN,    // name
  REFUSAL_BAD_NAME,      // name
  REFUSAL_DISK_FULL,     // name, folder
  REFUSAL_NO_EAS,        // name, folder
  REFUSAL_DENIED,        // name
  REFUSAL_NOT_FOUND,     // name, folder
  REFUSAL_SAME_NAME,     // name, folder: the listing already holds the name
  REFUSAL_NO_SELECTION,  //
  REFUSAL_NO_OLDER,      // name, folder: if newer, and the target does not exist
  REFUSAL_ONTO_ITSELF,   // name, folder: both sides show the same folder
  REFUSAL_TOO_LONG,      // name, folder: the target path would be too long
  REFUSAL_NO_LISTING,    // name: the side ("left", "right") shows no folder
  REFUSAL_NOTHING_DELETED,  // folder: the user kept the files that had no trash
  REFUSAL_FAILED,        // name
  REFUSAL_CASE_TWINS,    // folder: a kept folder text that fits several folders
  REFUSAL_NO_PARTNER,    // name, folder: the other side lists no file of that name
  REFUSAL_NOT_A_FILE,    // name: not a regular file on one side
  REFUSAL_FOLDER_RECORD, //: the header record stands for the folder
  REFUSAL_CANNOT_READ,   // name, folder
  REFUSAL_NO_CRITERION,  // Compare with none of the compare items ticked
  REFUSAL_COUNT
};

// What was being done when a file operation failed.
enum RefusalAction { REFUSE_COPY, REFUSE_MOVE, REFUSE_DELETE, REFUSE_RENAME };

// The text of a refusal; name and folder may be null where the text needs none.
// Returns the text's length (cut to fit the buffer).
int refusal_text(char* buffer, size_t size, Refusal kind, const char* name, const char* folder);
// The refusal a failed file operation stands for, from the model's
// last_file_error() and the paths involved (full drive paths).
Refusal refusal_of_file_error(RefusalAction action, const char* source_path, const char* target_path);

// Keeps a refusal until show_refusal; a later note replaces it.
void note_refusal(Refusal kind, const char* name, const char* folder);
// Notes the refusal of a failed file operation (see refusal_of_file_error); the
// name is the source's file name, or the target's where the target is the trouble.
void note_file_refusal(RefusalAction action, const char* source_path, const char* target_path);
// Keeps a text of the program's own (what an action did) until show_refusal.
void note_message(const char* text);
// Shows the noted refusal beside the window and, when the refusal beeped,
// gives its text to the latest beep; without a note, a general text. The note
// is used up.
void show_refusal(HWND near, bool beeped = true);
// note_refusal and show_refusal at once.
void refuse(HWND near, Refusal kind, const char* name, const char* folder);
