// Copying a file: blocks, the log line, the source's date and time, and the failures.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/dos/dos.h"
#include "platform/kit/kit.h"
#include "setup/installation/installation.h"
#include "tests/support/setup_machine.h"

namespace zv {
namespace {

using CopyFiles = zvtest::SetupMachine;

uint32_t Stamp(const std::string& path) {
  dos::FindData f;
  return dos::FindFirst(path, dos::kAttrAll, &f) == dos::kOk ? f.datetime : 0;
}

// The i / 256 term shifts each run of 256 bytes by one, so the 1024-byte blocks of a copy differ:
// byte 0 is 0, byte 1024 is 4. A block written twice or out of order would show up in the
// comparison.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 256);
  return b;
}

TEST_F(CopyFiles, CopiesEverySizeWithTheSourcesDateAndTime) {
  MakeDir("C/OUT");
  Boot("");
  // 400 days back, so a copy that merely kept its own creation time could not match the source's
  // stamp.
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  // The sizes stand around the 1024-byte block: no pass of the copy loop, one short block, one
  // exact block, a block plus one byte, and four blocks plus 904 bytes.
  for (size_t size : {0u, 1u, 1023u, 1024u, 1025u, 5000u}) {
    SCOPED_TRACE(size);
    const std::string name = "F" + std::to_string(size) + ".BIN";
    WriteFile("C/SRC/" + name, Pattern(size));
    std::filesystem::last_write_time(Host("C/SRC/" + name), old);
    EXPECT_TRUE(CopyFile("C:\\SRC\\" + name, "C:\\OUT\\" + name, false));
    EXPECT_EQ(ReadFile("C/OUT/" + name), Pattern(size));
    EXPECT_NE(Stamp("C:\\OUT\\" + name), 0u);
    EXPECT_EQ(Stamp("C:\\OUT\\" + name), Stamp("C:\\SRC\\" + name));
    EXPECT_NE(kit::ScreenText().find("Creating C:\\OUT\\" + name), std::string::npos);
  }
}

TEST_F(CopyFiles, ExistingDestinationIsUpdatedAndReplaced) {
  WriteFile("C/A.TXT", {'n', 'e', 'w'});
  // The old destination is longer than the new content, so a copy that did not truncate it would
  // leave a tail behind.
  WriteFile("C/B.TXT", Pattern(3000));
  Boot("");
  EXPECT_TRUE(CopyFile("C:\\A.TXT", "C:\\B.TXT", false));
  EXPECT_EQ(ReadFile("C/B.TXT"), (std::vector<uint8_t>{'n', 'e', 'w'}));
  EXPECT_NE(kit::ScreenText().find("Updating C:\\B.TXT"), std::string::npos);
}

TEST_F(CopyFiles, MissingSourceAllowedIsSilent) {
  Boot("");
  EXPECT_TRUE(CopyFile("C:\\NOPE.TXT", "C:\\OUT.TXT", true));
  EXPECT_FALSE(Exists("C/OUT.TXT"));
  EXPECT_EQ(kit::ScreenText().find_first_not_of(" \n"), std::string::npos) << "no log line";
}

TEST_F(CopyFiles, FailuresReportTheSource) {
  WriteFile("C/A.TXT", {'a'});
  // The first failure comes before any log line is written. The second comes after it, because the
  // source is found and only creating the destination fails.
  Boot(R"K(expect "Error copying file C:\NOPE.TXT --- Press a key...(^X aborts)"
Space
expect "Creating D:\NODIR\A.TXT"
expect "Error copying file C:\A.TXT"
Space
)K");
  EXPECT_FALSE(CopyFile("C:\\NOPE.TXT", "C:\\OUT.TXT", false));
  EXPECT_FALSE(Exists("C/OUT.TXT"));
  EXPECT_FALSE(CopyFile("C:\\A.TXT", "D:\\NODIR\\A.TXT", false));
  EXPECT_EQ(kit::WindowCount(), 0);
}

// An installation started from the product directory copies its program onto itself: the file
// must survive.
TEST_F(CopyFiles, OntoItselfKeepsTheFile) {
  WriteFile("C/ZELVANE/ZVSETUP.EXE", Pattern(4000));
  Boot("");
  ASSERT_EQ(dos::ChDir("C:\\ZELVANE"), dos::kOk);
  // The source is relative to the current directory of C, so the two names differ as text and only
  // resolving them shows that they are one file.
  EXPECT_TRUE(CopyFile("C:ZVSETUP.EXE", "C:\\ZELVANE\\ZVSETUP.EXE", false));
  EXPECT_EQ(ReadFile("C/ZELVANE/ZVSETUP.EXE"), Pattern(4000));
}

}  // namespace
}  // namespace zv
