// The backup set's reader, free of screen and DOS: the byte stream over the volumes and its
// records. The restore puts its diskette prompt and fatal messages on it; zvpack and the fuzz
// target read sets with it, so that they judge a set exactly as the restore does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "restore/codec.h"

namespace zv {

inline constexpr uint16_t kBlockSize = 1024;
// The stream is taken block by block, but the blocks of a volume are read from the file up to
// kReadAheadBlocks at a time (on a host every read is a system call), or shown in place up to
// kViewBlocks at a time where the source can (no copy at all; a larger piece, since a view costs
// no buffer).
inline constexpr uint16_t kReadAheadBlocks = 256;
inline constexpr size_t kReadAheadBytes = size_t{kReadAheadBlocks} * kBlockSize;
inline constexpr uint16_t kViewBlocks = 1024;
inline constexpr size_t kMemberHeaderSize = 26;
// Members of at least this many bytes have their room set aside when their file is created.
inline constexpr uint64_t kReserveFrom = uint64_t{1} << 20;

// Why the stream cannot go on. The restore never sees one: its volume source ends the program.
enum class StreamError : uint8_t {
  None,
  Missing,     // the next volume cannot be had (the restore asks for it until it comes)
  BadSize,     // "Bad backup file size"
  ReadFailed,  // "Read failed"
};

// Where the volumes come from: the restore opens them on its drive and asks for diskettes,
// tools open the files they were given.
class VolumeSource {
 public:
  // Opens volume n (1-based) and gives its size; false: it cannot be had. The previous volume,
  // if any, is closed first.
  virtual bool Open(unsigned n, uint64_t* size) = 0;
  // Reads count bytes at the position; false on failure.
  virtual bool Read(uint8_t* p, uint32_t count) = 0;
  // As Read, but the bytes stay where they lie: *p points at them until the next View, Read,
  // Seek, Open or Close. *p = nullptr (and true) where the source cannot show them: the stream
  // reads them instead. A view of fewer than count bytes is a failure.
  virtual bool View(uint32_t /*count*/, const uint8_t** p) {
    *p = nullptr;
    return true;
  }
  // Moves to an offset of the open volume; false on failure.
  virtual bool Seek(uint64_t offset) = 0;
  virtual void Close() = 0;
  // Called once when the stream cannot go on; it may end the program. When it returns, the
  // stream gives 1Ah bytes and counts as ended.
  virtual void Failed(StreamError e) = 0;

