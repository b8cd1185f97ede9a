// The first-stage installer on its own: a stand-in setup program on the diskette plays the part
// of zvsetup (it records that it ran and leaves a hand-off file), a stand-in zv.exe records how
// it was started.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/harness.h"

namespace {

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

const char kWelcome[] = "Welcome to the Zelvane installation program !";
const char kDriveQuestion[] = "Enter the SOURCE drive to use [A:/B:] : ";
const char kWrongDrive[] = "WRONG Drive, Please entry again !";

// A setup program that writes the hand-off file into the DOS current directory (the host folder
// it runs in) with the given words.
std::string SetupStandIn(char drive, const std::string& zvout) {
  std::string s = "#!/bin/sh\necho \"SETUP RAN FROM " + std::string(1, drive) + "\"\n";
  if (!zvout.empty()) s += "printf '" + zvout + "' > ZVOUT\n";
  return s;
}

const char kZvStandIn[] =
    "#!/bin/sh\n"
    "echo \"ZV RAN\"\n"
    "printf '%s\\n' \"$@\" > ZVARGS\n";

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_.Drive('A');
    m_.Drive('B');
    m_.Drive('C');
    m_.PutProgram('A', "INSTALL.EXE", "install");
    m_.Write('A', "TWORK2.BAT", "@echo off\r\nzvsetup\r\n");
    m_.Write('A', "README.1ST", "Read me first.\r\n");
    m_.Write('A', "ZVHELP.DOC", "Help.\r\n");
    m_.Write('C', "ZELVANE/ZV.EXE", kZvStandIn, 1, 0755);
    m_.Write('C', "START/KEEP", "");
    m_.Current("C:\\ZELVANE");
  }
  void SetupOn(char drive, const std::string& zvout) {
    m_.Write(drive, "ZVSETUP.EXE", SetupStandIn(drive, zvout), 1, 0755);
  }
  e2e::Run Install(const std::string& keys) { return m_.Start("A:INSTALL", "", keys); }
  e2e::HostMachine m_;
};

TEST_F(InstallTest, WholeRunWithTheHandOffFile) {
  SetupOn('A', "A\\r\\nC:\\\\ZELVANE\\r\\nC:\\\\WP51\\r\\nC:\\\\START\\r\\n");
  e2e::Run r = Install("expect \"Press [ENTER] to continue, [Esc] to quit\"\nEnter\n"
                       "expect \"Enter the SOURCE drive\"\n\"a\" Enter\n");
  ASSERT_EQ(r.exitCode, 0) << r.output << r.screen;
  EXPECT_TRUE(Has(r.output + r.screen, "SETUP RAN")) << r.screen;
  EXPECT_FALSE(m_.Exists('C', "ZELVANE/ZVOUT")) << "the hand-off file is deleted";
  EXPECT_EQ(m_.Read('C', "ZELVANE/INSTALL.BAT"), "@echo off\r\nzvsetup\r\n");
  EXPECT_EQ(m_.Read('C', "ZELVANE/README.1ST"), "Read me first.\r\n");
  EXPECT_EQ(m_.Read('C', "ZELVANE/ZVHELP.DOC"), "Help.\r\n");
  // zv.exe gets the macro and the read-me on the source drive (not the copy), the drive as typed.
  EXPECT_EQ(m_.Read('C', "ZELVANE/ZVARGS"), "/M-C:\\WP51\\SELECTZV\na:readme.1st\n");
  // Back in the directory where the setup program started.
  EXPECT_EQ(m_.Session("cwd.C"), "\\START");
}

struct DriveCase {
  const char* typed;  // key script text typed at the drive question
  int refusals;       // how many answers are refused first
  char drive;         // drive whose setup program must run
};

TEST_F(InstallTest, DriveAnswers) {
  const DriveCase cases[] = {
      {"\"a\" Enter", 0, 'A'},       {"\"a3\" Enter", 0, 'A'},   {"\"A\" Enter", 0, 'A'},
      {"\"A:\" Enter", 0, 'A'},      {"\"b\" Enter", 0, 'B'},    {"\"  b:  \" Enter", 0, 'B'},
      {"Enter Enter \"a\" Enter", 0, 'A'},  // empty lines are skipped
      {"\"c\" Enter \"a\" Enter", 1, 'A'},
      {"\"c:\" Enter \"1\" Enter \"?\" Enter \"b\" Enter", 3, 'B'},
      {"\"x a\" Enter", 1, 'A'},  // the second word of a line answers the next question
      {"\"abcdefgh\" Enter", 0, 'A'},
  };
  SetupOn('A', "");
  SetupOn('B', "");
  for (const auto& c : cases) {
    e2e::Run r = Install(std::string("Enter\n") + c.typed + "\n");
    ASSERT_EQ(r.exitCode, 0) << c.typed << "\n" << r.output << r.screen;
    std::string all = r.output + r.screen;
    EXPECT_TRUE(Has(all, std::string("SETUP RAN FROM ") + c.drive)) << c.typed << "\n" << r.screen;
    int refused = 0;
    for (size_t at = all.find(kWrongDrive); at != std::string::npos;
         at = all.find(kWrongDrive, at + 1))
      ++refused;
    // The transcript is only the final screen; count refusals in what the run printed too.
    EXPECT_GE(refused, c.refusals > 0 ? 1 : 0) << c.typed << "\n" << r.screen;
    if (c.refusals == 0) {
      EXPECT_EQ(refused, 0) << c.typed << "\n" << r.screen;
    }
    // No hand-off file from these stand-ins: the run ends with the message on stderr.
    EXPECT_TRUE(Has(r.output, "Cannot open ZVOUT, errno=<2>")) << c.typed << r.output;
  }
}

