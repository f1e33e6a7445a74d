// Tree listings: with "with subfolders" on, a listing holds every file below
// its folder, named by its path below the folder with "/" between the parts.
// The comparison is the same as for one folder: it compares these names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model.h"

struct CrcJob;
struct DOSSTAT;

// What a tree listing could not take in, for the note the window shows.
struct TreeTrouble {
  int64_t unreadable;  // folders below that could not be read
  // The first of them in name order, its path below the top, and why.
  char folder[FULL_PATH_MAX + 1];
  uint32_t error;
  // Files left out because their full path would be longer than FULL_PATH_MAX:
  // no action could name them; the first in name order, cut to fit.
  int64_t too_long;
  char too_long_name[FULL_PATH_MAX + 1];
};

// scan_dir_watched for a whole tree. path is the top folder's drive path.
// Results as scan_dir_watched: 1; -1 when the top folder cannot be read, or
// when it holds no file at all (listed_empty set then); WORK_CANCELLED with
// the record as before the call. Folders below that cannot be read are left
// out and counted in trouble (may be null); the rest is listed. The progress
// counts files in entries_listed and names the folder being read with the
// number of folders read so far. earlier (may be null): a listing of the same
// tree whose CRCs are taken over for files unchanged since they were read.
int scan_tree(DirRecord* dir, const char* path, OptionWord flags, WorkProgress* progress,
              TreeTrouble* trouble, const DirRecord* earlier = nullptr);

// Length of a tree name's folder part, its final "/" included; 0 at the top.
size_t tree_folder_length(const char* name);

// The node of exactly this name (letter case too) taken out and freed: 1, else 0.
int remove_named_file(DirRecord* dir, const char* name);

// Defined with the folder scan: a node made as a scan makes it, and add_file
// with the node's name given (a tree name) rather than taken from the path.
FileNode* make_listing_node(const char* name, const DOSSTAT& st, const CrcJob* read);
FileNode* add_file_named(DirRecord* dir, const char* path, const char* name, OptionWord flags);
// The CRCs of the jobs' files (names below the folder path), each taken from
// earlier where that listing holds it for the file as it is now, else read.
int read_crcs_reusing(const char* path, CrcJob* jobs, size_t count, WorkProgress* progress,
                      const DirRecord* earlier);
