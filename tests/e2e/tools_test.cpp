// The product's tools and hot key from the real setup program's main menu: "Customize fonts"
// with the tools' command lines and every way a tool can end, and "Hotkey" on "zv.exe".
#include <gtest/gtest.h>

#include "tests/e2e/product.h"
#include "tests/e2e/harness.h"

namespace {

using zv::e2etest::DefaultDirs;

// Each case steers the tools through a file placed in ZELVANE before the run, then checks the exit
// code, the command lines left in TOOLS.LOG and that SELECTZV.WPM was not written.
TEST(ProductTools, CustomizeFonts) {
  struct Case {
    const char* name;
    // Null leaves the installed tools as they are; a leading '-' names a file in ZELVANE to delete
    // instead, so "-ZVFONT.EXE" makes that tool missing.
    const char* rcFile;  // "ZVFONT.RC=195": how a tool ends
    const char* keys;    // from "Customize fonts" on
    // One line per tool that ran, in order, so a second tool started after the first one failed
    // would show up here.
    const char* log;     // TOOLS.LOG afterwards
    bool backInMenu;     // the run goes on to the main menu
  } cases[] = {
      {"both tools", nullptr,
       "expect \"Make WordPerfect .PRS file?[Y/N]\"\ny\n",
       "ZVFONT.EXE C:\\PFONTS\\\nMAKEZV.EXE /I /1 /OC:\\WP51 C:\\PFONTS\\\n", true},
      {"no .PRS file", nullptr, "n\n", "ZVFONT.EXE C:\\PFONTS\\\n", true},
      {"font tool reports its failure", "ZVFONT.RC=195",
       "expect not \"Operation failed\"\nexpect \"ZVFONT failed\"\n"
       "expect \"This is a fatal error. Installation aborted.\"\nSpace\n",
       "ZVFONT.EXE C:\\PFONTS\\\n", false},
      {"printer-resource tool ended by Ctrl-C", "MAKEZV.RC=INT",
       "y\nexpect \"Operation failed --- Press a key...(^X aborts)\"\nSpace\n"
       "expect \"MAKEZV failed\"\nSpace\n",
       "ZVFONT.EXE C:\\PFONTS\\\nMAKEZV.EXE /I /1 /OC:\\WP51 C:\\PFONTS\\\n", false},
      {"font tool missing", "-ZVFONT.EXE",
       "expect \"Operation failed\"\nSpace\nexpect \"ZVFONT failed\"\nSpace\n", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::HostMachine m;
    zv::e2etest::InstallProduct(m, DefaultDirs());
    if (c.rcFile && c.rcFile[0] == '-') {
      std::filesystem::remove(m.Host('C', std::string("ZELVANE/") + (c.rcFile + 1)));
    } else if (c.rcFile) {
      const std::string rc = c.rcFile;
      // The text before '=' is the file name and the rest its content: "ZVFONT.RC=195" writes
      // ZELVANE/ZVFONT.RC holding "195" and a newline.
      m.Write('C', "ZELVANE/" + rc.substr(0, rc.find('=')), rc.substr(rc.find('=') + 1) + "\n");
    }
    std::string keys = std::string("c Enter\n") + c.keys;
    // Only a run that returns to the menu needs keys to leave it; in the other cases the failure
    // itself ends the program.
    if (c.backInMenu) keys += "expect \"Quit setup program\"\nEsc\nn\n";
    e2e::Run r = m.Start("C:\\ZELVANE\\ZVSETUP.EXE", "", keys, 30);
    // The exit code is 0 even when a tool fails, so the log and the expected screen texts tell the
    // cases apart.
    EXPECT_EQ(r.exitCode, 0) << r.output << r.screen;
    EXPECT_EQ(m.Read('C', "ZELVANE/TOOLS.LOG"), c.log);
    EXPECT_FALSE(m.Exists('C', "WP51/SELECTZV.WPM")) << "nothing saved";
  }
}

TEST(ProductTools, Hotkey) {
  // A throwaway installation supplies the unmodified program bytes from which the cases are built.
  const std::string zv = [] {
    e2e::HostMachine m;
    zv::e2etest::InstallProduct(m, DefaultDirs());
    return m.Read('C', "ZELVANE/ZV.EXE");
  }();
  // Must come before the index below and the substr in the table, which rely on byte 512 existing.
  ASSERT_GT(zv.size(), 512u);
  ASSERT_EQ(zv[512], 'L');
  struct Case {
    const char* name;
    std::string file;  // "zv.exe" as it is before the run; empty: missing
    const char* keys;
    // Unused for the missing and short files, whose expected content has no byte 512.
    char stored;       // the byte at 512 afterwards
  } cases[] = {
      {"a letter", zv, "expect \"Enter new hotkey:  Alt-L\"\n\"q\" Enter\n", 'Q'},
      {"a blank", zv, "Space Enter\n", 'Z'},
      {"Esc", zv, "\"x\" Esc\n", 'L'},
      {"missing", "", "expect \"Can not find ZV.EXE --- Press a key...(^X aborts)\"\nSpace\n", 0},
      {"short", zv.substr(0, 512), "expect \"Bad file ZV.EXE --- Press a key...(^X aborts)\"\nSpace\n",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::HostMachine m;
    zv::e2etest::InstallProduct(m, DefaultDirs());
    if (c.file.empty()) {
      std::filesystem::remove(m.Host('C', "ZELVANE/ZV.EXE"));
    } else {
      m.Write('C', "ZELVANE/ZV.EXE", c.file, 1, 0755);
    }
    // Every case, errors included, must come back to the main menu, so the leaving keys are always
    // added.
    const std::string keys =
        std::string("h Enter\n") + c.keys + "expect \"Quit setup program\"\nEsc\nn\n";
    e2e::Run r = m.Start("C:\\ZELVANE\\ZVSETUP.EXE", "", keys, 30);
    EXPECT_EQ(r.exitCode, 0) << r.output << r.screen;
    const std::string now = m.Read('C', "ZELVANE/ZV.EXE");
    std::string want = c.file;
    // A 512-byte file ends at index 511 and is expected back unchanged; for "a letter", 'L'
    // becomes 'Q' although a small q was typed.
    if (want.size() > 512) want[512] = c.stored;
    EXPECT_EQ(now, want) << "only the byte at 512 changes";
  }
}

}  // namespace
