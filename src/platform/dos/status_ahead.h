// Names and statuses of a long listing's entries, read some batches ahead of
// the caller by helper threads, one for each processor beside the caller's
// (up to six): the kernel's status call is most of a listing's time and
// reading the names most of the rest. One thread at a time reads a directory's
// names, batch after batch; the others read the statuses of the batches
// whose names are read.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <sys/stat.h>

namespace dos::detail {

// An entry's status as a batch read it.
struct AheadEntry {
  bool present = false;   // false: gone since the directory was read
  bool followed = false;  // the status behind a link (else the link's own)
  struct stat st {};
};

class StatusBatch;

// Where the names of a search's batches come from: its directory stream, read
// by one thread at a time, batch after batch in the order they were offered.
struct NameSource {
  // At most this many of a source's batches wait for their names at once.
  static constexpr unsigned kWaiting = 16;

  // Adds the directory's next names to batch until it is full or the
  // directory has no more. Must not throw: the batch holds room enough.
  void (*fill)(void* context, StatusBatch& batch) = nullptr;
  void* context = nullptr;

  // The helpers' own, under their lock.
  StatusBatch* waiting[kWaiting] = {};
  unsigned first = 0;
  unsigned count = 0;
  bool busy = false;      // names are being read
  bool attached = false;  // helpers read its names
};

// Lets the helpers read source's names, where there are helpers and they
// take more sources. Without them the names are read by finish().
void open_names(NameSource& source);
// Ends the reading of names from source: batches still waiting get their names
// from finish(), and a reading under way is waited for. Its owner calls it
// before its batches go.
void close_names(NameSource& source);

// One batch of names of one directory and their statuses. From an offer
// (start() or start_filling()) until clear() or its end helper threads may
// read names (until finish()) and statuses into it; nothing else changes it.
// reserve() comes first.
class StatusBatch {
 public:
  explicit StatusBatch(int dir_fd) : fd_(dir_fd) {}
  ~StatusBatch();
  StatusBatch(const StatusBatch&) = delete;
  StatusBatch& operator=(const StatusBatch&) = delete;

  // Room for this many entries and name bytes, so that adding them never
  // allocates (a helper could not report the failure).
  void reserve(size_t entries, size_t name_bytes);
  // Waits for the helpers to leave the batch, then empties it.
  void clear();
  // Returns false when the batch has no room left for the name.
  bool add(std::string_view name);
  bool full() const { return refs_.size() >= room_; }
  size_t size() const { return refs_.size(); }
  // Offers the statuses of the names added to the helpers, if there are any.
  void start();
  // Offers reading the next names from source into the batch (after those
  // added) and then their statuses. Batches of one source are filled in the
  // order they were offered, at most NameSource::kWaiting at a time.
  void start_filling(NameSource* source);
  // Reads every name not read yet, and every status no helper has begun to
  // read. A helper may still be reading some: ready() says which are read.
  void finish();
  // Whether entry i's status is read (after finish()). The caller reads one
  // that is not for itself rather than wait for a helper that may have lost
  // its processor.
  bool ready(size_t i) const;
  // Whether files changed through the base services since the offer.
  bool outdated() const;

  const AheadEntry& at(size_t i) const { return entries_[i]; }
  const char* name(size_t i) const { return names_.data() + refs_[i].at; }
  size_t name_size(size_t i) const { return refs_[i].size; }

  // Reads the statuses of unclaimed entries until none are left; any thread.
  void read_some();

 private:
  friend class StatusHelpers;

  int fd_;
  struct NameRef {
    uint32_t at;
    uint32_t size;
  };
  // What the names' reader writes lies apart from what the statuses' readers
  // write: a thread that fills a batch touches no line another thread wrote.
  std::vector<NameRef> refs_;
  std::vector<char> names_;  // each name followed by its terminator
  std::vector<AheadEntry> entries_;  // room_ of them, valid up to size()
  size_t room_ = 0;          // entries reserved
  size_t name_room_ = 0;     // name bytes reserved
  std::atomic<size_t> next_{0};
  std::unique_ptr<std::atomic<bool>[]> ready_;  // by claim: its statuses are read
  uint64_t generation_ = 0;
  NameSource* source_ = nullptr;  // where its names come from, until finish()
  enum class Names { to_read, reading, read };
  Names naming_ = Names::read;  // under the helpers' lock while offered
};

// Reads an entry's status relative to a directory: the target's, or for a
// dangling link its own.
void read_entry_status(int dir_fd, const char* name, AheadEntry& e);

// Counts changes to files made through the base services.
void note_files_changed();

// How many helpers a process that may run on cpus processors starts.
unsigned status_helpers_for(unsigned cpus);
// The helpers this process has (0 where it runs on one processor).
unsigned status_helper_count();

// Tests: the number of helpers, where called before the first listing.
void set_status_helpers(unsigned count);
// Tests: called before each status a batch reads, on the thread that reads it.
void set_status_read_hook(void (*hook)(const char* name));

}  // namespace dos::detail
