// The differences inside a file: the line comparison is Debian's dtl (an
// O(NP) diff), given lines as numbers so that it compares integers; this
// file reads the files, tells text from the rest and pairs the lines.
#include "file_diff.h"

#include <dtl/dtl.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "../platform/dos/dir_files.h"

namespace {

// What the line comparison may still spend. Once spent or cancelled, every
// pair of lines compares equal, so dtl runs straight to its end; its result
// is then thrown away.
struct Budget {
  uint64_t left;
  const std::atomic<bool>* cancel;
  bool spent;
  bool cancelled;
};

class BudgetCompare : public dtl::Compare<int32_t> {
 public:
  BudgetCompare() = default;
  explicit BudgetCompare(Budget* budget) : budget_(budget) {}
  bool impl(const int32_t& a, const int32_t& b) const override {
    Budget* g = budget_;
    if (g->spent) return true;
    if (g->left == 0) {
      g->spent = true;
      return true;
    }
    --g->left;
    if ((g->left & 0xFFFF) == 0 && g->cancel && g->cancel->load(std::memory_order_relaxed)) {
      g->spent = g->cancelled = true;
      return true;
    }
    return a == b;
  }

 private:
  Budget* budget_ = nullptr;
};

bool cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

// A continuation byte: 10xxxxxx.
bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

int64_t first_difference(const char* a, size_t an, const char* b, size_t bn) {
  const size_t n = std::min(an, bn);
  const size_t chunk = 4096;
  for (size_t at = 0; at < n; at += chunk) {
    const size_t len = std::min(chunk, n - at);
    if (memcmp(a + at, b + at, len) == 0) continue;
    for (size_t i = at; i < at + len; ++i) {
      if (a[i] != b[i]) return static_cast<int64_t>(i);
    }
  }
  return an == bn ? -1 : static_cast<int64_t>(n);
}

// The lines of a text; the line ends are kept apart from the text shown.
bool split_lines(const char* text, size_t size, size_t max_lines, std::vector<DiffLine>* lines) {
  size_t start = 0;
  while (start < size) {
    if (lines->size() >= max_lines) return false;
    const void* nl = memchr(text + start, '\n', size - start);
    DiffLine line{};
    line.offset = start;
    if (!nl) {
      line.length = static_cast<uint32_t>(size - start);
      line.end = DIFF_EOL_NONE;
      start = size;
    } else {
      size_t end = static_cast<size_t>(static_cast<const char*>(nl) - text);
      const bool cr = end > start && text[end - 1] == '\r';
      line.length = static_cast<uint32_t>(end - start - (cr ? 1 : 0));
      line.end = cr ? DIFF_EOL_CRLF : DIFF_EOL_LF;
      start = end + 1;
    }
    lines->push_back(line);
  }
  return true;
}

// The whole line as it was, its end included: lines that differ only in how
// they end are different lines.
std::string_view whole(const char* text, const DiffLine& line) {
  size_t extra = line.end == DIFF_EOL_CRLF ? 2 : line.end == DIFF_EOL_LF ? 1 : 0;
  return std::string_view(text + line.offset, line.length + extra);
}

struct RowBuilder {
  std::vector<DiffRow> rows;
  std::vector<size_t> changes;
  std::vector<int32_t> removed;
  std::vector<int32_t> added;