 protected:
  ~VolumeSource() = default;
};

// The backup stream: volume 1, volume 2, ... one after the other, consumed strictly forward so
// that a diskette change may fall on any byte.
struct VolumeStream {
  VolumeSource* Source = nullptr;
  uint8_t* ReadAhead = nullptr;      // kReadAheadBytes, the caller's
  uint16_t VolumeNumber = 0;         // the volume in use, 0 before the first
  uint16_t BlockIndex = kBlockSize;  // kBlockSize = the block is used up
  uint32_t VolumeBlocksLeft = 1;     // blocks not yet read, plus one (32-bit: volumes over 64 MB)
  int64_t VolumeBytesLeft = 0;       // 0 after a record: the stream has ended
  const uint8_t* Ahead = nullptr;    // the blocks read ahead: ReadAhead, or the source's view
  const uint8_t* Block = nullptr;    // the current block, inside Ahead
  uint16_t AheadBlocks = 0;          // blocks in Ahead
  uint16_t AheadNext = 0;            // the next of them to become current
  bool SingleBlocks = false;         // a read of several blocks failed: one at a time
  uint32_t VolumeBlocksRead = 0;     // blocks of this volume read from the file
  uint64_t VolumeSize = 0;
  uint64_t BytesBefore = 0;          // the sizes of the volumes before this one
  StreamError Error = StreamError::None;
};

// Makes the next block current: opens the next volume when this one is used up. An empty
// volume holds no block: the stream goes on with the one after it.
void RefillBlock(VolumeStream& s);
inline uint8_t ReadByte(VolumeStream& s) {
  if (s.BlockIndex == kBlockSize) RefillBlock(s);
  --s.VolumeBytesLeft;
  return s.Block[s.BlockIndex++];
}
// Reads and drops `count` bytes, block by block.
void SkipBytes(VolumeStream& s, uint32_t count);
// The bytes from the cursor to the end of the blocks already read from the volume, which lie
// one after the other in memory: they can be taken at once, no diskette change falls among them.
inline size_t ReadyBytes(const VolumeStream& s) {
  return static_cast<size_t>(s.AheadBlocks - s.AheadNext) * kBlockSize + (kBlockSize - s.BlockIndex);
}
// Moves the cursor `count` (at most ReadyBytes()) bytes on, block by block.
void TakeReady(VolumeStream& s, size_t count);
// Bytes of the stream consumed so far.
inline uint64_t StreamOffset(const VolumeStream& s) {
  return s.VolumeNumber == 0 ? 0 : s.BytesBefore + s.VolumeSize - static_cast<uint64_t>(s.VolumeBytesLeft);
}
// After a record: nothing more is read.
inline bool StreamEnded(const VolumeStream& s) { return s.VolumeBytesLeft == 0; }

// ---- Records ----

enum class RecordStatus : uint8_t {
  Ok,
  BadOpcode,     // "Bad backup opcode: \"X\""
  NameTooLong,   // "Directory name too long"
  BadSignature,  // "Bad signature"
  StreamFailed,  // the stream's Error says why
};

// One record without a member's data, which follows it in the stream.
struct Record {
  uint8_t Op = 0;
  std::string Text;  // ">" and "}": the directory name as stored; "M" and "T": the text
  uint8_t Header[kMemberHeaderSize] = {};  // "V": the local header after the signature
  std::string Name;                        // "V": the member's name
};

// Reads the next record up to a member's data. Each check is made before the bytes after it
// are read, as the restore makes them: a directory name longer than 64 asks for no further
// diskette. A Q record ends the stream.
RecordStatus ReadRecord(VolumeStream& s, Record* r);
// The restore's message for a record or stream that cannot be read.
std::string RecordErrorText(RecordStatus st, const Record& r, StreamError e);
const char* StreamErrorText(StreamError e);

// Member header fields.
inline uint16_t HeaderWord(const uint8_t* h, size_t at) {
  return static_cast<uint16_t>(h[at] | h[at + 1] << 8);
}
inline uint32_t HeaderLong(const uint8_t* h, size_t at) {
  return static_cast<uint32_t>(HeaderWord(h, at)) | static_cast<uint32_t>(HeaderWord(h, at + 2)) << 16;
}
struct MemberFields {
  uint16_t Method = 0;
  uint32_t DateTime = 0;  // time low word, date high word
  uint32_t Crc = 0;
  uint32_t CompressedSize = 0;
  uint32_t Size = 0;
};
inline MemberFields ParseMemberHeader(const uint8_t* h) {
  return {HeaderWord(h, 4), HeaderLong(h, 6), HeaderLong(h, 10), HeaderLong(h, 14), HeaderLong(h, 18)};
}
// The most bytes a member can write: its data for a stored member, its stated size otherwise.
// A reduced member may pass it by the last copy, less than one window.
inline uint64_t DeclaredSize(const MemberFields& m) {
  return m.Method == 0 ? m.CompressedSize : m.Size;
}

// ---- Members, as the restore decodes them, without its screen ----

// Where a member's bytes go; false from Write stops the decoding (MemberResult::OutputFailed).
class MemberOutput {
 public:
  virtual bool Write(const uint8_t* p, size_t n) = 0;

 protected:
  ~MemberOutput() = default;
};
struct MemberResult {
  DecodeResult Result = DecodeResult::Ok;
  bool UnknownMethod = false;   // the restore's "Out of memory" for a method above 5
  bool OutputFailed = false;
  uint32_t Crc = 0;             // of the bytes written
  uint64_t Size = 0;            // bytes written
};
// Decodes the member whose record was just read from the stream into out, taking from the
// stream exactly the bytes the restore takes. A reduced member whose data has run out before
// its size stops with FormatError, as in the restore.
MemberResult DecodeStreamMember(VolumeStream& s, const MemberFields& m, MemberOutput& out);

}  // namespace zv
