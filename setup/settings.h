// Loading and saving "ZELVANE.SET", the record's defaults and the name tables.
#pragma once

#include <cstdint>
#include <string>

#include "setup/config.h"

namespace zv {

// Names are stored fixed-width and shown with their padding.
extern const char* const ScreenNames[9];     // 1-based, 8 characters each
extern const char* const PortNames[6];       // 1-based, 4 characters each
extern const char* const InverseNames[2];    // 0 "Normal", 1 "Invert"
extern const char* const WpVersionNames[3];  // 1 "5.1", 2 "5.0"

void LoadSettings();
void SaveSettings();
void ApplyDefaults(int version);
std::string ScreenName(uint16_t mode);
std::string PortText(int slot);
std::string InverseName(uint8_t flag);
// The nine description lines as stored in the settings file (720 bytes).
void ComposeDescLines(uint8_t out[kDescLinesSize]);

// The display name of a slot's driver: "Undefined printer" for 0 and for a number that the
// loaded printer library does not have.
std::string DriverName(uint16_t driver);
// Description line k (1..9) as stored: at most 79 characters, the closing NUL included.
std::string DescLine(int k);

// The settings file's image, and writing it so that a failed write keeps the previous file.
void EncodeSettingsFile(uint8_t out[kSettingsFileSize]);
// Writes `image` as `path`: an existing file is written over in place and cut to `size`, and
// only when the drive has room for what it grows by, so that a full disk cannot destroy it;
// false when anything failed (the previous file then stands as it was, but for an I/O error).
bool WriteFileReplacing(const std::string& path, const uint8_t* image, uint16_t size);

}  // namespace zv