  void same(int32_t l, int32_t r) {
    flush();
    rows.push_back(DiffRow{l, r, DIFF_SAME});
  }
  // A run of removed and added lines pairs up line by line as changed lines;
  // what is left over stands alone.
  void flush() {
    if (removed.empty() && added.empty()) return;
    changes.push_back(rows.size());
    const size_t n = std::max(removed.size(), added.size());
    for (size_t i = 0; i < n; ++i) {
      const bool l = i < removed.size();
      const bool r = i < added.size();
      rows.push_back(DiffRow{l ? removed[i] : -1, r ? added[i] : -1,
                             static_cast<uint8_t>(l && r ? DIFF_CHANGED : l ? DIFF_REMOVED : DIFF_ADDED)});
    }
    removed.clear();
    added.clear();
  }
};

template <class T>
bool to_plain(const std::vector<T>& from, T** to, size_t* count) {
  *count = from.size();
  *to = nullptr;
  if (from.empty()) return true;
  *to = static_cast<T*>(malloc(from.size() * sizeof(T)));
  if (!*to) return false;
  memcpy(*to, from.data(), from.size() * sizeof(T));
  return true;
}

void to_bytes_view(FileDiff* out, uint8_t reason) {
  out->view = DIFF_VIEW_BYTES;
  out->reason = reason;
  for (int s = 0; s < 2; ++s) {
    free(out->text[s]);
    out->text[s] = nullptr;
  }
}

// Whether the diff would surely cost more than the budget. Its work grows
// with P (D = M + N - 2 * LCS, P = (D - (N - M)) / 2 for M <= N) times the
// lengths; the lines of one side that the other lacks can never be common,
// which bounds the LCS from above and so P from below, at the cost of a count.
bool hopeless(const std::vector<int32_t>& a, const std::vector<int32_t>& b, size_t distinct, uint64_t budget) {
  std::vector<uint32_t> in_b(distinct, 0);
  for (int32_t id : b) ++in_b[static_cast<size_t>(id)];
  uint64_t lcs_at_most = 0;
  for (int32_t id : a) {
    if (in_b[static_cast<size_t>(id)] > 0) {
      --in_b[static_cast<size_t>(id)];
      ++lcs_at_most;
    }
  }
  const uint64_t shorter = std::min(a.size(), b.size());
  const uint64_t delta = std::max(a.size(), b.size()) - shorter;
  const uint64_t p = shorter - lcs_at_most;
  return static_cast<double>(p) * static_cast<double>(delta + p + 1) > static_cast<double>(budget);
}

// The line comparison of two texts whose buffers out already owns.
int diff_lines(const DiffLimits& limits, const std::atomic<bool>* cancel, FileDiff* out) {
  std::vector<DiffLine> lines[2];
  for (int s = 0; s < 2; ++s) {
    if (!split_lines(out->text[s], static_cast<size_t>(out->size[s]), limits.max_lines, &lines[s])) {
      to_bytes_view(out, DIFF_TOO_LARGE);
      return 1;
    }
  }
  // Lines become numbers: equal lines, equal numbers.
  std::unordered_map<std::string_view, int32_t> numbers;
  std::vector<int32_t> ids[2];
  for (int s = 0; s < 2; ++s) {
    ids[s].reserve(lines[s].size());
    for (const DiffLine& line : lines[s]) {
      auto [it, fresh] = numbers.try_emplace(whole(out->text[s], line), static_cast<int32_t>(numbers.size()));
      ids[s].push_back(it->second);
    }
  }
  const size_t m = ids[0].size();
  const size_t n = ids[1].size();
  // The common head and tail need no diff.
  size_t head = 0;
  while (head < m && head < n && ids[0][head] == ids[1][head]) ++head;
  size_t tail = 0;
  while (tail < m - head && tail < n - head && ids[0][m - 1 - tail] == ids[1][n - 1 - tail]) ++tail;

  RowBuilder rows;
  for (size_t i = 0; i < head; ++i) rows.same(static_cast<int32_t>(i), static_cast<int32_t>(i));
  const std::vector<int32_t> a(ids[0].begin() + static_cast<ptrdiff_t>(head), ids[0].end() - static_cast<ptrdiff_t>(tail));
  const std::vector<int32_t> b(ids[1].begin() + static_cast<ptrdiff_t>(head), ids[1].end() - static_cast<ptrdiff_t>(tail));
  if (a.empty() || b.empty()) {
    for (size_t i = 0; i < a.size(); ++i) rows.removed.push_back(static_cast<int32_t>(head + i));
    for (size_t i = 0; i < b.size(); ++i) rows.added.push_back(static_cast<int32_t>(head + i));
  } else if (hopeless(a, b, numbers.size(), limits.max_comparisons)) {
    to_bytes_view(out, DIFF_TOO_DIFFERENT);
    return 1;
  } else {
    Budget budget{limits.max_comparisons, cancel, false, false};
    dtl::Diff<int32_t, std::vector<int32_t>, BudgetCompare> diff(a, b, BudgetCompare(&budget));
    // Past a million pairs dtl keeps its path's memory bounded.
    if (static_cast<double>(a.size()) * static_cast<double>(b.size()) > 1e6) diff.enableHuge();
    diff.compose();
    if (budget.cancelled || cancelled(cancel)) return WORK_CANCELLED;
    if (budget.spent) {
      to_bytes_view(out, DIFF_TOO_DIFFERENT);
      return 1;
    }
    int32_t l = static_cast<int32_t>(head);
    int32_t r = static_cast<int32_t>(head);
    for (const auto& step : diff.getSes().getSequence()) {
      switch (step.second.type) {
        case dtl::SES_COMMON:
          rows.same(l++, r++);
          break;
        case dtl::SES_DELETE:
          rows.removed.push_back(l++);
          break;
        default:
          rows.added.push_back(r++);
          break;
      }
    }
  }
  for (size_t i = 0; i < tail; ++i) {
    rows.same(static_cast<int32_t>(m - tail + i), static_cast<int32_t>(n - tail + i));
  }
  rows.flush();

  if (!to_plain(lines[0], &out->lines[0], &out->line_count[0]) ||
      !to_plain(lines[1], &out->lines[1], &out->line_count[1]) ||
      !to_plain(rows.rows, &out->rows, &out->row_count) || !to_plain(rows.changes, &out->changes, &out->change_count)) {
    return -1;
  }
  out->view = DIFF_VIEW_LINES;
  out->reason = DIFF_TEXT;
  return 1;
}

bool looks_text(const char* bytes, size_t size, size_t probe) {
  const size_t n = std::min(size, probe);
  return diff_is_text(reinterpret_cast<const unsigned char*>(bytes), n, size > n);
}

// Takes both texts, already in out->text and out->size.
int diff_owned(const DiffLimits& limits, const std::atomic<bool>* cancel, FileDiff* out) {
  out->first_difference = first_difference(out->text[0], static_cast<size_t>(out->size[0]), out->text[1],
                                           static_cast<size_t>(out->size[1]));
  if (!looks_text(out->text[0], static_cast<size_t>(out->size[0]), limits.text_probe) ||
      !looks_text(out->text[1], static_cast<size_t>(out->size[1]), limits.text_probe)) {
    to_bytes_view(out, DIFF_NOT_TEXT);
    return 1;
  }
  if (out->size[0] > limits.max_bytes || out->size[1] > limits.max_bytes) {
    to_bytes_view(out, DIFF_TOO_LARGE);
    return 1;
  }
  try {
    return diff_lines(limits, cancel, out);
  } catch (const std::bad_alloc&) {
    return -1;
  } catch (const std::length_error&) {
    return -1;
  }
}

// Reads a whole file of at most max bytes into a new buffer; *too_big when
// it holds more. -1 when it cannot be read.
int read_whole(const dos::ReadOnlyFile& file, int64_t max, size_t block, WorkProgress* progress, char** buffer,
               int64_t* size, bool* too_big) {
  *buffer = nullptr;
  *size = 0;
  *too_big = false;
  const int64_t expected = file.status().size;
  if (expected > max) {
    *too_big = true;
    return 1;
  }
  size_t room = static_cast<size_t>(expected) + 1;
  char* data = static_cast<char*>(malloc(room));
  if (!data) return -1;
  size_t have = 0;
  for (;;) {
    if (progress && progress->cancel.load()) {
      free(data);
      return WORK_CANCELLED;
    }
    if (have == room) {
      if (static_cast<int64_t>(room) > max) {
        free(data);
        *too_big = true;
        return 1;
      }
      char* bigger = static_cast<char*>(realloc(data, room * 2));
      if (!bigger) {
        free(data);
        return -1;
      }
      data = bigger;
      room *= 2;
    }
    size_t got = 0;
    if (file.read_at(data + have, std::min(block, room - have), static_cast<int64_t>(have), got) != NO_ERROR) {
      free(data);
      return -1;
    }
    if (got == 0) break;
    have += got;
    if (progress) progress->bytes_done.fetch_add(static_cast<int64_t>(got));
  }
  if (static_cast<int64_t>(have) > max) {
    free(data);
    *too_big = true;
    return 1;
  }
  *buffer = data;
  *size = static_cast<int64_t>(have);
  return 1;
}

// The first differing byte of two files too big to hold, read block by block.
int stream_first_difference(const dos::ReadOnlyFile* files, size_t block, WorkProgress* progress, FileDiff* out,
                            int* failed) {
  char* a = static_cast<char*>(malloc(block));
  char* b = static_cast<char*>(malloc(block));
  int result = 1;
  if (!a || !b) result = -1;
  int64_t at = 0;
  out->first_difference = -1;
  while (result == 1) {
    if (progress && progress->cancel.load()) {
      result = WORK_CANCELLED;
      break;
    }
    size_t got[2] = {0, 0};
    char* bufs[2] = {a, b};
    for (int s = 0; s < 2 && result == 1; ++s) {
      // A short read is not the end: fill the block or reach the end.
      while (got[s] < block) {
        size_t n = 0;
        if (files[s].read_at(bufs[s] + got[s], block - got[s], at + static_cast<int64_t>(got[s]), n) != NO_ERROR) {
          *failed = s;
          result = -1;
          break;
        }
        if (n == 0) break;
        got[s] += n;
      }
    }
    if (result != 1) break;
    if (progress) progress->bytes_done.fetch_add(static_cast<int64_t>(got[0] + got[1]));
    int64_t d = first_difference(a, got[0], b, got[1]);
    if (d >= 0) {
      out->first_difference = at + d;
      break;
    }
    if (got[0] < block) break;  // both ended together
    at += static_cast<int64_t>(block);
  }
  free(a);
  free(b);
  return result;
}

}  // namespace

