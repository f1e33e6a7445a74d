// The report on the command line: both folders are listed and compared as the
// panes list and compare them (each side against the other), and every regular
// file that is not the same is printed as "reasons<TAB>name". No window, no
// display and no profile are involved.
#include "report.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "../model/model.h"
#include "../model/tree_scan.h"
#include "../options/option_parser.h"
#include "../platform/dos/doscalls.h"

const char* const ReportOnWords[] = {"name", "date", "size", "crc", nullptr};
const char ReportDefaultOn[] = "name,date,size";

namespace {

static_assert(COMPARE_NAME == 1 << 0 && COMPARE_DATE == 1 << 1 && COMPARE_SIZE == 1 << 2 &&
              COMPARE_CRC == 1 << 3);

const int STATUS_SAME = 0;
const int STATUS_DIFFER = 1;
const int STATUS_TROUBLE = 2;

// The reasons of a line, in the order they are printed.
const uint8_t REASON_LEFT_ONLY = 0x01;
const uint8_t REASON_RIGHT_ONLY = 0x02;
const uint8_t REASON_DATE = 0x04;
const uint8_t REASON_SIZE = 0x08;
const uint8_t REASON_CONTENTS = 0x10;
const char* const ReasonWords[] = {"left-only", "right-only", "date", "size", "contents"};

struct Side {
  const char* text;  // as given on the command line
  std::string host;  // absolute host path of the text
  char drive[FOLDER_TEXT_SIZE];
  char shown[FOLDER_TEXT_SIZE];
  DirRecord* dir;
};

struct Line {
  const char* name;
  uint8_t reasons;
};

// The listing's callback has only the drive path; its trouble is said with
// the program's name and the folder as given, for the side being listed.
struct Voice {
  const char* program;
  const char* text;
};
Voice ListingVoice = {"kelmo", ""};

void say(const char* program, const char* what, const char* text) {
  std::fprintf(stderr, "%s: ", program);
  report_write_name(text, stderr);
  std::fprintf(stderr, ": %s\n", what);
}

// The text as an absolute host path: a shell leaves "~" alone when quoted,
// and a relative path is relative to the folder the report was started in.
int absolute_host_path(const char* text, std::string* out) {
  if (text[0] == '/') {
    *out = text;
    return 1;
  }
  if (text[0] == '~' && (text[1] == '\0' || text[1] == '/')) {
    const char* home = getenv("HOME");
    if (!home || home[0] != '/') return -1;
    *out = std::string(home) + (text + 1);
    return 1;
  }
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return -1;
  *out = std::string(cwd) + "/" + text;
  return 1;
}

// Resolves a side's text to the folder the program names it by. 1, or -1
// after saying why.
int resolve_side(const char* program, Side* side) {
  if (side->text[0] == '\0') {
    say(program, "no folder named", "\"\"");
    return -1;
  }
  struct stat st;
  if (stat(side->host.c_str(), &st) != 0) {
    say(program, strerror(errno), side->text);
    return -1;
  }
  if (!S_ISDIR(st.st_mode)) {
    say(program, "not a folder", side->text);
    return -1;
  }
  // ".." after a link leads where the system says, as for diff, and the
  // folder listed is the one looked at for files left out.
  char* real = realpath(side->host.c_str(), nullptr);
  if (!real) {
    say(program, strerror(errno), side->text);
    return -1;
  }
  side->host = real;
  free(real);
  // The program names a folder by at most FULL_PATH_MAX characters; a longer
  // text is refused rather than cut, as a cut path could name another folder.
  const std::string as_drive = dos::drive_path(side->host);
  if (side->host.size() >= FOLDER_TEXT_SIZE || as_drive.size() > FULL_PATH_MAX) {
    char what[64];
    std::snprintf(what, sizeof what, "path longer than the %d characters a folder may have", FULL_PATH_MAX);
    say(program, what, side->text);
    return -1;
  }
  if (as_drive.empty()) {
    say(program, "the program cannot name this folder (a name in it holds a backslash)", side->text);
    return -1;
  }
  const PathSlot no_slot{};
  if (folder_of_text(side->host.c_str(), &no_slot, side->drive, side->shown) != 1) {
    say(program, "cannot be entered", side->text);
    return -1;
  }
  return 1;
}

void show_progress(const char* program, const char* text, WorkProgress* progress) {
  const long long files = progress->files_total.load(std::memory_order_relaxed);
  if (files == 0) {
    std::fprintf(stderr, "\r\033[K%s: listing %s: %lld entries", program, text,
                 static_cast<long long>(progress->entries_listed.load(std::memory_order_relaxed)));
  } else {
    const long long mib = 1024 * 1024;
    // Bytes read can pass the listed sizes (files that grew are read again),
    // so only the bytes read are told.
    std::fprintf(stderr, "\r\033[K%s: reading %s: %lld of %lld files, %lld MiB read", program, text,
                 static_cast<long long>(progress->files_done.load(std::memory_order_relaxed)), files,
                 static_cast<long long>(progress->bytes_done.load(std::memory_order_relaxed)) / mib);
  }
  std::fflush(stderr);
}

// Lists a folder. On a terminal the listing runs on a worker while this
// thread tells stderr how far it got; otherwise it runs here.
int list_folder(const char* program, const Side* side, ReportListing listing, OptionWord flags,
                WorkProgress* progress) {
  if (!isatty(STDERR_FILENO)) return listing(side->dir, side->drive, flags, progress);
  std::atomic<int> result{-1};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    const std::thread::id before = dos::take_services();
    result.store(listing(side->dir, side->drive, flags, progress));
    dos::give_back_services(before);
    done.store(true);
  });
  auto shown_at = std::chrono::steady_clock::now();
  bool shown = false;
  while (!done.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto now = std::chrono::steady_clock::now();
    // Quick listings say nothing; a long one is told five times a second.
    if (now - shown_at >= std::chrono::milliseconds(200)) {
      show_progress(program, side->text, progress);
      shown_at = now;
      shown = true;
    }
  }
  worker.join();
  if (shown) std::fputs("\r\033[K", stderr);
  return result.load();
}

