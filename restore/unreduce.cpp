// Whole members decoded in memory, for the tools, tests and benchmarks.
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
