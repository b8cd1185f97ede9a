// Decode throughput of the member decoders, against unzip and cp. Prints one table per size.
//
//   zv_bench_decode [MB ...]        default: 1 4 16
//
// Our decoders run as the restore runs them: bytes come one at a time out of a 1024-byte block
// buffer (with the progress countdown), and go out through a 4096-byte buffer that is CRC-checked
// and written to /dev/null.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "restore/codec.h"
#include "tools/pack/author.h"

using namespace zv;
using Clock = std::chrono::steady_clock;

namespace {

// ---- Data: text, program-like binary and runs, in 64 KB stretches ----

std::vector<uint8_t> MixedData(size_t size) {
  static const char* const words[] = {"font ", "printer ", "driver ", "the ", "Zelvane ", "of ", "setup\r\n",
                                      "WordPerfect ", "size ", "12pt ", "bold ", "a ", "italic ", "install ",
                                      "directory ", "and ", "is ", "to ", "with ", "diskette "};
  std::mt19937 rng(42);
  std::vector<uint8_t> v;
  v.reserve(size);
  int kind = 0;
  while (v.size() < size) {
    const size_t end = std::min(size, v.size() + 65536);
    switch (kind++ % 3) {
      case 0:
        while (v.size() < end) {
          const char* w = words[rng() % 20];
          while (*w && v.size() < end) v.push_back(static_cast<uint8_t>(*w++));
        }
        break;
      case 1:
        while (v.size() < end) {
          switch (rng() % 5) {
            case 0: for (int i = 0; i < 6; ++i) v.push_back(static_cast<uint8_t>(rng() % 24)); break;
            case 1: v.insert(v.end(), {0x8B, 0x46, 0xFC, 0x90, 0xCD, 0x21}); break;
            case 2: for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(rng())); break;
            case 3: for (int i = 0; i < 12; ++i) v.push_back(static_cast<uint8_t>(i * 21)); break;
            default:
              if (v.size() > 300) {  // a repeat from a little way back (copied out first)
                const auto back = static_cast<std::ptrdiff_t>(8 + rng() % 256);
                const std::vector<uint8_t> rep(v.end() - back, v.end() - back + 8);
                v.insert(v.end(), rep.begin(), rep.end());
              }
              break;
          }
        }
        v.resize(end);
        break;
      default:
        while (v.size() < end) {
          const size_t n = std::min<size_t>(end - v.size(), 16 + rng() % 2000);
          v.insert(v.end(), n, static_cast<uint8_t>(rng() % 3 == 0 ? 0x90 : rng() % 4));
        }
        break;
    }
  }
  return v;
}

// ---- The restore's source and sink, in memory ----

// Bytes come out of a 1024-byte block buffer; the bookkeeping (bytes left, progress countdown)
// is done once a run, as the restore's source does it.
struct BlockSource {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;  // next block in data
  uint8_t block[1024];
  const uint8_t* cur = nullptr;
  const uint8_t* lim = nullptr;
  uint32_t left;  // compressed bytes not yet in a run
  int64_t countdown;
  int blocks = 1;
  BlockSource(const uint8_t* d, size_t n)
      : data(d), size(n), left(static_cast<uint32_t>(n)), countdown(static_cast<int64_t>(n >> 4)) {}
  int Next() {
    if (cur != lim) [[likely]]
      return *cur++;
    return Slow();
  }
  int Slow() {
    if (left == 0) return -1;
    if (pos % 1024 == 0 || cur == block + 1024) {
      const size_t n = std::min<size_t>(1024, size - pos);
      std::memcpy(block, data + pos, n);
      cur = block;
    }
    int64_t n = std::min<int64_t>(block + 1024 - cur, left);
    if (countdown > 0) n = std::min(n, countdown);
    countdown -= n;
    if (countdown == 0) countdown = static_cast<int64_t>((uint64_t{static_cast<uint32_t>(size)} * static_cast<uint64_t>(++blocks)) >> 4);
    left -= static_cast<uint32_t>(n);
    pos += static_cast<size_t>(n);
    lim = cur + n;
    return *cur++;
  }
};

