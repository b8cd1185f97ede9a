#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dos/dos.h"
#include "platform/kit/kit.h"
#include "platform/kit/testing.h"

namespace kit {
namespace {

namespace fs = std::filesystem;

// A machine with drive C (holding a host tool that writes to its output) and drive A with two
// diskettes.
class Machine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root = fs::temp_directory_path() / ("kit-machine-" + std::to_string(::getpid()));
    fs::create_directories(root / "c");
    fs::create_directories(root / "d1");
    fs::create_directories(root / "d2");
    {
      std::ofstream tool(root / "c" / "hello");
      tool << "#!/bin/sh\nprintf 'hello\\n\\tfrom host \\303\\251\\342\\202\\254\\n'\n";
    }
    fs::permissions(root / "c" / "hello", fs::perms::owner_all);
    std::ofstream(root / "session") << "drive.C = c\ndrive.A = d1 | d2\ncurrent = C\n";
    setenv("ZVDOS_SESSION", (root / "session").c_str(), 1);
    std::string e;
    ASSERT_TRUE(dos::Start(&e)) << e;
  }
  static void TearDownTestSuite() {
    unsetenv("ZVDOS_SESSION");
    fs::remove_all(root);
  }
  static fs::path root;
};
fs::path Machine::root;

TEST_F(Machine, AHostToolWritesIntoTheCurrentWindow) {
  std::string e;
  ASSERT_TRUE(StartHeadless("", &e)) << e;
  WindowSpec w;
  w.x1 = 5, w.y1 = 3, w.x2 = 40, w.y2 = 8;
  w.windowAttr = 0x1E;
  OpenWindow(w);
  uint16_t ret = 0xFFFF;
  ASSERT_EQ(dos::Exec("C:\\HELLO", "", &ret), 0);
  EXPECT_EQ(ret, 0);
  EXPECT_EQ(CellText(6, 4, 6), "hello ");
  // A tab is a blank, UTF-8 becomes code page 437, what has no character there shows as "?".
  EXPECT_EQ(CellText(6, 5, 14), " from host \x82? ");
  EXPECT_EQ(GetCell(6, 4).attr, 0x1E);
  EXPECT_EQ(WhereY(), 3);
}

TEST_F(Machine, TheMediumKeyAndDiskLinesNeverReachTheProgram) {
  std::string e;
  ASSERT_TRUE(StartHeadless("disk A 2\n\"x\"\nF11 \"y\"\nF12 F11 \"z\"", &e)) << e;
  EXPECT_EQ(ReadKey(), 'x');
  EXPECT_EQ(dos::CurrentMedium(0), 2);
  EXPECT_EQ(ReadKey(), 'y');
  EXPECT_EQ(dos::CurrentMedium(0), 1);  // after the last diskette comes the first
  // F12 picks another multi-media drive; with only one it is an ordinary key.
  EXPECT_EQ(ReadKey(), 0);
  EXPECT_EQ(ReadKey(), 134);
  EXPECT_EQ(ReadKey(), 'z');
  EXPECT_EQ(dos::CurrentMedium(0), 2);
}

TEST_F(Machine, ADiskLineNamingAMissingMediumStopsTheRun) {
  auto run = [] {
    std::string e;
    if (!StartHeadless("disk A 3\nEnter", &e)) std::exit(99);
    ReadKey();
    std::exit(0);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(5), "<script>:1: drive A holds 2 media, not 3");
}

}  // namespace
}  // namespace kit
