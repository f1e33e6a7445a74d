// Runs one model operation on a host path, for timing from the command line:
//   kelmo_bench_tool crc FILE        file_crc of FILE, prints the CRC
//   kelmo_bench_tool scan DIR [crc]  scan_dir of DIR, prints the node count
//   kelmo_bench_tool compare DIR1 DIR2 crc
//                                    both scans with CRCs, then compare_dirs of
//                                    DIR1 against DIR2 on CRC and size; prints
//                                    how many files of DIR1 differ
//   kelmo_bench_tool copy FILE TARGET
//                                    copy_file of FILE to TARGET (a new name),
//                                    counted and cancellable as the popup's
//                                    Copy runs it on its worker
//   kelmo_bench_tool copyall DIR TARGET
//   kelmo_bench_tool moveall DIR TARGET
//                                    every file of DIR's listing copied (moved)
//                                    to the folder TARGET as the popup's Copy
//                                    (Move) runs a batch: each file checked to
//                                    be the one listed, handed to a durable
//                                    batch, committed by groups; prints the
//                                    count of files done
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "doscalls.h"
#include "model.h"

namespace {

void count_done(int, void* context) { ++*static_cast<size_t*>(context); }

// The listing of dir, then its files to target in one batch.
int transfer_all(const std::string& dir, const std::string& target, bool move) {
  DirRecord list{};
  if (scan_dir(&list, dir.c_str(), 0) != 1) return 1;
  FileBatch* batch = file_batch_begin(0);
  if (!batch) return 1;
  dos::set_thread_exact_sources(true);
  size_t done = 0;
  int failed = -1;
  int result = 0;
  int tag = 0;
  for (const FileNode* n = list.files; n && result == 0; n = n->next, ++tag) {
    if (n->kind != FileKind::regular) continue;
    const std::string from = dir + "\\" + n->name;
    const std::string to = target + "\\" + n->name;
    DOSSTAT st{};
    if (DosStatNoFollow(from.c_str(), &st) != NO_ERROR) continue;
    int r = move ? file_batch_move(batch, from.c_str(), to.c_str(), 0, tag)
                 : file_batch_copy(batch, from.c_str(), to.c_str(), 0, tag);
    if (r != 1) result = 1;
    if (result == 0 && file_batch_due(batch) && file_batch_commit(batch, count_done, &done, &failed) != 1) result = 1;
  }
  if (result == 0 && file_batch_commit(batch, count_done, &done, &failed) != 1) result = 1;
  file_batch_end(batch);
  dos::set_thread_exact_sources(false);
  free_files(&list);
  printf("%zu\n", done);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr,
            "usage: %s crc FILE | scan DIR [crc] | compare DIR1 DIR2 crc | copy FILE TARGET | copyall DIR TARGET |"
            " moveall DIR TARGET\n",
            argv[0]);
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
  if (strcmp(argv[1], "compare") == 0 && argc > 4 && strcmp(argv[4], "crc") == 0) {
    std::string other = dos::drive_path(argv[3]);
    if (other.empty()) {
      fprintf(stderr, "%s: not under a drive\n", argv[3]);
      return 2;
    }
    DirRecord first{}, second{};
    if (scan_dir(&first, path.c_str(), COMPARE_CRC) != 1 ||
        scan_dir(&second, other.c_str(), COMPARE_CRC) != 1) {
      return 1;
    }
    compare_dirs(&first, &second, COMPARE_CRC | COMPARE_SIZE);
    size_t differ = 0;
    for (const FileNode* n = first.files; n; n = n->next) differ += n->status == FileStatus::differs;
    printf("%zu\n", differ);
    free_files(&first);
    free_files(&second);
    return 0;
  }
  if (strcmp(argv[1], "copy") == 0 && argc > 3) {
    std::string target = dos::drive_path(argv[3]);
    if (target.empty()) {
      fprintf(stderr, "%s: not under a drive\n", argv[3]);
      return 2;
    }
    std::atomic<int64_t> bytes{0};
    std::atomic<bool> cancel{false};
    const dos::CopyMeter meter{&bytes, &cancel};
    dos::set_thread_copy_meter(&meter);
    int result = copy_file(path.c_str(), target.c_str(), 0);
    dos::set_thread_copy_meter(nullptr);
    if (result != 1) return 1;
    printf("%lld\n", static_cast<long long>(bytes.load()));
    return 0;
  }
  if ((strcmp(argv[1], "copyall") == 0 || strcmp(argv[1], "moveall") == 0) && argc > 3) {
    std::string target = dos::drive_path(argv[3]);
    if (target.empty()) {
      fprintf(stderr, "%s: not under a drive\n", argv[3]);
      return 2;
    }
    return transfer_all(path, target, strcmp(argv[1], "moveall") == 0);
  }
  return 2;
}
