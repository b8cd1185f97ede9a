// Configuration runs of zvsetup from its product directory: the settings file, the main menu
// with every entry, the printer library, the printer and screen slots, and the save question.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

// Builds settings files byte by byte, runs the setup program under a script of keys, and compares
// what it leaves on drive C. A Settings value passes through Record and File into a 1259-byte
// image that serves as starting file or as expected result, so the tests keep their own account of
// the layout and never call the program's encoder. SlotIn and ScreenIn go the other way and pick
// one slot out of a saved file. The fixture prepares a working product directory, and a test then
// replaces what it varies. Cases looped over in one test share the machine, so what one leaves is
// there for the next unless rewritten.
const std::string kSep = ".  \xCD\xCD\x10 ";  // ". " + blank + two double bars + triangle + blank
// 60 characters: with the 12 of "1 - Print : " and the 7 of kSep they make 79, which fills a
// description line and leaves no room for the port.
const std::string kLong = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz01234567";

// ---- The settings file, laid out field by field ----
struct Slot {
  // The initialisers below rely on this member order. Driver 0 is the undefined printer. Port 1 is
  // NUL, 2 to 4 are LPT1 to LPT3, and 5 is a file, the one port that uses `file`.
  uint16_t kind = 1, driver = 0, member = 0, port = 2;
  std::string file;
};
struct Screen {
  // Mode 1 is CGA, 2 EGA, 3 Hercules, 5 TEGA EGA and 6 VGA; the magnifications are percentages.
  uint16_t mode = 1, magX = 120, magY = 120;
  uint8_t inverse = 0;
};
struct Settings {
  uint8_t version = 1;
  uint8_t colors[6] = {0x17, 0x71, 0x16, 0x70, 0x70, 0x74};
  // Counted from 0 here but from 1 in the program: dirs[4] is the program's Dirs[5], the Zelvane
  // directory, and dirs[6] its Dirs[7], the one for temporary files.
  std::string dirs[7] = {"C:\\WP51",    "C:\\WP51",   "C:\\WP51", "C:\\WP51",
                         "C:\\ZELVANE", "C:\\PFONTS", "C:\\TEMP"};
  Slot printers[6];
  Screen screens[3];
};

// Low byte first, whatever the byte order of the host: 300 (0x012C) becomes 2C 01.
void U16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
// A length byte, the text, then zeros up to `cap`, so the field takes cap + 1 bytes. The text must
// not be longer than `cap`: the unsigned subtraction would wrap around to a huge padding.
std::string Counted(const std::string& text, size_t cap) {
  return static_cast<char>(text.size()) + text + std::string(cap - text.size(), '\0');
}

// 539 bytes: 1 for the version, 6 colours, 7 directories of 31, 6 printer slots of 49 and 3
// screens of 7. The fixed offsets in SlotIn and ScreenIn depend on this order and these widths.
std::string Record(const Settings& c) {
  std::string r(1, static_cast<char>(c.version));
  for (uint8_t a : c.colors) r += static_cast<char>(a);
  for (const std::string& d : c.dirs) r += Counted(d, 30);
  for (const Slot& p : c.printers) {
    U16(r, p.kind);
    U16(r, p.driver);
    U16(r, p.member);
    U16(r, p.port);
    r += Counted(p.file, 40);
  }
  for (const Screen& s : c.screens) {
    U16(r, s.mode);
    U16(r, s.magX);
    U16(r, s.magY);
    r += static_cast<char>(s.inverse);
  }
  return r;
}

// 80 bytes a line, so a complete settings file needs exactly nine lines for its 720 bytes.
std::string Lines(const std::vector<std::string>& lines) {
  std::string block;
  for (const std::string& l : lines) block += Counted(l, 79);
  return block;
}

// Built by count, since a string made from the literal "\0" would be empty. The NUL belongs to the
// line's text and is included in its length byte.
const std::string kNul(1, '\0');
std::string Undefined(int k) { return std::to_string(k) + " - Print : Undefined printer" + kNul; }
// `name` comes with its padding to 8 characters, as in "CGA     ".
std::string View(int k, const std::string& name, const std::string& mag) {
  return std::to_string(k) + " - View  : " + name + " Magnification: " + mag + kNul;
}

std::string File(const Settings& c, const std::vector<std::string>& lines) {
  return Record(c) + Lines(lines);
}

// The nine lines are fixed and do not follow `c`: a driver or screen mode set there would not show
// in them. As a starting file that does no harm, because loading ignores the lines; as an expected
// result it suits changes to version, colours and directories.
std::string DefaultFile(const Settings& c = Settings{}) {
  return File(c, {Undefined(1), Undefined(2), Undefined(3), Undefined(4), Undefined(5),
                  Undefined(6), View(7, "CGA     ", "120%"), View(8, "CGA     ", "120%"),
                  View(9, "CGA     ", "120%")});
}

