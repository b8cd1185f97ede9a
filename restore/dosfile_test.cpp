/*
 * Drives the file and memory layer against a simulated DOS machine whose drive C is a host folder,
 * and checks return values together with the global error code. The fixture starts a plain session
 * before each test; tests that need a limited memory pool or little free disk space start it again
 * with extra lines. Line input is exercised on both of its paths, through a scripted DOS console
 * reader and through the screen kit's keyboard.
 */
#include "restore/dosfile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/kit/kit.h"
#include "tests/support/machine.h"

namespace {

// Drive C in a temporary folder, with the given extra session lines (free space, memory).
class DosFile : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.MakeDir("c");
    Start("");
  }
  // The reader is set through a free function, not held by the fixture; left in place it would
  // send the keyboard test down the DOS handle path.
  void TearDown() override { dos::SetConsoleReader(nullptr); }
  void Start(const std::string& extra) {
    std::string e;
    ASSERT_TRUE(machine_.Start("drive.C = c\ncurrent = C\n" + extra, &e)) << e;
  }
  std::string Host(const std::string& rel) const { return machine_.Host(rel).string(); }
  zvtest::DosMachine machine_{"zvdosfile"};
};

TEST_F(DosFile, AllocAsksOneParagraphMoreThanTheSize) {
  // A pool of exactly 300 paragraphs shows what each request took.
  Start("memory = " + std::to_string((0x1000 + 300) * 16) + "\n");
  // Size div 16 + 1: 15 gives 0 + 1 = 1 paragraph, while 16 already gives 2, so an exact multiple
  // gets a spare paragraph.
  struct Case {
    uint16_t size, paragraphs;
  } cases[] = {{0, 1}, {15, 1}, {16, 2}, {4095, 256}, {4096, 257}};
  for (const Case& c : cases) {
    void* p = nullptr;
    ASSERT_EQ(zv::DosAlloc(c.size, &p), 0) << c.size;
    ASSERT_NE(p, nullptr);
    static_cast<uint8_t*>(p)[c.paragraphs * 16 - 1] = 0xAA;  // the whole block is usable
    uint16_t seg = 0, largest = 0;
    // A request for FFFFh paragraphs cannot be met, so it takes nothing and reports the largest
    // free block; after size 4095 that is 300 - 256 = 44.
    EXPECT_EQ(dos::AllocMem(0xFFFF, &seg, &largest), dos::kNotEnoughMemory);
    EXPECT_EQ(largest, 300 - c.paragraphs) << c.size;
    EXPECT_EQ(zv::DosFree(&p), 0);
    EXPECT_EQ(p, nullptr);
  }
  void* p = nullptr;
  // 65535 div 16 + 1 is 4096 paragraphs, far beyond the pool of 300.
  EXPECT_EQ(zv::DosAlloc(65535, &p), dos::kNotEnoughMemory);
  EXPECT_EQ(p, nullptr);
  EXPECT_NE(zv::DosFree(&p), 0);  // nil: the DOS error, and still nil
  EXPECT_EQ(p, nullptr);
}

TEST_F(DosFile, FilesAndTheErrorCode) {
  const uint16_t h = zv::FileCreate("C:\\DATA.BIN", 0xFF & ~0x18);  // attribute AND 3Fh
  ASSERT_EQ(zv::FileError, 0);
  ASSERT_NE(h, 0);
  std::vector<char> data(300, 'z');
  zv::FileWrite(h, data.data(), 300);
  EXPECT_EQ(zv::FileError, 0);
  zv::FileSeek(h, -74, 2);
  EXPECT_EQ(zv::FileError, 0);
  EXPECT_EQ(zv::FilePos(h), 300u - 74u);
  zv::FileClose(h);
  EXPECT_EQ(zv::FileError, 0);
  zv::FileClose(h);
  EXPECT_EQ(zv::FileError, dos::kInvalidHandle);
  // Every operation clears the code first.
  const uint16_t r = zv::FileOpen("C:\\DATA.BIN", 0);
  EXPECT_EQ(zv::FileError, 0);
  char buf[400];
  zv::FileRead(r, buf, 400);  // a short read is not reported
  EXPECT_EQ(zv::FileError, 0);
  // The handle was opened with mode 0, read only; the DOS error is kept and not replaced by the
  // short-write code.
  zv::FileWrite(r, buf, 1);
  EXPECT_EQ(zv::FileError, dos::kAccessDenied);
  zv::FileClose(r);

  EXPECT_EQ(zv::FileOpen("C:\\MISSING.BIN", 0), 0);
  EXPECT_EQ(zv::FileError, dos::kFileNotFound);
  EXPECT_EQ(zv::FileCreate("C:\\NODIR\\X.BIN", 0), 0);
  EXPECT_EQ(zv::FileError, dos::kPathNotFound);
}

