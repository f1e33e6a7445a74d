// Shared pieces of the base services: the drive table's path resolution, file
// descriptors with an owner, and the translation of host errors.
//
// Every service catches what the standard library may throw (running out of
// memory) and reports ERROR_NOT_ENOUGH_MEMORY: no exception reaches the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "doscalls.h"

namespace dos::detail {

// Stops a debug build when the calling thread does not own the services.
void check_owner(const char* service);

// An open host file descriptor, closed when its owner goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Closes and reports the result: a delayed write error shows up here.
  int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_ = -1;
};

// A drive path turned into host terms: the drive (1 = A) and the host names of
// the components below the drive's root.
struct Resolved {
  int drive = 0;
  std::vector<std::string> comps;
  std::string host;  // root joined with comps
  // The link status of host when resolving it already read it, so callers need not ask again.
  bool have_lstat = false;
  struct stat lstat_of_host {};
};

// Resolves a drive path (absolute, drive-relative or relative) against the drive
// table. With resolve_last false the final component is kept as typed. An empty
// text names the current directory of the current drive.
APIRET resolve(const char* path, Resolved& out, bool resolve_last = true);
// resolve for the file a change acts on: its final name kept exactly as given
// while the thread asked for exact sources (set_thread_exact_sources).
APIRET resolve_source(const char* path, Resolved& out);

// Whether the current directory of the current drive is drive's host directory host.
bool current_dir_is(int drive, std::string_view host);

// A search reads the status of every entry it delivers; a listing asks for the
// same status right after. The last delivered entry's status is kept for one
// such request, so each entry costs one status read. `followed` tells whether
// it is the status behind a link (else the link's own, as for a dangling one).
// dir_host is the search's own and is only referred to: closing the search
// forgets the status.
void remember_found(int drive, const std::string& dir_host, std::string_view name,
                    const struct stat& st, bool followed);
// The kept status when path is that entry's bare name in the current directory
// and was read the way `follow` asks; each kept status is given out once.
bool take_found(const char* path, bool follow, struct stat& st);
// Called by everything that changes files, so no status outlives a change.
void forget_found();

// The host path of a drive's root joined with components.
std::string host_join(int drive, const std::vector<std::string>& comps, size_t count);

// The first name in dir equal to name without ASCII case (lowest in byte order,
// so the choice does not depend on the directory's storage order).
std::optional<std::string> find_without_case(const std::string& dir, std::string_view name);

bool equal_without_case(std::string_view a, std::string_view b);

// The result for a host error; ENOENT gives file or path not found depending on
// whether the parent directory of host exists.
APIRET from_errno(int err, const std::string& host = std::string());

// Opens an existing regular file for reading without ever blocking: FIFOs,
// sockets, devices and directories are refused before and after the open.
APIRET open_regular(const std::string& host, UniqueFd& fd, struct stat& st);

std::string parent_of(const std::string& host);
std::string base_of(const std::string& host);

}  // namespace dos::detail
