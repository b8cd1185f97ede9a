#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "platform/dos/dos.h"
#include "platform/kit/kit.h"
#include "tests/support/cells.h"
#include "tests/support/machine.h"

namespace kit {
namespace {

namespace fs = std::filesystem;

// A machine with drive C (holding a host tool that writes to its output) and drive A with two
// diskettes.
class KitMachine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    machine = std::make_unique<zvtest::DosMachine>("kit-machine");
    root = machine->Root();
    machine->MakeDir("d1");
    machine->MakeDir("d2");
    machine->WriteFile("c/hello",
                       "#!/bin/sh\nprintf 'hello\\n\\tfrom host \\303\\251\\342\\202\\254\\n'\n");
    fs::permissions(root / "c" / "hello", fs::perms::owner_all);
    std::string e;
    ASSERT_TRUE(machine->Start("drive.C = c\ndrive.A = d1 | d2\ncurrent = C\n", &e)) << e;
  }
  static void TearDownTestSuite() { machine.reset(); }
  static std::unique_ptr<zvtest::DosMachine> machine;
  static fs::path root;
};
std::unique_ptr<zvtest::DosMachine> KitMachine::machine;
fs::path KitMachine::root;

// CON opened by name is the kit's console, never the host's output; NUL swallows what it gets.
TEST_F(KitMachine, TheConsoleDeviceWritesIntoTheCurrentWindow) {
  std::string e;
  ASSERT_TRUE(StartHeadless("", &e)) << e;
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  std::fflush(stdout);
  const int saved = dup(1);
  dup2(pipeFds[1], 1);
  uint16_t h = 0, done = 0;
  ASSERT_EQ(dos::Create("C:\\CON", 0, &h), 0);
  EXPECT_EQ(dos::Write(h, "to the screen\r\n", 15, &done), 0);
  dos::Close(h);
  ASSERT_EQ(dos::Open("NUL.TXT", 1, &h), 0);
  EXPECT_EQ(dos::Write(h, "gone", 4, &done), 0);
  EXPECT_EQ(done, 4);
  dos::Close(h);
  EXPECT_EQ(dos::Write(1, "standard", 8, &done), 0);
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(pipeFds[1]);
  char buf[64];
  EXPECT_EQ(read(pipeFds[0], buf, sizeof buf), 0) << "nothing reached the host's output";
  close(pipeFds[0]);
  EXPECT_NE(ScreenText().find("to the screen\nstandard"), std::string::npos) << ScreenText();
  EXPECT_EQ(ScreenText().find("gone"), std::string::npos);
  EXPECT_FALSE(fs::exists(root / "c" / "CON"));
  EXPECT_FALSE(fs::exists(root / "c" / "NUL.TXT"));
}

TEST_F(KitMachine, AHostToolWritesIntoTheCurrentWindow) {
  std::string e;
  ASSERT_TRUE(StartHeadless("", &e)) << e;
  WindowSpec w;
  w.x1 = 5, w.y1 = 3, w.x2 = 40, w.y2 = 8;
  w.windowAttr = 0x1E;
  OpenWindow(w);
  uint16_t ret = 0xFFFF;
  ASSERT_EQ(dos::Exec("C:\\HELLO", "", &ret), 0);
  EXPECT_EQ(ret, 0);
  EXPECT_EQ(zvtest::CellText(6, 4, 6), "hello ");
  // A tab is a blank, UTF-8 becomes code page 437, what has no character there shows as "?".
  EXPECT_EQ(zvtest::CellText(6, 5, 14), " from host \x82? ");
  EXPECT_EQ(GetCell(6, 4).attr, 0x1E);
  EXPECT_EQ(WhereY(), 3);
}

TEST_F(KitMachine, TheMediumKeyAndDiskLinesNeverReachTheProgram) {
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

TEST_F(KitMachine, ADiskLineNamingAMissingMediumStopsTheRun) {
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
