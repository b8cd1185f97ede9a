// Reading and writing the settings file "ZELVANE.SET" in the Zelvane program directory.
#include <string>

#include "platform/dos/dos.h"
#include "setup/config.h"
#include "setup/dialogs/dialogs.h"
#include "setup/installation/installation.h"
#include "setup/settings.h"

namespace zv {

namespace {

std::string SettingsPath() { return Setup.Config.Dirs[5].Text() + "\\ZELVANE.SET"; }

// Reads exactly `count` bytes; false for an error or a file that ends first.
bool ReadExactly(uint16_t handle, uint8_t* buf, uint16_t count) {
  uint16_t done = 0;
  return dos::Read(handle, buf, count, &done) == dos::kOk && done == count;
}

bool WriteExactly(uint16_t handle, const uint8_t* buf, uint16_t count) {
  uint16_t done = 0;
  return dos::Write(handle, buf, count, &done) == dos::kOk && done == count;
}

// The temporary file takes the target's name with the extension "NEW", beside it.
std::string TemporaryBeside(const std::string& path) {
  size_t nameAt = path.find_last_of("\\:");
  nameAt = nameAt == std::string::npos ? 0 : nameAt + 1;
  size_t dot = path.find('.', nameAt);
  return path.substr(0, dot == std::string::npos ? path.size() : dot) + ".NEW";
}

}  // namespace

void EncodeSettingsFile(uint8_t out[kSettingsFileSize]) {
  EncodeConfigRecord(Setup.Config, out);
  ComposeDescLines(out + kConfigRecordSize);
}

// The image is first written whole to a file beside the target, which proves that the disk has
// room for it while the previous file is still there. Only then is the temporary file removed and
// the target rewritten, which needs no more room than the temporary file took.
bool WriteFileReplacing(const std::string& path, const uint8_t* image, uint16_t size) {
  const std::string temp = TemporaryBeside(path);
  uint16_t handle = 0;
  if (dos::Create(temp, 0, &handle) != dos::kOk) return false;
  bool ok = WriteExactly(handle, image, size);
  ok = dos::Close(handle) == dos::kOk && ok;
  dos::Delete(temp);
  if (!ok || dos::Create(path, 0, &handle) != dos::kOk) return false;
  ok = WriteExactly(handle, image, size);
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