// Where two images differ, in a form that reads in a failure message ("" when equal).
std::string Diff(const std::string& got, const std::string& want) {
  if (got == want) return "";
  // Stops at the first differing byte or, when one image is a prefix of the other, at the end of
  // the shorter one; the message then shows 00 for the side that has ended.
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  char buf[160];
  std::snprintf(buf, sizeof buf, "sizes %zu/%zu, first difference at offset %zu: %02X, want %02X",
                got.size(), want.size(), i, i < got.size() ? static_cast<uint8_t>(got[i]) : 0u,
                i < want.size() ? static_cast<uint8_t>(want[i]) : 0u);
  return buf;
}

// The casts to uint8_t come before the shift and the OR: where char is signed, a low byte such as
// 0xF0 would otherwise turn negative and set all the high bits.
uint16_t Get16(const std::string& f, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(f[at]) | static_cast<uint8_t>(f[at + 1]) << 8);
}
Slot SlotIn(const std::string& f, int i) {
  // 224 = 1 + 6 + 7 * 31 bytes precede the slots, and a slot takes four words and a 41-byte name
  // field. Slot 1 starts at 224, slot 2 at 273.
  const size_t at = 224 + 49 * static_cast<size_t>(i - 1);
  Slot s{Get16(f, at), Get16(f, at + 2), Get16(f, at + 4), Get16(f, at + 6), {}};
  // The length byte decides what is read, so leftovers behind the name would go unnoticed here.
  s.file = f.substr(at + 9, static_cast<uint8_t>(f[at + 8]));
  return s;
}
Screen ScreenIn(const std::string& f, int i) {
  // 518 = 224 + 6 * 49, the end of the printer slots; a screen is three words and a flag byte, so
  // screen 2 starts at 525.
  const size_t at = 518 + 7 * static_cast<size_t>(i - 1);
  return Screen{Get16(f, at), Get16(f, at + 2), Get16(f, at + 4), static_cast<uint8_t>(f[at + 6])};
}

// ---- The product directory ----
// The drivers of tests/data/setup/printers.txt: 1 HP LaserJet Series II (kind 0, member 1),
// 2 PostScript printer (kind 1), 3 Epson FX-80 (kind 0, member 2), 4 a 60-character name
// (kind 0, member 3), 5 HP DeskJet 500 (kind 2).
std::string DriverList() { return e2e::ReadHostFile(std::string(ZV_TEST_DATA) + "/setup/printers.txt"); }

// Runs a built tool directly (no shell); its output goes to `out`.
int RunTool(const std::vector<std::string>& args, std::string* out) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    // Standard output and standard error share one pipe, so error messages end up in `out` as
    // well.
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    close(pipeFds[0]);
    std::vector<char*> argv;
    // The pointers refer to the strings in `args`, which stay alive until execv replaces the
    // process; the cast is there because execv takes non-const pointers.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // No search along PATH takes place, so args[0] has to be a path. The call returns only when it
    // fails.
    execv(argv[0], argv.data());
    // _exit rather than exit, so that the child does not flush stdio buffers copied from the test
    // process or run its exit handlers.
    _exit(127);
  }
  // The parent has to give up its own write end: while it is open, the read loop would never see
  // the end of the output.
  close(pipeFds[1]);
  char buf[512];
  ssize_t n;
  while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  // Waiting comes after the pipe is drained. The other way round, a tool that filled the pipe
  // would block on writing while the test waited for it to end.
  waitpid(pid, &status, 0);
  // A tool ended by a signal gives -1, as does a pipe that cannot be made.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Google Test constructs the fixture anew for each test, so tests do not see each other's drive C;
// only the cases within a test do.
class ConfigRun : public ::testing::Test {
 protected:
  void SetUp() override {
    m.Drive('C');
    // The run starts in the root, not in the product directory, so a final current directory of
    // \ZELVANE shows that the program moved there itself.
    m.Current("C:\\");
    m.PutProgram('C', "ZELVANE/ZVSETUP.EXE", "zvsetup", 1, true);
    // Empty files are enough here: they bring the WordPerfect, font and temporary directories into
    // being.
    for (const char* d : {"WP51/WP.EXE", "PFONTS/.keep", "TEMP/.keep"}) m.Write('C', d, "");
    for (const char* tool : {"zv.exe", "ZVFONT.EXE", "MAKEZV.EXE"})
      m.Write('C', std::string("ZELVANE/") + tool,
              e2e::ReadHostFile(std::string(ZV_SOURCE_DIR) + "/samples/product/" + tool), 1, 0755);
    Library(DriverList());
    m.Write('C', "ZELVANE/ZELVANE.SET", DefaultFile());
  }

