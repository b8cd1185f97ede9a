// The first installation from the sample diskettes, run headless through the launcher: the
// whole flow from drive A over four diskettes, "/I" from drive C, the demonstration set, and the
// ways it ends early.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace fs = std::filesystem;

namespace {

std::string Samples() { return std::string(ZV_BIN_DIR) + "/../samples"; }

// Puts sample diskettes into drive `letter`, one medium each.
void Insert(e2e::HostMachine& m, char letter, const std::vector<std::string>& disks) {
  m.Drive(letter, static_cast<int>(disks.size()));
  for (size_t k = 0; k < disks.size(); ++k) {
    fs::path from = Samples() + "/disks/" + disks[k];
    ASSERT_TRUE(fs::is_directory(from)) << from << " is missing: build the samples target";
    fs::copy(from, m.Medium(letter, static_cast<int>(k) + 1),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
}

void MakeDir(e2e::HostMachine& m, char letter, const std::string& path) {
  fs::create_directories(m.Host(letter, path));
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

uint16_t U16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}

// What the catalogue asks of the program and the font directory, as the space check adds it.
int64_t CatalogNeed(const std::string& log) {
  int64_t need = 202000;
  uint16_t n = U16(log, 0);
  for (size_t k = 0; k < n; ++k) {
    size_t e = 2 + 124 * k;
    std::string tag = log.substr(e + 1, static_cast<uint8_t>(log[e]));
    int32_t size = static_cast<int32_t>(static_cast<uint32_t>(U16(log, e + 120)) |
                                        static_cast<uint32_t>(U16(log, e + 122)) << 16);
    if (tag == "ZELVANE" || tag == "PFONTS") need += size;
  }
  return need;
}

// The first installation's answers up to the copy phase: colours, version 5.1, directories.
const char kStart[] =
    "expect \"Monitor: Color\"\nEnter\n"
    "expect \"WordPerfect Version: 5.1\"\nEnter\n"
    "expect \"Zelvane program      [C:\\\\ZELVANE]\"\nEsc\n";

const char kDiskChanges[] =
    "expect \"Insert disk 2 of ZELVANE in drive A\"\ndisk A 2\nSpace\n"
    "expect \"Insert disk 3 of ZELVANE in drive A\"\ndisk A 3\nSpace\n"
    "expect \"Insert disk 4 of ZELVANE in drive A\"\ndisk A 4\nSpace\n";

// Printer 1 the first driver on LPT1, printer 2 the second driver to a file, VGA.
const char kDevices[] =
    "expect \"HP LaserJet Series II\"\nEnter\n"
    "expect \"LPT1\"\nEnter\n"
    "expect \"Install second printer[Y/N]\"\ny\n"
    "Down Enter\n"
    "Down*3 Enter\n"
    "expect \"Destination port:\"\n\"C:\\\\PRINT.OUT\" Enter\n"
    "expect \"VGA\"\nDown*4 Enter\n";

const char kClosing[] =
    "expect \"This completes the initial installation of Zelvane.\"\n"
    "expect \"---- press any key to return to DOS ----\"\n"
    "Enter\n";

const std::vector<std::string> kFullSet = {"install1", "install2", "install3", "install4"};

// Every file of a product tree (samples/tree/<set>) as the installation must have left it.
void ExpectRestoredTree(e2e::HostMachine& m, const std::string& set, const std::string& macros) {
  const std::string tree = Samples() + "/tree/" + set;
  struct Place {
    const char* from;
    std::string to;
  } places[] = {{"ZELVANE", "ZELVANE"}, {"DOC", "ZELVANE/DOC"}, {"MACROS", macros},
                {"PFONTS", "PFONTS"}};
  std::string trailer = e2e::ReadHostFile(Samples() + "/programs/ZVSETUP.EXE");
  trailer = trailer.substr(trailer.size() - 74);
  int files = 0;
  for (const Place& p : places) {
    for (const auto& e : fs::directory_iterator(tree + "/" + p.from)) {
      std::string name = e.path().filename().string();
      std::string want = e2e::ReadHostFile(e.path());
      if (name == "zv.exe") want += trailer;  // the "P" record after its member
      EXPECT_EQ(m.Read('C', p.to + "/" + Upper(name)), want) << p.to << "/" << name;
      ++files;
    }
  }
  EXPECT_GE(files, 17);
}

// From copies of the diskettes' folders, and from their images as they were built.
class FromDriveA : public testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Media, FromDriveA, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Images" : "Folders"; });

TEST_P(FromDriveA, OverFourDiskettesWithTwoPrinters) {
  e2e::HostMachine m;
  if (GetParam()) {
    std::vector<std::string> images;
    for (const std::string& d : kFullSet) images.push_back(Samples() + "/images/" + d + ".img");
    m.DriveOf('A', images);
  } else {
    Insert(m, 'A', kFullSet);
  }
  m.Drive('C');
  MakeDir(m, 'C', "WP51");
  m.Current("A:");
  e2e::Run r = m.Start("A:ZVSETUP.EXE", "",
                       std::string(kStart) + kDiskChanges + kDevices + kClosing);
  ASSERT_EQ(r.exitCode, 0) << r.output << r.screen;

  // The hand-off file and the batch file, byte for byte.
  EXPECT_EQ(m.Read('C', "ZELVANE/ZVOUT"), "A\r\nC:\\ZELVANE\r\nC:\\WP51\r\nA:\\\r\n");
  EXPECT_EQ(m.Read('C', "WP51/ZV.BAT"), std::string("@echo off\r\nC:\\ZELVANE\\zv %1\r\n\x1a"));

  // Settings: version, printers (the second one to a file), the three screen slots.
  std::string set = m.Read('C', "ZELVANE/ZELVANE.SET");
  ASSERT_EQ(set.size(), 1259u);
  EXPECT_EQ(set[0], 1);
  EXPECT_EQ(set.substr(7 + 31 * 4, 11), std::string("\x0a") + "C:\\ZELVANE");
  const size_t p1 = 224, p2 = 224 + 49;
  EXPECT_EQ(U16(set, p1 + 2), 1);  // driver 1, kind 0, member 1, LPT1
  EXPECT_EQ(U16(set, p1 + 4), 1);
  EXPECT_EQ(U16(set, p1 + 6), 2);
  EXPECT_EQ(U16(set, p2 + 2), 2);
  EXPECT_EQ(U16(set, p2 + 6), 5);
  EXPECT_EQ(set.substr(p2 + 8, 13), std::string("\x0c") + "C:\\PRINT.OUT");
  const uint16_t mags[] = {60, 100, 180};
  for (size_t s = 0; s < 3; ++s) {
    size_t at = 518 + 7 * s;
    EXPECT_EQ(U16(set, at), 6) << "screen " << s + 1;  // VGA
    EXPECT_EQ(U16(set, at + 2), mags[s]);
    EXPECT_EQ(U16(set, at + 4), mags[s]);
    EXPECT_EQ(set[at + 6], 1);
  }
  EXPECT_NE(set.find("2 - Print : HP LaserJet III.  \xcd\xcd\x10 C:\\PRINT.OUT"), std::string::npos);
  EXPECT_EQ(m.Read('C', "WP51/SELECTZV.WPM").size(), 205u);

  // The restored tree, the setup program, the test document and the tools' command lines.
  ExpectRestoredTree(m, "full", "WP51");
  EXPECT_EQ(m.Read('C', "ZELVANE/ZVSETUP.EXE"), e2e::ReadHostFile(Samples() + "/disks/install1/ZVSETUP.EXE"));
  EXPECT_EQ(m.Read('C', "WP51/TEST.ZV"), m.Read('C', "ZELVANE/TEST.51"));
  EXPECT_EQ(m.Read('C', "ZELVANE/TOOLS.LOG"),
            "ZVFONT.EXE /B C:\\PFONTS\\\nMAKEZV.EXE /I /1 /OC:\\WP51 C:\\PFONTS\\\n");
  EXPECT_TRUE(fs::is_directory(m.Host('C', "TEMP")));

  // The DOS current drive and directory are the product directory, disk 4 is in the drive,
  // and the closing screen's key waits in the type-ahead buffer.
  EXPECT_EQ(m.Session("current"), "C");
  EXPECT_EQ(m.Session("cwd.C"), "\\ZELVANE");
  EXPECT_EQ(m.Session("medium.A"), "4");
  EXPECT_EQ(m.Session("kit.keys"), "0D");
}

TEST(InitialInstallation, SlashIFromDriveCWithTheProductOnDriveD) {
  e2e::HostMachine m;
  m.Drive('C');
  MakeDir(m, 'C', "WP51");
  // The four diskettes copied into one folder of drive C.
  for (const std::string& d : kFullSet)
    fs::copy(Samples() + "/disks/" + d, m.Host('C', "DIST"),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  m.Drive('D');
  m.Current("C:\\DIST");
  // The volumes are read from the current directory of drive C, so the product goes to D;
  // the fonts and temporary directories follow the program directory's drive.
  const std::string keys =
      "Enter\nEnter\n"
      "Down*4 Enter\nexpect \"Zelvane program      \"\nCtrl-Y \"d:\\\\zelvane\" Enter\n"
      "expect \"[D:\\\\PFONTS]\"\nexpect \"[D:\\\\TEMP]\"\nEsc\n" +
      std::string(kDevices) + kClosing;
  e2e::Run r = m.Start("C:\\DIST\\ZVSETUP.EXE", "/I", keys);
  ASSERT_EQ(r.exitCode, 0) << r.output << r.screen;
  EXPECT_EQ(m.Read('D', "ZELVANE/ZVOUT"), "C\r\nD:\\ZELVANE\r\nC:\\WP51\r\nC:\\DIST\r\n");
  EXPECT_EQ(m.Read('C', "WP51/ZV.BAT"), std::string("@echo off\r\nD:\\ZELVANE\\zv %1\r\n\x1a"));
  EXPECT_EQ(m.Read('D', "PFONTS/ROMAN10.ZFN"), e2e::ReadHostFile(Samples() + "/tree/full/PFONTS/ROMAN10.ZFN"));
  EXPECT_EQ(m.Read('D', "ZELVANE/TOOLS.LOG"),
            "ZVFONT.EXE /B D:\\PFONTS\\\nMAKEZV.EXE /I /1 /OC:\\WP51 D:\\PFONTS\\\n");
  EXPECT_EQ(m.Session("current"), "D");
  EXPECT_EQ(m.Session("cwd.D"), "\\ZELVANE");
}

TEST(InitialInstallation, DemonstrationSetForWordPerfect50) {
  e2e::HostMachine m;
  Insert(m, 'A', {"demo"});
  m.Drive('C');
  MakeDir(m, 'C', "WP50");
  m.Current("A:");
  const std::string keys =
      "Enter\n"
      "expect \"WordPerfect Version: 5.1\"\nSpace\nexpect \"WordPerfect Version: 5.0\"\nEnter\n"
      "expect \"[C:\\\\WP50]\"\nEsc\n"
      // One printer, Esc at the port (LPT1), the first screen type.
      "Enter\nEsc\nn\nEnter\n" +
      std::string(kClosing);
  e2e::Run r = m.Start("A:ZVSETUP.EXE", "", keys);
  ASSERT_EQ(r.exitCode, 0) << r.output << r.screen;
  EXPECT_EQ(m.Read('C', "ZELVANE/ZVOUT"), "A\r\nC:\\ZELVANE\r\nC:\\WP50\r\nA:\\\r\n");
  ExpectRestoredTree(m, "demo", "WP50");
  EXPECT_EQ(m.Read('C', "WP50/TEST.ZV"), m.Read('C', "ZELVANE/TEST.50"));
  EXPECT_NE(m.Read('C', "WP50/TEST.ZV"), m.Read('C', "ZELVANE/TEST.51"));
  EXPECT_EQ(m.Read('C', "ZELVANE/TOOLS.LOG"),
            "ZVFONT.EXE /B C:\\PFONTS\\\nMAKEZV.EXE /I /0 /OC:\\WP50 C:\\PFONTS\\\n");
  std::string set = m.Read('C', "ZELVANE/ZELVANE.SET");
  ASSERT_EQ(set.size(), 1259u);
  EXPECT_EQ(set[0], 2);
  EXPECT_EQ(U16(set, 224 + 6), 2);     // Esc at the port: LPT1
  EXPECT_EQ(U16(set, 224 + 49 + 2), 0);  // no second printer: slot 2 keeps its defaults
  EXPECT_EQ(U16(set, 224 + 49 + 6), 2);
  EXPECT_EQ(U16(set, 518), 2);         // EGA, the first screen type
}

// The installation ends early: nothing after the failing step is written, exit code 0. A
// fatal installation error goes back to the start directory; "Y" to the abort question does not.
struct EarlyEnd {
  const char* name;
  std::string keys;
  const char* rcFile;         // a tool's exit code file in C:\ZELVANE, or nullptr
  const char* rc;
  const char* blocked;        // a directory made where the installation wants a file
  bool settingsWritten;
  const char* current;        // the current drive after the end
};

void PrintTo(const EarlyEnd& e, std::ostream* os) { *os << e.name; }

class InitialInstallationEnds : public testing::TestWithParam<EarlyEnd> {};

TEST_P(InitialInstallationEnds, WithExitCodeZeroAndNoHandOff) {
  const EarlyEnd& c = GetParam();
  e2e::HostMachine m;
  Insert(m, 'A', kFullSet);
  m.Drive('C');
  MakeDir(m, 'C', "WP51");
  if (c.rcFile) m.Write('C', std::string("ZELVANE/") + c.rcFile, c.rc);
  if (c.blocked) MakeDir(m, 'C', c.blocked);
  m.Current("A:");
  e2e::Run r = m.Start("A:ZVSETUP.EXE", "", c.keys);
  ASSERT_EQ(r.exitCode, 0) << r.output << r.screen;
  EXPECT_FALSE(m.Exists('C', "ZELVANE/ZVOUT"));
  EXPECT_EQ(m.Session("current"), c.current);
  EXPECT_FALSE(m.Exists('C', "WP51/ZV.BAT"));
  EXPECT_EQ(m.Exists('C', "ZELVANE/ZELVANE.SET"), c.settingsWritten);
}

// Everything up to the end of the tools' step, for the tool cases.
const std::string kToTools = std::string(kStart) + kDiskChanges + kDevices;
const std::string kZvfontFails = kToTools +
    "expect \"Operation failed --- Press a key...(^X aborts)\"\nEnter\n"
    "expect \"ZVFONT failed\"\nexpect \"This is a fatal error. Installation aborted.\"\nEnter\n";
const std::string kMakezvFails = kToTools +
    "expect \"MAKEZV failed\"\nexpect not \"Operation failed\"\nEnter\n";
const std::string kSetupNotCopied = std::string(kStart) +
    "expect \"Error copying file A:ZVSETUP.EXE --- Press a key...(^X aborts)\"\nEnter\n"
    "expect \"Cannot copy ZVSETUP.EXE\"\nEnter\n";
const std::string kTestNotCopied = std::string(kStart) + kDiskChanges +
    "expect \"Error copying file C:\\\\ZELVANE\\\\TEST.51 --- Press a key...(^X aborts)\"\nEnter\n"
    "expect \"Cannot copy TEST.ZV\"\nEnter\n";
const std::string kCtrlX = std::string(kStart) +
    "expect \"Insert disk 2 of ZELVANE in drive A\"\nCtrl-X\n"
    "expect \" Do you want to abort installation [Y/N]? \"\ny\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, InitialInstallationEnds,
    testing::Values(
        EarlyEnd{"FontToolFails", kZvfontFails, "ZVFONT.RC", "3", nullptr, true, "A"},
        EarlyEnd{"PrinterToolReportsItsOwnFailure", kMakezvFails, "MAKEZV.RC", "195", nullptr, true, "A"},
        EarlyEnd{"MissingVolumeAbortedWithCtrlX", kCtrlX, nullptr, nullptr, nullptr, true, "C"},
        EarlyEnd{"SetupProgramNotCopied", kSetupNotCopied, nullptr, nullptr, "ZELVANE/ZVSETUP.EXE", true, "A"},
        EarlyEnd{"TestDocumentNotCopied", kTestNotCopied, nullptr, nullptr, "WP51/TEST.ZV", true, "A"}),
    [](const testing::TestParamInfo<EarlyEnd>& i) { return std::string(i.param.name); });

// Files that cannot be written are reported, and the installation still ends normally.
struct GoesOn {
  const char* name;
  const char* blocked;
  std::string keys;
};

void PrintTo(const GoesOn& g, std::ostream* os) { *os << g.name; }

class InitialInstallationGoesOn : public testing::TestWithParam<GoesOn> {};

TEST_P(InitialInstallationGoesOn, ToTheClosingScreenAndTheHandOff) {
  const GoesOn& c = GetParam();
  e2e::HostMachine m;
  Insert(m, 'A', kFullSet);
  m.Drive('C');
  MakeDir(m, 'C', "WP51");
  MakeDir(m, 'C', c.blocked);
  m.Current("A:");
  e2e::Run r = m.Start("A:ZVSETUP.EXE", "", c.keys);
  ASSERT_EQ(r.exitCode, 0) << r.output << r.screen;
  EXPECT_EQ(m.Read('C', "ZELVANE/ZVOUT"), "A\r\nC:\\ZELVANE\r\nC:\\WP51\r\nA:\\\r\n");
  EXPECT_EQ(m.Session("cwd.C"), "\\ZELVANE");
}

const char kSettingsError[] =
    "expect \"Error writing configuration file --- Press a key...(^X aborts)\"\nEnter\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, InitialInstallationGoesOn,
    testing::Values(
        GoesOn{"BatchFileCannotBeCreated", "WP51/ZV.BAT",
               std::string(kStart) + kDiskChanges + kDevices +
                   "expect \"Can not create .bat file --- Press a key...(^X aborts)\"\nEnter\n" +
                   kClosing},
        GoesOn{"SettingsFileCannotBeWritten", "ZELVANE/ZELVANE.SET",
               std::string(kStart) + kSettingsError + kDiskChanges + kDevices + kSettingsError +
                   kClosing}),
    [](const testing::TestParamInfo<GoesOn>& i) { return std::string(i.param.name); });

TEST(InitialInstallation, HandOffFileThatCannotBeCreatedIsSaidOnTheScreen) {
  e2e::HostMachine m;
  Insert(m, 'A', kFullSet);
  m.Drive('C');
  MakeDir(m, 'C', "WP51");
  MakeDir(m, 'C', "ZELVANE/ZVOUT");
  m.Current("A:");
  e2e::Run r = m.Start("A:ZVSETUP.EXE", "",
                       std::string(kStart) + kDiskChanges + kDevices + kClosing +
                           "expect \"Cannot write ZVOUT, please use ZV to read README.1ST!\"\n");
  ASSERT_EQ(r.exitCode, 0) << r.output << r.screen;
  EXPECT_TRUE(fs::is_directory(m.Host('C', "ZELVANE/ZVOUT")));
  EXPECT_EQ(m.Read('C', "WP51/ZV.BAT").size(), 30u);
}

TEST(InitialInstallation, WrongInstallDiskEndsBeforeAnythingIsWritten) {
  e2e::HostMachine m;
  m.Drive('A');
  fs::copy(Samples() + "/disks/install1/ZVSETUP.EXE", m.Host('A', "ZVSETUP.EXE"));
  m.Write('A', "ZELVANE.001", std::string(1024, '\x1a'));  // no probe volume
  m.Drive('C');
  MakeDir(m, 'C', "WP51");
  m.Current("A:");
  e2e::Run r = m.Start("A:ZVSETUP.EXE", "",
                       "Enter\nexpect \"Error: Wrong install disk --- Press any key...\"\nEnter\n");
  ASSERT_EQ(r.exitCode, 0) << r.output << r.screen;
  EXPECT_FALSE(m.Exists('C', "ZELVANE"));
  EXPECT_FALSE(m.Exists('C', "WP51/SELECTZV.WPM"));
}

TEST(InitialInstallation, TooLittleSpaceNamesTheMissingBytes) {
  e2e::HostMachine m;
  Insert(m, 'A', kFullSet);
  m.Drive('C');
  MakeDir(m, 'C', "WP51");
  const int64_t free = 25 * 4096;
  m.Free('C', free);
  m.Current("A:");
  const int64_t more = CatalogNeed(m.Read('A', "ZELVANE.LOG")) - free;
  e2e::Run r = m.Start("A:ZVSETUP.EXE", "",
                       std::string(kStart) + "expect \"Error: You need " + std::to_string(more) +
                           " bytes more on drive C: --- Press any key...\"\nEnter\n");
  ASSERT_EQ(r.exitCode, 0) << r.output << r.screen;
  EXPECT_FALSE(m.Exists('C', "ZELVANE"));
}

TEST(InitialInstallation, AfterAnUnreadableSettingsFileKeepsSourceDriveA) {
  // A copy of disk 1 on drive C started without "/I": the configuration run finds no settings
  // beside it and offers the installation, which then reads its diskettes from drive A.
  e2e::HostMachine m;
  Insert(m, 'A', kFullSet);
  m.Drive('C');
  MakeDir(m, 'C', "WP51");
  fs::copy(Samples() + "/disks/install1", m.Host('C', "SETUP"), fs::copy_options::recursive);
  m.Current("C:\\SETUP");
  const std::string keys =
      "expect \"Error reading configuration file --- Press a key...(^X aborts)\"\nEnter\n"
      "expect \"Perform initial installation[Y/N]\"\ny\n" +
      std::string(kStart) + kDiskChanges + kDevices + kClosing;
  e2e::Run r = m.Start("C:\\SETUP\\ZVSETUP.EXE", "", keys);
  ASSERT_EQ(r.exitCode, 0) << r.output << r.screen;
  EXPECT_EQ(m.Read('C', "ZELVANE/ZVOUT"), "A\r\nC:\\ZELVANE\r\nC:\\WP51\r\nC:\\SETUP\r\n");
  EXPECT_EQ(m.Read('C', "ZELVANE/ZVSETUP.EXE"), e2e::ReadHostFile(Samples() + "/disks/install1/ZVSETUP.EXE"));
}

}  // namespace
