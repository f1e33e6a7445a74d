// The pane's popup menu and the per-file actions it starts: copy, delete and
// move of the selected files, the CRC value of one file, the rename request.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../model/crc_reader.h"
#include "../model/tree_scan.h"
#include "../platform/dos/doscalls.h"
#include "../platform/help/helpmgr.h"
#include "../resources/ids.h"
#include "../resources/program_state.h"
#include "../resources/refusals.h"
#include "panes_internal.h"

namespace {

constexpr ULONG POPUP_FLAGS = PU_HCONSTRAIN | PU_VCONSTRAIN | PU_SELECTITEM | PU_MOUSEBUTTON1 | PU_KEYBOARD;
constexpr char POPUP_FONT[] = "8.Courier";
constexpr int DIR_TEXT_MAX = 264;

void refuse() {
  DosBeep(60, 100);
  show_refusal(Panes.current);
}

PaneRecord* first_selected(HWND container) {
  MRESULT r = WinSendMsg(container, CM_QUERYRECORDEMPHASIS, MPFROMLONG(CMA_FIRST), MPFROMSHORT(CRA_SELECTED));
  return pane_is_item(r) ? static_cast<PaneRecord*>(PVOIDFROMMR(r)) : nullptr;
}

PaneRecord* next_selected(HWND container, PaneRecord* after) {
  MRESULT r = WinSendMsg(container, CM_QUERYRECORDEMPHASIS, MPFROMP(after), MPFROMSHORT(CRA_SELECTED));
  return pane_is_item(r) ? static_cast<PaneRecord*>(PVOIDFROMMR(r)) : nullptr;
}

void deselect(HWND container, PaneRecord* record) {
  WinSendMsg(container, CM_SETRECORDEMPHASIS, MPFROMP(record), MPFROM2SHORT(FALSE, CRA_SELECTED));
}

// The container's record count; 0 when it cannot be read.
ULONG record_count(HWND container) {
  CNRINFO info{};
  if (!WinSendMsg(container, CM_QUERYCNRINFO, MPFROMP(&info), MPFROMLONG(sizeof(info)))) return 0;
  return info.cRecords;
}

PaneRecord* reduce_selection(HWND container) {
  ULONG count = record_count(container);
  if (count == 0) return nullptr;
  PaneRecord** selected = static_cast<PaneRecord**>(calloc(count, sizeof(PaneRecord*)));
  if (!selected) return nullptr;
  ULONG n = 0;
  for (PaneRecord* r = first_selected(container); r && n < count; r = next_selected(container, r)) selected[n++] = r;
  for (ULONG i = 1; i < n; ++i) deselect(container, selected[i]);
  PaneRecord* result = n ? selected[0] : nullptr;
  free(selected);
  return result;
}

// Whether the directory still holds an entry of exactly this name. Paths
// resolve without regard to case when the exact name is gone, so a file
// deleted or renamed behind the listing's back would otherwise be taken for
// another file of a similar name.
bool still_there(const char* path, const char* name) {
  HDIR dir = HDIR_CREATE;
  FILEFINDBUF3 entry{};
  ULONG found = 1;
  APIRET rc = DosFindFirst(path, &dir, FILE_NORMAL | FILE_HIDDEN | FILE_SYSTEM | FILE_READONLY | FILE_ARCHIVED, &entry,
                           sizeof(entry), &found, FIL_STANDARD);
  bool same = false;
  name += tree_folder_length(name);  // a tree's file is found in its own folder
  while (rc == NO_ERROR && found == 1 && !same) {
    same = strcmp(entry.achName, name) == 0;
    found = 1;
    if (!same) rc = DosFindNext(dir, &entry, sizeof(entry), &found);
  }
  if (dir != HDIR_CREATE) DosFindClose(dir);
  return same;
}

// The full path of a record's file in a side's directory. Names that the
// path rules would read as a drive, a root or a directory are refused: they
// would reach another file than the one shown.
int full_path(char* buffer, const char* name, const PathSlot* slot) {
  size_t len = strnlen(name, FULL_PATH_MAX + 1);
  if (len == 0 || len > FULL_PATH_MAX) return -1;
  if (strchr(name, '\\') || (len >= 2 && name[1] == ':')) return -1;
  if (!tree_name_is_plain(name)) return -1;
  pane_copy_text(buffer, FULL_PATH_MAX + 1, name);
  return build_path(buffer, slot);
}

// The node of a listing that a record shows: file records share their node's
// name, which tells apart names that differ only in letter case.
FileNode* node_of(DirRecord* dir, const PaneRecord* record) {
  for (FileNode* node = dir->files; node; node = node->next) {
    if (node->name == record->name) return node;
  }
  return nullptr;
}

// Takes out of a container every record that shows one of these nodes, so
// that no record is left pointing at a freed name (the other pane may show
// the same listing).
void drop_records_of(HWND container, FileNode** nodes, ULONG count) {
  if (!container) return;
  SEARCHSTRING search{};
  search.cb = sizeof(search);
  search.fsPrefix = TRUE;
  search.fsCaseSensitive = TRUE;
  search.usView = CV_DETAIL | CV_EXACTLENGTH;
  for (ULONG i = 0; i < count; ++i) {
    search.pszSearch = nodes[i]->name;
    MRESULT found = WinSendMsg(container, CM_SEARCHSTRING, MPFROMP(&search), MPFROMLONG(CMA_FIRST));
    // Another node's record may carry the same text (a file just moved in).
    while (pane_is_item(found)) {
      PaneRecord* record = static_cast<PaneRecord*>(PVOIDFROMMR(found));
      if (record->name == nodes[i]->name) {
        PRECORDCORE rec = &record->core;
        pane_remove_records(container, &rec, 1);
        break;
      }
      found = WinSendMsg(container, CM_SEARCHSTRING, MPFROMP(&search), MPFROMP(record));
    }
  }
}

// Frees the nodes whose records are gone; the first result other than 1 ends it.
int remove_nodes(DirRecord* dir, FileNode** nodes, ULONG count) {
  for (ULONG i = 0; i < count; ++i) {
    int r = remove_node(dir, nodes[i]);
    if (r != 1) return r;
  }
  return 1;
}

// New target records for copied or moved files, inserted in one go.
int insert_new_records(HWND container, PRECORDCORE* sources, FileNode** nodes, ULONG count) {
  PaneRecord* first = pane_alloc_records(container, count);
  if (!first) return -1;
  PaneRecord* record = first;
  for (ULONG i = 0; i < count; ++i) {
    const PaneRecord* source = reinterpret_cast<const PaneRecord*>(sources[i]);
    record->status = static_cast<uint8_t>(FileStatus::unmarked);
    record->icon = 0;
    pane_copy_text(record->crc_buf, sizeof(record->crc_buf), source->crc_buf);
    record->crc = record->crc_buf;
    pane_set_name(record, nodes[i]->name);
    pane_copy_text(record->date_buf, sizeof(record->date_buf), source->date_buf);
    record->date = record->date_buf;
    record->mtime = nodes[i]->mtime;
    record->size = nodes[i]->size;
    record = reinterpret_cast<PaneRecord*>(record->core.preccNextRecord);
  }
  if (pane_insert_chain(container, &first->core, count) != 1) {
    pane_free_chain(container, first);
    return -1;
  }
  return 1;
}

bool slot_shows_directory(const PathSlot* slot) { return slot->dir != nullptr && slot->dir[0] != '\0'; }

const char* side_word(int side) { return side == SIDE_LEFT ? "left" : "right"; }

// One selected file of an action: planned on the window thread, carried out
// by the worker, and taken into the listings and panes on the window thread.
struct FileJob {
  PaneRecord* record;
  FileNode* old_node;  // the source node (move, delete)
  FileNode* replaces;  // the target listing's node of the file a copy or move replaces
  int64_t size;
  bool done;           // carried out
  bool gone;           // no longer there under its exact name when its turn came: skipped
  bool for_good;       // a delete where there is no trash, agreed to by the user
  bool crc_read;       // the worker read the new file's CRC into crc
  bool identity;       // dev and ino hold which file was chosen
  uint64_t dev;
  uint64_t ino;
  uint32_t crc;
  char source[FULL_PATH_MAX + 1];
  char target[FULL_PATH_MAX + 1];
  char made[1024];  // folders made for a file of a tree (see make_target_folders)
};

// Whether an earlier file of the same action goes to a name equal but for
// letter case: the second would land on the first.
bool planned_already(const FileJob* jobs, ULONG planned, const char* name) {
  for (ULONG i = 0; i < planned; ++i) {
    if (name_order(jobs[i].record->name, name) == 0) return true;
  }
  return false;
}

// The node of the target listing that a file of this name replaces: the one of
// exactly that name, else one equal but for letter case (the path reaches it).
FileNode* listed_as(DirRecord* list, const char* name) {
  FileNode* equal = nullptr;
  for (FileNode* node = list->files; node; node = node->next) {
    int order = name_order(node->name, name);
    if (order > 0) break;
    if (order < 0) continue;
    if (strcmp(node->name, name) == 0) return node;
    if (!equal) equal = node;
  }
  return equal;
}

// Which file the user chose, so that a file put in its place before its turn
// comes is not taken for it.
void note_identity(FileJob* job) {
  DOSSTAT st{};
  job->identity = DosStatNoFollow(job->source, &st) == NO_ERROR;
  job->dev = st.dev;
  job->ino = st.ino;
}

bool same_file_as_chosen(const FileJob* job) {
  if (!job->identity) return true;
  DOSSTAT st{};
  return DosStatNoFollow(job->source, &st) == NO_ERROR && st.dev == job->dev && st.ino == job->ino;
}

// Runs the files of a batch on the worker, between two files calling the
// test hook and looking for a cancel. Each operation reaches its file only
// under the exact name shown: a file that went away is marked gone and
// skipped, never replaced by a namesake. *failed is the file that ended the
// batch (-1 returned), planned when none did.
template <typename Act>
int run_batch(FileJob* jobs, ULONG planned, WorkProgress* progress, ULONG* failed, Act act) {
  *failed = planned;
  dos::set_thread_exact_sources(true);
  int result = 1;
  for (ULONG i = 0; i < planned; ++i) {
    if (BatchStepHook) BatchStepHook(static_cast<int>(i));
    if (progress->cancel.load() || dos::stop_requested()) {
      result = WORK_CANCELLED;
      break;
    }
    work_set_current_name(progress, jobs[i].source);
    if (!same_file_as_chosen(&jobs[i])) {
      jobs[i].gone = true;
      continue;
    }
    if (act(&jobs[i]) != 1) {
      if (progress->cancel.load() || dos::stop_requested()) {
        result = WORK_CANCELLED;
        break;
      }
      if (last_file_error() == ERROR_FILE_NOT_FOUND) {
        jobs[i].gone = true;
        continue;
      }
      *failed = i;
      result = -1;
      break;
    }
    jobs[i].done = true;
    progress->files_done.fetch_add(1);
  }
  dos::set_thread_exact_sources(false);
  return result;
}

// What a commit of a copy or move batch reports to: each file done is
// counted, with its new CRC when the comparison uses CRCs.
struct TransferDone {
  FileJob* jobs;
  bool with_crc;
};

void transfer_done(int tag, void* context) {
  TransferDone* t = static_cast<TransferDone*>(context);
  FileJob* job = &t->jobs[tag];
  job->done = true;
  // The new file's CRC is read here rather than on the window thread.
  if (t->with_crc) job->crc_read = file_crc(job->target, &job->crc) == 1;
}

// Copies or moves the files of a batch on the worker, as run_batch runs its
// files, but made durable together: the files handed over take their names
// at each commit, one flush to the disk for a group of files. Files handed
// over before a cancel are dropped (a move already renamed stays done);
// before a failure they are committed.
int run_transfer_batch(FileJob* jobs, ULONG planned, WorkProgress* progress, ULONG* failed, bool move,
                       OptionWord flags, bool with_crc, const PathSlot* source_slot, const PathSlot* target_slot) {
  *failed = planned;
  FileBatch* batch = file_batch_begin(0);
  if (!batch) return -1;
  TransferDone report{jobs, with_crc};
  dos::set_thread_exact_sources(true);
  int result = 1;
  int failed_tag = -1;
  for (ULONG i = 0; i < planned && result == 1; ++i) {
    if (BatchStepHook) BatchStepHook(static_cast<int>(i));
    if (progress->cancel.load() || dos::stop_requested()) {
      result = WORK_CANCELLED;
      break;
    }
    FileJob* job = &jobs[i];
    work_set_current_name(progress, job->source);
    const int tag = static_cast<int>(i);
    // The batch checks that the source is still the file chosen, from the
    // status it reads anyway; one that is not is skipped as gone.
    const FileIdentity chosen{job->dev, job->ino};
    const FileIdentity* id = job->identity ? &chosen : nullptr;
    int r = make_target_folders(source_slot, target_slot, job->record->name, job->made, sizeof job->made);
    if (r == 1) {
      file_batch_folders_made(batch, target_slot->path, job->made);
      r = move ? file_batch_move(batch, job->source, job->target, flags, tag, id)
               : file_batch_copy(batch, job->source, job->target, flags, tag, id);
    }
    if (r != 1) {
      if (progress->cancel.load() || dos::stop_requested()) {
        result = WORK_CANCELLED;
        break;
      }
      if (last_file_error() == ERROR_FILE_NOT_FOUND) {
        job->gone = true;
        continue;
      }
      *failed = i;
      result = -1;
      break;
    }
    progress->files_done.fetch_add(1);
    if (file_batch_due(batch) && file_batch_commit(batch, transfer_done, &report, &failed_tag) != 1) {
      result = -1;
    }
  }
  if (result == WORK_CANCELLED) {
    file_batch_drop(batch, transfer_done, &report);
  } else if (result == 1 || failed_tag < 0) {
    if (file_batch_commit(batch, transfer_done, &report, &failed_tag) != 1) result = -1;
  }
  if (failed_tag >= 0) {
    // A cancel during the commit leaves the rest undone, as a cancel does.
    if (last_file_error() == ERROR_INTERRUPT) {
      result = WORK_CANCELLED;
    } else {
      *failed = static_cast<ULONG>(failed_tag);
      result = -1;
    }
  }
  file_batch_end(batch);
  // Folders made for files that did not arrive go again where still empty.
  for (ULONG i = 0; i < planned; ++i) {
    if (!jobs[i].done && jobs[i].made[0] != '\0') remove_made_target_folders(target_slot, jobs[i].made);
  }
  dos::set_thread_exact_sources(false);
  return result;
}

// The target listing's node for a file the worker copied; its CRC comes from
// the worker when it could read it.
FileNode* add_target_node(DirRecord* target_list, const FileJob* job) {
  const char* name = job->record->name;  // a tree's file is named by its path below the folder
  if (!job->crc_read) return add_file_named(target_list, job->target, name, compare_flags);
  FileNode* node = add_file_named(target_list, job->target, name, compare_flags & ~COMPARE_CRC);
  if (node) {
    snprintf(node->crc, sizeof node->crc, "%08x", static_cast<unsigned>(job->crc));
    stamp_crc(node, job->target);  // a later re-read takes it over
  }
  return node;
}

// A replaced file keeps its node and records: both take the new file's
// status, date and CRC, and lose their mark.
int refresh_target(HWND container, DirRecord* target_list, const FileJob* job) {
  FileNode* node = job->replaces;
  if (refresh_file(target_list, node, job->target, job->crc_read ? compare_flags & ~COMPARE_CRC : compare_flags) != 1) {
    return -1;
  }
  if (job->crc_read) {
    snprintf(node->crc, sizeof node->crc, "%08x", static_cast<unsigned>(job->crc));
    stamp_crc(node, job->target);
  }
  if (!container || record_count(container) == 0) return 1;
  SEARCHSTRING search{};
  search.cb = sizeof(search);
  search.fsPrefix = TRUE;
  search.fsCaseSensitive = TRUE;
  search.usView = CV_DETAIL | CV_EXACTLENGTH;
  search.pszSearch = node->name;
  MRESULT found = WinSendMsg(container, CM_SEARCHSTRING, MPFROMP(&search), MPFROMLONG(CMA_FIRST));
  while (pane_is_item(found)) {
    PaneRecord* record = static_cast<PaneRecord*>(PVOIDFROMMR(found));
    if (record->name == node->name) {
      record->status = static_cast<uint8_t>(FileStatus::unmarked);
      record->icon = 0;
      pane_copy_text(record->crc_buf, sizeof(record->crc_buf), node->crc);
      record->crc = record->crc_buf;
      pane_copy_text(record->date_buf, sizeof(record->date_buf), node->date);
      record->date = record->date_buf;
      record->mtime = node->mtime;
      record->size = node->size;
      PRECORDCORE rec = &record->core;
      WinSendMsg(container, CM_INVALIDATERECORD, MPFROMP(&rec), MPFROM2SHORT(1, CMA_TEXTCHANGED));
      break;
    }
    found = WinSendMsg(container, CM_SEARCHSTRING, MPFROMP(&search), MPFROMP(record));
  }
  return 1;
}

// Copy (move false) or move (move true) of the selected files to the other
// side. The files are copied or moved on a worker thread; whatever was done
// before a failure, a skipped file or a cancel is listed and shown.
int transfer_selected(int side, bool move) {
  int target_side = OTHER_SIDE(side);
  const PathSlot* source_slot = &PathSlots[side];
  const PathSlot* target_slot = &PathSlots[target_side];
  if (!slot_shows_directory(target_slot)) return 0;
  HWND source_cnr = Panes.container[side];
  HWND target_cnr = Panes.container[target_side];

  int result = 1;
  DirRecord* source_list = slot_shows_directory(source_slot) ? find_dir(&DirRing, source_slot->path) : nullptr;
  DirRecord* target_list = find_dir(&DirRing, target_slot->path);
  if (!source_list || !target_list) {
    note_refusal(REFUSAL_NO_LISTING, side_word(source_list ? target_side : side), nullptr);
    result = -1;
  } else if (source_list == target_list) {
    // One folder on both sides: every file would go onto itself.
    PaneRecord* first = first_selected(source_cnr);
    note_refusal(REFUSAL_ONTO_ITSELF, first ? first->name : "", source_slot->path);
    result = -1;
  }

  ULONG count = record_count(source_cnr);
  PRECORDCORE* records = nullptr;
  PRECORDCORE* moved_records = nullptr;
  FileNode** old_nodes = nullptr;
  FileNode** new_nodes = nullptr;
  FileJob* jobs = nullptr;
  if (count == 0) {
    result = -1;
  } else if (result == 1) {
    records = static_cast<PRECORDCORE*>(calloc(count, sizeof(PRECORDCORE)));
    moved_records = static_cast<PRECORDCORE*>(calloc(count, sizeof(PRECORDCORE)));
    new_nodes = static_cast<FileNode**>(calloc(count, sizeof(FileNode*)));
    old_nodes = static_cast<FileNode**>(calloc(count, sizeof(FileNode*)));
    jobs = static_cast<FileJob*>(calloc(count, sizeof(FileJob)));
    if (!records || !moved_records || !new_nodes || !jobs || !old_nodes) result = -1;
  }

  // The plan ends at the first file that cannot be handled; a file already
  // gone from the disk is skipped.
  ULONG planned = 0;
  int64_t bytes = 0;
  const char* skipped = nullptr;
  if (result == 1) {
    for (PaneRecord* r = first_selected(source_cnr); r && planned < count; r = next_selected(source_cnr, r)) {
      FileJob* job = &jobs[planned];
      if (full_path(job->source, r->name, source_slot) != 1) {
        note_refusal(REFUSAL_NOT_FOUND, r->name, source_slot->path);
        result = -1;
        break;
      }
      if (full_path(job->target, r->name, target_slot) != 1) {
        note_refusal(REFUSAL_TOO_LONG, r->name, target_slot->path);
        result = -1;
        break;
      }
      if (!still_there(job->source, r->name)) {
        if (!skipped) skipped = r->name;
        continue;
      }
      note_identity(job);
      if (planned_already(jobs, planned, r->name)) {
        note_refusal(REFUSAL_SAME_NAME, r->name, target_slot->path);
        result = -1;
        break;
      }
      FileNode* node = node_of(source_list, r);
      if (move && !node) {
        result = -1;
        break;
      }
      job->record = r;
      job->old_node = node;
      job->replaces = listed_as(target_list, r->name);
      job->size = node ? node->size : 0;
      bytes += job->size;
      ++planned;
    }
  }

  ULONG failed = planned;
  bool cancelled = false;
  if (planned > 0) {
    WorkProgress progress;
    progress.files_total = static_cast<int64_t>(planned);
    progress.bytes_total = bytes;
    const OptionWord op_flags = move ? move_flags : copy_flags;
    const bool with_crc = (compare_flags & COMPARE_CRC) != 0;
    int outcome = pane_run_work(move ? "Moving" : "Copying", &progress, [&] {
      return run_transfer_batch(jobs, planned, &progress, &failed, move, op_flags, with_crc,
                                source_slot, target_slot);
    });
    cancelled = outcome == WORK_CANCELLED;
    if (outcome == -1 && failed < planned) {
      note_file_refusal(move ? REFUSE_MOVE : REFUSE_COPY, jobs[failed].source, jobs[failed].target);
      result = -1;
    }
  }

  // Every file carried out is listed and shown, whatever ended the batch.
  ULONG added = 0;
  ULONG moved = 0;
  for (ULONG i = 0; i < planned; ++i) {
    FileJob* job = &jobs[i];
    if (job->gone && !skipped) skipped = job->record->name;
    if (!job->done) continue;
    if (move) {
      moved_records[moved] = &job->record->core;
      old_nodes[moved++] = job->old_node;
    }
    if (job->replaces) {
      if (refresh_target(target_cnr, target_list, job) != 1) result = -1;
      continue;
    }
    FileNode* node = add_target_node(target_list, job);
    if (!node) {
      note_refusal(REFUSAL_SAME_NAME, job->record->name, target_slot->path);
      result = -1;
      continue;
    }
    records[added] = &job->record->core;
    new_nodes[added++] = node;
  }
  if (added > 0 && insert_new_records(target_cnr, records, new_nodes, added) != 1) result = -1;
  if (moved > 0) {
    int removed = pane_remove_records(source_cnr, moved_records, moved);
    if (removed == 1) {
      drop_records_of(target_cnr, old_nodes, moved);
      removed = remove_nodes(source_list, old_nodes, moved);
    }
    if (removed == -1) result = -1;
  }
  if (skipped && result == 1 && !cancelled) {
    note_refusal(REFUSAL_NOT_FOUND, skipped, source_slot->path);
    result = -1;
  }

  if (source_list) pane_mark_listing(source_cnr, source_list, 1);
  if (target_list && target_list->partner[0] != '\0') pane_mark_listing(target_cnr, target_list, 1);

  free(jobs);
  free(records);
  free(moved_records);
  free(old_nodes);
  free(new_nodes);
  if (result == -1) refuse();
  return result;
}

void set_value_text(const char* text) {
  if (!Panes.popup) return;
  MENUITEM item{};
  if (!WinSendMsg(Panes.popup, MM_QUERYITEM, MPFROM2SHORT(IDM_CHECK, TRUE), MPFROMP(&item))) return;
  // A menu reads "~" as the mark of its key letter; a name's own "~" is doubled
  // so that it is shown as it is.
  char shown[2 * (FULL_PATH_MAX + 16) + 1];
  size_t n = 0;
  for (const char* c = text; *c && n + 2 < sizeof shown; ++c) {
    if (*c == '~') shown[n++] = '~';
    shown[n++] = *c;
  }
  shown[n] = '\0';
  if (item.hwndSubMenu) WinSendMsg(item.hwndSubMenu, MM_SETITEMTEXT, MPFROMSHORT(IDM_VALUE), MPFROMP(shown));
}

// The CRC of one file for "Value", read as long work: a file of many GiB
// takes seconds, and Escape stops it. 1 with the CRC, -1 (CRC 0) when the
// file cannot be read, WORK_CANCELLED when the user stopped the reading.
int read_value_crc(const char* path, int64_t size_guess, uint32_t* crc) {
  CrcJob job{};
  job.name = path;
  job.listed_size = size_guess;  // only chooses how it is read
  WorkProgress progress;
  progress.files_total = 1;
  progress.bytes_total = size_guess;
  int outcome = pane_run_work("Reading contents", &progress,
                              [&] { return read_crcs(nullptr, &job, 1, &progress); });
  if (outcome == WORK_CANCELLED) return WORK_CANCELLED;
  const bool read = outcome == 1 && job.result == 1;
  *crc = read ? job.crc : 0;
  return read ? 1 : -1;
}

void unmark_all(HWND container) {
  if (record_count(container) == 0) return;
  PaneRecord* r = first_selected(container);
  while (r) {
    deselect(container, r);
    r = next_selected(container, r);
  }
}

}  // namespace

