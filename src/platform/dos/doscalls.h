// Base services: drives, current directory, directory search, file I/O,
// copy/move/delete and the beep, over POSIX. Paths are in the program's drive
// form ("C:\DIR\FILE" or "C:/DIR/FILE"; C: is the host root "/").
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

#include "os2def.h"

typedef ULONG HDIR;
typedef ULONG HFILE;
typedef HDIR* PHDIR;
typedef HFILE* PHFILE;

// Results (0 is success for every base service).
#define NO_ERROR 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_TOO_MANY_OPEN_FILES 4
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_INVALID_DRIVE 15
#define ERROR_CURRENT_DIRECTORY 16
#define ERROR_NOT_SAME_DEVICE 17
#define ERROR_NO_MORE_FILES 18
#define ERROR_WRITE_FAULT 29
#define ERROR_READ_FAULT 30
#define ERROR_SHARING_VIOLATION 32
#define ERROR_NOT_SUPPORTED 50
#define ERROR_INTERRUPT 95
#define ERROR_FILE_EXISTS 80
#define ERROR_INVALID_PARAMETER 87
#define ERROR_BUFFER_OVERFLOW 111
#define ERROR_DISK_FULL 112
#define ERROR_FILENAME_EXCED_RANGE 206
#define ERROR_EAS_NOT_SUPPORTED 282

// File attributes.
#define FILE_NORMAL 0x0000
#define FILE_READONLY 0x0001
#define FILE_HIDDEN 0x0002
#define FILE_SYSTEM 0x0004
#define FILE_DIRECTORY 0x0010
#define FILE_ARCHIVED 0x0020

// DosFindFirst.
#define HDIR_CREATE ((HDIR)-1)
#define FIL_STANDARD 1

struct FDATE {
  USHORT day : 5;
  USHORT month : 4;
  USHORT year : 7;  // years since 1980
};
struct FTIME {
  USHORT twosecs : 5;
  USHORT minutes : 6;
  USHORT hours : 5;
};

// One search result. Sizes are 64-bit on this host; the program only reads achName.
struct FILEFINDBUF3 {
  ULONG oNextEntryOffset;
  FDATE fdateCreation;
  FTIME ftimeCreation;
  FDATE fdateLastAccess;
  FTIME ftimeLastAccess;
  FDATE fdateLastWrite;
  FTIME ftimeLastWrite;
  int64_t cbFile;
  int64_t cbFileAlloc;
  ULONG attrFile;
  UCHAR cchName;
  CHAR achName[CCHMAXPATHCOMP];
};
typedef FILEFINDBUF3* PFILEFINDBUF3;

// DosOpen.
#define FILE_OPEN 0x0001  // action taken
#define OPEN_ACTION_FAIL_IF_NEW 0x0000
#define OPEN_ACTION_CREATE_IF_NEW 0x0010
#define OPEN_ACTION_FAIL_IF_EXISTS 0x0000
#define OPEN_ACTION_OPEN_IF_EXISTS 0x0001
#define OPEN_ACTION_REPLACE_IF_EXISTS 0x0002
#define OPEN_ACCESS_READONLY 0x0000
#define OPEN_ACCESS_WRITEONLY 0x0001
#define OPEN_ACCESS_READWRITE 0x0002
#define OPEN_SHARE_DENYREADWRITE 0x0010
#define OPEN_SHARE_DENYWRITE 0x0020
#define OPEN_SHARE_DENYREAD 0x0030
#define OPEN_SHARE_DENYNONE 0x0040
#define OPEN_FLAGS_NOINHERIT 0x0080
#define OPEN_FLAGS_FAIL_ON_ERROR 0x2000

// DosCopy.
#define DCPY_EXISTING 0x0001
#define DCPY_APPEND 0x0002
#define DCPY_FAILEAS 0x0004

APIRET DosQueryCurrentDisk(PULONG pdisknum, PULONG plogical);
APIRET DosQueryCurrentDir(ULONG disknum, PBYTE pBuf, PULONG pcbBuf);
APIRET DosSetDefaultDisk(ULONG disknum);
APIRET DosSetCurrentDir(PCSZ pszDir);

APIRET DosFindFirst(PCSZ pszFileSpec, PHDIR phdir, ULONG flAttribute, PVOID pfindbuf,
                    ULONG cbBuf, PULONG pcFileNames, ULONG ulInfoLevel);
APIRET DosFindNext(HDIR hDir, PVOID pfindbuf, ULONG cbfindbuf, PULONG pcFilenames);
APIRET DosFindClose(HDIR hDir);

