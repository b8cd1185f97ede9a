// Member decoders (stored, shrunk, reduced) and CRC-32, free of screen and DOS.
//
// The decoders are templates over a byte source and a byte sink, so that the restore's source
// (which counts progress blocks and may ask for the next diskette at any byte) and its sink (the
// 64 KB OutBuffer with the CRC; why the restore's buffers are larger than the format's
// 1024-byte blocks and 4096-byte buffer is written at kOutBufferSize in restore/backup_internal.h
// and in docs/architecture.md) cost no virtual call per byte, and tools use plain memory.
//
//   Source: int Next();   0..255, or -1 once the member's compressed bytes are used up. After the
//                         first -1 it is not called again by the bit reader.
//           Optional, a run source: public `const uint8_t* cur, *lim` such that the bytes cur..lim-1
//           are the next ones of the member, Next() takes *cur++ while cur != lim with no other
//           bookkeeping, and every byte Next() gives is at cur[-1] afterwards. The unreducer then
//           reads inside the run in place and moves cur itself (see RunSource).
//   Sink:   void Put(uint8_t b);
//           void PutRun(const uint8_t* p, size_t n);   n bytes in order (n may be 0)
//
// The work tables live in memory that the caller provides (the restore takes them with DosAlloc
// for one member); each block must be at least the size given here and 8-byte aligned.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#if defined(__GNUC__)
#define ZV_INLINE __attribute__((always_inline))
#else
#define ZV_INLINE
#endif

namespace zv {

// ---- CRC-32 (reflected polynomial EDB88320h, start FFFFFFFFh, complemented at the end) ----

struct Crc32Tables {
  uint32_t T[8][256];  // T[0] is the standard byte table; T[1..7] serve the slice-by-8 update
};
extern const Crc32Tables CrcTable;

inline uint32_t Crc32Byte(uint32_t reg, uint8_t b) {
  return CrcTable.T[0][(reg ^ b) & 0xFFu] ^ (reg >> 8);
}
// Runs the register over n bytes (no start value, no complement: the register as PutByte keeps it).
// The one entry point for every caller: it folds by carry-less multiplication where the processor
// has it (chosen at start-up; on 64-byte registers where it has those) and goes eight bytes a
// step by the tables elsewhere.
uint32_t Crc32Update(uint32_t reg, const uint8_t* p, size_t n);
namespace crc32 {  // the paths behind Crc32Update, for tests that compare them
uint32_t SliceBy8(uint32_t reg, const uint8_t* p, size_t n);
uint32_t Narrow(uint32_t reg, const uint8_t* p, size_t n);  // 16-byte folds only, where the processor has them
bool HasCarrylessMultiply();
}  // namespace crc32
// CRC-32 of a whole buffer, as stored in a member header.
inline uint32_t Crc32(const uint8_t* p, size_t n) { return ~Crc32Update(0xFFFFFFFFu, p, n); }

// ---- Output rings ----

// Hands the bytes of a ring of `size` bytes (a power of two) from output count `flushed` up to
// `out` to the sink, in one run or, where they wrap, two.
template <class Sink>
ZV_INLINE inline void FlushRing(Sink& sink, const uint8_t* ring, uint32_t size, uint64_t flushed,
                                uint64_t out) {
  const uint32_t from = static_cast<uint32_t>(flushed) & (size - 1);
  const uint32_t pending = static_cast<uint32_t>(out - flushed);
  if (from + pending <= size) {
    sink.PutRun(ring + from, pending);
  } else {
    sink.PutRun(ring + from, size - from);
    sink.PutRun(ring, pending - (size - from));
  }
}

// ---- Sources ----

template <class S>
concept RunSource = requires(S& s) {
  { s.cur } -> std::same_as<const uint8_t*&>;
  { s.lim } -> std::same_as<const uint8_t*&>;
};

// ---- Results ----

enum class DecodeResult : uint8_t {
  Ok,
  FormatError,  // "Backup format error"
  OutOfMemory,  // "Out of memory": a string deeper than 8192 on the decode stack
};

// ---- Table sizes (bytes) ----

inline constexpr size_t CodeTableBytes = 40960;      // 8192 codes: prefix, suffix; scratch for the clear
inline constexpr size_t FreeCodesBytes = 15870;      // 7935 free codes 257..8191
inline constexpr size_t DecodeStackBytes = 16384;    // 8192 entries
inline constexpr size_t FollowerSetsBytes = 8704;    // 256 sets of 32 followers, counts, shapes
inline constexpr size_t HistoryWindowBytes = 4096;   // the 4 KB window
// Optional speed table for reducing: the followers of each set with their own sets' shapes, and
// the byte after a DLE straight from its data bits.
inline constexpr size_t FastSetsBytes = 256 + 2048 + 16384;

// Optional speed tables for shrinking (both or neither): with them, most strings are copied from
// the last 32 KB of output instead of being unwound code by code; the result is the same.
inline constexpr size_t StringCacheBytes = 49152;         // per code: where its string last went out, its length
inline constexpr size_t ShrinkHistoryBytes = 32768 + 64;  // the last 32 KB of output, and slack

struct ShrinkTables {
  void* CodeTable;    // CodeTableBytes
  void* FreeCodes;    // FreeCodesBytes
  void* DecodeStack;  // DecodeStackBytes
  void* StringCache = nullptr;  // StringCacheBytes, optional
  void* History = nullptr;      // ShrinkHistoryBytes, optional
};
struct ReduceTables {
  void* FollowerSets;   // FollowerSetsBytes
  void* HistoryWindow;  // HistoryWindowBytes
  // Data that runs out before the size is reached is a format error instead of FFh bytes: the
  // last symbol read still goes out, nothing read past the data does.
  bool StopWhenDry = false;
  // FastSetsBytes, optional: with it a run source is read in place, symbols from this table.
  void* FastSets = nullptr;
};

// ---- The bit reader (GetBits) ----

// Least significant bit first. It loads a byte only when the current one is used up, and then at
// once (the look-ahead load), so it takes from the source exactly the bytes that GetBits does.
template <class Source>
class BitReader {
 public:
  explicit BitReader(Source& src) : src_(src) {}

