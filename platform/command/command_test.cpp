/*
 * Runs command lines, batch files and the interactive prompt on drives built in a temporary
 * folder, and checks them by return code, screen text and the host files left behind. The fixture
 * makes the files first, then starts the DOS layer, then the headless kit, because the commands
 * need both. Screen text gathers until it is cleared, so a test that must tie a message to one
 * command clears the screen just before it. Tests that need keys start the kit again with a key
 * script before running the command that reads them.
 */
#include "platform/command/command.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "platform/dos/dos.h"
#include "platform/kit/kit.h"
#include "tests/support/machine.h"
#include "tests/support/host_files.h"

namespace {

using zvtest::ReadHost;

// Takes a host path, not a DOS path, so the name must be spelled as it is stored. It is true for
// directories too, and a link whose target is gone counts as missing because stat follows links.
bool HostExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Drive C and a diskette in A in a temporary folder, the kit headless.
class CommandTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps gtest from running the test body, so no test works on half-built
  // drives.
  void SetUp() override {
    ASSERT_FALSE(machine_.Root().empty());
    root_ = machine_.Root().string();
    machine_.MakeDir("c/ZELVANE");
    machine_.WriteFile("a/README.1ST", "read me");
    machine_.WriteFile("a/TWORK2.BAT", "@echo off");
    std::string err;
    ASSERT_TRUE(machine_.Start("drive.C = c\ndrive.A = a\ncurrent = C\n", &err)) << err;
    ASSERT_TRUE(kit::StartHeadless("", &err)) << err;
    // Tests in this program switch echo off and set a search path, so both get a known value
    // before each test. With "path ;" programs are looked for in the current directory only.
    command::Run("echo on");
    command::Run("path ;");
  }
  // A host script standing in for a program that ends with the exit code it is given.
  void PutExitProgram() {
    // The unnamed stream is destroyed at the end of this statement, so the script is written and
    // closed before it is made executable and run.
    std::ofstream(root_ + "/c/EXITN.COM") << "#!/bin/sh\nexit \"$1\"\n";
    chmod((root_ + "/c/EXITN.COM").c_str(), 0755);
  }
  // Screen text from `from` on: the output of what ran since kit::ClrScr.
  static bool InOrder(const std::string& screen, std::initializer_list<const char*> texts) {
    // Each search starts where the last match ended, so the texts may have anything between them
    // but cannot overlap. Two equal texts need two separate occurrences on the screen.
    size_t at = 0;
    for (const char* t : texts) {
      size_t found = screen.find(t, at);
      if (found == std::string::npos) return false;
      at = found + std::string_view(t).size();
    }
    return true;
  }
  // gtest builds a new fixture object for each test, so files made by one test are not there for
  // the next.
  zvtest::DosMachine machine_{"zvcmd-test"};
  // The host folder that holds the drives: "/c" below it is drive C and "/a" is drive A.
  std::string root_;
};

TEST_F(CommandTest, CopyOneFileToAFileOrADirectory) {
  uint16_t h = 0;
  ASSERT_EQ(dos::Open("A:README.1ST", 0, &h), dos::kOk);
  // The high word is the date: 0x1A2B is 13 years after 1980, month 1, day 11. The low word is the
  // time: the top five bits of 0x6000 give hour 12.
  const uint32_t stamp = 0x1A2B6000;  // 11 January 1993, 12:00:00
  ASSERT_EQ(dos::SetFileTime(h, stamp), dos::kOk);
  dos::Close(h);

  // The source is typed in lower case and the new name too, yet the host file checked next is
  // upper case: names are folded on their way to the drive.
  EXPECT_EQ(command::Run("copy A:twork2.bat C:\\ZELVANE\\install.bat"), 0);
  EXPECT_EQ(ReadHost(root_ + "/c/ZELVANE/INSTALL.BAT"), "@echo off");
  EXPECT_EQ(command::Run("copy A:readme.1st C:\\ZELVANE\\."), 0);
  EXPECT_EQ(ReadHost(root_ + "/c/ZELVANE/README.1ST"), "read me");
  EXPECT_EQ(command::Run("COPY a:README.1ST c:\\zelvane"), 0);  // an existing directory
  EXPECT_NE(kit::ScreenText().find("        1 file(s) copied"), std::string::npos);

  // A copy keeps the source's date and time, as DOS's copy does.
  ASSERT_EQ(dos::Open("C:\\ZELVANE\\README.1ST", 0, &h), dos::kOk);
  // Starts at zero so that a time that was not delivered shows up as a mismatch below.
  uint32_t copied = 0;
  dos::GetFileTime(h, &copied);
  dos::Close(h);
  EXPECT_EQ(copied, stamp);
}

