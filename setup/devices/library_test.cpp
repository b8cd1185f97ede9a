/*
 * Tests the library parser and the member search on small libraries built in memory, with no file
 * or screen involved. MakeLibrary produces a well-formed image, and the failure cases each damage
 * a copy of it in one way and expect a particular status. Further tests cover the largest accepted
 * driver count, an empty driver list and the name matching rules.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "setup/devices/devices.h"

namespace zv {
namespace {

// One driver as MakeLibrary takes it. The name must fit in 60 characters and the short name in 8,
// since the copying there does not cut them.
struct Drv {
  std::string name, shortName;
  uint8_t kind;
};

// A library laid out by hand: header, directory (name list first), name list.
std::vector<uint8_t> MakeLibrary(const std::vector<Drv>& drivers,
                                 const std::vector<std::string>& members) {
  // d counts the name list as a member, hence the + 1. With two members it is 3, and the name list
  // lands at 16 + 48 = 64.
  const size_t d = members.size() + 1, n = drivers.size(), at = 16 + 16 * d;
  // Zero filling supplies the padding of names and fields, and the high bytes of the offsets.
  std::vector<uint8_t> v(at + 2 + 71 * n, 0);
  std::copy(std::begin(kLibrarySignature), std::end(kLibrarySignature), v.begin());
  v[14] = static_cast<uint8_t>(d);
  v[15] = static_cast<uint8_t>(d >> 8);
  // Copies seven characters; the eighth byte of the name stays zero, as the signature of the name
  // list requires.
  std::memcpy(&v[16], "@names@", 7);
  v[24] = static_cast<uint8_t>(at);
  v[25] = static_cast<uint8_t>(at >> 8);
  for (size_t k = 0; k < members.size(); ++k)
    std::memcpy(&v[16 + 16 * (k + 1)], members[k].data(), std::min<size_t>(8, members[k].size()));
  // Driver count, low byte first, ahead of the three arrays for names, short names and kinds.
  v[at] = static_cast<uint8_t>(n);
  v[at + 1] = static_cast<uint8_t>(n >> 8);
  for (size_t i = 0; i < n; ++i) {
    v[at + 2 + 61 * i] = static_cast<uint8_t>(drivers[i].name.size());
    // The text starts one byte behind its length byte, hence at + 3 where the length is at + 2.
    std::memcpy(&v[at + 3 + 61 * i], drivers[i].name.data(), drivers[i].name.size());
    v[at + 2 + 61 * n + 9 * i] = static_cast<uint8_t>(drivers[i].shortName.size());
    std::memcpy(&v[at + 3 + 61 * n + 9 * i], drivers[i].shortName.data(),
                drivers[i].shortName.size());
    v[at + 2 + 70 * n + i] = drivers[i].kind;
  }
  return v;
}

// Mixes both kinds. "EPSONFX8" uses all eight characters of a member name and so has no padding.
const std::vector<Drv> kDrivers = {{"HP LaserJet Series II", "HPLJ", 0},
                                   {"PostScript", "PS", 1},
                                   {"Epson FX-80", "EPSONFX8", 0}};

TEST(PrinterLibrary, ReadsTheTables) {
  PrinterLibraryTables lib;
  ASSERT_EQ(ParsePrinterLibrary(MakeLibrary(kDrivers, {"hplj", "epsonfx8"}), lib), LibraryStatus::Ok);
  // Two members were passed; the third is the name list itself. PostScript has no member, which
  // the parser does not check.
  EXPECT_EQ(lib.Members.size(), 3u);
  EXPECT_EQ(lib.DriverNames,
            (std::vector<std::string>{"Undefined printer", "HP LaserJet Series II", "PostScript",
                                      "Epson FX-80"}));
  EXPECT_EQ(lib.DriverShortNames, (std::vector<std::string>{"HPLJ", "PS", "EPSONFX8"}));
  EXPECT_EQ(lib.DriverKinds, (std::vector<uint8_t>{0, 1, 0}));
}

TEST(PrinterLibrary, BadFilesGetTheirMessage) {
  // With one member the directory holds two entries, so the name list starts at 16 + 32 = 48 and
  // the cases below can use fixed offsets.
  const std::vector<uint8_t> good = MakeLibrary(kDrivers, {"hplj"});
  struct Case {
    const char* name;
    void (*spoil)(std::vector<uint8_t>&);
    LibraryStatus want;
  };
  const Case cases[] = {
      {"empty file", [](std::vector<uint8_t>& v) { v.clear(); }, LibraryStatus::CannotRead},
      {"header cut", [](std::vector<uint8_t>& v) { v.resize(15); }, LibraryStatus::CannotRead},
      {"directory cut", [](std::vector<uint8_t>& v) { v.resize(16 + 20); },
       LibraryStatus::CannotRead},
      {"signature byte 04", [](std::vector<uint8_t>& v) { v[3] = 0x05; }, LibraryStatus::Bad},
      {"signature byte 1A", [](std::vector<uint8_t>& v) { v[7] = 0x1B; }, LibraryStatus::Bad},
      // D = 0 with nothing behind the header: refused before anything else is read
      {"no members", [](std::vector<uint8_t>& v) { v.resize(16); v[14] = v[15] = 0; },
       LibraryStatus::Bad},
      {"directory beyond 64 KB", [](std::vector<uint8_t>& v) { v[14] = 0x00; v[15] = 0x10; },
       LibraryStatus::Bad},
      {"largest count too", [](std::vector<uint8_t>& v) { v[14] = v[15] = 0xFF; },
       LibraryStatus::Bad},
      {"name list misnamed", [](std::vector<uint8_t>& v) { v[16] = 'N'; },
       LibraryStatus::NameListMissing},
      {"name list name's last byte", [](std::vector<uint8_t>& v) { v[23] = ' '; },
       LibraryStatus::NameListMissing},
      {"name list beyond the end",
       [](std::vector<uint8_t>& v) { v[24] = v[25] = v[26] = 0xF0; }, LibraryStatus::Bad},
      {"name list ends early", [](std::vector<uint8_t>& v) { v.pop_back(); }, LibraryStatus::Bad},
      {"driver count beyond 64 KB",
       [](std::vector<uint8_t>& v) {
         // 0x0432 is 1074, one more than allowed. The file is enlarged to match, so the refusal
         // can come only from the limit and not from missing data.
         v[16 + 32] = 0x32;  // 1074 drivers, and the data to go with them
         v[16 + 33] = 0x04;
         v.resize(16 + 32 + 2 + 71 * 1074);
       },
       LibraryStatus::Bad},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> v = good;
    c.spoil(v);
    PrinterLibraryTables lib;
    // Old contents prove that a failed parse clears the tables instead of leaving those of an
    // earlier library.
    lib.DriverNames = {"stale"};
    EXPECT_EQ(ParsePrinterLibrary(v, lib), c.want) << c.name;
    EXPECT_TRUE(lib.DriverNames.empty()) << c.name;
  }
  EXPECT_STREQ(LibraryStatusMessage(LibraryStatus::CannotRead), "Cannot read printer library");
  EXPECT_STREQ(LibraryStatusMessage(LibraryStatus::Bad), "Bad printer library");
  EXPECT_STREQ(LibraryStatusMessage(LibraryStatus::NameListMissing), "name list missing");
}

TEST(PrinterLibrary, LargestCountsThatFitAreRead) {
  // 1073 drivers together with the undefined entry make 1074 names of 61 bytes, 65514 in all; one
  // more would pass 64 KB.
  std::vector<Drv> many(kMaxLibraryDrivers, Drv{"D", "S", 1});
  std::vector<uint8_t> v = MakeLibrary(many, {});
  PrinterLibraryTables lib;
  ASSERT_EQ(ParsePrinterLibrary(v, lib), LibraryStatus::Ok);
  EXPECT_EQ(lib.DriverNames.size(), kMaxLibraryDrivers + 1);
  EXPECT_EQ(lib.DriverKinds.size(), kMaxLibraryDrivers);
}

TEST(PrinterLibrary, NoDriversIsAnEmptyList) {
  PrinterLibraryTables lib;
  // The file ends right behind the driver count, so this also covers the path that skips reading
  // the arrays.
  ASSERT_EQ(ParsePrinterLibrary(MakeLibrary({}, {}), lib), LibraryStatus::Ok);
  EXPECT_EQ(lib.DriverNames, std::vector<std::string>{"Undefined printer"});
}

// The expected number is the place in the directory, where entry 0 is the name list: "hplj" behind
// "ps" is therefore 2. Zero stands for no match.
TEST(PrinterLibrary, MemberSearch) {
  struct Case {
    const char* name;
    std::string shortName;
    std::vector<std::string> members;
    int want;
  };
  const Case cases[] = {
      {"four letters lowered, padded with 00", "HPLJ", {"ps", "hplj"}, 2},
      {"a fifth letter does not match", "HPLJ", {"hpljx"}, 0},
      {"upper-case member never matches", "HPLJ", {"HPLJ"}, 0},
      {"eight characters, not padded", "EPSONFX8", {"epsonfx8"}, 1},
      {"only capitals A to Z are lowered", "HP-2_\x8E", {"hp-2_\x8E"}, 1},
      {"first of two equal names wins", "LQ", {"x", "lq", "lq"}, 2},
      {"no members but the name list", "LQ", {}, 0},
  };
  for (const Case& c : cases) {
    PrinterLibraryTables lib;
    ASSERT_EQ(ParsePrinterLibrary(MakeLibrary({{"Driver", c.shortName, 0}}, c.members), lib), LibraryStatus::Ok)
        << c.name;
    EXPECT_EQ(FindDriverMember(lib, 1), c.want) << c.name;
  }
  PrinterLibraryTables lib;
  ASSERT_EQ(ParsePrinterLibrary(MakeLibrary(kDrivers, {"hplj"}), lib), LibraryStatus::Ok);
  // Driver 0 is the undefined printer and 4 lies behind the three drivers. Both must give 0
  // without touching the short names.
  EXPECT_EQ(FindDriverMember(lib, 0), 0);
  EXPECT_EQ(FindDriverMember(lib, 4), 0);
}

}  // namespace
}  // namespace zv