struct FileSink {
  int fd;
  uint8_t buf[4096];
  unsigned n = 0;
  uint32_t crc = 0xFFFFFFFFu;
  uint64_t count = 0;
  void Flush() {
    crc = Crc32Update(crc, buf, n);
    if (n > 0 && ::write(fd, buf, n) < 0) std::perror("write");
    n = 0;
  }
  void Put(uint8_t b) {
    buf[n++] = b;
    ++count;
    if (n == sizeof buf) Flush();
  }
  void PutRun(const uint8_t* p, size_t len) {
    count += len;
    while (len > 0) {
      const size_t k = std::min<size_t>(len, sizeof buf - n);
      std::memcpy(buf + n, p, k);
      n += static_cast<unsigned>(k);
      p += k;
      len -= k;
      if (n == sizeof buf) Flush();
    }
  }
};

struct Tables {
  std::unique_ptr<uint64_t[]> code{new uint64_t[CodeTableBytes / 8]};
  std::unique_ptr<uint64_t[]> freeCodes{new uint64_t[FreeCodesBytes / 8 + 1]};
  std::unique_ptr<uint64_t[]> stack{new uint64_t[DecodeStackBytes / 8]};
  std::unique_ptr<uint64_t[]> cache{new uint64_t[StringCacheBytes / 8]};
  std::unique_ptr<uint64_t[]> history{new uint64_t[ShrinkHistoryBytes / 8]};
  std::unique_ptr<uint64_t[]> sets{new uint64_t[FollowerSetsBytes / 8]};
  std::unique_ptr<uint64_t[]> window{new uint64_t[HistoryWindowBytes / 8]};
};

// One member decoded; returns the CRC-32 of the output.
uint32_t Decode(int method, const std::vector<uint8_t>& cmp, uint32_t size, Tables& t, int fd) {
  BlockSource src(cmp.data(), cmp.size());
  auto sink = std::make_unique<FileSink>();
  sink->fd = fd;
  if (method == 0) {
    CopyStored(src, *sink, static_cast<uint32_t>(cmp.size()));
  } else if (method == 1) {
    Unshrink(src, *sink, ShrinkTables{t.code.get(), t.freeCodes.get(), t.stack.get(), t.cache.get(), t.history.get()});
  } else {
    Unreduce(src, *sink, method - 1, size, ReduceTables{t.sets.get(), t.window.get()});
  }
  sink->Flush();
  return ~sink->crc;
}

// Best of a few runs, in seconds.
template <class F>
double Time(F f) {
  double best = 1e9;
  const auto start = Clock::now();
  for (int i = 0; i < 5; ++i) {
    const auto a = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - a).count());
    if (i >= 1 && std::chrono::duration<double>(Clock::now() - start).count() > 2.0) break;
  }
  return best;
}

double RunCommand(const std::string& cmd) {
  int rc = 0;
  const double t = Time([&] { rc = std::system(cmd.c_str()); });
  return rc == 0 ? t : -1;
}

void Write(const std::string& path, const std::vector<uint8_t>& d) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(d.data(), 1, d.size(), f) != d.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