bool diff_is_text(const unsigned char* bytes, size_t count, bool more_follows) {
  size_t i = 0;
  while (i < count) {
    const unsigned char c = bytes[i];
    if (c == 0) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t need;
    uint32_t lowest;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
      lowest = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      lowest = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      lowest = 0x10000;
    } else {
      return false;
    }
    if (i + need >= count) {
      // Cut at the end of what was looked at.
      for (size_t k = i + 1; k < count; ++k) {
        if (!continuation(bytes[k])) return false;
      }
      return more_follows;
    }
    uint32_t value = c & (0x3F >> need);
    for (size_t k = 1; k <= need; ++k) {
      if (!continuation(bytes[i + k])) return false;
      value = (value << 6) | (bytes[i + k] & 0x3F);
    }
    if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    i += need + 1;
  }
  return true;
}

int file_diff_memory(const char* left, size_t left_size, const char* right, size_t right_size,
                     const DiffLimits* limits, const std::atomic<bool>* cancel, FileDiff* out) {
  *out = FileDiff{};
  out->first_difference = -1;
  const DiffLimits& lim = limits ? *limits : DIFF_DEFAULT_LIMITS;
  const char* texts[2] = {left, right};
  const size_t sizes[2] = {left_size, right_size};
  for (int s = 0; s < 2; ++s) {
    out->text[s] = static_cast<char*>(malloc(sizes[s] + 1));
    if (!out->text[s]) return -1;
    if (sizes[s]) memcpy(out->text[s], texts[s], sizes[s]);
    out->size[s] = static_cast<int64_t>(sizes[s]);
  }
  return diff_owned(lim, cancel, out);
}

