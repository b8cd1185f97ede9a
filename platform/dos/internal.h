// Inside the DOS layer: the machine's state, parsed DOS paths, and the medium interface that a
// drive's folders and diskette images both implement.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos.h"

namespace dos {

constexpr int kDrives = 26;
constexpr int kHandles = 20;  // DOS's default FILES limit for one program
constexpr uint16_t kFirstFileHandle = 5;
constexpr uint16_t kPoolBase = 0x1000;  // below it: DOS, drivers and the command processor
constexpr uint32_t kDefaultMemory = 655360;
constexpr int kTailMax = 126;

// FCB names (11 bytes, blank padded) of a path's components from a medium's root.
using Comps = std::vector<std::string>;

// One directory entry as DOS sees it.
struct DirEntry {
  std::string fcb;
  uint8_t attr = 0;  // kAttrDirectory, kAttrReadOnly, kAttrArchive, ...
  uint32_t size = 0;
  uint32_t stamp = 0;  // packed date and time
  // Present on the medium but never usable: a link that leads out of the drive, a device node.
  bool forbidden = false;
  bool Dir() const { return (attr & kAttrDirectory) != 0; }
  bool ReadOnly() const { return (attr & kAttrReadOnly) != 0; }
};

// An open file of a medium. Results are DOS error codes.
class File {
 public:
  virtual ~File() = default;
  virtual uint16_t Read(void* buf, size_t count, size_t* done) = 0;
  // A full medium is a short write without an error (`done` < `count`).
  virtual uint16_t Write(const void* buf, size_t count, size_t* done) = 0;
  virtual uint16_t Seek(uint64_t pos) = 0;
  virtual uint16_t Tell(uint64_t* pos) = 0;
  virtual uint16_t Size(uint64_t* size) = 0;
  virtual uint16_t Truncate(uint64_t size) = 0;
  virtual uint16_t GetTime(uint32_t* packed) = 0;
  virtual uint16_t SetTime(uint32_t packed) = 0;
  // Read in place (dos::MapRead): whether the medium can show this file's bytes where they lie,
  // then the next `count` bytes shown at *view (ending the view before), and the end of a view
  // (kReadFault when the file shrank under it). A medium without host pages keeps the defaults.
  virtual bool Viewable() const { return false; }
  virtual uint16_t MapRead(size_t /*count*/, const void** view, size_t* done) {
    *view = nullptr;
    *done = 0;
    return kInvalidFunction;
  }
  virtual uint16_t EndView() { return kOk; }
  // Room for `bytes` from the position, the size unchanged (dos::Reserve); the rest is given back
  // at Close.
  virtual uint16_t Reserve(uint64_t /*bytes*/) { return kInvalidFunction; }
  // Ends the file (and its view); the object is destroyed right after.
  virtual uint16_t Close() = 0;
};

// A drive's medium: a host folder or a diskette image. Paths are FCB components from its root;
// the layer has already parsed them and handled devices. A read-only medium answers every
// change with kWriteProtect.
class Medium {
 public:
  virtual ~Medium() = default;
  // How the session names it (a host folder's real path, an image file's path).
  virtual const std::string& Source() const = 0;

  // The entry at `path`; the root (no components) is a directory. kFileNotFound when only the
  // last component is missing, kPathNotFound when a directory on the way is missing or not one.
  virtual uint16_t Stat(const Comps& path, DirEntry* e) = 0;
  // Find first / next in directory `dir`: the next entry, in the medium's order, that matches
  // `pattern` (11-byte FCB, "?" matches any byte) and is not forbidden. `*pos` is the medium's
  // own place, 0 to start; `last` is the FCB name found last, from which a medium whose entries
  // may come and go between the calls goes on. kNoMoreFiles at the end; kPathNotFound when
  // `dir` is no directory.
  virtual uint16_t Search(const Comps& dir, const std::string& pattern, const std::string& last, uint32_t* pos,
                          DirEntry* out) = 0;

  // Access 0 read, 1 write, 2 both.
  virtual uint16_t Open(const Comps& path, uint8_t access, std::unique_ptr<File>* f) = 0;
  // Makes a file or empties an existing one; `replaced` gets the bytes it held.
  virtual uint16_t Create(const Comps& path, uint8_t attr, std::unique_ptr<File>* f, uint64_t* replaced) = 0;
  // `size` gets the bytes the file held.
  virtual uint16_t Delete(const Comps& path, uint64_t* size) = 0;
  virtual uint16_t Rename(const Comps& from, const Comps& to) = 0;
  virtual uint16_t MkDir(const Comps& path) = 0;
  virtual uint16_t RmDir(const Comps& path) = 0;

  // Total and available bytes; false when unknown.
  virtual bool Space(uint64_t* total, uint64_t* avail) = 0;
  // The volume label as an 11-byte FCB name; false when there is none.
  virtual bool Label(std::string* fcb) = 0;

