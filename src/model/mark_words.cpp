// The reason of a mark in words, and the counts of a listing's marks.
#include "mark_words.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

// Appends text to a buffer that is cut, never overrun.
struct Writer {
  char* buffer;
  size_t size;
  // Characters written so far, terminator not counted; it stays below size whenever size is not
  // zero.
  size_t length = 0;

  // Terminates the buffer at once, so a caller that returns before any put still hands back an
  // empty string.
  Writer(char* b, size_t s) : buffer(b), size(s) {
    if (size) buffer[0] = '\0';
  }
  // Keeps one byte back for the terminator: with size 5, "name" fits whole and later puts add
  // nothing.
  void put(const char* text) {
    if (!size) return;
    for (; *text && length + 1 < size; ++text) buffer[length++] = *text;
    buffer[length] = '\0';
  }
  // The longest value, 19 digits with six commas and a minus sign, takes 27 bytes with its
  // terminator, so text never cuts it.
  void number(int64_t value) {
    char text[32];
    size_words(text, sizeof text, value);
    put(text);
  }
};

// Joins the chosen criteria as a phrase: three flags give "name, date and size", two give "name
// and date", none writes nothing.
void put_criteria(Writer& w, OptionWord flags) {
  const char* words[4];
  int n = 0;
  if (flags & COMPARE_NAME) words[n++] = "name";
  if (flags & COMPARE_DATE) words[n++] = "date";
  if (flags & COMPARE_SIZE) words[n++] = "size";
  if (flags & COMPARE_CRC) words[n++] = "CRC";
  for (int i = 0; i < n; ++i) {
    if (i > 0) w.put(i == n - 1 ? " and " : ", ");
    w.put(words[i]);
  }
}

// other may be null: each reason is then given without the two values it would compare.
void put_reasons(Writer& w, const FileNode* node, const FileNode* other, uint8_t why) {
  bool first = true;
  auto next = [&] {
    if (!first) w.put("; ");
    first = false;
  };
  if (why & MARK_DATE) {
    next();
    if (why & MARK_NEWER) {
      w.put("newer here");
    } else if (other && other->mtime == node->mtime) {
      w.put("another date");  // the texts differ, the times do not (another date format)
    } else {
      w.put("older here");
    }
    if (other) {
      w.put(": ");
      w.put(node->date);
      w.put(" vs ");
      w.put(other->date);
    }
  }
  if (why & MARK_SIZE) {
    next();
    if (other) {
      w.put("size ");
      w.number(node->size);
      w.put(" here, ");
      w.number(other->size);
      w.put(" there");
    } else {
      w.put("another size");
    }
  }
  if (why & MARK_CRC) {
    next();
    w.put("contents differ");
    if (other) {
      w.put(": CRC ");
      w.put(node->crc);
      w.put(" vs ");
      w.put(other->crc);
    }
  }
  // Still true only when none of the three bits was set, so the mark never ends up without words.
  if (first) w.put("differs");
}

}  // namespace

int size_words(char* buffer, size_t size, int64_t value) {
  if (!buffer || size == 0) return 0;
  char digits[24];
  const bool negative = value < 0;
  // Negating after the cast to unsigned keeps the lowest int64_t defined, where -value would
  // overflow.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  snprintf(digits, sizeof digits, "%" PRIu64, magnitude);
  const size_t count = strlen(digits);
  char text[40];
  size_t n = 0;
  if (negative) text[n++] = '-';
  for (size_t i = 0; i < count; ++i) {
    // A comma goes where the digits left are a multiple of three: 1234567 gets one at i = 1 (six
    // left) and at i = 4 (three left).
    if (i > 0 && (count - i) % 3 == 0) text[n++] = ',';
    text[n++] = digits[i];
  }
  text[n] = '\0';
  Writer w(buffer, size);
  w.put(text);
  // The length after any cut, not the length the whole text would need as snprintf returns.
  return static_cast<int>(w.length);
}

int mark_words(char* buffer, size_t size, const FileNode* node, const DirRecord* second, OptionWord flags) {
  if (!buffer || size == 0) return 0;
  // Made before the null check so that a missing node leaves an empty text.
  Writer w(buffer, size);
  if (!node) return 0;
  switch (node->status) {
    case FileStatus::matches:
      w.put("the same on ");
      put_criteria(w, flags);
      break;
    case FileStatus::differs:
      // Tested first, since a file without a counterpart has nothing to look up or compare.
      if (node->why & MARK_ONLY_HERE) {
        w.put("only here");
      } else {
        put_reasons(w, node, compare_candidate(node, second, flags), node->why);
      }
      break;
    default:
      w.put("not compared");
      break;
  }
  return static_cast<int>(w.length);
}

// Null both when dir was never paired and when its partner's record is no longer in the ring;
// is_partner wants path and host key to agree.
const DirRecord* partner_listing(const DirRecord* ring, const DirRecord* dir) {
  if (!ring || !dir || dir->partner[0] == '\0') return nullptr;
  for (const DirRecord* r = ring->next; r && r != ring; r = r->next) {
    if (is_partner(dir, r)) return r;
  }
  return nullptr;
}

void count_marks(const DirRecord* dir, MarkCounts* counts) {
  if (!counts) return;
  *counts = MarkCounts{};
  if (!dir) return;
  // Without a partner any status left on the nodes is ignored and each regular file counts as
  // unmarked.
  const bool compared = dir->partner[0] != '\0';
  for (const FileNode* node = dir->files; node; node = node->next) {
    if (node->kind != FileKind::regular) continue;
    ++counts->files;
    // Each regular file lands in exactly one of the four counts, so they add up to files.
    if (!compared || node->status == FileStatus::unmarked) {
      ++counts->unmarked;
    } else if (node->status == FileStatus::matches) {
      ++counts->same;
    } else if (node->why & MARK_ONLY_HERE) {
      ++counts->only_here;
    } else {
      ++counts->differ;
    }
  }
}

int count_words(char* buffer, size_t size, const MarkCounts* counts) {
  if (!buffer || size == 0) return 0;
  Writer w(buffer, size);
  if (!counts) return 0;
  w.number(counts->files);
  w.put(counts->files == 1 ? " file" : " files");
  // Nothing compared, or no files at all: the total stands alone, as in "0 files".
  if (counts->unmarked == counts->files) return static_cast<int>(w.length);
  const struct {
    int64_t count;
    const char* words;
  } parts[] = {
      {counts->same, " the same"},
      {counts->differ, counts->differ == 1 ? " differs" : " differ"},
      {counts->only_here, " only here"},
      {counts->unmarked, " not compared"},
  };
  bool first = true;
  for (const auto& part : parts) {
    // Empty groups are left out: 5 files with 4 the same and 1 differing read "5 files: 4 the
    // same, 1 differs".
    if (part.count == 0) continue;
    w.put(first ? ": " : ", ");
    first = false;
    w.number(part.count);
    w.put(part.words);
  }
  return static_cast<int>(w.length);
}
