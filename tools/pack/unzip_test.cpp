// Our encoders' streams through every decoder at hand (Info-ZIP's unzip, 7-Zip, zvpack unzip and
// the decoders in memory), and zvpack unzip's handling of archives it must refuse.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "restore/codec.h"
#include "tools/pack/author.h"

namespace zv::author {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}
void WriteAll(const std::string& path, const Bytes& d) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
}
std::string TempDir(const char* tag) {
  std::string t = ::testing::TempDir() + "zvunzip_" + tag + "_" + std::to_string(::getpid());
  std::system(("rm -rf '" + t + "'").c_str());
  ::mkdir(t.c_str(), 0777);
  return t;
}
int Shell(const std::string& cmd) {
  const int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : 128;
}
const std::string kZvpack = std::string(ZV_BIN_DIR) + "/zvpack";

// Text, program-like bytes and runs in 64 KB stretches: fills the shrink table and clears it
// many times over.
Bytes Mixed(size_t n, uint32_t seed) {
  static const char* const words[] = {"font ", "printer ", "driver ", "the ", "Zelvane ", "of ", "setup\r\n",
                                      "WordPerfect ", "size ", "12pt ", "bold ", "a "};
  std::mt19937 rng(seed);
  Bytes v;
  v.reserve(n);
  for (int kind = 0; v.size() < n; ++kind) {
    const size_t end = std::min(n, v.size() + 65536);
    while (v.size() < end) {
      if (kind % 3 == 0) {
        for (const char* w = words[rng() % 12]; *w; ++w) v.push_back(static_cast<uint8_t>(*w));
      } else if (kind % 3 == 1) {
        const auto r = static_cast<uint32_t>(rng());
        if (r % 4 == 0 && v.size() > 300) {
          const size_t back = 8 + r % 256;
          for (size_t i = 0; i < 8; ++i) v.push_back(v[v.size() - back]);
        } else {
          for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(r % 3 == 0 ? rng() : rng() % 24));
        }
      } else {
        v.insert(v.end(), 16 + rng() % 2000, static_cast<uint8_t>(rng() % 3 == 0 ? 0x90 : rng() % 4));
      }
    }
    v.resize(end);
  }
  return v;
}
Bytes Noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

ZipMember Packed(const std::string& name, const Bytes& data, int method) {
  ZipMember m;
  m.Name = name;
  m.Method = static_cast<uint16_t>(method);
  m.Crc = Crc32(data.data(), data.size());
  m.Size = static_cast<uint32_t>(data.size());
  m.Data = method == 0   ? data
           : method == 1 ? ShrinkData(data.data(), data.size())
                         : ReduceData(data.data(), data.size(), method - 1);
  return m;
}