// DOS itself reports success with 1000 of 4096 bytes done; FileWrite turns that shortfall into 21,
// and the bytes that fitted stay in the file.
TEST_F(DosFile, WriteBeyondTheFreeSpaceIsErrorTwentyOne) {
  Start("free.C = 1000\n");
  const uint16_t h = zv::FileCreate("C:\\FULL.BIN", 0);
  ASSERT_EQ(zv::FileError, 0);
  std::vector<char> data(4096, 'x');
  zv::FileWrite(h, data.data(), 4096);
  EXPECT_EQ(zv::FileError, 21);
  zv::FileClose(h);
  struct stat st {};
  ASSERT_EQ(stat(Host("c/FULL.BIN").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1000);
}

TEST_F(DosFile, LongNamesLoseTheirLastCharacterToTheTerminator) {
  zv::FileClose(zv::FileCreate("C:\\SHORT", 0));
  std::string dots;
  // Each ".\" names the same folder, so the 244 characters lengthen the path without changing the
  // file it reaches.
  for (int k = 0; k < 122; ++k) dots += ".\\";
  const std::string n253 = "C:\\" + dots + "SHORTX";          // reaches DOS whole
  const std::string n255 = "C:\\" + dots + ".\\" + "SHORTX";  // its "X" gives way to the zero
  ASSERT_EQ(n253.size(), 253u);
  ASSERT_EQ(n255.size(), 255u);
  zv::FileOpen(n253, 0);
  EXPECT_EQ(zv::FileError, dos::kFileNotFound);
  const uint16_t h = zv::FileOpen(n255, 0);
  EXPECT_EQ(zv::FileError, 0);
  zv::FileClose(h);
  // The explicit length 10 carries the zero and the "X" into the string; without it the literal
  // would end at the zero and test nothing.
  zv::FileClose(zv::FileOpen(std::string("C:\\SHORT\0X", 10), 0));  // a zero byte ends a name
  EXPECT_EQ(zv::FileError, 0);
}

std::string g_input;
size_t g_at = 0;
// Hands out g_input from g_at on; at its end it succeeds with 0 bytes, which ConsoleReadLine takes
// as the end of the line.
uint16_t FeedConsole(void* buf, uint16_t count, uint16_t* done) {
  uint16_t n = 0;
  while (n < count && g_at < g_input.size()) static_cast<char*>(buf)[n++] = g_input[g_at++];
  *done = n;
  return 0;
}

TEST_F(DosFile, ConsoleLineFromDosHandleOne) {
  dos::SetConsoleReader(FeedConsole);
  // In the second case the LF after the first CR is swallowed by the next call, so the lone CR
  // that follows gives the empty line. In the fourth, "fgh" is read and dropped, not left for the
  // next line.
  struct Case {
    const char* input;
    int limit;
    std::vector<std::string> lines;
  } cases[] = {
      {"\r", 65, {""}},
      {"C:\\ZELVANE\r\n\rnext\r", 65, {"C:\\ZELVANE", "", "next"}},
      {"host line\nsecond\n", 65, {"host line", "second"}},
      {"abcdefgh\rxy\r", 5, {"abcde", "xy"}},
      {"", 65, {""}},  // end of input ends the line
  };
  for (const Case& c : cases) {
    g_input = c.input;
    g_at = 0;
    for (const std::string& want : c.lines) {
      std::string got = "stale";
      EXPECT_EQ(zv::ConsoleReadLine(got, c.limit), static_cast<int>(want.size())) << c.input;
      EXPECT_EQ(got, want) << c.input;
    }
  }
  g_input = std::string(65, 'x') + "\r";
  g_at = 0;
  std::string got;
  EXPECT_EQ(zv::ConsoleReadLine(got, 65), 65);  // a full-length reply comes back whole
}

TEST_F(DosFile, ConsoleLineFromTheKitKeyboardWithEcho) {
  std::string e;
  // Backspace rubs out the "x", and Up arrives as a zero byte plus a second key, both dropped. The
  // second Enter is left for the last call, which returns an empty line.
  ASSERT_TRUE(kit::StartHeadless("\"A:\\\\x\" Backspace \"SET\" Up Enter Enter", &e)) << e;
  std::string got;
  EXPECT_EQ(zv::ConsoleReadLine(got, 65), 6);
  EXPECT_EQ(got, "A:\\SET");
  EXPECT_NE(kit::ScreenText().find("A:\\SET"), std::string::npos);
  EXPECT_EQ(zv::ConsoleReadLine(got, 65), 0);
}

}  // namespace