  // The next n bits (1..16), or -1 if the data runs out before n bits are gathered.
  int GetBits(int n) {
    if (count_ < n) [[unlikely]] {
      if (!Fill(n)) return -1;
    }
    const int result = static_cast<int>(buf_ & ((1u << n) - 1u));
    buf_ >>= n;
    count_ -= n;
    if (count_ == 0) {  // the look-ahead load
      const int b = src_.Next();
      if (b < 0) {
        ended_ = true;
      } else {
        buf_ = static_cast<uint32_t>(b);
        count_ = 8;
      }
    }
    return result;
  }

 private:
  // Loads until n bits are held; false if the data runs out first (the bits gathered are lost).
  bool Fill(int n) {
    if (!loaded_ || ended_) [[unlikely]] {
      if (ended_) return false;
      loaded_ = true;
      const int b = src_.Next();
      if (b < 0) {
        ended_ = true;
        return false;
      }
      buf_ = static_cast<uint32_t>(b);
      count_ = 8;
    }
    while (count_ < n) {
      const int b = src_.Next();
      if (b < 0) {
        ended_ = true;
        count_ = 0;
        buf_ = 0;
        return false;
      }
      buf_ |= static_cast<uint32_t>(b) << count_;
      count_ += 8;
    }
    return true;
  }

  Source& src_;
  uint32_t buf_ = 0;
  int count_ = 0;
  bool loaded_ = false;
  bool ended_ = false;
};

// ---- Stored ----

// Copies `size` bytes from the source to the sink (fewer if the source ends first).
template <class Source, class Sink>
void CopyStored(Source& src, Sink& sink, uint32_t size) {
  uint8_t chunk[512];
  while (size > 0) {
    size_t n = size < sizeof chunk ? size : sizeof chunk;
    size_t got = 0;
    while (got < n) {
      int b = src.Next();
      if (b < 0) break;
      chunk[got++] = static_cast<uint8_t>(b);
    }
    sink.PutRun(chunk, got);
    if (got < n) return;
    size -= static_cast<uint32_t>(n);
  }
}

// ---- Unshrinking (method 1) ----

namespace shrink {
inline constexpr uint16_t None = 0xFFFF;
inline constexpr int FirstFree = 257;
inline constexpr int MaxCode = 8191;
inline constexpr int StackLimit = 8192;
// Layout inside CodeTable: prefix[8192] (16-bit), suffix[8192], then the partial clear's scratch.
// A code's children count is not kept: the clear finds the leaves from the prefixes themselves
// (no defined code has a leaf as its prefix), which is the same set.
inline constexpr size_t SuffixAt = 2 * 8192, MarksAt = 3 * 8192;  // in CodeTable
inline constexpr size_t LengthAt = 4 * 8192;                        // in StringCache
struct View {
  uint16_t* prefix;
  uint8_t* suffix;
  uint8_t* marks;   // 8193 bytes: 1 for each code that is some defined code's prefix (the
                    // decoders set it as they define a code; the partial clear renews it)
  uint16_t* free;   // free[pos - 257], pos 257..8191
  uint8_t* stack;   // DecodeStack as bytes
  uint16_t* length = nullptr;  // the string cache's lengths, if any: a freed code's is cleared
};
View Bind(const ShrinkTables& t);
void Reset(const View& v, uint16_t* nextFree);
// Renews the marks from the prefixes, and sets one bit per code 0..8191 for the codes
// 257..8191 that no defined code has as its prefix (for a caller that does not keep the marks).
void MarkLeaves(const View& v, uint64_t leaf[128]);
// The partial clear: frees every code 257..8191 that is a leaf at the scan (its mark is 0);
// lowest handed out first.
void PartialClear(const View& v, uint16_t* nextFree);

// After the escape code 256: sub-code 1 raises the code size (to 13 at most), 2 clears the table
// partly; false for anything else (a format error). nextFree stays the caller's plain local.
template <class Bits>
ZV_INLINE inline bool Escape(Bits& bits, int& codeSize, const View& v, uint16_t& nextFree) {
  const int sub = bits.GetBits(codeSize);
  if (sub == 1) {
    if (codeSize == 13) return false;
    ++codeSize;
    return true;
  }
  if (sub != 2) return false;
  uint16_t nf = nextFree;
  PartialClear(v, &nf);
  nextFree = nf;
  return true;
}

// GetBits for a run source: the current byte is cur[-1] with `off` of its bits used.
//
// The fast path, GetBits while pos < posEnd: bits are counted from `base` (cur[-1] when it began)
// and every code comes from one 8-byte load at base + pos / 8.
// On entry (set up by Slow): base + posEnd / 8 + 7 == lim, so each load and the byte that the
// look-ahead load would take after a code of at most 13 bits lie inside the run; src.cur and off
// are stale while it runs.
// On leaving (Sync, before any Next() and when the reader goes): src.cur is base + pos / 8 + 1
// and off is pos % 8, where the byte-by-byte bit reader, look-ahead load included, would have
// left them. Near a run's end the bytes go through Next(), which may ask for the next diskette.
template <class Source>
struct RunReader {
  Source& src;
  unsigned off = 0;
  bool live = false;   // a byte is loaded and the data has not run out
  bool ended = false;  // the source gave -1; every further call gives -1
  const uint8_t* base = nullptr;
  uint64_t pos = 0, posEnd = 0;  // posEnd 0: not on the fast path