MRESULT pane_context_menu(HWND pane) {
  if (Panes.popup) {
    WinDestroyWindow(Panes.popup);
    Panes.popup = 0;
  }
  POINTL point{0, 0};
  WinQueryPointerPos(HWND_DESKTOP, &point);
  WinMapWindowPoints(HWND_DESKTOP, pane, &point, 1);
  Panes.popup = WinLoadMenu(pane, 0, ID_MENU_POPUP);
  if (!Panes.popup) pane_fatal("Unable to create popup window", "Popup menu");
  WinSetPresParam(Panes.popup, PP_FONTNAMESIZE, sizeof(POPUP_FONT), const_cast<char*>(POPUP_FONT));
  WinPopupMenu(pane, pane, Panes.popup, point.x, point.y, IDM_COPY, POPUP_FLAGS);
  WinSendMsg(Panes.popup, MM_SELECTITEM, MPFROM2SHORT(MIT_NONE, FALSE), MPFROMSHORT(FALSE));
  if (HelpInstance) WinSendMsg(HelpInstance, HM_SET_ACTIVE_WINDOW, MPFROMHWND(Panes.popup), MPFROMHWND(Panes.popup));
  return 0;
}

MRESULT pane_menu_select(HWND, int side, MPARAM) {
  char text[FULL_PATH_MAX + 1];
  PaneRecord* record = reduce_selection(Panes.current);
  if (record) {
    char path[FULL_PATH_MAX + 1];
    uint32_t crc = 0;
    if (full_path(path, record->name, &PathSlots[side]) == 1 && still_there(path, record->name)) {
      DirRecord* listing = find_dir(&DirRing, PathSlots[side].path);
      const FileNode* node = listing ? node_of(listing, record) : nullptr;
      if (read_value_crc(path, node ? node->size : 0, &crc) == WORK_CANCELLED) {
        // Stopped: no value, and none of an earlier file stays beside this one.
        set_value_text("Value");
        return 0;
      }
    }
    snprintf(text, sizeof(text), "%s 0x%08x", record->name, static_cast<unsigned>(crc));
  } else {
    pane_copy_text(text, sizeof(text), "Invalid");
  }
  set_value_text(text);
  return 0;
}