// One failing line, the result it must return and a text that must be somewhere on the screen
// afterwards.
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
    // Several rows expect similar texts, so without clearing, a message left by an earlier row
    // could satisfy a later one.
    kit::ClrScr();
    EXPECT_EQ(command::Run(c.line), c.result) << c.line;
    EXPECT_NE(kit::ScreenText().find(c.message), std::string::npos)
        << c.line << "\n" << kit::ScreenText();
  }
  // A copy that finds no source still ends with its count line, here with zero.
  kit::ClrScr();
  command::Run("copy A:zvhelp.doc C:\\ZELVANE\\.");
  EXPECT_NE(kit::ScreenText().find("        0 file(s) copied"), std::string::npos);
}

// A hard link between source and target is one file: creating the target would empty it.
TEST_F(CommandTest, CopyOntoItselfIsFoundByTheFileNotTheName) {
  // Both names are below the same temporary folder, which a hard link needs, since it cannot cross
  // file systems.
  ASSERT_EQ(link((root_ + "/a/README.1ST").c_str(), (root_ + "/c/ZELVANE/README.1ST").c_str()), 0);
  kit::ClrScr();
  // The target becomes C:\ZELVANE\README.1ST. Drive, directory and path all differ from the
  // source, so only a comparison of the host files can tell that they are one.
  EXPECT_EQ(command::Run("copy A:readme.1st C:\\ZELVANE\\."), 1);
  EXPECT_TRUE(InOrder(kit::ScreenText(),
                      {"File cannot be copied onto itself", "        0 file(s) copied"}))
      << kit::ScreenText();
  // The text is still there only if the target was not created, because creating it would have cut
  // the shared file to nothing.
  EXPECT_EQ(ReadHost(root_ + "/a/README.1ST"), "read me");
  // Through a link within the drive, and by a name of another case, the same.
  ASSERT_EQ(symlink("README.1ST", (root_ + "/a/LINK.TXT").c_str()), 0);
  EXPECT_EQ(command::Run("copy A:link.txt a:\\README.1st"), 1);
  EXPECT_EQ(ReadHost(root_ + "/a/README.1ST"), "read me");
}

TEST_F(CommandTest, CopyWithWildcardsAndIntoOneFile) {
  kit::ClrScr();
  EXPECT_EQ(command::Run("copy A:*.* C:\\ZELVANE"), 0);
  // With a wildcard each source is named on its own line before the total.
  EXPECT_TRUE(InOrder(kit::ScreenText(), {"A:README.1ST", "A:TWORK2.BAT", "2 file(s) copied"}))
      << kit::ScreenText();
  EXPECT_EQ(ReadHost(root_ + "/c/ZELVANE/TWORK2.BAT"), "@echo off");
  // The name part comes from the source and the extension from the pattern, so TWORK2.BAT becomes
  // TWORK2.OLD in the same directory.
  EXPECT_EQ(command::Run("copy C:\\ZELVANE\\*.BAT C:\\ZELVANE\\*.OLD"), 0);
  EXPECT_EQ(ReadHost(root_ + "/c/ZELVANE/TWORK2.OLD"), "@echo off");
  // Several sources and one plain target name are joined in the order found, with nothing put
  // between them: "read me" is followed directly by "@echo off".
  EXPECT_EQ(command::Run("copy A:*.* C:\\ALL.TXT"), 0);
  EXPECT_EQ(ReadHost(root_ + "/c/ALL.TXT"), "read me@echo off");
}

