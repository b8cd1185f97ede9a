// The DOS services that the programs of this system expect, on a Linux host. Drives A to Z are
// host folders (from the session, see docs/dos-layer.md); names are code page 437 bytes; results
// are DOS error codes (0 = success), never host errors or exceptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

// DOS error codes as DOS reports them.
enum Error : uint16_t {
  kOk = 0,
  kInvalidFunction = 1,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kArenaTrashed = 7,
  kNotEnoughMemory = 8,
  kInvalidBlock = 9,
  kBadFormat = 11,
  kInvalidAccess = 12,
  kInvalidDrive = 15,
  kCurrentDirectory = 16,  // attempt to remove the current directory
  kNotSameDevice = 17,
  kNoMoreFiles = 18,
  kWriteProtect = 19,
  kShortWrite = 21,  // the restore layer's own code for a write that took fewer bytes
  kReadFault = 30,
  kGeneralFailure = 31,
  kFileExists = 80,
};

// File attributes.
enum Attr : uint8_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrVolume = 0x08,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
  kAttrAll = 0x3F,
};

// Starts the layer: reads the drive map from the session (or makes drive C the host's current
// folder), registers its session hooks. Returns false with `error` for a bad drive map.
bool Start(std::string* error);

// ---- Files by handle. Handles 0 to 4 are the standard devices. ----
uint16_t Open(std::string_view path, uint8_t mode, uint16_t* handle);     // 3Dh, mode 0/1/2
uint16_t Create(std::string_view path, uint8_t attr, uint16_t* handle);   // 3Ch
uint16_t Close(uint16_t handle);                                          // 3Eh
uint16_t Read(uint16_t handle, void* buf, uint16_t count, uint16_t* done);         // 3Fh
uint16_t Write(uint16_t handle, const void* buf, uint16_t count, uint16_t* done);  // 40h
uint16_t Seek(uint16_t handle, int32_t offset, uint8_t method, uint32_t* pos);     // 42h
// Read and Write of more than FFFFh bytes in one call, for the host's large buffers: a file takes
// them at once; the console and devices take them in DOS-sized calls.
uint16_t ReadLong(uint16_t handle, void* buf, uint32_t count, uint32_t* done);
uint16_t WriteLong(uint16_t handle, const void* buf, uint32_t count, uint32_t* done);
// Read without the copy, for the host's large reads: the `count` bytes at the handle's position
// (fewer at the file's end, as Read gives them) are shown in place at *view, and the position
// moves past them, as after a Read; an injected read fault counts it as a read. The view lasts
// until the handle's next MapRead, its UnmapView or its Close. kInvalidFunction, with nothing
// moved, where a file cannot be shown in place (a diskette image's file, a device, the console:
// no read counted; or a host that refuses the mapping): the caller reads instead. A file that
// shrinks under its view reads as zero bytes past its new end, and the view's end reports it:
// UnmapView, Close and the next MapRead give kReadFault (30).
uint16_t MapRead(uint16_t handle, uint32_t count, const void** view, uint32_t* done);
uint16_t UnmapView(uint16_t handle);
// Room set aside on the host for `bytes` about to be written from the handle's position, so that
// the writes that follow find it at once (the layer's own call). The file's size stays as it is;
// what the writes do not take is given back when the file closes. A hint: kInvalidFunction where
// a medium cannot (an image, a device, a drive with simulated free space), a host error where
// the host refuses; the writes go on as without it.
uint16_t Reserve(uint16_t handle, uint32_t bytes);
// Packed DOS date and time: time in the low word, date in the high word, local time (57h).
uint16_t GetFileTime(uint16_t handle, uint32_t* packed);
uint16_t SetFileTime(uint16_t handle, uint32_t packed);
uint16_t Delete(std::string_view path);                                   // 41h
// 56h: a file or directory to a new name on the same drive (17 otherwise), in any directory
// there; never over an existing name (5).
uint16_t Rename(std::string_view from, std::string_view to);

// ---- Directory search (4Eh/4Fh). ----
struct FindData {
  std::string name;  // 8.3 name as DOS shows it, code page 437
  uint8_t attr = 0;
  uint32_t size = 0;
  uint32_t datetime = 0;  // packed, time low word
  // Search state, private to the layer.
  std::string hostDir;
  std::string pattern;  // 11-byte FCB-style pattern
  uint8_t mask = 0;
  uint32_t next = 0;
  uint8_t drive = 0;
};
uint16_t FindFirst(std::string_view pattern, uint8_t attrMask, FindData* fd);
uint16_t FindNext(FindData* fd);

// ---- Directories and drives. Drive numbers: 0 = A. ----
uint16_t MkDir(std::string_view path);   // 39h: existing name 5, missing parent 3
uint16_t RmDir(std::string_view path);   // 3Ah
uint16_t ChDir(std::string_view path);   // 3Bh: never changes the current drive
// 47h: current directory of a drive (1 = A, 0 = current drive), without drive and leading "\".
uint16_t GetCurDir(uint8_t drive1, std::string* dir);
uint8_t GetCurrentDrive();                     // 19h: 0 = A
void SetCurrentDrive(uint8_t drive);           // 0Eh: an invalid drive leaves it unchanged
bool DriveExists(uint8_t drive);

