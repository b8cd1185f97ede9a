// "Add fonts": what makes a font diskette, paths under a product directory at a drive root, and
// the free-space sums of an archive diskette's items.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/kit/kit.h"
#include "restore/restore.h"
#include "setup/config.h"
#include "setup/fonts/fonts.h"
#include "tests/support/setup_machine.h"

namespace zv {
namespace {

class Fonts : public zvtest::SetupMachine {
 protected:
  void SetUp() override {
    zvtest::SetupMachine::SetUp();
    MakeDir("A");
    zv::Fonts = FontInstallState{};
    zv::Restore = RestoreInputs{};
    for (int i = 1; i <= 7; ++i) zv::Restore.DirTags[static_cast<size_t>(i)] = DirTagNames[i];
  }
  void BootWithDiskette(const std::string& keys, const std::string& session = {}) {
    Boot(keys, "drive.A = " + Host("A").string() + "\n" + session);
  }
  void PutTool(const std::string& rel) {
    std::filesystem::copy_file(std::string(ZV_SOURCE_DIR) + "/samples/product/TFMLIB.EXE",
                               Host(rel), std::filesystem::copy_options::overwrite_existing);
    chmod(Host(rel).c_str(), 0755);
  }
  std::string Text(const std::string& rel) const {
    auto b = ReadFile(rel);
    return {b.begin(), b.end()};
  }
};

std::vector<uint8_t> Catalog(const std::vector<std::pair<std::string, int32_t>>& items) {
  std::vector<uint8_t> b{static_cast<uint8_t>(items.size()), 0};
  for (const auto& [tag, size] : items) {
    uint8_t e[124] = {};
    e[0] = static_cast<uint8_t>(tag.size());
    std::memcpy(e + 1, tag.data(), tag.size());
    e[79] = 4;
    std::memcpy(e + 80, "item", 4);
    const auto u = static_cast<uint32_t>(size);
    for (int k = 0; k < 4; ++k) e[120 + k] = static_cast<uint8_t>(u >> (8 * k));
    b.insert(b.end(), e, e + 124);
  }
  return b;
}

// Directories of matching names hold nothing to copy or restore: no font diskette.
TEST_F(Fonts, DirectoriesNamedLikeFontFilesAreNoFonts) {
  MakeDir("A/ROMAN.IF3");
  MakeDir("A/P1.001");
  EXPECT_EXIT(zvtest::Do([&] {
                BootWithDiskette(R"K(Enter
Space
expect "This diskette contains no fonts! --- Press a key...(^X aborts)"
Space
expect "Installation drive:  A"
Esc
)K");
                DefaultDirs();
                InstallFonts(true);
                kit::Exit(42);
              }),
              ::testing::ExitedWithCode(42), "");
}

// A product directory at a drive root is joined as it stands ("D:\" + "\TFM.LIB").
TEST_F(Fonts, PlainDisketteUnderDriveRootProductDirectory) {
  WriteFile("A/ROMAN.IF3", {'r'});
  WriteFile("A/FKINDS.DAT", {'k'});
  MakeDir("D/PFONTS");
  PutTool("D/TFMLIB.EXE");
  BootWithDiskette("Enter\nSpace\nexpect \"Install more fonts?\"\nn\n");
  DefaultDirs();
  SetDir(5, "D:\\");
  SetDir(6, "D:\\PFONTS");
  zv::Setup.Config.WpVersion = 1;
  dos::SetCurrentDrive(3);
  ASSERT_EQ(dos::ChDir("D:\\"), dos::kOk);
  InstallFonts(true);
  EXPECT_EQ(ReadFile("D/FKINDS.DAT"), std::vector<uint8_t>{'k'});
  EXPECT_EQ(ReadFile("D/PFONTS/ROMAN.IF3"), std::vector<uint8_t>{'r'});
  EXPECT_EQ(Text("D/TOOLS.LOG"), "TFMLIB.EXE A D:\\\\TFM.LIB A:*\n");
}

// Two items of 2,147,483,647 bytes: the need sticks at the largest sum instead of wrapping to -2,
// so a disk with 10 MB free is still too small.
TEST_F(Fonts, ItemSizesSaturate) {
  WriteFile("A/P1.001", {0});
  WriteFile("A/P1.LOG", Catalog({{"PFONTS", INT32_MAX}, {"PFONTS", INT32_MAX}}));
  EXPECT_EXIT(zvtest::Do([&] {
                BootWithDiskette(R"K(Enter
Space
Esc
expect "Error: You need 2137483647 bytes more on drive C: --- Press any key..."
Space
)K",
                                 "free.C = 10000000\n");
                DefaultDirs();
                InstallFonts(true);
                kit::Exit(42);
              }),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zv
