// Hand-built member streams that the corpus lacks, shared by the decoder and restore tests.
#pragma once

#include <cstdint>
#include <vector>

namespace zv::test_streams {

struct Member {
  std::vector<uint8_t> Data;  // shrunk
  std::vector<uint8_t> Out;   // what it decodes to
};

// One code for a 250-byte string, then 32,476 literals, then the same code again: the second
// time the string's old copy lies so far back in the string cache's 32 KB history that the copy
// overlaps the place it goes to.
inline Member CachedStringOverlap() {
  Member m;
  uint32_t acc = 0;
  int n = 0;
  auto put = [&](uint32_t code, int width = 13) {  // least significant bit first
    acc |= code << n;
    for (n += width; n >= 8; n -= 8) {
      m.Data.push_back(static_cast<uint8_t>(acc));
      acc >>= 8;
    }
  };
  put('a', 9);
  m.Out.push_back('a');
  for (int size = 9; size < 13; ++size) {  // code size 9 -> 13
    put(256, size);
    put(1, size);
  }
  // Codes 257..505 each define themselves (old's string and its first byte): "aa" .. 250 a's.
  for (uint32_t c = 257; c <= 505; ++c) {
    put(c);
    m.Out.insert(m.Out.end(), c - 255, 'a');
  }
  for (int i = 0; i < 32476; ++i) {
    const uint8_t b = static_cast<uint8_t>('b' + i % 23);
    put(b);
    m.Out.push_back(b);
  }
  put(505);
  m.Out.insert(m.Out.end(), 250, 'a');
  if (n > 0) m.Data.push_back(static_cast<uint8_t>(acc));
  return m;
}

}  // namespace zv::test_streams