int file_diff_files(const char* left_path, const char* right_path, const DiffLimits* limits, WorkProgress* progress,
                    FileDiff* out, int* failed) {
  *out = FileDiff{};
  out->first_difference = -1;
  *failed = -1;
  const DiffLimits& lim = limits ? *limits : DIFF_DEFAULT_LIMITS;
  dos::ReadOnlyFile files[2];
  const char* paths[2] = {left_path, right_path};
  for (int s = 0; s < 2; ++s) {
    if (files[s].open(nullptr, paths[s]) != NO_ERROR) {
      *failed = s;
      return -1;
    }
    out->size[s] = files[s].status().size;
  }
  if (progress) {
    progress->files_total.store(2);
    progress->bytes_total.store(out->size[0] + out->size[1]);
  }
  bool too_big[2] = {false, false};
  for (int s = 0; s < 2; ++s) {
    int64_t size = 0;
    int r = read_whole(files[s], lim.max_bytes, lim.block, progress, &out->text[s], &size, &too_big[s]);
    if (r != 1) {
      if (r == -1) *failed = s;
      return r;
    }
    if (too_big[s]) break;
    out->size[s] = size;
    if (progress) progress->files_done.fetch_add(1);
  }
  if (too_big[0] || too_big[1]) {
    to_bytes_view(out, DIFF_TOO_LARGE);
    for (int s = 0; s < 2; ++s) {
      dos::OpenStatus now;
      if (files[s].status_now(now)) out->size[s] = now.size;
    }
    return stream_first_difference(files, lim.block, progress, out, failed);
  }
  return diff_owned(lim, progress ? &progress->cancel : nullptr, out);
}

void file_diff_free(FileDiff* diff) {
  if (!diff) return;
  for (int s = 0; s < 2; ++s) {
    free(diff->text[s]);
    free(diff->lines[s]);
  }
  free(diff->rows);
  free(diff->changes);
  *diff = FileDiff{};
  diff->first_difference = -1;
}
