// Faults injected into the DOS layer, through the real programs: each message a failing read,
// write, seek, open or a vanished diskette can reach is shown, the program ends as it does, and
// nothing outside what it installs has changed; settings already written stay readable.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace fs = std::filesystem;

namespace {

std::string Samples() { return std::string(ZV_BIN_DIR) + "/../samples"; }

const std::vector<std::string> kFullSet = {"install1", "install2", "install3", "install4"};

// Every file below `root`, by its path from there, with its bytes.
std::map<std::string, std::string> Files(const std::string& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = e2e::ReadHostFile(e.path());
  return out;
}

const char kColours[] = "expect \"Monitor: Color\"\nEnter\n";
const char kStart[] =
    "expect \"Monitor: Color\"\nEnter\n"
    "expect \"WordPerfect Version: 5.1\"\nEnter\n"
    "expect \"Zelvane program      [C:\\\\ZELVANE]\"\nEsc\n";
const char kDiskChanges[] =
    "expect \"Insert disk 2 of ZELVANE in drive A\"\ndisk A 2\nSpace\n"
    "expect \"Insert disk 3 of ZELVANE in drive A\"\ndisk A 3\nSpace\n"
    "expect \"Insert disk 4 of ZELVANE in drive A\"\ndisk A 4\nSpace\n";
const char kDevices[] =
    "expect \"HP LaserJet Series II\"\nEnter\n"
    "expect \"LPT1\"\nEnter\n"
    "expect \"Install second printer[Y/N]\"\nn\n"
    "expect \"VGA\"\nDown*4 Enter\n";
const char kClosing[] =
    "expect \"This completes the initial installation of Zelvane.\"\nEnter\n";

std::string Fatal(const std::string& message) {
  return "expect \"" + message + "\"\nexpect \"This is a fatal error. Installation aborted.\"\nEnter\n";
}
std::string Reported(const std::string& message) {
  return "expect \"" + message + " --- Press a key...(^X aborts)\"\nEnter\n";
}

struct Case {
  const char* name;
  std::vector<std::string> options;  // --fault / --vanish
  std::string keys;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Faults : public testing::TestWithParam<Case> {};

TEST_P(Faults, AreReportedAndLeaveEverythingElseAsItWas) {
  const Case& c = GetParam();
  e2e::HostMachine m;
  m.Drive('A', static_cast<int>(kFullSet.size()));
  for (size_t k = 0; k < kFullSet.size(); ++k)
    fs::copy(Samples() + "/disks/" + kFullSet[k], m.Medium('A', static_cast<int>(k) + 1),
             fs::copy_options::recursive);
  m.Drive('C');
  fs::create_directories(m.Host('C', "WP51"));
  m.Write('C', "OTHER/KEEP.TXT", "the user's own file\r\n");
  m.Write('C', "WP51/WP.EXE", "WordPerfect\r\n");
  m.Current("A:");
  for (const std::string& o : c.options) m.Option(o);
  std::map<std::string, std::string> diskettes;
  for (size_t k = 1; k <= kFullSet.size(); ++k)
    for (auto& [p, bytes] : Files(m.Medium('A', static_cast<int>(k)))) diskettes[std::to_string(k) + p] = bytes;

  e2e::Run r = m.Start("A:ZVSETUP.EXE", "", c.keys);
  EXPECT_EQ(r.exitCode, 0) << r.output << r.screen;

  std::map<std::string, std::string> after;
  for (size_t k = 1; k <= kFullSet.size(); ++k)
    for (auto& [p, bytes] : Files(m.Medium('A', static_cast<int>(k)))) after[std::to_string(k) + p] = bytes;
  EXPECT_TRUE(after == diskettes) << "the diskettes changed";
  EXPECT_EQ(m.Read('C', "OTHER/KEEP.TXT"), "the user's own file\r\n");
  EXPECT_EQ(m.Read('C', "WP51/WP.EXE"), "WordPerfect\r\n");
  for (const auto& e : fs::directory_iterator(m.Medium('C'))) {
    const std::string n = e.path().filename().string();
    EXPECT_TRUE(n == "OTHER" || n == "WP51" || n == "ZELVANE" || n == "PFONTS" || n == "TEMP") << n;
  }
  // Settings written before the fault are whole: the record and its description lines.
  if (m.Exists('C', "ZELVANE/ZELVANE.SET")) {
    const std::string set = m.Read('C', "ZELVANE/ZELVANE.SET");
    ASSERT_EQ(set.size(), 1259u);
    EXPECT_EQ(set[0], 1);
    EXPECT_EQ(set.substr(7 + 31 * 4, 11), std::string("\x0a") + "C:\\ZELVANE");
  }
}

const std::string kInstalled = std::string(kDiskChanges) + kDevices + kClosing;

INSTANTIATE_TEST_SUITE_P(
    Cases, Faults,
    testing::Values(
        Case{"ProgramTrailerCannotBeOpened", {"--fault=open ZVSETUP.EXE 1 5"}, Fatal("Internal Error #1")},
        Case{"ProgramTrailerSeekFails", {"--fault=seek ZVSETUP.EXE 1 25"}, Fatal("Internal Error #2")},
        Case{"ProgramTrailerReadFails", {"--fault=read ZVSETUP.EXE 1 30"}, Fatal("Internal Error #3")},
        Case{"CatalogueCannotBeOpened", {"--fault=open ZELVANE.LOG 1 2"},
             std::string(kColours) + Fatal("Can not open  .log file A:ZELVANE")},
        Case{"CatalogueCannotBeRead", {"--fault=read ZELVANE.LOG 1 30"},
             std::string(kColours) + Fatal("Can not read  .log file")},
        Case{"MacroCannotBeWritten", {"--fault=create SELECTZV.WPM 1 5"},
             std::string(kStart) + Reported("Can not write SELECTZV.WPM") + kInstalled},
        Case{"SettingsCannotBeWritten", {"--fault=write ZELVANE.SET 1 29"},
             std::string(kStart) + Reported("Error writing configuration file") + kInstalled},
        // The 20th operation on drive A falls in the copy of the setup program (after its trailer
        // and the catalogue are read).
        Case{"DisketteTakenOutWhileTheSetupProgramIsCopied", {"--vanish=A=20"},
             std::string(kStart) + Reported("Error copying file A:ZVSETUP.EXE") +
                 "expect \"Cannot copy ZVSETUP.EXE\"\nEnter\n"},
        // The volume (354 blocks) is taken in one read, its bytes shown in place; a read that
        // fails is tried again block by block, so only a block that cannot be read ends the restore.
        Case{"VolumeReadFailsOnce", {"--fault=read ZELVANE.001 1 30"}, std::string(kStart) + kInstalled},
        Case{"VolumeBlockCannotBeRead", {"--fault=read ZELVANE.001 1 30", "--fault=read ZELVANE.001 2 30"},
             std::string(kStart) + Fatal("Read failed")},
        Case{"SecondVolumeBlockCannotBeRead",
             {"--fault=read ZELVANE.002 1 30", "--fault=read ZELVANE.002 2 23"},
             std::string(kStart) + "expect \"Insert disk 2 of ZELVANE in drive A\"\ndisk A 2\nSpace\n" +
                 Fatal("Read failed")},
        Case{"MemberCannotBeCreated", {"--fault=create ZV.EXE 1 5"},
             std::string(kStart) + Fatal("Cannot open file")},
        Case{"MemberWriteFails", {"--fault=write ZV.EXE 1 29"},
             std::string(kStart) + Fatal("Write failed: the disk may be full")},
        Case{"PatchedFileCannotBeOpened", {"--fault=open ZV.EXE 1 5"}, std::string(kStart) + Fatal("Patch failed")},
        Case{"PatchedFileSeekFails", {"--fault=seek ZV.EXE 1 25"}, std::string(kStart) + Fatal("Seek failed")}),
    [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// A configuration run from the product directory; the settings and the printer library are the
// fuzz targets' seeds (a settings file an installation wrote, the library of the test drivers).
class ConfigFaults : public testing::TestWithParam<Case> {};

TEST_P(ConfigFaults, KeepThePreviousSettings) {
  const Case& c = GetParam();
  const std::string fixtures = std::string(ZV_SOURCE_DIR) + "/tests/fuzz";
  e2e::HostMachine m;
  m.Drive('C');
  m.Current("C:\\");
  m.PutProgram('C', "ZELVANE/ZVSETUP.EXE", "zvsetup", 1, true);
  for (const char* d : {"WP51/WP.EXE", "PFONTS/.keep", "TEMP/.keep"}) m.Write('C', d, "");
  const std::string settings = e2e::ReadHostFile(fixtures + "/seeds_settings/zelvane1.set");
  ASSERT_EQ(settings.size(), 1259u);
  m.Write('C', "ZELVANE/ZELVANE.SET", settings);
  m.Write('C', "ZELVANE/PRT.LIB", e2e::ReadHostFile(fixtures + "/seeds_prtlib/prt.lib"));
  for (const std::string& o : c.options) m.Option(o);
  const auto before = Files(m.Medium('C'));

  e2e::Run r = m.Start("C:\\ZELVANE\\ZVSETUP.EXE", "", c.keys);
  EXPECT_EQ(r.exitCode, 0) << r.output << r.screen;
  EXPECT_EQ(m.Read('C', "ZELVANE/ZELVANE.SET"), settings);
  auto after = Files(m.Medium('C'));
  after.erase("WP51/SELECTZV.WPM");  // the macro is written before the settings
  EXPECT_TRUE(after == before) << "a file changed";
}

const char kLeave[] = "expect at 21 6 \"Save configuration file[Y/N]\"\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigFaults,
    testing::Values(
        Case{"SettingsCannotBeRead", {"--fault=read ZELVANE.SET 1 30"},
             Reported("Error reading configuration file") +
                 "expect \"Perform initial installation\"\nn\n"
                 "expect \"Error: Wrong install disk --- Press any key...\"\nEnter\n"},
        Case{"PrinterLibraryCannotBeOpened", {"--fault=open PRT.LIB 1 5"},
             "expect \"Error: Cannot read printer library --- Press any key...\"\nEnter\n"},
        Case{"PrinterLibraryCannotBeRead", {"--fault=read PRT.LIB 1 30"},
             "expect \"Error: Cannot read printer library --- Press any key...\"\nEnter\n"},
        Case{"SettingsCannotBeSaved", {"--fault=write ZELVANE.SET 1 29"},
             "expect at 8 6 \"Directories\"\nEsc\n" + std::string(kLeave) + "y\n" +
                 Reported("Error writing configuration file")},
        // An existing file that cannot be opened is not made anew: a write that then failed
        // would leave it empty.
        Case{"SettingsCannotBeOpenedToBeSaved",
             {"--fault=open ZELVANE.SET 2 21", "--fault=write ZELVANE.SET 1 29"},
             "expect at 8 6 \"Directories\"\nEsc\n" + std::string(kLeave) + "y\n" +
                 Reported("Error writing configuration file")}),
    [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
