// The pane's popup menu and the per-file actions it starts: copy, delete and
// move of the selected files, the CRC value of one file, the rename request.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../model/crc_reader.h"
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
  if (strchr(name, '\\') || strchr(name, '/') || (len >= 2 && name[1] == ':')) return -1;
  if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return -1;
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
    record = reinterpret_cast<PaneRecord*>(record->core.preccNextRecord);
  }
  if (pane_insert_chain(container, &first->core, count) != 1) {
    pane_free_chain(container, first);
    return -1;
  }
  return 1;
}

bool slot_shows_directory(const PathSlot* slot) { return slot->dir != nullptr && slot->dir[0] != '\0'; }

// One selected file of an action: planned on the window thread, carried out
// by the worker, and taken into the listings and panes on the window thread.
struct FileJob {
  PaneRecord* record;
  FileNode* old_node;  // the source node (move, delete)
  int64_t size;
  bool last;           // its listing step will fail: the action ends after it
  bool crc_read;       // the worker read the new file's CRC into crc
  uint32_t crc;
  char source[FULL_PATH_MAX + 1];
  char target[FULL_PATH_MAX + 1];
};

// Whether add_file would refuse the name: the target listing or an earlier
// file of the same action already has it.
bool name_taken(const DirRecord* target_list, const FileJob* jobs, ULONG planned, const char* name) {
  if (find_file(target_list, name)) return true;
  for (ULONG i = 0; i < planned; ++i) {
    if (name_order(jobs[i].record->name, name) == 0) return true;
  }
  return false;
}

// The worker's part of a copy or move: the file operations in order, stopping
// at the first failure or at a cancel. done counts the files carried out.
int transfer_files(FileJob* jobs, ULONG planned, bool move, OptionWord op_flags, bool with_crc, WorkProgress* progress,
                   ULONG* done) {
  for (ULONG i = 0; i < planned; ++i) {
    if (BatchStepHook) BatchStepHook(static_cast<int>(i));
    if (progress->cancel.load()) return WORK_CANCELLED;
    work_set_current_name(progress, jobs[i].source);
    int moved = move ? move_file(jobs[i].source, jobs[i].target, op_flags)
                     : copy_file(jobs[i].source, jobs[i].target, op_flags);
    if (moved != 1) return progress->cancel.load() ? WORK_CANCELLED : -1;
    // The new node's CRC is read here rather than on the window thread.
    if (with_crc && !jobs[i].last) jobs[i].crc_read = file_crc(jobs[i].target, &jobs[i].crc) == 1;
    ++*done;
    progress->files_done.fetch_add(1);
  }
  return 1;
}

// The target listing's node for a file the worker copied; its CRC comes from
// the worker when it could read it.
FileNode* add_target_node(DirRecord* target_list, const FileJob* job) {
  if (!job->crc_read) return add_file(target_list, job->target, compare_flags);
  FileNode* node = add_file(target_list, job->target, compare_flags & ~COMPARE_CRC);
  if (node) snprintf(node->crc, sizeof node->crc, "%08x", static_cast<unsigned>(job->crc));
  return node;
}

