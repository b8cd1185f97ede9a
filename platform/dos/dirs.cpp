// Directories, the current drive and directories, free space.
#include <algorithm>

#include "platform/dos/internal.h"

namespace dos {

uint16_t MkDir(std::string_view path) {
  Resolved r;
  if (uint16_t e = Resolve(path, &r)) return e == kFileNotFound ? static_cast<uint16_t>(kPathNotFound) : e;
  // A device's name is taken in every directory, as an existing name is.
  if (r.path.comps.empty() || r.exists || DeviceOf(r.path.comps.back())) return kAccessDenied;
  return M().drives[r.path.drive].Current().MkDir(r.path.comps);
}

uint16_t RmDir(std::string_view path) {
  Resolved r;
  if (uint16_t e = Resolve(path, &r)) return e == kFileNotFound ? static_cast<uint16_t>(kPathNotFound) : e;
  if (r.path.comps.empty()) return kAccessDenied;
  if (!r.exists || !r.entry.Dir() || r.entry.forbidden || DeviceOf(r.path.comps.back())) return kPathNotFound;
  const Comps& cwd = M().drives[r.path.drive].cwd;
  const Comps& c = r.path.comps;
  if (cwd.size() >= c.size() && std::equal(c.begin(), c.end(), cwd.begin())) return kCurrentDirectory;
  return M().drives[r.path.drive].Current().RmDir(c);
}

uint16_t ChDir(std::string_view path) {
  Resolved r;
  if (uint16_t e = Resolve(path, &r)) return e == kFileNotFound ? static_cast<uint16_t>(kPathNotFound) : e;
  if (!r.exists || !r.entry.Dir() || r.entry.forbidden) return kPathNotFound;
  if (!r.path.comps.empty() && DeviceOf(r.path.comps.back())) return kPathNotFound;
  M().drives[r.path.drive].cwd = r.path.comps;
  return kOk;
}

uint16_t GetCurDir(uint8_t drive1, std::string* dir) {
  dir->clear();
  Machine& m = M();
  int d = drive1 == 0 ? m.current : drive1 - 1;
  if (d < 0 || d >= kDrives || !m.drives[static_cast<size_t>(d)].Mapped()) return kInvalidDrive;
  *dir = JoinComps(m.drives[static_cast<size_t>(d)].cwd);
  return kOk;
}

uint8_t GetCurrentDrive() { return M().current; }

void SetCurrentDrive(uint8_t drive) {
  if (DriveExists(drive)) M().current = drive;
}

bool DriveExists(uint8_t drive) { return drive < kDrives && M().drives[drive].Mapped(); }

DiskFree GetDiskFree(uint8_t drive1) {
  DiskFree out;
  out.sectorsPerCluster = 0xFFFF;
  Machine& m = M();
  int k = drive1 == 0 ? m.current : drive1 - 1;
  if (k < 0 || k >= kDrives || !m.drives[static_cast<size_t>(k)].Mapped()) return out;
  const Drive& d = m.drives[static_cast<size_t>(k)];
  constexpr uint64_t kMax = 0x7FFFFFFF;
  if (d.free >= 0) {
    // Exact where the value splits into clusters x cluster size within DOS's 16-bit fields,
    // else rounded down to a whole cluster.
    uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(d.free), kMax);
    for (uint64_t b : {512u, 1u}) {
      if (n % b) continue;
      uint64_t c = n / b;
      for (uint64_t s = std::max<uint64_t>(1, (c + 65534) / 65535); s <= 65535; ++s)
        if (c % s == 0) {
          out.bytesPerSector = static_cast<uint16_t>(b);
          out.sectorsPerCluster = static_cast<uint16_t>(s);
          out.availableClusters = out.totalClusters = static_cast<uint16_t>(c / s);
          return out;
        }
    }
    uint64_t s = (n + 65534) / 65535;
    out.bytesPerSector = 1;
    out.sectorsPerCluster = static_cast<uint16_t>(s);
    out.availableClusters = out.totalClusters = static_cast<uint16_t>(n / s);
    return out;
  }
  uint64_t total = 0, avail = 0;
  if (!d.Current().Space(&total, &avail)) return out;
  // As DOS formats a disk: 512-byte sectors, the smallest cluster that keeps the count in 16
  // bits, at most 32 KB; bigger disks report 65535 clusters of 32 KB (just under 2 GB).
  uint64_t spc = 1;
  while (spc < 64 && total / (512 * spc) > 65535) spc *= 2;
  uint64_t cluster = 512 * spc;
  out.bytesPerSector = 512;
  out.sectorsPerCluster = static_cast<uint16_t>(spc);
  out.totalClusters = static_cast<uint16_t>(std::min<uint64_t>(total / cluster, 65535));
  out.availableClusters = static_cast<uint16_t>(std::min<uint64_t>(avail / cluster, out.totalClusters));
  return out;
}

}  // namespace dos
