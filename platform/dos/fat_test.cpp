#include "platform/dos/fat.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <vector>
#include "tests/support/host_files.h"

namespace {

using zvtest::WriteHost;
using zvtest::ReadHost;
using zvtest::Contents;
using zvtest::Sh;

using dos::fat::Entry;
using dos::fat::File;
using dos::fat::Volume;

std::string MakeTemp() {
  char tmpl[] = "/tmp/zvfat-test-XXXXXX";
  char* d = mkdtemp(tmpl);
  return d ? std::string(d) : std::string();
}

// "DIR/NAME.EXT" into FCB components.
std::vector<std::string> Fcbs(const std::string& path) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    std::string c = path.substr(at, slash - at);
    std::string fcb(11, ' ');
    size_t dot = c == "." || c == ".." ? std::string::npos : c.find('.');
    std::string base = c.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : c.substr(dot + 1);
    fcb.replace(0, base.size(), base);
    fcb.replace(8, ext.size(), ext);
    out.push_back(fcb);
    at = slash + 1;
  }
  return out;
}

// The whole file that `path` names, read in odd-sized pieces; the error of the first failing step.
uint16_t ReadAll(const Volume& v, const std::string& path, std::string* out) {
  out->clear();
  Entry e;
  if (uint16_t err = dos::fat::Walk(v, Fcbs(path), &e)) return err;
  File f;
  if (uint16_t err = dos::fat::OpenFile(v, e, &f)) return err;
  char buf[1000];
  uint64_t pos = 0;
  for (;;) {
    uint32_t done = 0;
    uint16_t err = dos::fat::ReadAt(v, f, pos, buf, sizeof buf, &done);
    out->append(buf, done);
    pos += done;
    if (err) return err;
    if (done == 0) return 0;
  }
}

std::vector<std::string> Names(const Volume& v, const std::string& dirPath) {
  Entry dir = dos::fat::RootEntry();
  if (!dirPath.empty()) {
    EXPECT_EQ(dos::fat::Walk(v, Fcbs(dirPath), &dir), 0) << dirPath;
  }
  std::vector<Entry> list;
  EXPECT_EQ(dos::fat::ListDir(v, dir, &list), 0) << dirPath;
  std::vector<std::string> names;
  for (const Entry& e : list) names.emplace_back(e.Name());
  return names;
}

struct Mounted {
  int fd = -1;
  Volume v;
  dos::fat::Refusal r = dos::fat::kFatUnreadable;
  explicit Mounted(const std::string& path) {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) r = dos::fat::Mount(fd, &v);
  }
  ~Mounted() {
    if (fd >= 0) close(fd);
  }
};

class FatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTemp();
    ASSERT_FALSE(dir_.empty());
    ASSERT_EQ(Sh("command -v mkfs.fat && command -v mcopy"), 0)
        << "needs dosfstools and mtools";
  }
  void TearDown() override { Sh("rm -rf '" + dir_ + "'"); }

  // Puts a host file with `data` on the image as `dosPath` ("SUB/NAME.EXT" or a long name).
  void Put(const std::string& img, const std::string& dosPath, const std::string& data) {
    std::string host = dir_ + "/put";
    WriteHost(host, data);
    ASSERT_EQ(Sh("mcopy -i '" + img + "' '" + host + "' '::" + dosPath + "'"), 0) << dosPath;
  }
  std::string dir_;
};

struct Format {
  const char* what;
  const char* mkfs;   // options of mkfs.fat
  uint32_t kb;        // size of the image
  int fatBits;
  uint32_t bytesPerCluster;
};

