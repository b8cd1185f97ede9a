/*
 * Checks the exact text of the printer and screen menu lines. Each test resets Setup, applies the
 * version 1 defaults and changes a few slots; the printer test also supplies its own driver names,
 * so no library file is needed.
 */
#include <gtest/gtest.h>

#include <string>

#include "setup/config.h"
#include "setup/devices/devices.h"
#include "setup/settings.h"

namespace zv {
namespace {

TEST(DeviceMenus, PrinterLines) {
  zv::Setup = SetupState{};
  ApplyDefaults(1);
  PrinterLibrary = PrinterLibraryTables{};
  PrinterLibrary.DriverNames = {"Undefined printer", "HP LaserJet Series II", std::string(60, 'L')};
  // Points at the unused entry 0, so that p[2] is printer 2.
  PrinterSlot* p = &zv::Setup.Config.Printers[0];
  EXPECT_EQ(PrinterMenuLine(1), "Prt #1: [Undefined printer  -> LPT1]");
  p[2].Driver = 1;
  p[2].Port = 1;
  EXPECT_EQ(PrinterMenuLine(2), "Prt #2: [HP LaserJet Series II  -> NUL ]");
  p[3].Driver = 7;  // not in the library
  p[3].Port = 5;
  p[3].PortFile.Set("C:\\OUT\\PRINTER.PRN");
  EXPECT_EQ(PrinterMenuLine(3), "Prt #3: [Undefined printer  -> C:\\OUT\\PRINTER.PRN]");
  // The 9 characters before the name, 60 of the name and 3 of the arrow make 72, so the line ends
  // inside the arrow.
  p[5].Driver = 2;
  EXPECT_EQ(PrinterMenuLine(5), "Prt #5: [" + std::string(60, 'L') + "  -");
  // 40 characters, the capacity of PortFile. The text before it takes 35 columns, which leaves
  // room for 37.
  const std::string file = "C:\\" + std::string(37, 'F');
  p[6].Driver = 1;
  p[6].Port = 5;
  p[6].PortFile.Set(file);
  // The file name and the closing bracket are cut at 72 characters.
  EXPECT_EQ(PrinterMenuLine(6), "Prt #6: [HP LaserJet Series II  -> " + file.substr(0, 37));
}

TEST(DeviceMenus, ScreenLines) {
  zv::Setup = SetupState{};
  ApplyDefaults(1);
  EXPECT_EQ(ScreenMenuLine(1), "Screen #1:  [CGA      X:120 Y:120 Normal]");
  // The 25 checks that magnifications are padded to three columns.
  zv::Setup.Config.Screens[3] = ScreenSlot{7, 25, 200, 1};
  EXPECT_EQ(ScreenMenuLine(3), "Screen #3:  [ATI VGA  X: 25 Y:200 Invert]");
}

}  // namespace
}  // namespace zv
