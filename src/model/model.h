// The directory model: the ring of directory records with their sorted file
// lists, the scan of a directory, CRC-32 of files, the comparison of two
// listings and the file operations. Plain data and free functions; results are
// 1 for success and -1 for failure unless an operation says otherwise.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "option_words.h"

// Text sizes of the model (bytes, terminator included).
inline constexpr int CRC_TEXT_SIZE = 10;
inline constexpr int DATE_TEXT_SIZE = 32;
inline constexpr int DIR_PATH_SIZE = 265;   // DirRecord path and partner
inline constexpr int SLOT_PATH_SIZE = 268;  // PathSlot path text
inline constexpr int FULL_PATH_MAX = 260;   // longest full path, terminator excluded
inline constexpr int HOST_KEY_SIZE = 4096;  // DirRecord host key

inline constexpr char NO_CRC_TEXT[] = "00000000";
inline constexpr char UNKNOWN_DATE_TEXT[] = "Unknown date";

enum class FileStatus : uint8_t { unmarked = 2, differs = 3, matches = 4 };
enum class FileKind : uint8_t { other = 0, regular = 2, directory = 3 };

// One entry of a directory listing, allocated zero-filled with just the room
// its name needs.
struct FileNode {
  FileNode* next;
  int64_t size;
  int64_t mtime;  // calendar seconds
  // What the CRC was read from: the file (device and inode mixed) and its
  // modification and change times in nanoseconds. A re-read takes the CRC
  // over while all three and the size are unchanged. 0 when no CRC was read.
  uint64_t crc_file;
  int64_t crc_mtime_ns;
  int64_t crc_ctime_ns;
  char crc[CRC_TEXT_SIZE];
  FileStatus status;
  FileKind kind;
  uint8_t why;  // MARK_* bits of the latest comparison; 0 unless it differs
  char date[DATE_TEXT_SIZE];
  char name[];
};

// One directory named in a pane. The records form a ring through the sentinel
// DirRing, in name order of their upper-case paths. A record stands for the
// host directory its path reached when it was made (host): one folder named
// in both panes is one record, and folders whose names differ only in letter
// case are two, although their upper-case paths are equal. An empty host
// (a path the host could not resolve) leaves the upper-case path as the key.
struct DirRecord {
  DirRecord* next;
  FileNode* files;
  uint8_t changed;
  uint8_t has_crc;
  char date[DATE_TEXT_SIZE];
  char path[DIR_PATH_SIZE];
  char partner[DIR_PATH_SIZE];
  char host[HOST_KEY_SIZE];
  // The host directory of the listing named in partner: case twins share the
  // upper-case text, so the text alone cannot tell what was compared.
  char partner_host[HOST_KEY_SIZE];
  // The compare flags of the latest comparison that marked this listing.
  OptionWord compared_flags;
};

// The program's one directory ring: a static sentinel with an empty path whose
// next is itself while the ring is empty.
extern DirRecord DirRing;

// A pane's directory slot: drive number (1 = A, 0 = none), a pointer into
// path at its third character (the directory part), and the full path text.
struct PathSlot {
  int32_t drive;
  char* dir;
  char path[SLOT_PATH_SIZE];
};

// Name order: ASCII letters folded to lower case, unsigned bytes, a prefix
// sorts first. Negative, zero or positive like strcmp.
int name_order(const char* a, const char* b);

// Directory records and file nodes.
FileNode* list_append(FileNode* list, FileNode* node);
FileNode* list_sort(FileNode* list);
int sort_files(DirRecord* dir);
FileNode* find_file(const DirRecord* dir, const char* name);
int free_files(DirRecord* dir);
DirRecord* insert_dir(DirRecord* ring, const char* path);
DirRecord* find_dir(DirRecord* ring, const char* path);
int remove_dir(DirRecord* ring, const char* path);
// Records that first was compared with second; whether it still counts as
// compared with exactly that listing (the same host directory, not a case twin).
void set_partner(DirRecord* first, const DirRecord* second);
int is_partner(const DirRecord* first, const DirRecord* second);
// buffer holds at least FULL_PATH_MAX + 1 bytes.
int build_path(char* buffer, const PathSlot* slot);

// Folder texts (FOLDER_TEXT_SIZE bytes: at most 264 characters).
inline constexpr int FOLDER_TEXT_SIZE = 265;
// A text of any form a user types (a host path, "~/...", a drive path, "\..."
// or a name relative to the slot's folder) resolved once to the folder it
// names: its drive path with the letter case on disk and without "." or ".."
// into drive, and its host path into host (FOLDER_TEXT_SIZE bytes each). The
// folder becomes current. 1, or -1 when the text names no folder.
int folder_of_text(const char* text, const PathSlot* slot, char* drive, char* host);
// The host path of a drive path, or the drive path itself when the host path
// would not fit (FOLDER_TEXT_SIZE bytes).
void host_text_of(const char* drive_path, char* text);
// "~" at the start of a typed folder is the home folder: 1 replaced, 0 no "~",
// -1 too long or no home.
int expand_home(char* path, size_t size);

