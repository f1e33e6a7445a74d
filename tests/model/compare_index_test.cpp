// The comparison answers through an index over the second listing; these cases
// hold it to the plain walk on random listings, sorted or not.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "model.h"
#include "model_test_util.h"

namespace {

// The walk as the comparison is defined: for each node, the first node of the
// second listing that is not less in name (name bit, with or without CRC) or
// has the same CRC text (CRC bit alone), then the tests of the set bits.
// Each node's reason: no candidate, or the tests its candidate fails, with
// MARK_NEWER beside a failed date when this node's time is the later one.
int reference_compare(DirRecord* first, const DirRecord* second, OptionWord flags,
                      std::vector<FileStatus>& marks, std::vector<uint8_t>& whys) {
  int all = 1;
  marks.clear();
  whys.clear();
  for (const FileNode* a = first->files; a; a = a->next) {
    const FileNode* b = second->files;
    if (flags & COMPARE_NAME) {
      while (b && name_order(b->name, a->name) < 0) b = b->next;
    } else if (flags & COMPARE_CRC) {
      while (b && strcmp(b->crc, a->crc) != 0) b = b->next;
    } else {
      b = nullptr;
    }
    if (b && (flags & COMPARE_NAME) && name_order(a->name, b->name) != 0) b = nullptr;
    EXPECT_EQ(compare_candidate(a, second, flags), b) << a->name;
    uint8_t why = b ? 0 : MARK_ONLY_HERE;
    if (b && (flags & COMPARE_DATE) && strcmp(a->date, b->date) != 0) {
      why |= MARK_DATE | (a->mtime > b->mtime ? MARK_NEWER : 0);
    }
    if (b && (flags & COMPARE_SIZE) && a->size != b->size) why |= MARK_SIZE;
    if (b && (flags & COMPARE_CRC) && strcmp(a->crc, b->crc) != 0) why |= MARK_CRC;
    marks.push_back(why == 0 ? FileStatus::matches : FileStatus::differs);
    whys.push_back(why);
    if (why) all = 0;
  }
  return all;
}

struct Listing {
  DirRecord record{};
  ~Listing() { free_files(&record); }
};

void fill(Listing& l, std::mt19937& rng, size_t count, bool sorted, bool wide_names) {
  static const char* const names[] = {"a",   "A",  "ab", "AB", "aB",  "b",    "B",
                                      "ba",  "c",  "_",  "[",  "\xe9", "\xc9", "readme.txt",
                                      "README.TXT", "zz", "Zz", "a0",  "A0",   "a.b"};
  static const char* const crcs[] = {"00000000", "0000000a", "deadbeef", "DEADBEEF", "ffffffff"};
  static const char* const dates[] = {"01-02-03 04:05:06", "02/01/03 04:05:06", "Unknown date"};
  FileNode** tail = &l.record.files;
  for (size_t i = 0; i < count; ++i) {
    std::string name = names[rng() % std::size(names)];
    if (wide_names) name += std::to_string(rng() % (count + 1));
    FileNode* n = testutil::node(name.c_str(), rng() % 3, crcs[rng() % std::size(crcs)],
                                 dates[rng() % std::size(dates)]);
    n->mtime = rng() % 3;
    *tail = n;
    tail = &n->next;
  }
  if (sorted) l.record.files = list_sort(l.record.files);
}

TEST(CompareIndex, MarksEqualThePlainWalk) {
  std::mt19937 rng(1216);
  int compared = 0;
  for (int round = 0; round < 3000; ++round) {
    bool wide = round % 3 == 0;
    size_t max = round % 500 == 0 ? 2000 : 70;
    Listing first, second;
    fill(first, rng, rng() % max, rng() % 2 == 0, wide);
    fill(second, rng, rng() % max, rng() % 2 == 0, wide);
    // Every combination of the four bits, on the same pair.
    for (OptionWord flags = 0; flags < 16; ++flags) {
      std::vector<FileStatus> want;
      std::vector<uint8_t> whys;
      int want_result = reference_compare(&first.record, &second.record, flags, want, whys);
      first.record.changed = 1;
      int result = compare_dirs(&first.record, &second.record, flags);
      ASSERT_EQ(result, want_result) << "round " << round << " flags " << flags;
      EXPECT_EQ(first.record.changed, 0);
      size_t i = 0;
      for (const FileNode* n = first.record.files; n; n = n->next, ++i) {
        ASSERT_EQ(n->status, want[i]) << "round " << round << " flags " << flags << " node " << i
                                      << " " << n->name;
        ASSERT_EQ(n->why, whys[i]) << "round " << round << " flags " << flags << " node " << i;
      }
      ++compared;
    }
  }
  EXPECT_EQ(compared, 3000 * 16);
}

// Two listings of one folder taken at different times: long, mostly the same
// names in the same order, with runs of names that only one of them has (the
// comparison goes along both at once and must not lose its place when one
// runs far ahead of the other), a little local disorder, and names that
// differ only in case or only after their first 16 bytes.
TEST(CompareIndex, ListingsOfOneFolderInStep) {
  struct Shape {
    const char* what;
    size_t count;
    size_t run_only_first;   // names only the first listing has, in one run
    size_t run_only_second;  // names only the second listing has, in one run
    bool shuffle_some;       // some neighbours swapped in the second listing
  };
  const Shape shapes[] = {
      {"same names", 1500, 0, 0, false},
      {"second listing far ahead", 1500, 0, 400, false},
      {"first listing far ahead", 1500, 400, 0, false},
      {"both with runs, disorder", 3000, 150, 300, true},
      {"short run in the second", 1500, 0, 20, true},
  };
  static const char* const crcs[] = {"00000000", "1234abcd", "1234ABCD"};
  std::mt19937 rng(77);
  for (const Shape& shape : shapes) {
    for (int round = 0; round < 4; ++round) {
      Listing first, second;
      FileNode** tail_a = &first.record.files;
      FileNode** tail_b = &second.record.files;
      size_t run_a = rng() % shape.count, run_b = rng() % shape.count;
      auto append = [&](FileNode**& tail, const std::string& name) {
        FileNode* n = testutil::node(name.c_str(), rng() % 2, crcs[rng() % 3],
                                     rng() % 8 ? "01-02-03 04:05:06" : "02-02-03 04:05:06");
        *tail = n;
        tail = &n->next;
      };
      for (size_t i = 0; i < shape.count; ++i) {
        char name[64];
        // Long names share their first 16 bytes and differ after them.
        snprintf(name, sizeof name, i % 5 ? "file%06zu.dat" : "a-long-common-prefix-%06zu", i);
        std::string upper = name;
        for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        if (i == run_a) {
          for (size_t r = 0; r < shape.run_only_first; ++r) append(tail_a, std::string(name) + "-a" + std::to_string(r));
        }
        if (i == run_b) {
          for (size_t r = 0; r < shape.run_only_second; ++r) append(tail_b, std::string(name) + "-b" + std::to_string(r));
        }
        if (rng() % 20) append(tail_a, name);
        if (rng() % 20) append(tail_b, rng() % 10 ? std::string(name) : upper);
      }
      first.record.files = list_sort(first.record.files);
      second.record.files = list_sort(second.record.files);
      if (shape.shuffle_some) {
        for (FileNode** link = &second.record.files; *link && (*link)->next;
             link = &(*link)->next) {
          if (rng() % 10) continue;
          FileNode* x = *link;
          FileNode* y = x->next;
          x->next = y->next;
          y->next = x;
          *link = y;
        }
      }
      for (OptionWord flags = 1; flags < 16; ++flags) {
        std::vector<FileStatus> want;
        std::vector<uint8_t> whys;
        int want_result = reference_compare(&first.record, &second.record, flags, want, whys);
        ASSERT_EQ(compare_dirs(&first.record, &second.record, flags), want_result)
            << shape.what << " round " << round << " flags " << flags;
        size_t i = 0;
        for (const FileNode* n = first.record.files; n; n = n->next, ++i) {
          ASSERT_EQ(n->status, want[i]) << shape.what << " round " << round << " flags " << flags
                                        << " node " << i << " " << n->name;
          ASSERT_EQ(n->why, whys[i]) << shape.what << " round " << round << " flags " << flags;
        }
      }
    }
  }
}

// A listing compared with itself, and with a copy in reversed order.
TEST(CompareIndex, SelfAndReversedCopy) {
  std::mt19937 rng(5);
  Listing first, reversed;
  fill(first, rng, 500, true, true);
  for (const FileNode* n = first.record.files; n; n = n->next) {
    FileNode* copy = testutil::node(n->name, n->size, n->crc, n->date);
    copy->next = reversed.record.files;
    reversed.record.files = copy;
  }
  for (OptionWord flags : {COMPARE_NAME | COMPARE_DATE | COMPARE_SIZE, COMPARE_CRC,
                           COMPARE_NAME | COMPARE_CRC}) {
    std::vector<FileStatus> want;
    std::vector<uint8_t> whys;
    EXPECT_EQ(compare_dirs(&first.record, &first.record, flags),
              reference_compare(&first.record, &first.record, flags, want, whys));
    int want_result = reference_compare(&first.record, &reversed.record, flags, want, whys);
    EXPECT_EQ(compare_dirs(&first.record, &reversed.record, flags), want_result);
    size_t i = 0;
    for (const FileNode* n = first.record.files; n; n = n->next, ++i) {
      ASSERT_EQ(n->status, want[i]) << "flags " << flags << " node " << i;
      ASSERT_EQ(n->why, whys[i]) << "flags " << flags << " node " << i;
    }
  }
}

}  // namespace
