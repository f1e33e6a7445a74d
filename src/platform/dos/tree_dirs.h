// The folders of a tree, opened one below another without ever going through a
// symbolic link: a link to a folder is seen as such and never entered, so no
// listing can loop. Used from several threads at once: nothing here touches the
// layer's shared state once the tree's top folder is open.
#pragma once

#include <memory>
#include <vector>

#include "dir_files.h"
#include "doscalls.h"

namespace dos {

enum class TreeEntryKind {
  file,     // a listed entry: a regular file, or anything else that is no folder
  folder,   // a real folder below (never a link to one)
  skipped,  // a link to a folder, or an entry gone before its status was read
};

struct TreeEntry {
  const char* name;
  TreeEntryKind kind;
  DOSSTAT st;  // for a file: its status (behind a link; a dangling link's own)
};

// Reads the folders of a tree, each whole: its entries from the directory in
// large pieces, then the statuses of all its files asked for together (through
// the kernel's submission ring where it has one, else one call each). One
// reader per thread.
class TreeReader {
 public:
  TreeReader();
  ~TreeReader();
  TreeReader(const TreeReader&) = delete;
  TreeReader& operator=(const TreeReader&) = delete;

  // relative: "/"-separated path below top; empty for the top folder itself.
  // The last component must be a folder itself, not a link to one. The
  // entries read stay valid until the next read; when the folder could not be
  // read to its end the result says why and the entries hold what was read.
  // "." and "..", and names no drive path can carry, are left out.
  APIRET read(const OpenDirectory& top, const char* relative);
  const TreeEntry* entries() const { return entries_.data(); }
  size_t count() const { return entries_.size(); }

 private:
  struct Ring;
  APIRET read_names(int fd);
  void read_statuses(int fd);

  std::unique_ptr<Ring> ring_;
  std::vector<char> names_;  // the directory's records as the kernel gives them
  std::vector<TreeEntry> entries_;
};

// Tests: false makes readers made afterwards read each status by a call of
// its own, as on a kernel without the ring.
void set_tree_status_ring(bool use);

// Makes every missing folder of target_dir's "/"-separated relative folder
// path below the drive path target_top, each with the permission bits of the
// folder of the same relative path below source_top (0777 less the umask
// where that cannot be read). Folders made are recorded, deepest last, in
// made (made_size bytes, each text terminated, cut where full) for
// remove_made_folders. NO_ERROR when all exist afterwards.
APIRET make_tree_folders(const char* source_top, const char* target_top, const char* relative_dir,
                         char* made, size_t made_size);
// Removes the folders make_tree_folders made, deepest first, where they are
// still empty; leaves any that holds something.
void remove_made_folders(const char* target_top, const char* made);

}  // namespace dos