  // PRT.LIB in the product directory from a driver list.
  void Library(const std::string& list, bool autoMembers = true) {
    m.Write('C', "LIBSRC/printers.txt", list);
    for (const char* data : {"hplj.drv", "epfx.drv"})
      m.Write('C', std::string("LIBSRC/") + data,
              e2e::ReadHostFile(std::string(ZV_TEST_DATA) + "/setup/" + data));
    std::vector<std::string> args{e2e::BinPath("zvprtlib")};
    // Lists that spell out their own members switch the automatic ones off, so that the member
    // numbers are exactly those written in the list.
    if (!autoMembers) args.push_back("--no-auto-members");
    args.insert(args.end(),
                {"-o", m.Host('C', "ZELVANE/PRT.LIB"), m.Host('C', "LIBSRC/printers.txt")});
    std::string out;
    // A failed ASSERT leaves only this function, not a test body that called it.
    ASSERT_EQ(RunTool(args, &out), 0) << out;
  }

  e2e::Run Setup(const std::string& keys) {
    e2e::Run r = m.Start("C:\\ZELVANE\\ZVSETUP.EXE", "", keys, 60);
    // EXPECT, because Google Test's ASSERT macros cannot be used in a function that returns a
    // value.
    EXPECT_FALSE(r.timedOut);
    return r;
  }

  std::string SetFile() { return m.Read('C', "ZELVANE/ZELVANE.SET"); }

  e2e::HostMachine m;
};

// A macro, so that a failure is reported at the line of the test. Exit code 0 alone does not show
// that the menu was reached, since start-up errors such as a missing Zelvane directory also exit
// with 0; the scripts and the files have to tell that. `r` is expanded three times, so pass a
// variable.
#define EXPECT_RAN(r) EXPECT_EQ((r).exitCode, 0) << (r).output << (r).screen

