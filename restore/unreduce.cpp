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
// bits and buf holds at least 49 after a refill. The shape of the current set comes with the
// symbol that chose it, so a follower's bits are taken without waiting for a load; a byte read
// as 8 bits (after the flag, or from an empty set) is one branch, whatever the set.
template <bool Overrun>
uint64_t Groups(FastRun& r, const uint8_t* base, unsigned off, const uint8_t* lim) {
  const uint16_t* const tab = static_cast<const uint16_t*>(r.Fast);
  const uint8_t* const info = static_cast<const uint8_t*>(r.Fast) + 16384;
  uint8_t* const win = r.Window;
  constexpr unsigned WMask = HistoryWindowBytes - 1;
  const unsigned lmask = 0x7Fu >> (r.Factor - 1);
  const unsigned dshift = 8u - static_cast<unsigned>(r.Factor);
  const uint64_t stop = r.Stop;
  uint64_t out = r.Out;
  unsigned last = r.Last;
  unsigned shape = info[last];
  const unsigned dleShape = info[Dle];
  const uint8_t* const lastLoad = lim - 8;
  const uint8_t* p = base + 7;
  uint64_t buf = Load64(base) >> off;
  unsigned bc = 56 - off;
  bool bad = false;
  auto sym = [&]() ZV_INLINE -> unsigned {
    unsigned c;
    if (((static_cast<unsigned>(buf) | shape) & 1u) != 0) {  // 8 plain bits, after the flag unless the set is empty
      const unsigned s = ~shape & 1u;
      c = static_cast<unsigned>(buf >> s) & 0xFFu;
      buf >>= 8 + s;
      bc -= 8 + s;
      shape = info[c];
    } else {  // the flag, then an index into the set
      const unsigned e = tab[32u * last + (static_cast<unsigned>(buf >> 1) & 31u)];
      const unsigned n = shape >> 1;
      buf >>= n;
      bc -= n;
      c = e & 0xFFu;
      shape = e >> 8;
      if (shape >= 0x80u) [[unlikely]] bad = true;
    }
    last = c;
    return c;
  };
  for (;;) {
    const unsigned c = sym();
    if (bad) break;
    if (c != Dle) {
      win[static_cast<unsigned>(out) & WMask] = static_cast<uint8_t>(c);
      ++out;
    } else {
      last = Dle;  // the length byte's set is always the same one: its shape waits in a register
      shape = dleShape;
      const unsigned len = sym();
      if (bad) break;
      if (len == 0) {
        win[static_cast<unsigned>(out) & WMask] = Dle;
        ++out;
      } else {
        unsigned V = len & lmask;
        if (V == lmask) {
          const unsigned more = sym();
          if (bad) break;
          V += more;
        }
        const unsigned low = sym();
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

void BuildFastSets(const uint8_t* followers, const uint8_t* counts, const uint8_t* shapes, void* fast) {
  uint16_t* const tab = static_cast<uint16_t*>(fast);
  uint8_t* const info = static_cast<uint8_t*>(fast) + 16384;
  for (unsigned x = 0; x < 256; ++x) info[x] = static_cast<uint8_t>(counts[x] == 0 ? 1u : (1u + (shapes[x] >> 5)) << 1);
  for (unsigned x = 0; x < 256; ++x) {
    const unsigned count = counts[x], mask = shapes[x] & 31u;
    for (unsigned j = 0; j < 32; ++j) {
      const unsigned f = followers[32 * x + j];
      const unsigned outside = (j & mask) >= count ? 0x80u : 0u;
      tab[32 * x + j] = static_cast<uint16_t>(f | (info[f] | outside) << 8);
    }
  }
}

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
    alignas(8) uint8_t fast[FastSetsBytes];
    ReduceTables t{sets, win};
    t.FastSets = fast;
    r.Result = Unreduce(src, sink, method - 1, uncompressedSize, t);
  } else {
    r.Result = DecodeResult::FormatError;
  }
  r.Consumed = static_cast<size_t>(src.cur - data);
  r.Crc = Crc32(r.Data.data(), r.Data.size());
  return r;
}

}  // namespace zv