// Each line on a fresh screen: what it shows and what it must not show.
struct LineCase {
  const char* line;
  int result;
  // Null in this field or the next one means that check is left out for the row.
  const char* shown;
  const char* notShown;
};

TEST_F(CommandTest, InternalCommandsAndTheirMessages) {
  std::ofstream(root_ + "/c/ZELVANE/OLD.TXT") << "old";
  std::ofstream(root_ + "/c/ZELVANE/TAKEN.TXT") << "taken";
  // The rows lean on the fixture and on the two files just made: C:\ZELVANE is not empty, so RD
  // must refuse it, and TAKEN.TXT is there for REN to collide with. NUL exists in every directory
  // that exists, which makes "if exist dir\NUL" a test for a directory.
  const LineCase cases[] = {
      {"ver", 0, "MS-DOS Version 4.01", nullptr},
      {"vol a:", 0, " Volume in drive A has no label", nullptr},
      {"vol q:", 1, "Invalid drive specification", nullptr},
      {"q:", 1, "Invalid drive specification", nullptr},
      {"cd", 0, "C:\\", nullptr},
      {"cd c:\\nowhere", 1, "Invalid directory", nullptr},
      {"chdir q:\\", 1, "Invalid drive specification", nullptr},
      {"md C:\\ZELVANE", 1, "Unable to create directory", nullptr},
      {"mkdir C:\\NO\\DEEPER", 1, "Unable to create directory", nullptr},
      {"rd C:\\ZELVANE", 1, "Invalid path, not directory,", nullptr},
      {"rmdir", 1, "Required parameter missing", nullptr},
      {"ren C:\\ZELVANE\\OLD.TXT TAKEN.TXT", 1, "Duplicate file name or file not found", nullptr},
      {"rename C:\\ZELVANE\\NONE.TXT X.TXT", 1, "Duplicate file name or file not found", nullptr},
      {"ren C:\\ZELVANE\\OLD.TXT C:\\X.TXT", 1, "Invalid parameter", nullptr},
      {"type C:\\ZELVANE\\NONE.TXT", 1, "File not found", nullptr},
      {"type A:readme.1st", 0, "read me", nullptr},
      {"dir C:\\ZELVANE\\*.XYZ", 1, "File not found", nullptr},
      {"dir /x", 1, "Invalid switch - /x", nullptr},
      {"echo.", 0, nullptr, "ECHO is"},
      {"echo.dotted", 0, "dotted", ".dotted"},
      {"echo   spaced out", 0, "spaced out", nullptr},
      {"if exist A:README.1ST echo there", 0, "there", nullptr},
      {"if not exist A:README.1ST echo there", 0, nullptr, "there"},
      {"if exist A:*.BAT echo batch", 0, "batch", nullptr},
      {"if exist C:\\ZELVANE\\NUL echo directory", 0, "directory", nullptr},
      {"if exist C:\\NOWHERE\\NUL echo directory", 0, nullptr, "directory"},
      {"if a==a echo same", 0, "same", nullptr},
      {"if a == b echo same", 0, nullptr, "same"},
      {"if not a==b echo differ", 0, "differ", nullptr},
      {"if ==b echo x", 1, "Syntax error", nullptr},
      {"if errorlevel x echo x", 1, "Syntax error", nullptr},
      {"if a==a", 1, "Syntax error", nullptr},
      {"goto somewhere", 0, nullptr, "Label not found"},  // only a batch file has labels
      {"path", 0, "No Path", nullptr},
      {"set NOEQUALS", 1, "Syntax error", nullptr},
      {"zvsetup", 1, "Bad command or file name", nullptr},
      {"readme.1st", 1, "Bad command or file name", nullptr},  // not a program
  };
  for (const auto& c : cases) {
    kit::ClrScr();
    EXPECT_EQ(command::Run(c.line), c.result) << c.line;
    std::string screen = kit::ScreenText();
    if (c.shown) {
      EXPECT_NE(screen.find(c.shown), std::string::npos) << c.line << "\n" << screen;
    }
    if (c.notShown) {
      EXPECT_EQ(screen.find(c.notShown), std::string::npos) << c.line << "\n" << screen;
    }
  }
  // The refused renames must leave both files as they were; an overwrite would show "old" in
  // TAKEN.TXT.
  EXPECT_EQ(ReadHost(root_ + "/c/ZELVANE/OLD.TXT"), "old");
  EXPECT_EQ(ReadHost(root_ + "/c/ZELVANE/TAKEN.TXT"), "taken");
}

