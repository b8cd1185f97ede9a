// The directories screen of the real setup program: edits and their checks from the main menu,
// saved into "ZELVANE.SET"; the first-installation screen's free-space check.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/product.h"
#include "tests/e2e/harness.h"

namespace {

using zv::e2etest::DefaultDirs;
using zv::e2etest::Dirs;
using zv::e2etest::SavedDir;

struct DirScenario {
  const char* name;
  std::vector<std::pair<int, std::string>> initial;  // changes to the default directories
  const char* keys;                                  // on the directories screen, up to leaving it
  std::vector<std::pair<int, std::string>> saved;    // changes expected in the saved file
  const char* notCreated = nullptr;                  // a folder of drive C that must not exist
};

TEST(DirectoriesScreen, EditsAreCheckedAndSaved) {
  const DirScenario scenarios[] = {
      {"drive only", {}, R"K(Down*6 Enter Ctrl-Y "d:" Enter
Esc
)K",
       {{7, "D:\\"}}},
      {"no drive, missing drive", {}, R"K(Down*5 Enter Ctrl-Y "Q:\FONTS" Enter
expect "Bad drive number: does not exist --- Press a key...(^X aborts)"
Space
Ctrl-Y "\FONTS" Enter
expect "Bad directory name: must include drive"
Space
Ctrl-Y "C:\FONTS" Enter
Esc
)K",
       {{6, "C:\\FONTS"}}, "FONTS"},
      {"must exist, Esc stays in the field", {}, R"K(Down*2 Enter Ctrl-Y "C:\NOPE" Enter
expect "Bad directory: does not exist"
Space Esc
expect "WordPerfect macros   C:\NOPE"
Ctrl-Y "C:\MAC" Enter
Esc
)K",
       {{3, "C:\\MAC"}}, "NOPE"},
      {"WordPerfect directories follow the program directory", {{3, "C:\\MAC"}},
       R"K(Enter Ctrl-Y "D:\WP" Enter
expect "WordPerfect files    [D:\WP]"
Esc
)K",
       {{1, "D:\\WP"}, {2, "D:\\WP"}, {3, "C:\\MAC"}, {4, "D:\\WP"}}},
      {"cut to 30 characters", {}, R"K(Down*6 Enter Ctrl-Y "C:\LONGNAME\SUBDIR12\TEMPDIR1.XYZ" Enter
Esc
)K",
       {{7, "C:\\LONGNAME\\SUBDIR12\\TEMPDIR1."}}, "LONGNAME/SUBDIR12/TEMPDIR1.XYZ"},
      {"leaving with an invalid directory", {{2, "C:\\GONE"}}, R"K(Esc
expect "WordPerfect drivers  directory not set --- Press a key...(^X aborts)"
Space
Down Enter Ctrl-Y "C:\WP51" Enter
Esc
)K",
       {{2, "C:\\WP51"}}},
  };
  for (const DirScenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    e2e::HostMachine m;
    Dirs dirs = DefaultDirs();
    for (const auto& [i, d] : s.initial) dirs[i] = d;
    zv::e2etest::InstallProduct(m, dirs);
    for (const char* d : {"MAC", "LONGNAME/SUBDIR12"})
      std::filesystem::create_directories(m.Host('C', d));
    std::filesystem::create_directories(m.Host('D', "WP"));
    const std::string keys = std::string("expect \"Quit setup program\"\nEnter\n") + s.keys +
                             "expect \"Quit setup program\"\nEsc\n"
                             "expect \"Save configuration file[Y/N]\"\ny\n";
    e2e::Run r = m.Start("C:\\ZELVANE\\ZVSETUP.EXE", "", keys, 30);
    ASSERT_EQ(r.exitCode, 0) << r.output << r.screen;
    Dirs want = DefaultDirs();
    for (const auto& [i, d] : s.initial) want[i] = d;
    for (const auto& [i, d] : s.saved) want[i] = d;
    const std::string saved = m.Read('C', "ZELVANE/ZELVANE.SET");
    EXPECT_EQ(saved.size(), 1259u);
    for (int i = 1; i <= 7; ++i) EXPECT_EQ(SavedDir(saved, i), want[i]) << "directory " << i;
    if (s.notCreated) {
      EXPECT_FALSE(std::filesystem::exists(m.Host('C', s.notCreated)));
    }
  }
}

// A missing settings file, "N" to the initial installation: the first-installation screen finds
// the set in the program's directory, adds the catalogue's sums and checks every drive.
TEST(DirectoriesScreen, FirstInstallationFreeSpace) {
  struct Case {
    const char* name;
    int64_t freeC, freeD;
    const char* keys;     // on the directories screen, up to leaving it
    const char* message;  // the end, or nullptr when the check passes
  } cases[] = {
      {"exactly enough", 205000, 0, "Esc\n", nullptr},
      {"one byte short", 204999, 0, "Esc\n",
       "Error: You need 1 bytes more on drive C: --- Press any key..."},
      // The product directory moves to D with its fonts and temporary directories; C keeps the
      // WordPerfect directories' 202000 bytes and D is short of its 3000.
      {"second drive short", 202000, 2500,
       "Down*4 Enter Ctrl-Y \"D:\\\\ZELVANE\" Enter\n"
       "expect \"Zelvane fonts        [D:\\\\PFONTS]\"\nEsc\n",
       "You need 500 bytes more on drive D:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::HostMachine m;
    zv::e2etest::InstallProduct(m, DefaultDirs(), false);
    m.Write('C', "ZELVANE/ZELVANE.003", "volume");
    std::string log(2 + 2 * 124, '\0');
    log[0] = 2;
    const std::pair<std::string, int32_t> entries[2] = {{"ZELVANE", 1000}, {"PFONTS", 2000}};
    for (size_t k = 0; k < 2; ++k) {
      const size_t at = 2 + 124 * k;
      log[at] = static_cast<char>(entries[k].first.size());
      log.replace(at + 1, entries[k].first.size(), entries[k].first);
      for (int b = 0; b < 4; ++b)
        log[at + 120 + b] = static_cast<char>((entries[k].second >> (8 * b)) & 0xFF);
    }
    m.Write('C', "ZELVANE/ZELVANE.LOG", log);
    m.Free('C', c.freeC);
    m.Free('D', c.freeD);
    std::string keys = R"K(expect "Error reading configuration file"
Space
expect "Perform initial installation[Y/N]"
n
expect "WordPerfect Version: 5.1"
Enter
)K";
    keys += c.keys;
    if (c.message) {
      keys += std::string("expect \"") + c.message + "\"\nSpace\n";
    } else {
      keys += "expect \"Quit setup program\"\nEsc\nn\n";
    }
    e2e::Run r = m.Start("C:\\ZELVANE\\ZVSETUP.EXE", "", keys, 30);
    EXPECT_EQ(r.exitCode, 0) << r.output << r.screen;
    EXPECT_FALSE(m.Exists('C', "ZELVANE/ZELVANE.SET"));
  }
}

}  // namespace
