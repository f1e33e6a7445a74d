// Runs one model operation on a host path, for timing from the command line:
//   kelmo_bench_tool crc FILE        file_crc of FILE, prints the CRC
//   kelmo_bench_tool scan DIR [crc] [subfolders]
//                                    scan_dir of DIR (with subfolders its
//                                    tree listing), prints the node count
//   kelmo_bench_tool treemem DIR     the tree listing of DIR; prints the heap
//                                    bytes it holds per file beyond the name
//   kelmo_bench_tool maketree DIR FILES FOLDERS
//                                    makes DIR with FILES empty files spread
//                                    over FOLDERS folders two levels deep
//                                    (DIR/d000/e00/file0000000)
//   kelmo_bench_tool compare DIR1 DIR2 crc [subfolders]
//                                    both scans with CRCs (with subfolders both
//                                    tree listings), then compare_dirs of DIR1
//                                    against DIR2 on CRC and size; prints how
//                                    many files of DIR1 differ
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
//   kelmo_bench_tool reread DIR FILE RUNS
//                                    scan of DIR with CRCs, then RUNS times: 4 KiB
//                                    of FILE rewritten and DIR read again taking
//                                    the other CRCs over; prints the medians of
//                                    the first scan and of the re-reads, wall and
//                                    processor seconds
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <random>
#include <thread>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <malloc.h>
#include <string>

#include "doscalls.h"
#include "model.h"
#include "tree_scan.h"

namespace {

double process_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

int reread(const std::string& path, const char* file, int runs) {
  DirRecord earlier{};
  double wall = wall_seconds(), cpu = process_seconds();
  if (scan_dir(&earlier, path.c_str(), COMPARE_CRC) != 1) return 1;
  printf("%.6f %.6f\n", wall_seconds() - wall, process_seconds() - cpu);
  std::vector<double> walls, cpus;
  std::mt19937 rng(std::random_device{}());
  for (int i = 0; i < runs; ++i) {
    // The change lands on a later clock tick than the earlier reading.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    unsigned char bytes[4096];
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(rng());
    const int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes)) return 1;
    close(fd);
    DirRecord fresh{};
    wall = wall_seconds();
    cpu = process_seconds();
    if (scan_dir_reusing(&fresh, path.c_str(), COMPARE_CRC, nullptr, &earlier) != 1) return 1;
    walls.push_back(wall_seconds() - wall);
    cpus.push_back(process_seconds() - cpu);
    free_files(&earlier);
    earlier.files = fresh.files;
  }
  printf("%.6f %.6f\n", median(walls), median(cpus));
  free_files(&earlier);
  return 0;
}

}  // namespace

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
    // Which file was chosen, as the popup notes it before the work starts.
    DOSSTAT st{};
    if (DosStatNoFollow(from.c_str(), &st) != NO_ERROR) continue;
    const FileIdentity chosen{st.dev, st.ino};
    int r = move ? file_batch_move(batch, from.c_str(), to.c_str(), 0, tag, &chosen)
                 : file_batch_copy(batch, from.c_str(), to.c_str(), 0, tag, &chosen);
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

// Every folder is made first, then the files, one folder after another in
// turn, as the section's earlier maker did: each folder's files are not made
// in one run.
int make_tree(const char* dir, long files, long folders) {
  if (folders < 1 || mkdir(dir, 0755) != 0) {
    perror(dir);
    return 1;
  }
  std::vector<int> fds;
  for (long f = 0; f < folders; ++f) {
    char path[4096];
    snprintf(path, sizeof path, "%s/d%03ld", dir, f / 100);
    if (f % 100 == 0 && mkdir(path, 0755) != 0) {
      perror(path);
      return 1;
    }
    snprintf(path, sizeof path, "%s/d%03ld/e%02ld", dir, f / 100, f % 100);
    const int fd = mkdir(path, 0755) == 0 ? open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (fd < 0) {
      perror(path);
      return 1;
    }
    fds.push_back(fd);
  }
  int result = 0;
  for (long i = 0; i < files && result == 0; ++i) {
    char name[32];
    snprintf(name, sizeof name, "file%07ld", i);
    const int fd = openat(fds[static_cast<size_t>(i % folders)], name, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) {
      perror(name);  // tmpfs may run out of inodes
      result = 1;
    } else {
      close(fd);
    }
  }
  for (int fd : fds) close(fd);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && strcmp(argv[1], "maketree") == 0) return make_tree(argv[2], atol(argv[3]), atol(argv[4]));
  if (argc < 3) {
    fprintf(stderr,
            "usage: %s crc FILE | scan DIR [crc] | compare DIR1 DIR2 crc [subfolders] | copy FILE TARGET | reread DIR FILE RUNS |"
            " copyall DIR TARGET | moveall DIR TARGET\n",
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
    OptionWord flags = 0;
    for (int i = 3; i < argc; ++i) {
      if (strcmp(argv[i], "crc") == 0) flags |= COMPARE_CRC;
      if (strcmp(argv[i], "subfolders") == 0) flags |= LIST_SUBFOLDERS;
    }
    DirRecord dir{};
    const int scanned = (flags & LIST_SUBFOLDERS) ? scan_tree(&dir, path.c_str(), flags, nullptr, nullptr)
                                                  : scan_dir(&dir, path.c_str(), flags);
    if (scanned != 1) return 1;
    size_t count = 0;
    for (const FileNode* n = dir.files; n; n = n->next) ++count;
    printf("%zu\n", count);
    free_files(&dir);
    return 0;
  }
  if (strcmp(argv[1], "treemem") == 0) {
    const size_t before = mallinfo2().uordblks;
    DirRecord dir{};
    if (scan_tree(&dir, path.c_str(), 0, nullptr, nullptr) != 1) return 1;
    const size_t after = mallinfo2().uordblks;
    size_t count = 0, names = 0;
    for (const FileNode* n = dir.files; n; n = n->next) {
      ++count;
      names += strlen(n->name) + 1;
    }
    printf("%.1f\n", count ? (static_cast<double>(after - before) - static_cast<double>(names)) / count : 0.0);
    free_files(&dir);
    return 0;
  }
  if (strcmp(argv[1], "compare") == 0 && argc > 4 && strcmp(argv[4], "crc") == 0) {
    std::string other = dos::drive_path(argv[3]);
    if (other.empty()) {
      fprintf(stderr, "%s: not under a drive\n", argv[3]);
      return 2;
    }
    const bool trees = argc > 5 && strcmp(argv[5], "subfolders") == 0;
    auto scan = [trees](DirRecord* dir, const std::string& at) {
      return trees ? scan_tree(dir, at.c_str(), COMPARE_CRC | LIST_SUBFOLDERS, nullptr, nullptr)
                   : scan_dir(dir, at.c_str(), COMPARE_CRC);
    };
    DirRecord first{}, second{};
    if (scan(&first, path) != 1 || scan(&second, other) != 1) return 1;
    compare_dirs(&first, &second, COMPARE_CRC | COMPARE_SIZE);
    size_t differ = 0;
    for (const FileNode* n = first.files; n; n = n->next) differ += n->status == FileStatus::differs;
    printf("%zu\n", differ);
    free_files(&first);
    free_files(&second);
    return 0;
  }
  if (strcmp(argv[1], "reread") == 0 && argc > 4) return reread(path, argv[3], atoi(argv[4]));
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
