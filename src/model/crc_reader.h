// The CRCs of many files of one directory, read on every core: small files one
// per thread at a time, large ones in pieces shared by all threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dir_files.h"
#include "model.h"

// One regular file whose CRC is to be read.
struct CrcJob {
  const char* name;     // in the directory, or a full drive path without one
  int64_t listed_size;  // as the listing saw it: for sharing the work and the totals
  // Filled by the reading: 1 with the CRC of the content whose size and time
  // were read from the open file when it was read; -1 when it could not be
  // read as one content (gone, not a regular file, changing throughout).
  int result;
  uint32_t crc;
  int64_t size;
  int64_t mtime;
  // The status the CRC belongs to, as FileNode keeps it.
  uint64_t file;
  int64_t mtime_ns;
  int64_t ctime_ns;
};

// A file's identity and times as a node keeps them beside its CRC.
inline uint64_t crc_file_of(const dos::OpenStatus& s) {
  return s.inode ^ (s.device * 0x9E3779B97F4A7C15ull) ^ (s.device >> 29);
}
inline int64_t full_ns(int64_t seconds, int64_t ns) { return seconds * 1000000000 + ns; }

// Reads every job's CRC through dir (null: each name is a drive path). 1 when
// every job has its result; WORK_CANCELLED when progress asked to stop, with
// the results partial; -1 without memory. just_listed: the caller read every
// job's status as a regular file moments ago (see dos::ReadOnlyFile::open).
int read_crcs(const dos::OpenDirectory* dir, CrcJob* jobs, size_t count, WorkProgress* progress,
              bool just_listed = false);

// Test seam: hook(context) runs on the reading thread after each group of
// small files it took is read and counted (null: none).
void crc_set_group_hook(void (*hook)(void* context), void* context);

// CRC of the bytes first then second, from the CRC of each and second's length.
uint32_t crc32_combine(uint32_t first, uint32_t second, uint64_t second_length);
// CRC of the bytes crc stands for followed by count zero bytes.
uint32_t crc32_zeros(uint32_t crc, uint64_t count);

// Adds the bytes [offset, end) of file to *crc: each run of data is read into
// buffer, each hole is added as zeros without being read. counted (may be
// null) is told the bytes done, data and holes alike, and stops the reading
// by returning false. 1; -1 when a read fails or the file ends before end;
// WORK_CANCELLED when stopped.
int crc_of_range(const dos::ReadOnlyFile& file, int64_t offset, int64_t end, unsigned char* buffer,
                 size_t buffer_size, uint32_t* crc, bool (*counted)(void* context, int64_t bytes),
                 void* context);
