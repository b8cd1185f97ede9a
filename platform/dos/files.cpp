// Files by handle: the standard devices, devices opened by name, files of a drive's medium.
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <unistd.h>

#include "platform/dos/internal.h"
#include "platform/dos/names.h"

namespace dos {
namespace {

// Carries out DOS file calls on handles and paths. Handles below kFirstFileHandle are the standard
// devices and are served directly; the others index the machine's handle table, where an open
// entry stands for either a device or a file on a drive's medium. Open and Create resolve the
// path, make their refusals, find a slot, ask for an injected fault and only then touch the
// medium. File reads and writes meet in ReadFile and WriteFile, which ask for faults; WriteFile
// also keeps the drive's simulated free space, where a negative value means that none is
// simulated.
int FreeSlot() {
  Machine& m = M();
  for (int h = kFirstFileHandle; h < kHandles; ++h)
    if (!m.handles[static_cast<size_t>(h)].open) return h;
  return -1;
}

// Gives null for a standard handle, a number past the table or a closed entry. An entry for a
// device is returned too, and its file is null, so callers test device before they use file.
Handle* FileHandle(uint16_t h) {
  if (h < kFirstFileHandle || h >= kHandles) return nullptr;
  Handle& x = M().handles[h];
  return x.open ? &x : nullptr;
}

// Gives freed bytes back to the simulated free space; a drive without one (free below 0) must keep
// its negative mark.
void Credit(uint8_t drive, uint64_t bytes) {
  Drive& d = M().drives[drive];
  if (d.free >= 0 && bytes > 0) d.free += static_cast<int64_t>(bytes);
}

// Ties a table entry to a device by number. No file is set, and Read, Write and GetFileTime later
// pass that number on as a handle.
uint16_t OpenDevice(uint16_t dev, uint8_t access, uint16_t* handle) {
  int slot = FreeSlot();
  if (slot < 0) return kTooManyOpenFiles;
  Handle& h = M().handles[static_cast<size_t>(slot)];
  h = Handle{};
  h.open = true;
  h.mode = access;
  h.device = dev;
  *handle = static_cast<uint16_t>(slot);
  return kOk;
}

// Fills the slot that the caller has already found free. The drive and FCB name stay with the
// handle because later faults are matched by them and free space is charged to that drive.
uint16_t Take(std::unique_ptr<File> file, uint8_t access, uint8_t drive, const std::string& fcb,
            int slot, uint16_t* handle) {
  Handle& h = M().handles[static_cast<size_t>(slot)];
  h = Handle{};
  h.fcb = fcb;
  h.open = true;
  h.file = std::move(file);
  h.mode = access;
  h.drive = drive;
  *handle = static_cast<uint16_t>(slot);
  return kOk;
}

}  // namespace

uint16_t Open(std::string_view path, uint8_t mode, uint16_t* handle) {
  *handle = 0;
  // The low three bits are the access: 0 reads, 1 writes, 2 does both. Higher bits are dropped, so
  // a mode of 0x42 opens as 2.
  uint8_t access = mode & 7;
  if (access > 2) return kInvalidAccess;
  Resolved r;
  if (uint16_t e = Resolve(path, &r)) return e;
  const Path& p = r.path;
  // A path without components has no last name, so this must come before back() is used.
  if (p.comps.empty()) return kAccessDenied;
  // Devices are looked up before existence is tested, since a device name needs no file on the
  // medium.
  if (uint16_t dev = DeviceOf(p.comps.back())) return OpenDevice(dev, access, handle);
  if (!r.exists) return kFileNotFound;
  if (r.entry.forbidden || r.entry.Dir()) return kAccessDenied;
  if (access != 0 && r.entry.ReadOnly()) return kAccessDenied;
  int slot = FreeSlot();
  if (slot < 0) return kTooManyOpenFiles;
  // Asked only after all the refusals above, so an open that DOS would reject anyway does not use
  // up a fault's count.
  if (uint16_t e = InjectedFault(FaultOp::Open, p.drive, p.comps.back())) return e;
  std::unique_ptr<File> f;
  if (uint16_t e = M().drives[p.drive].Current().Open(p.comps, access, &f)) return e;
  return Take(std::move(f), access, p.drive, p.comps.back(), slot, handle);
}

uint16_t Create(std::string_view path, uint8_t attr, uint16_t* handle) {
  *handle = 0;
  attr &= kAttrAll;
  if (attr & (kAttrDirectory | kAttrVolume)) return kAccessDenied;
  Resolved r;
  // The file itself may be missing here, so a "not found" from Resolve is reported as a missing
  // path.
  if (uint16_t e = Resolve(path, &r)) return e == kFileNotFound ? static_cast<uint16_t>(kPathNotFound) : e;
  const Path& p = r.path;
  if (p.comps.empty()) return kAccessDenied;
  if (uint16_t dev = DeviceOf(p.comps.back())) return OpenDevice(dev, 2, handle);
  if (r.exists && (r.entry.forbidden || r.entry.Dir() || r.entry.ReadOnly())) return kAccessDenied;
  int slot = FreeSlot();
  if (slot < 0) return kTooManyOpenFiles;
  if (uint16_t e = InjectedFault(FaultOp::Create, p.drive, p.comps.back())) return e;
  std::unique_ptr<File> f;
  uint64_t replaced = 0;
  if (uint16_t e = M().drives[p.drive].Current().Create(p.comps, attr, &f, &replaced)) return e;
  // The replaced file's bytes become free before the new one grows: with 100 free and 10 replaced,
  // 110 are left to write.
  Credit(p.drive, replaced);
  return Take(std::move(f), 2, p.drive, p.comps.back(), slot, handle);
}

uint16_t Close(uint16_t handle) {
  if (handle < kFirstFileHandle) return kOk;  // the standard devices stay open
  Handle* h = FileHandle(handle);
  if (!h) return kInvalidHandle;
  // The entry is cleared even if closing the file fails, so the handle is gone whatever the
  // result. A device has no file to close.
  uint16_t e = h->file ? h->file->Close() : static_cast<uint16_t>(kOk);
  *h = Handle{};
  return e;
}

namespace {

// The one place where Read and ReadLong ask for a read fault, so a call counts as one operation
// whatever its size.
uint16_t ReadFile(Handle& h, void* buf, size_t count, size_t* done) {
  *done = 0;
  if (uint16_t e = InjectedFault(FaultOp::Read, h.drive, h.fcb)) return e;
  return h.file->Read(buf, count, done);
}
uint16_t WriteFile(Handle& h, const void* buf, size_t count, size_t* done);

}  // namespace

uint16_t Read(uint16_t handle, void* buf, uint16_t count, uint16_t* done) {
  *done = 0;
  Machine& m = M();
  if (handle < kFirstFileHandle) {
    if (handle > 2) return kOk;  // AUX and PRN give nothing
    if (m.reader) return m.reader(buf, count, done);
    for (;;) {
      // Repeats only when a signal interrupts the call. End of input gives n = 0, which is success
      // with nothing read.
      ssize_t n = read(0, buf, count);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return kGeneralFailure;
      *done = static_cast<uint16_t>(n);
      return kOk;
    }
  }
  Handle* h = FileHandle(handle);
  if (!h) return kInvalidHandle;
  if (h->mode == 1) return kAccessDenied;
  // The device number is itself a handle, so a second call does the transfer.
  if (h->device) return Read(h->device, buf, count, done);
  size_t got = 0;
  const uint16_t e = ReadFile(*h, buf, count, &got);
  *done = static_cast<uint16_t>(got);
  return e;
}

uint16_t Write(uint16_t handle, const void* buf, uint16_t count, uint16_t* done) {
  *done = 0;
  Machine& m = M();
  if (handle < kFirstFileHandle) {
    if (handle <= 2) {
      if (m.writer) {
        // Handle 0 can be written to as well; its output goes where handle 1's goes.
        m.writer(handle == 0 ? 1 : handle, static_cast<const char*>(buf), count);
      } else {
        int fd = handle == 2 ? 2 : 1;
        size_t put = 0;
        // The host may take fewer bytes than offered, so the rest is offered again.
        while (put < count) {
          ssize_t n = write(fd, static_cast<const char*>(buf) + put, count - put);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
          put += static_cast<size_t>(n);
        }
      }
    }
    *done = count;
    return kOk;
  }
  Handle* h = FileHandle(handle);
  if (!h) return kInvalidHandle;
  if (h->mode == 0) return kAccessDenied;
  if (h->device) return Write(h->device, buf, count, done);
  size_t put = 0;
  const uint16_t e = WriteFile(*h, buf, count, &put);
  *done = static_cast<uint16_t>(put);
  return e;
}

namespace {

// Handles that are not files (the console, devices) go in DOS-sized pieces.
bool InPieces(uint16_t handle) {
  if (handle < kFirstFileHandle) return true;
  const Handle* h = FileHandle(handle);
  // A handle that is not open also answers true, so ReadLong and WriteLong can use FileHandle's
  // result unchecked on their file branch.
  return h == nullptr || h->device != 0;
}

}  // namespace

uint16_t ReadLong(uint16_t handle, void* buf, uint32_t count, uint32_t* done) {
  *done = 0;
  if (InPieces(handle)) {
    while (*done < count) {
      // A piece must fit the 16-bit count of Read: 100000 bytes go as 65535 and then 34465.
      const auto want = static_cast<uint16_t>(std::min<uint32_t>(count - *done, 0xFFFF));
      uint16_t got = 0;
      if (uint16_t e = Read(handle, static_cast<uint8_t*>(buf) + *done, want, &got)) return e;
      *done += got;
      // A short piece means the device has no more for now; asking again could wait for fresh
      // input.
      if (got < want) break;
    }
    return kOk;
  }
  Handle* h = FileHandle(handle);
  if (h->mode == 1) return kAccessDenied;
  size_t got = 0;
  const uint16_t e = ReadFile(*h, buf, count, &got);
  *done = static_cast<uint32_t>(got);
  return e;
}

uint16_t WriteLong(uint16_t handle, const void* buf, uint32_t count, uint32_t* done) {
  *done = 0;
  if (InPieces(handle)) {
    while (*done < count) {
      const auto want = static_cast<uint16_t>(std::min<uint32_t>(count - *done, 0xFFFF));
      uint16_t put = 0;
      if (uint16_t e = Write(handle, static_cast<const uint8_t*>(buf) + *done, want, &put)) return e;
      *done += put;
      if (put < want) break;
    }
    return kOk;
  }
  Handle* h = FileHandle(handle);
  if (h->mode == 0) return kAccessDenied;
  size_t put = 0;
  // The whole count goes in one call and counts as one write. A count of 0 gets here too and sets
  // the file's end.
  const uint16_t e = WriteFile(*h, buf, count, &put);
  *done = static_cast<uint32_t>(put);
  return e;
}

uint16_t MapRead(uint16_t handle, uint32_t count, const void** view, uint32_t* done) {
  *view = nullptr;
  *done = 0;
  if (handle < kFirstFileHandle) return kInvalidFunction;  // the console, AUX and PRN: read them
  Handle* h = FileHandle(handle);
  if (!h) return kInvalidHandle;
  if (h->mode == 1) return kAccessDenied;
  // Refused before a fault is asked for, so a caller that falls back on Read is counted once, not
  // twice.
  if (h->device || !h->file->Viewable()) return kInvalidFunction;
  if (uint16_t e = InjectedFault(FaultOp::Read, h->drive, h->fcb)) return e;
  size_t got = 0;
  const uint16_t e = h->file->MapRead(count, view, &got);
  *done = static_cast<uint32_t>(got);
  return e;
}

uint16_t Reserve(uint16_t handle, uint32_t bytes) {
  if (handle < kFirstFileHandle) return kInvalidFunction;
  Handle* h = FileHandle(handle);
  if (!h) return kInvalidHandle;
  if (h->mode == 0) return kAccessDenied;
  // A simulated free space counts the writes themselves; the host's room is not its business.
  if (h->device || M().drives[h->drive].free >= 0) return kInvalidFunction;
  return h->file->Reserve(bytes);
}

uint16_t UnmapView(uint16_t handle) {
  if (handle < kFirstFileHandle) return kOk;
  Handle* h = FileHandle(handle);
  if (!h) return kInvalidHandle;
  return h->file ? h->file->EndView() : static_cast<uint16_t>(kOk);
}

namespace {

// A file handle's write with the drive's free space: a write past it is short.
uint16_t WriteFile(Handle& file, const void* buf, size_t count, size_t* done) {
  Handle* h = &file;
  Machine& m = M();
  *done = 0;
  // A fault comes before anything is written, so the file, its position and the free space stay as
  // they were.
  if (uint16_t e = InjectedFault(FaultOp::Write, h->drive, h->fcb)) return e;
  uint64_t upos = 0, usize = 0;
  if (uint16_t e = h->file->Tell(&upos)) return e;
  if (uint16_t e = h->file->Size(&usize)) return e;
  const auto pos = static_cast<int64_t>(upos), size = static_cast<int64_t>(usize);
  Drive& d = m.drives[h->drive];
  if (count == 0) {  // DOS: a write of nothing sets the file's end here
    // Growing the file needs room for the gap: with size 100, position 150 and 30 free, the file
    // stays as it is.
    if (pos > size && d.free >= 0 && pos - size > d.free) return kOk;
    if (uint16_t e = h->file->Truncate(upos)) return e;
    // Works both ways: an end moved from 100 to 150 takes 50 bytes, one moved from 100 to 40 gives
    // 60 back.
    if (d.free >= 0) d.free -= pos - size;
    return kOk;
  }
  size_t allowed = count;
  if (d.free >= 0) {
    // Only bytes past the present end need room. With size 100, position 95 and count 10 the
    // growth is 5; if 3 are free, 2 are cut off and 8 are allowed.
    int64_t growth = pos + count - size;
    if (growth > d.free) {
      int64_t a = static_cast<int64_t>(count) - (growth - d.free);
      // The result is negative when the gap between the file's end and the position is already
      // more than the free space; then nothing is written.
      allowed = a > 0 ? static_cast<size_t>(a) : 0;
    }
  }
  size_t put = 0;
  if (allowed > 0)
    if (uint16_t e = h->file->Write(buf, allowed, &put)) return e;
  // Charges by what the file took, not by what was allowed. In the example above 8 bytes end at
  // 103, so 3 are charged; overwriting inside the file costs nothing.
  if (d.free >= 0) {
    int64_t end = pos + static_cast<int64_t>(put);
    if (end > size) d.free -= end - size;
    if (d.free < 0) d.free = 0;
  }
  *done = put;
  return kOk;
}

}  // namespace

uint16_t Seek(uint16_t handle, int32_t offset, uint8_t method, uint32_t* pos) {
  *pos = 0;
  if (handle < kFirstFileHandle) return kOk;
  Handle* h = FileHandle(handle);
  if (!h) return kInvalidHandle;
  if (method > 2) return kInvalidFunction;
  if (h->device) return kOk;
  // Counted before the target is worked out, so a seek refused below for its range still uses up a
  // count.
  if (uint16_t e = InjectedFault(FaultOp::Seek, h->drive, h->fcb)) return e;
  uint64_t base = 0;
  if (method == 1) {
    if (uint16_t e = h->file->Tell(&base)) return e;
  } else if (method == 2) {
    if (uint16_t e = h->file->Size(&base)) return e;
  }
  // Added in 64 bits so that the range test sees the true sum. From the end of a 10-byte file, an
  // offset of -4 gives 6.
  int64_t target = static_cast<int64_t>(base) + offset;
  // A position before the start (or past 4 GB) is refused instead of wrapping as DOS did.
  if (target < 0 || target > static_cast<int64_t>(UINT32_MAX)) return kInvalidFunction;
  if (uint16_t e = h->file->Seek(static_cast<uint64_t>(target))) return e;
  *pos = static_cast<uint32_t>(target);
  return kOk;
}

uint16_t GetFileTime(uint16_t handle, uint32_t* packed) {
  *packed = 0;
  if (handle < kFirstFileHandle) {
    *packed = names::PackTime(time(nullptr));
    return kOk;
  }
  Handle* h = FileHandle(handle);
  if (!h) return kInvalidHandle;
  // Ends in the branch for standard handles, which answers with the present time.
  if (h->device) return GetFileTime(h->device, packed);
  return h->file->GetTime(packed);
}

uint16_t SetFileTime(uint16_t handle, uint32_t packed) {
  if (handle < kFirstFileHandle) return kOk;
  Handle* h = FileHandle(handle);
  if (!h) return kInvalidHandle;
  if (h->device) return kOk;
  return h->file->SetTime(packed);
}

uint16_t Delete(std::string_view path) {
  Resolved r;
  if (uint16_t e = Resolve(path, &r)) return e;
  const Path& p = r.path;
  if (p.comps.empty() || DeviceOf(p.comps.back())) return kAccessDenied;
  if (!r.exists) return kFileNotFound;
  if (r.entry.forbidden || r.entry.Dir() || r.entry.ReadOnly()) return kAccessDenied;
  uint64_t size = 0;
  if (uint16_t e = M().drives[p.drive].Current().Delete(p.comps, &size)) return e;
  // Credited only once the medium has really deleted the file.
  Credit(p.drive, size);
  return kOk;
}

uint16_t Rename(std::string_view from, std::string_view to) {
  Resolved a, b;
  if (uint16_t e = Resolve(from, &a)) return e;
  // As in Create, the new name need not exist, so "not found" means its path.
  if (uint16_t e = Resolve(to, &b)) return e == kFileNotFound ? static_cast<uint16_t>(kPathNotFound) : e;
  if (a.path.drive != b.path.drive) return kNotSameDevice;
  const Comps &x = a.path.comps, &y = b.path.comps;
  if (x.empty() || y.empty() || DeviceOf(x.back()) || DeviceOf(y.back())) return kAccessDenied;
  if (!a.exists) return kFileNotFound;
  if (a.entry.forbidden || b.exists) return kAccessDenied;
  // A directory neither goes into itself nor away from under the drive's current directory.
  const Comps& cwd = M().drives[a.path.drive].cwd;
  // True if x leads inner or equals it: A\B holds A\B\C but not A. The size test comes first
  // because std::equal would otherwise read past a shorter inner.
  auto within = [&](const Comps& inner) {
    return inner.size() >= x.size() && std::equal(x.begin(), x.end(), inner.begin());
  };
  if (a.entry.Dir() && (within(y) || within(cwd))) return kAccessDenied;
  return M().drives[a.path.drive].Current().Rename(x, y);
}

}  // namespace dos