TEST_F(InstallTest, EscAtTheWelcomeEndsAtOnce) {
  SetupOn('A', "");
  e2e::Run r = Install("expect \"" + std::string(kWelcome) + "\"\nEsc\n");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_FALSE(Has(r.screen, kDriveQuestion));
  EXPECT_FALSE(Has(r.output + r.screen, "SETUP RAN"));
}

TEST_F(InstallTest, CtrlCAtTheDriveQuestionEndsTheProgram) {
  SetupOn('A', "");
  e2e::Run r = Install("Enter\nexpect \"Enter the SOURCE drive\"\n\"a\" Ctrl-C\n");
  EXPECT_EQ(r.exitCode, 0) << r.output << r.screen;
  EXPECT_TRUE(Has(r.screen, std::string(kDriveQuestion) + "a^C")) << r.screen;
  EXPECT_FALSE(Has(r.output + r.screen, "SETUP RAN")) << r.screen;
}

TEST_F(InstallTest, OtherKeysAtTheWelcomeAreIgnored) {
  SetupOn('A', "");
  e2e::Run r = Install("\"x\" Space Down\nexpect not \"SOURCE\"\nEsc\n");
  EXPECT_EQ(r.exitCode, 0) << r.output << r.screen;
}

struct FailureCase {
  const char* name;
  bool setupPresent;
  const char* zvout;  // printf text of the hand-off file
  bool zvPresent;
  const char* message;
};

TEST_F(InstallTest, FailuresEndWithTheirMessageAndExitCodeZero) {
  const FailureCase cases[] = {
      {"setup program missing", false, "", true, "spawnl <ZVSETUP> errno = <2>"},
      {"no hand-off file", true, "", true, "Cannot open ZVOUT, errno=<2>\n ! Please use ZV to read README.1ST"},
      {"zv.exe missing", true, "A\\r\\nC:\\\\NOZV\\r\\nC:\\\\WP51\\r\\nC:\\\\START\\r\\n", true,
       "spawnl <ZV> errno = <2>"},
      {"start directory gone", true, "A\\r\\nC:\\\\ZELVANE\\r\\nC:\\\\WP51\\r\\nC:\\\\GONE\\r\\n",
       true, "chdir <C:\\GONE> errno =<2>"},
  };
  for (const auto& c : cases) {
    SetUp();  // a fresh diskette and product directory for each case
    if (c.setupPresent) SetupOn('A', c.zvout);
    e2e::Run r = Install("Enter \"a\" Enter\n");
    EXPECT_EQ(r.exitCode, 0) << c.name << "\n" << r.output;
    EXPECT_TRUE(Has(r.output + r.screen, c.message)) << c.name << "\n" << r.output << r.screen;
  }
}

// Words of the hand-off file go into command lines; characters a host shell would act on must
// stay characters, and words longer than the installer's buffers are cut to 79.
TEST_F(InstallTest, HandOffWordsNeverReachAShell) {
  SetupOn('A', "A\\r\\nC:\\\\ZELVANE;touch${IFS}PWNED1\\r\\nC:\\\\WP51|touch${IFS}PWNED2\\r\\n"
               "$(touch${IFS}PWNED3)\\r\\n");
  e2e::Run r = Install("Enter \"a\" Enter\n");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  std::string found = "find '" + m_.Root() + "' -iname 'PWNED*' | grep -q .";
  EXPECT_NE(std::system(found.c_str()), 0) << r.output;
}

TEST_F(InstallTest, LongHandOffWordsAreCut) {
  std::string longDir = "C:\\\\" + std::string(100, 'D');
  SetupOn('A', "A\\r\\nC:\\\\ZELVANE\\r\\nC:\\\\WP51\\r\\n" + longDir + "\\r\\n");
  e2e::Run r = Install("Enter \"a\" Enter\n");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  std::string cut = "C:\\" + std::string(76, 'D');  // 79 characters
  // The message is wider than the screen: join the rows it wraps over.
  std::string flat;
  for (char ch : r.screen)
    if (ch != '\n') flat += ch;
  EXPECT_TRUE(Has(flat, "chdir <" + cut + "> errno =<2>")) << r.output << r.screen;
}

}  // namespace
