// Decode speed as a user meets it: whole processes on the same .zip files, run in turn, medians.
//
//   zv_bench_decode [--runs N] [--dir DIR] [--sets NAME,...]
//
// Sets: mixed16 and mixed64 (text, program-like binary and runs in 64 KB stretches), text16,
// noise16 (incompressible), runs16 (highly repetitive). Each set is written as a file and as one
// .zip per method: shrunk, and reduced with factors 1 to 4, by our encoders.
// Shrunk: `zvpack unzip -p` (ours) against Info-ZIP's `unzip -p` and 7-Zip's `7zz e -so`.
// Reduced (no Debian tool decodes it fully): ours against our own unshrinking of the same data,
// and `cat` of the data as the floor. Every command writes to /dev/null; each round runs every
// command once, in turn, so that drift in the machine's speed touches them alike; the figure is
// the median of the rounds. It prints times and ratios; it judges nothing.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "restore/codec.h"
#include "tools/pack/author.h"

using namespace zv;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

// ---- Data ----

Bytes MixedData(size_t size) {
  static const char* const words[] = {"font ", "printer ", "driver ", "the ", "Zelvane ", "of ", "setup\r\n",
                                      "WordPerfect ", "size ", "12pt ", "bold ", "a ", "italic ", "install ",
                                      "directory ", "and ", "is ", "to ", "with ", "diskette "};
  std::mt19937 rng(42);
  Bytes v;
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
                const Bytes rep(v.end() - back, v.end() - back + 8);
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

Bytes TextData(size_t size) {
  static const char* const words[] = {"the ", "font ", "of ", "printer ", "and ", "a ", "WordPerfect ",
                                      "driver ", "to ", "is ", "setup ", "in ", "Zelvane ", "size ",
                                      "with ", "diskette ", "bold\r\n", "italic ", "12pt ", "directory.\r\n"};
  std::mt19937 rng(5);
  Bytes v;
  v.reserve(size);
  while (v.size() < size) {
    const char* w = words[(rng() % 20 + rng() % 20) / 2];  // some words more common than others
    while (*w && v.size() < size) v.push_back(static_cast<uint8_t>(*w++));
  }
  return v;
}

Bytes NoiseData(size_t size) {
  std::mt19937_64 rng(9);
  Bytes v(size);
  for (size_t i = 0; i + 8 <= size; i += 8) {
    const uint64_t x = rng();
    std::memcpy(&v[i], &x, 8);
  }
  return v;
}

Bytes RunsData(size_t size) {  // long runs of a few values, and a short motif repeated
  std::mt19937 rng(3);
  Bytes v;
  v.reserve(size);
  while (v.size() < size) {
    if (rng() % 2) {
      v.insert(v.end(), 1000 + rng() % 20000, static_cast<uint8_t>(rng() % 3 == 0 ? 0x90 : 0));
    } else {
      for (int k = 0; k < 500; ++k) v.insert(v.end(), {'Z', 'V', ' ', '-', '-', ' '});
    }
  }
  v.resize(size);
  return v;
}

// ---- Processes ----

bool WriteFile(const std::string& path, const Bytes& d) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(d.data(), 1, d.size(), f) == d.size();
  return std::fclose(f) == 0 && ok;
}

