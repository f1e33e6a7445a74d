// Folding CRC-32 with carry-less multiplication. The data is folded 64 bytes
// (or 256 bytes with 512-bit registers) at a time onto accumulators, which are
// then folded onto one 128-bit value and reduced to 32 bits (Barrett). The
// functions carry target attributes, so the build needs no -march flags and
// the processor is asked at run time before one of them is used.
#include <immintrin.h>

#include "crc32_paths.h"

namespace crc32_paths {
namespace {

#define KELMO_CLMUL __attribute__((target("pclmul,sse2")))
#define KELMO_VPCLMUL \
  __attribute__((target("avx512f,avx512vl,avx512bw,vpclmulqdq,pclmul,sse2")))

// x^e mod P in the reflected domain (33 bits), the multiplier that moves a
// 64-bit half e - 32 bits further along the message.
constexpr uint64_t xpow(int e) {
  uint64_t r = 1;
  for (int i = 0; i < e; ++i) {
    r <<= 1;
    if (r & (1ull << 32)) r ^= 0x104C11DB7ull;
  }
  uint64_t out = 0;
  for (int bit = 0; bit < 33; ++bit) {
    if (r & (1ull << bit)) out |= 1ull << (32 - bit);
  }
  return out;
}

// Fold constants for a distance of d bits: the low half goes x^(d+32) further,
// the high half x^(d-32).
struct Fold {
  uint64_t lo, hi;
};
constexpr Fold fold_by(int d) { return {xpow(d + 32), xpow(d - 32)}; }

constexpr Fold K128 = fold_by(128);
constexpr Fold K256 = fold_by(256);
constexpr Fold K384 = fold_by(384);
constexpr Fold K512 = fold_by(512);
constexpr Fold K2048 = fold_by(2048);
constexpr uint64_t K64 = xpow(64);
constexpr uint64_t POLY = 0x1db710641;  // P, reflected, with its x^32 term
constexpr uint64_t MU = 0x1f7011641;    // floor(x^64 / P), reflected
static_assert(K512.lo == 0x154442bd4 && K512.hi == 0x1c6e41596 && K64 == 0x163cd6124);

KELMO_CLMUL inline __m128i pair(Fold k) {
  return _mm_set_epi64x(static_cast<long long>(k.hi), static_cast<long long>(k.lo));
}

KELMO_CLMUL inline __m128i load(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

KELMO_CLMUL inline __m128i fold16(__m128i x, __m128i k, __m128i data) {
  __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), data);
}

// Folds the whole 16-byte blocks of p onto x, reduces x to the register and
// takes the last bytes through the table.
KELMO_CLMUL uint32_t finish(__m128i x, const unsigned char* p, size_t n) {
  const __m128i k128 = pair(K128);
  while (n >= 16) {
    x = fold16(x, k128, load(p));
    p += 16;
    n -= 16;
  }
  // 128 bits to 64: the low half moves 96 bits further onto the high half.
  const __m128i mask32 = _mm_setr_epi32(~0, 0, ~0, 0);
  __m128i t = _mm_clmulepi64_si128(x, k128, 0x10);
  x = _mm_xor_si128(_mm_srli_si128(x, 8), t);
  // 64 bits to 32 and a remainder.
  t = _mm_srli_si128(x, 4);
  x = _mm_and_si128(x, mask32);
  x = _mm_clmulepi64_si128(x, _mm_set_epi64x(0, static_cast<long long>(K64)), 0x00);
  x = _mm_xor_si128(x, t);
  // Barrett reduction.
  const __m128i poly = _mm_set_epi64x(static_cast<long long>(MU), static_cast<long long>(POLY));
  t = _mm_and_si128(x, mask32);
  t = _mm_clmulepi64_si128(t, poly, 0x10);
  t = _mm_and_si128(t, mask32);
  t = _mm_clmulepi64_si128(t, poly, 0x00);
  x = _mm_xor_si128(x, t);
  uint32_t reg = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x, 4)));
  return table_update(reg, p, n);
}