// Each standard diskette and a FAT16 volume: a tree of files of awkward sizes, every byte read
// back, directories in the order the files were made, free space as mtools counts it.
TEST_F(FatTest, ReadsEveryFileOfEachFormat) {
  const Format formats[] = {
      {"360 KB", "", 360, 12, 1024},    {"720 KB", "", 720, 12, 1024},
      {"1.2 MB", "", 1200, 12, 512},    {"1.44 MB", "", 1440, 12, 512},
      {"2.88 MB", "", 2880, 12, 1024},  {"FAT16", "-F 16 -s 4", 16384, 16, 2048},
  };
  for (const Format& fm : formats) {
    SCOPED_TRACE(fm.what);
    const std::string img = dir_ + "/disk.img";
    unlink(img.c_str());
    ASSERT_EQ(Sh(std::string("mkfs.fat -C -n ZELVANE1 ") + fm.mkfs + " '" + img + "' " +
                 std::to_string(fm.kb)),
              0);
    ASSERT_EQ(Sh("mmd -i '" + img + "' ::SUB ::SUB/DEEP ::EMPTY"), 0);
    const uint32_t cb = fm.bytesPerCluster;
    const std::vector<std::pair<std::string, size_t>> files = {
        {"ZERO.DAT", 0},          {"ONE.DAT", 1},           {"CLUSTER.DAT", cb},
        {"PLUS.DAT", cb + 1},     {"ODD.BIN", 3 * cb - 1},  {"SUB/BIG.BIN", 100000},
        {"SUB/DEEP/END.TXT", 777}, {"SUB/NEXT.TXT", 5000},
    };
    uint32_t seed = 1;
    for (const auto& [path, size] : files) Put(img, path, Contents(size, seed++));

    Mounted m(img);
    ASSERT_EQ(m.r, dos::fat::kFatOk) << dos::fat::RefusalText(m.r);
    EXPECT_EQ(m.v.geo.fatBits, fm.fatBits);
    EXPECT_EQ(m.v.geo.ClusterBytes(), cb);
    EXPECT_EQ(m.v.label, "ZELVANE1   ");
    seed = 1;
    for (const auto& [path, size] : files) {
      std::string got;
      EXPECT_EQ(ReadAll(m.v, path, &got), 0) << path;
      EXPECT_TRUE(got == Contents(size, seed++)) << path << ": " << got.size() << " bytes";
    }
    // The volume label comes first (mkfs.fat makes it), and is never a file.
    const std::vector<std::string> root = {"ZELVANE1   ", "SUB        ", "EMPTY      ",
                                           "ZERO    DAT", "ONE     DAT", "CLUSTER DAT",
                                           "PLUS    DAT", "ODD     BIN"};
    EXPECT_EQ(Names(m.v, ""), root);
    Entry e;
    EXPECT_EQ(dos::fat::Walk(m.v, Fcbs("ZELVANE1"), &e), 2);
    EXPECT_EQ(Names(m.v, "SUB"),
              (std::vector<std::string>{".          ", "..         ", "DEEP       ",
                                        "BIG     BIN", "NEXT    TXT"}));
    EXPECT_EQ(Names(m.v, "SUB/DEEP/.."), Names(m.v, "SUB"));
    EXPECT_EQ(Names(m.v, "SUB/.."), root);
    EXPECT_EQ(dos::fat::Walk(m.v, Fcbs("SUB/NOPE"), &e), 2);
    EXPECT_EQ(dos::fat::Walk(m.v, Fcbs("NOPE/BIG.BIN"), &e), 3);
    EXPECT_EQ(dos::fat::Walk(m.v, Fcbs("ONE.DAT/X"), &e), 3);
    ASSERT_EQ(dos::fat::Walk(m.v, Fcbs("sub/deep/end.txt"), &e), 0);  // upper case as DOS does
    EXPECT_EQ(e.size, 777u);

    std::string mdir;
    ASSERT_EQ(Sh("mdir -i '" + img + "' :: > '" + dir_ + "/mdir'"), 0);
    mdir = ReadHost(dir_ + "/mdir");
    std::string digits;
    size_t at = mdir.find("bytes free");
    ASSERT_NE(at, std::string::npos);
    size_t line = mdir.rfind('\n', at);
    for (size_t i = line + 1; i < at; ++i)
      if (mdir[i] >= '0' && mdir[i] <= '9') digits += mdir[i];
    EXPECT_EQ(uint64_t{dos::fat::FreeClusters(m.v)} * cb, std::stoull(digits));
  }
}

