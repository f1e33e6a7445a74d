// Reading the files of one directory through the directory's own handle: each
// file is opened by its name relative to the open directory, so a long listing
// is read without resolving its whole path again for every file, and a file's
// status is taken from the open file itself.
//
// Used from several threads at once: these services touch no shared state of
// the layer (no drive table lookups after the directory is opened).
#pragma once

#include <dirent.h>

#include <cstddef>
#include <cstdint>

#include "doscalls.h"

namespace dos {

// The status of an open file, as it reads the moment it is asked for.
struct OpenStatus {
  int64_t size = 0;
  int64_t mtime = 0;     // calendar seconds
  int64_t mtime_ns = 0;  // nanoseconds within mtime
  int64_t ctime = 0;     // last status change, seconds and nanoseconds
  int64_t ctime_ns = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t allocated = 0;  // bytes the file system holds for it (not compared)
  // Whether both describe the same file with the same contents as far as the
  // status can tell (size, modification and change times).
  bool same_content(const OpenStatus& other) const;
};

// A directory opened for reading its files; closed when it goes.
class OpenDirectory {
 public:
  OpenDirectory() = default;
  ~OpenDirectory();
  OpenDirectory(const OpenDirectory&) = delete;
  OpenDirectory& operator=(const OpenDirectory&) = delete;

  // Opens the directory a drive path names (resolved as every service does).
  APIRET open(const char* drive_path);
  bool is_open() const { return fd_ >= 0; }
  int handle() const { return fd_; }

 private:
  int fd_ = -1;
};

// The names of an open directory as the directory records them, without
// reading any entry's status; closed when it goes. "." and "..", and names no
// drive path can carry (with a backslash, too long, or read as a drive), are
// left out, as a search leaves them out.
class DirectoryNames {
 public:
  DirectoryNames() = default;
  ~DirectoryNames();
  DirectoryNames(const DirectoryNames&) = delete;
  DirectoryNames& operator=(const DirectoryNames&) = delete;

  APIRET open(const OpenDirectory& dir);
  // The next name, valid until the next call; nullptr at the end. regular:
  // the directory records a regular file (a link or an unknown type is not).
  const char* next(bool& regular);

 private:
  DIR* dir_ = nullptr;
};

// The status of an entry of an open directory: its target's, or for a
// dangling link its own, as a search reads it.
APIRET entry_status(const OpenDirectory& dir, const char* name, DOSSTAT* out);

// The status of a regular file: name in dir, or with dir null a drive path;
// links are followed. ERROR_ACCESS_DENIED when it is not a regular file.
APIRET regular_status(const OpenDirectory* dir, const char* name, OpenStatus* out);

// One regular file opened for reading; closed when it goes.
class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  // Opens name in dir (a bare name; with dir null, a drive path). Never blocks
  // and never reads a FIFO, socket, device or directory: the entry's status is
  // checked before the open and the open file's own status after it. A caller
  // that has just read the entry's status as a regular file itself (a listing
  // read moments ago) says so with seen_regular, and the check before the open
  // is its own; the open file's status is always checked.
  APIRET open(const OpenDirectory* dir, const char* name, bool seen_regular = false);
  // The status read right after the open.
  const OpenStatus& status() const { return status_; }
  // The status as it is now; false when it cannot be read.
  bool status_now(OpenStatus& out) const;
  // Closes the file before the object goes.
  void close();

  // One read of up to count bytes at offset; got is 0 at the end of the file.
  // Threads may read one file at once.
  APIRET read_at(void* buffer, size_t count, int64_t offset, size_t& got) const;

  // The first run of data at or after offset, as [data, hole): the bytes
  // between offset and data read as zeros without being stored. At the end of
  // the data both are INT64_MAX. False when the file system cannot tell, and
  // every byte is to be read, or when the file holds as many bytes as its
  // size (no holes to skip: on tmpfs a look for the next hole walks every
  // page of the data before it).
  bool next_data(int64_t offset, int64_t& data, int64_t& hole) const;

 private:
  int fd_ = -1;
  OpenStatus status_;
};

// Gives the calling thread a descriptor table of its own, holding dir's
// handle (null: none needed) and the descriptors numbered below it. Threads
// that open and close many files at once otherwise all wait on the one lock
// of the process's table. Only for a thread that ends when its reading ends:
// what it opens afterwards is seen by no other thread, and it sees nothing
// the others open; its asynchronous signals are blocked, so that they reach
// a thread that sees the process's descriptors. False when the kernel
// refuses, or under ThreadSanitizer (the table stays shared).
bool own_descriptor_table(const OpenDirectory* dir);

// Test seam: with true, next_data answers as on a file system that cannot
// tell holes from data (also set at start by KELMO_READ_HOLES in the
// environment).
void set_holes_unknown(bool unknown);
// Whether holes are read as data (the seam above): a copy then copies them
// as data too.
bool holes_are_unknown();

}  // namespace dos
