// One profile file on disk: read whole, replaced whole.
#pragma once

#include <memory>
#include <string>

#include "iniformat.h"

namespace kelmo::profile {

// Larger files are refused on open and never written, so that a stray path
// (a huge log, say) is not slurped and nothing we write is refused later.
constexpr size_t kMaxProfileBytes = 16u << 20;

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  // Closes now and reports whether the close succeeded (write errors can
  // surface only here).
  bool close();

 private:
  int fd_ = -1;
};

class ProfileFile {
 public:
  // Null when the directory cannot be opened, or the file exists but is not
  // a readable regular file of sound size, or is missing and cannot be
  // created.
  static std::unique_ptr<ProfileFile> open(const std::string& path);

  // False when the file exists but cannot be read; a missing file reads empty.
  bool load(Document& doc) const;
  // Replaces the file with doc through a synced temporary file.
  bool store(const Document& doc) const;

  const std::string& directory() const { return dir_path_; }
  const std::string& name() const { return name_; }
  int directory_fd() const { return dir_.get(); }

 private:
  ProfileFile(UniqueFd dir, std::string dir_path, std::string name)
      : dir_(std::move(dir)), dir_path_(std::move(dir_path)), name_(std::move(name)) {}

  UniqueFd dir_;
  std::string dir_path_;
  std::string name_;
};

// Holds an advisory lock on the profile's directory while a write reads,
// changes and replaces the file, so that two programs writing at once do not
// lose each other's keys. Gives up after a short wait rather than hang.
class DirectoryLock {
 public:
  explicit DirectoryLock(int dir_fd);
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace kelmo::profile
