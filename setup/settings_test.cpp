#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/kit/kit.h"
#include "setup/config.h"
#include "setup/devices/devices.h"
#include "setup/dialogs/dialogs.h"
#include "setup/settings.h"
#include "tests/support/machine.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

class ProductFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(machine_.Root().empty());
    root_ = machine_.Root();
    machine_.MakeDir("c/ZELVANE");
    zv::Setup = SetupState{};
    Ui = UiState{};
  }
  void Boot(const std::string& session = {}) {
    std::string error;
    ASSERT_TRUE(machine_.Start("drive.C = c\ncurrent = C\n" + session, &error)) << error;
    ASSERT_TRUE(kit::StartHeadless("", &error)) << error;
    zv::Setup.Config.Dirs[5].Set("C:\\ZELVANE");
  }
  std::string Read(const std::string& name) {
    std::ifstream f(root_ / "c" / "ZELVANE" / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  }
  void Write(const std::string& name, const std::string& data) {
    std::ofstream(root_ / "c" / "ZELVANE" / name, std::ios::binary) << data;
  }
  // What a directory search of the product directory shows, as "NAME size" lines.
  static std::string Listing() {
    std::string out;
    dos::FindData fd;
    for (uint16_t e = dos::FindFirst("C:\\ZELVANE\\*.*", dos::kAttrAll, &fd); e == dos::kOk;
         e = dos::FindNext(&fd))
      if (fd.name != "." && fd.name != "..") out += fd.name + " " + std::to_string(fd.size) + "\n";
    return out;
  }

  zvtest::DosMachine machine_{"zvset"};
  fs::path root_;
};

TEST_F(ProductFiles, ReplacingLeavesOnlyTheNewFile) {
  Boot();
  Write("ZELVANE.SET", std::string(1259, 'o'));
  ASSERT_EQ(Listing(), "ZELVANE.SET 1259\n");
  // Saved again and again at once: what the directory shows keeps up with every save.
  for (char c : {'a', 'b', 'c'}) {
    const std::string image(1259, c);
    ASSERT_TRUE(WriteFileReplacing("C:\\ZELVANE\\ZELVANE.SET",
                                   reinterpret_cast<const uint8_t*>(image.data()), 1259));
    EXPECT_EQ(Read("ZELVANE.SET"), image);
    EXPECT_EQ(Listing(), "ZELVANE.SET 1259\n");
  }
  // A settings file that does not exist yet is created.
  const std::string image(1259, 'n');
  ASSERT_TRUE(WriteFileReplacing("C:\\ZELVANE\\OTHER.SET",
                                 reinterpret_cast<const uint8_t*>(image.data()), 1259));
  EXPECT_EQ(Listing(), "OTHER.SET 1259\nZELVANE.SET 1259\n");
}

TEST_F(ProductFiles, AFullDiskKeepsThePreviousFile) {
  struct Case {
    int existing;  // size of the previous file, -1 for none
    int free;      // bytes free on drive C
    bool saved;
  } cases[] = {
      {1259, 0, true},   // written over in place: no room needed, nothing to lose
      {1300, 0, true},   // a longer file is cut to the image
      {-1, 1259, true},  // a new file needs its room
      {-1, 1258, false},
      {1000, 259, true},  // a shorter file needs room for what it grows by
      {1000, 258, false},
  };
  const std::string image(1259, 'n');
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.existing) + " " + std::to_string(c.free));
    fs::remove(root_ / "c" / "ZELVANE" / "ZELVANE.SET");
    if (c.existing >= 0) Write("ZELVANE.SET", std::string(static_cast<size_t>(c.existing), 'o'));
    Boot("free.C = " + std::to_string(c.free) + "\n");
    EXPECT_EQ(WriteFileReplacing("C:\\ZELVANE\\ZELVANE.SET",
                                 reinterpret_cast<const uint8_t*>(image.data()), 1259),
              c.saved);
    if (c.saved) {
      EXPECT_EQ(Read("ZELVANE.SET"), image);
      EXPECT_EQ(Listing(), "ZELVANE.SET 1259\n");
    } else {
      // Nothing touched: the previous file as it was, or none at all.
      EXPECT_EQ(Read("ZELVANE.SET"), std::string(static_cast<size_t>(std::max(c.existing, 0)), 'o'));
      EXPECT_EQ(Listing(), c.existing < 0 ? "" : "ZELVANE.SET 1000\n");
    }
  }
  // A directory that is not there: nothing written, nothing left.
  EXPECT_FALSE(WriteFileReplacing("C:\\NOWHERE\\ZELVANE.SET",
                                  reinterpret_cast<const uint8_t*>(image.data()), 1259));
}

TEST_F(ProductFiles, LoadingTakesTheRecordAndTheColours) {
  Boot();
  ConfigRecord r;
  const uint8_t colours[7] = {0, 0x17, 0x71, 0x16, 0x70, 0x70, 0x74};
  for (size_t i = 1; i <= 6; ++i) r.Colors[i] = colours[i];
  r.Dirs[5].Set("C:\\ZELVANE");
  r.Printers[3].Port = 5;
  r.Printers[3].PortFile.Set("LPT.OUT");
  uint8_t img[kConfigRecordSize];
  EncodeConfigRecord(r, img);
  // 1300 bytes: what follows the 1259 is not read.
  Write("ZELVANE.SET", std::string(reinterpret_cast<char*>(img), sizeof img) +
                           std::string(1300 - sizeof img, '\xFF'));
  LoadSettings();
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(Ui.UiColors[i], colours[i]) << i;
  EXPECT_EQ(zv::Setup.Config.Printers[3].PortFile.Text(), "LPT.OUT");
  EXPECT_EQ(PortText(3), "LPT.OUT");
}

// The largest library that fits, read in DOS-sized pieces from the product directory.
TEST_F(ProductFiles, LargestPrinterLibrary) {
  Boot();
  const size_t n = kMaxLibraryDrivers, names = 48;  // behind a directory of 2
  std::string lib(names + 2 + 71 * n, '\0');
  std::copy(std::begin(kLibrarySignature), std::end(kLibrarySignature), lib.begin());
  lib[14] = 2;
  lib.replace(16, 7, "@names@");
  lib[24] = static_cast<char>(names);
  lib.replace(32, 4, "abcd");
  lib[names] = static_cast<char>(n & 0xFF);
  lib[names + 1] = static_cast<char>(n >> 8);
  for (size_t i = 0; i < n; ++i) {
    const std::string name = "Driver " + std::to_string(i + 1);
    lib[names + 2 + 61 * i] = static_cast<char>(name.size());
    lib.replace(names + 3 + 61 * i, name.size(), name);
    lib[names + 2 + 61 * n + 9 * i] = 4;
    lib.replace(names + 3 + 61 * n + 9 * i, 4, "ABCD");
    lib[names + 2 + 70 * n + i] = static_cast<char>(i % 3);
  }
  Write("PRT.LIB", lib);
  LoadPrinterLibrary();
  ASSERT_EQ(PrinterLibrary.DriverNames.size(), n + 1);
  EXPECT_EQ(PrinterLibrary.DriverNames[0], "Undefined printer");
  EXPECT_EQ(PrinterLibrary.DriverNames[n], "Driver 1073");
  EXPECT_EQ(PrinterLibrary.DriverShortNames[n - 1], "ABCD");
  EXPECT_EQ(PrinterLibrary.DriverKinds[n - 1], (n - 1) % 3);
  EXPECT_EQ(FindDriverMember(PrinterLibrary, static_cast<int>(n)), 1);
}

}  // namespace
}  // namespace zv
