// CRC-32 of restored data: the standard byte table, a slice-by-8 update, and on x86-64 processors
// that have it a carry-less-multiply fold; Crc32Update picks the fastest at run time.
#include "restore/codec.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ZV_CRC_FOLD 1
#endif

namespace zv {
namespace {

constexpr Crc32Tables MakeTables() {
  Crc32Tables r{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    r.T[0][i] = c;
  }
  for (int s = 1; s < 8; ++s)
    for (uint32_t i = 0; i < 256; ++i) r.T[s][i] = (r.T[s - 1][i] >> 8) ^ r.T[0][r.T[s - 1][i] & 0xFFu];
  return r;
}

inline uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

#ifdef ZV_CRC_FOLD
#define ZV_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))

ZV_FOLD_TARGET inline __m128i Load(const uint8_t* q) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}
// a folded over 128 bits (constants k) and added to next.
ZV_FOLD_TARGET inline __m128i Fold(__m128i a, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x11), next),
                       _mm_clmulepi64_si128(a, k, 0x00));
}

// Folds x over the rest (n a multiple of 16) 16 bytes a step and reduces it to the register.
ZV_FOLD_TARGET inline uint32_t FoldTail(__m128i x1, const uint8_t* p, size_t n) {
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  const __m128i k5k0 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  for (; n >= 16; p += 16, n -= 16) x1 = Fold(x1, k3k4, Load(p));

  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  __m128i x2 = _mm_clmulepi64_si128(x1, k3k4, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5k0, 0x00), x2);
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, low32), poly, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, x2), 1));
}

// Four 16-byte lanes x1..x4 (in that order in the data) into one, then the tail.
ZV_FOLD_TARGET inline uint32_t FoldLanes(__m128i x1, __m128i x2, __m128i x3, __m128i x4,
                                         const uint8_t* p, size_t n) {
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  return FoldTail(Fold(Fold(Fold(x1, k3k4, x2), k3k4, x3), k3k4, x4), p, n);
}

// The register over n bytes (n >= 64, a multiple of 16), folding 64 bytes a step: a table-driven
// CRC would cost more than the rest of a stored restore.
ZV_FOLD_TARGET uint32_t FoldCrc(uint32_t reg, const uint8_t* p, size_t n) {
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  __m128i x1 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
  __m128i x2 = Load(p + 16), x3 = Load(p + 32), x4 = Load(p + 48);
  for (p += 64, n -= 64; n >= 64; p += 64, n -= 64) {
    x1 = Fold(x1, k1k2, Load(p));
    x2 = Fold(x2, k1k2, Load(p + 16));
    x3 = Fold(x3, k1k2, Load(p + 32));
    x4 = Fold(x4, k1k2, Load(p + 48));
  }
  return FoldLanes(x1, x2, x3, x4, p, n);
}

#define ZV_WIDE_TARGET __attribute__((target("avx512f,avx512vl,vpclmulqdq,pclmul,sse4.1")))

ZV_WIDE_TARGET inline __m512i WideLoad(const uint8_t* q) { return _mm512_loadu_si512(q); }
ZV_WIDE_TARGET inline __m512i Fold4(__m512i a, __m512i k, __m512i next) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(a, k, 0x11), _mm512_clmulepi64_epi128(a, k, 0x00),
                                   next, 0x96);  // the three XORed
}

// The same with 64-byte registers (n >= 256, a multiple of 16): four of them fold 256 bytes a
// step, then fold into one, whose four lanes are those of FoldCrc.
ZV_WIDE_TARGET uint32_t FoldCrcWide(uint32_t reg, const uint8_t* p, size_t n) {
  const __m512i k256 = _mm512_set_epi64(0x01322d1430, 0x011542778a, 0x01322d1430, 0x011542778a,
                                        0x01322d1430, 0x011542778a, 0x01322d1430, 0x011542778a);
  const __m512i k64 = _mm512_set_epi64(0x01c6e41596, 0x0154442bd4, 0x01c6e41596, 0x0154442bd4,
                                       0x01c6e41596, 0x0154442bd4, 0x01c6e41596, 0x0154442bd4);
  __m512i x0 = _mm512_xor_si512(WideLoad(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(reg))));
  __m512i x1 = WideLoad(p + 64), x2 = WideLoad(p + 128), x3 = WideLoad(p + 192);
  for (p += 256, n -= 256; n >= 256; p += 256, n -= 256) {
    x0 = Fold4(x0, k256, WideLoad(p));
    x1 = Fold4(x1, k256, WideLoad(p + 64));
    x2 = Fold4(x2, k256, WideLoad(p + 128));
    x3 = Fold4(x3, k256, WideLoad(p + 192));
  }
  x0 = Fold4(Fold4(Fold4(x0, k64, x1), k64, x2), k64, x3);
  for (; n >= 64; p += 64, n -= 64) x0 = Fold4(x0, k64, WideLoad(p));
  alignas(64) uint8_t lanes[64];
  _mm512_store_si512(lanes, x0);
  return FoldLanes(Load(lanes), Load(lanes + 16), Load(lanes + 32), Load(lanes + 48), p, n);
}

bool CpuFolds() {
  __builtin_cpu_init();  // may run before the constructors that set up the CPU model
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}
bool CpuFoldsWide() {
  __builtin_cpu_init();
  return CpuFolds() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("vpclmulqdq");
}
// Set before main; a CRC taken earlier goes the table way, with the same result.
const bool kFold = CpuFolds();
const bool kFoldWide = CpuFoldsWide();
#endif

}  // namespace

constinit const Crc32Tables CrcTable = MakeTables();

namespace crc32 {

uint32_t SliceBy8(uint32_t reg, const uint8_t* p, size_t n) {
  const auto& t = CrcTable.T;
  while (n >= 8) {
    const uint32_t a = Load32(p) ^ reg;
    const uint32_t b = Load32(p + 4);
    reg = t[7][a & 0xFFu] ^ t[6][(a >> 8) & 0xFFu] ^ t[5][(a >> 16) & 0xFFu] ^ t[4][a >> 24] ^
          t[3][b & 0xFFu] ^ t[2][(b >> 8) & 0xFFu] ^ t[1][(b >> 16) & 0xFFu] ^ t[0][b >> 24];
    p += 8;
    n -= 8;
  }
  while (n-- > 0) reg = t[0][(reg ^ *p++) & 0xFFu] ^ (reg >> 8);
  return reg;
}

bool HasCarrylessMultiply() {
#ifdef ZV_CRC_FOLD
  return kFold;
#else
  return false;
#endif
}

uint32_t Narrow(uint32_t reg, const uint8_t* p, size_t n) {
#ifdef ZV_CRC_FOLD
  if (kFold && n >= 64) {
    const size_t whole = n & ~size_t{15};
    reg = FoldCrc(reg, p, whole);
    p += whole;
    n -= whole;
  }
#endif
  return SliceBy8(reg, p, n);
}

}  // namespace crc32

uint32_t Crc32Update(uint32_t reg, const uint8_t* p, size_t n) {
#ifdef ZV_CRC_FOLD
  if (kFoldWide && n >= 256) {
    const size_t whole = n & ~size_t{15};
    reg = FoldCrcWide(reg, p, whole);
    p += whole;
    n -= whole;
  } else if (kFold && n >= 64) {
    const size_t whole = n & ~size_t{15};
    reg = FoldCrc(reg, p, whole);
    p += whole;
    n -= whole;
  }
#endif
  return crc32::SliceBy8(reg, p, n);
}

}  // namespace zv
