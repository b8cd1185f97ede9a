// Whole-restore benchmark: a multi-volume backup set of mixed data restored to disk, against the
// bare decode of the same member in memory and against `cp` of the same bytes.
//
//   zv_bench_restore [--size MB] [--rss-sizes MB,MB] [--members N,N] [--runs N] [--volume BYTES]
//                    [--method M] [--keep]
//
// --method limits the table to one method (stored, shrunk, reduced1..4); --rss-sizes with no
// sizes ("") leaves out the memory table; --members gives the member counts of the table of many
// small members in one folder ("" leaves it out); --keep leaves the working folder with the last set, and
// `zv_bench_restore --child FOLDER` restores it again (for a profiler).
// Each restore runs in a fresh process of this program (--child), so that its peak resident
// memory is its own. Times are the best of the runs. When zvpack lies beside this program, its
// extract of each set is timed against the restore, both as whole processes. The stored set is
// also set against cp of the same bytes: the --child restore, cp and zvpack extract each timed as a
// whole process in interleaved rounds, their medians and the median of the per-round ratios.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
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
#include "platform/kit/kit.h"
#include "platform/session/session.h"
#include "restore/codec.h"
#include "restore/restore.h"
#include "tools/pack/author.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Mixed data: text lines, binary tables and runs, in 64 KB stretches.
Bytes MixedData(size_t size) {
  Bytes d;
  d.reserve(size);
  uint32_t x = 2463534242u;
  auto rnd = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  static const char* words[] = {"font ", "driver ", "printer ", "Zelvane ", "metric ",
                                "the ",  "of ",     "and ",     "glyph ",   "size "};
  for (int kind = 0; d.size() < size; kind = (kind + 1) % 3) {
    const size_t end = std::min(size, d.size() + 65536);
    while (d.size() < end) {
      if (kind == 0) {
        const char* w = words[rnd() % 10];
        d.insert(d.end(), w, w + std::strlen(w));
        if (rnd() % 12 == 0) d.insert(d.end(), {'\r', '\n'});
      } else if (kind == 1) {
        const uint32_t v = rnd();
        d.insert(d.end(), {static_cast<uint8_t>(v % 32), 0, static_cast<uint8_t>(v >> 8),
                           static_cast<uint8_t>((v >> 16) & 0x0F)});
      } else {
        d.insert(d.end(), 1 + rnd() % 200, static_cast<uint8_t>(rnd() % 4 == 0 ? 0x90 : rnd()));
      }
    }
    d.resize(std::min(d.size(), end));
  }
  return d;
}

struct Child {
  double seconds = 0;
  long peakKb = 0;
  bool ok = false;
};

// Runs this program with argv[0] replaced by self and reads its standard output; false if it did
// not start or did not end with exit code 0. *seconds: from its start to its end.
bool RunCapturing(const std::string& self, std::vector<char*> argv, std::string* text, double* seconds) {
  argv.insert(argv.begin(), const_cast<char*>(self.c_str()));
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  const auto t0 = Clock::now();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, self.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return false;
  }
  char buf[256];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text->append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  *seconds = Seconds(t0, Clock::now());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<char*> Args(const std::vector<std::string>& args) {
  std::vector<char*> v;
  for (const auto& a : args) v.push_back(const_cast<char*>(a.c_str()));
  return v;
}

// Runs this program with args and reads back "seconds peak-kb" from its standard output.
Child RunChild(const std::string& self, const std::vector<std::string>& args) {
  Child c;
  std::string text;
  double wall = 0;
  c.ok = RunCapturing(self, Args(args), &text, &wall) &&
         std::sscanf(text.c_str(), "%lf %ld", &c.seconds, &c.peakKb) == 2;
  return c;
}

