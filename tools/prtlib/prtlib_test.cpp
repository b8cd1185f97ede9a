/*
 * Driver list text or hand-filled Library values go through parsing, member filling and building,
 * and the resulting bytes are checked in memory. The built image is read back by
 * ParsePrinterLibrary, the setup side's reader, and in some tests by this tool's own ReadLibrary,
 * so writer and readers must agree on the layout. Refusals are tested by looking for a piece of
 * the error text, which means that rewording a message can break a test. The tests share no state;
 * one of them writes a data file to the test temp folder.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "setup/devices/devices.h"
#include "tools/prtlib/prtlib.h"

namespace zv::prtlib {
namespace {

// Reads low byte first, matching the writer. The top byte is cast before its shift so that a set
// high bit does not land in the sign of an int.
uint32_t Get32(const std::vector<uint8_t>& v, size_t at) {
  return v[at] | v[at + 1] << 8 | v[at + 2] << 16 | static_cast<uint32_t>(v[at + 3]) << 24;
}

TEST(PrtLib, ListBuildsALibraryTheSetupProgramReads) {
  const std::string dir = ::testing::TempDir();
  // The temporary stream is destroyed at the end of this statement, which closes the file before
  // the parser opens it.
  std::ofstream(dir + "/hplj.drv", std::ios::binary) << "HPLJ-DATA";
  // Drivers 1 and 3 differ just in the case of their short name and so share one member; driver 3
  // brings no data file and therefore causes no clash. The last display name has exactly the 60
  // characters allowed.
  const std::string list =
      "# test drivers\n"
      "driver | 0 | HPLJ | HP LaserJet Series II | hplj.drv\n"
      "\n"
      "driver | 3 | PSCRIPT | PostScript printer\n"
      "driver | 0 | hplj | HP LaserJet 2000 (same driver)\n"
      "driver | 0 | EPSON | " + std::string(60, 'E') + "\n";
  Library lib;
  std::string error;
  ASSERT_TRUE(ParseDriverList(list, dir, &lib, &error)) << error;
  ASSERT_TRUE(AddDriverMembers(lib, &error)) << error;
  std::vector<uint8_t> file;
  ASSERT_TRUE(BuildLibrary(lib, &file, &error)) << error;

  PrinterLibraryTables t;
  ASSERT_EQ(ParsePrinterLibrary(file, t), LibraryStatus::Ok);
  // Display names have an extra entry in front of the four drivers, so they are indexed from 1
  // here, while short names and kinds are indexed from 0.
  ASSERT_EQ(t.DriverNames.size(), 5u);
  EXPECT_EQ(t.DriverNames[1], "HP LaserJet Series II");
  EXPECT_EQ(t.DriverNames[4], std::string(60, 'E'));
  EXPECT_EQ(t.DriverShortNames[1], "PSCRIPT");
  EXPECT_EQ(t.DriverKinds, (std::vector<uint8_t>{0, 3, 0, 0}));
  ASSERT_EQ(t.Members.size(), 3u);  // name list, hplj (shared), epson
  // Drivers are passed by number from 1. Driver 3 finds the shared member, and driver 2, of kind
  // 3, gives 0 for no member.
  EXPECT_EQ(FindDriverMember(t, 1), 1);
  EXPECT_EQ(FindDriverMember(t, 3), 1);
  EXPECT_EQ(FindDriverMember(t, 4), 2);
  EXPECT_EQ(FindDriverMember(t, 2), 0);
  const uint32_t at = t.Members[1].Offset;
  EXPECT_EQ(std::string(file.begin() + at, file.begin() + at + 9), "HPLJ-DATA");
  // Offset 44 is past the header (16) and the name list's entry (16), then 12 into the entry of
  // member 1.
  EXPECT_EQ(Get32(file, 16 + 16 + 12), 9u);  // the member's size beside its offset
  // The second member follows the nine data bytes directly.
  EXPECT_EQ(t.Members[2].Offset, at + 9);
}

TEST(PrtLib, ExplicitMembersKeepTheirOrderAndName) {
  Library lib;
  std::string error;
  // Duplicate members are both kept. Driver LQ matches the first "lq", so nothing is appended and
  // the total is the name list and these three.
  ASSERT_TRUE(ParseDriverList("member | lq\nmember | lq\nmember | LQX\ndriver | 0 | LQ | LQ-800\n",
                              "", &lib, &error))
      << error;
  ASSERT_TRUE(AddDriverMembers(lib, &error));
  std::vector<uint8_t> file;
  ASSERT_TRUE(BuildLibrary(lib, &file, &error));
  PrinterLibraryTables t;
  ASSERT_EQ(ParsePrinterLibrary(file, t), LibraryStatus::Ok);
  EXPECT_EQ(t.Members.size(), 4u);
  EXPECT_EQ(FindDriverMember(t, 1), 1);
  EXPECT_EQ(t.Members[3].Name[2], 'X');
}

// A list to parse and a piece of text that its error message must contain.
struct Case {
  const char* list;
  const char* want;
};

TEST(PrtLib, BadListsAreRefusedWithTheirLine) {
  // The second list starts with a blank line to show that such lines are counted. "TOOLONGXX" has
  // nine characters, one over the limit.
  const Case cases[] = {
      {"driver | 0 | HPLJ\n", "line 1: expected"},
      {"\ndriver | 256 | HPLJ | X\n", "line 2: kind must be"},
      {"driver | x | HPLJ | X\n", "kind must be"},
      {"driver | 0 | TOOLONGXX | X\n", "short name must have 1 to 8"},
      {"driver | 0 |  | X\n", "short name must have 1 to 8"},
      {"driver | 1 | PS | PostScript | ps.drv\n", "only a driver of kind 0"},
      {"driver | 0 | HP | HP | missing.drv\n", "cannot read data file"},
      {"member | \n", "member name must have"},
      {"printer | 0 | HP | HP\n", "unknown entry \"printer\""},
  };
  for (const Case& c : cases) {
    Library lib;
    std::string error;
    EXPECT_FALSE(ParseDriverList(c.list, ::testing::TempDir(), &lib, &error)) << c.list;
    EXPECT_NE(error.find(c.want), std::string::npos) << c.list << " -> " << error;
  }
  Library lib;
  std::string error;
  // The name comes to 62 characters, 61 and one more, so it is over the limit of 60.
  ASSERT_TRUE(ParseDriverList("driver | 0 | HP | " + std::string(61, 'x') + "x\n", "", &lib,
                              &error) == false);
}

TEST(PrtLib, NamesAreStoredInCodePage437AndCountedInCharacters) {
  // Passes the limit only if length is taken after conversion.
  std::string sixty;
  for (int i = 0; i < 30; ++i) sixty += "\xC3\x89\xC3\xA9";  // "Éé": 60 characters, 120 bytes
  Library lib;
  std::string error;
  // The literal is split before "cole" because a hex escape takes in every hex digit that follows,
  // and c is one.
  ASSERT_TRUE(ParseDriverList("driver | 0 | CAF\xC3\x89 | Caf\xC3\xA9 \xC3\x89" "cole\n"
                              "driver | 1 | LONG | " + sixty + "\nmember | m\xC3\xBC\n",
                              "", &lib, &error))
      << error;
  ASSERT_TRUE(AddDriverMembers(lib, &error)) << error;
  std::vector<uint8_t> file;
  ASSERT_TRUE(BuildLibrary(lib, &file, &error)) << error;
  PrinterLibraryTables t;
  ASSERT_EQ(ParsePrinterLibrary(file, t), LibraryStatus::Ok);
  EXPECT_EQ(t.DriverNames[1], "Caf\x82 \x90" "cole");  // what the setup program shows
  EXPECT_EQ(t.DriverShortNames[0], "CAF\x90");
  EXPECT_EQ(t.DriverNames[2].size(), 60u);
  EXPECT_EQ(t.Members[1].Name[0], 'm');
  // The two UTF-8 bytes of the second letter have become the single code page 437 byte 0x81.
  EXPECT_EQ(t.Members[1].Name[1], 0x81);
  Listing l;
  ASSERT_TRUE(ReadLibrary(file, &l, &error)) << error;
  std::vector<std::string> problems;
  // The listing turns stored names back into UTF-8.
  EXPECT_NE(FormatListing(l, &problems).find("Caf\xC3\xA9 \xC3\x89" "cole"), std::string::npos);

  // The message must quote the character that failed, whether it has no code page 437 form or is a
  // sequence cut short.
  const Case bad[] = {
      {"driver | 0 | EURO | 5 \xE2\x82\xAC printer\n", "line 1: \"\xE2\x82\xAC\" has no code page 437"},
      {"driver | 0 | X | \xC3\n", "line 1: \"\xC3\" has no code page 437"},
      {"member | \xE2\x82\xAC\n", "has no code page 437"},
      {"driver | 1 | LONG | x", "display name longer than 60 characters (61)"},
  };
  for (const Case& c : bad) {
    Library none;
    std::string list = c.list;
    // The table cannot hold text built at run time, so a list ending in "x" stands for the one
    // made here: 60 accented characters and one more, 61 in all.
    if (list.back() == 'x') list = "driver | 1 | LONG | " + sixty + "x\n";
    EXPECT_FALSE(ParseDriverList(list, "", &none, &error)) << list;
    EXPECT_NE(error.find(c.want), std::string::npos) << list << " -> " << error;
  }
}

TEST(PrtLib, LimitsOfTheFormat) {
  Library lib;
  std::string error;
  std::vector<uint8_t> file;
  // The Library is filled directly, so BuildLibrary's own limits are tested, not the parser's:
  // 1074 drivers is one too many and 1073 still fits.
  lib.Drivers.assign(1074, Driver{"D", "S", 1, "", {}});
  EXPECT_FALSE(BuildLibrary(lib, &file, &error));
  EXPECT_NE(error.find("too many drivers"), std::string::npos);
  lib.Drivers.resize(1073);
  EXPECT_TRUE(BuildLibrary(lib, &file, &error)) << error;
  // The name list brings 4095 members to 4096, one over the limit. The driver count is valid by
  // now, so the member test is reached.
  lib.Members.assign(4095, Member{"m", "", {}});
  EXPECT_FALSE(BuildLibrary(lib, &file, &error));
  EXPECT_NE(error.find("too many members"), std::string::npos);

  Library clash;
  // Both names lower to "hp". The first driver adds the member and the second then brings
  // different bytes for it.
  clash.Drivers = {Driver{"A", "HP", 0, "a.drv", {1}}, Driver{"B", "HP", 0, "b.drv", {2}}};
  EXPECT_FALSE(AddDriverMembers(clash, &error));
  EXPECT_NE(error.find("other data for member \"hp\""), std::string::npos) << error;
}

}  // namespace
}  // namespace zv::prtlib

namespace zv::prtlib {
namespace {

TEST(PrtLib, ListingReadsBackAndNamesMissingMembers) {
  Library lib;
  std::string error;
  // AddDriverMembers is left out on purpose, so EPFX has no member. HPLJ finds the explicit
  // "hplj", and PS needs none because its kind is 4.
  ASSERT_TRUE(ParseDriverList("member | hplj\ndriver | 0 | HPLJ | HP\ndriver | 0 | EPFX | Epson\n"
                              "driver | 4 | PS | PostScript\n",
                              "", &lib, &error));
  std::vector<uint8_t> file;
  ASSERT_TRUE(BuildLibrary(lib, &file, &error));
  Listing l;
  ASSERT_TRUE(ReadLibrary(file, &l, &error)) << error;
  ASSERT_EQ(l.Drivers.size(), 3u);
  EXPECT_EQ(l.Drivers[2].ShortName, "PS");
  EXPECT_EQ(l.Drivers[2].Kind, 4);
  ASSERT_EQ(l.Members.size(), 2u);
  EXPECT_EQ(l.Members[0].Name, "@names@");
  std::vector<std::string> problems;
  const std::string text = FormatListing(l, &problems);
  EXPECT_NE(text.find("HP"), std::string::npos);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("driver 2 (EPFX)"), std::string::npos) << problems[0];

  // The cuts fall in the header, in the directory (which ends at 48) and on the last byte of the
  // name list. The last one works because the member "hplj" is empty, so the name list ends the
  // file.
  for (size_t cut : {size_t{10}, size_t{16 + 20}, file.size() - 1}) {
    std::vector<uint8_t> shortFile(file.begin(), file.begin() + static_cast<long>(cut));
    EXPECT_FALSE(ReadLibrary(shortFile, &l, &error)) << cut;
  }
}

}  // namespace
}  // namespace zv::prtlib