TEST_F(CommandTest, DirectoriesDrivesAndRenames) {
  EXPECT_EQ(command::Run("md C:\\NEW"), 0);
  EXPECT_EQ(command::Run("cd \\new"), 0);
  // A drive letter alone changes the current drive. Drives count from 0 here, so 0 is A.
  EXPECT_EQ(command::Run("A:"), 0);
  EXPECT_EQ(dos::GetCurrentDrive(), 0);
  EXPECT_EQ(command::Run("c:"), 0);
  std::string cur;
  // For this call 0 means the current drive. The answer has neither drive nor leading backslash,
  // so the root directory is an empty string.
  dos::GetCurDir(0, &cur);
  EXPECT_EQ(cur, "NEW");
  // The dots may follow the command without a space. This step also has to come before "rd new",
  // which names the directory relative to the root.
  EXPECT_EQ(command::Run("cd.."), 0);
  dos::GetCurDir(0, &cur);
  EXPECT_EQ(cur, "");
  EXPECT_EQ(command::Run("rd new"), 0);
  EXPECT_FALSE(HostExists(root_ + "/c/NEW"));

  std::ofstream(root_ + "/c/ZELVANE/ONE.TXT") << "1";
  std::ofstream(root_ + "/c/ZELVANE/TWO.TXT") << "2";
  EXPECT_EQ(command::Run("ren C:\\ZELVANE\\ONE.TXT first.doc"), 0);
  EXPECT_EQ(ReadHost(root_ + "/c/ZELVANE/FIRST.DOC"), "1");
  // ONE.TXT has already become FIRST.DOC, so TWO.TXT is the one file this pattern still matches.
  EXPECT_EQ(command::Run("ren C:\\ZELVANE\\*.TXT *.BAK"), 0);
  EXPECT_EQ(ReadHost(root_ + "/c/ZELVANE/TWO.BAK"), "2");
  EXPECT_FALSE(HostExists(root_ + "/c/ZELVANE/TWO.TXT"));
  // Through a link that stays within the drive.
  ASSERT_EQ(symlink("ZELVANE", (root_ + "/c/LINKED").c_str()), 0);
  // The directory is reached through the link, but the renamed file must turn up in the real
  // directory behind it.
  EXPECT_EQ(command::Run("ren C:\\LINKED\\FIRST.DOC F.DOC"), 0);
  EXPECT_EQ(ReadHost(root_ + "/c/ZELVANE/F.DOC"), "1");

  EXPECT_EQ(command::Run("set Greeting=hello there"), 0);
  EXPECT_EQ(command::Run("path c:\\tools;a:\\"), 0);
  kit::ClrScr();
  command::Run("set");
  // SET puts the variable's name in upper case and keeps the value as typed, while PATH puts its
  // whole value in upper case.
  EXPECT_TRUE(InOrder(kit::ScreenText(), {"GREETING=hello there", "PATH=C:\\TOOLS;A:\\"}))
      << kit::ScreenText();
  // An empty value removes the variable instead of storing an empty one.
  EXPECT_EQ(command::Run("set greeting="), 0);
  kit::ClrScr();
  command::Run("set");
  EXPECT_EQ(kit::ScreenText().find("GREETING"), std::string::npos);
}