// Directory scan. A node whose CRC is read takes its size, time and date from
// the status of the file it was read from, taken when it was read, so the three
// always describe one content. Without the CRC bit they come from the listing.
int scan_dir(DirRecord* dir, const char* path, OptionWord flags);
FileNode* add_file(DirRecord* dir, const char* path, OptionWord flags);
int remove_file(DirRecord* dir, const char* name);
// Reads a listed file's status (and CRC, with the CRC bit) again into its node
// after the file was replaced; the node keeps its name and place and becomes
// unmarked. -1 when the listing does not hold the node or the file cannot be read.
int refresh_file(DirRecord* dir, FileNode* node, const char* path, OptionWord flags);
// Takes this very node out of the listing and frees it: 1, or 0 when the
// listing does not hold it.
int remove_node(DirRecord* dir, FileNode* node);

// Long work watched from another thread.
//
// The window layer runs scan_dir_watched or fill_crcs on a worker thread while
// its own thread waits in a modal loop; it reads a WorkProgress meanwhile and
// sets `cancel` to stop the work. Nothing else may use the model or the base
// services while the work runs (the modal loop runs nothing of the program).
//
// The counters are read with relaxed loads at any time; they only grow while
// the work runs:
//   files_total, bytes_total  0 while the directory itself is being listed;
//                             then the number of regular files whose contents
//                             will be read and the sum of their listed sizes
//   entries_listed            the directory's entries listed so far (a long
//                             listing counts them before anything is known)
//   files_done, bytes_done    of those, the files finished and the bytes read
//                             (bytes_done can pass bytes_total when files grew
//                             or changed while read and were read again)
//   cancel                    set by the watcher; the work looks at it between
//                             files and between pieces of at most 8 MiB of a
//                             large file, so it stops well within 200 ms of
//                             file contents in memory
//   listed_empty              set by a scan that read the whole folder and
//                             found no entry to list: its -1 then tells an
//                             empty folder, not a failure
// The name of the file being read is copied out with work_current_name (empty
// before the first file). One WorkProgress serves one call: reset it, or make
// a new one, before the next.
inline constexpr int WORK_NAME_SIZE = 256;
inline constexpr int WORK_CANCELLED = -2;

struct WorkProgress {
  std::atomic<int64_t> entries_listed{0};
  std::atomic<int64_t> files_done{0};
  std::atomic<int64_t> files_total{0};
  std::atomic<int64_t> bytes_done{0};
  std::atomic<int64_t> bytes_total{0};
  std::atomic<bool> cancel{false};
  std::atomic<bool> listed_empty{false};
  std::mutex name_lock;
  char current_name[WORK_NAME_SIZE] = {};  // under name_lock
};

void work_reset(WorkProgress* progress);
void work_set_current_name(WorkProgress* progress, const char* name);
// Copies the current name, cut to fit; out holds size bytes.
void work_current_name(WorkProgress* progress, char* out, size_t size);

// scan_dir with a watcher (progress may be null: scan_dir is this call with
// null). Results: 1 and -1 as scan_dir; WORK_CANCELLED (-2) when cancel was
// set before the scan ended. A cancelled scan frees every node it made and
// leaves `files`, `changed`, `date` and `partner` as they were before the call
// and `has_crc` 0. The callers empty a listing before they rescan it, so after
// a cancel the listing is empty and reads as not scanned with CRCs: never a
// listing with CRC texts that were not read.
int scan_dir_watched(DirRecord* dir, const char* path, OptionWord flags, WorkProgress* progress);
// scan_dir_watched that takes each CRC over from earlier (a listing of the
// same folder, may be null) for a file whose node there was read from the
// file the folder holds now, with the same size and times; only new and
// changed files are read, and only they count in the progress totals.
int scan_dir_reusing(DirRecord* dir, const char* path, OptionWord flags, WorkProgress* progress,
                     const DirRecord* earlier);
// Records in a node that its CRC text belongs to the file at path as it is
// now (for a CRC the caller read itself, as a copy's): 1, or -1 when the
// status cannot be read or does not show the node's size.
int stamp_crc(FileNode* node, const char* path);

// Reads the CRCs of every regular file of an existing listing in place (when
// the CRC bit is switched on for shown listings). path is the directory's full
// drive path, as given to scan_dir. Each node read gets its CRC text and the
// size, time and date of the file it was read from; a file that cannot be read
// (gone, no rights, no longer a regular file) gets "00000000" and keeps its
// size and date. Other nodes, marks and `changed` are left alone.
// Results: 1 with every CRC filled in and `has_crc` set; WORK_CANCELLED (-2)
// with no node changed and `has_crc` as it was; -1 when the directory cannot
// be opened, also with no node changed. progress may be null.
int fill_crcs(DirRecord* dir, const char* path, WorkProgress* progress);