APIRET DosOpen(PCSZ pszFileName, PHFILE pHf, PULONG pulAction, ULONG cbFile, ULONG ulAttribute,
               ULONG fsOpenFlags, ULONG fsOpenMode, PVOID peaop2);
APIRET DosRead(HFILE hFile, PVOID pBuffer, ULONG cbRead, PULONG pcbActual);
APIRET DosClose(HFILE hFile);

APIRET DosCopy(PCSZ pszOld, PCSZ pszNew, ULONG option);
APIRET DosMove(PCSZ pszOld, PCSZ pszNew);
APIRET DosDelete(PCSZ pszFile);
APIRET DosBeep(ULONG freq, ULONG dur);
// Moves a file to the desktop's trash. ERROR_NOT_SUPPORTED when the file's file
// system has no usable trash (the caller asks before it deletes for good); a read-only
// file is refused (ERROR_ACCESS_DENIED) as DosDelete refuses it.
APIRET DosTrash(PCSZ pszFile);
// Whether DosTrash could take this file: NO_ERROR when its file system has a
// trash the user can put it in, ERROR_NOT_SUPPORTED when it has none (a tmpfs,
// a disk whose top folder the user cannot write), other results as DosTrash.
APIRET DosQueryTrash(PCSZ pszFile);

// The standard stat on a drive path (relative paths resolve against the current
// drive and directory). Sizes and times are 64-bit.
enum DosStatKind { DOSSTAT_OTHER = 0, DOSSTAT_REGULAR = 2, DOSSTAT_DIRECTORY = 3 };
struct DOSSTAT {
  int64_t size;
  int64_t mtime;  // calendar seconds
  int kind;       // DosStatKind
  ULONG attr;     // FILE_READONLY when the file has no write permission bits
  uint64_t dev;   // the host's device and inode: which file it is, whatever its name
  uint64_t ino;
};
// 0 on success. Follows symbolic links; DosStatNoFollow reads a link's own status.
APIRET DosStat(PCSZ pszPath, DOSSTAT* pStat);
APIRET DosStatNoFollow(PCSZ pszPath, DOSSTAT* pStat);

// The host directory or file a drive path reaches, as one text for every path
// that reaches it: symbolic links followed and ".." taken on the host when it
// exists, else the components as the layer resolves them. Two texts that differ
// only in letter case give two keys when they name two host entries.
APIRET DosQueryHostKey(PCSZ pszPath, PSZ pszKey, ULONG cbKey);

// The current directory of the current drive, kept by its host identity so that
// it can be made current again even where its drive path would now resolve to
// another entry (a sibling differing only in letter case). One saved directory
// per process; saving again replaces it.
APIRET DosSaveCurrentDir();
APIRET DosRestoreCurrentDir();