MRESULT pane_command(HWND pane, int side, USHORT command) {
  HWND container = Panes.current;
  bool selected = first_selected(container) != nullptr;
  switch (command) {
    case IDM_POPUP:
      WinPostMsg(pane, WM_CONTROL, MPFROM2SHORT(0, CN_CONTEXTMENU), MPVOID);
      break;
    case IDM_CHECK:
      break;
    case IDM_COPY:
    case IDM_DELETE:
    case IDM_MOVE:
      if (selected) {
        ULONG action = command == IDM_COPY ? UM_COPYSELECTED : command == IDM_DELETE ? UM_DELETESELECTED : UM_MOVESELECTED;
        WinPostMsg(pane, action, MPVOID, MPVOID);
      } else {
        note_refusal(REFUSAL_NO_SELECTION, nullptr, nullptr);
        refuse();
      }
      break;
    case IDM_RENAME:
      if (reduce_selection(container)) {
        WinPostMsg(Panes.main_client, UM_STARTRENAME, MPFROMSHORT(side), MPVOID);
      } else {
        note_refusal(REFUSAL_NO_SELECTION, nullptr, nullptr);
        refuse();
      }
      break;
    case IDM_UNMARK:
      unmark_all(container);
      break;
    case IDM_SHOWDIFF:
      // Runs once the menu has closed, as the other actions do, on the one
      // selected record it finds then.
      reduce_selection(container);
      WinPostMsg(pane, UM_SHOWDIFF, MPVOID, MPVOID);
      break;
    default:
      break;
  }
  return 0;
}

