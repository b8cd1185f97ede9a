// Whole members decoded in memory, for the tools, tests and benchmarks.
#include <cstring>
#include <memory>

#include "restore/codec.h"

namespace zv {
namespace {

struct MemSource {  // a run source: the whole member is one run
  const uint8_t* cur;
  const uint8_t* lim;
  int Next() { return cur != lim ? *cur++ : -1; }
};

struct VecSink {
  std::vector<uint8_t>* out;
  void Put(uint8_t b) { out->push_back(b); }
  void PutRun(const uint8_t* q, size_t n) { out->insert(out->end(), q, q + n); }
};

}  // namespace

namespace reduce {
namespace {

// A copy whose source is at least 16 back and whose ends do not wrap: 16 bytes a step, the last
// step running up to 15 bytes past the copy. With a factor of 1 to 3 a copy reaches at most 2048
// back, while the bytes it runs over were last written 4096 - 15 - n or more before, and none
// of them waits to be flushed (fewer than FlushAt + 385 bytes do): no copy reads them any more
// before they are written again. Every other copy goes as CopyInWindow has it.
template <bool Overrun>
ZV_INLINE inline void Copy(uint8_t* win, uint64_t& out, unsigned dist, unsigned n) {
  if constexpr (Overrun) {
    constexpr unsigned WSize = HistoryWindowBytes, WMask = WSize - 1;
    const unsigned w = static_cast<unsigned>(out) & WMask;
    const unsigned from = (w - dist) & WMask;
    if (dist >= 16 && ((w + n + 16) | (from + n + 16)) < WSize) [[likely]] {  // neither end reaches the ring's end
      uint8_t* const d = win + w;
      const uint8_t* const q = win + from;
      unsigned i = 0;
      do {
        uint8_t x[16];
        std::memcpy(x, q + i, 16);
        std::memcpy(d + i, x, 16);
        i += 16;
      } while (i < n);
      out += n;
      return;
    }
  }
  CopyInWindow(win, out, dist, n);
}

// The bits wait in buf (bc of them valid; above them the next bits of the data or zeros) and are
// refilled after each group from p, the next byte not yet in buf, while the eight bytes from p
// lie below lim; the bits used from base are (p - base) * 8 - bc. A group takes at most 4 x 9
// bits and buf holds at least 49 after a refill. Each kind of symbol has its own branch, so that
// a well predicted one takes its bits without waiting for the set's count.
template <bool Overrun>
uint64_t Groups(FastRun& r, const uint8_t* base, unsigned off, const uint8_t* lim) {
  const uint8_t* const followers = r.Sets;
  const uint8_t* const counts = followers + 256 * 32;
  const uint8_t* const shapes = counts + 256;
  uint8_t* const win = r.Window;
  constexpr unsigned WMask = HistoryWindowBytes - 1;
  const unsigned lmask = 0x7Fu >> (r.Factor - 1);
  const unsigned dshift = 8u - static_cast<unsigned>(r.Factor);
  const uint64_t stop = r.Stop;
  uint64_t out = r.Out;
  unsigned last = r.Last;
  const uint8_t* const lastLoad = lim - 8;
  const uint8_t* p = base + 7;
  uint64_t buf = Load64(base) >> off;
  unsigned bc = 56 - off;
  bool bad = false;
  auto sym = [&](unsigned x) ZV_INLINE -> unsigned {
    const unsigned count = counts[x];
    unsigned c;
    if (count == 0) {  // 8 plain bits
      c = static_cast<unsigned>(buf) & 0xFFu;
      buf >>= 8;
      bc -= 8;
    } else if ((buf & 1u) != 0) {  // the flag, then 8 plain bits
      c = static_cast<unsigned>(buf >> 1) & 0xFFu;
      buf >>= 9;
      bc -= 9;
    } else {  // the flag, then an index into the set
      const unsigned j = static_cast<unsigned>(buf >> 1) & 31u;
      const unsigned shape = shapes[x], n = 1 + (shape >> 5);
      c = followers[32u * x + j];
      buf >>= n;
      bc -= n;
      if ((j & shape & 31u) >= count) [[unlikely]] bad = true;
    }
    return c;
  };
  for (;;) {
    const unsigned c = sym(last);
    last = c;
    if (bad) break;
    if (c != Dle) {
      win[static_cast<unsigned>(out) & WMask] = static_cast<uint8_t>(c);
      ++out;
    } else {
      const unsigned len = sym(last);
      last = len;
      if (bad) break;
      if (len == 0) {
        win[static_cast<unsigned>(out) & WMask] = Dle;
        ++out;
      } else {
        unsigned V = len & lmask;
        if (V == lmask) {
          const unsigned more = sym(last);
          last = more;
          if (bad) break;
          V += more;
        }
        const unsigned low = sym(last);
        last = low;
        if (bad) break;
        Copy<Overrun>(win, out, ((len >> dshift) << 8) + low + 1, V + 3);
      }
    }
    if (out >= stop || p > lastLoad) break;
    buf |= Load64(p) << bc;
    p += (63u - bc) >> 3;
    bc |= 56u;
  }
  r.Out = out;
  r.Last = last;
  r.Bad = bad;
  return static_cast<uint64_t>(p - base) * 8 - bc;
}

}  // namespace

uint64_t FastGroups(FastRun& r, const uint8_t* base, unsigned off, const uint8_t* lim) {
  return r.Factor < 4 ? Groups<true>(r, base, off, lim) : Groups<false>(r, base, off, lim);
}

}  // namespace reduce

MemoryDecode DecodeMember(int method, const uint8_t* data, size_t size, uint32_t uncompressedSize,
                          bool plainShrink) {
  MemoryDecode r;
  MemSource src{data, data + size};
  VecSink sink{&r.Data};
  if (method == 0) {
    r.Data.reserve(uncompressedSize < size ? uncompressedSize : size);
    CopyStored(src, sink, static_cast<uint32_t>(size));
  } else if (method == 1) {
    auto code = std::make_unique<uint64_t[]>(CodeTableBytes / 8);
    auto free = std::make_unique<uint64_t[]>(FreeCodesBytes / 8 + 1);
    auto stack = std::make_unique<uint64_t[]>(DecodeStackBytes / 8);
    auto cache = std::make_unique<uint64_t[]>(StringCacheBytes / 8);
    auto history = std::make_unique<uint64_t[]>(ShrinkHistoryBytes / 8);
    ShrinkTables t{code.get(), free.get(), stack.get(), nullptr, nullptr};
    if (!plainShrink) {
      t.StringCache = cache.get();
      t.History = history.get();
    }
    r.Result = Unshrink(src, sink, t);
  } else if (method >= 2 && method <= 5) {
    alignas(8) uint8_t sets[FollowerSetsBytes];
    alignas(8) uint8_t win[HistoryWindowBytes];
    ReduceTables t{sets, win};
    r.Result = Unreduce(src, sink, method - 1, uncompressedSize, t);
  } else {
    r.Result = DecodeResult::FormatError;
  }
  r.Consumed = static_cast<size_t>(src.cur - data);
  r.Crc = Crc32(r.Data.data(), r.Data.size());
  return r;
}

}  // namespace zv