int by_bytes(const void* a, const void* b) {
  return strcmp(*static_cast<const char* const*>(a), *static_cast<const char* const*>(b));
}

// Regular files of the folder that the listing does not hold: names the
// program cannot carry are skipped by its search, and a report that left them
// out would call the folders the same. Each is named on stderr; 1 when there
// was none, -1 otherwise.
int check_all_listed(const char* program, const Side* side) {
  size_t count = 0;
  for (const FileNode* n = side->dir->files; n; n = n->next) ++count;
  const char** names = static_cast<const char**>(calloc(count + 1, sizeof(const char*)));
  DIR* folder = opendir(side->host.c_str());
  if (!names || !folder) {
    free(names);
    if (folder) closedir(folder);
    say(program, "cannot be read", side->text);
    return -1;
  }
  size_t i = 0;
  for (const FileNode* n = side->dir->files; n; n = n->next) names[i++] = n->name;
  qsort(names, count, sizeof names[0], by_bytes);
  int result = 1;
  while (const dirent* entry = readdir(folder)) {
    const char* name = entry->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    if (bsearch(&name, names, count, sizeof names[0], by_bytes)) continue;
    struct stat st;
    if (fstatat(dirfd(folder), name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    std::fprintf(stderr, "%s: ", program);
    report_write_name(side->text, stderr);
    std::fputs(": not compared: the program cannot name the file ", stderr);
    report_write_name(name, stderr);
    std::fputc('\n', stderr);
    result = -1;
  }
  closedir(folder);
  free(names);
  return result;
}

// Lists one side's folder into a new record. 1; 0 when some of its files were
// left out of the listing; -1 when it cannot be read. Each says why.
int list_side(const char* program, Side* side, ReportListing listing, OptionWord flags) {
  side->dir = static_cast<DirRecord*>(calloc(1, sizeof(DirRecord)));
  if (!side->dir) {
    say(program, "out of memory", side->text);
    return -1;
  }
  std::snprintf(side->dir->path, sizeof side->dir->path, "%s", side->drive);
  WorkProgress progress;
  ListingVoice = Voice{program, side->text};
  const int listed = list_folder(program, side, listing ? listing : scan_dir_watched, flags, &progress);
  // A tree that left files out has said so, and the folder itself was read.
  // Its files could still be printed, but a file below a folder that one side
  // could not read would be called only on the other side.
  if (listing && listed == 0) return -1;
  if (listed != 1 && !(listed == -1 && progress.listed_empty.load())) {
    say(program, "cannot be read", side->text);
    return -1;
  }
  // The check looks at the folder alone; a tree's names hold "/".
  if (listing) return 1;
  return check_all_listed(program, side) == 1 ? 1 : 0;
}

uint8_t reasons_of(const FileNode* node, bool left) {
  if (node->why & MARK_ONLY_HERE) return left ? REASON_LEFT_ONLY : REASON_RIGHT_ONLY;
  uint8_t reasons = 0;
  if (node->why & MARK_DATE) reasons |= REASON_DATE;
  if (node->why & MARK_SIZE) reasons |= REASON_SIZE;
  if (node->why & MARK_CRC) reasons |= REASON_CONTENTS;
  return reasons;
}

int line_order(const void* a, const void* b) {
  const Line* x = static_cast<const Line*>(a);
  const Line* y = static_cast<const Line*>(b);
  const int by_name = name_order(x->name, y->name);
  return by_name != 0 ? by_name : strcmp(x->name, y->name);
}

size_t collect(const DirRecord* dir, bool left, Line* lines, size_t at) {
  for (const FileNode* n = dir->files; n; n = n->next) {
    if (n->kind != FileKind::regular || n->status != FileStatus::differs) continue;
    lines[at].name = n->name;
    lines[at].reasons = reasons_of(n, left);
    ++at;
  }
  return at;
}

// Prints the lines of both sides in name order; a name listed on both sides
// gets one line with the reasons of both. Returns the number printed, or -1.
long print_lines(const DirRecord* left, const DirRecord* right) {
  size_t count = 0;
  for (const DirRecord* dir : {left, right}) {
    for (const FileNode* n = dir->files; n; n = n->next) ++count;
  }
  Line* lines = static_cast<Line*>(calloc(count + 1, sizeof(Line)));
  if (!lines) return -1;
  count = collect(right, false, lines, collect(left, true, lines, 0));
  qsort(lines, count, sizeof lines[0], line_order);
  long printed = 0;
  for (size_t i = 0; i < count;) {
    uint8_t reasons = lines[i].reasons;
    size_t next = i + 1;
    while (next < count && strcmp(lines[next].name, lines[i].name) == 0) reasons |= lines[next++].reasons;
    const char* comma = "";
    for (int r = 0; r < 5; ++r) {
      if (reasons & (1 << r)) {
        std::fputs(comma, stdout);
        std::fputs(ReasonWords[r], stdout);
        comma = ",";
      }
    }
    std::fputc('\t', stdout);
    report_write_name(lines[i].name, stdout);
    std::fputc('\n', stdout);
    ++printed;
    i = next;
  }
  free(lines);
  return printed;
}

void free_side(Side* side) {
  if (!side->dir) return;
  free_files(side->dir);
  free(side->dir);
  side->dir = nullptr;
}

}  // namespace

void report_write_name(const char* name, std::FILE* out) {
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(name); *c; ++c) {
    switch (*c) {
      case '\\': std::fputs("\\\\", out); break;
      case '\t': std::fputs("\\t", out); break;
      case '\n': std::fputs("\\n", out); break;
      case '\r': std::fputs("\\r", out); break;
      default:
        if (*c < 0x20 || *c == 0x7f) {
          std::fprintf(out, "\\%03o", *c);
        } else {
          std::fputc(*c, out);
        }
    }
  }
}