TEST_F(CommandTest, DirListsAsDos) {
  uint16_t h = 0;
  ASSERT_EQ(dos::Open("A:README.1ST", 0, &h), dos::kOk);
  ASSERT_EQ(dos::SetFileTime(h, 0x1A2B6000), dos::kOk);  // 11 January 1993, 12:00:00
  dos::Close(h);
  ASSERT_EQ(dos::Open("A:TWORK2.BAT", 0, &h), dos::kOk);
  // A zero time word is hour 0, which the listing must show as 12:00a and not as 0:00.
  ASSERT_EQ(dos::SetFileTime(h, 0x1A2B0000), dos::kOk);  // the same day at midnight
  dos::Close(h);
  mkdir((root_ + "/a/SUB").c_str(), 0755);
  kit::ClrScr();
  EXPECT_EQ(command::Run("dir a:"), 0);
  std::string screen = kit::ScreenText();
  // The sizes are the lengths of the fixture's texts, 7 and 9 bytes. The subdirectory counts as
  // one of the 3 files.
  EXPECT_TRUE(InOrder(screen, {" Volume in drive A has no label\n Directory of A:\\\n\n",
                               "README   1ST        7 01-11-93  12:00p\n",
                               "SUB          <DIR>    ",
                               "TWORK2   BAT        9 01-11-93  12:00a\n",
                               "        3 File(s) "}))
      << screen;
  EXPECT_NE(screen.find(" bytes free"), std::string::npos);
  kit::ClrScr();
  EXPECT_EQ(command::Run("dir/w a:\\*.*"), 0);
  // Each wide entry takes 12 characters and a gap of 4, so SUB is followed by 13 blanks. The gap
  // after the last name is trimmed before the line end.
  EXPECT_NE(kit::ScreenText().find("README   1ST    SUB             TWORK2   BAT\n"), std::string::npos)
      << kit::ScreenText();
  kit::ClrScr();
  EXPECT_EQ(command::Run("dir a:twork2"), 0);  // a name without extension lists NAME.*
  EXPECT_NE(kit::ScreenText().find("1 File(s)"), std::string::npos);
  kit::ClrScr();
  // This moves drive A's own current directory while C stays the current drive, so "dir a:"
  // afterwards lists SUB and not the root.
  EXPECT_EQ(command::Run("cd a:sub"), 0);
  EXPECT_EQ(command::Run("dir a:"), 0);  // the drive's current directory, with . and ..
  EXPECT_TRUE(InOrder(kit::ScreenText(), {"Directory of A:\\SUB", ".            <DIR>",
                                          "..           <DIR>", "2 File(s)"}))
      << kit::ScreenText();
}

TEST_F(CommandTest, DirPagesAndDelAsksForAll) {
  for (int n = 0; n < 30; ++n) std::ofstream(root_ + "/c/ZELVANE/F" + std::to_string(n) + ".TXT");
  std::string err;
  // The keys are used up in this order: one for the page pause, then an answer for each of the two
  // DEL commands. On a screen of 25 rows the first pause comes after 20 entries and the last 12 do
  // not fill another page, so one key is enough.
  ASSERT_TRUE(kit::StartHeadless("x\n\"n\" Enter\n\"y\" Enter\n", &err)) << err;
  command::Run("dir /p C:\\ZELVANE");
  // The 30 files and the entries "." and ".." make 32.
  EXPECT_NE(kit::ScreenText().find("32 File(s)"), std::string::npos) << kit::ScreenText();
  EXPECT_NE(kit::ScreenText().find("Press any key to continue . . ."), std::string::npos);
  command::Run("del C:\\ZELVANE\\*.*");  // answered N
  EXPECT_TRUE(HostExists(root_ + "/c/ZELVANE/F0.TXT"));
  EXPECT_NE(kit::ScreenText().find("Are you sure (Y/N)?"), std::string::npos);
  command::Run("del C:\\ZELVANE");  // a directory is all its files; answered Y
  EXPECT_FALSE(HostExists(root_ + "/c/ZELVANE/F0.TXT"));
  EXPECT_TRUE(HostExists(root_ + "/c/ZELVANE"));
}

