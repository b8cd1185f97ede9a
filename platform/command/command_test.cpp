#include "platform/command/command.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "platform/dos/dos.h"
#include "platform/kit/kit.h"
#include "platform/session/session.h"

namespace {

std::string ReadHost(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool HostExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Drive C and a diskette in A in a temporary folder, the kit headless.
class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zvcmd-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    for (const char* d : {"/c", "/c/ZELVANE", "/a"}) mkdir((root_ + d).c_str(), 0755);
    std::ofstream(root_ + "/a/README.1ST") << "read me";
    std::ofstream(root_ + "/a/TWORK2.BAT") << "@echo off";
    std::ofstream(root_ + "/session") << "drive.C = c\ndrive.A = a\ncurrent = C\n";
    setenv(session::kEnvVar, (root_ + "/session").c_str(), 1);
    std::string err;
    ASSERT_TRUE(dos::Start(&err)) << err;
    ASSERT_TRUE(kit::StartHeadless("", &err)) << err;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + root_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string root_;
};

TEST_F(CommandTest, CopyOneFileToAFileOrADirectory) {
  uint16_t h = 0;
  ASSERT_EQ(dos::Open("A:README.1ST", 0, &h), dos::kOk);
  const uint32_t stamp = 0x1A2B6000;  // 11 January 1993, 12:00:00
  ASSERT_EQ(dos::SetFileTime(h, stamp), dos::kOk);
  dos::Close(h);

  EXPECT_EQ(command::Run("copy A:twork2.bat C:\\ZELVANE\\install.bat"), 0);
  EXPECT_EQ(ReadHost(root_ + "/c/ZELVANE/INSTALL.BAT"), "@echo off");
  EXPECT_EQ(command::Run("copy A:readme.1st C:\\ZELVANE\\."), 0);
  EXPECT_EQ(ReadHost(root_ + "/c/ZELVANE/README.1ST"), "read me");
  EXPECT_EQ(command::Run("COPY a:README.1ST c:\\zelvane"), 0);  // an existing directory
  EXPECT_NE(kit::ScreenText().find("        1 file(s) copied"), std::string::npos);

  // A copy keeps the source's date and time, as DOS's copy does.
  ASSERT_EQ(dos::Open("C:\\ZELVANE\\README.1ST", 0, &h), dos::kOk);
  uint32_t copied = 0;
  dos::GetFileTime(h, &copied);
  dos::Close(h);
  EXPECT_EQ(copied, stamp);
}

struct MessageCase {
  const char* line;
  int result;
  const char* message;
};

TEST_F(CommandTest, MessagesOfFailedCommands) {
  const MessageCase cases[] = {
      {"copy A:zvhelp.doc C:\\ZELVANE\\.", 1, "File not found - ZVHELP.DOC"},
      {"copy A:readme.1st A:readme.1st", 1, "File cannot be copied onto itself"},
      {"copy", 1, "Required parameter missing"},
      {"del C:\\ZELVANE\\zvout", 1, "File not found"},
      {"del C:\\NOWHERE\\zvout", 1, "Path not found"},
      {"format C:", 1, "Bad command or file name"},
  };
  for (const auto& c : cases) {
    kit::ClrScr();
    EXPECT_EQ(command::Run(c.line), c.result) << c.line;
    EXPECT_NE(kit::ScreenText().find(c.message), std::string::npos)
        << c.line << "\n" << kit::ScreenText();
  }
  kit::ClrScr();
  command::Run("copy A:zvhelp.doc C:\\ZELVANE\\.");
  EXPECT_NE(kit::ScreenText().find("        0 file(s) copied"), std::string::npos);
}

TEST_F(CommandTest, DelRemovesTheFile) {
  std::ofstream(root_ + "/c/ZELVANE/ZVOUT") << "A\r\n";
  EXPECT_EQ(command::Run("del C:\\ZELVANE\\zvout"), 0);
  EXPECT_FALSE(HostExists(root_ + "/c/ZELVANE/ZVOUT"));
}

TEST_F(CommandTest, EchoAndCls) {
  kit::Write("something on the screen");
  EXPECT_EQ(command::Run("cls"), 0);
  EXPECT_EQ(kit::ScreenText().find("something"), std::string::npos);
  EXPECT_EQ(kit::WhereX(), 1);
  EXPECT_EQ(kit::WhereY(), 1);
  EXPECT_EQ(command::Run("echo off"), 0);
  EXPECT_EQ(kit::ScreenText().find("off"), std::string::npos);  // nothing is shown
  command::Run("echo");
  EXPECT_NE(kit::ScreenText().find("ECHO is off"), std::string::npos);
  command::Run("echo Hello there");
  EXPECT_NE(kit::ScreenText().find("Hello there"), std::string::npos);
}

// Words that a host shell would act on are plain characters here: nothing runs, nothing is made
// outside the names the command gives.
TEST_F(CommandTest, ShellCharactersAreOrdinaryCharacters) {
  const char* lines[] = {
      "del C:\\X;touch PWNED\\zvout",
      "del $(touch PWNED)\\zvout",
      "copy A:readme.1st C:\\ZELVANE\\`touch PWNED`",
      "copy A:readme.1st C:\\ZELVANE\\x|touch PWNED",
      "del C:\\ZELVANE>PWNED",
      "copy A:readme.1st&&touch PWNED C:\\ZELVANE\\.",
  };
  for (const char* line : lines) command::Run(line);
  std::string found = "find '" + root_ + "' -iname 'PWNED*' | grep -q .";
  EXPECT_NE(std::system(found.c_str()), 0) << "a command line reached a shell";
  EXPECT_FALSE(HostExists("PWNED"));
}

}  // namespace
