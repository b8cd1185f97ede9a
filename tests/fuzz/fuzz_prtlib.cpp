// libFuzzer target: arbitrary bytes as the printer library PRT.LIB, through the setup program's
// reader (then every driver's member looked up) and through zvprtlib's listing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "setup/devices/devices.h"
#include "tools/prtlib/prtlib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> file(data, data + size);
  zv::PrinterLibraryTables t;
  if (zv::ParsePrinterLibrary(file, t) == zv::LibraryStatus::Ok) {
    if (t.DriverNames.size() != t.DriverShortNames.size() + 1 ||
        t.DriverKinds.size() != t.DriverShortNames.size())
      __builtin_trap();
    for (size_t d = 0; d <= t.DriverShortNames.size() + 1; ++d) {
      const int m = zv::FindDriverMember(t, static_cast<int>(d));
      if (m < 0 || (m > 0 && static_cast<size_t>(m) >= t.Members.size())) __builtin_trap();
    }
  }
  zv::prtlib::Listing l;
  std::string error;
  if (zv::prtlib::ReadLibrary(file, &l, &error)) {
    std::vector<std::string> problems;
    zv::prtlib::FormatListing(l, &problems);
  }
  return 0;
}
