// The configuration record, its settings file "ZELVANE.SET", and the setup program's
// program-wide values.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zv {

// A counted string of capacity N as stored: one length byte and N character bytes. Bytes behind
// the text are kept as read (they are written back unchanged) but never interpreted.
template <int N>
struct Counted {
  uint8_t len = 0;
  std::array<uint8_t, N> chars{};
  std::string Text() const {
    int n = len > N ? N : len;
    return std::string(chars.begin(), chars.begin() + n);
  }
  void Set(const std::string& t) {
    size_t n = t.size() > static_cast<size_t>(N) ? N : t.size();
    for (size_t i = 0; i < n; ++i) chars[i] = static_cast<uint8_t>(t[i]);
    len = static_cast<uint8_t>(n);
  }
  void Zero() {
    len = 0;
    chars.fill(0);
  }
};

struct PrinterSlot {  // 49 bytes
  uint16_t Kind = 1;
  uint16_t Driver = 0;
  uint16_t Member = 0;
  uint16_t Port = 2;
  Counted<40> PortFile;
};

struct ScreenSlot {  // 7 bytes
  uint16_t Mode = 1;
  uint16_t MagX = 120;
  uint16_t MagY = 120;
  uint8_t Inverse = 0;
};

// The seven directories of `Dirs`, always named by their index (the table stays 1-based); the
// tables of space needs and tags follow the same order.
enum DirIndex {
  DirWpProgram = 1,
  DirWpDrivers,
  DirWpMacros,
  DirWpFiles,
  DirZelvane,
  DirFonts,
  DirTemp,
};

// The bytes each directory needs before its catalogue items (1-based): the four WordPerfect
// directories, then the Zelvane program, fonts and temporary directories.
using DirSpaces = std::array<int32_t, 8>;
inline constexpr DirSpaces DefaultDirSpace{0, 50000, 100000, 2000, 50000, 0, 0, 0};

struct ConfigRecord {  // 539 bytes
  uint8_t WpVersion = 0;
  std::array<uint8_t, 7> Colors{};           // 1-based, [0] unused
  std::array<Counted<30>, 8> Dirs{};         // 1-based, [0] unused
  std::array<PrinterSlot, 7> Printers{};     // 1-based
  std::array<ScreenSlot, 4> Screens{};       // 1-based
};

inline constexpr size_t kConfigRecordSize = 539;
inline constexpr size_t kDescLinesSize = 720;
inline constexpr size_t kSettingsFileSize = 1259;

// Byte-exact images, little-endian.
void EncodeConfigRecord(const ConfigRecord& r, uint8_t out[kConfigRecordSize]);
void DecodeConfigRecord(const uint8_t in[kConfigRecordSize], ConfigRecord& r);

// One entry of the install disk's catalogue (124 bytes in the file).
struct CatalogEntry {
  Counted<78> Tag;
  Counted<40> Description;
  int32_t Size = 0;
};

// The setup program's program-wide values.
struct SetupState {
  ConfigRecord Config;
  std::string StartDir;         // current directory of the current drive at start, e.g. "C:\WORK"
  std::string ProgramPath;      // the program's own path, e.g. "A:\ZVSETUP.EXE"
  std::vector<CatalogEntry> Catalog;  // CatalogCount = Catalog.size()
  std::string ArchiveBase;      // "ZELVANE", "ZIRIVA" or empty
  DirSpaces RequiredBytes = DefaultDirSpace;
};
extern SetupState Setup;

inline constexpr const char* DirTagNames[8] = {"",       "WP",      "WPDRV",  "MACROS",
                                               "WPDAT",  "ZELVANE", "PFONTS", "TEMP"};

}  // namespace zv
