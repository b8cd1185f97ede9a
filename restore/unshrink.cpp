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
  v.suffix = base + SuffixAt;
  v.marks = base + MarksAt;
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
#if defined(__SSE2__)
// For each set of eight codes (a byte, bit i for code i): the codes in it, in order, and how many.
struct LeafLists {
  alignas(16) uint16_t Codes[256][8];
  uint8_t Count[256];
};
constexpr LeafLists MakeLeafLists() {
  LeafLists t{};
  for (unsigned m = 0; m < 256; ++m) {
    unsigned k = 0;
    for (unsigned i = 0; i < 8; ++i)
      if (m & (1u << i)) t.Codes[m][k++] = static_cast<uint16_t>(i);
    t.Count[m] = static_cast<uint8_t>(k);
  }
  return t;
}
constexpr LeafLists kLeafLists = MakeLeafLists();
#endif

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
  unsigned n = 0;
  for (unsigned w = FirstFree / 64; w < 128; ++w) n += Popcount64(leaf[w]);
  const unsigned pos = MaxCode + 1 - n;
  uint16_t* __restrict list = v.free + (pos - FirstFree);
  unsigned lw = FirstFree / 64;
#if defined(__SSE2__)
  // Eight codes a step: the leaves among them, in order, from a table, stored as eight entries
  // of which the next step overwrites those past the leaves. A word at a time while 64 places
  // are left before the list's end (so no store passes it), then one code at a time.
  uint16_t* const end = v.free + (MaxCode + 1 - FirstFree);
  for (; lw < 128 && end - list >= 64; ++lw) {
    const uint64_t bits = leaf[lw];
    for (unsigned j = 0; j < 8; ++j) {
      const unsigned m = static_cast<unsigned>(bits >> (8 * j)) & 0xFFu;
      const __m128i at = _mm_set1_epi16(static_cast<short>(64 * lw + 8 * j));
      const __m128i codes = _mm_add_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(kLeafLists.Codes[m])), at);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(list), codes);
      list += kLeafLists.Count[m];
    }
  }
#endif
  for (; lw < 128; ++lw)
    for (uint64_t bits = leaf[lw]; bits != 0; bits &= bits - 1)
      *list++ = static_cast<uint16_t>(64 * lw + static_cast<unsigned>(__builtin_ctzll(bits)));
  // Every entry reset by mask, 16 codes a step and no branch a code: the leaves' prefixes to
  // None and cached lengths to 0. A code is a leaf where its mark is 0. (Their suffixes are
  // left: no decoder reads the suffix of an undefined code, and defining one sets it.)
  uint16_t* const __restrict length = v.length;
  const uint8_t* const marks = v.marks;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (unsigned c = 256; c < 8192; c += 16) {
    __m128i m = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(marks + c)), zero);
    if (c == 256) m = _mm_andnot_si128(_mm_cvtsi32_si128(0xFF), m);  // 256 is the escape, never freed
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

