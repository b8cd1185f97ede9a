// Table upkeep of the shrink decoder: binding the caller's blocks, the fresh table, the partial clear.
#include <cstring>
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
  v.marks = base + 3 * 8192;
  v.free = static_cast<uint16_t*>(t.FreeCodes);
  v.stack = static_cast<uint8_t*>(t.DecodeStack);
  return v;
}

void Reset(const View& v, uint16_t* nextFree) {
  for (int c = 0; c < 8192; ++c) {
    v.prefix[c] = None;
    v.suffix[c] = static_cast<uint8_t>(c < 256 ? c : 0);
  }
  for (int c = FirstFree; c <= MaxCode; ++c) v.free[c - FirstFree] = static_cast<uint16_t>(c);
  std::memset(v.marks, 0, 8192 + 1);
  *nextFree = FirstFree;
}

namespace {
inline unsigned Popcount64(uint64_t x) {  // without a library call on processors the build may not assume
  x -= (x >> 1) & 0x5555555555555555ull;
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<unsigned>((x * 0x0101010101010101ull) >> 56);
}
}  // namespace

namespace {
// The leaf bits from the marks: codes 257..8191 whose mark is 0.
void LeafBits(const uint8_t* marks, uint64_t leaf[128]) {
  for (unsigned w = 0; w < 128; ++w) {
    uint64_t bits = 0;
#if defined(__SSE2__)
    for (unsigned k = 0; k < 64; k += 16) {
      const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(marks + 64 * w + k));
      bits |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(m, _mm_setzero_si128())))) << k;
    }
#else
    for (unsigned k = 0; k < 64; ++k) bits |= static_cast<uint64_t>(marks[64 * w + k] == 0) << k;
#endif
    leaf[w] = bits;
  }
  leaf[FirstFree / 64] &= ~uint64_t{0} << (FirstFree % 64);  // codes below 257 are never freed
  for (unsigned w = 0; w < FirstFree / 64; ++w) leaf[w] = 0;
}
}  // namespace

void MarkLeaves(const View& v, uint64_t leaf[128]) {
  // Every mark anew from the prefixes: a plain store per code (none waits for another).
  uint8_t* const __restrict marks = v.marks;
  const uint16_t* const __restrict prefix = v.prefix;
  std::memset(marks, 0, 8192 + 1);
  for (unsigned c = FirstFree; c <= MaxCode; ++c) {
    const unsigned p = prefix[c];
    marks[p < 8192 ? p : 8192] = 1;  // an undefined code's None lands past the codes
  }
  LeafBits(marks, leaf);
}

void PartialClear(const View& v, uint16_t* nextFree) {
  // The leaves at the scan are freed all at once, so a prefix that loses its last child here
  // stays defined; they are listed in ascending order at the end of the free list, the lowest
  // handed out first.
  uint64_t leaf[128];
  LeafBits(v.marks, leaf);
  uint16_t* const __restrict prefix = v.prefix;
  uint8_t* const __restrict suffix = v.suffix;
  unsigned n = 0;
  for (unsigned w = FirstFree / 64; w < 128; ++w) n += Popcount64(leaf[w]);
  const unsigned pos = MaxCode + 1 - n;
  uint16_t* __restrict list = v.free + (pos - FirstFree);
  for (unsigned w = FirstFree / 64; w < 128; ++w)
    for (uint64_t bits = leaf[w]; bits != 0; bits &= bits - 1)
      *list++ = static_cast<uint16_t>(64 * w + static_cast<unsigned>(__builtin_ctzll(bits)));
  // Every entry reset by mask, 16 codes a step and no branch a code: the leaves' prefixes to
  // None, their suffixes and cached lengths to 0. A code is a leaf where its mark is 0.
  uint16_t* const __restrict length = v.length;
  const uint8_t* const marks = v.marks;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (unsigned c = 256; c < 8192; c += 16) {
    __m128i m = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(marks + c)), zero);
    if (c == 256) m = _mm_andnot_si128(_mm_cvtsi32_si128(0xFF), m);  // 256 is the escape, never freed
    auto* s8 = reinterpret_cast<__m128i*>(suffix + c);
    _mm_storeu_si128(s8, _mm_andnot_si128(m, _mm_loadu_si128(s8)));
    const __m128i lo = _mm_unpacklo_epi8(m, m), hi = _mm_unpackhi_epi8(m, m);
    auto* p16 = reinterpret_cast<__m128i*>(prefix + c);
    _mm_storeu_si128(p16, _mm_or_si128(_mm_loadu_si128(p16), lo));
    _mm_storeu_si128(p16 + 1, _mm_or_si128(_mm_loadu_si128(p16 + 1), hi));
    if (length != nullptr) {
      auto* l16 = reinterpret_cast<__m128i*>(length + c);
      _mm_storeu_si128(l16, _mm_andnot_si128(lo, _mm_loadu_si128(l16)));
      _mm_storeu_si128(l16 + 1, _mm_andnot_si128(hi, _mm_loadu_si128(l16 + 1)));
    }
  }
#else
  for (unsigned c = FirstFree; c <= MaxCode; ++c) {
    const uint16_t m = static_cast<uint16_t>(0u - (marks[c] == 0));
    prefix[c] |= m;
    suffix[c] &= static_cast<uint8_t>(~m);
    if (length != nullptr) length[c] &= static_cast<uint16_t>(~m);
  }
#endif
  // The marks anew from the codes that stay: usually far fewer than those freed.
  uint8_t* const __restrict m = v.marks;
  std::memset(m, 0, 8192 + 1);
  for (unsigned w = FirstFree / 64; w < 128; ++w) {
    uint64_t stay = ~leaf[w];
    if (w == FirstFree / 64) stay &= ~uint64_t{0} << (FirstFree % 64);
    for (; stay != 0; stay &= stay - 1) {
      const unsigned p = prefix[64 * w + static_cast<unsigned>(__builtin_ctzll(stay))];
      m[p < 8192 ? p : 8192] = 1;
    }
  }
  *nextFree = static_cast<uint16_t>(pos);
}

}  // namespace zv::shrink