// Attributes and the packed date and time as stored; long names are only there for the 8.3
// entries DOS sees; a name beginning with E5h is stored with 05h.
TEST_F(FatTest, EntriesAsDosSeesThem) {
  const std::string img = dir_ + "/disk.img";
  ASSERT_EQ(Sh("mkfs.fat -C '" + img + "' 1440"), 0);
  const std::string host = dir_ + "/Long File Name.txt";
  WriteHost(host, "long");
  struct tm tm = {};
  tm.tm_year = 95, tm.tm_mon = 5, tm.tm_mday = 15, tm.tm_hour = 13, tm.tm_min = 45, tm.tm_sec = 30;
  tm.tm_isdst = -1;
  struct utimbuf ut = {mktime(&tm), mktime(&tm)};
  utime(host.c_str(), &ut);
  ASSERT_EQ(Sh("mcopy -m -i '" + img + "' '" + host + "' '::Long File Name.txt'"), 0);
  Put(img, "mixedCase.Txt", "mixed");
  Put(img, "HIDDEN.SYS", "h");
  ASSERT_EQ(Sh("mattrib -i '" + img + "' +h +s +r ::HIDDEN.SYS"), 0);
  Put(img, "GONE.TXT", "gone");
  ASSERT_EQ(Sh("mdel -i '" + img + "' ::GONE.TXT"), 0);
  Put(img, "LAST.TXT", "last");

  // A name whose first byte is E5h: patch the 8.3 entry of LAST.TXT to 05h "AST.TXT".
  {
    Mounted m(img);
    ASSERT_EQ(m.r, dos::fat::kFatOk);
    std::string raw = ReadHost(img);
    size_t at = raw.find("LAST    TXT", m.v.geo.rootStart);
    ASSERT_NE(at, std::string::npos);
    raw[at] = '\x05';
    WriteHost(img, raw);
  }
  Mounted m(img);
  ASSERT_EQ(m.r, dos::fat::kFatOk);
  EXPECT_EQ(m.v.label, "");
  EXPECT_EQ(Names(m.v, ""), (std::vector<std::string>{"LONGFI~1TXT", "MIXEDC~1TXT", "HIDDEN  SYS",
                                                      "\xE5" "AST    TXT"}));
  Entry e;
  ASSERT_EQ(dos::fat::Walk(m.v, Fcbs("LONGFI~1.TXT"), &e), 0);
  EXPECT_EQ(e.date, (15 << 9) | (6 << 5) | 15);
  EXPECT_EQ(e.time, (13 << 11) | (45 << 5) | 15);
  EXPECT_EQ(e.attr, 0x20);
  ASSERT_EQ(dos::fat::Walk(m.v, Fcbs("HIDDEN.SYS"), &e), 0);
  EXPECT_EQ(e.attr, 0x20 | 0x07);
  std::string got;
  EXPECT_EQ(ReadAll(m.v, "\xE5" "AST.TXT", &got), 0);
  EXPECT_EQ(got, "last");
  EXPECT_EQ(ReadAll(m.v, "GONE.TXT", &got), 2);
}

// A 160 KB diskette of the first DOS: no BPB, the geometry from the media byte FEh. Written here
// byte by byte, with a file in two fragments.
TEST_F(FatTest, EarlyDisketteWithoutBpb) {
  std::string img(163840, '\0');
  img[0] = '\xEB', img[1] = '\xFE', img[2] = '\x90';  // a boot sector without a BPB
  auto fat12 = [&](size_t fatAt, uint32_t n, uint32_t val) {
    size_t off = fatAt + n + n / 2;
    uint32_t w = static_cast<uint8_t>(img[off]) | static_cast<uint8_t>(img[off + 1]) << 8;
    w = (n & 1) ? (w & 0x000F) | (val << 4) : (w & 0xF000) | val;
    img[off] = static_cast<char>(w), img[off + 1] = static_cast<char>(w >> 8);
  };
  // Two FATs of one sector at 512 and 1024, the root (64 entries) at 1536, data at sector 7.
  const std::pair<uint32_t, uint32_t> chain[] = {{2, 3}, {3, 0xFFF}, {6, 4}, {4, 9}, {9, 0xFFF}};
  for (size_t fatAt : {512, 1024}) {
    img[fatAt] = '\xFE', img[fatAt + 1] = '\xFF', img[fatAt + 2] = '\xFF';
    for (auto [n, val] : chain) fat12(fatAt, n, val);
  }
  auto entry = [&](int i, const char* name, uint16_t cluster, uint32_t size) {
    char* d = &img[1536 + 32 * i];
    std::memcpy(d, name, 11);
    d[11] = 0x20;
    d[24] = 0x21, d[25] = 0x00;  // 1980-01-01
    d[26] = static_cast<char>(cluster), d[27] = static_cast<char>(cluster >> 8);
    for (int k = 0; k < 4; ++k) d[28 + k] = static_cast<char>(size >> (8 * k));
  };
  const std::string a = Contents(700, 7), b = Contents(1300, 8);
  entry(0, "FIRST   TXT", 2, 700);
  entry(1, "SECOND  BIN", 6, 1300);
  img.replace(3584, 512, a.substr(0, 512));
  img.replace(3584 + 512, 188, a.substr(512));
  img.replace(3584 + 4 * 512, 512, b.substr(0, 512));      // cluster 6
  img.replace(3584 + 2 * 512, 512, b.substr(512, 512));    // cluster 4
  img.replace(3584 + 7 * 512, 276, b.substr(1024));         // cluster 9
  WriteHost(dir_ + "/early.img", img);

  Mounted m(dir_ + "/early.img");
  ASSERT_EQ(m.r, dos::fat::kFatOk) << dos::fat::RefusalText(m.r);
  EXPECT_FALSE(m.v.geo.bpb);
  EXPECT_EQ(m.v.geo.media, 0xFE);
  EXPECT_EQ(m.v.geo.clusters, 313u);
  EXPECT_EQ(m.v.geo.dataStart, 3584u);
  std::string got;
  EXPECT_EQ(ReadAll(m.v, "FIRST.TXT", &got), 0);
  EXPECT_TRUE(got == a);
  EXPECT_EQ(ReadAll(m.v, "SECOND.BIN", &got), 0);
  EXPECT_TRUE(got == b);
  EXPECT_EQ(dos::fat::FreeClusters(m.v), 313u - 5u);
  // A seek into the middle of the second fragment.
  Entry e;
  File f;
  ASSERT_EQ(dos::fat::Walk(m.v, Fcbs("SECOND.BIN"), &e), 0);
  ASSERT_EQ(dos::fat::OpenFile(m.v, e, &f), 0);
  EXPECT_EQ(f.runs.size(), 3u);
  char buf[600];
  uint32_t done = 0;
  EXPECT_EQ(dos::fat::ReadAt(m.v, f, 1000, buf, sizeof buf, &done), 0);
  EXPECT_EQ(done, 300u);
  EXPECT_TRUE(std::string(buf, done) == b.substr(1000));
}

