// Member extraction: the decoders fed from the volume stream into OutBuffer, with the progress
// blocks and the CRC-32 check.
//
// The stream is consumed strictly forward, one byte at a time as far as any decoder can tell, so
// that a diskette change may fall on any byte. For speed the source hands out a run of the block
// buffer up to the next event (the end of the block, of the member's data, or the next progress
// block) and does its bookkeeping only there; the sink fills OutBuffer and runs the CRC over each
// full buffer before it is written.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/kit/kit.h"
#include "restore/alerts.h"
#include "restore/backup_internal.h"
#include "restore/codec.h"
#include "restore/dosfile.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ZV_CRC_FOLD 1
#endif

namespace zv {

char CrcLine[58] = "   Stored CRC = ZZZZZZZZh;   Calculated CRC = ZZZZZZZZh\r\n";

// A stored member's run of at least this many bytes is written straight from the blocks.
constexpr size_t kDirectWrite = 4096;

namespace {

// GetCodeByte over the block buffer.
struct MemberSource {
  const uint8_t* cur = nullptr;
  const uint8_t* lim = nullptr;
  const uint8_t* seg = nullptr;  // where the bytes not yet accounted for begin

  int Next() {
    if (cur != lim) [[likely]]
      return *cur++;
    return Slow();
  }

  // Accounts for the bytes taken since the last call: stream position, bytes left, progress.
  void Sync() {
    const auto taken = static_cast<int64_t>(cur - seg);
    seg = cur;
    if (taken == 0) return;
    TakeReady(static_cast<size_t>(taken));
    Backup.CompressedLeft -= taken;
    if (Backup.ProgressCountdown > 0) {
      Backup.ProgressCountdown -= taken;
      if (Backup.ProgressCountdown == 0) {
        kit::Write("\xDB");
        ++Backup.ProgressBlocks;
        Backup.ProgressCountdown =
            static_cast<uint32_t>(MemberCompressedSize() * uint32_t{Backup.ProgressBlocks}) >> 4;
      }
    } else {
      Backup.ProgressCountdown -= taken;
    }
  }

  // Makes the next run current (new blocks, perhaps from the next diskette) and takes its
  // first byte; -1 once the member's data is used up, without touching the stream. Kept out of
  // line, so that Next stays small enough to inline into the bit reader.
  [[gnu::noinline]] int Slow() {
    Sync();
    if (Backup.CompressedLeft <= 0) {
      lim = cur;
      return -1;
    }
    if (Backup.BlockIndex == kBlockSize) RefillBlock();
    int64_t n = std::min(static_cast<int64_t>(ReadyBytes()), Backup.CompressedLeft);
    if (Backup.ProgressCountdown > 0) n = std::min(n, Backup.ProgressCountdown);
    seg = cur = Backup.Block + Backup.BlockIndex;
    lim = cur + n;
    return *cur++;
  }
};

// PutByte into OutBuffer.
struct MemberSink {
  uint8_t* out = nullptr;
  uint8_t* end = nullptr;

  void Put(uint8_t b) {
    *out++ = b;
    if (out == end) [[unlikely]]
      out = WriteFull();
  }
  void PutRun(const uint8_t* p, size_t n) {
    while (n > 0) {
      const size_t k = std::min(n, static_cast<size_t>(end - out));
      std::memcpy(out, p, k);
      out += k;
      p += k;
      n -= k;
      if (out == end) out = WriteFull();
    }
  }
  static uint8_t* WriteFull() {
    Backup.OutIndex = kOutBufferSize;
    FlushOutBuffer();
    return Backup.OutBuffer;
  }
  // Takes in the bytes that are still in the buffer.
  void Settle() const { Backup.OutIndex = static_cast<uint16_t>(out - Backup.OutBuffer); }
};

void CopyStoredMember(MemberSource& src, MemberSink& sink) {
  for (;;) {
    if (src.cur == src.lim) {
      const int b = src.Slow();
      if (b < 0) return;
      sink.Put(static_cast<uint8_t>(b));
      continue;
    }
    size_t n = static_cast<size_t>(src.lim - src.cur);
    if (sink.out == Backup.OutBuffer && n >= kDirectWrite) {
      // Nothing waits in the buffer: the blocks go to the file as they are.
      WriteRestored(src.cur, n);
      src.cur += n;
      continue;
    }
    n = std::min(n, static_cast<size_t>(sink.end - sink.out));
    std::memcpy(sink.out, src.cur, n);
    src.cur += n;
    sink.out += n;
    if (sink.out == sink.end) sink.out = MemberSink::WriteFull();
  }
}

void* Take(size_t size) {
  void* p = nullptr;
  if (DosAlloc(static_cast<uint16_t>(size), &p) != 0 || p == nullptr) FatalError("Out of memory");
  return p;
}

void Check(DecodeResult r) {
  if (r == DecodeResult::FormatError) FatalError("Backup format error");
  if (r == DecodeResult::OutOfMemory) FatalError("Out of memory");
}

void PutHex(char* at, uint32_t v) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (int i = 7; i >= 0; --i, v >>= 4) at[i] = kDigits[v & 0xFu];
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

// The CRC register over whole buffers by carry-less multiplication, folding 64 bytes a step: a
// table-driven CRC would cost more than the rest of a stored restore. n >= 64, a multiple of 16.
ZV_FOLD_TARGET uint32_t FoldCrc(uint32_t reg, const uint8_t* p, size_t n) {
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  const __m128i k5k0 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);