// Host side of the drive table, for the layer's own users (tests, start-up).
namespace dos {

// One thread at a time owns the services above that keep state of the layer
// (drives, current directories, searches, file handles, DosStat): the program's
// thread, which claims them at start, or a worker that takes them while the
// program's thread waits for it (long work) and gives them back when done. In
// a debug build a call from any other thread stops the program with a message.
// Before any claim every thread may call them. FolderWatch, DosBeep, the
// fd-relative services of dir_files.h and the copy meter are safe from any
// thread.
void claim_services();
// The calling thread takes the services; returns the owner before it.
std::thread::id take_services();
void give_back_services(std::thread::id previous);

// Maps a drive letter to a host directory. C: is "/" unless configured otherwise.
// The drive's current directory becomes its root. An empty host_root removes the
// mapping (refused for the current drive). False when the letter or directory is bad.
bool map_drive(char letter, const std::string& host_root);
// The host path a drive path names (existing components matched as the layer
// does: exact name first, else the first name equal without ASCII case).
// Empty when the drive is not mapped.
std::string host_path(const std::string& drive_path);
// The drive path of a host path under a mapped drive ("/tmp/x" gives "C:\tmp\x").
std::string drive_path(const std::string& host_path);
// The drive path of a word that begins with "/" and names an existing host
// folder, as a host user types it; empty for any other word.
std::string native_folder(const char* word);
// The host folder a drive path names where letter case is not trusted (texts
// kept upper-cased by older versions): each component is the entry of exactly
// that name, else the only entry equal to it without ASCII case. 1 with the
// host path in *host; 0 when no folder is named; -1 when a component matches
// several entries without case and none exactly.
int folder_ignoring_case(const std::string& drive_path, std::string* host);

struct Beep {
  ULONG frequency;
  ULONG duration;
  std::string text = std::string();  // why it sounded, when the program said so
};
// Every DosBeep of this run, oldest first.
const std::vector<Beep>& beep_log();
void clear_beep_log();
// Gives the latest beep the words that explain it (a refusal's message).
void note_last_beep(const char* text);
// What DosBeep does besides logging; the window layer installs the desktop bell.
// Without a sink a beep is only logged.
void set_beep_sink(void (*sink)(ULONG frequency, ULONG duration));

// Test seam: once a DosCopy has written this many bytes of its target, its
// writes fail as on a full disk (ERROR_DISK_FULL). Applies to every copy until
// turned off with a negative value.
void set_write_fault_after(int64_t bytes);
// Test seam: called by DosCopy once its temporary file is complete, just before
// it is renamed into place (a test creates the target meanwhile). Null removes it.
void set_copy_rename_hook(void (*hook)());
// Test seam: with a non-zero errno value, DosCopy fails to set every extended
// attribute it carries as a target file system without them would (ENOTSUP).
// Zero turns it off.
void set_xattr_set_fault(int err);

// Long work: while a meter is set on a thread, every DosCopy on that thread
// adds the bytes it writes to *bytes and, once *cancel is set, stops at the
// next piece with ERROR_INTERRUPT (temporary file removed, target as it was).
// Either pointer may be null; a null meter turns it off for the thread.
struct CopyMeter {
  std::atomic<int64_t>* bytes;
  const std::atomic<bool>* cancel;
};
void set_thread_copy_meter(const CopyMeter* meter);

// While on for a thread, DosCopy, DosMove, DosDelete and DosTrash on that
// thread reach their source only under its exact final name: a file that has
// gone is not found, even where a name equal but for letter case is there.
void set_thread_exact_sources(bool on);

namespace detail {
struct CopyPlan;
struct BatchFolder;
}

// Which file a source still has to be when its turn comes: the device and
// inode of its entry (a link's own) when the user chose it.
struct FileId {
  uint64_t dev;
  uint64_t ino;
};

// Copies and moves made durable together: each copy is written to a temporary
// file in its target's folder and takes its name only at commit(), after the
// copies of the group reached the disk (one flush of each file system); the
// folders are then made durable, and only then are the sources of moves across
// file systems deleted. A move within one file system is a rename, done at
// once (whole at its source or its target whatever happens); its folders are
// made durable at the next commit(). Temporary names carry the writer's process
// id and start time; the first copy into a folder removes the ones that
// processes which are gone left there. Whatever is not committed when the batch
// ends is dropped: temporary files removed, renamed moves kept. The copy meter,
// the cancel and the test seams of DosCopy apply. Safe from the thread that
// holds the services, one batch per thread.
//
// Each folder is resolved and opened once per batch and its files are reached
// relative to it, so a folder renamed meanwhile is still the one the batch
// began with.
class DurableBatch {
 public:
  explicit DurableBatch(size_t max_files = 2048, int64_t max_bytes = int64_t{256} << 20);
  ~DurableBatch();
  DurableBatch(const DurableBatch&) = delete;
  DurableBatch& operator=(const DurableBatch&) = delete;

  // As DosCopy (DCPY_EXISTING, DCPY_FAILEAS), its result known at once except
  // for the rename; tag names the file in commit()'s answer. With chosen, a
  // source that is no longer that file is refused with ERROR_FILE_NOT_FOUND.
  APIRET copy(PCSZ pszOld, PCSZ pszNew, ULONG option, int tag, const FileId* chosen = nullptr);
  // A move of a regular file, replacing only with DCPY_EXISTING, refused where
  // the copy would be, and a source without write permission bits refused
  // (ERROR_ACCESS_DENIED). A source DosDelete would refuse otherwise is copied
  // and kept: the commit then fails at it (ERROR_ACCESS_DENIED) with both files there.
  APIRET move(PCSZ pszOld, PCSZ pszNew, ULONG option, int tag, const FileId* chosen = nullptr);
  // Folders made below the drive path top for the files of the batch (the
  // relative paths of make_tree_folders' list): their entries are made
  // durable with the next commit, before any source goes.
  void folders_made(PCSZ top, const char* made);
  // True when the group holds enough to be committed now.
  bool due() const;
  // Puts the group in place. The tags of the files now done are appended to
  // done, in order. NO_ERROR when every file is; else the first failure, with
  // its tag in *failed, and the copies after it dropped.
  APIRET commit(std::vector<int>& done, int* failed);
  // Drops the group (a cancel): the moves already renamed are appended to done.
  void abandon(std::vector<int>& done);