// Every entry of the main menu and back, then "Y": the macro file and the settings file.
TEST_F(ConfigRun, EveryMenuEntryThenSave) {
  // The port list is not in the order of the stored numbers: it opens on LPT1, Down*3 reaches the
  // file (port 5) and Down*4 NUL (port 1). The screen types start with EGA, so Down*4 is VGA, mode
  // 6. Menu positions and numbers in `want` therefore have to be matched with care.
  const std::string keys = R"K(
expect at 8 6 "Directories"
expect "Select entry. [Enter] to Edit,      [ESC] to Quit this menu"
Enter
expect "WordPerfect program  [C:\WP51]"
Esc

# Printer drivers: slot 1 the 60-character driver to a file, slot 2 HP LaserJet to NUL,
# slot 3 PostScript (kind 1) to LPT2
expect at 8 6 "Directories"
p Enter
expect "Prt #1: [Undefined printer  -> LPT1]"
Enter
expect "Driver Type: [ Undefined printer]"
Enter Down*3 Enter
Down Enter Down*3 Enter
expect "Destination port:"
"c:\out.prn" Enter
expect "Destination: [ C:\OUT.PRN]"
Esc
Down Enter Enter Enter Down Enter Down*4 Enter Esc
Down*2 Enter Enter Down Enter Down Enter Down Enter Esc
expect "Prt #2: [HP LaserJet Series II  -> NUL ]"
expect "Prt #3: [PostScript printer  -> LPT2]"
Esc

# Video drivers: X 301 refused then 60; screen 2 VGA at 100%; screen 3 Hercules, Y 49 and 201
# refused then 200, inverted
v Enter
expect "Screen #1:  [CGA      X:120 Y:120 Normal]"
Enter Down Enter Ctrl-Y "301" Enter
expect "X magnification in (%):"
Ctrl-Y "60" Enter
expect "X-magnification (%): [ 60]"
Esc
Down Enter Enter Down*4 Enter
expect "Screen mode        : [VGA     ]"
Down Enter Ctrl-Y "100" Enter Down*2 Enter Ctrl-Y "100" Enter Esc
Down*2 Enter Enter h Enter
Down*2 Enter Ctrl-Y "49" Enter Ctrl-Y "201" Enter Ctrl-Y "200" Enter
Down*3 Enter
expect "Invert Screen[Y/N]"
y
expect "Inverse image      : [Invert]"
Esc
expect "Screen #1:  [CGA      X: 60 Y:120 Normal]"
expect "Screen #2:  [VGA      X:100 Y:100 Normal]"
expect "Screen #3:  [Hercules X:120 Y:200 Invert]"
Esc

# Add fonts: Esc at the drive question runs the font tools
a Enter
expect "Installation drive:"
Esc
# Customize fonts: the font tool, then no .PRS file
c Enter
expect "Make WordPerfect .PRS file?[Y/N]"
n
# Hotkey
h Enter
expect "Enter new hotkey:  Alt-L"
Ctrl-Y q Enter

# F1 steps the normal attribute; the save keeps what is in use
expect at 8 6 "Directories"
F1
Esc
expect "Press [Y] if you want to save the changes made in this session"
expect at 21 6 "Save configuration file[Y/N]"
y
)K";
  e2e::Run r = Setup(keys);
  EXPECT_RAN(r);

  Settings want;
  // One F1 step from 0x17. SaveSettings copies the colours in use into the record, so the step
  // reaches the file.
  want.colors[0] = 0x18;
  // Driver 4 is of kind 0 and takes its data from member 3; the file name typed in small letters
  // is stored in capitals.
  want.printers[0] = Slot{0, 4, 3, 5, "C:\\OUT.PRN"};
  want.printers[1] = Slot{0, 1, 1, 1, ""};
  // A driver of kind 1 has no member of its own, hence the 0.
  want.printers[2] = Slot{1, 2, 0, 3, ""};
  want.screens[0] = Screen{1, 60, 120, 0};
  want.screens[1] = Screen{6, 100, 100, 0};
  want.screens[2] = Screen{3, 120, 200, 1};
  // The screen lines take two forms: equal magnifications give a single "100%", different ones
  // give X and Y separately, each padded to three places.
  const std::string file = File(
      want, {"1 - Print : " + kLong + kSep,  // full at 79: no port, no NUL
             "2 - Print : HP LaserJet Series II" + kSep + "NUL " + kNul,
             "3 - Print : PostScript printer" + kSep + "LPT2" + kNul, Undefined(4), Undefined(5),
             Undefined(6), View(7, "CGA     ", "X -  60%  Y - 120%"), View(8, "VGA     ", "100%"),
             View(9, "Hercules", "X - 120%  Y - 200%")});
  // Checks the expected image itself, 539 + 720 bytes, before anything is compared with it.
  ASSERT_EQ(file.size(), 1259u);
  EXPECT_EQ(Diff(SetFile(), file), "");
  EXPECT_EQ(m.Read('C', "WP51/SELECTZV.WPM").size(), 205u);
  // The settings file is written over in place, so no second file may appear beside it.
  EXPECT_FALSE(m.Exists('C', "ZELVANE/ZELVANE.NEW"));
  const std::string zv = m.Read('C', "ZELVANE/zv.exe");
  ASSERT_GT(zv.size(), 512u);
  // The hotkey is not part of the settings file: its letter goes into zv.exe at offset 512, in
  // capitals although a small q was typed.
  EXPECT_EQ(zv[512], 'Q');
  // The /B and MAKEZV command lines are expected from "Add fonts", the ZVFONT line without /B from
  // "Customize fonts". The searches do not check their order.
  const std::string log = m.Read('C', "ZELVANE/TOOLS.LOG");
  EXPECT_NE(log.find("ZVFONT.EXE /B C:\\PFONTS\\"), std::string::npos) << log;
  EXPECT_NE(log.find("MAKEZV.EXE /I /1 /OC:\\WP51 C:\\PFONTS\\"), std::string::npos) << log;
  EXPECT_NE(log.find("ZVFONT.EXE C:\\PFONTS\\"), std::string::npos) << log;
  EXPECT_EQ(m.Session("current"), "C");
  EXPECT_EQ(m.Session("cwd.C"), "\\ZELVANE");
}

TEST_F(ConfigRun, NoToTheSaveQuestionWritesNothing) {
  Settings before;
  before.dirs[6] = "C:\\TMP";
  // The 41 extra bytes make any save visible: it would cut the file back to 1259 bytes even if the
  // settings were the same.
  m.Write('C', "ZELVANE/ZELVANE.SET", DefaultFile(before) + std::string(41, 'x'));
  // The first line picks driver 1 for slot 1, so there is a change to lose. At the question Esc
  // and Enter are no answers; the run ends with the "n".
  e2e::Run r = Setup(R"K(
p Enter Enter Enter Enter Esc Esc
q Enter
expect at 21 6 "Save configuration file[Y/N]"
Esc Enter n
)K");
  EXPECT_RAN(r);
  EXPECT_EQ(Diff(SetFile(), DefaultFile(before) + std::string(41, 'x')), "");
  // SaveSettings writes the macro before the settings file, so its absence shows that saving did
  // not even begin.
  EXPECT_FALSE(m.Exists('C', "WP51/SELECTZV.WPM"));
  EXPECT_FALSE(m.Exists('C', "TMP"));
}