MRESULT pane_help_subitem(MPARAM mp1, MPARAM mp2) {
  if (SHORT1FROMMP(mp1) != static_cast<USHORT>(HLPM_MENU)) return MRFROMLONG(FALSE);
  USHORT panel;
  switch (SHORT1FROMMP(mp2)) {
    case IDM_CHECK:
      panel = PANEL_POPUP_CHECK;
      break;
    case IDM_COPY:
      panel = PANEL_POPUP_COPY;
      break;
    case IDM_DELETE:
      panel = PANEL_POPUP_DELETE;
      break;
    case IDM_MOVE:
      panel = PANEL_POPUP_MOVE;
      break;
    case IDM_RENAME:
      panel = PANEL_POPUP_RENAME;
      break;
    case IDM_UNMARK:
      panel = PANEL_POPUP_UNMARK;
      break;
    case IDM_SHOWDIFF:
      panel = PANEL_POPUP_SHOWDIFF;
      break;
    default:
      panel = PANEL_MAIN_EXT;
      break;
  }
  if (HelpInstance) WinSendMsg(HelpInstance, HM_DISPLAY_HELP, MPFROMSHORT(panel), MPFROMSHORT(HM_RESOURCEID));
  return MRFROMLONG(TRUE);
}

int pane_copy_selected(int side) { return transfer_selected(side, false); }