// A batch file on drive C, run with its parameters: what it shows, in order, and the errorlevel
// it ends with.
struct BatchCase {
  const char* name;
  const char* text;
  const char* tail;
  // An initializer_list does not own its texts. They live as long as the local table they are
  // written in, so a row must not be kept beyond it.
  std::initializer_list<const char*> shown;
  const char* notShown;
  // A batch file that runs no program leaves the errorlevel it started with, so such rows expect
  // the 0 set just before each run.
  int errorlevel;
};

TEST_F(CommandTest, BatchFiles) {
  PutExitProgram();
  // The helper that the "call" and "chained" rows start as "sub"; it shows its first parameter to
  // prove that it was passed on.
  std::ofstream(root_ + "/c/SUB.BAT") << "@echo in sub %1\r\n";
  // In the row with parameters, blank, comma, semicolon and equals sign all separate, which gives
  // a to k: %9 is i, and after SHIFT %0 is a and %9 is j. Labels count to eight characters in
  // either case, so LONGLABEL9 finds ":longlabe". "if errorlevel 3" holds for 3 and above, so an
  // exit code of 3 passes over the test for 4.
  const BatchCase cases[] = {
      {"errorlevel and goto",
       "@echo off\r\nEXITN 3\r\nif errorlevel 4 goto four\r\nif errorlevel 3 goto three\r\n"
       "echo none\r\n:four\r\necho four\r\n:three\r\necho three\r\n",
       "", {"three"}, "four", 3},
      {"errorlevel 0", "@echo off\r\nEXITN 0\r\nif errorlevel 1 echo failed\r\necho done\r\n", "",
       {"done"}, "failed", 0},
      {"not errorlevel", "@EXITN 2\r\n@if not errorlevel 3 echo below three\r\n", "",
       {"below three"}, nullptr, 2},
      {"parameters and shift",
       "@echo off\r\necho [%0] [%1] [%2] [%9] 100%%\r\nshift\r\necho [%0] [%1] [%9]\r\n",
       "a b,c;d=e f g h i j k",
       {"[C:\\T.BAT] [a] [b] [i] 100%", "[a] [b] [j]"}, nullptr, 0},
      {"missing parameters", "@echo off\r\nif \"%1\"==\"\" echo none given\r\necho [%3]\r\n", "",
       {"none given", "[]"}, nullptr, 0},
      {"call and return", "@echo off\r\necho before\r\ncall sub x\r\necho after\r\n", "",
       {"before", "in sub x", "after"}, nullptr, 0},
      {"chained without call", "@echo off\r\nsub y\r\necho never\r\n", "", {"in sub y"},
       "never", 0},
      {"label not found", "@echo off\r\ngoto nowhere\r\necho never\r\n", "",
       {"Label not found"}, "never", 0},
      {"labels by eight characters", "@goto LONGLABEL9\r\n@echo skipped\r\n:longlabe\r\n@echo landed\r\n",
       "", {"landed"}, "skipped", 0},
      {"echo on shows each line", "echo hi\r\nrem a remark\r\n@echo quiet\r\n", "",
       {"C:\\>echo hi\nhi", "C:\\>rem a remark", "quiet"}, "C:\\>@echo quiet", 0},
      {"environment", "@set WHO=world\r\n@echo hello %WHO%%UNSET%!\r\n", "",
       {"hello world!"}, nullptr, 0},
      {"ctrl-z ends the file", "@echo one\r\n\x1a@echo two\r\n", "", {"one"}, "two", 0},
      {"lf line ends", "@echo off\necho unix\necho lines\n", "", {"unix\nlines"}, nullptr, 0},
      {"exit ends everything", "@echo off\r\ncall sub z\r\nexit\r\necho never\r\n", "",
       {"in sub z"}, "never", 0},
      {"a missing program", "@echo off\r\nnoprog\r\necho goes on\r\n", "",
       {"Bad command or file name", "goes on"}, nullptr, 0},
  };
  for (const auto& c : cases) {
    // Every row rewrites the same file, so the old text is dropped first. Binary mode keeps the
    // line ends and the Ctrl-Z byte exactly as the row gives them.
    std::ofstream(root_ + "/c/T.BAT", std::ios::binary | std::ios::trunc) << c.text;
    // Puts the errorlevel back to 0. Without it the 2 left by "not errorlevel" would be returned
    // by the next row, which runs no program.
    command::Run("EXITN 0");
    kit::ClrScr();
    EXPECT_EQ(command::RunBatch("C:\\T.BAT", c.tail), c.errorlevel) << c.name;
    std::string screen = kit::ScreenText();
    EXPECT_TRUE(InOrder(screen, c.shown)) << c.name << "\n" << screen;
    if (c.notShown) {
      EXPECT_EQ(screen.find(c.notShown), std::string::npos) << c.name << "\n" << screen;
    }
  }
}

