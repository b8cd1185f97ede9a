// The whole chain a user runs: the launcher, the first-stage installer from drive A, the setup
// program's full first installation over the four sample diskettes, the product's tools and
// zv.exe - headless from a key script, and once in a real terminal inside tmux.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

const std::string kDisks = std::string(ZV_BIN_DIR) + "/../samples/disks";
const std::string kTree = std::string(ZV_BIN_DIR) + "/../samples/tree/full";
const std::string kImages = std::string(ZV_BIN_DIR) + "/../samples/images";

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string Sh(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// The sample diskettes in the machine's drive A (copies of the folders, or the images as they
// were built), and a drive C with WordPerfect 5.1.
void SampleMachine(e2e::HostMachine& m, bool images) {
  m.Drive('C');
  if (images) {
    std::vector<std::string> media;
    for (int d = 1; d <= 4; ++d) media.push_back(kImages + "/install" + std::to_string(d) + ".img");
    m.DriveOf('A', media);
  } else {
    m.Drive('A', 4);
    for (int d = 1; d <= 4; ++d) {
      std::string cmd = "cp -p '" + kDisks + "/install" + std::to_string(d) + "/.' -r '" +
                        m.Medium('A', d) + "/'";
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
  }
  m.Write('C', "WP51/WP.EXE", "WordPerfect");
  m.Current("A:");
}

// From the folders of the diskettes, and from their images.
class Chain : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Media, Chain, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Images" : "Folders"; });

TEST_P(Chain, InstallFromDriveAHeadless) {
  e2e::HostMachine m;
  SampleMachine(m, GetParam());
  const std::string keys = e2e::ReadHostFile(std::string(ZV_SOURCE_DIR) + "/scripts/unattended.keys");
  ASSERT_FALSE(keys.empty());
  e2e::Run r = m.Start("A:INSTALL", "", keys, 120);
  ASSERT_EQ(r.exitCode, 0) << r.output << r.screen;

  // What the setup program leaves, and what the installer did with it.
  EXPECT_EQ(m.Read('C', "ZELVANE/ZELVANE.SET").size(), 1259u);
  EXPECT_EQ(m.Read('C', "WP51/SELECTZV.WPM").size(), 205u);  // Dirs[7] = C:\TEMP
  EXPECT_EQ(m.Read('C', "WP51/ZV.BAT"), "@echo off\r\nC:\\ZELVANE\\zv %1\r\n\x1a");
  EXPECT_FALSE(m.Exists('C', "ZELVANE/ZVOUT")) << "the installer deletes the hand-off file";
  EXPECT_EQ(m.Read('C', "ZELVANE/INSTALL.BAT"), e2e::ReadHostFile(kDisks + "/install4/twork2.bat"));
  EXPECT_EQ(m.Read('C', "ZELVANE/README.1ST"), e2e::ReadHostFile(kDisks + "/install4/readme.1st"));
  EXPECT_EQ(m.Read('C', "ZELVANE/ZVHELP.DOC"), e2e::ReadHostFile(kDisks + "/install4/zvhelp.doc"));
  EXPECT_EQ(m.Read('C', "WP51/TEST.ZV"), e2e::ReadHostFile(kTree + "/ZELVANE/TEST.51"));

  // The restored tree, byte for byte; zv.exe carries the setup program's trailer.
  for (const char* f : {"ZELVANE/PRT.LIB", "ZELVANE/ZVFONT.EXE", "ZELVANE/MAKEZV.EXE",
                        "ZELVANE/TFMLIB.EXE", "ZELVANE/TFM.LIB", "PFONTS/SWISS14.ZFN"}) {
    std::string want = e2e::ReadHostFile(kTree + "/" + f);
    ASSERT_FALSE(want.empty()) << f;
    EXPECT_TRUE(m.Read('C', f) == want) << f << " differs from the product tree";
  }
  std::string setup = e2e::ReadHostFile(kDisks + "/install1/ZVSETUP.EXE");
  std::string zv = m.Read('C', "ZELVANE/ZV.EXE");
  ASSERT_GE(zv.size(), 74u);
  EXPECT_EQ(zv.substr(zv.size() - 74), setup.substr(setup.size() - 74));

  // The product's tools ran with their command lines, then zv.exe with the macro and read-me.
  EXPECT_EQ(m.Read('C', "ZELVANE/TOOLS.LOG"),
            "ZVFONT.EXE /B C:\\PFONTS\\\n"
            "MAKEZV.EXE /I /1 /OC:\\WP51 C:\\PFONTS\\\n"
            "ZV.EXE /M-C:\\WP51\\SELECTZV a:readme.1st\n");
  EXPECT_TRUE(Has(r.screen, "Zelvane (stand-in) started")) << r.screen;

  // The setup program left drive C current in the product directory; the installer's final
  // change of directory went back to where the setup program had started (A:\).
  EXPECT_EQ(m.Session("current"), "C");
  EXPECT_EQ(m.Session("cwd.C"), "\\ZELVANE");
  EXPECT_EQ(m.Session("cwd.A"), "\\");
}

// The same installation in a real terminal, typed as a user types.
class TmuxChain : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    name_ = "zvchain" + std::to_string(getpid());
  }
  void TearDown() override {
    if (!name_.empty()) Sh("tmux kill-session -t " + name_ + " 2>/dev/null");
  }
  std::string Pane() { return Sh("tmux capture-pane -p -t " + name_); }
  void Keys(const std::string& keys) { Sh("tmux send-keys -t " + name_ + " " + keys); }
  // Waits until the pane shows `text` (at most ~20 s); returns whether it did.
  bool WaitFor(const std::string& text) {
    for (int i = 0; i < 200; ++i) {
      if (Has(Pane(), text)) return true;
      usleep(100000);
    }
    return false;
  }
  std::string name_;
};