// --peak PROGRAM ARGS...: runs the program with its output thrown away and prints its peak
// resident memory in KB. A small process of its own, so that the figure is the program's and not
// this benchmark's (a child shares its parent's pages until it runs the program).
int PeakMain(char** argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    execv(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  if (pid < 0 || wait4(pid, &status, 0, &ru) < 0) return 1;
  std::printf("%ld\n", ru.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// A whole process: wall seconds from its start to its end (through --peak), and its peak memory.
struct Proc {
  double seconds = -1;
  long peakKb = 0;
};
Proc TimeProcess(const std::string& self, const std::vector<std::string>& args) {
  std::vector<char*> argv = Args(args);
  argv.insert(argv.begin(), const_cast<char*>("--peak"));
  Proc p;
  std::string text;
  double wall = 0;
  if (RunCapturing(self, argv, &text, &wall) && std::sscanf(text.c_str(), "%ld", &p.peakKb) == 1) p.seconds = wall;
  return p;
}

// A whole process, found on PATH when it has no slash, its output thrown away: wall seconds from
// its start to its end, or -1 when it did not start or did not exit 0. The restore child, cp and
// zvpack are all timed through this one spawn, so that each pays the same start-up.
double TimeWhole(const std::vector<std::string>& args) {
  std::vector<char*> argv = Args(args);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  const auto t0 = Clock::now();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const auto t1 = Clock::now();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Seconds(t0, t1) : -1;
}

double TimeCp(const fs::path& from, const fs::path& to) { return TimeWhole({"cp", from.string(), to.string()}); }

bool SameBytes(const fs::path& p, const Bytes& want) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), {}) == want;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void WriteFile(const fs::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

size_t WriteVolumes(const fs::path& dir, const zv::author::BackupStream& s, uint32_t volume);

// A set of one member in volumes under dir/a; returns the volume count.
size_t WriteSet(const fs::path& dir, const Bytes& data, const zv::author::PackedMember& m,
                uint32_t volume) {
  zv::author::BackupStream s;
  zv::author::AddDirectory(s, false, "C:\\OUT");
  zv::author::AddMember(s, "DATA.BIN", m, zv::Crc32(data.data(), data.size()),
                        static_cast<uint32_t>(data.size()), 0x6B2E, 0x5A21);
  return WriteVolumes(dir, s, volume);
}

size_t WriteVolumes(const fs::path& dir, const zv::author::BackupStream& s, uint32_t volume) {
  std::vector<Bytes> vols;
  std::string err;
  if (!zv::author::CutVolumes(s, volume, false, &vols, &err)) {
    std::fprintf(stderr, "zv_bench_restore: %s\n", err.c_str());
    std::exit(1);
  }
  fs::remove_all(dir / "a");
  fs::create_directories(dir / "a");
  for (size_t v = 0; v < vols.size(); ++v) {
    char name[32];
    std::snprintf(name, sizeof name, "SET.%03zu", v + 1);
    WriteFile(dir / "a" / name, vols[v]);
  }
  std::ofstream(dir / "session") << "drive.A = " << (dir / "a").string()
                                 << "\ndrive.C = " << (dir / "c").string() << "\ncurrent = C\n";
  return vols.size();
}

// n members of 64 bytes in one folder, their names in an order unlike the sorted one.
size_t WriteManySet(const fs::path& dir, size_t n, uint32_t volume) {
  zv::author::BackupStream s;
  zv::author::AddDirectory(s, false, "C:\\OUT");
  Bytes data(64);
  for (size_t i = 0; i < n; ++i) {
    const size_t k = n % 7919 == 0 ? i : (i * 7919) % n;  // 7919 is prime: every k once
    for (size_t j = 0; j < data.size(); ++j) data[j] = static_cast<uint8_t>('a' + (k + j) % 26);
    char name[32];
    std::snprintf(name, sizeof name, "F%07zu.DAT", k % 10000000);
    zv::author::PackedMember m;
    m.Data = data;
    zv::author::AddMember(s, name, m, zv::Crc32(data.data(), data.size()),
                          static_cast<uint32_t>(data.size()), 0x6B2E, 0x5A21);
  }
  return WriteVolumes(dir, s, volume);
}

// The restore itself, in a process of its own.
// ask: the overwrite check runs for every member, as in a first installation.
int ChildMain(const char* dir, bool ask = false) {
  const fs::path d = dir;
  fs::remove_all(d / "c");
  fs::create_directories(d / "c");
  setenv(session::kEnvVar, (d / "session").c_str(), 1);
  std::string error;
  if (!dos::Start(&error) || !kit::StartHeadless("", &error)) {
    std::fprintf(stderr, "zv_bench_restore: %s\n", error.c_str());
    return 1;
  }
  zv::Restore.ReplaceAll = !ask;
  const auto t0 = Clock::now();
  zv::RestoreBackup("SET");
  const auto t1 = Clock::now();
  // VmHWM is this program's own peak: ru_maxrss would count the parent's memory from before exec.
  long peakKb = 0;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) peakKb = std::atol(line.c_str() + 6);
  std::printf("%.6f %ld\n", Seconds(t0, t1), peakKb);
  std::fflush(stdout);
  _exit(0);  // no transcript, no session to write
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--peak") == 0) return PeakMain(argv + 2);
  if (argc == 3 && std::strcmp(argv[1], "--child") == 0) return ChildMain(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return ChildMain(argv[2], true);

  size_t sizeMb = 16;
  std::vector<size_t> rssMb{1, 64};
  std::vector<size_t> memberCounts{5000, 20000, 40000};
  int runs = 3;
  bool keep = false;
  int only = -2;  // all methods
  uint32_t volume = 1457152;  // a 1.44 MB diskette in whole 1024-byte blocks
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if ((a == "--rss-sizes" || a == "--members") && v) {
      std::vector<size_t>& list = a == "--members" ? memberCounts : rssMb;
      list.clear();
      for (const char* p = v; *p;) {
        char* end = nullptr;
        const size_t n = std::strtoul(p, &end, 10);
        if (end == p) break;
        if (n > 0) list.push_back(n);
        p = *end == ',' ? end + 1 : end;
      }
      ++i;
    } else if (a == "--size" && v) {
      sizeMb = std::strtoul(v, nullptr, 10);
      ++i;
    } else if (a == "--runs" && v) {
      runs = std::max(1, std::atoi(v));
      ++i;
    } else if (a == "--keep") {
      keep = true;
    } else if (a == "--method" && v && zv::author::ParseMethod(v) >= 0) {
      only = zv::author::ParseMethod(v);
      ++i;
    } else if (a == "--volume" && v) {
      volume = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
      ++i;
    } else {
      const bool help = a == "--help" || a == "-h";
      std::fprintf(help ? stdout : stderr,
                   "%s"
                   "usage: zv_bench_restore [--size MB] [--rss-sizes MB,MB] [--members N,N] [--runs N]\n"
                   "                        [--volume BYTES] [--method stored|shrunk|reduced1..4] [--keep]\n"
                   "Restores a multi-volume set of mixed data (stored, shrunk, reduced 1..4) to disk\n"
                   "and compares it with the bare decode in memory and with cp of the same bytes.\n",
                   help ? "" : ("zv_bench_restore: unknown option " + a + "\n").c_str());
      return a == "--help" || a == "-h" ? 0 : 2;
    }
  }
  volume -= volume % 1024;  // a diskette's capacity, in whole blocks
  if (sizeMb == 0 || volume == 0) {
    std::fprintf(stderr, "zv_bench_restore: the size and the volume must be at least 1 MB and 1024 bytes\n");
    return 2;
  }

  const std::string self = fs::canonical("/proc/self/exe").string();
  char tmpl[] = "/tmp/zv-restore-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path dir = tmpl;

  const Bytes data = MixedData(sizeMb << 20);
  const double mb = static_cast<double>(data.size()) / 1e6;
  std::printf("zv_bench_restore: %.1f MB of mixed data, volumes of %u bytes, best of %d\n\n", mb, volume,
              runs);

  // cp of the same bytes, on the same disk.
  WriteFile(dir / "plain.bin", data);
  double cp = 1e9;
  for (int r = 0; r < runs; ++r) {
    fs::remove(dir / "copy.bin");
    const double t = TimeCp(dir / "plain.bin", dir / "copy.bin");
    if (t > 0) cp = std::min(cp, t);
  }

  std::printf("%-10s %8s %7s %11s %12s %15s %8s\n", "method", "packed", "volumes", "decode MB/s",
              "restore MB/s", "restore/decode", "peak MB");
  // The stored set against cp, whole process against whole process, one per round.
  std::vector<double> wholeRestore, wholeCp, wholeExtract, restoreOverCp, extractOverCp;
  const fs::path zvpack = fs::path(self).parent_path() / "zvpack";
  std::vector<std::string> toolLines;
  for (int method = 0; method <= 5; ++method) {
    if (only >= 0 && method != only) continue;
    const zv::author::PackedMember m = zv::author::PackMember(data.data(), data.size(), method);
    double decode = 1e9;
    for (int r = 0; r < runs; ++r) {
      const auto t0 = Clock::now();
      const zv::MemoryDecode d =
          zv::DecodeMember(method, m.Data.data(), m.Data.size(), static_cast<uint32_t>(data.size()));
      const auto t1 = Clock::now();
      if (d.Result != zv::DecodeResult::Ok || d.Data != data) {
        std::fprintf(stderr, "zv_bench_restore: %s does not decode back\n", zv::author::MethodName(method));
        return 1;
      }
      decode = std::min(decode, Seconds(t0, t1));
    }
    const size_t vols = WriteSet(dir, data, m, volume);
    Child best;
    best.seconds = 1e9;
    for (int r = 0; r < runs; ++r) {
      const Child c = RunChild(self, {"--child", dir.string()});
      if (!c.ok) {
        std::fprintf(stderr, "zv_bench_restore: the restore of the %s set failed\n",
                     zv::author::MethodName(method));
        return 1;
      }
      best.seconds = std::min(best.seconds, c.seconds);
      best.peakKb = std::max(best.peakKb, c.peakKb);
    }
    std::ifstream check(dir / "c" / "OUT" / "DATA.BIN", std::ios::binary);
    const Bytes restored((std::istreambuf_iterator<char>(check)), {});
    if (restored != data) {
      std::fprintf(stderr, "zv_bench_restore: the %s set did not restore byte-exact\n",
                   zv::author::MethodName(method));
      return 1;
    }
    // Rounds of: one restore of the set in a process of its own, cp of the same bytes, and zvpack
    // extract of the set, each spawned and timed alike, in an order that turns each round.
    if (method == 0) {
      const bool tool = fs::exists(zvpack);
      const std::vector<std::string> restoreArgs{self, "--child", dir.string()};
      const std::vector<std::string> cpArgs{"cp", (dir / "plain.bin").string(), (dir / "copy.bin").string()};
      const std::vector<std::string> extractArgs{zvpack.string(), "extract", (dir / "a" / "SET").string(),
                                                 (dir / "x").string()};
      const int kinds = tool ? 3 : 2;
      for (int r = 0; r < runs; ++r) {
        double t[3] = {-1, -1, -1};
        for (int k = 0; k < kinds; ++k) {
          const int which = (r + k) % kinds;
          std::error_code ec;
          fs::remove_all(dir / (which == 0 ? "c" : which == 1 ? "copy.bin" : "x"), ec);
          t[which] = TimeWhole(which == 0 ? restoreArgs : which == 1 ? cpArgs : extractArgs);
        }
        if (t[0] <= 0 || t[1] <= 0 || (tool && t[2] <= 0)) {
          std::fprintf(stderr, "zv_bench_restore: the restore, cp or zvpack extract of the stored set failed\n");
          return 1;
        }
        wholeRestore.push_back(t[0]);
        wholeCp.push_back(t[1]);
        restoreOverCp.push_back(t[0] / t[1]);
        if (tool) {
          wholeExtract.push_back(t[2]);
          extractOverCp.push_back(t[2] / t[1]);
        }
      }
      if (!SameBytes(dir / "c" / "OUT" / "DATA.BIN", data) || !SameBytes(dir / "copy.bin", data)) {
        std::fprintf(stderr, "zv_bench_restore: the stored set's restore or cp is not byte-exact\n");
        return 1;
      }
    }
    // zvpack extract of the same set against the restore, whole process against whole process.
    if (fs::exists(zvpack)) {
      std::vector<double> ratios;
      double fastest = 1e9;
      long peakKb = 0;
      for (int r = 0; r < runs; ++r) {
        const Proc a = TimeProcess(self, {zvpack.string(), "extract", (dir / "a" / "SET").string(), (dir / "x").string()});
        const Proc b = TimeProcess(self, {self, "--child", dir.string()});
        if (a.seconds <= 0 || b.seconds <= 0) {
          std::fprintf(stderr, "zv_bench_restore: zvpack extract or the restore of the %s set failed\n",
                       zv::author::MethodName(method));
          return 1;
        }
        ratios.push_back(a.seconds / b.seconds);
        fastest = std::min(fastest, a.seconds);
        peakKb = std::max(peakKb, a.peakKb);
      }
      std::ifstream got(dir / "x" / "OUT" / "DATA.BIN", std::ios::binary);
      if (Bytes((std::istreambuf_iterator<char>(got)), {}) != data) {
        std::fprintf(stderr, "zv_bench_restore: zvpack extract of the %s set is not byte-exact\n",
                     zv::author::MethodName(method));
        return 1;
      }
      std::sort(ratios.begin(), ratios.end());
      char line[160];
      std::snprintf(line, sizeof line, "%-10s %13.0f %16.2f %13.1f", zv::author::MethodName(method), mb / fastest,
                    ratios[ratios.size() / 2], static_cast<double>(peakKb) / 1024.0);
      toolLines.emplace_back(line);
    }
    std::printf("%-10s %7.1fM %7zu %11.0f %12.0f %15.2f %8.1f\n", zv::author::MethodName(method),
                static_cast<double>(m.Data.size()) / 1e6, vols, mb / decode, mb / best.seconds,
                best.seconds / decode, static_cast<double>(best.peakKb) / 1024.0);
  }
  std::printf("\ncp of the same bytes: %.0f MB/s\n", mb / cp);
  if (!restoreOverCp.empty()) {
    std::printf("stored set, whole processes, median of %zu interleaved rounds: restore %.3f s, cp %.3f s",
                restoreOverCp.size(), Median(wholeRestore), Median(wholeCp));
    if (!wholeExtract.empty()) std::printf(", zvpack extract %.3f s", Median(wholeExtract));
    std::printf("\n  restore / cp: %.2f (goal <= 1.3)", Median(restoreOverCp));
    if (!extractOverCp.empty()) std::printf("; zvpack extract / cp: %.2f", Median(extractOverCp));
    std::printf("\n");
  }
  std::printf("restore/decode: the whole restore's time over the bare decode's (goal <= 1.2)\n");
  std::printf("cp's times include starting cp, which weighs on small sets\n\n");
  if (!toolLines.empty()) {
    std::printf("%-10s %13s %16s %13s\n", "zvpack", "extract MB/s", "extract/restore", "peak MB");
    for (const auto& l : toolLines) std::printf("%s\n", l.c_str());
    std::printf("whole processes, interleaved; extract/restore is the median of %d pairs (goal <= 1.3)\n\n", runs);
  }

  // Peak memory of a stored restore for growing sets.
  if (!rssMb.empty())
    std::printf("%-12s %8s %8s %12s %13s\n", "stored set", "volumes", "peak MB", "restore MB/s",
                "restore / cp");
  for (size_t s : rssMb) {
    const Bytes d = MixedData(s << 20);
    const zv::author::PackedMember m = zv::author::PackMember(d.data(), d.size(), 0);
    const size_t vols = WriteSet(dir, d, m, volume);
    WriteFile(dir / "plain.bin", d);
    double restore = 1e9, copy = 1e9;
    long peakKb = 0;
    for (int r = 0; r < runs; ++r) {
      const Child c = RunChild(self, {"--child", dir.string()});
      if (!c.ok) return 1;
      restore = std::min(restore, c.seconds);
      peakKb = std::max(peakKb, c.peakKb);
      fs::remove(dir / "copy.bin");
      const double t = TimeCp(dir / "plain.bin", dir / "copy.bin");
      if (t > 0) copy = std::min(copy, t);
    }
    const double sm = static_cast<double>(d.size()) / 1e6;
    std::printf("%9zu MB %8zu %8.1f %12.0f %13.2f\n", s, vols, static_cast<double>(peakKb) / 1024.0,
                sm / restore, restore / copy);
  }
  // Many small members in one folder: the time per member should not grow with their number.
  if (!memberCounts.empty())
    std::printf("\n%-12s %8s %10s %14s\n", "members", "volumes", "seconds", "us per member");
  for (size_t n : memberCounts) {
    const size_t vols = WriteManySet(dir, n, volume);
    double best = 1e9;
    for (int r = 0; r < runs; ++r) {
      const Child c = RunChild(self, {"--child", dir.string(), "ask"});
      if (!c.ok) {
        std::fprintf(stderr, "zv_bench_restore: the restore of %zu members failed\n", n);
        return 1;
      }
      best = std::min(best, c.seconds);
    }
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir / "c" / "OUT")) files += e.is_regular_file();
    if (files != n) {
      std::fprintf(stderr, "zv_bench_restore: %zu of %zu members restored\n", files, n);
      return 1;
    }
    std::printf("%12zu %8zu %10.2f %14.1f\n", n, vols, best, best * 1e6 / static_cast<double>(n));
  }
  if (!memberCounts.empty())
    std::printf("each member: 64 stored bytes under an 8.3 name, in an order unlike the folder's\n");

  if (keep) {
    std::printf("\nthe last set stays in %s\n", dir.c_str());
  } else {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  return 0;
}
