// Inside the restore: the state of one RestoreBackup call, the volume stream and the member
// glue (ExtractMember with its byte source and sink). Shared by backup.cpp and extract.cpp and
// visible to the restore's tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "restore/records.h"

namespace zv {

// Restored data is written in kOutBufferSize pieces: on a host every write is a system call, and
// pieces of 64 KB at 64 KB boundaries of the file let the host's page cache take them whole:
// every write of a member but its last is a whole number of pieces.
inline constexpr uint32_t kOutBufferSize = 65536;
inline constexpr size_t kMaxPath = 255;  // every path of the restore is a string[255]

// What the line under the cursor shows while a record is read, so that a diskette prompt can
// put it back as it was.
enum class LineKind : uint8_t { None, Creating, Skipping };

// The volume stream (records.h) and what the restore keeps beside it.
struct BackupState : VolumeStream {
  std::string VolumeName;  // base + ".???"; the digits are written over the question marks
  uint16_t VolumeHandle = 0;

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
  uint32_t OutIndex = 0;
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
inline uint16_t HeaderWord(size_t at) { return HeaderWord(Backup.MemberHeader, at); }
inline uint32_t HeaderLong(size_t at) { return HeaderLong(Backup.MemberHeader, at); }
inline uint16_t MemberMethod() { return HeaderWord(4); }
inline uint32_t MemberDateTime() { return HeaderLong(6); }  // time low word, date high word
inline uint32_t MemberCrc() { return HeaderLong(10); }
inline uint32_t MemberCompressedSize() { return HeaderLong(14); }
inline uint32_t MemberUncompressedSize() { return HeaderLong(18); }

// ---- The volume stream over Backup (records.h) ----
inline void RefillBlock() { RefillBlock(Backup); }
inline void SkipBackupBytes(uint32_t count) { SkipBytes(Backup, count); }
inline size_t ReadyBytes() { return ReadyBytes(Backup); }
inline void TakeReady(size_t count) { TakeReady(Backup, count); }
void WriteLine(std::string_view text = {});  // at the cursor, then a line end
// A directory record's name after the "#n" macros, capitals and the tag mapping.
std::string MapDirectoryName(std::string_view raw);

// ---- Member extraction (extract.cpp) ----
// Decodes the member described by MemberHeader from the stream into OutHandle, with the
// progress blocks and the CRC check. The file stays open.
void ExtractMember();
// Writes what OutBuffer holds to OutHandle and empties it.
void FlushOutBuffer();
// Writes n restored bytes to OutHandle, with the CRC over them.
void WriteRestored(const uint8_t* p, size_t n);

}  // namespace zv
