// The printer library "PRT.LIB", the printer slots with their destinations, and the screen slots.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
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

// ---- The library reader without the screen ----
inline constexpr uint8_t kLibrarySignature[8] = {0x50, 0x54, 0x52, 0x04, 0x4C, 0x49, 0x42, 0x1A};
inline constexpr uint8_t kNameListMember[8] = {'@', 'n', 'a', 'm', 'e', 's', '@', 0};
// The member directory and the display names each live in a block below 64 KB.
inline constexpr uint32_t kMaxLibraryMembers = 4095;
inline constexpr uint32_t kMaxLibraryDrivers = 1073;

enum class LibraryStatus { Ok, CannotRead, Bad, NameListMissing };
// The fatal message for a status other than Ok.
const char* LibraryStatusMessage(LibraryStatus status);
// Reads up to `count` bytes at file offset `offset` into `buf`; returns how many it got.
using LibraryReader = std::function<uint32_t(uint32_t offset, uint8_t* buf, uint32_t count)>;
// Fills `out` from a library; on a status other than Ok `out` is left empty.
LibraryStatus ParsePrinterLibrary(const LibraryReader& read, PrinterLibraryTables& out);
// The same over a library held in memory (tools and tests).
LibraryStatus ParsePrinterLibrary(const std::vector<uint8_t>& file, PrinterLibraryTables& out);
// The 8-byte name that a driver's member bears: the short name padded with 0x00, capitals
// A to Z lowered.
std::array<uint8_t, 8> MemberKey(const std::string& shortName);
// The first member (1 .. D - 1) named by the short name of driver `driver` (1 .. N), or 0.
int FindDriverMember(const PrinterLibraryTables& lib, int driver);

// Menu lines, composed afresh from the record each time a menu is shown.
std::string PrinterMenuLine(int slot);
std::string ScreenMenuLine(int screen);

}  // namespace zv
