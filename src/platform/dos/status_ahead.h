// Statuses of a long listing's entries, read a batch ahead of the caller and
// shared with a second thread: the kernel's status call is most of a listing's
// time, so on two cores a large directory is listed in about 60 % of it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <sys/stat.h>

namespace dos::detail {

struct AheadEntry {
  uint32_t name_at = 0;
  uint32_t name_size = 0;
  bool present = false;   // false: gone since the directory was read
  bool followed = false;  // the status behind a link (else the link's own)
  struct stat st {};
};

// One batch of names of one directory and their statuses. Between start() and
// finish() the helper thread may read statuses into it; nothing else changes it.
class StatusBatch {
 public:
  explicit StatusBatch(int dir_fd) : fd_(dir_fd) {}
  ~StatusBatch();
  StatusBatch(const StatusBatch&) = delete;
  StatusBatch& operator=(const StatusBatch&) = delete;

  void clear();
  void add(std::string_view name);
  size_t size() const { return entries_.size(); }
  // Offers the batch to the helper thread, if there is one.
  void start();
  // Reads every status not read yet and waits for the helper to leave the batch.
  void finish();
  // Whether files changed through the base services since start().
  bool outdated() const;

  const AheadEntry& at(size_t i) const { return entries_[i]; }
  const char* name(size_t i) const { return names_.data() + entries_[i].name_at; }

  // Reads the statuses of unclaimed entries until none are left; any thread.
  void read_some();

 private:
  int fd_;
  std::vector<AheadEntry> entries_;
  std::vector<char> names_;  // each name followed by its terminator
  std::atomic<size_t> next_{0};
  uint64_t generation_ = 0;
};

// Reads an entry's status relative to a directory: the target's, or for a
// dangling link its own.
void read_entry_status(int dir_fd, const char* name, AheadEntry& e);

// Counts changes to files made through the base services.
void note_files_changed();

}  // namespace dos::detail