// Copy (move false) or move (move true) of the selected files to the other
// side. The files are copied or moved on a worker thread; a cancel keeps the
// files already done, and they are listed and shown as after a whole action.
int transfer_selected(int side, bool move) {
  int target_side = OTHER_SIDE(side);
  const PathSlot* source_slot = &PathSlots[side];
  const PathSlot* target_slot = &PathSlots[target_side];
  if (!slot_shows_directory(target_slot)) return 0;
  HWND source_cnr = Panes.container[side];
  HWND target_cnr = Panes.container[target_side];

  int result = 1;
  DirRecord* source_list = find_dir(&DirRing, source_slot->path);
  DirRecord* target_list = find_dir(&DirRing, target_slot->path);
  if (!source_list || !target_list) result = -1;

  ULONG count = record_count(source_cnr);
  PRECORDCORE* records = nullptr;
  FileNode** old_nodes = nullptr;
  FileNode** new_nodes = nullptr;
  FileJob* jobs = nullptr;
  if (count == 0) {
    result = -1;
  } else {
    records = static_cast<PRECORDCORE*>(calloc(count, sizeof(PRECORDCORE)));
    new_nodes = static_cast<FileNode**>(calloc(count, sizeof(FileNode*)));
    jobs = static_cast<FileJob*>(calloc(count, sizeof(FileJob)));
    if (move) old_nodes = static_cast<FileNode**>(calloc(count, sizeof(FileNode*)));
    if (!records || !new_nodes || !jobs || (move && !old_nodes)) result = -1;
  }

  // The plan ends at the first file that cannot be handled; the files before
  // it are handled as when the action went file by file.
  ULONG planned = 0;
  int64_t bytes = 0;
  if (result == 1) {
    for (PaneRecord* r = first_selected(source_cnr); r && planned < count; r = next_selected(source_cnr, r)) {
      FileJob* job = &jobs[planned];
      if (full_path(job->source, r->name, source_slot) != 1 || full_path(job->target, r->name, target_slot) != 1 ||
          !still_there(job->source, r->name)) {
        note_refusal(REFUSAL_NOT_FOUND, r->name, source_slot->path);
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
      job->size = node ? node->size : 0;
      job->last = name_taken(target_list, jobs, planned, r->name);
      bytes += job->size;
      ++planned;
      if (job->last) break;
    }
  }

  ULONG done = 0;
  if (planned > 0) {
    WorkProgress progress;
    progress.files_total = static_cast<int64_t>(planned);
    progress.bytes_total = bytes;
    const OptionWord op_flags = move ? move_flags : copy_flags;
    const bool with_crc = (compare_flags & COMPARE_CRC) != 0;
    int outcome = pane_run_work(move ? "Moving" : "Copying", &progress, [&] {
      return transfer_files(jobs, planned, move, op_flags, with_crc, &progress, &done);
    });
    if (outcome == -1) {
      if (done < planned) note_file_refusal(move ? REFUSE_MOVE : REFUSE_COPY, jobs[done].source, jobs[done].target);
      result = -1;
    }
  }

  ULONG added = 0;
  for (ULONG i = 0; i < done; ++i) {
    FileNode* node = jobs[i].last ? nullptr : add_target_node(target_list, &jobs[i]);
    if (!node) {
      note_refusal(REFUSAL_SAME_NAME, jobs[i].record->name, target_slot->path);
      result = -1;
      break;
    }
    records[added] = &jobs[i].record->core;
    new_nodes[added] = node;
    if (move) old_nodes[added] = jobs[i].old_node;
    ++added;
  }

  if (result == 1 && added > 0) {
    result = insert_new_records(target_cnr, records, new_nodes, added);
    if (result == 1 && move) {
      result = pane_remove_records(source_cnr, records, added);
      if (result == 1) {
        drop_records_of(target_cnr, old_nodes, added);
        result = remove_nodes(source_list, old_nodes, added);
      }
    }
  }

  if (source_list) pane_mark_listing(source_cnr, source_list, 1);
  if (target_list && target_list->partner[0] != '\0') pane_mark_listing(target_cnr, target_list, 1);

  free(jobs);
  free(records);
  free(old_nodes);
  free(new_nodes);
  if (result == -1) refuse();
  return result;
}

void set_value_text(const char* text) {
  if (!Panes.popup) return;
  MENUITEM item{};
  if (!WinSendMsg(Panes.popup, MM_QUERYITEM, MPFROM2SHORT(IDM_CHECK, TRUE), MPFROMP(&item))) return;
  if (item.hwndSubMenu) WinSendMsg(item.hwndSubMenu, MM_SETITEMTEXT, MPFROMSHORT(IDM_VALUE), MPFROMP(text));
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
    default:
      panel = PANEL_MAIN_EXT;
      break;
  }
  if (HelpInstance) WinSendMsg(HelpInstance, HM_DISPLAY_HELP, MPFROMSHORT(panel), MPFROMSHORT(HM_RESOURCEID));
  return MRFROMLONG(TRUE);
}

