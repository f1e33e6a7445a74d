// The report on the command line: two host folders compared without a window.
#pragma once

#include <cstdio>

#include "../model/model.h"

// The words of --on, in the order of their compare_flags bits.
extern const char* const ReportOnWords[];
// What --on means when it is not given.
extern const char ReportDefaultOn[];

// How the report lists one side's folder (a drive path) into a record, with
// the results of scan_dir_watched, which lists the folder alone, or 0 when
// it left files out and has said so on stderr.
typedef int (*ReportListing)(DirRecord* dir, const char* path, OptionWord flags, WorkProgress* progress);

// The listing of --subfolders: every regular file below the folder, named by
// its path below it. A folder below that cannot be read, or a file whose path
// is too long to carry, is trouble: said on stderr, and 0.
int report_tree_listing(DirRecord* dir, const char* path, OptionWord flags, WorkProgress* progress);

// Compares the folders left and right (host paths: absolute, relative to the
// current folder, or "~/...") on the attributes named by on (a comma list of
// ReportOnWords; null for the default) and prints one line per regular file
// that is not the same on both sides: its reasons, a tab and its escaped name.
// listing lists each side; null is scan_dir_watched, and only then are files
// the listing left out (names the program cannot carry) looked for.
// Diagnostics go to stderr, named by program. Returns the exit status: 0 all
// the same, 1 some differ, 2 trouble.
int report_main(const char* program, const char* left, const char* right, const char* on,
                ReportListing listing = nullptr);

// Writes a name so that no byte of it can end the line or its field: "\\",
// tab, line feed and carriage return as "\\\\", "\\t", "\\n" and "\\r", other
// control bytes (below 0x20 and 0x7f) as "\\" and three octal digits; every
// other byte as it is.
void report_write_name(const char* name, std::FILE* out);