  explicit RunReader(Source& s) : src(s) {}
  RunReader(const RunReader&) = delete;
  RunReader& operator=(const RunReader&) = delete;
  ~RunReader() { Sync(); }

  ZV_INLINE int GetBits(int bits) {
    const unsigned n = static_cast<unsigned>(bits);
    if (pos < posEnd) [[likely]] {
      uint64_t v;
      std::memcpy(&v, base + (pos >> 3), 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      v = __builtin_bswap64(v);
#endif
      const int r = static_cast<int>((v >> (pos & 7)) & ((1u << n) - 1u));
      pos += n;
      return r;
    }
    return Slow(n);
  }

  void Sync() {
    if (base == nullptr) return;
    src.cur = base + (pos >> 3) + 1;
    off = static_cast<unsigned>(pos & 7);
    base = nullptr;
    pos = posEnd = 0;
  }

  [[gnu::noinline]] int Slow(unsigned n) {
    Sync();
    if (live && src.lim - src.cur >= 7) {
      base = src.cur - 1;
      pos = off;
      posEnd = static_cast<uint64_t>(src.lim - base - 7) * 8;
      return GetBits(static_cast<int>(n));
    }
    if (!live) {
      if (ended) return -1;
      if (src.Next() < 0) {
        ended = true;
        return -1;
      }
      live = true;
      off = 0;
    }
    unsigned result = 0, got = 0;
    for (;;) {
      const unsigned k = n - got < 8 - off ? n - got : 8 - off;
      result |= ((static_cast<unsigned>(src.cur[-1]) >> off) & ((1u << k) - 1u)) << got;
      got += k;
      off += k;
      if (off == 8) {  // the look-ahead load
        if (src.Next() < 0) {
          live = false;
          ended = true;
          return got == n ? static_cast<int>(result) : -1;
        }
        off = 0;
      }
      if (got == n) return static_cast<int>(result);
    }
  }
};
template <class Source>
using Reader = std::conditional_t<RunSource<Source>, RunReader<Source>, BitReader<Source>>;
}  // namespace shrink

// The shrink decoder that unwinds every string through the decode stack.
template <class Source, class Sink>
DecodeResult UnshrinkPlain(Source& src, Sink& sink, const ShrinkTables& t) {
  using namespace shrink;
  uint16_t nextFree = 0;
  {
    const View v = Bind(t);
    Reset(v, &nextFree);
  }
  // Plain locals (no address taken), so that the byte stores below cannot make the compiler
  // reload them.
  const View bound = Bind(t);
  uint16_t* const __restrict prefix = bound.prefix;
  uint8_t* const __restrict suffix = bound.suffix;
  uint8_t* const __restrict marks = bound.marks;
  const uint16_t* const __restrict freeList = bound.free;
  Reader<Source> bits{src};

  int old = bits.GetBits(9);
  if (old < 0) return DecodeResult::Ok;
  uint8_t lastchar = static_cast<uint8_t>(old);
  sink.Put(lastchar);
  int codeSize = 9;
  // Strings are unwound backwards into the top of the stack area, then put out as one run.
  uint8_t* const top = bound.stack + DecodeStackBytes;
  uint8_t* const limit = top - StackLimit;

  for (;;) {
    int code = bits.GetBits(codeSize);
    if (code < 0) break;
    if (code == 256) {
      if (!Escape(bits, codeSize, bound, nextFree)) return DecodeResult::FormatError;
      continue;
    }
    if (code > MaxCode) return DecodeResult::FormatError;
    const int incode = code;
    uint8_t* p = top;
    if (code >= FirstFree && prefix[code] == None) {
      *--p = lastchar;  // the string being defined: old's string and its own first byte
      code = old;
    }
    while (code >= FirstFree) {
      const uint16_t pre = prefix[code];
      if (pre == None) return DecodeResult::FormatError;
      if (p == limit) return DecodeResult::OutOfMemory;
      *--p = suffix[code];
      code = pre;
    }
    lastchar = suffix[code];
    *--p = lastchar;
    sink.PutRun(p, static_cast<size_t>(top - p));
    if (nextFree <= MaxCode) {
      const uint16_t n = freeList[nextFree - FirstFree];
      ++nextFree;
      prefix[n] = static_cast<uint16_t>(old);
      suffix[n] = lastchar;
      marks[old] = 1;
    }
    old = incode;
  }
  return DecodeResult::Ok;
}

namespace shrink {
// CopyString: one string from the string cache into the history ring, the fast path of the
// cached decoder.
// On entry: src points at the string's n bytes (1 <= n <= 32) in the ring, and at 32 readable
// bytes; the n bytes do not wrap round the ring's end and went out at most HSize - 32 bytes
// before w (so they are not overwritten, not even by the 32 bytes that
// are stored); w < HSize is where the string goes, and hist has 64 bytes past the ring.
// On return: the n bytes are at w and on, those past the ring's end moved to its start; up to
// 32 - n bytes after them (in the ring or its slack) hold garbage that no fresh string reads.
ZV_INLINE inline void CopyString(uint8_t* hist, uint32_t hsize, uint32_t w, const uint8_t* src, uint32_t n) {
  uint64_t a, b, c, d;  // all loaded before any store: the source may lie just ahead of w
  std::memcpy(&a, src, 8);
  std::memcpy(&b, src + 8, 8);
  if (n > 16) {
    std::memcpy(&c, src + 16, 8);
    std::memcpy(&d, src + 24, 8);
    std::memcpy(hist + w + 16, &c, 8);
    std::memcpy(hist + w + 24, &d, 8);
  }
  std::memcpy(hist + w, &a, 8);
  std::memcpy(hist + w + 8, &b, 8);
  if (w + n > hsize) [[unlikely]]
    std::memcpy(hist, hist + hsize, w + n - hsize);
}

// The cached decoder's blocks, for FreshRun (the layouts of Bind and UnshrinkCached).
struct CacheView {
  uint8_t* code;   // CodeTable
  const uint16_t* free;
  uint8_t* cache;  // StringCache: where[8192] (32-bit), then length[8192] (16-bit)
  uint8_t* hist;   // the 32 KB ring and its slack
};
// The cached decoder's state between codes, for FreshRun.
struct FreshState {
  const uint8_t* base;  // the run reader's in-place state (pos < posEnd on entry)
  uint64_t pos, posEnd;
  uint64_t out, check;  // bytes out; no code starts at or past check
  uint32_t oldStart;    // where old's string went out: it ends at out
  uint16_t nextFree, old;
  uint8_t codeSize, lastchar;
  bool shortStrings;  // most strings are short: copy 16 bytes where that is enough (kept by the caller)
};
// Decodes codes read in place while each is a fresh cached string of 1 to 32 bytes (the cached
// decoder's first case), with every piece of state in registers. It stops before the first code
// that is anything else (the escape 256 among them: its length is never marked), at the reader's
// posEnd and at check; the state it leaves is the one the code-by-code loop would have reached.
void FreshRun(const CacheView& t, FreshState& s);
}  // namespace shrink

// The same decoder with the string cache: a code whose string is a well-formed chain and went
// out within the last 32 KB is copied from there, a literal as a string of one byte; every other
// code is unwound as above, so malformed streams fail in the same way and at the same code.
template <class Source, class Sink>
DecodeResult UnshrinkCached(Source& src, Sink& sink, const ShrinkTables& t) {
  using namespace shrink;
  constexpr uint32_t HSize = 32768, HMask = HSize - 1;
  constexpr uint16_t Valid = 0x8000;
  uint16_t nextFree = 0;
  {
    const View v = Bind(t);
    Reset(v, &nextFree);
  }
  uint32_t* const __restrict where = static_cast<uint32_t*>(t.StringCache);
  uint16_t* const __restrict length =
      static_cast<uint16_t*>(static_cast<void*>(static_cast<uint8_t*>(t.StringCache) + LengthAt));
  View bound = Bind(t);
  bound.length = length;  // a marked length (Valid) then always belongs to a defined code
  uint16_t* const __restrict prefix = bound.prefix;
  uint8_t* const __restrict suffix = bound.suffix;
  uint8_t* const __restrict marks = bound.marks;
  const uint16_t* const __restrict freeList = bound.free;
  uint8_t* const __restrict hist = static_cast<uint8_t*>(t.History);
  // where[] is read only for codes marked here. Literals are strings of one byte that have not
  // gone out yet (as if long ago).
  std::memset(length, 0, 8192 * sizeof(uint16_t));
  for (int c = 0; c < 256; ++c) {
    length[c] = Valid | 1;
    where[c] = 0u - HSize;
  }
  std::memset(hist + HSize, 0, ShrinkHistoryBytes - HSize);
  Reader<Source> bits{src};
  [[maybe_unused]] bool shortStrings = false;
  [[maybe_unused]] const CacheView cacheView{static_cast<uint8_t*>(t.CodeTable), bound.free,
                                             static_cast<uint8_t*>(t.StringCache), hist};

  uint64_t out = 0;      // bytes out so far; the ring's write index is its low 15 bits
  uint64_t flushed = 0;  // bytes given to the sink
  uint64_t renorm = uint64_t{1} << 30;
  constexpr uint32_t FlushAt = HSize - 8447;  // below this many pending bytes the longest string fits
  uint64_t check = FlushAt;                   // the next flush or renormalisation is due here
  auto flush = [&]() ZV_INLINE {
    FlushRing(sink, hist, HSize, flushed, out);
    flushed = out;
  };
  auto putByte = [&](uint8_t b) ZV_INLINE {
    hist[static_cast<uint32_t>(out) & HMask] = b;
    ++out;
  };
  auto putRun = [&](const uint8_t* p, uint32_t n) ZV_INLINE {
    const uint32_t w = static_cast<uint32_t>(out) & HMask;
    const uint32_t first = n < HSize - w ? n : HSize - w;
    std::memcpy(hist + w, p, first);
    std::memcpy(hist, p + first, n - first);
    out += n;
  };
  // A cached string may be used if it went out recently enough that neither this copy nor the
  // 16-byte over-copy of a short one can have overwritten it.
  auto fresh = [&](int c) ZV_INLINE { return static_cast<uint32_t>(static_cast<uint32_t>(out) - where[c]) <= HSize - 32; };
  // A fresh cached string of any length.
  auto copyCached = [&](int c) ZV_INLINE {
    const uint32_t n = length[c] & 0x7FFFu;
    uint32_t s = where[c] & HMask;
    uint32_t w = static_cast<uint32_t>(out) & HMask;
    if (n <= 32 && s + n <= HSize) {
      CopyString(hist, HSize, w, hist + s, n);
    } else if (s + n <= HSize && w + n <= HSize) {
      // The old copy lies at least n bytes back, so it cannot overlap the target from behind;
      // but one almost 32 KB back lies ahead of w in the ring and can run into the target
      // (its bytes are read before they are overwritten, as memmove copies).
      std::memmove(hist + w, hist + s, n);
    } else {
      for (uint32_t i = 0; i < n; ++i) {
        hist[w] = hist[s];
        w = (w + 1) & HMask;
        s = (s + 1) & HMask;
      }
    }
    out += n;
    return n;
  };

  int old = bits.GetBits(9);
  if (old < 0) return DecodeResult::Ok;
  uint8_t lastchar = static_cast<uint8_t>(old);
  putByte(lastchar);
  if (old < 256) where[old] = 0;
  uint32_t oldStart = 0, oldLen = 1;
  int codeSize = 9;
  uint8_t* const top = bound.stack + DecodeStackBytes;
  uint8_t* const limit = top - StackLimit;
  auto fail = [&](DecodeResult r) ZV_INLINE {
    flush();
    return r;
  };

  for (;;) {
    if (out >= check) [[unlikely]] {
      if (out - flushed >= FlushAt) flush();
      if (out >= renorm) {  // keep the 32-bit positions from wrapping round
        renorm += uint64_t{1} << 30;
        const uint32_t now = static_cast<uint32_t>(out);
        for (int c = 0; c < 8192; ++c)
          if ((length[c] & Valid) && static_cast<uint32_t>(now - where[c]) > (1u << 30)) where[c] = now - (1u << 31);
      }
      check = flushed + FlushAt < renorm ? flushed + FlushAt : renorm;
    }
    if constexpr (RunSource<Source>) {
      if (bits.pos < bits.posEnd) {  // the reader is on its in-place path
        FreshState f{bits.base, bits.pos, bits.posEnd, out, check, oldStart,
                     static_cast<uint16_t>(nextFree), static_cast<uint16_t>(old),
                     static_cast<uint8_t>(codeSize), lastchar, shortStrings};
        FreshRun(cacheView, f);
        shortStrings = f.shortStrings;
        bits.pos = f.pos;
        out = f.out;
        oldStart = f.oldStart;
        oldLen = static_cast<uint32_t>(out) - oldStart;
        nextFree = f.nextFree;
        old = f.old;
        lastchar = f.lastchar;
        if (out >= check) continue;
      }
    }
    int code = bits.GetBits(codeSize);
    if (code < 0) break;
    if (code == 256) [[unlikely]] {
      if (!Escape(bits, codeSize, bound, nextFree)) return fail(DecodeResult::FormatError);
      continue;
    }
    if (code > MaxCode) [[unlikely]] return fail(DecodeResult::FormatError);
    const int incode = code;
    const uint32_t start = static_cast<uint32_t>(out);
    uint32_t len;
    const uint32_t mark = length[code];
    const uint32_t at = where[code];
    const uint32_t marked = mark - Valid;  // the length if marked, else far above 32
    if (marked - 1 < 32 && start - at <= HSize - 32 && (at & HMask) + marked <= HSize) [[likely]] {
      const uint8_t* const from = hist + (at & HMask);
      len = marked;
      lastchar = *from;
      CopyString(hist, HSize, start & HMask, from, len);
      out += len;
    } else if ((mark & Valid) && fresh(code)) {
      lastchar = hist[at & HMask];
      len = copyCached(code);
    } else if (code >= FirstFree && prefix[code] == None && (length[old] & Valid) && fresh(old)) {
      // The string being defined: old's string and its first byte.
      len = copyCached(old) + 1;
      putByte(lastchar);
    } else {
      uint8_t* p = top;
      if (code >= FirstFree && prefix[code] == None) {
        *--p = lastchar;
        code = old;
      }
      while (code >= FirstFree) {
        const uint16_t pre = prefix[code];
        if (pre == None) return fail(DecodeResult::FormatError);
        if (p == limit) return fail(DecodeResult::OutOfMemory);
        *--p = suffix[code];
        code = pre;
      }
      lastchar = suffix[code];
      *--p = lastchar;
      len = static_cast<uint32_t>(top - p);
      putRun(p, len);
    }
    if (nextFree <= MaxCode) {
      const uint16_t n = freeList[nextFree - FirstFree];
      ++nextFree;
      prefix[n] = static_cast<uint16_t>(old);
      suffix[n] = lastchar;
      marks[old] = 1;
      // n was free, so it is not old when old is marked (defined) or a literal.
      length[n] = (length[old] & Valid) ? static_cast<uint16_t>(Valid | (oldLen + 1)) : 0;
      where[n] = oldStart;
    }
    where[incode] = start;  // read only while the code's length is marked
    old = incode;
    oldStart = start;
    oldLen = len;
  }
  flush();
  return DecodeResult::Ok;
}

// Decodes a shrunk member until the data ends.
template <class Source, class Sink>
DecodeResult Unshrink(Source& src, Sink& sink, const ShrinkTables& t) {
  if (t.StringCache != nullptr && t.History != nullptr) return UnshrinkCached(src, sink, t);
  return UnshrinkPlain(src, sink, t);
}

// ---- Unreducing (methods 2..5, factor 1..4) ----

namespace reduce {
// B(count): the bits of a follower index.
inline int IndexBits(int count) {
  return count <= 2 ? 1 : count <= 4 ? 2 : count <= 8 ? 3 : count <= 16 ? 4 : 5;
}
inline constexpr uint8_t Dle = 0x90;

// GetBits one byte at a time: a byte is taken only when the current one is used up, and then at
// once; the state is the current byte and the bits of it used, so that the unreducer can go over
// to reading a run source in place and back.
template <class Source>
struct Reader {
  Source& src;
  unsigned cb = 0;    // the current byte
  unsigned off = 0;   // bits of it used (0..7)
  bool loaded = false;
  bool ended = false;  // the source gave -1; every further call gives -1