int report_tree_listing(DirRecord* dir, const char* path, OptionWord flags, WorkProgress* progress) {
  TreeTrouble trouble{};
  const int listed = scan_tree(dir, path, flags, progress, &trouble);
  // A tree whose only files lie where they cannot be compared lists empty:
  // that is trouble too, not a folder without files.
  const bool empty = listed == -1 && progress && progress->listed_empty.load();
  if (listed != 1 && !empty) return listed;
  if (trouble.unreadable > 0) {
    std::fprintf(stderr, "%s: %lld folder(s) below ", ListingVoice.program, static_cast<long long>(trouble.unreadable));
    report_write_name(ListingVoice.text, stderr);
    std::fputs(" cannot be read, the first: ", stderr);
    report_write_name(trouble.folder, stderr);
    std::fprintf(stderr, " (error %u)\n", static_cast<unsigned>(trouble.error));
  }
  if (trouble.too_long > 0) {
    std::fprintf(stderr, "%s: %lld file(s) below ", ListingVoice.program, static_cast<long long>(trouble.too_long));
    report_write_name(ListingVoice.text, stderr);
    std::fputs(" have a path too long to compare, the first: ", stderr);
    report_write_name(trouble.too_long_name, stderr);
    std::fputc('\n', stderr);
  }
  if (trouble.unreadable == 0 && trouble.too_long == 0) return listed;
  return 0;
}

