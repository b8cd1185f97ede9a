// The printer library "PRT.LIB", the printer slots with their destinations, and the screen slots.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zv {

struct MemberEntry {  // 16 bytes in the file
  std::array<uint8_t, 8> Name{};
  uint32_t Offset = 0;
};

struct PrinterLibraryTables {
  std::vector<MemberEntry> Members;           // D entries
  std::vector<std::string> DriverNames;       // N + 1, entry 0 "Undefined printer"
  std::vector<std::string> DriverShortNames;  // N, entry i - 1 for driver i
  std::vector<uint8_t> DriverKinds;           // N
};
extern PrinterLibraryTables PrinterLibrary;

void LoadPrinterLibrary();
void ChoosePrinterType(int slot);
void PrinterDriversMenu();
void ChooseDestinationPort(int slot);
void VideoDriversMenu();
void ChooseScreenType(int screen);

}  // namespace zv
