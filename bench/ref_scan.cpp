// Reference scans for the scan benchmark, on the host's calls directly. Each
// builds the same listing the model does (node, date text, sort) so that only
// the status calls differ:
//   ref_scan one DIR    one relative status per entry: the floor of any scan
//                       that reads each entry's status once
//   ref_scan three DIR  a relative status, then a status of the full path
//                       without and with following links, as the base
//                       services do today for a search entry and a DosStat
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "model.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s one|three DIR\n", argv[0]);
    return 2;
  }
  bool three = strcmp(argv[1], "three") == 0;
  std::string dir_path = argv[2];
  DIR* d = opendir(dir_path.c_str());
  if (!d) return 1;
  int fd = dirfd(d);
  DirRecord dir{};
  FileNode** tail = &dir.files;
  std::string full;
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    if (fstatat(fd, e->d_name, &st, 0) != 0) return 1;
    if (three) {
      full = dir_path + "/" + e->d_name;
      if (lstat(full.c_str(), &st) != 0 || stat(full.c_str(), &st) != 0) return 1;
    }
    size_t len = strlen(e->d_name);
    auto* n = static_cast<FileNode*>(calloc(1, sizeof(FileNode) + len + 1));
    if (!n) return 1;
    n->size = st.st_size;
    n->mtime = st.st_mtime;
    n->kind = S_ISDIR(st.st_mode) ? FileKind::directory
              : S_ISREG(st.st_mode) ? FileKind::regular
                                    : FileKind::other;
    n->status = FileStatus::unmarked;
    snprintf(n->crc, sizeof n->crc, "%s", NO_CRC_TEXT);
    struct tm local;
    time_t t = st.st_mtime;
    if (!localtime_r(&t, &local) || !strftime(n->date, sizeof n->date, "%d-%m-%y %H:%M:%S", &local)) {
      snprintf(n->date, sizeof n->date, "%s", UNKNOWN_DATE_TEXT);
    }
    memcpy(n->name, e->d_name, len + 1);
    *tail = n;
    tail = &n->next;
  }
  closedir(d);
  if (sort_files(&dir) != 1) return 1;
  size_t count = 0;
  for (const FileNode* n = dir.files; n; n = n->next) ++count;
  printf("%zu\n", count);
  free_files(&dir);
  return 0;
}
