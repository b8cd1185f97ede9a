// A simulated conventional-memory pool: first fit, in paragraphs of 16 bytes.
#include <algorithm>
#include <new>

#include "platform/dos/internal.h"

namespace dos {

uint16_t AllocMem(uint16_t paragraphs, uint16_t* segment, uint16_t* largest) {
  *segment = 0;
  Machine& m = M();
  uint32_t at = m.memBase, best = 0;
  size_t pos = 0;
  for (;; ++pos) {
    // Gaps are not stored: each is what lies between the end of one block and the next segment, or
    // memTop after the last block.
    uint32_t end = pos < m.blocks.size() ? m.blocks[pos].seg : m.memTop;
    uint32_t gap = end > at ? end - at : 0;
    if (gap >= paragraphs && at <= 0xFFFF) {
      Block b;
      b.seg = static_cast<uint16_t>(at);
      b.paras = paragraphs;
      b.mem.reset(new (std::nothrow) uint8_t[std::max<size_t>(1, size_t{paragraphs} * 16)]());
      if (!b.mem) break;
      // Inserting at pos keeps the blocks sorted by segment, which the gap walk relies on.
      m.blocks.insert(m.blocks.begin() + static_cast<std::ptrdiff_t>(pos), std::move(b));
      *segment = static_cast<uint16_t>(at);
      if (largest) *largest = paragraphs;
      return kOk;
    }
    best = std::max(best, gap);
    if (pos >= m.blocks.size()) break;
    // With a block of 0x20 paragraphs at 0x1000, the next gap starts at 0x1020.
    at = std::max(at, m.blocks[pos].seg + m.blocks[pos].paras);
  }
  if (largest) *largest = static_cast<uint16_t>(std::min<uint32_t>(best, 0xFFFF));
  return kNotEnoughMemory;
}

uint16_t FreeMem(uint16_t segment) {
  auto& b = M().blocks;
  for (auto it = b.begin(); it != b.end(); ++it)
    if (it->seg == segment) {
      // Erasing also releases the host memory, so pointers from SegmentAddress die here; adjoining
      // gaps merge by themselves.
      b.erase(it);
      return kOk;
    }
  return kInvalidBlock;
}

void* SegmentAddress(uint16_t segment) {
  for (Block& b : M().blocks)
    if (b.seg == segment) return b.mem.get();
  return nullptr;
}

// Matches a block's first byte only; an address inside a block gives 0.
uint16_t SegmentOf(const void* address) {
  if (!address) return 0;
  for (const Block& b : M().blocks)
    if (b.mem.get() == address) return b.seg;
  return 0;
}

}  // namespace dos
