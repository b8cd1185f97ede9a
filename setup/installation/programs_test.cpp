// The macro file, the tool runner and its results, the product tools' command lines, and the
// hot-key byte of "zv.exe".
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/dos/dos.h"
#include "platform/kit/kit.h"
#include "setup/installation/installation.h"
#include "tests/support/setup_machine.h"

namespace zv {
namespace {

// Checks the macro bytes, the tool runner, the tools' command lines and the hot-key byte by
// running the real functions against files on a scratch drive C. A test puts sample programs in
// place, starts the machine with Boot and a script of expected screen texts and keys, sets the
// directories and version, and then calls the function under test. What a tool was given comes
// back through a log file, and how it ends is set beforehand through a small file beside it.
class Tools : public zvtest::SetupMachine {
 protected:
  // The product stand-ins in C:\ZELVANE, with the directories a run needs.
  void InstallProduct() {
    MakeDir("C/ZELVANE");
    MakeDir("C/WP51");
    MakeDir("C/PFONTS");
    for (const char* name : {"ZVFONT.EXE", "MAKEZV.EXE", "zv.exe"}) {
      // The comparison is case-sensitive, so only "zv.exe" is renamed to capitals; "ZVFONT.EXE"
      // begins with a capital Z and keeps its name.
      const auto to = Host(std::string("C/ZELVANE/") + (name[0] == 'z' ? "ZV.EXE" : name));
      std::filesystem::copy_file(std::string(ZV_SOURCE_DIR) + "/samples/product/" + name, to,
                                 std::filesystem::copy_options::overwrite_existing);
      chmod(to.c_str(), 0755);
    }
  }
  // A number becomes the tool's exit code and "INT" makes it end as if by Ctrl-C. The file stays,
  // so later runs of that tool end the same way until it is rewritten or removed.
  void EndWith(const char* tool, const std::string& how) {
    WriteFile(std::string("C/ZELVANE/") + tool + ".RC", std::vector<uint8_t>(how.begin(), how.end()));
  }
  // The log grows by one line per started tool, so a test compares the runs and their order in one
  // string.
  std::string Log() {
    auto b = ReadFile("C/ZELVANE/TOOLS.LOG");
    return {b.begin(), b.end()};
  }
  void Configure(int version) {
    DefaultDirs();
    zv::Setup.Config.WpVersion = static_cast<uint8_t>(version);
    // The first installation also enters the product directory before it runs the tools. A failed
    // ASSERT here leaves only this helper, and the calling test goes on.
    ASSERT_EQ(dos::ChDir("C:\\ZELVANE"), dos::kOk);
  }
};

// Written out again because the one in programs.cpp has internal linkage; "p8" gives 70 00 38 00.
std::vector<uint8_t> Units(const std::string& s) {
  std::vector<uint8_t> out;
  for (char c : s) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

// The macro file as its layout gives it, row by row.
std::vector<uint8_t> ExpectedMacro(const std::string& temp, bool addSlash, const char* font) {
  // The rows up to 0C FC 32 80 add up to the 85 bytes of kMacroHead: 4+4+4+4+10+10+20+24+1+4.
  std::vector<std::vector<uint8_t>> rows = {
      {0xFF, 0x57, 0x50, 0x43},
      {0x51, 0x00, 0x00, 0x00},
      {0x01, 0x01, 0x01, 0x01},
      {0x00, 0x00, 0x00, 0x00},
      {0xFB, 0xFF, 0x04, 0x00, 0x28, 0x00, 0x00, 0x00, 0x00, 0x00},
      {0x01, 0x00, 0x19, 0x00, 0x00, 0x00, 0x38, 0x00, 0x00, 0x00},
      std::vector<uint8_t>(20, 0),
      {'[', 'S', 'e', 'l', 'e', 'c', 't', 's', ' ', 'Z', 'e', 'l', 'v', 'a', 'n', 'e', ' ', 'D',
       'r', 'i', 'v', 'e', 'r', ']'},
      {0x00},
      {0x0C, 0xFC, 0x32, 0x80},
      Units("s2lnzelvane.prs"),
      {0x0A, 0x80},
      Units("\n1 p8"),
      Units(temp),
      Units(addSlash ? "\\" : ""),
      Units("!!!!"),
      {0x0A, 0x80},
      Units(std::string("\n") + font),
      {0x0A, 0x80, 0x0A, 0x00, 0x0A, 0x80, 0x0A, 0x00, 0x0A, 0x80, 0x0A, 0x00, 0x20, 0x00, 0x31,
       0x00, 0x20, 0x00, 0x00, 0x00},
  };
  std::vector<uint8_t> out;
  for (auto& r : rows) out.insert(out.end(), r.begin(), r.end());
  return out;
}

TEST_F(Tools, MacroBytes) {
  Boot("");
  // For "C:\TEMP" the size is 85 head + 30 + 2 + 10 + 14 path + 2 added backslash + 8 + 2 + 32 +
  // 20 tail = 205. "D:\" takes 6 for the path and adds no backslash, hence 195. Version 0 shows
  // that every value but 1 selects "intempo".
  struct Case {
    const char* temp;
    int version;
    size_t size;
    bool slash;
    const char* font;
  } cases[] = {
      {"C:\\TEMP", 1, 205, true, "fntempo regular"},
      {"D:\\", 2, 195, false, "intempo regular"},
      {"C:\\TEMP", 0, 205, true, "intempo regular"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.temp);
    SetDir(7, c.temp);
    zv::Setup.Config.WpVersion = static_cast<uint8_t>(c.version);
    std::vector<uint8_t> m = SelectMacroBytes();
    EXPECT_EQ(m.size(), c.size);
    EXPECT_EQ(m, ExpectedMacro(c.temp, c.slash, c.font));
  }
}

TEST_F(Tools, WriteSelectMacroFileAndItsFailure) {
  MakeDir("C/WP51");
  Boot(R"K(expect "Can not write SELECTZV.WPM --- Press a key...(^X aborts)"
Space
)K");
  DefaultDirs();
  zv::Setup.Config.WpVersion = 1;
  WriteSelectMacro();
  EXPECT_EQ(ReadFile("C/WP51/SELECTZV.WPM"), SelectMacroBytes());
  EXPECT_EQ(ReadFile("C/WP51/SELECTZV.WPM").size(), 205u);
  // This directory was never made, so the write fails and uses up the script's one Space.
  SetDir(3, "C:\\NOWHERE");
  WriteSelectMacro();  // reported, and the caller goes on
  EXPECT_EQ(kit::WindowCount(), 0);
}

// The runner's result for each way a tool can end.
TEST_F(Tools, RunProgramResults) {
  InstallProduct();
  // Three Spaces answer three reports: exit code 200, Ctrl-C and the missing program. Codes 0 and
  // 195 raise none, so an extra report would upset the script.
  Boot(R"K(expect "Please wait---Auto-Configuring Zelvane fonts"
expect "ZVFONT.EXE (stand-in): /B C:\PFONTS\\"
expect "Operation failed --- Press a key...(^X aborts)"
Space
expect "Operation failed"
Space
expect "Operation failed"
Space
)K");
  Configure(1);
  const std::string tool = "C:\\ZELVANE\\ZVFONT.EXE";
  EXPECT_EQ(RunProgram(tool, "/B C:\\PFONTS\\", "Title"), 0);
  EndWith("ZVFONT", "195");
  EXPECT_EQ(RunProgram(tool, "x", ""), 195) << "190 to 199: reported by the tool itself";
  EndWith("ZVFONT", "200");
  EXPECT_EQ(RunProgram(tool, "/B C:\\PFONTS\\", "Auto-Configuring Zelvane fonts"), 9999);
  EndWith("ZVFONT", "INT");
  EXPECT_EQ(RunProgram(tool, "", ""), 9999) << "ended by Ctrl-C with exit code 0";
  EXPECT_EQ(RunProgram("C:\\ZELVANE\\NOPE.EXE", "", ""), 9999) << "cannot be started";
  // Five calls leave four lines, since NOPE.EXE never started. With empty arguments the blank
  // after the name remains.
  EXPECT_EQ(Log(), "ZVFONT.EXE /B C:\\PFONTS\\\nZVFONT.EXE x\nZVFONT.EXE /B C:\\PFONTS\\\nZVFONT.EXE \n");
  EXPECT_EQ(kit::WindowCount(), 0);
}

TEST_F(Tools, AutoConfigureCommandLines) {
  InstallProduct();
  // One answer is enough, because only the interactive call asks. The "n" returns before MAKEZV,
  // so the log ends with a ZVFONT line.
  Boot(R"K(expect "Make WordPerfect .PRS file?[Y/N]"
n
)K");
  Configure(1);
  AutoConfigure(false);
  zv::Setup.Config.WpVersion = 2;
  SetDir(2, "D:\\DRV");
  AutoConfigure(false);
  AutoConfigure(true);
  EXPECT_EQ(Log(),
            "ZVFONT.EXE /B C:\\PFONTS\\\n"
            "MAKEZV.EXE /I /1 /OC:\\WP51 C:\\PFONTS\\\n"
            "ZVFONT.EXE /B C:\\PFONTS\\\n"
            "MAKEZV.EXE /I /0 /OD:\\DRV C:\\PFONTS\\\n"
            "ZVFONT.EXE C:\\PFONTS\\\n");
}

// A failing tool ends the program, from the main menu too.
TEST_F(Tools, AutoConfigureFailures) {
  InstallProduct();
  // Code 195 passes through RunProgram without a report, yet it is not 0, so AutoConfigure still
  // aborts. The last case needs "Y" first to get past the question to MAKEZV.
  struct Case {
    const char* tool;
    const char* how;
    const char* script;
  } cases[] = {
      {"ZVFONT", "195", "expect not \"Operation failed\"\nexpect \"ZVFONT failed\"\nSpace\n"},
      {"MAKEZV", "INT", "expect \"Operation failed\"\nSpace\nexpect \"MAKEZV failed\"\nSpace\n"},
      {"MAKEZV", "3", "Y\nexpect \"Operation failed\"\nSpace\nexpect \"MAKEZV failed\"\nSpace\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.how);
    std::error_code ec;
    // The previous case's files must go: a leftover ZVFONT.RC with 195 would stop the second case
    // before MAKEZV runs. The error code overload keeps a missing file from throwing.
    std::filesystem::remove(Host("C/ZELVANE/ZVFONT.RC"), ec);
    std::filesystem::remove(Host("C/ZELVANE/MAKEZV.RC"), ec);
    EndWith(c.tool, c.how);
    const bool interactive = std::string(c.how) == "3";
    EXPECT_EXIT(zvtest::Do([&] {
                  Boot(c.script);
                  Configure(1);
                  AutoConfigure(interactive);
                  // Reached only if AutoConfigure returns; the 42 then fails the test, which
                  // expects the abort's exit code 0.
                  kit::Exit(42);
                }),
                ::testing::ExitedWithCode(0), "");
  }
}

TEST_F(Tools, HotKey) {
  InstallProduct();
  const auto original = ReadFile("C/ZELVANE/ZV.EXE");
  ASSERT_EQ(original.at(512), 'L');
  // A typed letter replaces the old one without Del, and "qr" still stores one letter. Del empties
  // the field: Enter then keeps 'L', while a Space is turned into 'Z'.
  struct Case {
    const char* keys;
    uint8_t stored;
  } cases[] = {
      {"expect \"Enter new hotkey:  Alt-L\"\n\"q\" Enter\n", 'Q'},
      {"\"qr\" Enter\n", 'Q'},
      {"Del \"k\" Enter\n", 'K'},
      {"Del Space Enter\n", 'Z'},
      {"Del \"k\" Esc\n", 'L'},
      {"Del Enter\n", 'L'},
      {"Enter\n", 'L'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    WriteFile("C/ZELVANE/ZV.EXE", original);
    Boot(c.keys);
    DefaultDirs();
    SetHotKey();
    auto now = ReadFile("C/ZELVANE/ZV.EXE");
    ASSERT_EQ(now.size(), original.size());
    EXPECT_EQ(now[512], c.stored);
    // Putting the old letter back lets one comparison cover the rest of the file.
    now[512] = 'L';
    EXPECT_EQ(now, original) << "no other byte changes";
    EXPECT_EQ(kit::WindowCount(), 0);
  }
  // Esc keeps the byte as it was, a small letter too.
  auto small = original;
  small[512] = 'l';
  WriteFile("C/ZELVANE/ZV.EXE", small);
  Boot("Esc\n");
  DefaultDirs();
  SetHotKey();
  EXPECT_EQ(ReadFile("C/ZELVANE/ZV.EXE"), small);
}

TEST_F(Tools, HotKeyWithoutAUsableProgram) {
  MakeDir("C/ZELVANE");
  Boot(R"K(expect "Can not find ZV.EXE --- Press a key...(^X aborts)"
Space
expect "Bad file ZV.EXE --- Press a key...(^X aborts)"
Space
)K");
  DefaultDirs();
  SetHotKey();
  // With 512 bytes the last offset is 511, so the read at 512 gets nothing and SetHotKey reports
  // before it prompts or writes.
  const std::vector<uint8_t> shortFile(512, 'x');
  WriteFile("C/ZELVANE/ZV.EXE", shortFile);
  SetHotKey();
  EXPECT_EQ(ReadFile("C/ZELVANE/ZV.EXE"), shortFile);
}

}  // namespace
}  // namespace zv
