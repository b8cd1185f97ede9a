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

// Start-up and the main menu.
int SetupMain(int argc, char** argv);
void MainMenu();

}  // namespace zv