  // The host path of `path` for tools and host scripts; an error when the medium has none.
  virtual std::string HostPath(const Comps& path, uint16_t* err) = 0;
  // A descriptor of the program at `path` that execveat(fd, "", AT_EMPTY_PATH) runs, owned by the
  // caller; `argv0` gets what the child sees as its own path. An absolute host path there is
  // what a script (whose interpreter opens it by name) is started by; any other name is not.
  virtual uint16_t ExecFile(const Comps& path, int* fd, std::string* argv0) = 0;
  // A descriptor of the host folder of directory `dir` for a child to start in, or -1.
  virtual int HostDir(const Comps& dir) = 0;
  // The components of a real host path inside this medium; false when it is not inside.
  virtual bool DosPathOf(const std::string& realHost, Comps* path) = 0;
  // Drops what is cached: someone else (a child) may have changed the medium.
  virtual void Forget() = 0;
  // The descriptor that holds the medium, which a child takes over (see HeldMedia), or -1.
  virtual int HeldFd() const { return -1; }
  // A diskette image file (its Source() names the file), not a folder.
  virtual bool IsImage() const { return false; }
};

// A host folder as a medium, held by a descriptor from now on. `error` gets why it cannot be one.
std::unique_ptr<Medium> OpenFolderMedium(const std::string& folder, std::string* error);
// The folder `real` held by `fd` (taken over from the program that started this one).
std::unique_ptr<Medium> AdoptFolderMedium(const std::string& real, int fd);
// A FAT12/FAT16 diskette or disk image file as a read-only medium.
std::unique_ptr<Medium> OpenImageMedium(const std::string& file, std::string* error);
// An image for a regular file, a folder medium for anything else.
bool ImageName(const std::string& path);  // named as diskette images are (.img .ima .vfd .dsk)
std::unique_ptr<Medium> OpenMedium(const std::string& path, std::string* error);

struct Drive {
  std::vector<std::unique_ptr<Medium>> media;
  int medium = 1;  // 1-based
  Comps cwd;       // the current directory
  int64_t free = -1;  // simulated free bytes, -1: the medium's
  bool Mapped() const { return !media.empty(); }
  Medium& Current() const { return *media[static_cast<size_t>(medium - 1)]; }
};

struct Handle {
  bool open = false;
  std::unique_ptr<File> file;
  uint8_t mode = 0;  // 0 read, 1 write, 2 both
  uint8_t drive = 0;
  uint16_t device = 0;  // a device opened by name: the standard handle that serves it
  std::string fcb;      // the file's name, for the faults a session injects
};

struct Block {
  uint16_t seg = 0;
  uint32_t paras = 0;
  std::unique_ptr<uint8_t[]> mem;
};

struct Machine {
  std::array<Drive, kDrives> drives;
  uint8_t current = 2;
  std::array<Handle, kHandles> handles;
  uint32_t memTop = kDefaultMemory / 16;  // first paragraph past the pool
  uint32_t memBase = kPoolBase;
  uint32_t inherited = 0;     // paragraphs the programs above this one hold
  std::vector<Block> blocks;  // by segment
  std::string program, tail;
  bool hooked = false;
  OutputSink sink = nullptr;
  ConsoleReader reader = nullptr;
  ConsoleWriter writer = nullptr;
  int lastSignal = 0;
  bool beneathByWalk = false;  // no openat2 (or the tests ask for the walk)
};

Machine& M();

// ---- Paths and names ----
struct Path {
  uint8_t drive = 0;
  Comps comps;           // from the root
  std::string lastText;  // the path's own last component, as written (for patterns)
};
// Parses a DOS path lexically: drive, separators, ".", "..". `wildLast` lets the last written
// component be a pattern, which is then kept only in `lastText`.
uint16_t Parse(std::string_view path, bool wildLast, Path* p);
// A parsed path with the entry it names on the drive's current medium.
struct Resolved {
  Path path;
  bool exists = false;
  DirEntry entry;  // when it exists
};
// Parses and looks up; the directories on the way must exist, the last component need not.
uint16_t Resolve(std::string_view dosPath, Resolved* r);
uint16_t Lookup(const Path& p, Resolved* r);
// The standard handle that serves a device name (CON, NUL, ...), 0 for a file name.
uint16_t DeviceOf(const std::string& fcb);
bool IsExecName(const std::string& fcb);
std::string Letter(int drive);
std::string Trim(std::string_view v);
// "DIR\SUB" of components.
std::string JoinComps(const Comps& c);
// The host path with every link resolved, empty when it does not exist.
std::string RealPath(const std::string& p);
// Resolve host paths beneath a folder by walking single components: set where the kernel has no
// openat2, and by the tests of that way.
bool& BeneathByWalk();
// A host error as DOS reports it.
uint16_t FromErrno(int e, uint16_t notFound = kFileNotFound);

// ---- Injected faults (docs/dos-layer.md) ----
enum class FaultOp { Open, Create, Read, Write, Seek };
// The error the operation on the file `fcb` of `drive` is to fail with, or kOk; counts it.
uint16_t InjectedFault(FaultOp op, uint8_t drive, const std::string& fcb);
// The session's faults (false with `error` for one that cannot be read), and what is left of them.
bool LoadFaults(std::string* error);
void SaveFaults();
// A medium that vanished is back once a medium is put into its drive.
void MediumChanged(uint8_t drive);

// ---- Session state ----
void ForgetAll();  // every medium's caches
// What ZVDOS_HELD tells a child: a line "FD:DEVICE:INODE:SOURCE" for each held medium; `fds`
// gets the descriptors, to be left open across the exec.
std::string HeldMedia(std::vector<int>* fds);

}  // namespace dos