// A file of 1300 bytes loads (the last 41 are ignored) and is saved as 1259 bytes.
TEST_F(ConfigRun, LongerSettingsFileLoads) {
  Settings before;
  before.dirs[6] = "C:\\TMP";
  before.colors[1] = 0x1E;
  before.printers[3] = Slot{0, 3, 2, 4, ""};
  // The description lines hold nothing but FF bytes: loading has to read them but must not use
  // them, and saving has to compose them afresh.
  m.Write('C', "ZELVANE/ZELVANE.SET", Record(before) + std::string(720 + 41, '\xFF'));
  e2e::Run r = Setup(R"K(
expect not "Error"
Enter
expect "Temporary files      [C:\TMP]"
Esc p Enter
expect "Prt #4: [Epson FX-80  -> LPT3]"
Esc Esc y
)K");
  EXPECT_RAN(r);
  const std::string file = SetFile();
  ASSERT_EQ(file.size(), 1259u);
  // All 539 bytes of the record survive loading and saving, the unusual colour and directory
  // included.
  EXPECT_EQ(file.substr(0, 539), Record(before));
  EXPECT_EQ(file.substr(539 + 240, 80), Counted("4 - Print : Epson FX-80" + kSep + "LPT3" + kNul, 79));
}

// An unreadable settings file, answered "N": the directories screen of a first installation
// sets the defaults of the chosen version, and the run goes on to the main menu.
TEST_F(ConfigRun, UnreadableSettingsThenNo) {
  struct Case {
    const char* name;
    int size;  // -1: no file
    const char* versionKeys;
    const char* wp;
    uint8_t version;
    bool hercules;
  };
  // 1258 bytes is one short of a complete file. The read of the description lines then fails, and
  // the record, though complete, is not taken either. The Hercules case stands last because its
  // line in the session file stays for later runs.
  const Case cases[] = {
      {"missing file, 5.1", -1, "Enter", "C:\\WP51", 1, false},
      {"1258 bytes, 5.0", 1258, "Space Enter", "C:\\WP50", 2, false},
      {"Hercules adapter", -1, "Enter", "C:\\WP51", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The machine's session file, kept by the launcher between runs.
    if (c.hercules) std::ofstream(m.Root() + "/session.txt", std::ios::app) << "hercules = yes\n";
    m.Write('C', "WP50/WP.EXE", "");
    m.Write('C', "ZELVANE.003", "volume");
    m.Write('C', "ZELVANE.LOG", std::string(2, '\0'));
    // The case before has saved a good file, so it must be removed or cut short again for loading
    // to fail.
    if (c.size < 0) unlink(m.Host('C', "ZELVANE/ZELVANE.SET").c_str());
    else m.Write('C', "ZELVANE/ZELVANE.SET", DefaultFile().substr(0, static_cast<size_t>(c.size)));
    // Answering "n" skips the installation, but LoadSettings opens the directories screen all the
    // same; Space there switches the version from 5.1 to 5.0.
    e2e::Run r = Setup(std::string(R"K(
expect "Error reading configuration file --- Press a key...(^X aborts)"
Space
expect at 11 11 "Perform initial installation[Y/N]"
n
expect "WordPerfect Version: 5.1"
)K") + c.versionKeys + R"K(
expect "WordPerfect program  [)K" + c.wp + R"K(]"
expect "Zelvane program      [C:\ZELVANE]"
Esc
expect at 8 6 "Directories"
Esc y
)K");
    EXPECT_RAN(r);
    Settings want;
    want.version = c.version;
    // The first four directories follow the WordPerfect version; the other three are the same for
    // both.
    for (int i = 0; i < 4; ++i) want.dirs[i] = c.wp;
    // The colours in use: the start-up's black and white, the file's were never taken.
    const uint8_t mono[6] = {0x07, 0x70, 0x07, 0x07, 0x70, 0x70};
    std::copy(mono, mono + 6, want.colors);
    if (c.hercules) want.colors[1] = 0x1E;  // the selection bar on a Hercules display
    EXPECT_EQ(Diff(SetFile(), DefaultFile(want)), "");
  }
}

// The command line and the program's own path choose the run.
TEST_F(ConfigRun, StartUpChoosesTheRun) {
  m.Drive('B');
  m.PutProgram('B', "ZVSETUP.EXE", "zvsetup", 1, true);
  // A directory of 29 characters: the program's path is cut to 30 before its name goes.
  const std::string deep = "ZELVANE/VERSION3/RELEASE1";
  Settings c;
  // Cut to 30 characters, the program's path ends in "RELEASE1\S", and going back to the last
  // backslash gives RELEASE1 instead of SETUP. The settings and the library therefore have to be
  // in RELEASE1.
  c.dirs[4] = "C:\\ZELVANE\\VERSION3\\RELEASE1";
  m.Write('C', deep + "/ZELVANE.SET", DefaultFile(c));
  m.Write('C', deep + "/PRT.LIB", m.Read('C', "ZELVANE/PRT.LIB"));
  m.PutProgram('C', deep + "/SETUP/ZVSETUP.EXE", "zvsetup", 1, true);
  // Seeing the monitor question is what proves that an installation was chosen; it then ends with
  // an error, as there is no installation disk to read.
  const char* installation = R"K(
expect at 11 11 "Monitor: Color"
Enter
expect "Error: Wrong install disk --- Press any key..."
Space
)K";
  const char* configuration = R"K(
expect at 8 6 "Directories"
Esc n
)K";
  struct Case {
    const char* name;
    const char* program;
    const char* tail;
    const char* keys;
  };
  // Only the first argument counts and its case matters, so "/i" and "X /I" both give a
  // configuration run. The drive letter is compared in capitals, so "b:" counts as a diskette
  // drive.
  const Case cases[] = {
      {"no arguments", "C:\\ZELVANE\\ZVSETUP.EXE", "", configuration},
      {"/i is not /I", "C:\\ZELVANE\\ZVSETUP.EXE", "/i", configuration},
      {"other arguments", "C:\\ZELVANE\\ZVSETUP.EXE", "X /I", configuration},
      {"/I", "C:\\ZELVANE\\ZVSETUP.EXE", "/I", installation},
      {"from drive b", "b:\\ZVSETUP.EXE", "", installation},
      {"long path", "C:\\ZELVANE\\VERSION3\\RELEASE1\\SETUP\\ZVSETUP.EXE", "", configuration},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    e2e::Run r = m.Start(k.program, k.tail, k.keys, 60);
    EXPECT_RAN(r);
  }
}

