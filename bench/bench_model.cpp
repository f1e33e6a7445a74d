// Model benchmarks, each beside its reference:
//   CRC-32 of 256 MiB in memory: crc32_accumulate against zlib's crc32() and
//   against the one-table loop;
//   compare_dirs of two 100,000-node listings, and the one-node-at-a-time walk
//   on smaller listings (its time grows with the product of the lengths).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "crc32_paths.h"
#include "doscalls.h"
#include "model.h"

namespace {

constexpr size_t CRC_BYTES = 256u << 20;

const std::vector<unsigned char>& crc_data() {
  static std::vector<unsigned char> data = [] {
    std::vector<unsigned char> d(CRC_BYTES);
    std::mt19937_64 rng(42);
    for (size_t i = 0; i < d.size(); i += 8) {
      uint64_t v = rng();
      memcpy(&d[i], &v, 8);
    }
    return d;
  }();
  return data;
}

void BM_crc32_accumulate(benchmark::State& state) {
  const auto& d = crc_data();
  for (auto _ : state) {
    uint32_t value = 0;
    crc32_accumulate(&value, d.data(), static_cast<uint32_t>(d.size()));
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}

void BM_zlib_crc32(benchmark::State& state) {
  const auto& d = crc_data();
  for (auto _ : state) {
    uLong value = crc32(0L, Z_NULL, 0);
    value = crc32_z(value, d.data(), d.size());
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}

template <crc32_paths::Update update>
void BM_crc32_path(benchmark::State& state) {
  const auto& d = crc_data();
  for (auto _ : state) {
    uint32_t reg = update(0xFFFFFFFFu, d.data(), d.size());
    benchmark::DoNotOptimize(reg);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}

// How a listing lies: in name order with its nodes in memory in the same
// order (as a scan leaves it); in name order with the nodes scattered at random
// in memory (a worst case: every step is a trip to memory); in no order, nodes
// scattered too (the worst case of all); in no order with the nodes in memory
// in the listing's order (as a failed scan leaves it, in the directory's order).
enum Layout { SORTED = 0, SORTED_SCATTERED = 1, UNSORTED = 2, UNSORTED_IN_ORDER = 3 };
// A listing of count files named like a real folder's ("File000042.dat"). One
// file in a hundred has another CRC text in each listing.
struct Listing {
  DirRecord record{};
  Listing(size_t count, uint32_t seed, int layout) {
    std::mt19937 rng(seed);
    std::vector<FileNode*> nodes;
    for (size_t i = 0; i < count; ++i) {
      char name[32];
      snprintf(name, sizeof name, "File%06zu.dat", i);
      size_t len = strlen(name);
      auto* n = static_cast<FileNode*>(calloc(1, sizeof(FileNode) + len + 1));
      n->size = static_cast<int64_t>(i * 37 % 100000);
      uint32_t crc = static_cast<uint32_t>(i * 2654435761u) ^ (i % 100 == 0 ? seed : 0);
      snprintf(n->crc, sizeof n->crc, "%08x", crc);
      snprintf(n->date, sizeof n->date, "%02zu-03-24 12:%02zu:%02zu", i % 28 + 1, i % 60,
               i * 7 % 60);
      n->status = FileStatus::unmarked;
      n->kind = FileKind::regular;
      memcpy(n->name, name, len + 1);
      nodes.push_back(n);
    }
    if (layout == SORTED_SCATTERED) {
      // Reallocate in a random order, then link in name order.
      std::vector<size_t> order(count);
      for (size_t i = 0; i < count; ++i) order[i] = i;
      std::shuffle(order.begin(), order.end(), rng);
      std::vector<FileNode*> moved(count);
      for (size_t i : order) {
        size_t bytes = sizeof(FileNode) + strlen(nodes[i]->name) + 1;
        moved[i] = static_cast<FileNode*>(malloc(bytes));
        memcpy(moved[i], nodes[i], bytes);
      }
      for (FileNode* n : nodes) free(n);
      nodes = moved;
    } else if (layout == UNSORTED) {
      std::shuffle(nodes.begin(), nodes.end(), rng);
    } else if (layout == UNSORTED_IN_ORDER) {
      // Reallocate in the shuffled order before freeing, so memory follows the links.
      std::shuffle(nodes.begin(), nodes.end(), rng);
      std::vector<FileNode*> moved(count);
      for (size_t i = 0; i < count; ++i) {
        size_t bytes = sizeof(FileNode) + strlen(nodes[i]->name) + 1;
        moved[i] = static_cast<FileNode*>(malloc(bytes));
        memcpy(moved[i], nodes[i], bytes);
      }
      for (FileNode* n : nodes) free(n);
      nodes = moved;
    }
    FileNode** tail = &record.files;
    for (FileNode* n : nodes) {
      *tail = n;
      tail = &n->next;
    }
    *tail = nullptr;
  }
  ~Listing() { free_files(&record); }
};

// The first listing is always in name order, its nodes laid out alike.
int first_layout(int layout) {
  return layout == UNSORTED ? SORTED_SCATTERED : layout == UNSORTED_IN_ORDER ? SORTED : layout;
}

void BM_compare_dirs(benchmark::State& state) {
  size_t count = static_cast<size_t>(state.range(0));
  OptionWord flags = static_cast<OptionWord>(state.range(1));
  int layout = static_cast<int>(state.range(2));
  Listing first(count, 1, first_layout(layout)), second(count, 2, layout);
  for (auto _ : state) benchmark::DoNotOptimize(compare_dirs(&first.record, &second.record, flags));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

// The floor of any comparison: one pass along both listings at once (the two
// chains of steps overlap), reading what a comparison must read of every node.
void BM_traverse_both(benchmark::State& state) {
  size_t count = static_cast<size_t>(state.range(0));
  int layout = static_cast<int>(state.range(1));
  Listing first(count, 1, first_layout(layout)), second(count, 2, layout);
  for (auto _ : state) {
    size_t sum = 0;
    const FileNode* a = first.record.files;
    const FileNode* b = second.record.files;
    while (a || b) {
      if (a) {
        sum += a->size + a->name[0];
        a = a->next;
      }
      if (b) {
        sum += b->size + b->name[0];
        b = b->next;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
}

// The floor of a single chain of steps: one pass along one listing.
void BM_traverse_one(benchmark::State& state) {
  Listing listing(static_cast<size_t>(state.range(0)), 1, static_cast<int>(state.range(1)));
  for (auto _ : state) {
    size_t sum = 0;
    for (const FileNode* a = listing.record.files; a; a = a->next) sum += a->size + a->name[0];
    benchmark::DoNotOptimize(sum);
  }
}

// The walk as defined: for every node, from the head of the second listing.
int walk_compare(DirRecord* first, const DirRecord* second, OptionWord flags) {
  int all = 1;
  for (FileNode* a = first->files; a; a = a->next) {
    const FileNode* b = second->files;
    if (flags & COMPARE_NAME) {
      while (b && name_order(b->name, a->name) < 0) b = b->next;
    } else if (flags & COMPARE_CRC) {
      while (b && strcmp(b->crc, a->crc) != 0) b = b->next;
    } else {
      b = nullptr;
    }
    bool ok = b != nullptr;
    if (ok && (flags & COMPARE_NAME)) ok = name_order(a->name, b->name) == 0;
    if (ok && (flags & COMPARE_DATE)) ok = strcmp(a->date, b->date) == 0;
    if (ok && (flags & COMPARE_SIZE)) ok = a->size == b->size;
    if (ok && (flags & COMPARE_CRC)) ok = strcmp(a->crc, b->crc) == 0;
    a->status = ok ? FileStatus::matches : FileStatus::differs;
    if (!ok) all = 0;
  }
  first->changed = 0;
  return all;
}

void BM_walk_compare(benchmark::State& state) {
  size_t count = static_cast<size_t>(state.range(0));
  OptionWord flags = static_cast<OptionWord>(state.range(1));
  Listing first(count, 1, SORTED_SCATTERED), second(count, 2, SORTED_SCATTERED);
  for (auto _ : state) benchmark::DoNotOptimize(walk_compare(&first.record, &second.record, flags));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

// Two scans of the directory named by KELMO_BENCH_DIR, nodes as a real scan
// lays them out; skipped when it is not set.
void BM_compare_scanned(benchmark::State& state) {
  const char* host = getenv("KELMO_BENCH_DIR");
  std::string path = host ? dos::drive_path(host) : std::string();
  DirRecord first{}, second{};
  if (path.empty() || scan_dir(&first, path.c_str(), 0) != 1 ||
      scan_dir(&second, path.c_str(), 0) != 1) {
    free_files(&first);
    free_files(&second);
    state.SkipWithError("KELMO_BENCH_DIR names no directory to scan");
    return;
  }
  OptionWord flags = static_cast<OptionWord>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(compare_dirs(&first, &second, flags));
  free_files(&first);
  free_files(&second);
}

constexpr int64_t NDS = COMPARE_NAME | COMPARE_DATE | COMPARE_SIZE;
constexpr int64_t ALL = NDS | COMPARE_CRC;

}  // namespace

BENCHMARK(BM_crc32_accumulate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_zlib_crc32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_crc32_path<crc32_paths::table_update>)->Name("BM_crc32_table")
    ->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_compare_dirs)
    ->ArgNames({"n", "flags", "layout"})
    ->Args({100000, NDS, SORTED})
    ->Args({100000, NDS, SORTED_SCATTERED})
    ->Args({100000, ALL, SORTED_SCATTERED})
    ->Args({100000, COMPARE_CRC, SORTED_SCATTERED})
    ->Args({100000, COMPARE_CRC | COMPARE_SIZE, UNSORTED})
    ->Args({100000, NDS, UNSORTED})
    ->Args({100000, COMPARE_CRC | COMPARE_SIZE, UNSORTED_IN_ORDER})
    ->Args({100000, NDS, UNSORTED_IN_ORDER})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_compare_scanned)
    ->ArgNames({"flags"})
    ->Arg(NDS)
    ->Arg(COMPARE_CRC)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_traverse_both)
    ->ArgNames({"n", "layout"})
    ->Args({100000, SORTED})
    ->Args({100000, SORTED_SCATTERED})
    ->Args({100000, UNSORTED})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_traverse_one)
    ->ArgNames({"n", "layout"})
    ->Args({100000, SORTED_SCATTERED})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_walk_compare)
    ->ArgNames({"n", "flags"})
    ->Args({10000, NDS})
    ->Args({10000, COMPARE_CRC})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
