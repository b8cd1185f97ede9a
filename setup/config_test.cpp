/*
 * Checks the byte images of the configuration record and the settings file, the defaults for both
 * WordPerfect versions, the name lookups and the description lines. The fixture resets the two
 * program-wide values, Setup and PrinterLibrary, and applies the version 1 defaults before each
 * test. Tests then change slots in Setup.Config, call the encoder or text function, and compare
 * the result with literal bytes. Expected strings carry their NUL bytes explicitly, since lengths
 * and terminators are part of the format.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "setup/config.h"
#include "setup/devices/devices.h"
#include "setup/settings.h"

namespace zv {
namespace {

// Takes an explicit length so that zero bytes take part in the comparison instead of ending the
// string.
std::string Bytes(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The zv:: qualifier is needed because ::testing::Test has a member named Setup of its own,
    // which would hide the global inside a fixture.
    zv::Setup = SetupState{};
    PrinterLibrary = PrinterLibraryTables{};
    // Driver 2 has a name of 60 characters, the capacity of a library name field, for the
    // full-line case below.
    PrinterLibrary.DriverNames = {"Undefined printer", "HP LaserJet II", std::string(60, 'N')};
    ApplyDefaults(1);
  }
};

TEST_F(ConfigTest, RecordFieldsLandAtTheirOffsets) {
  ConfigRecord& r = zv::Setup.Config;
  r.WpVersion = 2;
  for (int i = 1; i <= 6; ++i) r.Colors[static_cast<size_t>(i)] = static_cast<uint8_t>(0x10 + i);
  r.Dirs[3].Set("D:\\MAC");
  // Two different bytes in each number expose a swapped byte order: 0x0102 has to come out as 02
  // 01.
  r.Printers[2] = PrinterSlot{0x0102, 0x0304, 0x0506, 5, {}};
  r.Printers[2].PortFile.Set("OUT.PRN");
  r.Screens[3] = ScreenSlot{7, 0x012C, 50, 1};

  uint8_t img[kConfigRecordSize];
  // The filler makes skipped bytes visible: the three zeros expected behind "C:\WP51" must have
  // been written by the encoder.
  std::memset(img, 0xEE, sizeof img);
  EncodeConfigRecord(r, img);
  EXPECT_EQ(img[0], 2);
  EXPECT_EQ(Bytes(img + 1, 6), "\x11\x12\x13\x14\x15\x16");
  EXPECT_EQ(Bytes(img + 7, 11), std::string("\x07") + "C:\\WP51" + std::string(3, '\0'));
  // Directory 3 starts at 7 + 2 * 31 = 69. The literal is split because the D of "D:" would
  // otherwise be read as another digit of the hex escape.
  EXPECT_EQ(Bytes(img + 7 + 62, 7), "\x06" "D:\\MAC");
  EXPECT_EQ(Bytes(img + 7 + 4 * 31, 11), "\x0A" "C:\\ZELVANE");
  // Six colours and the version byte put the directories at 7; seven of them at 31 bytes each end
  // at 224, where printer 1 starts. Printer 2 follows 49 bytes later.
  const uint8_t* p2 = img + 224 + 49;
  EXPECT_EQ(Bytes(p2, 16), std::string("\x02\x01\x04\x03\x06\x05\x05\x00", 8) + "\x07OUT.PRN");
  const uint8_t* p1 = img + 224;
  EXPECT_EQ(Bytes(p1, 8), std::string("\x01\x00\x00\x00\x00\x00\x02\x00", 8));  // defaults
  // The screens start at 224 + 6 * 49 = 518, so screen 3 is at 518 + 14. Its MagX of 300 is stored
  // as 2C 01.
  EXPECT_EQ(Bytes(img + 518, 7), std::string("\x01\x00\x78\x00\x78\x00\x00", 7));
  EXPECT_EQ(Bytes(img + 518 + 14, 7), std::string("\x07\x00\x2C\x01\x32\x00\x01", 7));

  // Encoding the decoded record must give the same 539 bytes, so a field lost or moved in either
  // direction shows up here.
  ConfigRecord back;
  DecodeConfigRecord(img, back);
  uint8_t again[kConfigRecordSize];
  EncodeConfigRecord(back, again);
  EXPECT_EQ(0, std::memcmp(img, again, sizeof img));
}

TEST_F(ConfigTest, BytesBehindATextAreKeptButNotRead) {
  uint8_t img[kConfigRecordSize];
  EncodeConfigRecord(zv::Setup.Config, img);
  // Dirs[1] "C:\WP51" with rubbish behind it, and a length byte beyond the capacity in Dirs[2].
  img[7 + 8] = 'X';
  // Offset 38 is the length byte of Dirs[2]. Text() limits the 200 to the capacity of 30 instead
  // of reading into the next field.
  img[7 + 31] = 200;
  ConfigRecord r;
  DecodeConfigRecord(img, r);
  EXPECT_EQ(r.Dirs[1].Text(), "C:\\WP51");
  EXPECT_EQ(r.Dirs[2].Text().size(), 30u);
  // The shorter text overwrites five characters only, so "51" from the old text and the planted X
  // remain behind it in the image.
  r.Dirs[1].Set("C:\\WP");
  uint8_t out[kConfigRecordSize];
  EncodeConfigRecord(r, out);
  EXPECT_EQ(Bytes(out + 7, 9), std::string("\x05") + "C:\\WP" + "51X");
}

TEST_F(ConfigTest, DefaultsPerVersion) {
  ApplyDefaults(2);
  EXPECT_EQ(zv::Setup.Config.WpVersion, 2);
  const char* want50[8] = {"", "C:\\WP50", "C:\\WP50", "C:\\WP50", "C:\\WP50",
                           "C:\\ZELVANE", "C:\\PFONTS", "C:\\TEMP"};
  for (size_t i = 1; i <= 7; ++i) EXPECT_EQ(zv::Setup.Config.Dirs[i].Text(), want50[i]);
  // Changes one printer and one screen so that the second ApplyDefaults has something to undo;
  // without this, slots it never touched would pass as well.
  zv::Setup.Config.Printers[4].Port = 5;
  zv::Setup.Config.Printers[4].PortFile.Set("X");
  zv::Setup.Config.Screens[2].MagX = 60;
  ApplyDefaults(1);
  EXPECT_EQ(zv::Setup.Config.Dirs[4].Text(), "C:\\WP51");
  EXPECT_EQ(zv::Setup.Config.Printers[4].Port, 2);
  EXPECT_EQ(zv::Setup.Config.Printers[4].PortFile.len, 0);
  // A zero length alone would hide an old file name; this checks that the character bytes are
  // cleared too.
  EXPECT_EQ(zv::Setup.Config.Printers[4].PortFile.chars[0], 0);
  EXPECT_EQ(zv::Setup.Config.Screens[2].MagX, 120);
}

TEST_F(ConfigTest, NameLookups) {
  // The names are padded to eight columns, which keeps the fields after them aligned in menu and
  // description lines.
  const char* modes[9] = {"", "CGA     ", "EGA     ", "Hercules", "EGA/Mono",
                          "TEGA EGA", "VGA     ", "ATI VGA ", "ATT630  "};
  for (uint16_t m = 1; m <= 8; ++m) EXPECT_EQ(ScreenName(m), modes[m]) << m;
  EXPECT_EQ(ScreenName(0), "ATT630  ");  // out of range still names a type
  const char* ports[6] = {"", "NUL ", "LPT1", "LPT2", "LPT3", "file"};
  zv::Setup.Config.Printers[1].PortFile.Set("C:\\OUT.PRN");
  for (uint16_t p = 1; p <= 4; ++p) {
    zv::Setup.Config.Printers[1].Port = p;
    EXPECT_EQ(PortText(1), ports[p]);
  }
  zv::Setup.Config.Printers[1].Port = 5;
  EXPECT_EQ(PortText(1), "C:\\OUT.PRN");
  // For a port outside 1 to 5 the test asks only for some text, not for a particular name.
  zv::Setup.Config.Printers[1].Port = 0xFFFF;
  EXPECT_FALSE(PortText(1).empty());
  EXPECT_EQ(InverseName(0), "Normal");
  EXPECT_EQ(InverseName(1), "Invert");
  EXPECT_EQ(std::string(WpVersionNames[1]), "5.1");
  EXPECT_EQ(std::string(WpVersionNames[2]), "5.0");
}

// One description line to check: setup changes the defaults, line is the 1-based line number and
// want is the exact text. The plain function pointer admits only lambdas without captures, which
// work on the globals.
struct DescCase {
  const char* name;
  void (*setup)();
  int line;
  std::string want;
};

// Seven characters between driver name and port. With the 12 of "1 - Print : " and a 60-character
// name they make 79, which fills an 80-byte line after its length byte and leaves no room for port
// or NUL.
const std::string kSep = ".  \xCD\xCD\x10 ";

TEST_F(ConfigTest, DescriptionLines) {
  const DescCase cases[] = {
      {"undefined printer", [] {}, 1, std::string("1 - Print : Undefined printer") + '\0'},
      {"default screen", [] {}, 7, std::string("7 - View  : CGA      Magnification: 120%") + '\0'},
      {"port NUL",
       [] {
         zv::Setup.Config.Printers[2].Driver = 1;
         zv::Setup.Config.Printers[2].Port = 1;
       },
       2, "2 - Print : HP LaserJet II" + kSep + "NUL " + '\0'},
      {"port file shows the file",
       [] {
         zv::Setup.Config.Printers[6].Driver = 1;
         zv::Setup.Config.Printers[6].Port = 5;
         zv::Setup.Config.Printers[6].PortFile.Set("C:\\PRN.OUT");
       },
       6, "6 - Print : HP LaserJet II" + kSep + "C:\\PRN.OUT" + '\0'},
      {"60-character name fills the line",
       [] { zv::Setup.Config.Printers[1].Driver = 2; }, 1,
       "1 - Print : " + std::string(60, 'N') + kSep},
      {"driver unknown to the library", [] { zv::Setup.Config.Printers[3].Driver = 9; }, 3,
       "3 - Print : Undefined printer" + kSep + "LPT1" + '\0'},
      {"equal magnifications",
       [] { zv::Setup.Config.Screens[2] = ScreenSlot{6, 100, 100, 1}; }, 8,
       std::string("8 - View  : VGA      Magnification: 100%") + '\0'},
      {"different magnifications",
       [] { zv::Setup.Config.Screens[3] = ScreenSlot{3, 60, 120, 0}; }, 9,
       std::string("9 - View  : Hercules Magnification: X -  60%  Y - 120%") + '\0'},
      {"four digits take their room",
       [] { zv::Setup.Config.Screens[1] = ScreenSlot{2, 1234, 7, 0}; }, 7,
       std::string("7 - View  : EGA      Magnification: X - 1234%  Y -   7%") + '\0'},
  };
  for (const DescCase& c : cases) {
    // Called by hand because the framework runs SetUp once per test, not per case; otherwise
    // changes from one case would leak into the next.
    SetUp();
    c.setup();
    EXPECT_EQ(DescLine(c.line), c.want) << c.name;
    uint8_t block[kDescLinesSize];
    ComposeDescLines(block);
    const uint8_t* at = block + 80 * (c.line - 1);
    EXPECT_EQ(at[0], c.want.size()) << c.name;
    EXPECT_EQ(Bytes(at + 1, c.want.size()), c.want) << c.name;
  }
}

TEST_F(ConfigTest, SettingsFileImage) {
  uint8_t img[kSettingsFileSize];
  EncodeSettingsFile(img);
  uint8_t rec[kConfigRecordSize];
  EncodeConfigRecord(zv::Setup.Config, rec);
  EXPECT_EQ(0, std::memcmp(img, rec, kConfigRecordSize));
  // The description block follows the record directly. 0x1E is 30: the 29 characters of the text
  // and its NUL.
  EXPECT_EQ(Bytes(img + 539, 31), std::string("\x1E") + "1 - Print : Undefined printer" + '\0');
  EXPECT_EQ(img[539 + 80 * 8], 41);
}

}  // namespace
}  // namespace zv
