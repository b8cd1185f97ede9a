// Table upkeep of the shrink decoder: binding the caller's blocks, the fresh table, the partial clear.
#include "restore/codec.h"

namespace zv::shrink {

View Bind(const ShrinkTables& t) {
  auto* base = static_cast<uint8_t*>(t.CodeTable);
  View v;
  v.prefix = static_cast<uint16_t*>(static_cast<void*>(base));
  v.suffix = base + 2 * 8192;
  v.children = static_cast<uint16_t*>(static_cast<void*>(base + 3 * 8192));
  v.free = static_cast<uint16_t*>(t.FreeCodes);
  v.stack = static_cast<uint8_t*>(t.DecodeStack);
  return v;
}

void Reset(const View& v, uint16_t* nextFree) {
  for (int c = 0; c < 8192; ++c) {
    v.prefix[c] = None;
    v.suffix[c] = static_cast<uint8_t>(c < 256 ? c : 0);
    v.children[c] = 0;
  }
  for (int c = FirstFree; c <= MaxCode; ++c) v.free[c - FirstFree] = static_cast<uint16_t>(c);
  *nextFree = FirstFree;
}

void PartialClear(const View& v, uint16_t* nextFree) {
  // The leaves are collected on the decode stack, which is empty between codes.
  auto* found = static_cast<uint16_t*>(static_cast<void*>(v.stack));
  int n = 0;
  for (int c = FirstFree; c <= MaxCode; ++c) {  // without a branch: about half are leaves
    found[n] = static_cast<uint16_t>(c);
    n += v.children[c] == 0;
  }
  uint16_t pos = MaxCode + 1;
  while (n > 0) {
    const uint16_t c = found[--n];
    const uint16_t pre = v.prefix[c];
    if (pre != None) --v.children[pre];
    v.prefix[c] = None;
    v.suffix[c] = 0;
    --pos;
    v.free[pos - FirstFree] = c;
  }
  *nextFree = pos;
}

}  // namespace zv::shrink