// A disk image with a partition table whose first partition is a FAT16 volume.
TEST_F(FatTest, FirstPartitionOfADiskImage) {
  const std::string vol = dir_ + "/vol.img";
  ASSERT_EQ(Sh("mkfs.fat -C -F 16 -s 2 '" + vol + "' 8192"), 0);
  Put(vol, "INSIDE.TXT", "inside the partition");
  std::string mbr(63 * 512, '\0');
  mbr[446] = '\x80';
  mbr[450] = '\x06';
  mbr[454] = 63;
  const uint32_t sectors = 8192 * 2;
  for (int k = 0; k < 4; ++k) mbr[458 + k] = static_cast<char>(sectors >> (8 * k));
  mbr[510] = '\x55', mbr[511] = '\xAA';
  WriteHost(dir_ + "/disk.img", mbr + ReadHost(vol));
  Mounted m(dir_ + "/disk.img");
  ASSERT_EQ(m.r, dos::fat::kFatOk) << dos::fat::RefusalText(m.r);
  EXPECT_EQ(m.v.geo.offset, 63u * 512);
  std::string got;
  EXPECT_EQ(ReadAll(m.v, "INSIDE.TXT", &got), 0);
  EXPECT_EQ(got, "inside the partition");
}

// A short image reads the files it holds whole; the one it cuts is a read fault after the bytes
// that are there.
TEST_F(FatTest, TruncatedImage) {
  const std::string img = dir_ + "/disk.img";
  ASSERT_EQ(Sh("mkfs.fat -C '" + img + "' 1440"), 0);
  const std::string small = Contents(3000, 1), big = Contents(100000, 2);
  Put(img, "SMALL.TXT", small);
  Put(img, "BIG.BIN", big);
  const off_t cut = 16896 + 3072 + 10000;  // data start + SMALL's clusters + part of BIG
  ASSERT_EQ(truncate(img.c_str(), cut), 0);
  Mounted m(img);
  ASSERT_EQ(m.r, dos::fat::kFatOk);
  std::string got;
  EXPECT_EQ(ReadAll(m.v, "SMALL.TXT", &got), 0);
  EXPECT_TRUE(got == small);
  EXPECT_EQ(ReadAll(m.v, "BIG.BIN", &got), dos::fat::kReadFault);
  EXPECT_EQ(got.size(), 10000u);
  EXPECT_TRUE(got == big.substr(0, 10000));
  // Cut inside the FAT: refused, with its reason.
  ASSERT_EQ(truncate(img.c_str(), 1500), 0);
  EXPECT_EQ(dos::fat::Probe(img), dos::fat::kFatTruncatedFat);
}

