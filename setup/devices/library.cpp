// The printer library "PRT.LIB": its tables and the printer-type choice.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "setup/config.h"
#include "setup/devices/devices.h"
#include "setup/dialogs/dialogs.h"

namespace zv {

// Filled by LoadPrinterLibrary and read by the menus and ChoosePrinterType. A driver number
// indexes DriverNames directly, but DriverShortNames and DriverKinds at number - 1.
PrinterLibraryTables PrinterLibrary;

namespace {

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A length-prefixed string of capacity `cap`; a length byte beyond it takes the whole field.
std::string CountedAt(const uint8_t* p, size_t cap) {
  size_t n = std::min<size_t>(p[0], cap);
  return std::string(reinterpret_cast<const char*>(p + 1), n);
}

// Treats a short read as a failure, so callers never work on a partly filled buffer.
bool ReadAll(const LibraryReader& read, uint64_t offset, uint8_t* buf, uint64_t count) {
  // The sum is formed in 64 bits; in 32 bits an offset near the top taken from the file could wrap
  // round and look valid.
  if (offset + count > 0xFFFFFFFFull) return false;
  return read(static_cast<uint32_t>(offset), buf, static_cast<uint32_t>(count)) == count;
}

// Reads from a DOS handle at an offset, in the 16-bit pieces DOS reads in.
uint32_t ReadFromHandle(uint16_t handle, uint32_t offset, uint8_t* buf, uint32_t count) {
  uint32_t pos = 0;
  // Returning 0 when the position is not the one asked for makes ReadAll fail instead of accepting
  // bytes from elsewhere.
  if (dos::Seek(handle, static_cast<int32_t>(offset), 0, &pos) != dos::kOk || pos != offset)
    return 0;
  uint32_t got = 0;
  while (got < count) {
    // The count passed to DOS is 16 bits wide. A full list of 1073 drivers takes 76183 bytes and
    // is read as 32768, 32768 and 10647.
    uint16_t piece = static_cast<uint16_t>(std::min<uint32_t>(count - got, 0x8000));
    uint16_t done = 0;
    if (dos::Read(handle, buf + got, piece, &done) != dos::kOk) break;
    got += done;
    // A short piece means there is no more data; without this exit a read that returns 0 bytes
    // would repeat forever.
    if (done < piece) break;
  }
  return got;
}

}  // namespace

const char* LibraryStatusMessage(LibraryStatus status) {
  switch (status) {
    case LibraryStatus::Ok: return "";
    case LibraryStatus::CannotRead: return "Cannot read printer library";
    case LibraryStatus::Bad: return "Bad printer library";
    case LibraryStatus::NameListMissing: return "name list missing";
  }
  return "Bad printer library";
}

LibraryStatus ParsePrinterLibrary(const std::vector<uint8_t>& file, PrinterLibraryTables& out) {
  return ParsePrinterLibrary(
      [&file](uint32_t offset, uint8_t* buf, uint32_t count) -> uint32_t {
        // Also keeps the subtraction below from wrapping when the offset lies behind the end.
        if (offset >= file.size()) return 0;
        uint32_t n = std::min<uint32_t>(count, static_cast<uint32_t>(file.size() - offset));
        std::memcpy(buf, file.data() + offset, n);
        return n;
      },
      out);
}

// Reads header, directory and name list in that order, since each gives the size or place of the
// next. The tables are built in a local object and moved to out only at the end, so an early
// return leaves out as cleared on entry.
LibraryStatus ParsePrinterLibrary(const LibraryReader& read, PrinterLibraryTables& out) {
  out = PrinterLibraryTables{};
  uint8_t header[16];
  if (!ReadAll(read, 0, header, sizeof header)) return LibraryStatus::CannotRead;
  const uint16_t d = Get16(header + 14);
  // A count of zero must be refused here, because the code below relies on directory entry 0 being
  // present.
  if (!std::equal(header, header + 8, kLibrarySignature) || d == 0) return LibraryStatus::Bad;
  if (d > kMaxLibraryMembers) return LibraryStatus::Bad;

  std::vector<uint8_t> dir(16u * d);
  if (!ReadAll(read, 16, dir.data(), dir.size())) return LibraryStatus::CannotRead;
  if (!std::equal(dir.begin(), dir.begin() + 8, kNameListMember))
    return LibraryStatus::NameListMissing;

  PrinterLibraryTables lib;
  lib.Members.resize(d);
  for (size_t k = 0; k < d; ++k) {
    std::copy_n(dir.begin() + static_cast<long>(16 * k), 8, lib.Members[k].Name.begin());
    // The offset follows the 8-byte name; the last four bytes of the 16-byte entry are not used.
    lib.Members[k].Offset = Get32(dir.data() + 16 * k + 8);
  }

  // A name list that lies beyond the data or ends early is a bad library, like a bad count.
  const uint64_t at = lib.Members[0].Offset;
  uint8_t countBytes[2];
  if (!ReadAll(read, at, countBytes, 2)) return LibraryStatus::Bad;
  const uint16_t n = Get16(countBytes);
  if (n > kMaxLibraryDrivers) return LibraryStatus::Bad;
  // 71 bytes per driver: 61 for the name, 9 for the short name and 1 for the kind. They are stored
  // as three successive arrays, not as records: with 3 drivers the short names start at 183 and
  // the kinds at 210.
  std::vector<uint8_t> names(71u * n);
  if (n > 0 && !ReadAll(read, at + 2, names.data(), names.size())) return LibraryStatus::Bad;

  lib.DriverNames.reserve(n + 1u);
  // Takes index 0, so that driver number 0 shows as undefined and library drivers count from 1.
  lib.DriverNames.push_back("Undefined printer");
  for (size_t i = 0; i < n; ++i) lib.DriverNames.push_back(CountedAt(names.data() + 61 * i, 60));
  const uint8_t* shorts = names.data() + 61u * n;
  for (size_t i = 0; i < n; ++i) lib.DriverShortNames.push_back(CountedAt(shorts + 9 * i, 8));
  const uint8_t* kinds = names.data() + 70u * n;
  lib.DriverKinds.assign(kinds, kinds + n);
  out = std::move(lib);
  return LibraryStatus::Ok;
}

std::array<uint8_t, 8> MemberKey(const std::string& shortName) {
  std::array<uint8_t, 8> key{};
  for (size_t i = 0; i < 8 && i < shortName.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(shortName[i]);
    // Only A to Z change; tolower could alter other bytes depending on the locale. "HPLJ" becomes
    // "hplj" and four zero bytes.
    key[i] = c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + ('a' - 'A')) : c;
  }
  return key;
}

