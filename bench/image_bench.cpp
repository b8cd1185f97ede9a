// Diskette image benchmark: every file of a full 1.44 MB diskette read through the DOS layer,
// from the image (written by mtools) against the same files in a folder medium.
//
//   zv_bench_image [--runs N] [--passes N]
//
// Each measurement is a whole process of this program (--child MEDIUM BLOCK PASSES BYTES): it starts
// the DOS layer with the medium as drive A, then, PASSES times, finds every file of the tree
// (find first / next) and reads it with reads of BLOCK bytes. Image and folder runs alternate;
// the table gives the median wall time of each and their ratio, for 1 KB reads (as the setup
// program copies files) and 32 KB reads (as the restore reads volumes).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/session/session.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

// Reads every file below `dir` (a DOS path ending in "\"); returns the bytes read.
uint64_t ReadTree(const std::string& dir, std::vector<char>& buf) {
  uint64_t total = 0;
  std::vector<std::string> subdirs;
  dos::FindData fd;
  for (uint16_t e = dos::FindFirst(dir + "*.*", dos::kAttrAll & ~dos::kAttrVolume, &fd); e == 0;
       e = dos::FindNext(&fd)) {
    if (fd.name == "." || fd.name == "..") continue;
    if (fd.attr & dos::kAttrDirectory) {
      subdirs.push_back(dir + fd.name + "\\");
      continue;
    }
    uint16_t h = 0;
    if (dos::Open(dir + fd.name, 0, &h)) {
      std::fprintf(stderr, "cannot open %s%s\n", dir.c_str(), fd.name.c_str());
      std::exit(2);
    }
    for (;;) {
      uint16_t done = 0;
      if (dos::Read(h, buf.data(), static_cast<uint16_t>(buf.size()), &done)) std::exit(3);
      total += done;
      if (done == 0) break;
    }
    dos::Close(h);
  }
  for (const std::string& s : subdirs) total += ReadTree(s, buf);
  return total;
}

int Child(const std::string& medium, int block, int passes, uint64_t expect) {
  const std::string session = fs::path(medium).parent_path() / ("session-" + std::to_string(getpid()));
  std::ofstream(session) << "drive.A = " << medium << "\ncurrent = A\n";
  setenv(session::kEnvVar, session.c_str(), 1);
  std::string err;
  if (!dos::Start(&err)) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  std::vector<char> buf(static_cast<size_t>(block));
  uint64_t total = 0;
  for (int p = 0; p < passes; ++p) total += ReadTree("A:\\", buf);
  fs::remove(session);
  return total == expect * static_cast<uint64_t>(passes) ? 0 : 4;  // every byte, every pass
}

uint64_t gBytes = 0;  // bytes in the diskette's files

double RunChild(const std::string& self, const std::string& medium, int block, int passes) {
  std::string b = std::to_string(block), p = std::to_string(passes), e = std::to_string(gBytes);
  std::vector<char*> argv = {const_cast<char*>(self.c_str()), const_cast<char*>("--child"),
                             const_cast<char*>(medium.c_str()), b.data(), p.data(), e.data(), nullptr};
  auto t0 = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int st = 0;
  waitpid(pid, &st, 0);
  auto t1 = Clock::now();
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    std::fprintf(stderr, "child on %s failed\n", medium.c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(t1 - t0).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--child") == 0)
    return Child(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::strtoull(argv[5], nullptr, 10));
  int runs = 9, passes = 40;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--passes") == 0) passes = std::max(1, std::atoi(argv[i + 1]));
  }
  char tmpl[] = "/tmp/zv-bench-image-XXXXXX";
  const fs::path root = mkdtemp(tmpl);
  const fs::path folder = root / "disk", image = root / "disk.img";
  // A full diskette: files of 1 KB to 90 KB in the root and two subdirectories.
  fs::create_directories(folder / "FONTS");
  fs::create_directories(folder / "DOC");
  uint32_t x = 12345;
  uint64_t bytes = 0;
  for (int i = 0; bytes < 1380000; ++i) {
    x = x * 1664525u + 1013904223u;
    size_t size = 1024 + (x >> 8) % 90000;
    if (bytes + size > 1380000) size = 1380000 - bytes;
    const char* sub = i % 3 == 0 ? "" : i % 3 == 1 ? "FONTS/" : "DOC/";
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
    std::ofstream(folder / (std::string(sub) + "FILE" + std::to_string(i) + ".DAT"), std::ios::binary) << data;
    bytes += size;
  }
  gBytes = bytes;
  const std::string make = "MTOOLS_SKIP_CHECK=1 mformat -C -i '" + image.string() + "' -f 1440 :: && " +
                           "MTOOLS_SKIP_CHECK=1 mcopy -s -i '" + image.string() + "' '" + folder.string() +
                           "'/* :: >/dev/null";
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "zv_bench_image: mformat and mcopy (mtools) could not make the image\n");
    return 1;
  }
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';

  std::printf("1.44 MB diskette, %llu bytes in files, read %d times a process; median of %d runs\n",
              static_cast<unsigned long long>(bytes), passes, runs);
  std::printf("%-10s %12s %12s %8s\n", "read size", "image s", "folder s", "ratio");
  for (int block : {1024, 32768}) {
    std::vector<double> img, dir, ratio;
    RunChild(self, image.string(), block, passes);  // warm-up of both
    RunChild(self, folder.string(), block, passes);
    for (int r = 0; r < runs; ++r) {
      img.push_back(RunChild(self, image.string(), block, passes));
      dir.push_back(RunChild(self, folder.string(), block, passes));
      ratio.push_back(img.back() / dir.back());
    }
    std::printf("%-10d %12.4f %12.4f %8.2f\n", block, Median(img), Median(dir), Median(ratio));
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