namespace {
// FreshRun for one code size, with a free code left for every code (Full: none left); Short
// copies 16 bytes for a string of up to 16 (a branch that pays where most strings are short).
template <unsigned Size, bool Full, bool Short>
void FreshCodes(const CacheView& t, FreshState& s) {
  constexpr uint32_t HSize = 32768, HMask = HSize - 1;
  constexpr uint32_t Valid = 0x8000;
  constexpr unsigned Mask = (1u << Size) - 1u;
  // Few base registers: each table at a fixed place in its block.
  uint8_t* const __restrict code8 = t.code;
  uint8_t* const __restrict cache = t.cache;
  uint8_t* const __restrict hist = t.hist;
  const uint8_t* const __restrict base = s.base;
  auto prefixAt = [&](size_t c) ZV_INLINE { return static_cast<void*>(code8 + 2 * c); };
  auto whereAt = [&](size_t c) ZV_INLINE { return static_cast<void*>(cache + 4 * c); };
  auto lengthAt = [&](size_t c) ZV_INLINE { return static_cast<void*>(cache + LengthAt + 2 * c); };
  auto load16 = [](const void* p) ZV_INLINE {
    uint16_t x;
    std::memcpy(&x, p, 2);
    return static_cast<uint32_t>(x);
  };
  auto load32 = [](const void* p) ZV_INLINE {
    uint32_t x;
    std::memcpy(&x, p, 4);
    return x;
  };
  auto store16 = [](void* p, uint32_t x) ZV_INLINE {
    const uint16_t y = static_cast<uint16_t>(x);
    std::memcpy(p, &y, 2);
  };
  auto store32 = [](void* p, uint32_t x) ZV_INLINE { std::memcpy(p, &x, 4); };

  uint64_t pos = s.pos, out = s.out;
  size_t old = s.old;
  uint32_t oldStart = s.oldStart;
  const uint16_t* fp = t.free + (s.nextFree - FirstFree);  // the next free code
  // A code defined here gets old's length and one: old's must be marked (else the code-by-code
  // loop takes this code). Between codes, out is oldStart and old's length.
  if constexpr (!Full) {
    if (!(load16(lengthAt(old)) & Valid)) return;
  }
  const uint64_t ringEnd = (out | HMask) + 1;
  const uint64_t limit = (s.check < ringEnd - 32 ? s.check : ringEnd - 32);  // no string wraps here
  for (;;) {
    // Codes that may start with no test: each takes Size bits and one free code and puts out at
    // most 32 bytes.
    if (pos >= s.posEnd || out >= limit) break;
    uint64_t k = (s.posEnd - pos + Size - 1) / Size;
    const uint64_t ko = (limit - out + 31) / 32;
    if (ko < k) k = ko;
    if constexpr (!Full) {
      const uint64_t kf = static_cast<uint64_t>(t.free + (MaxCode + 1 - FirstFree) - fp);
      if (kf == 0) break;
      if (kf < k) k = kf;
    }
    const uint64_t posStop = pos + k * Size;
    // One fresh string for code: false (nothing done) if the code is anything else.
    auto step = [&](size_t code) ZV_INLINE -> bool {
      const uint32_t len = load16(lengthAt(code)) - Valid;  // far above 32 unless marked
      const uint32_t at = load32(whereAt(code));
      const uint32_t start = static_cast<uint32_t>(out);
      const size_t from = at & HMask;
      if (len - 1 >= 32 || start - at > HSize - 32 || from + len > HSize) [[unlikely]]
        return false;
      // 32 (or 16) bytes loaded before any is stored (the string may lie just behind the
      // target); those past the string are garbage that no fresh string reads. The target does
      // not wrap.
      const size_t w = start & HMask;
#if defined(__SSE2__)
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hist + from));
      if (!Short || len > 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hist + from + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(hist + w + 16), b);
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(hist + w), a);
      const uint8_t first = static_cast<uint8_t>(_mm_cvtsi128_si32(a));
#else
      uint8_t q[32];
      std::memcpy(q, hist + from, 32);
      std::memcpy(hist + w, q, 32);
      const uint8_t first = q[0];
#endif
      if constexpr (!Full) {
        const size_t n = *fp++;
        store16(prefixAt(n), static_cast<uint32_t>(old));
        code8[SuffixAt + n] = first;
        code8[MarksAt + old] = 1;
        store16(lengthAt(n), Valid | (start - oldStart + 1));  // n was free: neither old nor code
        store32(whereAt(n), oldStart);
      }
      store32(whereAt(code), start);
      out += len;
      old = code;
      oldStart = start;
      return true;
    };
    auto load = [&]() ZV_INLINE {
      uint64_t v;
      std::memcpy(&v, base + (pos >> 3), 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      v = __builtin_bswap64(v);
#endif
      return v >> (pos & 7);
    };
    // Four codes from one load (4 x 13 bits after at most 7 used).
    while (posStop - pos >= 4 * Size) {
      const uint64_t v = load();
      if (!step(v & Mask)) goto done;
      if (!step((v >> Size) & Mask)) {
        pos += Size;
        goto done;
      }
      if (!step((v >> (2 * Size)) & Mask)) {
        pos += 2 * Size;
        goto done;
      }
      if (!step((v >> (3 * Size)) & Mask)) {
        pos += 3 * Size;
        goto done;
      }
      pos += 4 * Size;
    }
    while (pos != posStop) {
      if (!step(load() & Mask)) goto done;
      pos += Size;
    }
  }
done:
  if (out != s.out) s.lastchar = hist[oldStart & HMask];  // the first byte of the last string
  s.pos = pos;
  s.out = out;
  s.oldStart = oldStart;
  s.nextFree = static_cast<uint16_t>(fp - t.free + FirstFree);
  s.old = static_cast<uint16_t>(old);
}

template <bool Short>
void FreshBySize(const CacheView& t, FreshState& s) {
  const bool full = s.nextFree > MaxCode;
  switch (s.codeSize) {
    case 9: return full ? FreshCodes<9, true, Short>(t, s) : FreshCodes<9, false, Short>(t, s);
    case 10: return full ? FreshCodes<10, true, Short>(t, s) : FreshCodes<10, false, Short>(t, s);
    case 11: return full ? FreshCodes<11, true, Short>(t, s) : FreshCodes<11, false, Short>(t, s);
    case 12: return full ? FreshCodes<12, true, Short>(t, s) : FreshCodes<12, false, Short>(t, s);
    default: return full ? FreshCodes<13, true, Short>(t, s) : FreshCodes<13, false, Short>(t, s);
  }
}
}  // namespace

void FreshRun(const CacheView& t, FreshState& s) {
  const uint64_t pos0 = s.pos, out0 = s.out;
  if (s.shortStrings) FreshBySize<true>(t, s); else FreshBySize<false>(t, s);
  // Fewer than two bytes a code over a good stretch: bytes out x size < 2 x bits read.
  const uint64_t bits = s.pos - pos0;
  if (bits >= 64 * 13) s.shortStrings = (s.out - out0) * s.codeSize < 2 * bits;
}

}  // namespace zv::shrink
