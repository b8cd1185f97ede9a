// libFuzzer target: arbitrary bytes as the install disk's catalogue (ZELVANE.LOG), read as the
// setup program reads it: a count, then up to that many entries (the ones the file lacks zero),
// and summed into the space needs as the directories screen sums them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "setup/config.h"
#include "setup/installation/installation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;  // "Can not read  .log file"
  const size_t count = static_cast<size_t>(data[0] | data[1] << 8);
  if (count > 528) return 0;  // refused the same way
  std::vector<uint8_t> raw(count * 124, 0);
  if (!raw.empty()) std::memcpy(raw.data(), data + 2, std::min(raw.size(), size - 2));
  const std::vector<zv::CatalogEntry> cat = zv::DecodeCatalog(raw.data(), count);
  if (cat.size() != count) __builtin_trap();
  int32_t need = 0;
  size_t text = 0;
  for (const zv::CatalogEntry& e : cat) {
    text += e.Tag.Text().size() + e.Description.Text().size();
    need = zv::AddSaturated(need, e.Size);
  }
  if (text > count * (78 + 40)) __builtin_trap();
  return 0;
}
