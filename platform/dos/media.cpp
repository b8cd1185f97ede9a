// Drives that hold several media (the diskettes of a set), and host paths of DOS paths.
#include "platform/dos/internal.h"

namespace dos {

int MediaCount(uint8_t drive) {
  return drive < kDrives ? static_cast<int>(M().drives[drive].media.size()) : 0;
}

int CurrentMedium(uint8_t drive) { return DriveExists(drive) ? M().drives[drive].medium : 0; }

void InsertMedium(uint8_t drive, int medium) {
  if (!DriveExists(drive)) return;
  Drive& d = M().drives[drive];
  if (medium < 1 || medium > static_cast<int>(d.media.size()) || medium == d.medium) return;
  d.medium = medium;
  d.cwd.clear();  // a new diskette starts at its root
  MediumChanged(drive);
  ForgetAll();
}

int FirstMultiMediaDrive() {
  for (int k = 0; k < kDrives; ++k)
    if (M().drives[static_cast<size_t>(k)].media.size() > 1) return k;
  return -1;
}

std::string MediumImageName(uint8_t drive) {
  if (!DriveExists(drive) || !M().drives[drive].Current().IsImage()) return {};
  const std::string& src = M().drives[drive].Current().Source();
  return src.substr(src.find_last_of('/') + 1);
}

std::string HostPath(std::string_view dosPath, uint16_t* err) {
  Path p;
  uint16_t e = Parse(dosPath, false, &p);
  std::string host;
  if (!e) host = M().drives[p.drive].Current().HostPath(p.comps, &e);
  if (err) *err = e;
  return e ? std::string() : host;
}

}  // namespace dos