struct DiskFree {
  uint16_t sectorsPerCluster = 0;  // 0xFFFF: no such drive
  uint16_t availableClusters = 0;
  uint16_t bytesPerSector = 0;
  uint16_t totalClusters = 0;
};
// 36h, drive 1 = A, 0 = current. Clamped so that the product of the three never exceeds a
// signed 32-bit number.
DiskFree GetDiskFree(uint8_t drive1);

// ---- Programs (4Bh/4Dh). ----
// Runs the program at `path` with the command tail (at most 126 characters). On success `ret`
// gets the DOS return code: termination kind in the high byte, exit code in the low byte.
uint16_t Exec(std::string_view path, std::string_view tail, uint16_t* ret);
// Where a child's standard output and error go: by default the child inherits them; a layer
// that owns the screen installs a sink, and the child's output is piped into it.
using OutputSink = void (*)(const char* data, size_t size);
void SetChildOutputSink(OutputSink sink);
// The running program's own path as DOS 3 gives it (e.g. "A:\ZVSETUP.EXE").
std::string ProgramPath();

// ---- Memory (48h/49h), a simulated conventional-memory pool. ----
uint16_t AllocMem(uint16_t paragraphs, uint16_t* segment, uint16_t* largest);
uint16_t FreeMem(uint16_t segment);
// Host address of a block handed out by AllocMem; nullptr for anything else.
void* SegmentAddress(uint16_t segment);
// The segment of a block from its host address; 0 for anything else.
uint16_t SegmentOf(const void* address);

// ---- Media of drives that hold several (the diskettes of a set). ----
int MediaCount(uint8_t drive);    // 0 or 1: a plain drive
int CurrentMedium(uint8_t drive); // 1-based
void InsertMedium(uint8_t drive, int medium);
// The first drive with more than one medium, or -1.
int FirstMultiMediaDrive();
// The file name (without folders) of the diskette image in the drive, "" for a folder.
std::string MediumImageName(uint8_t drive);

// ---- Host side, for tools, tests and the layers above. ----
// The host path that a DOS path names, or an empty string with `err` set when it does not
// resolve (the host path need not exist).
std::string HostPath(std::string_view dosPath, uint16_t* err);
// The DOS path of a host file or folder inside a drive's current medium ("C:\ZELVANE\ZV.EXE"),
// or an empty string when it lies outside every drive.
std::string DosPathOf(std::string_view hostPath);

// A host file's bytes in place, for the layer and for tools that read large host files: a
// read-only view of `count` bytes of the descriptor `fd` from `offset` (which need not fall on a
// page), guarded as MapRead's views are. kInvalidFunction where the host refuses, or for a count
// of 0: read instead. The bytes must lie within the file; a page past its end reads as zeros and
// counts as a shrink.
struct HostView {
  const uint8_t* data = nullptr;
  size_t size = 0;
  // The mapping, private to the layer.
  void* base = nullptr;
  size_t length = 0;
  int slot = -1;
};
uint16_t MapHostView(int fd, uint64_t offset, size_t count, HostView* v);
// Ends a view (one that holds nothing too); false when the file shrank under it, so that some of
// the bytes read as zeros.
bool EndHostView(HostView* v);

// Room set aside on the host for `bytes` to be written to the descriptor `fd` from `offset`, its
// size unchanged (Reserve's host side, for tools that write large host files); kInvalidFunction
// where the host's file system cannot. GiveBackHostRoom frees what the writes did not take and
// keeps the file's date.
uint16_t ReserveHostRoom(int fd, uint64_t offset, uint64_t bytes);
void GiveBackHostRoom(int fd);

// ---- Console: handles 0 to 2 are the keyboard and screen. ----
// A layer that owns the keyboard serves reads from handles 0 and 1 (by default the host's
// standard input); one that owns the screen takes writes to handles 0 to 2 (by default the
// host's standard output and error). nullptr puts the default back.
using ConsoleReader = uint16_t (*)(void* buf, uint16_t count, uint16_t* done);
using ConsoleWriter = void (*)(uint16_t handle, const char* data, size_t size);
void SetConsoleReader(ConsoleReader reader);
void SetConsoleWriter(ConsoleWriter writer);
bool HasConsoleReader();

// The raw command tail this program was started with by Exec (code page 437), empty otherwise.
std::string CommandTail();
// The host signal that ended the last child of Exec, 0 when it ended by itself.
int LastChildSignal();
// How Exec splits a command tail into the child's arguments, as a DOS C run time splits it:
// blanks separate, double quotes group, backslashes are literal except before a quote.
std::vector<std::string> SplitTail(std::string_view tail);

}  // namespace dos
