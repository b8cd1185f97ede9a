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

namespace zv {

char CrcLine[58] = "   Stored CRC = ZZZZZZZZh;   Calculated CRC = ZZZZZZZZh\r\n";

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
  void Settle() const { Backup.OutIndex = static_cast<uint32_t>(out - Backup.OutBuffer); }
};

// The stored copy. On entry the source is at the member's first data byte and the sink at
// Backup.OutIndex; on return every data byte has been taken and passed on, the last ones perhaps
// still in OutBuffer. While OutBuffer is empty, the whole pieces of a run of the read-ahead go to
// the file as they lie: the CRC reads them once and the write once, with no copy between. Every
// write stays a whole number of pieces, so the rest of a run and the short runs (a member's ends,
// a run cut by a progress block or a volume end) gather in OutBuffer.
void CopyStoredMember(MemberSource& src, MemberSink& sink) {
  for (;;) {
    if (src.cur == src.lim) {
      if (src.Slow() < 0) return;
      --src.cur;  // the byte Slow took heads the new run
    }
    size_t n = static_cast<size_t>(src.lim - src.cur);
    if (sink.out == Backup.OutBuffer && n >= kOutBufferSize) {
      n -= n % kOutBufferSize;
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

}  // namespace

void WriteRestored(const uint8_t* p, size_t n) {
  Backup.Crc = Crc32Update(Backup.Crc, p, n);
  Backup.OutputCount += static_cast<uint32_t>(n);
  FileWrite(Backup.OutHandle, p, static_cast<uint32_t>(n));
  if (FileError != 0) Backup.WriteErrorHook();
}

void FlushOutBuffer() {
  if (Backup.OutIndex == 0) return;
  const uint32_t n = Backup.OutIndex;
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
    // The fast table only saves time: without room for it the member decodes all the same.
    if (DosAlloc(static_cast<uint16_t>(FastSetsBytes), &t.FastSets) != 0) t.FastSets = nullptr;
    static_assert(RunSource<MemberSource>, "the unreducer reads the block buffer in place");
    const DecodeResult r =
        Unreduce(src, sink, method - 1, MemberUncompressedSize(), t);
    DosFree(&t.FollowerSets);
    DosFree(&t.HistoryWindow);
    if (t.FastSets != nullptr) DosFree(&t.FastSets);
    Check(r);
  } else {
    FatalError("Out of memory");
  }
  src.Sync();  // a progress block due at the last byte taken
  sink.Settle();

  // The register over what is still in the buffer; the bytes go out after the check.
  const uint32_t crc = ~Crc32Update(Backup.Crc, Backup.OutBuffer, Backup.OutIndex);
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