INSTANTIATE_TEST_SUITE_P(Media, TmuxChain, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Images" : "Folders"; });

TEST_P(TmuxChain, InstallInATerminal) {
  e2e::HostMachine m;
  const bool images = GetParam();
  SampleMachine(m, images);
  std::string a;
  for (int d = 1; d <= 4; ++d)
    a += (d > 1 ? "|" : "") + (images ? kImages + "/install" + std::to_string(d) + ".img" : m.Medium('A', d));
  std::string launch = e2e::BinPath("zvdos") + " --drive 'C=" + m.Medium('C') + "' --drive 'A=" +
                       a + "' --current A: A:INSTALL; echo CHAIN-ENDED=$?; stty -a; exec sh";
  std::string cmd = "tmux new-session -d -s " + name_ + " -x 80 -y 26 \"" + launch + "\"";
  ASSERT_EQ(std::system(cmd.c_str()), 0);

  ASSERT_TRUE(WaitFor("Welcome to the Zelvane installation program !")) << Pane();
  Keys("Enter");
  ASSERT_TRUE(WaitFor("Enter the SOURCE drive to use")) << Pane();
  Keys("a Enter");
  ASSERT_TRUE(WaitFor("Zelvane 3.0 Configuration Program.")) << Pane();
  ASSERT_TRUE(WaitFor("Monitor: Color")) << Pane();
  EXPECT_TRUE(Has(Pane(), "┌")) << "frames are drawn as Unicode box characters\n" << Pane();
  // Ctrl-C is a key as on a PC: the question stays, the installation goes on.
  Keys("C-c");
  usleep(300000);
  EXPECT_FALSE(Has(Pane(), "CHAIN-ENDED")) << Pane();
  ASSERT_TRUE(WaitFor("Monitor: Color")) << Pane();
  Keys("Enter");
  ASSERT_TRUE(WaitFor("WordPerfect Version: 5.1")) << Pane();
  Keys("Enter");
  ASSERT_TRUE(WaitFor("Zelvane program      [C:\\ZELVANE]")) << Pane();
  Keys("Escape");
  for (int disk = 2; disk <= 4; ++disk) {
    ASSERT_TRUE(WaitFor("Insert disk " + std::to_string(disk) + " of ZELVANE in drive A")) << Pane();
    Keys("F11");
    const std::string shown = "[A: disk " + std::to_string(disk) + " of 4" +
                              (images ? " install" + std::to_string(disk) + ".img]" : "]");
    ASSERT_TRUE(WaitFor(shown)) << Pane();
    Keys("Space");
  }
  ASSERT_TRUE(WaitFor("Select printer type")) << Pane();
  Keys("Enter");
  ASSERT_TRUE(WaitFor("Select destination port")) << Pane();
  Keys("Enter");
  ASSERT_TRUE(WaitFor("Install second printer[Y/N]")) << Pane();
  Keys("n");
  ASSERT_TRUE(WaitFor("Select appropriate screen type")) << Pane();
  Keys("Enter");
  ASSERT_TRUE(WaitFor("This completes the initial installation of Zelvane.")) << Pane();
  Keys("Enter");
  ASSERT_TRUE(WaitFor("CHAIN-ENDED=0")) << Pane();
  // The terminal is back in its usual modes, and a shell works in it.
  std::string after = Pane();
  EXPECT_TRUE(Has(after, " icanon") && Has(after, " echo")) << after;
  Keys("'echo TERMINAL-OK' Enter");
  EXPECT_TRUE(WaitFor("TERMINAL-OK")) << Pane();
  EXPECT_EQ(m.Read('C', "ZELVANE/ZELVANE.SET").size(), 1259u);
}

}  // namespace