int FindDriverMember(const PrinterLibraryTables& lib, int driver) {
  if (driver < 1 || static_cast<size_t>(driver) > lib.DriverShortNames.size()) return 0;
  const auto key = MemberKey(lib.DriverShortNames[static_cast<size_t>(driver) - 1]);
  // Starts at 1 because entry 0 is the name list, which also leaves 0 free to mean not found. All
  // eight bytes are compared, so padding counts.
  for (size_t k = 1; k < lib.Members.size(); ++k)
    if (lib.Members[k].Name == key) return static_cast<int>(k);
  return 0;
}

void LoadPrinterLibrary() {
  // The path comes from the configuration, so the Zelvane directory must be set before this is
  // called.
  const std::string path = Setup.Config.Dirs[DirZelvane].Text() + "\\PRT.LIB";
  uint16_t handle = 0;
  if (dos::Open(path, 0, &handle) != dos::kOk) HaltWithError("Cannot read printer library");
  LibraryReader reader = [handle](uint32_t offset, uint8_t* buf, uint32_t count) {
    return ReadFromHandle(handle, offset, buf, count);
  };
  const LibraryStatus status = ParsePrinterLibrary(reader, PrinterLibrary);
  // Closed before the status is looked at, so the handle is released on success and failure alike.
  dos::Close(handle);
  if (status != LibraryStatus::Ok) HaltWithError(LibraryStatusMessage(status));
}

void ChoosePrinterType(int slot) {
  ShowHint("Select printer type with \x18 \x19 [Page Down] [Page Up] and press [Enter]");
  // Counts the kinds because DriverNames has one entry more than there are drivers.
  const int n = static_cast<int>(PrinterLibrary.DriverKinds.size());
  if (n == 0) {
    // An empty library offers nothing to choose; the slot stays as it was.
    ReportError("The printer library holds no printer drivers");
    return;
  }
  // Leaves out "Undefined printer", so the position in the list equals the driver number.
  std::vector<std::string> items(PrinterLibrary.DriverNames.begin() + 1,
                                 PrinterLibrary.DriverNames.end());
  const int chosen = PickList(3, 3, n, 60, 60, items, true);
  if (chosen == 0) return;
  PrinterSlot& s = Setup.Config.Printers[static_cast<size_t>(slot)];
  s.Driver = static_cast<uint16_t>(chosen);
  s.Kind = PrinterLibrary.DriverKinds[static_cast<size_t>(chosen) - 1];
  // Only drivers of kind 0 have a member looked up. For others the number is zeroed, or the one
  // from the slot's previous driver would stay in the record.
  if (s.Kind != 0) {
    s.Member = 0;
    return;
  }
  const int member = FindDriverMember(PrinterLibrary, chosen);
  // A driver of kind 0 must have a member bearing its short name; a library without one is treated
  // as a fatal error.
  if (member == 0) HaltWithError("Consistency error in library");
  s.Member = static_cast<uint16_t>(member);
}

}  // namespace zv
