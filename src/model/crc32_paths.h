// The update loops behind crc32_accumulate. Each takes and returns the inverted
// register, so a caller can chain them over any split of the data. The folding
// loops need the processor features named; crc32_best picks the fastest one the
// processor has, and the table loop serves everywhere else.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crc32_paths {

uint32_t table_update(uint32_t reg, const unsigned char* p, size_t count);

// 128-bit carry-less multiplication (PCLMULQDQ); falls back to the table for
// short runs and the tail.
bool clmul_available();
uint32_t clmul_update(uint32_t reg, const unsigned char* p, size_t count);

// 512-bit carry-less multiplication (VPCLMULQDQ with AVX-512).
bool vpclmul_available();
uint32_t vpclmul_update(uint32_t reg, const unsigned char* p, size_t count);

using Update = uint32_t (*)(uint32_t, const unsigned char*, size_t);
Update best();

}  // namespace crc32_paths