 private:
  struct Entry;
  using Folder = detail::BatchFolder;
  // The folder a full drive path's file is in, with the file's name; null
  // when the path is of another form (the file is then taken the long way).
  Folder* folder_of(PCSZ path, std::string& name);
  Folder* folder_at(const std::string& host);
  APIRET copy_by_paths(PCSZ pszOld, PCSZ pszNew, ULONG option, int tag, const FileId* chosen, bool move);
  APIRET stage(Folder& dir, const std::string& name, int in, const struct stat& sst, ULONG option, int tag,
               Folder* source_dir, const std::string& source);
  APIRET rename_now(Folder& from, const std::string& source, Folder& to, const std::string& name, ULONG option,
                    const struct stat& sst, int tag, bool& renamed);
  // Removes the stale temporary files of a target folder once and reads its
  // folded names, kept up with the batch's own new names.
  void sweep(Folder& dir);
  bool may_have_twin(Folder& dir, const std::string& name);
  // Declared before pending_: an entry's temporary name is removed through its folder.
  std::unordered_map<std::string, std::unique_ptr<Folder>> folders_;  // by host path
  std::unordered_map<std::string, Folder*> by_text_;                  // by the drive path's folder text
  std::unordered_set<std::string> made_parents_;                      // host folders holding new folders
  std::vector<Entry> pending_;
  size_t open_folders_ = 0;
  std::string tag_;        // the temporary names' owner part
  uint64_t random_ = 0;    // the temporary names' letters
  int umask_ = -1;         // the process's file mode mask, -1 unknown
  uid_t uid_;
  size_t max_files_;
  int64_t max_bytes_;
  size_t staged_ = 0;  // entries with a temporary file
  int64_t bytes_ = 0;
};

// Removes the temporary files of copies that processes now gone left in a
// host folder (see DurableBatch); never one of a live process nor any other
// file. The count removed, -1 when the folder cannot be read.
int remove_stale_copies(const std::string& host_dir);
// The same, adding the other names of the folder, ASCII letters lowered, to names.
int remove_stale_copies(const std::string& host_dir, std::unordered_set<std::string>* names);

// SIGTERM, SIGINT and SIGHUP no longer end the process at once: they set a
// flag that every DosCopy treats as a cancel (temporary file removed, target
// as it was), and write one byte to wake_fd (when not -1) so that a loop can
// notice and end the program in order. The handler does nothing else.
bool stop_on_signals(int wake_fd);
bool stop_requested();

// Changes of one folder, read from the kernel's notifications without ever
// blocking. The watch ends by itself when the folder goes.
class FolderWatch {
 public:
  enum Event { WATCH_NONE = 0, WATCH_CHANGED = 1, WATCH_GONE = 2 };
  // Watches a folder (drive path); null, with the reason in *rc, when it cannot.
  static std::unique_ptr<FolderWatch> open(const std::string& drive_path, APIRET* rc);
  // Watches a folder and every folder below it (links to folders are not
  // followed), and folders made below it later. Where the system's limit of
  // watches is reached, the folders left unwatched are not followed and
  // misses_folders() tells so; the rest is.
  static std::unique_ptr<FolderWatch> open_tree(const std::string& drive_path, APIRET* rc);
  bool misses_folders() const { return misses_folders_; }
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Readable while notifications wait; -1 once the watch has ended.
  int fd() const { return fd_; }
  // Reads every waiting notification. WATCH_GONE when the folder was removed,
  // renamed or made unreadable (the watch has then ended), WATCH_CHANGED when
  // an entry of it changed, else WATCH_NONE.
  Event drain();

 private:
  FolderWatch(int fd, std::string host);
  void end();
  int fd_;
  std::string host_;
  std::thread adder_;  // adds the watch of a large folder
  // A tree's watch: the folders below by their watch, the top's own watch.
  bool tree_ = false;
  int top_ = -1;
  bool misses_folders_ = false;
  std::vector<std::pair<int, std::string>> below_;
  void add_below(const std::string& host);
};

// Test seam: at most this many folders per tree watch (-1: the system's limit only).
void set_tree_watch_cap(int cap);

// Gathers a burst of changes into one delivery: due no sooner than `delay`
// after the first change, later while changes keep coming, and never later
// than `limit` after the first. Times in milliseconds of any one clock.
class ChangeBatch {
 public:
  explicit ChangeBatch(int64_t delay_ms = 200, int64_t limit_ms = 1000) : delay_(delay_ms), limit_(limit_ms) {}
  void note(int64_t now_ms);
  bool pending() const { return pending_; }
  int64_t due() const { return due_; }
  void delivered();

 private:
  int64_t delay_;
  int64_t limit_;
  bool pending_ = false;
  int64_t first_ = 0;
  int64_t due_ = 0;
};

}  // namespace dos