// A standard .zip of shrunk members; each member small enough that its table never fills, since
// unzip refuses both a full table left as it is and some streams after partial clears.
struct ZipBuild {
  std::vector<uint8_t> zip;
  std::vector<std::pair<std::vector<uint8_t>, uint32_t>> members;  // shrunk data, size
};
ZipBuild ShrunkZip(const std::vector<uint8_t>& data) {
  ZipBuild z;
  std::vector<uint8_t> central;
  auto p16 = [](std::vector<uint8_t>& v, uint32_t x) { v.push_back(static_cast<uint8_t>(x)); v.push_back(static_cast<uint8_t>(x >> 8)); };
  auto p32 = [&](std::vector<uint8_t>& v, uint32_t x) { p16(v, x & 0xFFFF); p16(v, x >> 16); };
  size_t pos = 0;
  int index = 0;
  while (pos < data.size()) {
    size_t n = std::min<size_t>(65536, data.size() - pos);
    std::vector<uint8_t> packed;
    for (;;) {
      bool filled = false;
      author::ShrinkOptions opt;
      opt.PartialClears = false;
      opt.Filled = &filled;
      packed = author::ShrinkData(data.data() + pos, n, opt);
      if (!filled || n <= 1024) break;
      n = n * 3 / 4;
    }
    const uint32_t crc = Crc32(data.data() + pos, n);
    char name[16];
    std::snprintf(name, sizeof name, "M%05d", index++);
    const auto offset = static_cast<uint32_t>(z.zip.size());
    for (auto* v : {&z.zip, &central}) {
      const bool c = v == &central;
      p32(*v, c ? 0x02014B50 : 0x04034B50);
      if (c) p16(*v, 10);
      p16(*v, 10); p16(*v, 0); p16(*v, 1); p16(*v, 0); p16(*v, 0x21);
      p32(*v, crc); p32(*v, static_cast<uint32_t>(packed.size())); p32(*v, static_cast<uint32_t>(n));
      p16(*v, 6); p16(*v, 0);
      if (c) { p16(*v, 0); p16(*v, 0); p16(*v, 0); p32(*v, 0); p32(*v, offset); }
      v->insert(v->end(), name, name + 6);
    }
    z.zip.insert(z.zip.end(), packed.begin(), packed.end());
    z.members.push_back({std::move(packed), static_cast<uint32_t>(n)});
    pos += n;
  }
  const auto cd = static_cast<uint32_t>(z.zip.size());
  z.zip.insert(z.zip.end(), central.begin(), central.end());
  p32(z.zip, 0x06054B50); p16(z.zip, 0); p16(z.zip, 0);
  p16(z.zip, static_cast<uint32_t>(z.members.size())); p16(z.zip, static_cast<uint32_t>(z.members.size()));
  p32(z.zip, static_cast<uint32_t>(central.size())); p32(z.zip, cd); p16(z.zip, 0);
  return z;
}

// Decodes one member from a file, read 1 KB at a time (the child of ChildPeakKb).
int DecodeFile(int method, const char* path, uint32_t size) {
  struct FdSource {
    int fd;
    uint8_t b[1024];
    ssize_t n = 0, i = 0;
    int Next() {
      if (i == n) {
        n = ::read(fd, b, sizeof b);
        i = 0;
        if (n <= 0) return -1;
      }
      return b[i++];
    }
  };
  FdSource src{::open(path, O_RDONLY), {}, 0, 0};
  if (src.fd < 0) return 1;
  auto sink = std::make_unique<FileSink>();
  sink->fd = ::open("/dev/null", O_WRONLY);
  Tables t;
  if (method == 1) {
    Unshrink(src, *sink, ShrinkTables{t.code.get(), t.freeCodes.get(), t.stack.get(), t.cache.get(), t.history.get()});
  } else {
    Unreduce(src, *sink, method - 1, size, ReduceTables{t.sets.get(), t.window.get()});
  }
  sink->Flush();
  std::FILE* st = std::fopen("/proc/self/status", "r");
  char line[256];
  long kb = -1;
  while (st && std::fgets(line, sizeof line, st))
    if (std::sscanf(line, "VmHWM: %ld", &kb) == 1) break;
  if (st) std::fclose(st);
  std::printf("%ld\n", kb);
  return 0;
}

