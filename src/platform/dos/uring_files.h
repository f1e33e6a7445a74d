// Many small files of one open directory read with few system calls: each
// batch is opened, read whole and closed through one io_uring ring, two calls
// for the whole batch besides each open file's status call, where each file alone
// costs four.
//
// One reader belongs to one thread; threads may each have their own. Where
// the kernel refuses io_uring (too old, switched off by kernel.io_uring_disabled,
// a seccomp filter) start() says so and the caller reads the files one by one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "dir_files.h"

namespace dos {

// One file of a batch.
struct SmallFile {
  enum class State {
    whole,       // read: status is the open file's, and the read ended at its size
    unreadable,  // cannot be read as a regular file (gone, a FIFO, device, folder, no rights)
    alone,       // not settled here (too large, changed while read, out of descriptors):
                 // to be read on its own
  };
  const char* name = nullptr;  // relative to the directory
  State state = State::alone;
  OpenStatus status;
  const unsigned char* data = nullptr;  // valid only while the reader hands it over
};

class SmallFileReader {
 public:
  SmallFileReader();
  ~SmallFileReader();
  SmallFileReader(const SmallFileReader&) = delete;
  SmallFileReader& operator=(const SmallFileReader&) = delete;

  // Files per batch, and the largest file a batch reads itself.
  static constexpr size_t kBatch = 64;
  static constexpr int64_t kLargest = 64 << 10;

  // Sets up the ring and its buffer; false when io_uring cannot be used here.
  bool start();
  bool started() const { return ring_ != nullptr && !broken_; }

  // Reads files[0, count) (count <= kBatch) of dir. seen_regular: the caller
  // has just seen every entry's status as a regular file; otherwise each
  // entry's status is checked before it is opened, and the open file must be
  // the one checked. A FIFO, socket or device is never read: an open file's
  // own status is read before any byte of it. Each whole file is handed to
  // take as soon as it is read; the others keep their state in the array.
  // false when the ring failed: the files not settled are left alone, and the
  // reader is no longer started.
  bool read(const OpenDirectory& dir, SmallFile* files, size_t count, bool seen_regular,
            void (*take)(void* context, SmallFile& file), void* context);

 private:
  struct Ring;
  bool run(unsigned queued, unsigned& results);
  void note_descriptors(unsigned results);
  bool fail(SmallFile* files, size_t count);

  std::unique_ptr<Ring> ring_;
  bool broken_ = false;
};

// Test seam: with true, start() fails as where the kernel refuses io_uring
// (also set at start by KELMO_NO_URING in the environment).
void set_uring_disabled(bool disabled);
// Test seam: the run-th call into the kernel of any reader from now (0: the
// next) fails as with an unexpected error, its requests handed over first
// when after_submit; -1 switches it off.
void set_uring_fault(int run, bool after_submit);
// How many files batches have read whole since the process started.
uint64_t uring_files_read();

}  // namespace dos
