// Host files for tests: whole files written and read back, deterministic contents, and the shell
// lines that make diskette images with mtools and dosfstools.
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>

namespace zvtest {

inline void WriteHost(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// The whole file, or nothing when it cannot be read.
inline std::string ReadHost(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Deterministic contents that differ from file to file and from cluster to cluster.
inline std::string Contents(size_t size, uint32_t seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    s[i] = static_cast<char>(seed >> 16);
  }
  return s;
}

// A shell line with its output discarded; mtools is told not to refuse images it finds odd.
inline int Sh(const std::string& cmd) {
  return std::system(("{ export MTOOLS_SKIP_CHECK=1; " + cmd + "; } >/dev/null 2>&1").c_str());
}

}  // namespace zvtest