// Peak resident memory (VmHWM) of a fresh process that decodes one member from a file; the
// child reports its own figure, since a child's rusage also counts what it inherited.
long ChildPeakKb(int method, const std::string& path, uint32_t size) {
  char self[4096];
  const ssize_t k = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (k <= 0) return -1;
  self[k] = '\0';
  const std::string cmd = std::string("'") + self + "' --decode-file " + std::to_string(method) + " '" + path +
                          "' " + std::to_string(size);
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1;
  long kb = -1;
  if (std::fscanf(p, "%ld", &kb) != 1) kb = -1;
  return ::pclose(p) == 0 ? kb : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--decode-file") == 0)
    return DecodeFile(std::atoi(argv[2]), argv[3], static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)));
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) {
    const long mb = std::strtol(argv[i], nullptr, 10);
    if (mb <= 0 || mb > 1024) {
      std::fprintf(stderr, "usage: zv_bench_decode [MB ...]   (sizes of mixed data, default 1 4 16)\n");
      return 2;
    }
    sizes.push_back(static_cast<size_t>(mb));
  }
  if (sizes.empty()) sizes = {1, 4, 16};
  char tmpl[] = "/tmp/zv_bench_XXXXXX";
  const char* dirp = ::mkdtemp(tmpl);
  if (!dirp) return 1;
  const std::string dir = dirp;
  const int devnull = ::open("/dev/null", O_WRONLY);
  const bool haveUnzip = ::access("/usr/bin/unzip", X_OK) == 0;
  Tables t;

  std::printf("member decode throughput, MB/s of output (best of up to 5 runs)\n");
  for (size_t mb : sizes) {
    const std::vector<uint8_t> data = MixedData(mb << 20);
    const double out = static_cast<double>(data.size()) / 1e6;
    const uint32_t want = Crc32(data.data(), data.size());
    std::printf("\n%zu MB of mixed data (text, binary, runs)\n", mb);
    std::printf("  %-26s %10s %8s %9s\n", "method", "packed", "ratio", "MB/s");
    double shrinkRate = 0, worstReduce = 1e9;
    for (int m = 0; m <= 5; ++m) {
      const auto packed = author::PackMember(data.data(), data.size(), m);
      uint32_t crc = 0;
      const double s = Time([&] { crc = Decode(m, packed.Data, static_cast<uint32_t>(data.size()), t, devnull); });
      const double rate = out / s;
      if (m == 1) shrinkRate = rate;
      if (m >= 2) worstReduce = std::min(worstReduce, rate);
      std::printf("  %-26s %10zu %7.1f%% %9.0f%s\n", author::MethodName(m), packed.Data.size(),
                  100.0 * static_cast<double>(packed.Data.size()) / static_cast<double>(data.size()), rate,
                  crc == want ? "" : "  WRONG OUTPUT");
      if (m == 1 || m == 5) {
        Write(dir + "/m" + std::to_string(m) + ".cmp", packed.Data);
      }
    }

    // The same shrunk data as a standard .zip, through unzip and through us.
    const ZipBuild z = ShrunkZip(data);
    Write(dir + "/set.zip", z.zip);
    const double ours = Time([&] {
      for (const auto& [cmp, n] : z.members) Decode(1, cmp, n, t, devnull);
    });
    double unzipRate = -1;
    if (haveUnzip) {
      const double u = RunCommand("/usr/bin/unzip -p '" + dir + "/set.zip' > /dev/null");
      if (u > 0) unzipRate = out / u;
    }
    Write(dir + "/stored.bin", data);
    const double c = RunCommand("cp '" + dir + "/stored.bin' '" + dir + "/copy.bin'");
    std::printf("  %-26s %10zu %8s %9.0f   (%zu members that never fill the table)\n", "shrunk .zip, ours",
                z.zip.size(), "", out / ours, z.members.size());
    if (unzipRate > 0)
      std::printf("  %-26s %10s %8s %9.0f\n", "shrunk .zip, unzip -p", "", "", unzipRate);
    else
      std::printf("  %-26s %s\n", "shrunk .zip, unzip -p", haveUnzip ? "failed" : "not installed");
    if (c > 0) std::printf("  %-26s %10s %8s %9.0f\n", "cp of the stored bytes", "", "", out / c);
    std::printf("  peak RSS of a process that decodes the member from a file: shrunk %ld KB, reduced4 %ld KB\n",
                ChildPeakKb(1, dir + "/m1.cmp", static_cast<uint32_t>(data.size())),
                ChildPeakKb(5, dir + "/m5.cmp", static_cast<uint32_t>(data.size())));
    std::printf("  ratios: ours/unzip (shrunk .zip) %.1fx (goal >= 3); slowest unreduce/unshrink %.2fx (goal >= 1)\n",
                unzipRate > 0 ? (out / ours) / unzipRate : 0.0, worstReduce / shrinkRate);
  }
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  std::printf("\ndecoder tables: shrinking %zu bytes, reducing %zu bytes; this run's peak RSS %ld KB "
              "(mostly the test data)\n",
              CodeTableBytes + FreeCodesBytes + DecodeStackBytes, FollowerSetsBytes + HistoryWindowBytes,
              ru.ru_maxrss);
  std::system(("rm -rf '" + dir + "'").c_str());
  return 0;
}
