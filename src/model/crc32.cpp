// CRC-32 of ISO-HDLC (zlib, Ethernet, ZIP): reflected, polynomial 0xEDB88320.
#include <array>
#include <cstdlib>

#include "crc32_paths.h"
#include "crc_reader.h"
#include "dir_files.h"
#include "doscalls.h"
#include "model.h"

namespace {

constexpr std::array<uint32_t, 256> make_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i;
    for (int bit = 0; bit < 8; ++bit) r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
    table[i] = r;
  }
  return table;
}

constexpr std::array<uint32_t, 256> CRC_TABLE = make_table();

inline uint32_t step(uint32_t reg, unsigned char byte) {
  return (reg >> 8) ^ CRC_TABLE[(reg ^ byte) & 0xFF];
}

// Bytes per read of file_crc: large reads cost few calls, and the block
// still sits in the processor's cache when the CRC reads it.
constexpr ULONG READ_SIZE = 256 * 1024;

// Each thread's own buffer, made at its first file_crc and kept until the
// thread ends: a block this size does not belong on the stack, and a fresh
// one per call would be mapped and faulted in again for every small file.
struct ReadBuffer {
  unsigned char* bytes = nullptr;
  ~ReadBuffer() { free(bytes); }
};
thread_local ReadBuffer read_buffer;

unsigned char* thread_read_buffer() {
  if (!read_buffer.bytes) read_buffer.bytes = static_cast<unsigned char*>(aligned_alloc(64, READ_SIZE));
  return read_buffer.bytes;
}

}  // namespace

namespace crc32_paths {

uint32_t table_update(uint32_t reg, const unsigned char* p, size_t count) {
  while (count >= 8) {
    reg = step(reg, p[0]);
    reg = step(reg, p[1]);
    reg = step(reg, p[2]);
    reg = step(reg, p[3]);
    reg = step(reg, p[4]);
    reg = step(reg, p[5]);
    reg = step(reg, p[6]);
    reg = step(reg, p[7]);
    p += 8;
    count -= 8;
  }
  while (count > 0) {
    reg = step(reg, *p++);
    --count;
  }
  return reg;
}

}  // namespace crc32_paths

int crc32_accumulate(uint32_t* value, const void* bytes, uint32_t count) {
  if (!value || !bytes) return -1;
  static const crc32_paths::Update update = crc32_paths::best();
  *value = ~update(~*value, static_cast<const unsigned char*>(bytes), count);
  return 1;
}

// Read through an open file of its own rather than the layer's handle table,
// which belongs to the window thread: a copy's worker and a CRC pass may call
// this at the same time. Holes are added as zeros without being read; the
// file's status before and after tells whether one content was read, and a
// file that changes on every reading has no CRC.
int file_crc(const char* name, uint32_t* crc) {
  if (!crc) return -1;
  *crc = 0;
  if (!name) return -1;
  unsigned char* buffer = thread_read_buffer();
  if (!buffer) return -1;
  dos::ReadOnlyFile file;
  if (file.open(nullptr, name) != NO_ERROR) return -1;
  dos::OpenStatus status = file.status();
  for (int attempt = 0; attempt < 3; ++attempt) {
    uint32_t value = 0;
    bool whole = crc_of_range(file, 0, status.size, buffer, READ_SIZE, &value, nullptr, nullptr) == 1;
    // Whatever lies past the size the status gave (a file that grew, or one
    // whose status tells no size) is read as it comes.
    for (int64_t offset = status.size; whole;) {
      size_t got = 0;
      if (file.read_at(buffer, READ_SIZE, offset, got) != NO_ERROR || got > READ_SIZE) return -1;
      if (got == 0) break;
      crc32_accumulate(&value, buffer, static_cast<uint32_t>(got));
      offset += static_cast<int64_t>(got);
    }
    dos::OpenStatus after;
    if (!file.status_now(after)) return -1;
    if (whole && after.same_content(status)) {
      *crc = value;
      return 1;
    }
    status = after;
  }
  return -1;
}
