// The backup set's reader: the volume stream, the records, and members decoded as the restore
// decodes them.
#include "restore/records.h"

#include <algorithm>
#include <array>
#include <memory>

namespace zv {

namespace {

// What a stream that cannot go on gives: empty records.
const std::array<uint8_t, kBlockSize> kDeadBlock = [] {
  std::array<uint8_t, kBlockSize> b{};
  b.fill(0x1A);
  return b;
}();

void Dead(VolumeStream& s) {
  s.Block = kDeadBlock.data();
  s.BlockIndex = 0;
  s.AheadBlocks = s.AheadNext = 1;
  s.VolumeBytesLeft = 0;
}

void Stop(VolumeStream& s, StreamError e) {
  if (s.Error == StreamError::None) {
    s.Error = e;
    s.Source->Failed(e);
  }
  Dead(s);
}

bool NextVolume(VolumeStream& s) {
  s.BytesBefore += s.VolumeSize;
  s.VolumeSize = 0;
  s.VolumeNumber = static_cast<uint16_t>(s.VolumeNumber + 1);
  uint64_t size = 0;
  if (!s.Source->Open(s.VolumeNumber, &size)) {
    Stop(s, StreamError::Missing);
    return false;
  }
  s.VolumeSize = size;
  s.VolumeBytesLeft = static_cast<int64_t>(size);
  s.VolumeBlocksLeft = static_cast<uint32_t>(size / kBlockSize);
  s.VolumeBlocksRead = 0;
  s.AheadBlocks = s.AheadNext = 0;
  s.SingleBlocks = false;
  if (size % kBlockSize != 0) {
    Stop(s, StreamError::BadSize);
    return false;
  }
  return true;
}

}  // namespace

void RefillBlock(VolumeStream& s) {
  if (s.Error != StreamError::None) return Dead(s);
  if (s.VolumeBlocksLeft <= 1) {
    // An empty volume holds no block: the stream goes on with the next one.
    do {
      if (!NextVolume(s)) return;
    } while (s.VolumeBlocksLeft == 0);
  } else {
    --s.VolumeBlocksLeft;
  }
  if (s.AheadNext == s.AheadBlocks) {
    // VolumeBlocksLeft now counts this block and those after it in the volume.
    uint32_t n = 1;
    bool ok = false;
    s.Ahead = nullptr;
    if (s.SingleBlocks) {
      ok = s.Source->Read(s.ReadAhead, kBlockSize);
    } else {
      n = std::min<uint32_t>(kViewBlocks, s.VolumeBlocksLeft);
      ok = s.Source->View(n * kBlockSize, &s.Ahead);
      if (ok && s.Ahead == nullptr) {
        n = std::min<uint32_t>(kReadAheadBlocks, n);
        ok = s.Source->Read(s.ReadAhead, n * kBlockSize);
      }
      if (!ok && n > 1) {
        // Find out whether it is this very block that cannot be read.
        s.SingleBlocks = true;
        n = 1;
        s.Ahead = nullptr;
        ok = s.Source->Seek(uint64_t{s.VolumeBlocksRead} * kBlockSize) && s.Source->Read(s.ReadAhead, kBlockSize);
      }
    }
    if (!ok) return Stop(s, StreamError::ReadFailed);
    if (s.Ahead == nullptr) s.Ahead = s.ReadAhead;
    s.VolumeBlocksRead += n;
    s.AheadBlocks = static_cast<uint16_t>(n);
    s.AheadNext = 0;
  }
  s.Block = s.Ahead + size_t{s.AheadNext} * kBlockSize;
  ++s.AheadNext;
  s.BlockIndex = 0;
}

void TakeReady(VolumeStream& s, size_t count) {
  size_t at = s.BlockIndex + count;
  while (at > kBlockSize) {  // the next block is read already: only the counts move
    --s.VolumeBlocksLeft;
    ++s.AheadNext;
    s.Block += kBlockSize;
    at -= kBlockSize;
  }
  s.BlockIndex = static_cast<uint16_t>(at);
  s.VolumeBytesLeft -= static_cast<int64_t>(count);
}

void SkipBytes(VolumeStream& s, uint32_t count) {
  while (count > 0 && s.Error == StreamError::None) {
    if (s.BlockIndex == kBlockSize) RefillBlock(s);
    if (s.Error != StreamError::None) return;
    const uint32_t k = std::min<uint32_t>(count, kBlockSize - s.BlockIndex);
    s.BlockIndex = static_cast<uint16_t>(s.BlockIndex + k);
    s.VolumeBytesLeft -= k;
    count -= k;
  }
}

// ---- Records ----

namespace {
constexpr uint8_t kMaxDirName = 64;

bool ReadText(VolumeStream& s, size_t n, std::string* out) {
  out->resize(n);
  for (auto& c : *out) c = static_cast<char>(ReadByte(s));
  return s.Error == StreamError::None;
}
}  // namespace

RecordStatus ReadRecord(VolumeStream& s, Record* r) {
  r->Text.clear();
  r->Name.clear();
  r->Op = ReadByte(s);
  if (s.Error != StreamError::None) return RecordStatus::StreamFailed;
  switch (r->Op) {
    case 0x1A:
    case 'P':
      return RecordStatus::Ok;
    case 'Q':
      s.VolumeBytesLeft = 0;
      return RecordStatus::Ok;
    case 'M':
    case 'T':
    case '>':
    case '}': {
      const uint8_t n = ReadByte(s);
      if (s.Error != StreamError::None) return RecordStatus::StreamFailed;
      if ((r->Op == '>' || r->Op == '}') && n > kMaxDirName) return RecordStatus::NameTooLong;
      return ReadText(s, n, &r->Text) ? RecordStatus::Ok : RecordStatus::StreamFailed;
    }
    case 'V': {
      uint8_t sig[4];
      for (auto& b : sig) b = ReadByte(s);
      if (s.Error != StreamError::None) return RecordStatus::StreamFailed;
      if (sig[0] != 0x50 || sig[1] != 0x4B || sig[2] != 0x03 || sig[3] != 0x04)
        return RecordStatus::BadSignature;
      for (auto& b : r->Header) b = ReadByte(s);
      if (s.Error != StreamError::None) return RecordStatus::StreamFailed;
      return ReadText(s, r->Header[22], &r->Name) ? RecordStatus::Ok : RecordStatus::StreamFailed;
    }
    default:
      return RecordStatus::BadOpcode;
  }
}

const char* StreamErrorText(StreamError e) {
  switch (e) {
    case StreamError::None: return "";
    case StreamError::Missing: return "the next volume is missing";
    case StreamError::BadSize: return "Bad backup file size";
    case StreamError::ReadFailed: return "Read failed";
  }
  return "";
}

std::string RecordErrorText(RecordStatus st, const Record& r, StreamError e) {
  switch (st) {
    case RecordStatus::Ok: return {};
    case RecordStatus::BadOpcode: return std::string("Bad backup opcode: \"") + static_cast<char>(r.Op) + "\"";
    case RecordStatus::NameTooLong: return "Directory name too long";
    case RecordStatus::BadSignature: return "Bad signature";
    case RecordStatus::StreamFailed: return StreamErrorText(e);
  }
  return {};
}

// ---- Members ----

namespace {

// The restore's byte source of a member, without its progress blocks: runs of the block buffer
// up to the end of the block or of the member's data.
struct StreamSource {
  VolumeStream& s;
  int64_t left;
  const uint8_t* cur = nullptr;
  const uint8_t* lim = nullptr;
  const uint8_t* seg = nullptr;  // where the bytes not yet accounted for begin

