// libFuzzer target: arbitrary bytes into the member decoders and into the backup-set reader.
//
// The first byte picks what is fed: 0 shrunk data (both shrink decoders, which must agree),
// 1..4 reduced data with factor 1..4 (the next two bytes give the uncompressed size), 5 a whole
// set of one or two volumes, 6 stored data, 7 reduced data read in place from runs cut at random
// places, 8 shrunk data read in place from runs cut where the restore's would end, into a sink of
// the restore's output buffer size; each must agree with the byte source.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "restore/backup_internal.h"
#include "restore/codec.h"
#include "tools/pack/author.h"

namespace {

struct Source {
  const uint8_t* p;
  const uint8_t* end;
  bool over = false;
  int Next() {
    if (p < end) return *p++;
    if (over) __builtin_trap();  // the bit reader never asks again after the end
    over = true;
    return -1;
  }
};

// The member's bytes in pieces, each in a heap block of its own size, so that a read past a
// run's end is caught; Next() moves to the next piece as the restore's source moves to the next
// block (or diskette).
struct CutSource {
  std::vector<std::unique_ptr<uint8_t[]>> pieces;
  std::vector<size_t> sizes;
  size_t piece = 0;
  const uint8_t* cur = nullptr;
  const uint8_t* lim = nullptr;
  size_t taken = 0;  // bytes of the pieces before the current one
  CutSource(const uint8_t* d, size_t n, uint32_t seed) {
    size_t at = 0;
    while (at < n) {
      seed = seed * 1103515245u + 12345u;
      size_t len = std::min(n - at, size_t{1} + (seed >> 16) % 40);
      pieces.emplace_back(new uint8_t[len]);
      std::copy(d + at, d + at + len, pieces.back().get());
      sizes.push_back(len);
      at += len;
    }
    if (!pieces.empty()) {
      cur = pieces[0].get();
      lim = cur + sizes[0];
    }
  }
  int Next() {
    if (cur != lim) return *cur++;
    if (piece + 1 >= pieces.size()) return -1;
    taken += sizes[piece++];
    cur = pieces[piece].get();
    lim = cur + sizes[piece];
    return *cur++;
  }
  size_t Used() const {
    return pieces.empty() ? 0 : taken + static_cast<size_t>(cur - pieces[piece].get());
  }
};

// The member's bytes in the runs the restore's source hands out: its blocks are read ahead
// kReadAheadBlocks at a time and the member begins anywhere in them, a volume may end at any
// block, and every progress block ends a run. Each run is a heap block of its own size.
struct RestoreRuns {
  std::vector<std::unique_ptr<uint8_t[]>> pieces;
  std::vector<size_t> sizes;
  size_t piece = 0;
  const uint8_t* cur = nullptr;
  const uint8_t* lim = nullptr;
  size_t taken = 0;
  RestoreRuns(const uint8_t* d, size_t n, uint32_t seed) {
    std::vector<size_t> cuts;
    const size_t ahead = size_t{zv::kReadAheadBlocks} * zv::kBlockSize;
    const size_t start = ahead - 1 - (seed * 977u) % ahead;  // where the member begins in the read-ahead
    for (size_t at = ahead - start; at < n; at += ahead) cuts.push_back(at);
    const size_t volumeEnd = (ahead - start) % zv::kBlockSize + zv::kBlockSize * ((seed >> 8) % 5);
    if (volumeEnd < n) cuts.push_back(volumeEnd);
    uint32_t countdown = static_cast<uint32_t>(n) >> 4;
    for (uint32_t blocks = 1, at = countdown; countdown > 0 && at < n; ++blocks, at += countdown) {
      cuts.push_back(at);
      countdown = static_cast<uint32_t>(n) * (blocks + 1) >> 4;
    }
    cuts.push_back(n);
    std::sort(cuts.begin(), cuts.end());
    size_t from = 0;
    for (size_t c : cuts) {
      if (c <= from || c > n) continue;
      pieces.emplace_back(new uint8_t[c - from]);
      std::copy(d + from, d + c, pieces.back().get());
      sizes.push_back(c - from);
      from = c;
    }
    if (!pieces.empty()) {
      cur = pieces[0].get();
      lim = cur + sizes[0];
    }
  }
  int Next() {
    if (cur != lim) return *cur++;
    if (piece + 1 >= pieces.size()) return -1;
    taken += sizes[piece++];
    cur = pieces[piece].get();
    lim = cur + sizes[piece];
    return *cur++;
  }
  size_t Used() const {
    return pieces.empty() ? 0 : taken + static_cast<size_t>(cur - pieces[piece].get());
  }
};

// The restore's sink: an output buffer of kOutBufferSize bytes, its CRC run when it is full.
struct BufferSink {
  std::unique_ptr<uint8_t[]> buf{new uint8_t[zv::kOutBufferSize]};
  size_t fill = 0;
  uint32_t crc = 0xFFFFFFFFu;
  uint64_t count = 0;
  void Put(uint8_t b) { PutRun(&b, 1); }
  void PutRun(const uint8_t* q, size_t n) {
    count += n;
    while (n > 0) {
      const size_t k = std::min(n, zv::kOutBufferSize - fill);
      std::memcpy(buf.get() + fill, q, k);
      fill += k;
      q += k;
      n -= k;
      if (fill == zv::kOutBufferSize) Settle();
    }
  }
  void Settle() {
    crc = zv::Crc32Update(crc, buf.get(), fill);
    fill = 0;
  }
};

struct Sink {
  uint32_t crc = 0xFFFFFFFFu;
  uint64_t count = 0;
  void Put(uint8_t b) {
    crc = zv::Crc32Byte(crc, b);
    ++count;
  }
  void PutRun(const uint8_t* q, size_t n) {
    crc = zv::Crc32Update(crc, q, n);
    count += n;
  }
  void Settle() {}
};

struct Tables {
  std::unique_ptr<uint64_t[]> code{new uint64_t[zv::CodeTableBytes / 8]};
  std::unique_ptr<uint64_t[]> freeCodes{new uint64_t[zv::FreeCodesBytes / 8 + 1]};
  std::unique_ptr<uint64_t[]> stack{new uint64_t[zv::DecodeStackBytes / 8]};
  std::unique_ptr<uint64_t[]> cache{new uint64_t[zv::StringCacheBytes / 8]};
  std::unique_ptr<uint64_t[]> history{new uint64_t[zv::ShrinkHistoryBytes / 8]};
  std::unique_ptr<uint64_t[]> sets{new uint64_t[zv::FollowerSetsBytes / 8]};
  std::unique_ptr<uint64_t[]> window{new uint64_t[zv::HistoryWindowBytes / 8]};
  std::unique_ptr<uint64_t[]> fastSets{new uint64_t[zv::FastSetsBytes / 8]};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static Tables t;
  const uint8_t mode = data[0] % 9;
  const uint8_t* d = data + 1;
  const size_t n = size - 1;
  if (mode == 0) {
    Source a{d, d + n}, b{d, d + n};
    Sink sa, sb;
    const auto ra = zv::Unshrink(a, sa, zv::ShrinkTables{t.code.get(), t.freeCodes.get(), t.stack.get(),
                                                         t.cache.get(), t.history.get()});
    const auto rb = zv::Unshrink(b, sb, zv::ShrinkTables{t.code.get(), t.freeCodes.get(), t.stack.get()});
    if (ra != rb || sa.crc != sb.crc || sa.count != sb.count || a.p != b.p) __builtin_trap();
  } else if (mode <= 4) {
    if (n < 2) return 0;
    const uint32_t usize = static_cast<uint32_t>(d[0] | d[1] << 8);
    Source s{d + 2, d + n};
    Sink k;
    const auto r = zv::Unreduce(s, k, mode, usize, zv::ReduceTables{t.sets.get(), t.window.get()});
    if (r == zv::DecodeResult::Ok && k.count < usize) __builtin_trap();  // it always reaches the size
  } else if (mode == 5) {
    // One or two volumes: the second byte says where the first one ends (in blocks).
    if (n < 1) return 0;
    std::vector<uint8_t> all(d + 1, d + n);
    all.resize((all.size() + 1023) / 1024 * 1024 + (all.empty() ? 1024 : 0), 0x1A);
    std::vector<std::vector<uint8_t>> vols;
    const size_t cut = (d[0] % 4) * size_t{1024};
    if (cut > 0 && cut < all.size()) {
      vols.emplace_back(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(cut));
      vols.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(cut), all.end());
    } else {
      vols.push_back(all);
    }
    // The restore's own reader and member decoding, every member decoded and dropped.
    struct Walk final : zv::author::SetVisitor, zv::MemberOutput {
      void OnRecord(const zv::Record&, unsigned, uint64_t) override {}
      zv::MemberOutput* OnMember(const zv::Record&, const zv::MemberFields&) override { return this; }
      void OnDecoded(const zv::Record&, const zv::MemberFields& m, const zv::MemberResult& r) override {
        // A reduced member that decodes reaches its size, and passes it by its last copy at most.
        if (m.Method >= 2 && m.Method <= 5 && r.Result == zv::DecodeResult::Ok &&
            (r.Size < m.Size || r.Size > uint64_t{m.Size} + 385))
          __builtin_trap();
      }
      void OnUnreached(const zv::Record&, unsigned) override {}
      bool Write(const uint8_t*, size_t) override { return true; }
    } walk;
    zv::author::MemoryVolumes source(vols);
    zv::author::WalkSet(source, walk, true);
  } else if (mode == 6) {
    Source s{d, d + n};
    Sink k;
    zv::CopyStored(s, k, static_cast<uint32_t>(n));
    if (k.count != n) __builtin_trap();
  } else if (mode == 8) {
    if (n < 1) return 0;
    Source a{d + 1, d + n};
    Sink ka;
    const auto ra = zv::Unshrink(a, ka, zv::ShrinkTables{t.code.get(), t.freeCodes.get(), t.stack.get()});
    auto agree = [&](auto& b, auto& kb) {
      const auto rb = zv::Unshrink(b, kb, zv::ShrinkTables{t.code.get(), t.freeCodes.get(), t.stack.get(),
                                                           t.cache.get(), t.history.get()});
      kb.Settle();
      if (ra != rb || ka.crc != kb.crc || ka.count != kb.count ||
          static_cast<size_t>(a.p - (d + 1)) != b.Used())
        __builtin_trap();
    };
    if (d[0] & 1) {  // runs cut at random, a plain sink
      CutSource b(d + 1, n - 1, d[0]);
      Sink kb;
      agree(b, kb);
    } else {
      RestoreRuns b(d + 1, n - 1, d[0]);
      BufferSink kb;
      agree(b, kb);
    }
  } else {
    if (n < 4) return 0;
    const int factor = 1 + d[0] % 4;
    const uint32_t usize = static_cast<uint32_t>(d[1] | d[2] << 8);
    const uint8_t* m = d + 4;
    const size_t mn = n - 4;
    Source a{m, m + mn};
    CutSource b(m, mn, d[3]);
    Sink ka, kb;
    const auto ra = zv::Unreduce(a, ka, factor, usize, zv::ReduceTables{t.sets.get(), t.window.get()});
    const auto rb = zv::Unreduce(b, kb, factor, usize, zv::ReduceTables{t.sets.get(), t.window.get(), false, t.fastSets.get()});
    if (ra != rb || ka.crc != kb.crc || ka.count != kb.count ||
        static_cast<size_t>(a.p - m) != b.Used())
      __builtin_trap();
  }
  return 0;
}