// The program's directory must be the settings' Zelvane directory.
TEST_F(ConfigRun, ZelvaneDirectoryMissing) {
  Settings c;
  // The settings file is still found through the program's own path, but the directory recorded in
  // it replaces that path once it is loaded, and changing to it fails.
  c.dirs[4] = "C:\\NOWHERE";
  m.Write('C', "ZELVANE/ZELVANE.SET", DefaultFile(c));
  e2e::Run r = Setup(R"K(
expect "Zelvane directory not properly set--re-install --- Press a key...(^X aborts)"
Space
)K");
  EXPECT_RAN(r);
  EXPECT_EQ(Diff(SetFile(), DefaultFile(c)), "");
}

// Works on a copy, so `good` stays intact from case to case; a patch that reaches past the end
// lengthens the copy.
std::string Patched(std::string lib, size_t at, std::string bytes) {
  if (lib.size() < at + bytes.size()) lib.resize(at + bytes.size());
  return lib.replace(at, bytes.size(), bytes);
}

TEST_F(ConfigRun, PrinterLibraryFailures) {
  const std::string good = m.Read('C', "ZELVANE/PRT.LIB");
  ASSERT_GT(good.size(), 100u);
  // 16 bytes of header and 16 for each directory entry put the name list at offset 80: its own
  // entry comes first, then the three members of the kind 0 drivers.
  const size_t names = 16 + 16 * 4;  // the name list follows a directory of 4 members
  struct Case {
    const char* name;
    std::string library;  // "-": no file
    const char* message;
  };
  // Counts are stored low byte first: 00 10 is 4096 members, and 32 04 is 1074 drivers, one more
  // than the largest library that loads. The 80000 zeros give those 1074 drivers their 71 bytes
  // each, so that the count alone is at fault. The last case keeps the count and five names but
  // loses the short names and kinds behind them. Strings containing a NUL need an explicit length,
  // or they would end at it.
  const Case cases[] = {
      {"missing", "-", "Cannot read printer library"},
      {"header cut", good.substr(0, 12), "Cannot read printer library"},
      {"directory cut", good.substr(0, 16 + 40), "Cannot read printer library"},
      {"signature 04", Patched(good, 3, "\x05"), "Bad printer library"},
      {"signature 1A", Patched(good, 7, "\x1B"), "Bad printer library"},
      {"no members", Patched(good.substr(0, 16), 14, std::string(2, '\0')), "Bad printer library"},
      {"4096 members", Patched(good, 14, std::string("\x00\x10", 2)), "Bad printer library"},
      {"name list misnamed", Patched(good, 16, "@NAMES@"), "name list missing"},
      {"1074 drivers", Patched(good + std::string(80000, '\0'), names, "\x32\x04"),
       "Bad printer library"},
      {"name list beyond the end", Patched(good, 24, "\xF0\xF0\x0F"), "Bad printer library"},
      {"name list ends early", good.substr(0, names + 2 + 61 * 5), "Bad printer library"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.library == "-") unlink(m.Host('C', "ZELVANE/PRT.LIB").c_str());
    else m.Write('C', "ZELVANE/PRT.LIB", c.library);
    // The library is loaded before the main menu opens, so the menu must not be on the screen when
    // the error appears.
    e2e::Run r = Setup(std::string("expect \"Error: ") + c.message +
                       " --- Press any key...\"\nexpect not \"Directories\"\nDown\n");
    EXPECT_RAN(r);
    EXPECT_EQ(Diff(SetFile(), DefaultFile()), "");
  }
}

