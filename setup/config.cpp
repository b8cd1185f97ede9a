// The configuration record's byte image, its defaults, the name tables and the description lines
// of the settings file. Nothing here touches the screen or the disk.
#include "setup/config.h"

#include <string>

#include "setup/devices/devices.h"
#include "setup/settings.h"

namespace zv {

// Converts the configuration record to and from a fixed byte layout, fills it with defaults, and
// turns its printer and screen slots into text rows. Encoding and decoding walk the same offsets,
// so a change to one needs the same change in the other. The defaults and the text functions work
// on the shared Setup.Config, and the rows show whatever it holds at that moment. Slots count from
// 1; element 0 of each array has no place in the byte image.
SetupState Setup;

const char* const ScreenNames[9] = {"",         "EGA     ", "Hercules", "EGA/Mono", "TEGA EGA",
                                    "VGA     ", "ATI VGA ", "ATT630  ", "CGA     "};
const char* const PortNames[6] = {"", "LPT1", "LPT2", "LPT3", "file", "NUL "};
const char* const InverseNames[2] = {"Normal", "Invert"};
const char* const WpVersionNames[3] = {"", "5.1", "5.0"};

namespace {

// Low byte first whatever the processor's own order: 500 (0x01F4) is stored as F4 01.
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Takes N + 1 bytes: the length, then all N characters, including those past the length.
// GetCounted reads them back the same way, so the unused tail survives a round trip.
template <int N>
void PutCounted(uint8_t* p, const Counted<N>& s) {
  p[0] = s.len;
  for (int i = 0; i < N; ++i) p[1 + i] = s.chars[static_cast<size_t>(i)];
}

template <int N>
void GetCounted(const uint8_t* p, Counted<N>& s) {
  s.len = p[0];
  for (int i = 0; i < N; ++i) s.chars[static_cast<size_t>(i)] = p[1 + i];
}

// The areas join without gaps: 7 + 7 x 31 = 224, 224 + 6 x 49 = 518, and the three screens end at
// 539. Changing a size or a count moves everything behind it.
constexpr size_t kDirsAt = 7, kDirSize = 31;
constexpr size_t kPrintersAt = 224, kPrinterSize = 49;
constexpr size_t kScreensAt = 518, kScreenSize = 7;
// One length byte and 79 characters make the 80-byte row of ComposeDescLines.
constexpr int kLineCap = 79;

// Each step of composing a description line stops at the line's capacity.
void AppendCut(std::string& line, const std::string& text, size_t cap) {
  // Without this test the unsigned subtraction below could wrap and lift the limit.
  if (line.size() >= cap) return;
  line.append(text, 0, cap - line.size());
}

std::string Pad3(uint16_t value) {
  std::string s = std::to_string(value);
  // Pads on the left, so 50 becomes " 50". Longer numbers stay whole, and the test keeps 3 - size
  // from wrapping.
  if (s.size() < 3) s.insert(0, 3 - s.size(), ' ');
  return s;
}

}  // namespace

void EncodeConfigRecord(const ConfigRecord& r, uint8_t out[kConfigRecordSize]) {
  out[0] = r.WpVersion;
  // The version takes byte 0, so a colour's index is also its offset.
  for (int i = 1; i <= 6; ++i) out[i] = r.Colors[static_cast<size_t>(i)];
  for (size_t i = 1; i <= 7; ++i) PutCounted(out + kDirsAt + kDirSize * (i - 1), r.Dirs[i]);
  for (size_t i = 1; i <= 6; ++i) {
    // Printer 2, for example, starts at 224 + 49 = 273. Its four 16-bit fields take 8 bytes, and
    // the counted file name follows them.
    uint8_t* p = out + kPrintersAt + kPrinterSize * (i - 1);
    const PrinterSlot& s = r.Printers[i];
    Put16(p, s.Kind);
    Put16(p + 2, s.Driver);
    Put16(p + 4, s.Member);
    Put16(p + 6, s.Port);
    PutCounted(p + 8, s.PortFile);
  }
  for (size_t i = 1; i <= 3; ++i) {
    uint8_t* p = out + kScreensAt + kScreenSize * (i - 1);
    const ScreenSlot& s = r.Screens[i];
    Put16(p, s.Mode);
    Put16(p + 2, s.MagX);
    Put16(p + 4, s.MagY);
    p[6] = s.Inverse;
  }
}

// Stores the values without range checks; the name functions below map whatever number they get to
// some text.
void DecodeConfigRecord(const uint8_t in[kConfigRecordSize], ConfigRecord& r) {
  r.WpVersion = in[0];
  // The image has no byte for this element, so it is cleared rather than left with an earlier
  // value.
  r.Colors[0] = 0;
  for (int i = 1; i <= 6; ++i) r.Colors[static_cast<size_t>(i)] = in[i];
  for (size_t i = 1; i <= 7; ++i) GetCounted(in + kDirsAt + kDirSize * (i - 1), r.Dirs[i]);
  for (size_t i = 1; i <= 6; ++i) {
    const uint8_t* p = in + kPrintersAt + kPrinterSize * (i - 1);
    PrinterSlot& s = r.Printers[i];
    s.Kind = Get16(p);
    s.Driver = Get16(p + 2);
    s.Member = Get16(p + 4);
    s.Port = Get16(p + 6);
    GetCounted(p + 8, s.PortFile);
  }
  for (size_t i = 1; i <= 3; ++i) {
    const uint8_t* p = in + kScreensAt + kScreenSize * (i - 1);
    ScreenSlot& s = r.Screens[i];
    s.Mode = Get16(p);
    s.MagX = Get16(p + 2);
    s.MagY = Get16(p + 4);
    s.Inverse = p[6];
  }
}

void ApplyDefaults(int version) {
  static const char* const k50[8] = {"",        "C:\\WP50",   "C:\\WP50",   "C:\\WP50",
                                     "C:\\WP50", "C:\\ZELVANE", "C:\\PFONTS", "C:\\TEMP"};
  static const char* const k51[8] = {"",        "C:\\WP51",   "C:\\WP51",   "C:\\WP51",
                                     "C:\\WP51", "C:\\ZELVANE", "C:\\PFONTS", "C:\\TEMP"};
  ConfigRecord& c = Setup.Config;
  c.WpVersion = static_cast<uint8_t>(version);
  // Version 2 selects the 5.0 directories, matching WpVersionNames; every other value gets those
  // of 5.1.
  const char* const* table = version == 2 ? k50 : k51;
  // Defaults are a fresh start: nothing of the earlier text stays behind them.
  for (size_t i = 1; i <= 7; ++i) {
    // The encoder also writes the characters past a string's length, so leftovers there would
    // reach the record.
    c.Dirs[i].Zero();
    c.Dirs[i].Set(table[i]);
  }
  for (size_t i = 1; i <= 6; ++i) {
    PrinterSlot& s = c.Printers[i];
    s.Kind = 1;
    s.Driver = 0;
    s.Member = 0;
    // PortText shows 2 as LPT1.
    s.Port = 2;
    s.PortFile.Zero();
  }
  for (size_t i = 1; i <= 3; ++i) c.Screens[i] = ScreenSlot{};
}

std::string ScreenName(uint16_t mode) {
  // The stored mode is rotated against the table: 2 gives entry 1 (EGA), 9 gives 7 + 1 = 8 (CGA),
  // and 1 also gives 8. The result is within 1 to 8 for any mode, so the lookup stays in the
  // table.
  return ScreenNames[(static_cast<unsigned>(mode) + 6) % 8 + 1];
}

std::string PortText(int slot) {
  const PrinterSlot& s = Setup.Config.Printers[static_cast<size_t>(slot)];
  if (s.Port == 5) return s.PortFile.Text();
  // The same kind of rotation over five names: 2 gives LPT1, 4 gives LPT3, and 6 gives NUL. Port 5
  // would give "file", but the line above has already returned the file's own name.
  return PortNames[(static_cast<unsigned>(s.Port) + 3) % 5 + 1];
}

// Any flag other than 0 is an inverted picture.
std::string InverseName(uint8_t flag) { return InverseNames[flag != 0 ? 1 : 0]; }

std::string DriverName(uint16_t driver) {
  const auto& names = PrinterLibrary.DriverNames;
  // A settings file may name a driver that this library does not have.
  if (driver == 0 || driver >= names.size()) return "Undefined printer";
  return names[driver];
}

// k must be 1 to 9: 1 to 6 are printers, and 7 to 9 are screens 1 to 3. Other values would index
// outside the slots.
std::string DescLine(int k) {
  const size_t cap = kLineCap;
  std::string line;
  if (k >= 1 && k <= 6) {
    const PrinterSlot& s = Setup.Config.Printers[static_cast<size_t>(k)];
    AppendCut(line, std::to_string(k), cap);
    AppendCut(line, " - Print : ", cap);
    AppendCut(line, DriverName(s.Driver), cap);
    // Without a driver the port is left out, so the line ends after "Undefined printer".
    if (s.Driver != 0) {
      AppendCut(line, ".  \xCD\xCD\x10 ", cap);
      AppendCut(line, PortText(k), cap);
    }
  } else {
    const ScreenSlot& s = Setup.Config.Screens[static_cast<size_t>(k - 6)];
    AppendCut(line, std::to_string(k), cap);
    AppendCut(line, " - View  : ", cap);
    AppendCut(line, ScreenName(s.Mode), cap);
    if (s.MagX == s.MagY) {
      AppendCut(line, " Magnification: ", cap);
      AppendCut(line, Pad3(s.MagX), cap);
      AppendCut(line, "%", cap);
    } else {
      AppendCut(line, " Magnification: X - ", cap);
      AppendCut(line, Pad3(s.MagX), cap);
      AppendCut(line, "%  Y - ", cap);
      AppendCut(line, Pad3(s.MagY), cap);
      AppendCut(line, "%", cap);
    }
  }
  // The closing zero byte counts in the line's size unless the text already fills all 79 places.
  // "1 - Print : Undefined printer" has 29 characters and gives size 30.
  AppendCut(line, std::string(1, '\0'), cap);
  return line;
}

void ComposeDescLines(uint8_t out[kDescLinesSize]) {
  for (int k = 1; k <= 9; ++k) {
    uint8_t* p = out + 80 * (k - 1);
    std::string line = DescLine(k);
    p[0] = static_cast<uint8_t>(line.size());
    // Zeros fill the rest of the row, so nothing the buffer held before remains.
    for (size_t i = 0; i < 79; ++i) p[1 + i] = i < line.size() ? static_cast<uint8_t>(line[i]) : 0;
  }
}

}  // namespace zv
