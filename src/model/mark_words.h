// What the panes say about the marks of a comparison: the reason of one
// node's mark in words, and how many files of a listing have which mark.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model.h"

inline constexpr int MARK_WORDS_SIZE = 200;

// Writes why the node carries its mark, cut to fit buffer (size bytes, always
// terminated); returns the length written. second is the listing the node's
// listing was compared with (null when it is no longer known) and flags the
// compare flags of that comparison. A differing node gives its reasons, each
// with both values where the other listing still holds the candidate, joined
// by "; " ("size 12,480 here, 12,502 there; contents differ: CRC ... vs ...");
// a matching one names what was compared ("the same on name, date and size");
// an unmarked one "not compared".
int mark_words(char* buffer, size_t size, const FileNode* node, const DirRecord* second, OptionWord flags);

// A size with a comma between thousands ("12,480"); returns the length.
int size_words(char* buffer, size_t size, int64_t value);

// The listing a listing was last compared with, found in a ring; null when
// it was never compared or that listing is gone.
const DirRecord* partner_listing(const DirRecord* ring, const DirRecord* dir);

struct MarkCounts {
  int64_t files;      // regular files of the listing
  int64_t same;       // marked matches
  int64_t differ;     // marked differs with a candidate in the other listing
  int64_t only_here;  // marked differs without a candidate
  int64_t unmarked;   // not compared, or added since the comparison
};

// Counts the regular files of a listing by their marks. A listing that has
// not been compared (empty partner) counts every file unmarked, whatever
// marks its nodes still carry. A null listing counts nothing.
void count_marks(const DirRecord* dir, MarkCounts* counts);
// "12 files: 8 the same, 3 differ, 1 only here" (a part that counts 0 is left
// out; files not compared are named too); "12 files" when nothing is marked.
int count_words(char* buffer, size_t size, const MarkCounts* counts);
