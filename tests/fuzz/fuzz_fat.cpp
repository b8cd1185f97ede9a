// libFuzzer target: arbitrary bytes as a diskette or disk image for the FAT reader.
//
// The image is mounted from a memory file; every directory reachable from the root is listed
// (to a bounded depth and count, since a directory may name its own ancestor) and every file in
// it opened and read whole, in pieces and with a seek back. Nothing may crash, hang or read
// outside its buffers; what a file reads must not exceed its size.
//   cmake -S . -B /tmp/zv-fuzz-build -DZV_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ &&
//   cmake --build /tmp/zv-fuzz-build --target zv_fuzz_fat &&
//   /tmp/zv-fuzz-build/bin/zv_fuzz_fat -max_len=16384 -max_total_time=60 CORPUS tests/fuzz/seeds_fat
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/dos/fat.h"

namespace {

int budget = 0;  // directory listings left for this input

void Visit(const dos::fat::Volume& v, const dos::fat::Entry& dir, int depth) {
  if (depth > 6 || --budget < 0) return;
  std::vector<dos::fat::Entry> list;
  if (dos::fat::ListDir(v, dir, &list) != 0) return;
  for (const dos::fat::Entry& e : list) {
    if (e.attr & 0x08) continue;
    dos::fat::Entry again;
    if (dos::fat::FindEntry(v, dir, e.Name(), &again) != 0) __builtin_trap();
    if (e.IsDir()) {
      if (e.name[0] != '.') Visit(v, e, depth + 1);
      continue;
    }
    dos::fat::File f;
    if (dos::fat::OpenFile(v, e, &f) != 0) continue;
    uint8_t buf[700];
    uint64_t pos = 0;
    for (int pieces = 0; pieces < 64; ++pieces) {
      uint32_t done = 0;
      uint16_t err = dos::fat::ReadAt(v, f, pos, buf, sizeof buf, &done);
      if (done > sizeof buf) __builtin_trap();
      pos += done;
      if (pos > e.size) __builtin_trap();
      if (err || done == 0) break;
    }
    uint32_t done = 0;
    dos::fat::ReadAt(v, f, pos / 2, buf, sizeof buf, &done);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memfd_create("fuzz_fat", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (write(fd, data, size) == static_cast<ssize_t>(size)) {
    dos::fat::Volume v;
    if (dos::fat::Mount(fd, &v) == dos::fat::kFatOk) {
      budget = 64;
      Visit(v, dos::fat::RootEntry(), 0);
      dos::fat::FreeClusters(v);
    }
  }
  close(fd);
  return 0;
}