int pane_move_selected(int side) { return transfer_selected(side, true); }

namespace {

// Where some files have no trash, the user decides once for the whole batch
// whether they go for good; No (the default) keeps every file.
bool agree_to_delete_for_good(const FileJob* jobs, ULONG planned, ULONG without_trash) {
  char text[FULL_PATH_MAX + 96];
  const FileJob* only = nullptr;
  for (ULONG i = 0; i < planned && !only; ++i) {
    if (jobs[i].for_good) only = &jobs[i];
  }
  if (without_trash == 1 && only) {
    snprintf(text, sizeof text, "No trash here: delete %s for good?", only->record->name);
  } else {
    snprintf(text, sizeof text, "No trash here: delete %lu files for good?", static_cast<unsigned long>(without_trash));
  }
  ULONG answer = WinMessageBox(HWND_DESKTOP, Panes.main_client, text, "Delete", 0,
                               MB_YESNO | MB_WARNING | MB_DEFBUTTON2 | MB_MOVEABLE);
  return answer == MBID_YES;
}

// What a delete did, said afterwards: to the trash, for good, or both. True
// when there was something to say.
bool note_delete_done(const FileJob* jobs, ULONG planned) {
  ULONG trashed = 0, for_good = 0;
  const char* name = nullptr;
  for (ULONG i = 0; i < planned; ++i) {
    if (!jobs[i].done) continue;
    if (jobs[i].for_good) {
      ++for_good;
    } else {
      ++trashed;
    }
    name = jobs[i].record->name;
  }
  if (trashed + for_good == 0) return false;
  char text[FULL_PATH_MAX + 96];
  if (trashed + for_good == 1) {
    snprintf(text, sizeof text, "%s %s", name, trashed ? "was moved to the trash" : "was deleted for good");
  } else if (for_good == 0) {
    snprintf(text, sizeof text, "%lu files were moved to the trash", static_cast<unsigned long>(trashed));
  } else if (trashed == 0) {
    snprintf(text, sizeof text, "%lu files were deleted for good", static_cast<unsigned long>(for_good));
  } else {
    snprintf(text, sizeof text, "%lu files were moved to the trash, %lu deleted for good",
             static_cast<unsigned long>(trashed), static_cast<unsigned long>(for_good));
  }
  note_message(text);
  return true;
}

}  // namespace

