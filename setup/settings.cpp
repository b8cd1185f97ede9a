// Reading and writing the settings file "ZELVANE.SET" in the Zelvane program directory.
#include <string>

#include "platform/dos/dos.h"
#include "setup/config.h"
#include "setup/dialogs/dialogs.h"
#include "setup/installation/installation.h"
#include "setup/settings.h"

namespace zv {

namespace {

std::string SettingsPath() { return Setup.Config.Dirs[DirZelvane].Text() + "\\ZELVANE.SET"; }

// Reads exactly `count` bytes; false for an error or a file that ends first.
bool ReadExactly(uint16_t handle, uint8_t* buf, uint16_t count) {
  uint16_t done = 0;
  return dos::Read(handle, buf, count, &done) == dos::kOk && done == count;
}

bool WriteExactly(uint16_t handle, const uint8_t* buf, uint16_t count) {
  uint16_t done = 0;
  return dos::Write(handle, buf, count, &done) == dos::kOk && done == count;
}

}  // namespace

void EncodeSettingsFile(uint8_t out[kSettingsFileSize]) {
  EncodeConfigRecord(Setup.Config, out);
  ComposeDescLines(out + kConfigRecordSize);
}

// Bytes free on the drive of a path, as DOS reports them; -1 for a drive that does not exist.
int64_t FreeBytesOfDrive(const std::string& path) {
  uint8_t drive1 = 0;  // the current drive
  if (path.size() >= 2 && path[1] == ':') {
    const char letter = static_cast<char>(path[0] & ~0x20);
    if (letter < 'A' || letter > 'Z') return -1;
    drive1 = static_cast<uint8_t>(letter - 'A' + 1);
  }
  const dos::DiskFree f = dos::GetDiskFree(drive1);
  if (f.sectorsPerCluster == 0xFFFF) return -1;
  return static_cast<int64_t>(f.availableClusters) * f.sectorsPerCluster * f.bytesPerSector;
}

// An existing file is written over in place and then cut to the image's size, and only when the
// drive has room for what it grows by: so a full disk never leaves the previous file destroyed
// (as a create-and-truncate would). Only a file that is not there is created, when there is room
// for it: one that exists but cannot be opened is kept as it is.
bool WriteFileReplacing(const std::string& path, const uint8_t* image, uint16_t size) {
  uint16_t handle = 0;
  bool ok = false;
  const uint16_t opened = dos::Open(path, 2, &handle);
  if (opened == dos::kOk) {
    uint32_t end = 0, pos = 0;
    uint16_t done = 0;
    const bool room = dos::Seek(handle, 0, 2, &end) == dos::kOk &&
                      (end >= size || FreeBytesOfDrive(path) >= static_cast<int64_t>(size - end));
    ok = room && dos::Seek(handle, 0, 0, &pos) == dos::kOk && WriteExactly(handle, image, size) &&
         dos::Seek(handle, size, 0, &pos) == dos::kOk && dos::Write(handle, image, 0, &done) == dos::kOk;
  } else if (opened == dos::kFileNotFound && FreeBytesOfDrive(path) >= size &&
             dos::Create(path, 0, &handle) == dos::kOk) {
    ok = WriteExactly(handle, image, size);
  } else {
    return false;
  }
  return dos::Close(handle) == dos::kOk && ok;
}

void LoadSettings() {
  uint8_t image[kSettingsFileSize];
  uint16_t handle = 0;
  bool ok = dos::Open(SettingsPath(), 0, &handle) == dos::kOk;
  if (ok) {
    ok = ReadExactly(handle, image, static_cast<uint16_t>(kConfigRecordSize)) &&
         ReadExactly(handle, image + kConfigRecordSize, static_cast<uint16_t>(kDescLinesSize));
    dos::Close(handle);
  }
  if (ok) {
    // The description lines are written for other readers; nothing here uses them.
    DecodeConfigRecord(image, Setup.Config);
    for (int i = 1; i <= 6; ++i) Ui.UiColors[i] = Setup.Config.Colors[static_cast<size_t>(i)];
    return;
  }
  ReportError("Error reading configuration file");
  if (AskYesNo(10, 10, "Perform initial installation")) InitialInstallation();
  DirectoriesMenu(true);
}

void SaveSettings() {
  WriteSelectMacro();
  for (int i = 1; i <= 6; ++i) Setup.Config.Colors[static_cast<size_t>(i)] = Ui.UiColors[i];
  uint8_t image[kSettingsFileSize];
  EncodeSettingsFile(image);
  if (!WriteFileReplacing(SettingsPath(), image, static_cast<uint16_t>(kSettingsFileSize)))
    ReportError("Error writing configuration file");
}

}  // namespace zv