// Seconds of one whole process with its output to /dev/null, or -1 if it failed.
double TimeProcess(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const auto t0 = Clock::now();
  pid_t pid;
  const int e = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (e != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  for (double x : v)
    if (x < 0) return -1;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Command {
  std::string label;
  std::vector<std::string> argv;
  std::vector<double> times;
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  std::string dir = "/tmp/zv-bench-decode";
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--dir" && i + 1 < argc) dir = argv[++i];
    else if (a == "--sets" && i + 1 < argc) only = "," + std::string(argv[++i]) + ",";
    else {
      std::fprintf(stderr, "usage: zv_bench_decode [--runs N] [--dir DIR] [--sets mixed16,mixed64,text16,noise16,runs16]\n");
      return 2;
    }
  }
  std::string self = argv[0];
  const std::string bin = self.find('/') == std::string::npos ? "." : self.substr(0, self.rfind('/'));
  const std::string zvpack = bin + "/zvpack";
  const bool haveUnzip = ::access("/usr/bin/unzip", X_OK) == 0, have7z = ::access("/usr/bin/7zz", X_OK) == 0;
  if (::access(zvpack.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "zv_bench_decode: %s is missing (build the zvpack target)\n", zvpack.c_str());
    return 2;
  }
  std::system(("mkdir -p '" + dir + "'").c_str());

  struct Set {
    const char* name;
    Bytes (*make)(size_t);
    size_t size;
  };
  const Set sets[] = {{"mixed16", MixedData, 16u << 20}, {"mixed64", MixedData, 64u << 20},
                      {"text16", TextData, 16u << 20},   {"noise16", NoiseData, 16u << 20},
                      {"runs16", RunsData, 16u << 20}};
  std::printf("whole processes, output to /dev/null, median of %d interleaved rounds; times in ms\n", runs);
  for (const Set& set : sets) {
    if (!only.empty() && only.find("," + std::string(set.name) + ",") == std::string::npos) continue;
    const Bytes data = set.make(set.size);
    const std::string base = dir + "/" + set.name;
    WriteFile(base + ".dat", data);
    bool filled = false;
    author::ShrinkOptions so;
    so.Filled = &filled;
    uint32_t clears = 0;
    so.Clears = &clears;
    author::ZipMember m;
    m.Name = std::string(set.name) + ".dat";
    m.Crc = Crc32(data.data(), data.size());
    m.Size = static_cast<uint32_t>(data.size());
    m.Method = 1;
    m.Data = author::ShrinkData(data.data(), data.size(), so);
    const size_t shrunkSize = m.Data.size();
    WriteFile(base + ".shrunk.zip", author::ZipArchive({m}));
    size_t reducedSize[5] = {};
    for (int f = 1; f <= 4; ++f) {
      m.Method = static_cast<uint16_t>(f + 1);
      m.Data = author::ReduceData(data.data(), data.size(), f);
      reducedSize[f] = m.Data.size();
      WriteFile(base + ".reduced" + std::to_string(f) + ".zip", author::ZipArchive({m}));
    }

    std::vector<Command> cmds;
    cmds.push_back({"ours, shrunk", {zvpack, "unzip", "-p", base + ".shrunk.zip"}, {}});
    if (haveUnzip) cmds.push_back({"unzip -p, shrunk", {"/usr/bin/unzip", "-p", base + ".shrunk.zip"}, {}});
    if (have7z) cmds.push_back({"7zz e -so, shrunk", {"/usr/bin/7zz", "e", "-so", "-bd", base + ".shrunk.zip"}, {}});
    for (int f = 1; f <= 4; ++f)
      cmds.push_back({"ours, reduced" + std::to_string(f), {zvpack, "unzip", "-p", base + ".reduced" + std::to_string(f) + ".zip"}, {}});
    cmds.push_back({"cat of the data", {"/bin/cat", base + ".dat"}, {}});
    for (auto& c : cmds) TimeProcess(c.argv);  // warm the page cache and the binaries
    for (int r = 0; r < runs; ++r)
      for (auto& c : cmds) c.times.push_back(TimeProcess(c.argv));

    std::printf("\n%s: %zu bytes; shrunk %zu (%s), reduced1..4 %zu %zu %zu %zu\n", set.name, data.size(), shrunkSize,
                filled ? ("fills the table; " + std::to_string(clears) + " partial clears").c_str()
                       : "never fills the table",
                reducedSize[1], reducedSize[2], reducedSize[3], reducedSize[4]);
    const double ours = Median(cmds[0].times);
    for (const auto& c : cmds) {
      const double t = Median(c.times);
      if (t < 0) {
        std::printf("  %-20s failed\n", c.label.c_str());
        continue;
      }
      std::printf("  %-20s %8.1f ms  %7.0f MB/s  %5.2fx ours-shrunk's time\n", c.label.c_str(), t * 1e3,
                  static_cast<double>(data.size()) / t / 1e6, ours > 0 ? t / ours : 0.0);
    }
    auto ratio = [&](const std::string& label) {
      for (const auto& c : cmds)
        if (c.label == label) {
          const double t = Median(c.times);
          return t > 0 && ours > 0 ? t / ours : 0.0;
        }
      return 0.0;
    };
    double slowestReduce = 0;
    for (int f = 1; f <= 4; ++f) slowestReduce = std::max(slowestReduce, ratio("ours, reduced" + std::to_string(f)));
    std::printf("  ratios: unzip/ours %.2fx, 7zz/ours %.2fx, slowest reduce/ours shrunk %.2fx, ours shrunk/cat %.2fx\n",
                ratio("unzip -p, shrunk"), ratio("7zz e -so, shrunk"), slowestReduce,
                ratio("cat of the data") > 0 ? 1 / ratio("cat of the data") : 0.0);
  }
  return 0;
}