int report_main(const char* program, const char* left, const char* right, const char* on,
                ReportListing listing) {
  uint32_t flags = 0;
  const char* bad = nullptr;
  int bad_length = 0;
  if (option_parser_words(on ? on : ReportDefaultOn, ReportOnWords, &flags, &bad, &bad_length) != 1) {
    std::fprintf(stderr, "%s: --on: \"%.*s\" is none of name, date, size, crc\n", program, bad_length, bad);
    return STATUS_TROUBLE;
  }
  // Without a name or contents the comparison finds no partner for any file.
  if (!(flags & (COMPARE_NAME | COMPARE_CRC))) {
    std::fprintf(stderr, "%s: --on: name or crc is needed to pair the files of the two folders\n", program);
    return STATUS_TROUBLE;
  }
  Side sides[2] = {{left, {}, {}, {}, nullptr}, {right, {}, {}, {}, nullptr}};
  // Both texts are made full first: resolving a folder makes it current.
  for (Side& side : sides) {
    if (side.text[0] != '\0' && absolute_host_path(side.text, &side.host) != 1) {
      say(program, "cannot be made a full path", side.text);
      return STATUS_TROUBLE;
    }
  }
  for (Side& side : sides) {
    if (resolve_side(program, &side) != 1) return STATUS_TROUBLE;
  }
  // A file the program cannot name still lets the rest be compared, but the
  // folders can then not be called the same.
  bool left_out = false;
  for (Side& side : sides) {
    const int listed = list_side(program, &side, listing, flags);
    if (listed < 0) {
      free_side(&sides[0]);
      free_side(&sides[1]);
      return STATUS_TROUBLE;
    }
    if (listed == 0) left_out = true;
  }
  compare_dirs(sides[0].dir, sides[1].dir, flags);
  compare_dirs(sides[1].dir, sides[0].dir, flags);
  const long printed = print_lines(sides[0].dir, sides[1].dir);
  free_side(&sides[0]);
  free_side(&sides[1]);
  if (printed < 0) {
    std::fprintf(stderr, "%s: out of memory\n", program);
    return STATUS_TROUBLE;
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "%s: cannot write the report: %s\n", program, strerror(errno));
    return STATUS_TROUBLE;
  }
  if (left_out) return STATUS_TROUBLE;
  return printed > 0 ? STATUS_DIFFER : STATUS_SAME;
}
