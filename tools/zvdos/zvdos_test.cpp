// The launcher and the whole-program harness, with small stand-in programs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/e2e/harness.h"

namespace {

// Runs a shell command line of the test itself (fixed texts only) and returns its output.
std::string Shell(const std::string& cmd, int* rc) {
  std::string out;
  // Standard error is merged in because the launcher's messages go there. A command that hangs is
  // ended after 20 seconds, and timeout then gives status 124, which no test here expects.
  FILE* p = popen(("timeout 20 " + cmd + " 2>&1").c_str(), "r");
  // rc is left as it was on this path, which is why callers start it at -1.
  if (!p) return out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose gives a wait status, not an exit code; an end other than a normal exit becomes -1.
  int st = pclose(p);
  *rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

// Each case has to end with 125 before a program is looked for, so the program names are arbitrary
// and need not exist.
TEST(Zvdos, HelpAndBadCommandLines) {
  const std::string zvdos = e2e::BinPath("zvdos");
  int rc = -1;
  EXPECT_NE(Shell(zvdos + " --help", &rc).find("Usage: zvdos"), std::string::npos);
  EXPECT_EQ(rc, 0);
  // Some cases fail while the options are parsed, as "C" without a value does. Others, such as the
  // unmapped drive Q, pass the parser and are refused when the machine is set up.
  struct Case {
    const char* args;
    const char* message;
  } cases[] = {
      {"--drive C", "--drive wants X=FOLDER"},
      {"--drive Q=/no/such/folder Q:X", "drive.Q: no such folder: /no/such/folder"},
      {"--drive 'A=/tmp|/no/disk2' A:X", "no such folder: /no/disk2"},
      {"--free C=lots X", "--free wants X=BYTES"},
      {"--current Q: X", "current: 'Q' is not a mapped drive"},
      {"--bogus X", "unknown option --bogus"},
      {"--keys /no/script X", "no key script /no/script"},
  };
  for (const Case& c : cases) {
    std::string out = Shell(zvdos + " " + c.args, &rc);
    EXPECT_EQ(rc, 125) << c.args << "\n" << out;
    // Looked for as a part of the output, since most messages are followed by the hint to try
    // --help.
    EXPECT_NE(out.find(c.message), std::string::npos) << c.args << "\n" << out;
  }
}

// Image files as media: one that is not a FAT image is refused before any program starts, and
// a program on an image runs, with a folder as the drive's second medium.
TEST(Zvdos, ImageFilesAsMedia) {
  e2e::HostMachine m;
  m.Drive('C');
  const std::string zvdos = e2e::BinPath("zvdos");
  const std::string notes = m.Root() + "/notes.img", img = m.Root() + "/disk1.img";
  m.Write('C', "MARK", "");
  int rc = -1;
  ASSERT_EQ(Shell("printf 'just some notes' > '" + notes + "'", &rc), "");
  // The bad image is the second medium, behind a good folder, so this shows that each medium of
  // the list is probed and not just the first.
  std::string out = Shell(zvdos + " --drive 'A=" + m.Medium('C') + "|" + notes + "' A:X", &rc);
  EXPECT_EQ(rc, 125) << out;
  EXPECT_NE(out.find("zvdos: " + notes + ": not a "), std::string::npos) << out;
  // A missing file is not probed by the option parser. The later setup refuses it, and the .img
  // ending gets it the text for images instead of the one for folders.
  out = Shell(zvdos + " --drive 'A=/no/such/disk.img' A:X", &rc);
  EXPECT_EQ(rc, 125) << out;
  EXPECT_NE(out.find("no such image file: /no/such/disk.img"), std::string::npos) << out;

  // The size is counted in blocks of 1024 bytes, so 32768 of them make an image of 32 MB.
  Shell("mkfs.fat -C -F 16 '" + img + "' 32768", &rc);
  ASSERT_EQ(rc, 0) << "needs dosfstools";
  // The variable is set through env because Shell puts timeout in front of the command, and
  // timeout would take a bare assignment for the name of a program.
  Shell("env MTOOLS_SKIP_CHECK=1 mcopy -i '" + img + "' '" + e2e::BinPath("zvdos_testchild") + "' ::CHILD.EXE", &rc);
  ASSERT_EQ(rc, 0) << "needs mtools";
  // Drive A holds the image first and a folder second, and the run starts with the image in the
  // drive. The words after CHILD.EXE are the child's own commands.
  out = Shell(zvdos + " --drive 'C=" + m.Medium('C') + "' --drive 'A=" + img + "|" + m.Medium('C') +
                  "' --current A: A:CHILD.EXE program cd C:\\ mkfile A:\\NEW.TXT",
              &rc);
  EXPECT_EQ(rc, 91) << out;  // the child's write on the image failed, as on a protected diskette
  EXPECT_EQ(out, "A:\\CHILD.EXE\n");
}

// Shell scripts with mode 0755 stand in for DOS programs and print the environment that the layer
// gives them.
TEST(Zvdos, RunsAProgramAndPassesItsExitCode) {
  e2e::HostMachine m;
  m.Drive('C');
  m.Write('C', "TOOLS/SEVEN.EXE", "#!/bin/sh\necho \"ran $ZVDOS_PROGRAM [$ZVDOS_TAIL] $# $PWD\"\nexit 7\n",
          1, 0755);
  m.Write('C', "INT.COM", "#!/bin/sh\nkill -INT $$\n", 1, 0755);
  m.Current("C:\\TOOLS");
  // The name has neither extension nor capitals: it is not found as typed nor as .COM, and then
  // runs as SEVEN.EXE from the current directory.
  e2e::Run r = m.Start("seven", "a  \"b c\"", "");
  EXPECT_EQ(r.exitCode, 7) << r.output;
  // The tail keeps its two blanks and its quotes, while the script counts two arguments because
  // the quoted part stays together. Its host working folder is that of the DOS current directory.
  EXPECT_EQ(r.output, "ran C:\\TOOLS\\SEVEN.EXE [a  \"b c\"] 2 " + m.Medium('C') + "/TOOLS\n");
  r = m.Start("C:\\MISSING", "", "");
  EXPECT_EQ(r.exitCode, 127);
  // The message carries the name as typed, not the last extension tried.
  EXPECT_NE(r.output.find("zvdos: C:\\MISSING: file not found"), std::string::npos) << r.output;
  r = m.Start("C:\\INT.COM", "", "");
  EXPECT_EQ(r.exitCode, 130);
}

// The child changes the current drive and the directory of C, and the session read after the run
// has to show both changes.
TEST(Zvdos, MachineStateOutlivesTheChainOfPrograms) {
  e2e::HostMachine m;
  m.Drive('A', 2);
  m.Drive('C');
  m.Write('A', "ZELVANE.002", "disk two", 2);
  m.Write('C', "ZELVANE/KEEP", "");
  m.PutProgram('A', "CHILD.EXE", "zvdos_testchild", 2);
  // Medium 2 holds the program, so the run works only if the option takes effect. The spelling
  // also covers a value that contains an equals sign itself.
  m.Option("--medium=A=2");
  m.Current("A:");
  e2e::Run r = m.Start("CHILD.EXE", "cd C:\\ZELVANE drive C program", "");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output, "A:\\CHILD.EXE\n");
  EXPECT_EQ(m.Session("current"), "C");
  EXPECT_EQ(m.Session("cwd.C"), "\\ZELVANE");
  EXPECT_EQ(m.Session("medium.A"), "2");
}

TEST(Zvdos, StandInsFindHostFilesThroughTheLauncher) {
  e2e::HostMachine m;
  m.Drive('C');
  m.Write('C', "ZELVANE/readme.1st", "hello");
  // The script finds the launcher through $ZVDOS and asks for README.1ST, stored on the host in
  // lower case. Its second question climbs above the root and must be refused. The script ends
  // with 0 either way, so that refusal is proved by the exact output below.
  m.Write('C', "ZELVANE/SHOW.EXE",
          "#!/bin/sh\nf=$(\"$ZVDOS\" --host-path README.1ST) || exit 9\ncat \"$f\"\n"
          "\"$ZVDOS\" --host-path 'C:\\..\\..' || exit 0\n",
          1, 0755);
  m.Current("C:\\ZELVANE");
  e2e::Run r = m.Start("SHOW.EXE", "", "");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // The file has no line end, so the message of the second call follows "hello" directly.
  EXPECT_EQ(r.output, "hellozvdos: C:\\..\\..: path not found\n");
}

// The machine options before --host-path change the machine it answers for, and nothing is kept.
TEST(Zvdos, HostPathsInTheMachineOfTheOptions) {
  e2e::HostMachine m;
  m.Drive('C');
  m.Drive('D');
  m.Write('C', "ZELVANE/ZV.EXE", "c");
  m.Write('D', "ZELVANE/ZV.EXE", "d");
  const std::string zvdos = e2e::BinPath("zvdos"), c = m.Host('C', ""), d = m.Host('D', "");
  // Written by hand with C as the only drive, so a path under D's folder in an answer can come
  // only from an option.
  const std::string session = m.Root() + "/host-path.session";
  std::FILE* f = std::fopen(session.c_str(), "w");
  std::fputs(("drive.C = " + c + "\ncurrent = C\n").c_str(), f);
  std::fclose(f);
  // An empty out stands for a machine that is refused with 125.
  struct Case {
    std::string args, out;
  } cases[] = {
      {"--drive C=" + d + " --host-path 'C:\\ZELVANE\\ZV.EXE'", d + "/ZELVANE/ZV.EXE\n"},
      {"--session " + session + " --host-path 'C:\\ZELVANE\\ZV.EXE'", c + "/ZELVANE/ZV.EXE\n"},
      {"--session " + session + " --drive E=" + d + " --cwd 'E:\\ZELVANE' --host-path E:ZV.EXE C:ZELVANE",
       d + "/ZELVANE/ZV.EXE\n" + c + "/ZELVANE\n"},
      {"--session " + session + " --drive C=" + d + " --host-path 'C:\\ZELVANE'", d + "/ZELVANE\n"},
      {"--session " + session + " --current D: --host-path X", ""},  // D is not mapped
  };
  for (const Case& k : cases) {
    int rc = -1;
    std::string out = Shell(zvdos + " " + k.args, &rc);
    if (k.out.empty()) {
      EXPECT_EQ(rc, 125) << k.args << "\n" << out;
    } else {
      EXPECT_EQ(out, k.out) << k.args;
      EXPECT_EQ(rc, 0) << k.args;
    }
  }
  int rc = -1;
  // Byte for byte the text written above, although some of the cases gave C another folder or
  // added a drive.
  EXPECT_EQ(Shell("cat " + session, &rc), "drive.C = " + c + "\ncurrent = C\n");
}

// Without a program the launcher gives the DOS prompt; a batch file runs in the same command
// processor, and the installation's ZV.BAT starts the product program with its first parameter.
TEST(Zvdos, PromptAndBatchFiles) {
  e2e::HostMachine m;
  m.Drive('A');
  m.Drive('C');
  // The file ends with 0x1A, the DOS end-of-file mark, which the command processor must not run as
  // a command.
  m.Write('C', "WP51/ZV.BAT", "@echo off\r\nC:\\ZELVANE\\zv %1\r\n\x1a");
  m.Write('C', "ZELVANE/ZV.EXE", "#!/bin/sh\necho \"zv [$ZVDOS_TAIL]\"\nexit 4\n", 1, 0755);
  m.Write('A', "README.1ST", "read me\r\n");
  // No ZV.COM or ZV.EXE lies in WP51, so the extension search reaches ZV.BAT. The batch file
  // passes on only %1, so "two" is dropped, and the 4 of its last program becomes the launcher's
  // status.
  e2e::Run r = m.Start("C:\\WP51\\ZV", "one two", "");
  EXPECT_EQ(r.exitCode, 4) << r.output << r.screen;
  EXPECT_NE(r.screen.find("zv [one]"), std::string::npos) << r.screen;

  // An empty program name gives the prompt. The status is 0 after "exit", even though the last
  // program left errorlevel 4.
  r = m.Start("", "",
              "\"a:\" Enter \"type readme.1st\" Enter \"c:\" Enter \"cd wp51\" Enter\n"
              "\"zv  file\" Enter \"if errorlevel 4 echo four\" Enter\n"
              "expect \"C:\\\\WP51>\"\n\"exit\" Enter\n");
  EXPECT_EQ(r.exitCode, 0) << r.output << r.screen;
  EXPECT_NE(r.screen.find("A:\\>type readme.1st\nread me\n\nA:\\>c:\n\nC:\\>cd wp51\n\n"),
            std::string::npos)
      << r.screen;
  // The two blanks before "file" do not make an empty first parameter.
  EXPECT_NE(r.screen.find("zv [file]\n\nC:\\WP51>if errorlevel 4 echo four\nfour"),
            std::string::npos)
      << r.screen;
  EXPECT_EQ(m.Session("cwd.C"), "\\WP51");
}

// What the closing screen and the read-me tell a user: INSTALL at the prompt on drive A, then
// the product through ZV.BAT in the WordPerfect directory; one key script for the whole session.
// The installation ends in the product directory (a change of directory keeps the drive).
TEST(Zvdos, InstallationFromThePromptThenZvBat) {
  const std::string disks = e2e::BinPath("../samples/disks");
  std::string here = __FILE__;
  // Keeps the slash, so the path of the key script is built from this source file's folder.
  here.resize(here.find_last_of('/') + 1);
  const std::string install = e2e::ReadHostFile(here + "../../scripts/unattended.keys");
  // With an empty script the prompt would start INSTALL and have no keys to answer it.
  ASSERT_FALSE(install.empty());
  e2e::HostMachine m;
  m.Drive('A', 4);
  m.Drive('C');
  for (int d = 1; d <= 4; ++d) {
    // The "/." copies what is in the folder, not the folder itself, so the files land in the root
    // of medium d.
    std::string cmd = "cp -p -r '" + disks + "/install" + std::to_string(d) + "/.' '" +
                      m.Medium('A', d) + "/'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  m.Write('C', "WP51/WP.EXE", "WordPerfect");
  m.Current("A:");
  // The last argument is the time limit of the run, raised here for a whole installation.
  e2e::Run r = m.Start("", "",
                       "\"install\" Enter\n" + install +
                           "\nexpect \"C:\\\\ZELVANE>\"\n\"c:\" Enter \"cd \\\\wp51\" Enter \"zv letter\" Enter\n"
                           "\"exit\" Enter\n",
                       180);
  ASSERT_EQ(r.exitCode, 0) << r.output << r.screen;
  // The installer has to write the same bytes that the test of the prompt makes by hand.
  EXPECT_EQ(m.Read('C', "WP51/ZV.BAT"), "@echo off\r\nC:\\ZELVANE\\zv %1\r\n\x1a");
  // The log shows that the parameter typed at the prompt went through the batch file to the
  // installed program.
  EXPECT_EQ(m.Read('C', "WP51/TOOLS.LOG"), "ZV.EXE letter\n");
  EXPECT_NE(r.screen.find("C:\\WP51>zv letter\nZelvane (stand-in) started: letter"),
            std::string::npos)
      << r.screen;
}

TEST(Harness, ARunThatHangsIsKilled) {
  e2e::HostMachine m;
  m.Drive('C');
  // The background sleep is a second process that outlives the shell if only the shell is killed,
  // so the harness has to end both. The limit of 1 is far below the 60 seconds of the sleeps.
  m.Write('C', "HANG.EXE", "#!/bin/sh\nsleep 60 &\nsleep 60\n", 1, 0755);
  e2e::Run r = m.Start("C:\\HANG.EXE", "", "", 1);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.exitCode, -1);
}

}  // namespace