// DOS holds a batch line in 127 characters: longer ones are cut, however they nest.
TEST_F(CommandTest, LongBatchLinesAreCut) {
  std::string deep;
  // Each round adds 8 characters, so the line would nest 20000 deep. Cut at 127 it holds 15 whole
  // rounds and a last "if a==a" with no command after it, which is the syntax error expected
  // below.
  for (int i = 0; i < 20000; ++i) deep += "if a==a ";
  std::ofstream(root_ + "/c/LONG.BAT")
      << "@echo off\r\necho " << std::string(300, 'x') << "\r\n" << deep << "echo deep\r\n";
  kit::ClrScr();
  command::RunBatch("C:\\LONG.BAT", "");
  std::string screen = kit::ScreenText();
  // Of the 127 characters "echo " takes 5, which leaves 122: a full screen line of 80 and then 42.
  EXPECT_NE(screen.find(std::string(80, 'x') + "\n" + std::string(42, 'x') + "\n"), std::string::npos)
      << screen;
  EXPECT_NE(screen.find("Syntax error"), std::string::npos) << screen;
}

TEST_F(CommandTest, BatchFilesByNameAndAlongThePath) {
  mkdir((root_ + "/c/TOOLS").c_str(), 0755);
  std::ofstream(root_ + "/c/TOOLS/HELLO.BAT") << "@echo hello from tools\r\n";
  std::ofstream(root_ + "/c/TOOLS/HELLO.COM") << "#!/bin/sh\necho hello from the program\n";
  chmod((root_ + "/c/TOOLS/HELLO.COM").c_str(), 0755);
  kit::ClrScr();
  // The directory is not on the search path yet, so neither file may be found.
  EXPECT_EQ(command::Run("hello"), 1);
  EXPECT_NE(kit::ScreenText().find("Bad command or file name"), std::string::npos);
  command::Run("path C:\\TOOLS");
  kit::ClrScr();
  EXPECT_EQ(command::Run("hello"), 0);  // .COM before .BAT
  EXPECT_NE(kit::ScreenText().find("hello from the program"), std::string::npos) << kit::ScreenText();
  kit::ClrScr();
  // With the extension typed, the batch file is chosen although the program of the same name comes
  // first otherwise.
  EXPECT_EQ(command::Run("hello.bat"), 0);
  EXPECT_NE(kit::ScreenText().find("hello from tools"), std::string::npos) << kit::ScreenText();
}