// CRC-32 (ISO-HDLC). The running value is the finished CRC of the bytes so far.
int crc32_accumulate(uint32_t* value, const void* bytes, uint32_t count);
int file_crc(const char* name, uint32_t* crc);

// Comparison: 1 when every node of first is marked matches, else 0.
// Each node marked differs keeps in `why` what failed: MARK_ONLY_HERE when the
// second listing holds no candidate for it, else the tests its candidate
// failed; MARK_NEWER joins MARK_DATE when this node's time is the later one.
// A matching node keeps 0.
inline constexpr uint8_t MARK_ONLY_HERE = 0x01;
inline constexpr uint8_t MARK_DATE = 0x02;
inline constexpr uint8_t MARK_SIZE = 0x04;
inline constexpr uint8_t MARK_CRC = 0x08;
inline constexpr uint8_t MARK_NEWER = 0x10;
int compare_dirs(DirRecord* first, const DirRecord* second, OptionWord flags);
// The node of the second listing a comparison with these flags tests the node
// against (the first in listing order by the candidate rule), or null.
const FileNode* compare_candidate(const FileNode* node, const DirRecord* second,
                                  OptionWord flags);

// File operations on full drive paths.
int copy_file(const char* source, const char* target, OptionWord flags);
int move_file(const char* source, const char* target, OptionWord flags);
int rename_file(const char* old_path, const char* new_path);
int delete_file(const char* path);
// Whether delete_file moves files to the desktop's trash instead of deleting
// them for good; off until the program turns it on. While on, a file whose
// file system has no trash is not deleted (-1, ERROR_NOT_SUPPORTED): the
// caller asks the user and then uses delete_file_for_good.
void set_delete_to_trash(int on);
int delete_goes_to_trash();
int delete_file_for_good(const char* path);
// 1 when delete_file would move this file to the trash; 0 when the trash is
// off or the file's file system has none.
int file_has_trash(const char* path);
// Copies and moves of many files made durable together: each file's result
// is known when it is handed over, except that it takes its name only at the
// next commit, which flushes the group to the disk once. Every rule of
// copy_file and move_file holds. Files are named by tags of the caller's.
struct FileBatch;
// group_files: how many files a group holds at most (0: the usual size, which
// keeps the pile of temporary files and the memory bounded). Null when there
// is no memory for it.
FileBatch* file_batch_begin(int group_files);
// Drops what was not committed (temporary files removed) and frees the batch.
void file_batch_end(FileBatch* batch);
// Which file a source was when the user chose it: the device and inode of its
// entry (a link's own).
struct FileIdentity {
  uint64_t dev;
  uint64_t ino;
};
// 1 when the file is handed over; -1 with last_file_error() saying why not.
// With chosen, a source that is no longer that file is refused as gone
// (ERROR_FILE_NOT_FOUND).
int file_batch_copy(FileBatch* batch, const char* source, const char* target, OptionWord flags, int tag,
                    const FileIdentity* chosen = nullptr);
int file_batch_move(FileBatch* batch, const char* source, const char* target, OptionWord flags, int tag,
                    const FileIdentity* chosen = nullptr);
// Folders made below the folder top for the batch's files (the list that
// make_target_folders gives): their entries are made durable with the next
// commit, before any source goes.
void file_batch_folders_made(FileBatch* batch, const char* top, const char* made);
// 1 when the group should be committed before more files are handed over.
int file_batch_due(const FileBatch* batch);
// Puts the files handed over in place; done(tag, context) for each file done,
// in order, once they are all durable. 1 when every file is done; -1 with the
// tag of the first that is not in *failed (last_file_error() says why; the
// copies after it are dropped). A success leaves last_file_error() as it was.
int file_batch_commit(FileBatch* batch, void (*done)(int tag, void* context), void* context, int* failed);
// A cancel: drops the group; done() for the moves that were already renamed.
void file_batch_drop(FileBatch* batch, void (*done)(int tag, void* context), void* context);

// Test seam: called before each file of a batch of copies, moves or deletes
// is acted on, with its index in the batch, on the thread that acts. Null by
// default.
extern void (*BatchStepHook)(int index);
// Why the latest copy_file, move_file, rename_file or delete_file failed: the
// base service's result, or FILEOP_NOT_NEWER when an if-newer rule held the
// file back; 0 after a success.
inline constexpr uint32_t FILEOP_NOT_NEWER = 0x10000;
// The if-newer rule held the file back because the target does not exist.
inline constexpr uint32_t FILEOP_NO_TARGET = 0x10001;
uint32_t last_file_error();