int pane_delete_selected(int side) {
  int target_side = OTHER_SIDE(side);
  const PathSlot* source_slot = &PathSlots[side];
  HWND source_cnr = Panes.container[side];
  HWND target_cnr = Panes.container[target_side];

  int result = 1;
  // The folder the other side confirmed, not the text its box holds now.
  const PathSlot* target_slot = &PathSlots[target_side];
  DirRecord* target_list = slot_shows_directory(target_slot) ? find_dir(&DirRing, target_slot->path) : nullptr;
  DirRecord* source_list = slot_shows_directory(source_slot) ? find_dir(&DirRing, source_slot->path) : nullptr;
  if (!source_list) {
    note_refusal(REFUSAL_NO_LISTING, side_word(side), nullptr);
    result = -1;
  }

  ULONG count = record_count(source_cnr);
  PRECORDCORE* records = nullptr;
  FileNode** nodes = nullptr;
  FileJob* jobs = nullptr;
  if (count == 0) {
    result = -1;
  } else if (result == 1) {
    records = static_cast<PRECORDCORE*>(calloc(count, sizeof(PRECORDCORE)));
    nodes = static_cast<FileNode**>(calloc(count, sizeof(FileNode*)));
    jobs = static_cast<FileJob*>(calloc(count, sizeof(FileJob)));
    if (!records || !nodes || !jobs) result = -1;
  }

  ULONG planned = 0;
  ULONG without_trash = 0;
  const char* skipped = nullptr;
  if (result == 1) {
    const bool trash = delete_goes_to_trash() != 0;
    for (PaneRecord* r = first_selected(source_cnr); r && planned < count; r = next_selected(source_cnr, r)) {
      FileJob* job = &jobs[planned];
      FileNode* node = node_of(source_list, r);
      if (!node || full_path(job->source, r->name, source_slot) != 1) {
        note_refusal(REFUSAL_NOT_FOUND, r->name, source_slot->path);
        result = -1;
        break;
      }
      if (!still_there(job->source, r->name)) {
        if (!skipped) skipped = r->name;
        continue;
      }
      note_identity(job);
      job->record = r;
      job->old_node = node;
      job->for_good = trash && file_has_trash(job->source) != 1;
      if (job->for_good) ++without_trash;
      ++planned;
    }
  }
  if (result == 1 && without_trash > 0 && !agree_to_delete_for_good(jobs, planned, without_trash)) {
    // Declined: every file stays, and the user is told why nothing happened.
    note_refusal(REFUSAL_NOTHING_DELETED, nullptr, source_slot->path);
    show_refusal(Panes.current, false);
    free(jobs);
    free(records);
    free(nodes);
    return 0;
  }

  // The deletes run on the worker; whatever was deleted before a failure, a
  // skipped file or a cancel leaves the listing and the panes.
  ULONG failed = planned;
  bool cancelled = false;
  bool told = false;
  if (planned > 0) {
    WorkProgress progress;
    progress.files_total = static_cast<int64_t>(planned);
    int outcome = pane_run_work("Deleting", &progress, [&] {
      return run_batch(jobs, planned, &progress, &failed, [](FileJob* job) {
        return job->for_good ? delete_file_for_good(job->source) : delete_file(job->source);
      });
    });
    cancelled = outcome == WORK_CANCELLED;
    // Once the user was asked, the note says what became of the files.
    if (without_trash > 0) told = note_delete_done(jobs, planned);
    if (outcome == -1 && failed < planned) {
      note_file_refusal(REFUSE_DELETE, jobs[failed].source, nullptr);
      result = -1;
    }
  }
  ULONG done = 0;
  for (ULONG i = 0; i < planned; ++i) {
    if (jobs[i].gone && !skipped) skipped = jobs[i].record->name;
    if (!jobs[i].done) continue;
    records[done] = &jobs[i].record->core;
    nodes[done++] = jobs[i].old_node;
  }

  if (done > 0) {
    int removed = pane_remove_records(source_cnr, records, done);
    if (removed == 1) {
      drop_records_of(target_cnr, nodes, done);
      removed = remove_nodes(source_list, nodes, done);
    }
    if (removed == -1) result = -1;
  }
  if (skipped && result == 1 && !cancelled) {
    note_refusal(REFUSAL_NOT_FOUND, skipped, source_slot->path);
    result = -1;
  }

  if (target_list && target_list->partner[0] != '\0') pane_mark_listing(target_cnr, target_list, 1);

  free(jobs);
  free(records);
  free(nodes);
  if (result == -1) {
    refuse();
  } else if (told) {
    show_refusal(Panes.current, false);
  }
  return result;
}
