// libFuzzer target: arbitrary bytes as a session file. What reads must write out and read back
// as the same entries; what is refused names its line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/session/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::pair<std::string, std::string>> entries, again;
  std::string error;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!session::Parse(text, &entries, &error)) {
    if (error.empty() || error[0] < '1' || error[0] > '9') __builtin_trap();
    return 0;
  }
  const std::string out = session::Format(entries);
  if (!session::Parse(out, &again, &error) || again != entries) __builtin_trap();
  size_t lines = 0;
  for (char c : out) lines += c == '\n';
  if (lines != entries.size() + 1) __builtin_trap();  // one line an entry, whatever it holds
  return 0;
}
