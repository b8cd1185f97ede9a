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
constexpr size_t ShapesAt = 0, AfterDleAt = 256, FollowersAt = 256 + 2048;

template <int Factor>
uint64_t Groups(FastRun& r, const uint8_t* base, unsigned off, const uint8_t* lim) {
  constexpr bool Overrun = Factor < 4;
  const uint8_t* const info = static_cast<const uint8_t*>(r.Fast) + ShapesAt;
  const uint32_t* const dleTab = static_cast<const uint32_t*>(r.Fast) + AfterDleAt / 4;
  const uint16_t* const tab = static_cast<const uint16_t*>(r.Fast) + FollowersAt / 2;
  uint8_t* const win = r.Window;
  constexpr unsigned WMask = HistoryWindowBytes - 1;
  constexpr unsigned lmask = 0x7Fu >> (Factor - 1);
  constexpr unsigned dshift = 8u - static_cast<unsigned>(Factor);
  const uint64_t stop = r.Stop;
  uint64_t out = r.Out;
  unsigned last = r.Last;
  unsigned shape = info[last];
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
    } else {  // the length byte, its bits and its set's shape in one load
      const uint32_t d = dleTab[static_cast<unsigned>(buf) & 511u];
      const unsigned n = d >> 16;
      buf >>= n;
      bc -= n;
      const unsigned len = d & 0xFFu;
      shape = (d >> 8) & 0xFFu;
      last = len;
      if (shape >= 0x80u) [[unlikely]] {
        bad = true;
        break;
      }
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
  uint8_t* const info = static_cast<uint8_t*>(fast) + ShapesAt;
  uint32_t* const dle = static_cast<uint32_t*>(fast) + AfterDleAt / 4;
  uint16_t* const tab = static_cast<uint16_t*>(fast) + FollowersAt / 2;
  for (unsigned x = 0; x < 256; ++x) info[x] = static_cast<uint8_t>(counts[x] == 0 ? 1u : (1u + (shapes[x] >> 5)) << 1);
  // An empty set's entries are never read (its bytes are all read as 8 bits), so they are left as
  // they are: a small member pays for the sets it has.
  for (unsigned x = 0; x < 256; ++x) {
    const unsigned count = counts[x], mask = shapes[x] & 31u;
    if (count == 0) continue;
    // Each 5 data bits pick the entry of their low B bits (the followers repeat so already).
    auto entry = [&](unsigned j) {
      const unsigned f = followers[32 * x + j];
      return static_cast<uint16_t>(f | (info[f] | ((j & mask) >= count ? 0x80u : 0u)) << 8);
    };
    uint16_t* const row = tab + 32 * x;
    if (mask < 4) {  // most sets of a small member: four entries, repeated eight times
      uint16_t four[4] = {entry(0), entry(1), entry(2), entry(3)};
      for (unsigned k = 0; k < 32; k += 4) std::memcpy(row + k, four, sizeof four);
    } else {
      for (unsigned j = 0; j < 32; ++j) row[j] = entry(j);
    }
  }
  const unsigned shape = info[Dle];
  for (unsigned i = 0; i < 512; ++i) {  // as Groups' sym has it
    if ((shape | i) & 1u) {
      const unsigned s = ~shape & 1u, b = (i >> s) & 0xFFu;
      dle[i] = b | info[b] << 8 | (8 + s) << 16;
    } else {
      dle[i] = tab[32 * Dle + ((i >> 1) & 31u)] | (shape >> 1) << 16;
    }
  }
}

uint64_t FastGroups(FastRun& r, const uint8_t* base, unsigned off, const uint8_t* lim) {
  switch (r.Factor) {
    case 1: return Groups<1>(r, base, off, lim);
    case 2: return Groups<2>(r, base, off, lim);
    case 3: return Groups<3>(r, base, off, lim);
    default: return Groups<4>(r, base, off, lim);
  }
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
