// "Add fonts" from the main menu of an installed product, with the sample font diskettes: plain
// diskettes for WordPerfect 5.1 and 5.0, an archive diskette with items deselected or too big
// for the disk, a diskette without fonts, drive letters outside A to G, and "Replace all"
// holding for later diskettes.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace fs = std::filesystem;

namespace {

std::string Samples() { return std::string(ZV_BIN_DIR) + "/../samples"; }

// Configure puts this before a test's own keys and kLeaveMenu after them, so those keys start
// inside "Add fonts" and must end with the main menu back on the screen.
const char kOpenAddFonts[] = "expect \"Add fonts\"\na Enter\n";
const char kLeaveMenu[] =
    "expect \"Quit setup program\"\nEsc\nexpect \"Save configuration file[Y/N]\"\nn\n";
// The complete TOOLS.LOG of one auto-configuration, compared for equality, so a second run or
// another tool's line would fail the test. It holds for a 5.1 installation; /1 and C:\WP51 belong
// to that version.
const char kAutoConfigured[] =
    "ZVFONT.EXE /B C:\\PFONTS\\\nMAKEZV.EXE /I /1 /OC:\\WP51 C:\\PFONTS\\\n";

class AddFonts : public testing::Test {
 protected:
  // One installation (the demonstration set, WordPerfect 5.1) for the whole suite; each test
  // gets its own copy of drive C.
  static void SetUpTestSuite() {
    // Made here and not as a plain static object, so that TearDownTestSuite can destroy it, and
    // with it the temporary folder, as soon as the suite is done.
    installed_ = std::make_unique<e2e::HostMachine>();
    e2e::HostMachine& m = *installed_;
    m.Drive('A');
    fs::copy(Samples() + "/disks/demo", m.Medium('A'), fs::copy_options::recursive);
    m.Drive('C');
    fs::create_directories(m.Host('C', "WP51"));
    m.Current("A:");
    // The result is kept rather than checked here: SetUp asserts on it, so a failed installation
    // fails each test with the installer's output and screen.
    install_ = m.Start("A:ZVSETUP.EXE", "",
                       "Enter\nEnter\nEsc\nEnter\nEnter\nn\nEnter\n"
                       "expect \"This completes the initial installation of Zelvane.\"\nEnter\n");
  }
  static void TearDownTestSuite() { installed_.reset(); }