  __m128i x1 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
  __m128i x2 = Load(p + 16), x3 = Load(p + 32), x4 = Load(p + 48);
  for (p += 64, n -= 64; n >= 64; p += 64, n -= 64) {
    x1 = Fold(x1, k1k2, Load(p));
    x2 = Fold(x2, k1k2, Load(p + 16));
    x3 = Fold(x3, k1k2, Load(p + 32));
    x4 = Fold(x4, k1k2, Load(p + 48));
  }
  x1 = Fold(Fold(Fold(x1, k3k4, x2), k3k4, x3), k3k4, x4);
  for (; n >= 16; p += 16, n -= 16) x1 = Fold(x1, k3k4, Load(p));

  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  x2 = _mm_clmulepi64_si128(x1, k3k4, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5k0, 0x00), x2);
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, low32), poly, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, x2), 1));
}
#endif

}  // namespace

// The CRC register run over a buffer of restored data.
uint32_t BufferCrc(uint32_t reg, const uint8_t* p, size_t n) {
#ifdef ZV_CRC_FOLD
  static const bool fold = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  if (fold && n >= 64) {
    const size_t whole = n & ~size_t{15};
    reg = FoldCrc(reg, p, whole);
    p += whole;
    n -= whole;
  }
#endif
  return Crc32Update(reg, p, n);
}

void WriteRestored(const uint8_t* p, size_t n) {
  Backup.Crc = BufferCrc(Backup.Crc, p, n);
  Backup.OutputCount += static_cast<uint32_t>(n);
  FileWrite(Backup.OutHandle, p, static_cast<uint16_t>(n));
  if (FileError != 0) Backup.WriteErrorHook();
}

void FlushOutBuffer() {
  if (Backup.OutIndex == 0) return;
  const uint16_t n = Backup.OutIndex;
  Backup.OutIndex = 0;
  WriteRestored(Backup.OutBuffer, n);
}

void ExtractMember() {
  const uint32_t csize = MemberCompressedSize();
  Backup.Crc = 0xFFFFFFFFu;
  Backup.CompressedLeft = csize;  // the header's size as unsigned: members up to 4 GB
  Backup.OutputCount = 0;
  Backup.ProgressCountdown = csize >> 4;
  Backup.ProgressBlocks = 1;

  MemberSource src;
  MemberSink sink;
  sink.out = Backup.OutBuffer + Backup.OutIndex;
  sink.end = Backup.OutBuffer + kOutBufferSize;

  const uint16_t method = MemberMethod();
  if (method == 0) {
    CopyStoredMember(src, sink);
  } else if (method == 1) {
    ShrinkTables t{Take(CodeTableBytes), Take(FreeCodesBytes), Take(DecodeStackBytes)};
    // The string cache only saves time: without room for it the member decodes all the same.
    if (DosAlloc(static_cast<uint16_t>(StringCacheBytes), &t.StringCache) != 0 ||
        DosAlloc(static_cast<uint16_t>(ShrinkHistoryBytes), &t.History) != 0) {
      if (t.StringCache != nullptr) DosFree(&t.StringCache);
      t.History = nullptr;
    }
    const DecodeResult r = Unshrink(src, sink, t);
    DosFree(&t.CodeTable);
    DosFree(&t.FreeCodes);
    DosFree(&t.DecodeStack);
    if (t.StringCache != nullptr) DosFree(&t.StringCache);
    if (t.History != nullptr) DosFree(&t.History);
    Check(r);
  } else if (method <= 5) {
    ReduceTables t{Take(FollowerSetsBytes), Take(HistoryWindowBytes)};
    t.StopWhenDry = true;  // the declared size bounds nothing once the data has run out
    static_assert(RunSource<MemberSource>, "the unreducer reads the block buffer in place");
    const DecodeResult r =
        Unreduce(src, sink, method - 1, MemberUncompressedSize(), t);
    DosFree(&t.FollowerSets);
    DosFree(&t.HistoryWindow);
    Check(r);
  } else {
    FatalError("Out of memory");
  }
  src.Sync();  // a progress block due at the last byte taken
  sink.Settle();

  // The register over what is still in the buffer; the bytes go out after the check.
  const uint32_t crc = ~BufferCrc(Backup.Crc, Backup.OutBuffer, Backup.OutIndex);
  const uint32_t stored = MemberCrc();
  if (crc != stored) {
    PressSpace("File " + Backup.TargetPath + " fails CRC check");
    PutHex(CrcLine + 16, stored);
    PutHex(CrcLine + 46, crc);
    kit::Write(CrcLine);
  }
  FlushOutBuffer();
}

}  // namespace zv
