// Table upkeep of the shrink decoder: binding the caller's blocks, the fresh table, the partial clear.
#include <cstring>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "restore/codec.h"

namespace zv::shrink {

View Bind(const ShrinkTables& t) {
  auto* base = static_cast<uint8_t*>(t.CodeTable);
  View v;
  v.prefix = static_cast<uint16_t*>(static_cast<void*>(base));
  v.suffix = base + 2 * 8192;
  v.children = static_cast<uint16_t*>(static_cast<void*>(base + 3 * 8192));
  v.free = static_cast<uint16_t*>(t.FreeCodes);
  v.stack = static_cast<uint8_t*>(t.DecodeStack);
  return v;
}

void Reset(const View& v, uint16_t* nextFree) {
  for (int c = 0; c < 8192; ++c) {
    v.prefix[c] = None;
    v.suffix[c] = static_cast<uint8_t>(c < 256 ? c : 0);
    v.children[c] = 0;
  }
  for (int c = FirstFree; c <= MaxCode; ++c) v.free[c - FirstFree] = static_cast<uint16_t>(c);
  *nextFree = FirstFree;
}

void PartialClear(const View& v, uint16_t* nextFree) {
  // First the leaves at the scan, as one bit per code (so that a prefix freed of its last child
  // by the second pass stays defined), four children counts a step; then each is reset in
  // ascending order and listed at the end of the free list, the lowest handed out first.
  uint16_t* const __restrict prefix = v.prefix;
  uint8_t* const __restrict suffix = v.suffix;
  uint16_t* const __restrict children = v.children;
  uint64_t leaf[8192 / 64];  // from word FirstFree / 64 on
  unsigned n = 0;
  for (unsigned w = FirstFree / 64; w < 8192 / 64; ++w) {
    uint64_t bits = 0;
#if defined(__SSE2__)
    const __m128i none = _mm_setzero_si128();
    for (unsigned k = 0; k < 64; k += 16) {
      const auto* q = reinterpret_cast<const __m128i*>(children + 64 * w + k);
      const __m128i a = _mm_cmpeq_epi16(_mm_loadu_si128(q), none);
      const __m128i b = _mm_cmpeq_epi16(_mm_loadu_si128(q + 1), none);
      bits |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(a, b)))) << k;
    }
#else
    constexpr uint64_t Low15 = 0x7FFF7FFF7FFF7FFFull;
    for (unsigned k = 0; k < 64; k += 4) {
      uint64_t x;
      std::memcpy(&x, children + 64 * w + k, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      x = __builtin_bswap64(x);  // the first code's count in the low bits (a lane's byte order does not matter)
#endif
      // The top bit of each 16-bit lane that is zero, whatever the other lanes hold; gathered
      // to four adjacent bits.
      const uint64_t zero = ~(((x & Low15) + Low15) | x | Low15) >> 15;
      bits |= ((zero | zero >> 15 | zero >> 30 | zero >> 45) & 0xFu) << k;
    }
#endif
    leaf[w] = bits;
  }
  leaf[FirstFree / 64] &= ~uint64_t{0} << (FirstFree % 64);  // codes below 257 are not freed
  for (unsigned w = FirstFree / 64; w < 8192 / 64; ++w) n += static_cast<unsigned>(__builtin_popcountll(leaf[w]));
  const unsigned pos = MaxCode + 1 - n;
  uint16_t* __restrict list = v.free + (pos - FirstFree);
  auto reset = [&](auto withLength) {
    uint16_t* const __restrict length = v.length;
    for (unsigned w = FirstFree / 64; w < 8192 / 64; ++w) {
      for (uint64_t bits = leaf[w]; bits != 0; bits &= bits - 1) {
        const unsigned c = 64 * w + static_cast<unsigned>(__builtin_ctzll(bits));
        const uint16_t pre = prefix[c];
        if (pre != None) --children[pre];
        prefix[c] = None;
        suffix[c] = 0;
        if constexpr (decltype(withLength)::value) length[c] = 0;
        *list++ = static_cast<uint16_t>(c);
      }
    }
  };
  if (v.length != nullptr) {
    reset(std::true_type{});
  } else {
    reset(std::false_type{});
  }
  *nextFree = static_cast<uint16_t>(pos);
}

}  // namespace zv::shrink
