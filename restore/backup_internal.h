// Inside the restore: the state of one RestoreBackup call, the volume stream and the member
// glue (ExtractMember with its byte source and sink). Shared by backup.cpp and extract.cpp and
// visible to the restore's tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zv {

inline constexpr uint16_t kBlockSize = 1024;
// The stream is taken block by block, but the blocks of a volume are read from the file up to
// kReadAheadBlocks at a time, and restored data is written in kOutBufferSize pieces: on a host
// every read and write is a system call, and these sizes keep the restore near copying speed.
inline constexpr uint16_t kReadAheadBlocks = 60;
inline constexpr uint16_t kOutBufferSize = 61440;
inline constexpr size_t kMaxPath = 255;  // every path of the restore is a string[255]
inline constexpr size_t kMemberHeaderSize = 26;

// What the line under the cursor shows while a record is read, so that a diskette prompt can
// put it back as it was.
enum class LineKind : uint8_t { None, Creating, Skipping };

struct BackupState {
  // The volume stream.
  std::string VolumeName;  // base + ".???"; NextVolume writes the digits over the question marks
  uint16_t VolumeNumber = 0;
  uint16_t VolumeHandle = 0;
  uint16_t BlockIndex = kBlockSize;  // kBlockSize = the block is used up
  uint32_t VolumeBlocksLeft = 1;     // blocks not yet read, plus one (32-bit: volumes over 64 MB)
  int64_t VolumeBytesLeft = 0;
  const uint8_t* Block = nullptr;    // the current block, inside ReadAhead
  uint16_t AheadBlocks = 0;          // blocks in ReadAhead
  uint16_t AheadNext = 0;            // the next of them to become current
  bool SingleBlocks = false;         // a read of several blocks failed: one at a time
  uint32_t VolumeBlocksRead = 0;     // blocks of this volume read from the file
  uint8_t* ReadAhead = nullptr;      // kReadAheadBlocks blocks

  // Records.
  std::string CurrentDir;  // empty, or ending in ':' or '\'
  std::string TargetPath;
  bool MemberCreated = false;
  bool Skip = false;
  bool TargetSkipped = false;  // TargetPath names a member that was not restored
  const uint8_t* Selection = nullptr;
  size_t SelectionLeft = 0;  // bytes the caller vouched for; SIZE_MAX when it gave no count
  LineKind Line = LineKind::None;

  // The member being restored.
  uint8_t MemberHeader[kMemberHeaderSize] = {};
  uint16_t OutHandle = 0;
  uint8_t* OutBuffer = nullptr;
  uint16_t OutIndex = 0;
  uint32_t Crc = 0;             // running register, without the final complement
  int64_t CompressedLeft = 0;   // compressed bytes not yet taken from the stream
  uint32_t OutputCount = 0;
  int64_t ProgressCountdown = 0;
  uint16_t ProgressBlocks = 1;

  // Called when a write of restored data fails; it must not return.
  void (*WriteErrorHook)() = nullptr;
};
extern BackupState Backup;

// The CRC warning line; its two digit fields are overwritten in place at each mismatch.
extern char CrcLine[58];

// Member header fields (offsets into MemberHeader).
inline uint16_t HeaderWord(size_t at) {
  return static_cast<uint16_t>(Backup.MemberHeader[at] | Backup.MemberHeader[at + 1] << 8);
}
inline uint32_t HeaderLong(size_t at) {
  return static_cast<uint32_t>(HeaderWord(at)) | static_cast<uint32_t>(HeaderWord(at + 2)) << 16;
}
inline uint16_t MemberMethod() { return HeaderWord(4); }
inline uint32_t MemberDateTime() { return HeaderLong(6); }  // time low word, date high word
inline uint32_t MemberCrc() { return HeaderLong(10); }
inline uint32_t MemberCompressedSize() { return HeaderLong(14); }
inline uint32_t MemberUncompressedSize() { return HeaderLong(18); }

// ---- The volume stream (backup.cpp) ----
void NextVolume();
// Makes the next block current: opens the next volume when this one is used up.
void RefillBlock();
inline uint8_t ReadBackupByte() {
  if (Backup.BlockIndex == kBlockSize) RefillBlock();
  --Backup.VolumeBytesLeft;
  return Backup.Block[Backup.BlockIndex++];
}
// Reads and drops `count` bytes of the stream, block by block.
void SkipBackupBytes(uint32_t count);
// The bytes from the cursor to the end of the blocks already read from the volume, which lie
// one after the other in memory: they can be taken at once, no diskette change falls among them.
inline size_t ReadyBytes() {
  return static_cast<size_t>(Backup.AheadBlocks - Backup.AheadNext) * kBlockSize +
         (kBlockSize - Backup.BlockIndex);
}
// Moves the cursor `count` (at most ReadyBytes()) bytes on, block by block.
void TakeReady(size_t count);
void WriteLine(std::string_view text = {});  // at the cursor, then a line end
// A directory record's name after the "#n" macros, capitals and the tag mapping.
std::string MapDirectoryName(std::string_view raw);

// ---- Member extraction (extract.cpp) ----
// Decodes the member described by MemberHeader from the stream into OutHandle, with the
// progress blocks and the CRC check. The file stays open.
void ExtractMember();
// Writes what OutBuffer holds to OutHandle and empties it.
void FlushOutBuffer();
// Writes n (at most 65535) restored bytes to OutHandle, with the CRC over them.
void WriteRestored(const uint8_t* p, size_t n);
// The CRC register (no start value, no complement) run over n bytes.
uint32_t BufferCrc(uint32_t reg, const uint8_t* p, size_t n);

}  // namespace zv
