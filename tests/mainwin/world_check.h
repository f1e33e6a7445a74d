// Checks of what the main window shows against its listings and the disk,
// shared by the table of trust cases and the random walk.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../../src/mainwin/mainwin_internal.h"
#include "../../src/panes/panes.h"
#include "../../src/platform/dos/doscalls.h"
#include "../../src/platform/pm/pmwin.h"

namespace worldcheck {

inline std::vector<PaneRecord*> pane_records(HWND container) {
  std::vector<PaneRecord*> result;
  MRESULT at = WinSendMsg(container, CM_QUERYRECORD, MPVOID, MPFROM2SHORT(CMA_FIRST, 0));
  while (at && LONGFROMMR(at) != 0xFFFFFFFFu && result.size() < 100000) {
    result.push_back(static_cast<PaneRecord*>(PVOIDFROMMR(at)));
    at = WinSendMsg(container, CM_QUERYRECORD, MPFROMP(at), MPFROM2SHORT(CMA_NEXT, 0));
  }
  return result;
}

inline bool in_ring(const DirRecord* dir) {
  for (const DirRecord* at = DirRing.next; at != &DirRing; at = at->next) {
    if (at == dir) return true;
  }
  return false;
}

inline bool is_header(const PaneRecord* r) { return r->name == r->name_buf; }

// Every record of a pane but its header shows a node of the listing that the
// pane shows, and that listing is in the ring. Empty when it holds, else what
// is wrong.
inline std::string pane_shows_its_listing(int side) {
  HWND container = container_of_side(side);
  const DirRecord* shown = MainWin.shown[side];
  std::ostringstream out;
  if (shown && !in_ring(shown)) out << "side " << side << " shows a listing that is not in the ring; ";
  for (const PaneRecord* r : pane_records(container)) {
    if (is_header(r)) continue;
    bool found = false;
    if (shown && in_ring(shown)) {
      for (const FileNode* n = shown->files; n && !found; n = n->next) found = n->name == r->name;
    }
    if (!found) {
      out << "side " << side << " has a record " << (r->core.pszText ? r->core.pszText : "(null)")
          << " that is no node of the listing it shows; ";
    }
  }
  return out.str();
}

// One file as the disk has it.
struct FileState {
  std::string bytes;
  mode_t mode = 0;
  int64_t mtime = 0;
  ino_t ino = 0;  // which file it is; a changed inode alone is no change of state
  bool operator==(const FileState& o) const { return bytes == o.bytes && mode == o.mode && mtime == o.mtime; }
};

// Every regular file and folder below root, by path relative to it (folders end in "/").
inline void snapshot_into(const std::string& root, const std::string& rel, std::map<std::string, FileState>& out) {
  DIR* d = opendir((root + "/" + rel).c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = rel.empty() ? name : rel + "/" + name;
    struct stat st;
    if (lstat((root + "/" + path).c_str(), &st) != 0) continue;
    FileState f;
    f.mode = st.st_mode;
    f.mtime = st.st_mtime;
    f.ino = st.st_ino;
    if (S_ISDIR(st.st_mode)) {
      // A folder's own time follows every change of its entries.
      f.mtime = 0;
      out[path + "/"] = f;
      snapshot_into(root, path, out);
    } else {
      FILE* in = fopen((root + "/" + path).c_str(), "rb");
      if (in) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, in)) > 0) f.bytes.append(buf, n);
        fclose(in);
      }
      out[path] = f;
    }
  }
  closedir(d);
}

inline std::map<std::string, FileState> snapshot(const std::string& root) {
  std::map<std::string, FileState> out;
  snapshot_into(root, "", out);
  return out;
}

// The paths whose state differs between two snapshots.
inline std::set<std::string> changed_paths(const std::map<std::string, FileState>& before,
                                           const std::map<std::string, FileState>& after) {
  std::set<std::string> out;
  for (const auto& [path, state] : before) {
    auto it = after.find(path);
    if (it == after.end() || !(it->second == state)) out.insert(path);
  }
  for (const auto& [path, state] : after) {
    if (!before.count(path)) out.insert(path);
  }
  return out;
}

// The entries of a host folder: name to (size, mtime).
inline std::map<std::string, std::pair<int64_t, int64_t>> host_folder_entries(const std::string& host) {
  std::map<std::string, std::pair<int64_t, int64_t>> out;
  DIR* d = host.empty() ? nullptr : opendir(host.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (stat((host + "/" + name).c_str(), &st) != 0 && lstat((host + "/" + name).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) continue;  // a pane shows no folder
    out[name] = {st.st_size, st.st_mtime};
  }
  closedir(d);
  return out;
}

// As host_folder_entries for a whole tree: every entry that is no folder,
// below real folders only, by its path below host with "/".
inline std::map<std::string, std::pair<int64_t, int64_t>> host_tree_entries(const std::string& host,
                                                                            const std::string& rel = "") {
  std::map<std::string, std::pair<int64_t, int64_t>> out;
  const std::string here = rel.empty() ? host : host + "/" + rel;
  DIR* d = host.empty() ? nullptr : opendir(here.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = rel.empty() ? name : rel + "/" + name;
    struct stat own;
    if (lstat((host + "/" + path).c_str(), &own) != 0) continue;
    if (S_ISDIR(own.st_mode)) {
      out.merge(host_tree_entries(host, path));
      continue;
    }
    struct stat st = own;
    if (stat((host + "/" + path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;  // a link to a folder
    out[path] = {st.st_size, st.st_mtime};
  }
  closedir(d);
  return out;
}

// The entries of the host folder a drive path names.
inline std::map<std::string, std::pair<int64_t, int64_t>> folder_entries(const std::string& drive_path) {
  return host_folder_entries(dos::host_path(drive_path));
}

// The files a pane shows, with the size and time of their nodes.
inline std::map<std::string, std::pair<int64_t, int64_t>> pane_entries(int side) {
  std::map<std::string, std::pair<int64_t, int64_t>> out;
  const DirRecord* shown = MainWin.shown[side];
  for (const PaneRecord* r : pane_records(container_of_side(side))) {
    if (is_header(r) || !shown) continue;
    for (const FileNode* n = shown->files; n; n = n->next) {
      if (n->name == r->name) out[n->name] = {n->size, n->mtime};
    }
  }
  return out;
}

}  // namespace worldcheck