KELMO_CLMUL uint32_t clmul_fold(uint32_t reg, const unsigned char* p, size_t n) {
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
  __m128i x1 = load(p + 16);
  __m128i x2 = load(p + 32);
  __m128i x3 = load(p + 48);
  p += 64;
  n -= 64;
  const __m128i k512 = pair(K512);
  while (n >= 64) {
    x0 = fold16(x0, k512, load(p));
    x1 = fold16(x1, k512, load(p + 16));
    x2 = fold16(x2, k512, load(p + 32));
    x3 = fold16(x3, k512, load(p + 48));
    p += 64;
    n -= 64;
  }
  const __m128i k128 = pair(K128);
  x0 = fold16(x0, k128, x1);
  x0 = fold16(x0, k128, x2);
  x0 = fold16(x0, k128, x3);
  return finish(x0, p, n);
}

KELMO_VPCLMUL inline __m512i load64(const unsigned char* p) { return _mm512_loadu_si512(p); }

KELMO_VPCLMUL inline __m512i fold64(__m512i x, __m512i k, __m512i data) {
  __m512i lo = _mm512_clmulepi64_epi128(x, k, 0x00);
  __m512i hi = _mm512_clmulepi64_epi128(x, k, 0x11);
  return _mm512_ternarylogic_epi64(lo, hi, data, 0x96);  // lo ^ hi ^ data
}

KELMO_VPCLMUL inline __m512i wide(Fold k) {
  auto lo = static_cast<long long>(k.lo), hi = static_cast<long long>(k.hi);
  return _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
}

KELMO_VPCLMUL uint32_t vpclmul_fold(uint32_t reg, const unsigned char* p, size_t n) {
  __m512i z0 = _mm512_xor_si512(
      load64(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(reg))));
  __m512i z1 = load64(p + 64);
  __m512i z2 = load64(p + 128);
  __m512i z3 = load64(p + 192);
  p += 256;
  n -= 256;
  const __m512i k2048 = wide(K2048);
  while (n >= 256) {
    z0 = fold64(z0, k2048, load64(p));
    z1 = fold64(z1, k2048, load64(p + 64));
    z2 = fold64(z2, k2048, load64(p + 128));
    z3 = fold64(z3, k2048, load64(p + 192));
    p += 256;
    n -= 256;
  }
  const __m512i k512 = wide(K512);
  z0 = fold64(z0, k512, z1);
  z0 = fold64(z0, k512, z2);
  z0 = fold64(z0, k512, z3);
  while (n >= 64) {
    z0 = fold64(z0, k512, load64(p));
    p += 64;
    n -= 64;
  }
  // The four lanes onto the last one: 384, 256 and 128 bits along.
  const __m512i gather = _mm512_set_epi64(0, 0, static_cast<long long>(K128.hi),
                                          static_cast<long long>(K128.lo),
                                          static_cast<long long>(K256.hi),
                                          static_cast<long long>(K256.lo),
                                          static_cast<long long>(K384.hi),
                                          static_cast<long long>(K384.lo));
  __m512i moved = _mm512_xor_si512(_mm512_clmulepi64_epi128(z0, gather, 0x00),
                                   _mm512_clmulepi64_epi128(z0, gather, 0x11));
  // Through memory: the lane extracts of this compiler's headers warn.
  alignas(64) __m128i lanes[4], last[4];
  _mm512_store_si512(lanes, moved);
  _mm512_store_si512(last, z0);
  __m128i x = _mm_ternarylogic_epi64(last[3], lanes[0], lanes[1], 0x96);
  x = _mm_xor_si128(x, lanes[2]);
  return finish(x, p, n);
}

}  // namespace

bool clmul_available() { return __builtin_cpu_supports("pclmul"); }

uint32_t clmul_update(uint32_t reg, const unsigned char* p, size_t count) {
  if (count < 64) return table_update(reg, p, count);
  return clmul_fold(reg, p, count);
}

bool vpclmul_available() {
  return __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx512f") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("pclmul");
}

uint32_t vpclmul_update(uint32_t reg, const unsigned char* p, size_t count) {
  if (count < 256) return clmul_update(reg, p, count);
  return vpclmul_fold(reg, p, count);
}

Update best() {
  if (vpclmul_available()) return vpclmul_update;
  if (clmul_available()) return clmul_update;
  return table_update;
}

}  // namespace crc32_paths
