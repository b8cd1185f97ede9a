// The byte images the first installation leaves for the shell and for the first-stage installer.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>

#include "setup/fonts/fonts.h"

namespace zv {
std::string ZvBatContent(std::string_view productDir);
std::string ZvOutContent(std::string_view sourceDrive, std::string_view productDir,
                         std::string_view macroDir, std::string_view startDir);
}  // namespace zv

namespace {

TEST(StartupBatchFile, IsThirtyBytesForTheDefaultProductDirectory) {
  std::string bat = zv::ZvBatContent("C:\\ZELVANE");
  EXPECT_EQ(bat, std::string("@echo off\r\nC:\\ZELVANE\\zv %1\r\n\x1a"));
  EXPECT_EQ(bat.size(), 30u);
  EXPECT_EQ(static_cast<unsigned char>(bat.back()), 0x1Au);
}

TEST(StartupBatchFile, LengthFollowsTheDirectory) {
  for (std::string dir : {"D:\\Z", "C:\\PRODUCTS\\FONTS\\ZELVANE30", "E:\\ABCDEFGHIJKLMNOPQRSTUVWXYZ0"}) {
    EXPECT_EQ(zv::ZvBatContent(dir).size(), 20 + dir.size()) << dir;
  }
}

// Plain concatenation: at a drive root the separator doubles, and the file is still 20 + n bytes.
TEST(StartupBatchFile, DriveRootIsJoinedAsItStands) {
  const std::string bat = zv::ZvBatContent("D:\\");
  EXPECT_EQ(bat, std::string("@echo off\r\nD:\\\\zv %1\r\n\x1a"));
  EXPECT_EQ(bat.size(), 23u);
}

TEST(HandOffFile, FourCrLfLinesAndNothingAfter) {
  std::string out = zv::ZvOutContent("A", "C:\\ZELVANE", "C:\\WP51", "A:\\");
  EXPECT_EQ(out, "A\r\nC:\\ZELVANE\r\nC:\\WP51\r\nA:\\\r\n");
  // What install reads: four blank-delimited words.
  std::istringstream in(out);
  std::string w[4];
  in >> w[0] >> w[1] >> w[2] >> w[3];
  EXPECT_EQ(w[0], "A");
  EXPECT_EQ(w[1], "C:\\ZELVANE");
  EXPECT_EQ(w[2], "C:\\WP51");
  EXPECT_EQ(w[3], "A:\\");
  std::string more;
  EXPECT_FALSE(in >> more);
}

TEST(FontSets, SetNameIsTheVolumeWithoutItsExtension) {
  EXPECT_EQ(zv::FontSetName("P1.001"), "P1");
  EXPECT_EQ(zv::FontSetName("PFONT1.001"), "PFONT1");
  EXPECT_EQ(zv::FontSetName("P.00"), "");
  EXPECT_EQ(zv::FontSetName("X"), "");
}

}  // namespace