  int Next() {
    if (cur != lim) [[likely]]
      return *cur++;
    return Slow();
  }
  void Sync() {
    const auto taken = static_cast<int64_t>(cur - seg);
    seg = cur;
    if (taken == 0) return;
    TakeReady(s, static_cast<size_t>(taken));
    left -= taken;
  }
  [[gnu::noinline]] int Slow() {
    Sync();
    if (left > 0 && s.Error == StreamError::None && s.BlockIndex == kBlockSize) RefillBlock(s);
    if (left <= 0 || s.Error != StreamError::None) {
      lim = cur;
      return -1;
    }
    const int64_t n = std::min(static_cast<int64_t>(ReadyBytes(s)), left);
    seg = cur = s.Block + s.BlockIndex;
    lim = cur + n;
    return *cur++;
  }
};

// Bytes in pieces of 64 KB to the output, with the CRC. Every write but the last is a whole
// number of pieces, so that a host file takes them at 64 KB boundaries.
struct OutputSink {
  MemberOutput& out;
  std::unique_ptr<uint8_t[]> buf{new uint8_t[kPiece]};
  size_t used = 0;
  uint32_t crc = 0xFFFFFFFFu;
  uint64_t size = 0;
  bool failed = false;
  static constexpr size_t kPiece = 65536;