  // The next n bits (1..16), or -1 if the data runs out before n bits are gathered.
  int GetBits(int bits) {
    const unsigned n = static_cast<unsigned>(bits);
    if (!loaded) [[unlikely]] {
      loaded = true;
      const int b = src.Next();
      if (b < 0) ended = true;
      cb = static_cast<unsigned>(b);
    }
    if (ended) return -1;
    unsigned result = 0, got = 0;
    for (;;) {
      const unsigned k = n - got < 8 - off ? n - got : 8 - off;
      result |= ((cb >> off) & ((1u << k) - 1u)) << got;
      got += k;
      off += k;
      if (off == 8) {  // the look-ahead load
        const int b = src.Next();
        if (b < 0) {
          ended = true;
          return got == n ? static_cast<int>(result) : -1;
        }
        cb = static_cast<unsigned>(b);
        off = 0;
      }
      if (got == n) return static_cast<int>(result);
    }
  }
};

inline uint64_t Load64(const uint8_t* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  x = __builtin_bswap64(x);
#endif
  return x;
}

// Copies n bytes from dist back in the 4 KB window to its write position (the low 12 bits of
// out) and advances out; the copy may read the bytes it has just written.
ZV_INLINE inline void CopyInWindow(uint8_t* win, uint64_t& out, unsigned dist, unsigned n) {
  constexpr unsigned WSize = HistoryWindowBytes, WMask = WSize - 1;
  const unsigned w = static_cast<unsigned>(out) & WMask;
  unsigned from = (w - dist) & WMask;
  if (from + n + 16 <= WSize && w + n + 16 <= WSize && (from > w || dist >= 8)) {
    // Eight bytes at a time, each loaded before it is stored: a source behind the copy is at
    // least 8 back, so it reads only finished bytes; one ahead of it reads bytes not yet
    // overwritten. The first 16 bytes go without a test (most copies are no longer); the
    // bytes past the copy that the steps overwrite are put back.
    uint8_t* d = win + w;
    const uint8_t* q = win + from;
    uint64_t after0, after1, x0, x1;
    std::memcpy(&after0, d + n, 8);
    std::memcpy(&after1, d + n + 8, 8);
    std::memcpy(&x0, q, 8);
    std::memcpy(d, &x0, 8);
    std::memcpy(&x1, q + 8, 8);
    std::memcpy(d + 8, &x1, 8);
    for (unsigned i = 16; i < n; i += 8) {
      uint64_t x;
      std::memcpy(&x, q + i, 8);
      std::memcpy(d + i, &x, 8);
    }
    std::memcpy(d + n, &after0, 8);
    std::memcpy(d + n + 8, &after1, 8);
  } else if (dist == 1 && w + n <= WSize) {
    std::memset(win + w, win[from], n);
  } else {
    unsigned to = w;
    for (unsigned i = 0; i < n; ++i) {  // byte by byte: the copy may read what it has just written
      win[to] = win[from];
      to = (to + 1) & WMask;
      from = (from + 1) & WMask;
    }
  }
  out += n;
}

// Fills FastSets from the sets as Unreduce keeps them: each set's shape (1 if it is empty, else
// (1 + B) times 2); for the set of the DLE, per 9 data bits the byte they give, its set's shape
// and the bits taken; per set that has followers 32 16-bit entries of the follower that 5 data
// bits pick (low byte) and its own set's shape, 80h added where the index is not below the
// set's count.
void BuildFastSets(const uint8_t* followers, const uint8_t* counts, const uint8_t* shapes, void* fast);

// The in-place fast path for a run source, out of line so that its state stays in registers:
// whole groups (a literal or a DLE sequence) from the bits of base[0..] with `off` of them used,
// while the output count is below Stop, no index fell outside its set and the eight bytes of
// the next refill lie below lim (which is at least base + 8). Returns the bits used from base:
// where byte-by-byte GetBits would be, the index that fell outside its set included.
struct FastRun {
  const void* Fast;  // FastSets as BuildFastSets fills it
  uint8_t* Window;
  int Factor;
  uint64_t Stop;
  uint64_t Out;   // in and out
  unsigned Last;  // in and out
  bool Bad = false;  // out: an index not below its set's count ended the path
};
uint64_t FastGroups(FastRun& r, const uint8_t* base, unsigned off, const uint8_t* lim);
}  // namespace reduce

// Decodes a reduced member until `size` bytes are out (a final copy may pass it, as the format
// has it). Data that ends early goes on as FFh bytes (the CRC then tells the damage), or with
// StopWhenDry ends as a format error.
//
// With a RunSource and FastSets, the bits inside the current run are read eight bytes at a time
// in place; the source's cur always ends where byte-by-byte GetBits would have left it, and the
// bytes near the end of a run (where the next one may come from another diskette) go through
// Next() as before.
template <class Source, class Sink>
DecodeResult Unreduce(Source& src, Sink& sink, int factor, uint32_t size, const ReduceTables& t) {
  using namespace reduce;
  if (factor < 1 || factor > 4) return DecodeResult::FormatError;
  // FollowerSets: the followers of each byte, 32 a byte, then each set's count, then its shape:
  // B, its index bits, times 32 plus the mask of B bits. A set is repeated through its 32
  // places, so that the low five bits of the data pick the follower whatever B is.
  uint8_t* const __restrict followers = static_cast<uint8_t*>(t.FollowerSets);
  uint8_t* const __restrict counts = followers + 256 * 32;
  uint8_t* const __restrict shapes = counts + 256;
  uint8_t* const __restrict win = static_cast<uint8_t*>(t.HistoryWindow);
  constexpr unsigned WSize = HistoryWindowBytes, WMask = WSize - 1;
  constexpr unsigned FlushAt = WSize - 512;  // below this many pending bytes the longest copy fits
  // A run source's bits go through the reader that can hand over to the in-place reading; any
  // other source keeps the bit reader, which gathers several bytes a call.
  std::conditional_t<RunSource<Source>, Reader<Source>, BitReader<Source>> rd{src};

  for (int x = 255; x >= 0; --x) {
    int count = rd.GetBits(6);
    if (count < 0) count = 0;
    if (count > 32) return DecodeResult::FormatError;
    const unsigned ib = count == 0 ? 0 : static_cast<unsigned>(IndexBits(count));
    const unsigned mask = (1u << ib) - 1u;
    counts[x] = static_cast<uint8_t>(count);
    shapes[x] = static_cast<uint8_t>(ib << 5 | mask);
    uint8_t* const set = followers + 32 * x;
    for (int i = 0; i < count; ++i) set[i] = static_cast<uint8_t>(rd.GetBits(8));
    for (unsigned j = static_cast<unsigned>(count); j <= mask; ++j) set[j] = 0;
    for (unsigned j = mask + 1; j < 32; ++j) set[j] = set[j & mask];
  }
  std::memset(win, 0, WSize);
  if (RunSource<Source> && t.FastSets != nullptr) BuildFastSets(followers, counts, shapes, t.FastSets);

  const unsigned lmask = 0x7Fu >> (factor - 1);  // L(f)
  const unsigned dshift = 8u - static_cast<unsigned>(factor);
  uint64_t out = 0;      // bytes out; the write index is its low 12 bits
  uint64_t flushed = 0;  // bytes given to the sink
  unsigned last = 0;
  bool bad = false;

  auto flush = [&]() ZV_INLINE {
    FlushRing(sink, win, WSize, flushed, out);
    flushed = out;
  };
  auto emit = [&](unsigned b) ZV_INLINE {
    win[static_cast<unsigned>(out) & WMask] = static_cast<uint8_t>(b);
    ++out;
  };
  // One literal or one whole DLE sequence, its bytes from sym(last). The sequence's states follow
  // each other within one call: none of them but the one that emits changes the output count
  // that the loop tests.
  auto group = [&](auto&& sym) ZV_INLINE {
    const unsigned c = sym(last);
    last = c;
    if (bad) return;
    if (c != Dle) {
      emit(c);
      return;
    }
    const unsigned len = sym(last);
    last = len;
    if (bad) return;
    if (len == 0) {
      emit(Dle);
      return;
    }
    unsigned V = len & lmask;
    if (V == lmask) {
      const unsigned more = sym(last);
      last = more;
      if (bad) return;
      V += more;
    }
    const unsigned low = sym(last);
    last = low;
    if (bad) return;
    CopyInWindow(win, out, ((len >> dshift) << 8) + low + 1, V + 3);
  };
  // The next expander byte after x through GetBits; data that has run out reads as FFh.
  auto slowSym = [&](unsigned x) ZV_INLINE -> unsigned {
    const unsigned count = counts[x];
    int c;
    if (count == 0 || rd.GetBits(1) != 0) {
      c = rd.GetBits(8);
    } else {
      const int i = rd.GetBits(shapes[x] >> 5);
      if (i < 0) {
        c = -1;
      } else if (static_cast<unsigned>(i) >= count) {
        bad = true;
        c = 0;
      } else {
        c = followers[32u * x + static_cast<unsigned>(i)];
      }
    }
    if (c < 0 && t.StopWhenDry) bad = true;
    return static_cast<uint8_t>(c);
  };

  while (out < size && !bad) {
    if (out - flushed >= FlushAt) flush();
    if constexpr (RunSource<Source>) {
      // The in-place fast path, bits counted from base = cur[-1].
      // On entry: the data has not run out and eight bytes from cur[-1] lie in the run; rd.off
      // bits of cur[-1] are used; fewer than FlushAt bytes wait in the window.
      // On leaving: src.cur, rd.cb and rd.off are where byte-by-byte GetBits would have left
      // them, so the bytes near the run's end go through Next() as before.
      if (t.FastSets != nullptr && !rd.ended && src.lim - src.cur >= 7) {
        const uint8_t* const base = src.cur - 1;
        FastRun run{t.FastSets, win, factor, size < flushed + FlushAt ? size : flushed + FlushAt, out, last};
        const uint64_t pos = FastGroups(run, base, rd.off, src.lim);
        out = run.Out;
        last = run.Last;
        bad = run.Bad;
        const uint8_t* const p = base + (pos >> 3);
        src.cur = p + 1;
        rd.cb = *p;
        rd.off = static_cast<unsigned>(pos & 7);
        continue;
      }
    }
    group(slowSym);
  }
  flush();
  return bad ? DecodeResult::FormatError : DecodeResult::Ok;
}

// ---- Whole members in memory (tools, tests, benchmarks) ----

struct MemoryDecode {
  DecodeResult Result = DecodeResult::Ok;
  std::vector<uint8_t> Data;
  size_t Consumed = 0;  // compressed bytes taken
  uint32_t Crc = 0;     // CRC-32 of Data
};
// Method 0 to 5; any other method gives FormatError. Shrunk data goes through the string cache
// unless plainShrink.
MemoryDecode DecodeMember(int method, const uint8_t* data, size_t size, uint32_t uncompressedSize,
                          bool plainShrink = false);

}  // namespace zv
