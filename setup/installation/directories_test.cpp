// The directory checks, the directory field and screen, the catalogue and the free-space check.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/dos/dos.h"
#include "platform/kit/kit.h"
#include "setup/installation/installation.h"
#include "tests/support/setup_machine.h"

namespace zv {
namespace {

using Directories = zvtest::SetupMachine;

// Drives count from 1 here, so 3 is C. The result has neither drive nor leading backslash.
std::string CurDir(uint8_t drive1) {
  std::string d;
  dos::GetCurDir(drive1, &d);
  return d;
}

TEST_F(Directories, CheckDirectoryResults) {
  Boot("");
  MakeDir("C/WP51");
  MakeDir("C/WORK");
  // A current directory other than the root lets the loop below see whether each check, passed or
  // failed, puts it back.
  ASSERT_EQ(dos::ChDir("C:\\WORK"), dos::kOk);
  struct Case {
    const char* path;
    bool mustExist;
    int result;
  } cases[] = {
      {"", false, 1},           {"C", true, 1},
      {"\\WP51", true, 1},      {"c:\\WP51", true, 1},  // the editor gives capitals only
      {"1:\\WP51", false, 1},   {"Q:\\WP51", true, 2},
      {"Q:\\NEW", false, 2},    {"C:\\WP51", true, 0},
      {"C:\\NOPE", true, 3},    {"C:\\NEW", false, 0},
      {"C:\\WP51", false, 0},   {"C:\\NOPE\\SUB", false, 4},
      {"D:\\", true, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckDirectory(c.path, c.mustExist), c.result) << c.path;
    EXPECT_EQ(CurDir(3), "WORK") << "current directory of C after " << c.path;
  }
  EXPECT_FALSE(Exists("C/NEW")) << "a directory that may be created is not left behind";
}

TEST_F(Directories, FieldAppendsBackslashToDriveAndRetriesUntilValid) {
  MakeDir("C/WP51");
  // Three refused paths, one for each kind of message, keep the same field open. Esc does not
  // leave it either: the last refused path is still there. The final "d:" is taken as a capital
  // and completed to the root.
  Boot(R"K(Ctrl-Y "\WP51" Enter
expect "Bad directory name: must include drive --- Press a key...(^X aborts)"
Space
Ctrl-Y "Q:\WP" Enter
expect "Bad drive number: does not exist"
Space
Ctrl-Y "C:\NOPE" Enter
expect "Bad directory: does not exist"
Space
Esc
expect "WordPerfect program  C:\NOPE"
Ctrl-Y "d:" Enter
)K");
  std::string path = "C:\\WP51";
  EXPECT_TRUE(EditDirectoryField(7, 10, "WordPerfect program ", path, 40, true));
  EXPECT_EQ(path, "D:\\");
  EXPECT_EQ(kit::WindowCount(), 0) << "the field's box is closed";
}

TEST_F(Directories, FieldRefusesDirectoryThatCannotBeCreated) {
  // C:\A does not exist, so C:\A\B cannot be made in one step. C:\ZV can, and the trial directory
  // must be gone again afterwards.
  Boot(R"K(Ctrl-Y "C:\A\B" Enter
expect "Bad directory: cannot create"
Space
Ctrl-Y "C:\ZV" Enter
)K");
  std::string path = "C:\\ZELVANE";
  EXPECT_TRUE(EditDirectoryField(7, 14, "Zelvane program     ", path, 40, false));
  EXPECT_EQ(path, "C:\\ZV");
  EXPECT_FALSE(Exists("C/ZV"));
}

// The menu from the main menu: the program directory's followers, the 30-character cut, and
// leaving with invalid directories.
TEST_F(Directories, MenuEditsFollowAndCut) {
  MakeDir("C/WP51");
  MakeDir("C/MAC");
  MakeDir("D/WP");
  // The parent must exist, as the check creates only the last part of the path.
  MakeDir("C/LONGNAME/SUBDIR12");
  // Drivers starts equal to the program directory and follows it to D:\WP; macros and files were
  // set apart and stay. The first Esc is refused because C:\GONE does not exist, and the menu
  // comes back for its correction.
  Boot(R"K(expect "WordPerfect program  [C:\WP51]"
Enter Ctrl-Y "D:\WP" Enter
expect "WordPerfect drivers  [D:\WP]"
expect "WordPerfect macros   [C:\MAC]"
expect "WordPerfect files    [C:\GONE]"
Down*4 Enter Ctrl-Y "D:\ZELVANE" Enter
Down*6 Enter Ctrl-Y "C:\LONGNAME\SUBDIR12\TEMPDIR1.XYZ" Enter
Esc
expect "WordPerfect files    directory not set --- Press a key...(^X aborts)"
Space
Down*3 Enter Ctrl-Y "C:\MAC" Enter
Esc
)K");
  DefaultDirs();
  SetDir(3, "C:\\MAC");
  SetDir(4, "C:\\GONE");
  DirectoriesMenu(false);
  EXPECT_EQ(Dir(1), "D:\\WP");
  EXPECT_EQ(Dir(2), "D:\\WP") << "a WordPerfect directory that was the program directory follows it";
  EXPECT_EQ(Dir(3), "C:\\MAC");
  EXPECT_EQ(Dir(4), "C:\\MAC");
  EXPECT_EQ(Dir(5), "D:\\ZELVANE");
  EXPECT_EQ(Dir(6), "C:\\PFONTS") << "outside the first installation nothing follows the program";
  // The path typed has 33 characters and is stored as its first 30, which drops "XYZ".
  EXPECT_EQ(Dir(7), "C:\\LONGNAME\\SUBDIR12\\TEMPDIR1.");
  EXPECT_FALSE(Exists("D/ZELVANE"));
  EXPECT_EQ(kit::WindowCount(), 0);
}

// Builds the bytes of a catalogue file. `count` replaces only the number in the header, so a file
// can promise more entries than it holds; -1 writes the true number.
std::vector<uint8_t> Catalog(const std::vector<std::tuple<std::string, std::string, int32_t>>& es,
                             int count = -1) {
  const size_t n = count < 0 ? es.size() : static_cast<size_t>(count);
  std::vector<uint8_t> b{static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>(n >> 8)};
  for (const auto& [tag, desc, size] : es) {
    uint8_t e[124] = {};
    e[0] = static_cast<uint8_t>(tag.size());
    std::memcpy(e + 1, tag.data(), tag.size());
    std::memset(e + 1 + tag.size(), 'x', 78 - tag.size());  // behind the text: not significant
    e[79] = static_cast<uint8_t>(desc.size());
    std::memcpy(e + 80, desc.data(), desc.size());
    const auto u = static_cast<uint32_t>(size);
    for (int k = 0; k < 4; ++k) e[120 + k] = static_cast<uint8_t>(u >> (8 * k));
    b.insert(b.end(), e, e + 124);
  }
  return b;
}

TEST_F(Directories, LoadCatalogReadsEntriesAndReplacesTheTable) {
  // The negative size shows that all four bytes are read and taken as signed; the empty
  // description shows that a length of 0 is accepted.
  WriteFile("C/SET.LOG", Catalog({{"PFONTS", "Roman fonts", 300000}, {"ZELVANE", "", -5}}));
  WriteFile("C/EMPTY.LOG", Catalog({}));
  Boot("");
  LoadCatalog("C:SET");
  ASSERT_EQ(zv::Setup.Catalog.size(), 2u);
  EXPECT_EQ(zv::Setup.Catalog[0].Tag.Text(), "PFONTS");
  EXPECT_EQ(zv::Setup.Catalog[0].Description.Text(), "Roman fonts");
  EXPECT_EQ(zv::Setup.Catalog[0].Size, 300000);
  EXPECT_EQ(zv::Setup.Catalog[1].Tag.Text(), "ZELVANE");
  EXPECT_EQ(zv::Setup.Catalog[1].Size, -5);
  LoadCatalog("C:EMPTY");
  EXPECT_TRUE(zv::Setup.Catalog.empty());
}

// A catalogue that ends before its count: what is there is read, the rest of the table is zero.
TEST_F(Directories, ShortCatalogueIsZeroFilled) {
  auto full = Catalog({{"PFONTS", "Roman fonts", 1000}, {"ZELVANE", "Program", 2000}});
  // The ten bytes lost are the four of the size and the last six of the description field.
  // "Program" fills only its first seven, so the text survives.
  std::vector<uint8_t> cut(full.begin(), full.end() - 10);  // the second entry loses its size
  std::vector<uint8_t> one = Catalog({{"PFONTS", "Swiss", 7}}, 3);
  WriteFile("C/CUT.LOG", cut);
  WriteFile("C/ONE.LOG", one);
  // 528 is the largest count accepted, and with no entries behind it the whole table comes out
  // zero.
  WriteFile("C/HEAD.LOG", Catalog({}, 528));
  Boot("");
  LoadCatalog("C:CUT");
  ASSERT_EQ(zv::Setup.Catalog.size(), 2u);
  EXPECT_EQ(zv::Setup.Catalog[0].Size, 1000);
  EXPECT_EQ(zv::Setup.Catalog[1].Tag.Text(), "ZELVANE");
  EXPECT_EQ(zv::Setup.Catalog[1].Description.Text(), "Program");
  EXPECT_EQ(zv::Setup.Catalog[1].Size, 0);
  LoadCatalog("C:ONE");
  ASSERT_EQ(zv::Setup.Catalog.size(), 3u);
  EXPECT_EQ(zv::Setup.Catalog[0].Description.Text(), "Swiss");
  for (size_t k : {1u, 2u}) {
    EXPECT_EQ(zv::Setup.Catalog[k].Tag.Text(), "") << k;
    EXPECT_EQ(zv::Setup.Catalog[k].Description.Text(), "") << k;
    EXPECT_EQ(zv::Setup.Catalog[k].Size, 0) << k;
  }
  LoadCatalog("C:HEAD");
  EXPECT_EQ(zv::Setup.Catalog.size(), 528u);
  EXPECT_EQ(kit::WindowCount(), 0) << "nothing is reported";
}

// Every bad catalogue ends the installation with the fatal box, never with a crash.
TEST_F(Directories, BadCataloguesAreFatal) {
  std::vector<uint8_t> tooMany = Catalog({}, 529);
  // The file is as long as its count demands, so the count alone is the reason for refusing it.
  tooMany.resize(2 + 529 * 124);
  std::vector<uint8_t> huge = Catalog({}, 65535);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* message;
  } cases[] = {
      {"missing", {}, "Can not open  .log file C:SET"},
      {"one byte", {1}, "Can not read  .log file"},
      {"empty", {}, "Can not read  .log file"},
      {"529 entries", tooMany, "Can not read  .log file"},
      {"65535 entries", huge, "Can not read  .log file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    std::filesystem::remove(Host("C/SET.LOG"), ec);
    // The missing and the empty file have the same bytes in the table; the name decides whether a
    // file is written at all.
    if (std::string(c.name) != "missing") WriteFile("C/SET.LOG", c.bytes);
    // A fatal error ends the process, so each case runs in a child. The expected exit code 0 is
    // that of the fatal box, and the script checks its text.
    EXPECT_EXIT(
        zvtest::Do([&] {
          Boot(std::string("expect \"") + c.message +
               "\"\nexpect \"This is a fatal error. Installation aborted.\"\nSpace\n");
          LoadCatalog("C:SET");
        }),
        ::testing::ExitedWithCode(0), "");
  }
}

TEST_F(Directories, EnsureDirectory) {
  MakeDir("C/WORK");
  Boot("");
  EnsureDirectory("C:\\ZELVANE");
  // DOS answers that the name is taken, which EnsureDirectory accepts.
  EnsureDirectory("C:\\ZELVANE");  // an existing directory is accepted
  EXPECT_TRUE(std::filesystem::is_directory(Host("C/ZELVANE")));
  zv::Setup.StartDir = "C:\\WORK";
  ASSERT_EQ(dos::ChDir("C:\\ZELVANE"), dos::kOk);
  EXPECT_EXIT(
      zvtest::Do([&] {
        Boot("expect \"Cannot create directory D:\\A\\B\"\nSpace\n");
        zv::Setup.StartDir = "C:\\WORK";
        dos::ChDir("C:\\ZELVANE");
        dos::SetCurrentDrive(3);
        // The parent D:\A is missing. That is a different error from a name already taken, so it
        // ends the installation.
        EnsureDirectory("D:\\A\\B");
      }),
      ::testing::ExitedWithCode(0), "");
}

// Start and current directory lie on different drives, so both the drive and the directory have to
// be restored.
TEST_F(Directories, AbortInstallationReturnsToStartDirectory) {
  MakeDir("D/WORK");
  MakeDir("C/ZELVANE");
  EXPECT_EXIT(
      zvtest::Do([&] {
        Boot("Space\n");
        zv::Setup.StartDir = "D:\\WORK";
        dos::ChDir("C:\\ZELVANE");
        AbortInstallation("ZVFONT failed");
      }),
      ::testing::ExitedWithCode(0), "");
  // The machine the child left is in its session file.
  std::ifstream f(root_ / "session");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_NE(s.find("current = D"), std::string::npos) << s;
  EXPECT_NE(s.find("cwd.D = \\WORK"), std::string::npos) << s;
}

// All seven directories on drive C need 202000 bytes plus the catalogue's sums.
TEST_F(Directories, FreeSpaceBoundary) {
  // The check compares with "less than", so exactly 207000 free bytes pass and one byte fewer is
  // reported as 1 missing.
  const int32_t need[8] = {0, 50000, 100000, 2000, 50000, 1000, 4000, 0};  // 207000 in all
  struct Case {
    const char* free;
    const char* message;  // empty: the check passes
  } cases[] = {
      {"207000", ""},
      {"206999", "Error: You need 1 bytes more on drive C: --- Press any key..."},
      {"0", "Error: You need 207000 bytes more on drive C: --- Press any key..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.free);
    EXPECT_EXIT(
        zvtest::Do([&] {
          Boot(*c.message ? std::string("expect \"") + c.message + "\"\nSpace\n" : "",
               std::string("free.C = ") + c.free + "\n");
          DefaultDirs();
          CheckFreeSpace(need);
          // Reached only if the check returns; code 42 tells that apart from the 0 of a halt.
          kit::Exit(42);
        }),
        ::testing::ExitedWithCode(*c.message ? 0 : 42), "");
  }
}

TEST_F(Directories, FreeSpaceOfMissingDriveAndDrivesInOrder) {
  // C needs 50000 + 100000 + 2000 + 50000 = 202000 and D needs 7, both exactly what is free, so
  // the check gets as far as Q. There 10 - (-1) gives 11.
  const int32_t need[8] = {0, 50000, 100000, 2000, 50000, 0, 7, 10};
  // Drive D has room, Q does not exist: its need plus one byte is asked for.
  EXPECT_EXIT(
      zvtest::Do([&] {
        Boot("expect \"You need 11 bytes more on drive Q:\"\nSpace\n",
             "free.C = 202000\nfree.D = 7\n");
        DefaultDirs();
        SetDir(6, "D:\\PFONTS");
        SetDir(7, "Q:\\TEMP");
        CheckFreeSpace(need);
      }),
      ::testing::ExitedWithCode(0), "");
  // Only the first drive that falls short is reported.
  EXPECT_EXIT(
      zvtest::Do([&] {
        // Both drives fall short: D needs 6 and has 5, C needs 5 and has 0. D holds directory 1,
        // so it is checked first and the halt comes before C is looked at.
        Boot("expect \"You need 1 bytes more on drive D:\"\nSpace\n", "free.C = 0\nfree.D = 5\n");
        DefaultDirs();
        SetDir(1, "D:\\WP");
        SetDir(2, "D:\\WP");
        SetDir(3, "D:\\WP");
        SetDir(4, "D:\\WP");
        SetDir(5, "D:\\ZELVANE");
        SetDir(6, "D:\\PFONTS");
        SetDir(7, "C:\\TEMP");
        const int32_t small[8] = {0, 1, 1, 1, 1, 1, 1, 5};
        CheckFreeSpace(small);
      }),
      ::testing::ExitedWithCode(0), "");
}

// The first installation: the install disk, the catalogue's sums, the version question, the
// product directory's followers, and the free-space check at the end.
TEST_F(Directories, FirstInstallation) {
  MakeDir("C/WP51");
  WriteFile("D/ZELVANE.003", {0});
  WriteFile("D/ZELVANE.LOG", Catalog({{"ZELVANE", "program", 1000},
                                      {"PFONTS", "fonts", 5000},
                                      {"PLYX", "other", 99999},
                                      {"PFONTS", "more fonts", 1}}));
  // Needs: C 50000 + 100000 + 2000 + 50000 (the WordPerfect directories); D 1000 + 5001.
  EXPECT_EXIT(
      zvtest::Do([&] {
        // Esc leaves the version unanswered and the question returns. The first Space moves from
        // 5.1 to 5.0 and the second back to 5.1, whose directory exists. Moving the program to D
        // takes fonts and temporary files along, so D needs 6001 bytes and has 6000.
        Boot(R"K(expect "WordPerfect Version: 5.1"
Esc
Space
expect "WordPerfect Version: 5.0"
Space Enter
expect "Zelvane program      [C:\ZELVANE]"
Down*4 Enter Ctrl-Y "D:\ZELVANE" Enter
expect "Zelvane fonts        [D:\PFONTS]"
expect "Temporary files      [D:\TEMP]"
Esc
expect "You need 1 bytes more on drive D:"
Space
)K",
             "free.C = 202000\nfree.D = 6000\n");
        zv::Setup.ProgramPath = "D:\\ZVSETUP.EXE";
        DirectoriesMenu(true);
      }),
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Directories, FirstInstallationSetsVersionDefaultsAndPassesCheck) {
  MakeDir("C/WP50");
  WriteFile("D/ZIRIVA.002", {0});
  WriteFile("D/ZIRIVA.LOG", Catalog({{"PFONTS", "fonts", 1000}}));
  // One Space moves the choice from 5.1 to 5.0. The free space is exactly 202000 for the
  // WordPerfect directories plus the 1000 of the catalogue, so the check passes and the test can
  // run in its own process.
  Boot("Space Enter\nEsc\n", "free.C = 203000\n");
  zv::Setup.ProgramPath = "D:\\ZVSETUP.EXE";
  DirectoriesMenu(true);
  EXPECT_EQ(zv::Setup.ArchiveBase, "ZIRIVA");
  EXPECT_EQ(zv::Setup.Config.WpVersion, 2);
  EXPECT_EQ(Dir(1), "C:\\WP50");
  EXPECT_EQ(Dir(5), "C:\\ZELVANE");
  EXPECT_EQ(zv::Setup.RequiredBytes[6], 1000);
  EXPECT_FALSE(Exists("C/ZELVANE"));
}

TEST_F(Directories, WrongInstallDisk) {
  // The catalogue alone does not make an install disk: a volume file of one of the two sets has to
  // be there.
  WriteFile("D/ZELVANE.LOG", Catalog({}));
  // The first program has a drive but no volume file on it; the second has no drive to look at and
  // is refused before any file is opened.
  for (const char* program : {"D:\\ZVSETUP.EXE", "ZVSETUP.EXE"}) {
    SCOPED_TRACE(program);
    EXPECT_EXIT(
        zvtest::Do([&] {
          Boot("expect \"Error: Wrong install disk --- Press any key...\"\nSpace\n");
          zv::Setup.ProgramPath = program;
          DirectoriesMenu(true);
        }),
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace zv