  void Flush() {
    if (used == 0) return;
    crc = Crc32Update(crc, buf.get(), used);
    size += used;
    if (!failed && !out.Write(buf.get(), used)) failed = true;
    used = 0;
  }
  void Put(uint8_t b) {
    buf[used++] = b;
    if (used == kPiece) Flush();
  }
  void PutRun(const uint8_t* p, size_t n) {
    while (n > 0) {
      if (used == 0 && n >= kPiece) {  // nothing waits: the run's whole pieces go out as they lie
        const size_t whole = n - n % kPiece;
        crc = Crc32Update(crc, p, whole);
        size += whole;
        if (!failed && !out.Write(p, whole)) failed = true;
        p += whole;
        n -= whole;
        continue;
      }
      const size_t k = std::min(n, kPiece - used);
      std::copy_n(p, k, buf.get() + used);
      used += k;
      p += k;
      n -= k;
      if (used == kPiece) Flush();
    }
  }
};

template <class T>
std::unique_ptr<uint64_t[]> Table(T bytes) {
  return std::unique_ptr<uint64_t[]>(new uint64_t[(bytes + 7) / 8 + 1]);
}

}  // namespace

MemberResult DecodeStreamMember(VolumeStream& s, const MemberFields& m, MemberOutput& out) {
  MemberResult r;
  if (m.Method > 5) {
    r.UnknownMethod = true;
    return r;
  }
  StreamSource src{s, m.CompressedSize};
  OutputSink sink{out};
  if (m.Method == 0) {
    for (;;) {
      if (src.cur == src.lim) {
        if (src.Slow() < 0) break;
        --src.cur;  // the byte Slow took heads the new run
      }
      sink.PutRun(src.cur, static_cast<size_t>(src.lim - src.cur));
      src.cur = src.lim;
    }
  } else if (m.Method == 1) {
    auto code = Table(CodeTableBytes), free = Table(FreeCodesBytes), stack = Table(DecodeStackBytes),
         cache = Table(StringCacheBytes), history = Table(ShrinkHistoryBytes);
    r.Result = Unshrink(src, sink, ShrinkTables{code.get(), free.get(), stack.get(), cache.get(), history.get()});
  } else {
    auto sets = Table(FollowerSetsBytes), window = Table(HistoryWindowBytes), fast = Table(FastSetsBytes);
    ReduceTables t{sets.get(), window.get(), true, fast.get()};
    r.Result = Unreduce(src, sink, m.Method - 1, m.Size, t);
  }
  src.Sync();
  sink.Flush();
  r.OutputFailed = sink.failed;
  r.Crc = ~sink.crc;
  r.Size = sink.size;
  return r;
}

}  // namespace zv