TEST_F(CommandTest, PauseAndCtrlCInABatchFile) {
  std::string err;
  // One key for the first PAUSE, Ctrl-C at the second, and "y" for the question that Ctrl-C brings
  // up.
  ASSERT_TRUE(kit::StartHeadless("x\nCtrl-C\ny\n", &err)) << err;
  std::ofstream(root_ + "/c/P.BAT") << "@echo off\r\npause\r\necho first\r\npause\r\necho second\r\n";
  command::RunBatch("C:\\P.BAT", "");
  EXPECT_TRUE(InOrder(kit::ScreenText(), {"Press any key to continue . . .", "first",
                                          "Press any key to continue . . .^C",
                                          "Terminate batch job (Y/N)? Y"}))
      << kit::ScreenText();
  EXPECT_EQ(kit::ScreenText().find("second"), std::string::npos);
}

// The prompt's line editor: Ctrl-C cancels the line, Esc starts it again, F3 and F1 take the
// last line, Backspace erases; PROMPT sets the prompt's text; "exit" ends the prompt.
TEST_F(CommandTest, PromptLineEditing) {
  std::string err;
  // F3 brings back the whole last line, "echo one". Each F1 brings back one character of it, so
  // two of them and the typed "d a:" make "ecd a:", a bad command. In the prompt text $p is the
  // directory, $_ a new line, $N the drive and $g the ">" sign; PROMPT alone restores the usual
  // text.
  ASSERT_TRUE(kit::StartHeadless("\"abc\" Ctrl-C \"bad\" Esc \"echo onx\" Backspace \"e\" Enter\n"
                                 "F3 Enter F1 F1 \"d a:\" Enter \"prompt [$p]$_$N$g\" Enter \"prompt\" Enter\n"
                                 "\"exit\" Enter\n",
                                 &err))
      << err;
  EXPECT_EQ(command::Prompt(), 0);
  // Ctrl-C leaves "^C" and a fresh prompt, while Esc leaves a backslash and goes on below it
  // without a new prompt.
  EXPECT_TRUE(InOrder(kit::ScreenText(), {"C:\\>abc^C\nC:\\>bad\\\necho one\none\n\n",
                                          "C:\\>echo one\none\n\n", "C:\\>ecd a:\nBad command",
                                          "[C:\\]\nC>prompt\n\nC:\\>exit"}))
      << kit::ScreenText();
}

TEST_F(CommandTest, DelRemovesTheFile) {
  std::ofstream(root_ + "/c/ZELVANE/ZVOUT") << "A\r\n";
  EXPECT_EQ(command::Run("del C:\\ZELVANE\\zvout"), 0);
  EXPECT_FALSE(HostExists(root_ + "/c/ZELVANE/ZVOUT"));
}

TEST_F(CommandTest, EchoAndCls) {
  // Gives CLS something to remove; on an empty screen the next check would prove nothing.
  kit::Write("something on the screen");
  EXPECT_EQ(command::Run("cls"), 0);
  EXPECT_EQ(kit::ScreenText().find("something"), std::string::npos);
  EXPECT_EQ(kit::WhereX(), 1);
  EXPECT_EQ(kit::WhereY(), 1);
  EXPECT_EQ(command::Run("echo off"), 0);
  // The screen was just cleared, so the word could only come from the command repeating itself.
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
  // The results do not matter here, since most of these lines fail as commands; what counts is
  // that no stray file appears.
  for (const char* line : lines) command::Run(line);
  // DOS names are stored in upper case, so the search ignores case. grep succeeds when at least
  // one name was found, which makes a nonzero status the good outcome.
  std::string found = "find '" + root_ + "' -iname 'PWNED*' | grep -q .";
  EXPECT_NE(std::system(found.c_str()), 0) << "a command line reached a shell";
  // A shell would have made the file in the test's own working directory, which the search below
  // the temporary folder does not cover.
  EXPECT_FALSE(HostExists("PWNED"));
}

}  // namespace