int pane_copy_selected(int side) { return transfer_selected(side, false); }

int pane_move_selected(int side) { return transfer_selected(side, true); }

int pane_delete_selected(int side) {
  int target_side = OTHER_SIDE(side);
  const PathSlot* source_slot = &PathSlots[side];
  HWND source_cnr = Panes.container[side];
  HWND target_cnr = Panes.container[target_side];

  int result = 1;
  char box_text[DIR_TEXT_MAX + 1] = {0};
  HWND box = WinWindowFromID(Panes.main_client, side == SIDE_LEFT ? ID_DIRBOX_RIGHT : ID_DIRBOX_LEFT);
  if (box) WinQueryWindowText(box, sizeof(box_text), box_text);
  box_text[DIR_TEXT_MAX] = '\0';
  DirRecord* target_list = box_text[0] ? find_dir(&DirRing, box_text) : nullptr;
  DirRecord* source_list = find_dir(&DirRing, source_slot->path);
  if (!source_list) result = -1;

  ULONG count = record_count(source_cnr);
  PRECORDCORE* records = nullptr;
  FileNode** nodes = nullptr;
  FileJob* jobs = nullptr;
  if (count == 0) {
    result = -1;
  } else {
    records = static_cast<PRECORDCORE*>(calloc(count, sizeof(PRECORDCORE)));
    nodes = static_cast<FileNode**>(calloc(count, sizeof(FileNode*)));
    jobs = static_cast<FileJob*>(calloc(count, sizeof(FileJob)));
    if (!records || !nodes || !jobs) result = -1;
  }

  ULONG planned = 0;
  if (result == 1) {
    for (PaneRecord* r = first_selected(source_cnr); r && planned < count; r = next_selected(source_cnr, r)) {
      FileJob* job = &jobs[planned];
      FileNode* node = node_of(source_list, r);
      if (!node || full_path(job->source, r->name, source_slot) != 1 || !still_there(job->source, r->name)) {
        note_refusal(REFUSAL_NOT_FOUND, r->name, source_slot->path);
        result = -1;
        break;
      }
      job->record = r;
      job->old_node = node;
      ++planned;
    }
  }

  // The deletes run on the worker; a cancel keeps the files already gone out
  // of the listing as after a whole action.
  ULONG done = 0;
  if (planned > 0) {
    WorkProgress progress;
    progress.files_total = static_cast<int64_t>(planned);
    int outcome = pane_run_work("Deleting", &progress, [&] {
      for (ULONG i = 0; i < planned; ++i) {
        if (BatchStepHook) BatchStepHook(static_cast<int>(i));
        if (progress.cancel.load()) return WORK_CANCELLED;
        work_set_current_name(&progress, jobs[i].source);
        if (delete_file(jobs[i].source) != 1) return -1;
        ++done;
        progress.files_done.fetch_add(1);
      }
      return 1;
    });
    if (outcome == -1) {
      if (done < planned) note_file_refusal(REFUSE_DELETE, jobs[done].source, nullptr);
      result = -1;
    }
  }
  for (ULONG i = 0; i < done; ++i) {
    records[i] = &jobs[i].record->core;
    nodes[i] = jobs[i].old_node;
  }

  if (result == 1 && done > 0) {
    result = pane_remove_records(source_cnr, records, done);
    if (result == 1) {
      drop_records_of(target_cnr, nodes, done);
      result = remove_nodes(source_list, nodes, done);
    }
  }

  if (target_list && target_list->partner[0] != '\0') pane_mark_listing(target_cnr, target_list, 1);

  free(jobs);
  free(records);
  free(nodes);
  if (result == -1) refuse();
  return result;
}
