// Runs one model operation on a host path, for timing from the command line:
//   kelmo_bench_tool crc FILE        file_crc of FILE, prints the CRC
//   kelmo_bench_tool scan DIR [crc]  scan_dir of DIR, prints the node count
#include <cstdio>
#include <cstring>
#include <string>

#include "doscalls.h"
#include "model.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s crc FILE | scan DIR [crc]\n", argv[0]);
    return 2;
  }
  std::string path = dos::drive_path(argv[2]);
  if (path.empty()) {
    fprintf(stderr, "%s: not under a drive\n", argv[2]);
    return 2;
  }
  if (strcmp(argv[1], "crc") == 0) {
    uint32_t crc = 0;
    if (file_crc(path.c_str(), &crc) != 1) return 1;
    printf("%08x\n", crc);
    return 0;
  }
  if (strcmp(argv[1], "scan") == 0) {
    OptionWord flags = (argc > 3 && strcmp(argv[3], "crc") == 0) ? COMPARE_CRC : 0;
    DirRecord dir{};
    if (scan_dir(&dir, path.c_str(), flags) != 1) return 1;
    size_t count = 0;
    for (const FileNode* n = dir.files; n; n = n->next) ++count;
    printf("%zu\n", count);
    free_files(&dir);
    return 0;
  }
  return 2;
}
