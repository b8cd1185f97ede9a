// libFuzzer target: arbitrary bytes as the settings file ZELVANE.SET. The record is decoded as
// the setup program reads it, its description lines composed (driver names from a small printer
// library), and the image written again; writing what was read back must give the same image.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "setup/config.h"
#include "setup/devices/devices.h"
#include "setup/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t file[zv::kSettingsFileSize] = {};  // a short file reads as zeros behind its end
  std::memcpy(file, data, size < sizeof file ? size : sizeof file);
  zv::PrinterLibrary.DriverNames = {"Undefined printer", "HP LaserJet", "Epson FX"};
  zv::DecodeConfigRecord(file, zv::Setup.Config);
  for (int k = 1; k <= 9; ++k)
    if (zv::DescLine(k).size() > 79) __builtin_trap();
  uint8_t once[zv::kSettingsFileSize], twice[zv::kSettingsFileSize];
  zv::EncodeSettingsFile(once);
  zv::DecodeConfigRecord(once, zv::Setup.Config);
  zv::EncodeSettingsFile(twice);
  if (std::memcmp(once, twice, sizeof once) != 0) __builtin_trap();
  return 0;
}