  // A fatal assertion here keeps the test body from running. The data files and the log are
  // removed after the copy because tests check that the wrong map file is absent and compare the
  // whole log, where lines left by the installation would show up.
  void SetUp() override {
    ASSERT_EQ(install_.exitCode, 0) << install_.output << install_.screen;
    ASSERT_TRUE(installed_->Exists('C', "ZELVANE/ZELVANE.SET"));
    m_.Drive('C');
    // Drive C is copied alone. Tests put their own diskettes in, and whatever they change on C
    // stays in their own copy.
    fs::copy(installed_->Medium('C'), m_.Medium('C'),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // The product's own copies of the font data files and the tools' record start afresh.
    for (const char* f : {"ZELVANE/MAPS50.DAT", "ZELVANE/MAPS51.DAT", "ZELVANE/ZVFONT.DEF",
                          "ZELVANE/FKINDS.DAT", "ZELVANE/TOOLS.LOG"})
      fs::remove(m_.Host('C', f));
    // The installation's session file lies outside the drive folder and is not copied, so the
    // starting directory has to be given as an option.
    m_.Current("C:\\ZELVANE");
  }

  // Drive has to come before Medium, because the folder names depend on the number of media: one
  // diskette goes to A, two go to A1 and A2. Media count from 1, hence k + 1.
  void Insert(char letter, const std::vector<std::string>& disks) {
    m_.Drive(letter, static_cast<int>(disks.size()));
    for (size_t k = 0; k < disks.size(); ++k)
      fs::copy(Samples() + "/disks/" + disks[k], m_.Medium(letter, static_cast<int>(k) + 1),
               fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }

  // The first byte of the settings holds the version as a number, not as a digit: 1 for 5.1, 2 for
  // 5.0. The other bytes go back unchanged, so the directories stay those of the 5.1 installation.
  // Call it before Configure, which starts the program that uses the file.
  void SetWpVersion(char version) {
    std::string set = m_.Read('C', "ZELVANE/ZELVANE.SET");
    set[0] = version;
    m_.Write('C', "ZELVANE/ZELVANE.SET", set);
  }

  // The test's keys must leave the program at the main menu. A scenario in which the program ends
  // by itself has to call Start directly, or the closing keys would wait for a menu that does not
  // come.
  e2e::Run Configure(const std::string& keys) {
    return m_.Start("C:\\ZELVANE\\ZVSETUP.EXE", "", std::string(kOpenAddFonts) + keys + kLeaveMenu);
  }

  // Reads the unpacked sample, the reference for what an archive diskette must restore. Plain
  // diskettes need no such reference, since their files can be compared directly on drive A.
  std::string Font(const std::string& disk, const std::string& name) {
    return e2e::ReadHostFile(Samples() + "/tree/" + disk + "/" + name);
  }

  static std::unique_ptr<e2e::HostMachine> installed_;
  static e2e::Run install_;
  e2e::HostMachine m_;
};

std::unique_ptr<e2e::HostMachine> AddFonts::installed_;
e2e::Run AddFonts::install_;

const char kPlainPass[] =
    "expect \"Installation drive:  A\"\nEnter\n"
    "expect \"Insert Font Install disk in drive A: and press a key\"\nSpace\n"
    "expect \"Install more fonts?[Y/N]\"\nn\n";

TEST_F(AddFonts, PlainDisketteForWordPerfect51) {
  Insert('A', {"fonts-plain"});
  e2e::Run r = Configure(kPlainPass);
  ASSERT_EQ(r.exitCode, 0) << r.output << r.screen;
  for (const char* f : {"ROMAN.IF3", "SWISS.IF3", "COURIER.IF3"})
    EXPECT_EQ(m_.Read('C', std::string("PFONTS/") + f), m_.Read('A', f)) << f;
  EXPECT_EQ(m_.Read('C', "ZELVANE/MAPS51.DAT"), m_.Read('A', "MAPS51.DAT"));
  // Means something only because SetUp removed both map files; a version must bring its own map
  // file and leave the other one out.
  EXPECT_FALSE(m_.Exists('C', "ZELVANE/MAPS50.DAT"));
  EXPECT_EQ(m_.Read('C', "ZELVANE/ZVFONT.DEF"), m_.Read('A', "ZVFONT.DEF"));
  EXPECT_EQ(m_.Read('C', "ZELVANE/FKINDS.DAT"), m_.Read('A', "FKINDS.DAT"));
  // The library tool, and no auto-configuration after a plain diskette.
  EXPECT_EQ(m_.Read('C', "ZELVANE/TOOLS.LOG"), "TFMLIB.EXE A C:\\ZELVANE\\TFM.LIB A:*\n");
}

TEST_F(AddFonts, PlainDisketteForWordPerfect50) {
  // With the version byte at 2 the same diskette and the same keys must deliver MAPS50.DAT instead
  // of MAPS51.DAT, while the fonts still go to PFONTS.
  SetWpVersion(2);
  Insert('A', {"fonts-plain"});
  e2e::Run r = Configure(kPlainPass);
  ASSERT_EQ(r.exitCode, 0) << r.output << r.screen;
  EXPECT_EQ(m_.Read('C', "ZELVANE/MAPS50.DAT"), m_.Read('A', "MAPS50.DAT"));
  EXPECT_FALSE(m_.Exists('C', "ZELVANE/MAPS51.DAT"));
  EXPECT_EQ(m_.Read('C', "PFONTS/ROMAN.IF3"), m_.Read('A', "ROMAN.IF3"));
}

TEST_F(AddFonts, DriveLettersOutsideAToGAreAskedAgain) {
  Insert('B', {"fonts-plain"});
  // The letter h is refused by showing the prompt again with H in it, so the second Del clears
  // that H before b is typed. Drive A is not mapped here, so the fonts can come from B alone.
  e2e::Run r = Configure(
      "Del \"h\" Enter\nexpect \"Installation drive:  H\"\n"
      "Del \"b\" Enter\n"
      "expect \"Insert Font Install disk in drive B: and press a key\"\nSpace\n"
      "expect \"Install more fonts?[Y/N]\"\nn\n");
  ASSERT_EQ(r.exitCode, 0) << r.output << r.screen;
  EXPECT_EQ(m_.Read('C', "PFONTS/SWISS.IF3"), m_.Read('B', "SWISS.IF3"));
  // The library tool always names drive A.
  EXPECT_EQ(m_.Read('C', "ZELVANE/TOOLS.LOG"), "TFMLIB.EXE A C:\\ZELVANE\\TFM.LIB A:*\n");
}

TEST_F(AddFonts, ArchiveDisketteInstallsOnlyTheSelectedItems) {
  Insert('A', {"fonts-archive"});
  // A star marks a selected item and Enter toggles it. Down goes from item 1 to item 2, Helvetica;
  // four more go to item 6, the font kinds. Both lose their star, the metrics between them keep
  // theirs, and Esc closes the list and starts the installation.
  e2e::Run r = Configure(
      "Enter\nSpace\n"
      "expect \"*  Times Roman 8-24 pt\"\n"
      "Down Enter\nDown*4 Enter\n"
      "expect \"   Helvetica 8-24 pt\"\nexpect \"   Font kinds of these fonts\"\n"
      "expect \"*  Font metrics for these fonts\"\nEsc\n"
      "expect \"Install more fonts?[Y/N]\"\nn\n");
  ASSERT_EQ(r.exitCode, 0) << r.output << r.screen;
  for (const char* f : {"TIMES.ZFN", "COURIER.ZFN", "SCRIPT.ZFN"})
    EXPECT_EQ(m_.Read('C', std::string("PFONTS/") + f), Font("fonts-archive", f)) << f;
  EXPECT_FALSE(m_.Exists('C', "PFONTS/HELV.ZFN"));
  // Metrics go to the program directory and not to PFONTS, so the deselected font kinds are looked
  // for there as well.
  EXPECT_EQ(m_.Read('C', "ZELVANE/PFONT1.TFM"), Font("fonts-archive", "PFONT1.TFM"));
  EXPECT_FALSE(m_.Exists('C', "ZELVANE/PFONT1.KND"));
  // "No" after an archive diskette runs the auto-configuration.
  EXPECT_EQ(m_.Read('C', "ZELVANE/TOOLS.LOG"), kAutoConfigured);
}

TEST_F(AddFonts, ArchiveDisketteTooBigForTheDiskEndsBeforeRestoring) {
  Insert('A', {"fonts-archive"});
  m_.Free('C', 25 * 4096);
  // All on drive C: 202000 bytes, the four fonts and the metrics (the last item's tag counts
  // nothing), less what is free.
  const int more = 202000 + 30000 + 26000 + 12000 + 9000 + 4000 - 25 * 4096;
  // Started without Configure, because the program ends after this error and never shows the menu
  // that kLeaveMenu expects. The sum is 283000 needed less 102400 free, so the message must name
  // 180600 bytes.
  e2e::Run r = m_.Start("C:\\ZELVANE\\ZVSETUP.EXE", "",
                        std::string(kOpenAddFonts) + "Enter\nSpace\nEsc\n"
                        "expect \"Error: You need " + std::to_string(more) +
                            " bytes more on drive C: --- Press any key...\"\nEnter\n");
  ASSERT_EQ(r.exitCode, 0) << r.output << r.screen;
  EXPECT_FALSE(m_.Exists('C', "PFONTS/TIMES.ZFN"));
}

TEST_F(AddFonts, CatalogueOfMoreThanAHundredItemsIsOfferedWhole) {
  // 105 items: the list scrolls to the last one, which the user deselects.
  m_.Drive('A');
  // The source folder lies beside the drive folders: the program under test does not see it as
  // part of a drive, and it goes away with the machine.
  const std::string src = m_.Root() + "/big";
  fs::create_directories(src);
  std::string manifest = "base PBIG\nvolume 360K\nmethod stored\ndir PFONTS\n";
  for (int i = 1; i <= 105; ++i) {
    char name[16];
    // File names are padded to three digits, F001.ZFN to F105.ZFN, while the item texts are not:
    // "Font number 1" to "Font number 105".
    std::snprintf(name, sizeof name, "F%03d.ZFN", i);
    std::FILE* f = std::fopen((src + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "font %d\n", i);
    std::fclose(f);
    manifest += std::string("file ") + name + " item \"Font number " + std::to_string(i) + "\"\n";
  }
  std::FILE* mf = std::fopen((src + "/set.txt").c_str(), "wb");
  ASSERT_NE(mf, nullptr);
  std::fputs(manifest.c_str(), mf);
  std::fclose(mf);
  // The pack is written straight into the folder of drive A, which makes that folder the diskette.
  // The quotes keep the paths whole in the shell.
  const std::string pack = e2e::BinPath("zvpack") + " build '" + src + "/set.txt' -q -o '" +
                           m_.Medium('A') + "'";
  ASSERT_EQ(std::system(pack.c_str()), 0) << pack;

  // The blank after "Font number 1" keeps the text from matching 10 or 100. Sixteen PgDn must
  // bring the cursor to the last item, since the Enter that follows has to take the star from
  // number 105.
  e2e::Run r = Configure(
      "Enter\nSpace\nexpect \"*  Font number 1 \"\n"
      "PgDn*16\nexpect \"*  Font number 105\"\nEnter\nexpect \"   Font number 105\"\nEsc\n"
      "expect \"Install more fonts?[Y/N]\"\nn\n");
  ASSERT_EQ(r.exitCode, 0) << r.output << r.screen;
  EXPECT_EQ(m_.Read('C', "PFONTS/F001.ZFN"), "font 1\n");
  // Number 104 lies beyond the hundredth item and right before the deselected one, so it shows
  // that the upper end of the list is installed and that just its last item is left out.
  EXPECT_EQ(m_.Read('C', "PFONTS/F104.ZFN"), "font 104\n");
  EXPECT_FALSE(m_.Exists('C', "PFONTS/F105.ZFN"));
}

TEST_F(AddFonts, EmptyCatalogueOffersNoListAndInstallsNothing) {
  m_.Drive('A');
  const std::string src = m_.Root() + "/empty";
  fs::create_directories(src);
  std::FILE* f = std::fopen((src + "/ORPHAN.ZFN").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("no item names me\n", f);
  std::fclose(f);
  f = std::fopen((src + "/set.txt").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // The file line has no item text, unlike the manifest of the large catalogue, so no entry of a
  // list stands for ORPHAN.ZFN.
  std::fputs("base P0\nvolume 360K\ndir PFONTS\nfile ORPHAN.ZFN\n", f);
  std::fclose(f);
  const std::string pack = e2e::BinPath("zvpack") + " build '" + src + "/set.txt' -q -o '" +
                           m_.Medium('A') + "'";
  ASSERT_EQ(std::system(pack.c_str()), 0) << pack;
  // The catalogue begins with a 16-bit item count, so two zero bytes mean none. This must follow
  // the pack run, which writes into the same folder.
  m_.Write('A', "P0.LOG", std::string(2, '\0'));  // a catalogue of no items

  // There is no Esc between the Space and the next question, because no list opens that would have
  // to be closed.
  e2e::Run r = Configure("Enter\nSpace\nexpect \"Install more fonts?[Y/N]\"\nn\n");
  ASSERT_EQ(r.exitCode, 0) << r.output << r.screen;
  EXPECT_FALSE(m_.Exists('C', "PFONTS/ORPHAN.ZFN"));
  EXPECT_EQ(m_.Read('C', "ZELVANE/TOOLS.LOG"), kAutoConfigured);
}

TEST_F(AddFonts, DisketteWithoutFontsGoesBackToTheDrivePrompt) {
  Insert('A', {"no-fonts"});
  e2e::Run r = Configure(
      "Enter\nSpace\n"
      "expect \"This diskette contains no fonts! --- Press a key...(^X aborts)\"\nEnter\n"
      "expect \"Installation drive:  A\"\nEsc\n");
  ASSERT_EQ(r.exitCode, 0) << r.output << r.screen;
  // Esc at the drive prompt runs the auto-configuration.
  EXPECT_EQ(m_.Read('C', "ZELVANE/TOOLS.LOG"), kAutoConfigured);
}

TEST_F(AddFonts, ReplaceAllHoldsForLaterDiskettes) {
  Insert('A', {"fonts-archive", "fonts-archive2"});
  // Three passes: the first installs, the second meets its own files and answers r, the third
  // changes to medium 2 and must reach the next question without being asked. Backslashes are
  // doubled once for C++ and once for the key script, so four here stand for one on the screen.
  e2e::Run r = Configure(
      "Enter\nSpace\nexpect \"*  Times Roman 8-24 pt\"\nEsc\n"
      "expect \"Install more fonts?[Y/N]\"\ny\n"
      // The same diskette again: its first file exists.
      "Enter\nSpace\nEsc\n"
      "expect \"Overwrite C:\\\\PFONTS\\\\TIMES.ZFN ? [Y/N/Replace all]\"\nr\n"
      "expect \"Install more fonts?[Y/N]\"\ny\n"
      // The second diskette shares TIMES.ZFN: no question any more.
      "disk A 2\nEnter\nSpace\nexpect \"*  Times Roman 8-24 pt (update)\"\nEsc\n"
      "expect \"Install more fonts?[Y/N]\"\nn\n");
  ASSERT_EQ(r.exitCode, 0) << r.output << r.screen;
  EXPECT_EQ(m_.Read('C', "PFONTS/GOTHIC.ZFN"), Font("fonts-archive2", "GOTHIC.ZFN"));
  // Both diskettes carry TIMES.ZFN, so finding the second one's bytes proves that the file was
  // replaced and not silently skipped.
  EXPECT_EQ(m_.Read('C', "PFONTS/TIMES.ZFN"), Font("fonts-archive2", "TIMES.ZFN"));
  // Three passes leave a single auto-configuration in the log: it runs at the final n, not after
  // each diskette.
  EXPECT_EQ(m_.Read('C', "ZELVANE/TOOLS.LOG"), kAutoConfigured);
}

}  // namespace