// Which member a kind 0 driver's slot records; a driver without its member ends the program.
TEST_F(ConfigRun, PrinterTypeAndMemberSearch) {
  struct Case {
    const char* name;
    const char* list;  // members as written, no automatic ones
    int driver;        // item to pick
    int member;        // -1: "Consistency error in library"
    uint16_t kind;
  };
  // Members are numbered from 1 without the name list: in the first case "ps" is 1 and "hplj" is
  // 2. A match takes the whole name, ignoring case, and the first of two equal names wins. For
  // kinds other than 0 nothing is searched and the member stays 0.
  const Case cases[] = {
      {"short name lowered", "member | ps\nmember | hplj\ndriver | 0 | HPLJ | HP\n", 1, 2, 0},
      {"a fifth letter does not match", "member | hpljx\ndriver | 0 | HPLJ | HP\n", 1, -1, 0},
      {"eight characters", "member | epsonfx8\ndriver | 0 | EPSONFX8 | Epson\n", 1, 1, 0},
      {"lower number of two", "member | x\nmember | lq\nmember | lq\ndriver | 0 | LQ | LQ\n",
       1, 2, 0},
      {"other kind: no member", "member | ps\ndriver | 1 | PS | HP\ndriver | 7 | PS | PS\n", 2,
       0, 7},
      {"only the name list", "driver | 0 | LQ | LQ\n", 1, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case that succeeds saves its slot, so the next one needs the default file back.
    m.Write('C', "ZELVANE/ZELVANE.SET", DefaultFile());
    Library(c.list, false);
    std::string keys = "p Enter Enter Enter ";
    for (int i = 1; i < c.driver; ++i) keys += "Down ";
    keys += "Enter\n";
    if (c.member < 0)
      keys += "expect \"Error: Consistency error in library --- Press any key...\"\nSpace\n";
    else
      keys += "Esc Esc Esc y\n";
    e2e::Run r = Setup(keys);
    EXPECT_RAN(r);
    const std::string file = SetFile();
    if (c.member < 0) {
      // The program ends at the error without asking the save question, so the file stays as it
      // was.
      EXPECT_EQ(Diff(file, DefaultFile()), "");
    } else {
      const Slot s = SlotIn(file, 1);
      EXPECT_EQ(s.driver, c.driver);
      EXPECT_EQ(s.kind, c.kind);
      EXPECT_EQ(s.member, c.member);
    }
  }
}

// A library without drivers has nothing to offer; the slot stays as it was.
TEST_F(ConfigRun, LibraryWithoutDrivers) {
  // An empty library is no error at start-up; the message comes only when a driver is to be
  // picked.
  Library("# no drivers\n");
  e2e::Run r = Setup(R"K(
p Enter Enter Enter
expect "The printer library holds no printer drivers --- Press a key...(^X aborts)"
Space
expect "Driver Type: [ Undefined printer]"
Esc Esc Esc y
)K");
  EXPECT_RAN(r);
  // Also shows that saving without a change reproduces the file byte for byte.
  EXPECT_EQ(Diff(SetFile(), DefaultFile()), "");
}

// Destinations of printer slot 1, which starts as the settings give it.
TEST_F(ConfigRun, DestinationPorts) {
  struct Case {
    const char* name;
    uint16_t port;
    const char* file;
    const char* keys;  // from the slot's sub-menu, ending there
    uint16_t wantPort;
    const char* wantFile;
  };
  // Esc means different things: in the port list it selects LPT1, while in the file name editor it
  // keeps the name but the port is still set to file. The last name has 33 characters when typed
  // and is cut to 30, although the field in the record holds 40.
  const Case cases[] = {
      {"NUL clears the file", 5, "C:\\A.PRN", "Down Enter Down*4 Enter", 1, ""},
      {"file, Esc in the editor, empty before", 2, "", "Down Enter Down*3 Enter Esc", 5, ""},
      {"file, Esc in the editor keeps the name", 5, "C:\\A.PRN",
       "Down Enter Down*3 Enter\nexpect \"Destination port:  C:\\A.PRN\"\nEsc", 5, "C:\\A.PRN"},
      {"Esc in the list is LPT1", 5, "C:\\A.PRN", "Down Enter Esc", 2, ""},
      {"LPT3 after file, then file starts empty", 5, "C:\\A.PRN",
       "Down Enter Down*2 Enter Down Enter Down*3 Enter\nexpect not \"A.PRN\"\n\"b.prn\" Enter", 5,
       "B.PRN"},
      {"a file name of 30 characters at most", 2, "",
       "Down Enter Down*3 Enter \"c:\\abcdefghijklmnopqrstuvwxyz0123\" Enter", 5,
       "C:\\ABCDEFGHIJKLMNOPQRSTUVWXYZ0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings before;
    before.printers[0].port = c.port;
    before.printers[0].file = c.file;
    m.Write('C', "ZELVANE/ZELVANE.SET", DefaultFile(before));
    // The three Esc leave the slot's sub-menu, the slot list and the main menu; "y" then saves.
    e2e::Run r = Setup(std::string("p Enter Enter\n") + c.keys + "\nEsc Esc Esc y\n");
    EXPECT_RAN(r);
    const std::string file = SetFile();
    const Slot s = SlotIn(file, 1);
    EXPECT_EQ(s.port, c.wantPort);
    EXPECT_EQ(s.file, c.wantFile);
    if (c.wantPort != 5) {
      // SlotIn stops at the length byte, so the raw field is checked as well: an old name must not
      // remain behind a length of 0.
      EXPECT_EQ(file.substr(224 + 8, 41), std::string(41, '\0'));
    }
  }
}

// Screen slot 2 from its sub-menu: Esc keeps what was there; the inverse question always stores.
TEST_F(ConfigRun, ScreenSlots) {
  struct Case {
    const char* name;
    const char* keys;
    Screen want;
  };
  // The X cases try both ends of 25 to 300, with 24 refused and the editor left open for 25. For Y
  // only the lower bound is tried here; 49, 200 and 201 are tried in EveryMenuEntryThenSave.
  const Case cases[] = {
      {"Esc in the type list", "Enter Esc", Screen{5, 80, 150, 1}},
      {"last type is CGA", "Enter PgDn Enter", Screen{1, 80, 150, 1}},
      {"first type is EGA", "Enter Enter", Screen{2, 80, 150, 1}},
      {"Esc in the X editor", "Down Enter Ctrl-Y \"99\" Esc", Screen{5, 80, 150, 1}},
      {"X from 25", "Down Enter Ctrl-Y \"24\" Enter Ctrl-Y \"25\" Enter", Screen{5, 25, 150, 1}},
      {"X to 300", "Down Enter Ctrl-Y \"300\" Enter", Screen{5, 300, 150, 1}},
      {"Y bounds 50 and 200", "Down*2 Enter Ctrl-Y \"50\" Enter", Screen{5, 80, 50, 1}},
      {"not inverted", "Down*3 Enter Esc Enter n", Screen{5, 80, 150, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings before;
    // Every value differs from the defaults, so a field that was reset instead of kept would show.
    before.screens[1] = Screen{5, 80, 150, 1};
    m.Write('C', "ZELVANE/ZELVANE.SET", DefaultFile(before));
    e2e::Run r = Setup(std::string("v Enter Down Enter\nexpect \"Screen mode        : [TEGA EGA]\"\n") +
                       c.keys + "\nEsc Esc Esc y\n");
    EXPECT_RAN(r);
    const Screen s = ScreenIn(SetFile(), 2);
    EXPECT_EQ(s.mode, c.want.mode);
    EXPECT_EQ(s.magX, c.want.magX);
    EXPECT_EQ(s.magY, c.want.magY);
    EXPECT_EQ(s.inverse, c.want.inverse);
  }
}

// A save that cannot be written leaves the previous settings file as it was (here a read-only
// file; a full disk cannot stop a save over an existing file, which is written in place).
TEST_F(ConfigRun, FailedSaveKeepsThePreviousFile) {
  Settings before;
  before.printers[5].port = 4;
  // Opening for writing fails with something other than "file not found", so WriteFileReplacing
  // gives up without trying to create the file.
  m.Write('C', "ZELVANE/ZELVANE.SET", DefaultFile(before), 1, 0444);
  // Picking a driver first makes the new image differ from the old file, so that a partial write
  // could not pass unnoticed.
  e2e::Run r = Setup(R"K(
p Enter Enter Enter Enter Esc Esc
Esc y
expect "Error writing configuration file --- Press a key...(^X aborts)"
Space
)K");
  EXPECT_RAN(r);
  EXPECT_EQ(Diff(SetFile(), DefaultFile(before)), "");
  EXPECT_FALSE(m.Exists('C', "ZELVANE/ZELVANE.NEW"));
}

}  // namespace
