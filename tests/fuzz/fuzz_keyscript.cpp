// libFuzzer target: arbitrary bytes as a key script: parsed, and every key it types named.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/kit/internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kit::Script s;
  std::string error;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!kit::ParseScript(text, "f", &s, &error)) {
    if (error.rfind("f:", 0) != 0) __builtin_trap();  // every fault names its line
    return 0;
  }
  long keys = 0;
  for (const kit::ScriptItem& it : s.items) {
    if (it.kind != kit::ScriptItem::Key) continue;
    if (it.count < 1 || it.bytes.empty() || kit::KeyName(it.bytes).empty()) __builtin_trap();
    keys += it.count;
  }
  if (keys != s.keys || keys > kit::kMaxScriptKeys || s.items.size() > kit::kMaxScriptItems)
    __builtin_trap();
  return 0;
}