// Every method of our encoders, on large inputs, back through every decoder that has it: unzip
// (stored and shrunk; Debian's has no unreducing), 7-Zip (the same), zvpack unzip and the
// decoders in memory. The 64 MB mixed input fills and clears the shrink table thousands of times.
TEST(ZipInterop, EveryDecoderGivesBackWhatOurEncodersWrote) {
  ASSERT_EQ(::access("/usr/bin/unzip", X_OK), 0) << "unzip is a test package (scripts/deps.sh)";
  ASSERT_EQ(::access("/usr/bin/7zz", X_OK), 0) << "7zz (Debian package 7zip) is a test package (scripts/deps.sh)";
  struct Input {
    const char* name;
    Bytes data;
    std::vector<int> methods;
  };
  const Input inputs[] = {
      {"MIXED64.BIN", Mixed(64u << 20, 1), {1}},
      {"MIXED2.BIN", Mixed(2u << 20, 2), {0, 1, 2, 3, 4, 5}},
      {"NOISE.BIN", Noise(1u << 20, 3), {1, 2, 5}},
      {"RUNS.BIN", Bytes(1u << 20, 0x90), {1, 2, 5}},
  };
  const std::string dir = TempDir("interop");
  for (const Input& in : inputs) {
    for (int method : in.methods) {
      const std::string what = std::string(in.name) + " " + MethodName(method);
      SCOPED_TRACE(what);
      const ZipMember m = Packed(in.name, in.data, method);
      if (in.data.size() <= (4u << 20)) {  // zvpack unzip runs the same decoders on the large one
        const MemoryDecode mem = DecodeMember(method, m.Data.data(), m.Data.size(), m.Size);
        EXPECT_EQ(mem.Result, DecodeResult::Ok);
        EXPECT_TRUE(mem.Data == in.data) << "in memory";
      }
      const std::string zip = dir + "/a.zip", want = dir + "/want", out = dir + "/out";
      WriteAll(zip, ZipArchive({m}));
      WriteAll(want, in.data);
      std::vector<std::string> decoders = {kZvpack + " unzip -p"};
      if (method <= 1) {
        decoders.push_back("/usr/bin/unzip -p");
        decoders.push_back("/usr/bin/7zz e -so -bd");
      }
      for (const std::string& d : decoders)
        EXPECT_EQ(Shell("timeout 300 " + d + " '" + zip + "' >'" + out + "' 2>/dev/null && cmp -s '" + out + "' '" + want + "'"), 0) << d;
    }
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

// Members zvpack unzip must refuse, one archive holding them all beside good ones: each refusal
// is named, the good members still come out, nothing lands outside DIR, the exit code is 1.
TEST(ZipUnzip, RefusesWhatItCannotExtractSafelyAndGoesOn) {
  const Bytes text = Mixed(50000, 4);
  std::vector<ZipMember> ms;
  ms.push_back(Packed("GOOD/ONE.TXT", text, 1));
  ms.push_back(Packed("../OUT1.TXT", text, 0));
  ms.push_back(Packed("/tmp/zvunzip-abs.txt", text, 0));
  ms.push_back(Packed("C:\\OUT2.TXT", text, 0));
  ms.push_back(Packed("GOOD\\..\\..\\OUT3.TXT", text, 0));
  ms.push_back(Packed("LINK/X.TXT", text, 0));
  ZipMember deflated = Packed("DEFLATED.TXT", text, 0);
  deflated.Method = 8;
  ZipMember badCrc = Packed("BADCRC.TXT", text, 2);
  badCrc.Crc ^= 1;
  ms.push_back(deflated);
  ms.push_back(badCrc);
  ms.push_back(Packed("GOOD/TWO.RED", text, 5));
  ms.push_back(Packed("EMPTY.TXT", {}, 1));
  Bytes zip = ZipArchive(ms);

  const std::string dir = TempDir("refuse");
  const std::string root = dir + "/x";
  ::mkdir(root.c_str(), 0777);
  ASSERT_EQ(::symlink(dir.c_str(), (root + "/LINK").c_str()), 0);  // a link inside DIR to outside it
  WriteAll(dir + "/a.zip", zip);
  const std::string log = dir + "/log";
  EXPECT_EQ(Shell(kZvpack + " unzip -q '" + dir + "/a.zip' -d '" + root + "' 2>'" + log + "'"), 1);
  const Bytes errs = ReadAll(log);
  const std::string err(errs.begin(), errs.end());
  for (const char* want : {"../OUT1.TXT: skipped", "/tmp/zvunzip-abs.txt: skipped: absolute name",
                           "C:\\OUT2.TXT: skipped: name with a drive", "OUT3.TXT: skipped: name with a \"..\" part",
                           "LINK/X.TXT: cannot create its folder", "DEFLATED.TXT: skipped: method 8 (deflated) is not supported",
                           "BADCRC.TXT: bad CRC"})
    EXPECT_NE(err.find(want), std::string::npos) << want << "\n" << err;
  EXPECT_TRUE(ReadAll(root + "/GOOD/ONE.TXT") == text);
  EXPECT_TRUE(ReadAll(root + "/GOOD/TWO.RED") == text);
  struct stat st;
  EXPECT_EQ(::stat((root + "/EMPTY.TXT").c_str(), &st), 0);
  for (const char* outside : {"/OUT1.TXT", "/OUT3.TXT", "/X.TXT"}) EXPECT_NE(::access((dir + outside).c_str(), F_OK), 0) << outside;
  EXPECT_NE(::access("/tmp/zvunzip-abs.txt", F_OK), 0);
  // An existing file stays unless -o is given.
  EXPECT_EQ(Shell(kZvpack + " unzip -q '" + dir + "/a.zip' -d '" + root + "' 2>'" + log + "'"), 1);
  EXPECT_NE(ReadAll(log).size(), 0u);

  // Encryption is named, and the other member is still tested.
  ZipMember secret = Packed("SECRET.TXT", text, 0);
  Bytes enc = ZipArchive({secret, Packed("PLAIN.TXT", text, 1)});
  const size_t cd = enc.size() - 22 - (46 + 10) - (46 + 9);
  ASSERT_EQ(enc[cd], 0x50);
  enc[cd + 8] |= 1;  // SECRET.TXT's central flags
  WriteAll(dir + "/enc.zip", enc);
  EXPECT_EQ(Shell(kZvpack + " unzip -t '" + dir + "/enc.zip' >'" + log + "' 2>&1"), 1);
  const Bytes l2 = ReadAll(log);
  const std::string s2(l2.begin(), l2.end());
  EXPECT_NE(s2.find("SECRET.TXT: skipped: encrypted members are not supported"), std::string::npos) << s2;
  EXPECT_NE(s2.find("PLAIN.TXT"), std::string::npos) << s2;
  EXPECT_EQ(Shell(kZvpack + " unzip -l '" + dir + "/enc.zip' >'" + log + "' 2>&1"), 0);

  // Archives that cannot be read at all: exit 2 with a reason, never a crash.
  struct Bad {
    const char* what;
    Bytes data;
  };
  Bytes cut = ZipArchive({Packed("A.TXT", text, 1)});
  Bytes truncated(cut.begin(), cut.begin() + 100);
  Bytes shortData = cut;
  shortData.erase(shortData.begin() + 200, shortData.begin() + 1200);  // the end record's offsets now lie
  const Bad bads[] = {{"empty", {}}, {"no end record", Bytes(5000, 'x')}, {"cut", truncated}, {"data cut out", shortData}};
  for (const Bad& b : bads) {
    SCOPED_TRACE(b.what);
    WriteAll(dir + "/bad.zip", b.data);
    const int rc = Shell(kZvpack + " unzip -t '" + dir + "/bad.zip' >/dev/null 2>'" + log + "'");
    EXPECT_TRUE(rc == 1 || rc == 2) << rc;
    EXPECT_NE(ReadAll(log).size(), 0u);
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
}  // namespace zv::author
