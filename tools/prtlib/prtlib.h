// Writing printer libraries ("PRT.LIB"): the drivers' display names, short names and kinds, and
// the members that hold the drivers' data.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zv::prtlib {

// Names are code page 437 bytes, as the library holds them (the driver list is UTF-8).
struct Driver {
  std::string DisplayName;  // at most 60 characters
  std::string ShortName;    // at most 8: names the member that holds the data (kind 0)
  uint8_t Kind = 0;         // 0: the data is a member of the library
  std::string DataFile;     // where the member's data came from (for messages), may be empty
  std::vector<uint8_t> Data;
};

struct Member {
  std::string Name;  // at most 8 bytes, stored padded with 0x00
  std::string DataFile;
  std::vector<uint8_t> Data;
};

struct Library {
  std::vector<Driver> Drivers;
  std::vector<Member> Members;  // the members behind the name list, in file order
};

// The name that a kind 0 driver's member bears: the short name with capitals lowered.
std::string MemberName(std::string_view shortName);

// Appends a member for every kind 0 driver whose short name no member bears yet, with the
// driver's data. Two drivers may share a member; they must not bring different data for it.
bool AddDriverMembers(Library& lib, std::string* error);

// The library file: header, member directory (the name list first), name list, members' data.
bool BuildLibrary(const Library& lib, std::vector<uint8_t>* out, std::string* error);

// Reads a driver list (format in `ListFormatHelp`); data files are read relative to `baseDir`.
bool ParseDriverList(std::string_view text, const std::string& baseDir, Library* lib,
                     std::string* error);

extern const char* const ListFormatHelp;

// What a library holds, as read back for checking.
struct ListedMember {
  std::string Name;  // up to the first 0x00
  uint32_t Offset = 0;
  uint32_t Size = 0;  // as this writer stores it beside the offset; other writers may not
};
struct Listing {
  std::vector<Driver> Drivers;        // without data
  std::vector<ListedMember> Members;  // the name list first
};
bool ReadLibrary(const std::vector<uint8_t>& file, Listing* out, std::string* error);
// A readable table of drivers and members; `problems` gets every kind 0 driver whose member is
// missing (the setup program stops with "Consistency error in library" when one is chosen).
std::string FormatListing(const Listing& listing, std::vector<std::string>* problems);

}  // namespace zv::prtlib