// Broken chains are read faults at once, never a hang: a loop, a link outside the FAT, a free
// cluster inside a chain, a chain shorter than its file, a directory that loops.
TEST_F(FatTest, BrokenChainsAreReadFaults) {
  struct Case {
    const char* what;
    uint32_t link;   // 0: make the cluster point to itself
    const char* path;
  };
  const Case cases[] = {
      {"file loops back to its first cluster", 1, "FILE.BIN"},
      {"file's last cluster points to itself", 0, "FILE.BIN"},
      {"link outside the FAT", 0xFF0, "FILE.BIN"},
      {"free cluster inside the chain", 0x000, "FILE.BIN"},
      {"chain ends early", 0xFFF, "FILE.BIN"},
      {"directory loops", 0, "DIR/X.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string img = dir_ + "/disk.img";
    unlink(img.c_str());
    ASSERT_EQ(Sh("mkfs.fat -C '" + img + "' 1440"), 0);
    ASSERT_EQ(Sh("mmd -i '" + img + "' ::DIR"), 0);  // cluster 2
    Put(img, "DIR/X.TXT", "x");                      // cluster 3
    Put(img, "FILE.BIN", Contents(4 * 512, 3));      // clusters 4 to 7
    std::string raw = ReadHost(img);
    auto set = [&](uint32_t n, uint32_t val) {
      for (size_t fatAt : {512, 512 + 9 * 512}) {
        size_t off = fatAt + n + n / 2;
        uint32_t w = static_cast<uint8_t>(raw[off]) | static_cast<uint8_t>(raw[off + 1]) << 8;
        w = (n & 1) ? (w & 0x000F) | (val << 4) : (w & 0xF000) | val;
        raw[off] = static_cast<char>(w), raw[off + 1] = static_cast<char>(w >> 8);
      }
    };
    const bool dir = c.path[0] == 'D';
    if (c.link == 1) set(7, 4);
    else if (c.link == 0) set(dir ? 2 : 7, dir ? 2 : 7);
    else if (c.link == 0xFFF) set(5, 0xFFF);
    else set(5, c.link);
    WriteHost(img, raw);
    Mounted m(img);
    ASSERT_EQ(m.r, dos::fat::kFatOk);
    std::string got;
    EXPECT_EQ(ReadAll(m.v, c.path, &got), dos::fat::kReadFault);
  }
}

// Files that are not FAT images are refused with a reason a user can read; a FAT whose media byte
// is not the boot sector's is still one.
TEST_F(FatTest, NotAFatImage) {
  WriteHost(dir_ + "/text.img", std::string(4000, 'x'));
  WriteHost(dir_ + "/tiny.img", "PK\x03\x04");
  WriteHost(dir_ + "/zeros.img", std::string(368640, '\0'));
  ASSERT_EQ(Sh("mkfs.fat -C -F 32 '" + dir_ + "/fat32.img' 40000"), 0);
  ASSERT_EQ(Sh("mkfs.fat -C '" + dir_ + "/bad.img' 1440"), 0);
  std::string bad = ReadHost(dir_ + "/bad.img");
  bad[11] = 0x2C, bad[12] = 0x01;  // 300 bytes a sector
  WriteHost(dir_ + "/bad.img", bad);
  ASSERT_EQ(Sh("mkfs.fat -C '" + dir_ + "/media.img' 1440"), 0);
  std::string media = ReadHost(dir_ + "/media.img");
  media[512] = '\xF9';  // another media byte than the boot sector's F0h: DOS reads it all the same
  WriteHost(dir_ + "/other-media.img", media);
  media[512] = '\x00';  // no media byte where the FAT should begin
  WriteHost(dir_ + "/media.img", media);
  const std::pair<const char*, dos::fat::Refusal> cases[] = {
      {"text.img", dos::fat::kFatNoBootSector},  {"tiny.img", dos::fat::kFatTooSmall},
      {"zeros.img", dos::fat::kFatNoBootSector}, {"fat32.img", dos::fat::kFatUnsupported},
      {"bad.img", dos::fat::kFatBadGeometry},    {"media.img", dos::fat::kFatMediaMismatch},
      {"missing.img", dos::fat::kFatUnreadable}, {"", dos::fat::kFatUnreadable},  // the folder
      {"other-media.img", dos::fat::kFatOk},
  };
  for (const auto& [name, want] : cases) {
    dos::fat::Refusal r = dos::fat::Probe(dir_ + "/" + name);
    EXPECT_EQ(r, want) << name << ": " << dos::fat::RefusalText(r);
    EXPECT_GT(std::strlen(dos::fat::RefusalText(r)), 10u);
  }
}

}  // namespace
