// Inside the DOS layer: a read-only reader of FAT12 and FAT16 diskette and disk images.
//
// The image is read through a file descriptor with pread; only the first FAT is held in memory
// (at most 128 KB), directories and file data are read when asked for. Every byte of the image is
// untrusted: a bad boot sector refuses the image with a reason, a broken directory or cluster
// chain is a read fault for the operation that meets it, never a crash or a hang.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dos::fat {

// DOS's code for a sector that cannot be read ("read fault"), here also a broken chain.
constexpr uint16_t kReadFault = 30;

// Why a file is not a FAT image we read; kFatOk when it is.
enum Refusal : uint8_t {
  kFatOk = 0,
  kFatUnreadable,     // the host file cannot be read
  kFatTooSmall,       // shorter than a boot sector and a FAT
  kFatNoBootSector,   // neither a FAT boot sector, a known diskette size, nor a partition table
  kFatBadGeometry,    // a boot sector whose numbers do not fit together
  kFatUnsupported,    // FAT32 or a first partition of another kind
  kFatMediaMismatch,  // no media byte and FFh where the FAT should begin
  kFatTruncatedFat,   // the image ends inside its first FAT
};
// One line for a user, e.g. "not a FAT12/FAT16 image: no boot sector or partition table".
const char* RefusalText(Refusal r);

struct Geometry {
  uint64_t offset = 0;  // byte offset of the volume in the image file (a partition's start)
  uint32_t bytesPerSector = 0;
  uint32_t sectorsPerCluster = 0;
  uint32_t reservedSectors = 0;
  uint32_t fatCount = 0;
  uint32_t sectorsPerFat = 0;
  uint32_t rootEntries = 0;
  uint32_t totalSectors = 0;
  uint8_t media = 0;
  bool bpb = false;     // false: geometry from the size and media byte of an early diskette
  int fatBits = 0;      // 12 or 16
  uint32_t clusters = 0;  // data clusters, numbered 2 .. clusters + 1
  // Byte offsets in the image file.
  uint64_t fatStart = 0;
  uint64_t rootStart = 0;
  uint64_t dataStart = 0;
  uint32_t ClusterBytes() const { return bytesPerSector * sectorsPerCluster; }
};

struct Volume {
  int fd = -1;             // not owned
  uint64_t fileSize = 0;   // bytes the image file holds (may be short of the geometry)
  Geometry geo;
  std::vector<uint8_t> fat;  // the first FAT, as much as covers every cluster
  std::string label;         // the root's volume label entry, 11 bytes as stored, "" for none
};

// A directory entry as DOS sees it (deleted and long-name entries are never returned).
struct Entry {
  char name[11] = {};    // FCB form, code page 437 bytes as stored; a lead 05h is given as E5h
  uint8_t attr = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  uint32_t cluster = 0;  // first cluster; 0 for an empty file and for the root
  uint32_t size = 0;
  std::string_view Name() const { return std::string_view(name, 11); }
  bool IsDir() const { return (attr & 0x10) != 0; }
  uint32_t DateTime() const { return static_cast<uint32_t>(date) << 16 | time; }
};

// The root directory as an entry: a directory with cluster 0.
Entry RootEntry();

// Reads the geometry and the first FAT of the image on `fd` (a bare volume, or a disk image whose
// first partition is FAT12/16). kFatOk and `v` filled, or the reason it is not one.
Refusal Mount(int fd, Volume* v);
// Opens the host file and mounts it, closing it again: whether it is an image we read.
Refusal Probe(const std::string& hostPath);

// The entries of a directory in the order DOS finds them: the volume label (in the root), "."
// and ".." (in a subdirectory) included. 0 or kReadFault.
uint16_t ListDir(const Volume& v, const Entry& dir, std::vector<Entry>* out);
// The entry of an 11-byte FCB name in a directory (upper case compared as DOS does; the volume
// label is never found). 0, kFileNotFound (2) or kReadFault.
uint16_t FindEntry(const Volume& v, const Entry& dir, std::string_view fcb, Entry* out);
// The entry a path of FCB names leads to from the root ("." and ".." as the directories hold
// them). 0; kPathNotFound (3) for a missing or non-directory component on the way, kFileNotFound
// for a missing last one; kReadFault.
uint16_t Walk(const Volume& v, const std::vector<std::string>& fcbs, Entry* out);

// A file or directory opened for reading: its cluster chain checked once, as runs.
struct File {
  Entry entry;
  struct Run {
    uint32_t cluster;  // first cluster of the run
    uint32_t count;    // clusters in it
    uint64_t start;    // byte offset in the file of its first byte
  };
  std::vector<Run> runs;
  uint64_t length = 0;  // bytes: the entry's size, or the whole chain of a directory
};
// Follows the chain of `e`. kReadFault when it loops, leaves the FAT, meets a free or bad
// cluster, or ends before the file's size is covered.
uint16_t OpenFile(const Volume& v, const Entry& e, File* f);
// Reads up to `count` bytes at `pos`; `done` gets how many (fewer only at the end of the file).
// kReadFault when the image ends before the bytes asked for.
uint16_t ReadAt(const Volume& v, const File& f, uint64_t pos, void* buf, uint32_t count,
                uint32_t* done);

// Free clusters of the volume, from the FAT.
uint32_t FreeClusters(const Volume& v);

}  // namespace dos::fat
