// Diskette images as media of a drive, through the DOS services.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/dos/dos.h"
#include "tests/support/machine.h"
#include "tests/support/host_files.h"

namespace {

using zvtest::WriteHost;
using zvtest::ReadHost;
using zvtest::Contents;
using zvtest::Sh;

// Every byte of a DOS file, read in pieces of 1000.
uint16_t ReadDos(const std::string& path, std::string* out) {
  out->clear();
  uint16_t h = 0;
  if (uint16_t e = dos::Open(path, 0, &h)) return e;
  char buf[1000];
  for (;;) {
    uint16_t done = 0;
    uint16_t e = dos::Read(h, buf, sizeof buf, &done);
    out->append(buf, done);
    if (e || done == 0) {
      dos::Close(h);
      return e;
    }
  }
}

std::vector<std::string> Find(const std::string& pattern, uint8_t mask) {
  std::vector<std::string> names;
  dos::FindData fd;
  for (uint16_t e = dos::FindFirst(pattern, mask, &fd); e == 0; e = dos::FindNext(&fd))
    names.push_back(fd.name);
  return names;
}

// Drive A holds a 1.44 MB image (a tree made by mkfs.fat and mtools), then a folder; drive C is
// a folder.
class ImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = machine_.Root().string();
    ASSERT_FALSE(root_.empty());
    ASSERT_EQ(Sh("command -v mkfs.fat && command -v mcopy"), 0) << "needs dosfstools and mtools";
    mkdir((root_ + "/c").c_str(), 0755);
    mkdir((root_ + "/a2").c_str(), 0755);
    WriteHost(root_ + "/a2/DISK2.TXT", "second");
    img_ = root_ + "/disk1.img";
    ASSERT_EQ(Sh("mkfs.fat -C -n DISK1 '" + img_ + "' 1440"), 0);
    ASSERT_EQ(Sh("mmd -i '" + img_ + "' ::ZELVANE ::ZELVANE/DOC"), 0);
    for (const auto& [path, data] : files_) Put(path, data);
    Put("Long Name.text", "long");
    Put("HIDDEN.SYS", "h");
    ASSERT_EQ(Sh("mattrib -i '" + img_ + "' +h ::HIDDEN.SYS"), 0);
    StartWith(img_ + " | a2");
  }
  void Put(const std::string& dosPath, const std::string& data) {
    WriteHost(root_ + "/put", data);
    ASSERT_EQ(Sh("mcopy -i '" + img_ + "' '" + root_ + "/put' '::" + dosPath + "'"), 0) << dosPath;
  }
  void StartWith(const std::string& driveA, const std::string& extra = "") {
    std::string err;
    ASSERT_TRUE(machine_.Start("drive.C = c\ndrive.A = " + driveA + "\ncurrent = A\n" + extra, &err))
        << err;
  }
  zvtest::DosMachine machine_{"zvimage-test"};
  std::string root_, img_;
  const std::vector<std::pair<std::string, std::string>> files_ = {
      {"ZELVANE.001", Contents(300000, 1)}, {"ZELVANE.LOG", Contents(3350, 2)},
      {"ZELVANE/ZV.EXE", Contents(70001, 3)}, {"ZELVANE/DOC/MANUAL.DOC", Contents(512, 4)},
      {"EMPTY.DAT", ""}};
};

TEST_F(ImageTest, ReadsWhatAFolderWouldGive) {
  for (const auto& [path, data] : files_) {
    std::string dosPath = "A:\\" + path, got;
    for (char& c : dosPath)
      if (c == '/') c = '\\';
    EXPECT_EQ(ReadDos(dosPath, &got), 0) << dosPath;
    EXPECT_TRUE(got == data) << dosPath;
  }
  // Seeks from the start, the position and the end.
  uint16_t h = 0, done = 0;
  uint32_t pos = 0;
  ASSERT_EQ(dos::Open("A:\\ZELVANE.001", 0, &h), 0);
  EXPECT_EQ(dos::Seek(h, -74, 2, &pos), 0);
  EXPECT_EQ(pos, 300000u - 74);
  char buf[100];
  EXPECT_EQ(dos::Read(h, buf, 100, &done), 0);
  EXPECT_EQ(done, 74);
  EXPECT_EQ(std::string(buf, 74), files_[0].second.substr(300000 - 74));
  EXPECT_EQ(dos::Seek(h, 1000, 0, &pos), 0);
  EXPECT_EQ(dos::Seek(h, 24, 1, &pos), 0);
  EXPECT_EQ(dos::Read(h, buf, 10, &done), 0);
  EXPECT_EQ(std::string(buf, 10), files_[0].second.substr(1024, 10));
  uint32_t stamp = 0;
  EXPECT_EQ(dos::GetFileTime(h, &stamp), 0);
  dos::FindData fd;
  ASSERT_EQ(dos::FindFirst("A:\\ZELVANE.001", dos::kAttrAll, &fd), 0);
  EXPECT_EQ(stamp, fd.datetime);
  EXPECT_NE(stamp, 0u);
  EXPECT_EQ(fd.size, 300000u);
  dos::Close(h);

  // Directories in the order they were made; hidden files, directories and the label only for
  // the attributes that ask for them.
  EXPECT_EQ(Find("A:\\*.*", 0), (std::vector<std::string>{"ZELVANE.001", "ZELVANE.LOG", "EMPTY.DAT",
                                                          "LONGNA~1.TEX"}));
  EXPECT_EQ(Find("A:\\*.*", dos::kAttrAll & ~dos::kAttrVolume),
            (std::vector<std::string>{"ZELVANE", "ZELVANE.001", "ZELVANE.LOG", "EMPTY.DAT",
                                      "LONGNA~1.TEX", "HIDDEN.SYS"}));
  EXPECT_EQ(Find("A:\\*.*", dos::kAttrVolume), (std::vector<std::string>{"DISK1"}));
  EXPECT_EQ(Find("A:\\ZELVANE\\*.*", dos::kAttrDirectory),
            (std::vector<std::string>{".", "..", "DOC", "ZV.EXE"}));
  EXPECT_EQ(Find("A:\\ZELVANE.0??", 0), (std::vector<std::string>{"ZELVANE.001"}));
  EXPECT_EQ(dos::FindFirst("A:\\NOPE\\*.*", 0, &fd), dos::kPathNotFound);
  EXPECT_EQ(dos::FindFirst("A:\\X*.*", 0, &fd), dos::kNoMoreFiles);

  // The current directory of an image's drive, and names relative to it.
  ASSERT_EQ(dos::ChDir("A:\\ZELVANE\\DOC"), 0);
  std::string dir, got;
  EXPECT_EQ(dos::GetCurDir(1, &dir), 0);
  EXPECT_EQ(dir, "ZELVANE\\DOC");
  EXPECT_EQ(ReadDos("manual.doc", &got), 0);
  EXPECT_EQ(ReadDos("..\\zv.exe", &got), 0);
  EXPECT_EQ(got.size(), 70001u);
  EXPECT_EQ(dos::ChDir("A:\\ZELVANE.001"), dos::kPathNotFound);
  EXPECT_EQ(dos::Open("A:\\ZELVANE", 0, &h), dos::kAccessDenied);

  // Free space of the image, as mtools counts it.
  dos::DiskFree df = dos::GetDiskFree(1);
  ASSERT_EQ(Sh("mdir -i '" + img_ + "' :: > '" + root_ + "/mdir'"), 0);
  std::string mdir = ReadHost(root_ + "/mdir"), digits;
  size_t at = mdir.find("bytes free");
  ASSERT_NE(at, std::string::npos);
  for (size_t i = mdir.rfind('\n', at) + 1; i < at; ++i)
    if (mdir[i] >= '0' && mdir[i] <= '9') digits += mdir[i];
  EXPECT_EQ(uint64_t{df.availableClusters} * df.sectorsPerCluster * df.bytesPerSector, std::stoull(digits));
  EXPECT_EQ(uint64_t{df.totalClusters} * df.sectorsPerCluster * df.bytesPerSector, 2847u * 512u);
}

// Each standard diskette and a FAT16 volume, with long names present: every file read back
// byte for byte through the layer, each directory listed in the order its entries were made.
TEST_F(ImageTest, EveryFormatThroughTheLayer) {
  const std::pair<const char*, const char*> formats[] = {
      {"360", ""}, {"720", ""}, {"1200", ""}, {"1440", ""}, {"2880", ""}, {"16384", "-F 16"}};
  const std::vector<std::pair<std::string, size_t>> files = {
      {"Read Me First.txt", 700}, {"SUB/Long Chapter One.doc", 40000}, {"SUB/DEEP/A.BIN", 1},
      {"SUB/B.BIN", 1024},        {"Z.DAT", 0},                       {"SUB/DEEP/Odd Size.bin", 99999}};
  for (const auto& [kb, options] : formats) {
    SCOPED_TRACE(kb);
    const std::string img = root_ + "/format.img";
    unlink(img.c_str());
    ASSERT_EQ(Sh(std::string("mkfs.fat -C ") + options + " '" + img + "' " + kb), 0);
    ASSERT_EQ(Sh("mmd -i '" + img + "' ::SUB ::SUB/DEEP"), 0);
    uint32_t seed = 10;
    for (const auto& [path, size] : files) {
      WriteHost(root_ + "/put", Contents(size, seed++));
      ASSERT_EQ(Sh("mcopy -i '" + img + "' '" + root_ + "/put' '::" + path + "'"), 0) << path;
    }
    StartWith(img);
    EXPECT_EQ(Find("A:\\*.*", dos::kAttrDirectory), (std::vector<std::string>{"SUB", "README~1.TXT", "Z.DAT"}));
    EXPECT_EQ(Find("A:\\SUB\\*.*", dos::kAttrDirectory),
              (std::vector<std::string>{".", "..", "DEEP", "LONGCH~1.DOC", "B.BIN"}));
    EXPECT_EQ(Find("A:\\SUB\\DEEP\\*.*", 0), (std::vector<std::string>{"A.BIN", "ODDSIZ~1.BIN"}));
    const char* dosNames[] = {"A:\\README~1.TXT", "A:\\SUB\\LONGCH~1.DOC", "A:\\SUB\\DEEP\\A.BIN",
                              "A:\\SUB\\B.BIN", "A:\\Z.DAT", "A:\\SUB\\DEEP\\ODDSIZ~1.BIN"};
    seed = 10;
    for (size_t i = 0; i < files.size(); ++i) {
      std::string got;
      EXPECT_EQ(ReadDos(dosNames[i], &got), 0) << dosNames[i];
      EXPECT_TRUE(got == Contents(files[i].second, seed++)) << dosNames[i] << ": " << got.size();
    }
  }
}

// Every change is refused as on a write-protected diskette, and the image stays as it was.
TEST_F(ImageTest, WritesAreWriteProtectErrors) {
  const std::string before = ReadHost(img_);
  uint16_t h = 0, done = 0;
  EXPECT_EQ(dos::Create("A:\\NEW.TXT", 0, &h), dos::kWriteProtect);
  EXPECT_EQ(dos::Create("A:\\ZELVANE.LOG", 0, &h), dos::kWriteProtect);
  EXPECT_EQ(dos::Delete("A:\\ZELVANE.LOG"), dos::kWriteProtect);
  EXPECT_EQ(dos::MkDir("A:\\NEWDIR"), dos::kWriteProtect);
  EXPECT_EQ(dos::RmDir("A:\\ZELVANE\\DOC"), dos::kWriteProtect);
  ASSERT_EQ(dos::Open("A:\\ZELVANE.LOG", 2, &h), 0);
  EXPECT_EQ(dos::Write(h, "x", 1, &done), dos::kWriteProtect);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(dos::Write(h, "", 0, &done), dos::kWriteProtect);  // a write of nothing truncates
  EXPECT_EQ(dos::SetFileTime(h, 0x21 << 16), dos::kWriteProtect);
  EXPECT_EQ(dos::Reserve(h, 1 << 20), dos::kInvalidFunction);
  dos::Close(h);
  EXPECT_TRUE(ReadHost(img_) == before);
}

// An image's files have no host pages to show: MapRead leaves them to a read, which then counts
// as the first (for the injected faults too) and gives them from where they were.
TEST_F(ImageTest, FilesAreReadNotShownInPlace) {
  StartWith(img_, "fault.1 = read ZELVANE.LOG 1 30\n");
  uint16_t h = 0, done = 0;
  uint32_t shown = 0;
  const void* view = nullptr;
  ASSERT_EQ(dos::Open("A:\\ZELVANE.LOG", 0, &h), 0);
  EXPECT_EQ(dos::MapRead(h, 1000, &view, &shown), dos::kInvalidFunction);
  EXPECT_EQ(view, nullptr);
  EXPECT_EQ(shown, 0u);
  char buf[100];
  EXPECT_EQ(dos::Read(h, buf, 100, &done), dos::kReadFault);
  EXPECT_EQ(dos::Read(h, buf, 100, &done), 0);
  EXPECT_EQ(std::string(buf, done), files_[1].second.substr(0, 100));
  EXPECT_EQ(dos::UnmapView(h), 0);
  EXPECT_EQ(dos::Close(h), 0);
}

TEST_F(ImageTest, ImagesAndFoldersInOneDrive) {
  std::string got;
  EXPECT_EQ(dos::MediaCount(0), 2);
  EXPECT_EQ(ReadDos("A:\\ZELVANE.LOG", &got), 0);
  dos::InsertMedium(0, 2);
  EXPECT_EQ(ReadDos("A:\\DISK2.TXT", &got), 0);
  EXPECT_EQ(got, "second");
  EXPECT_EQ(ReadDos("A:\\ZELVANE.LOG", &got), dos::kFileNotFound);
  dos::InsertMedium(0, 1);
  EXPECT_EQ(Find("A:\\*.LOG", 0), (std::vector<std::string>{"ZELVANE.LOG"}));
  // The image's files have no host path, so nothing can reach the host through one.
  uint16_t err = 0;
  EXPECT_EQ(dos::HostPath("A:\\ZELVANE.LOG", &err), "");
  EXPECT_NE(err, 0);
}

// A short image reads what it holds; where it ends, a read fails.
TEST_F(ImageTest, TruncatedImageReadsWhatItHolds) {
  // ZELVANE.001 follows the two directories' clusters after the data start (sector 33).
  ASSERT_EQ(truncate(img_.c_str(), 33 * 512 + 2 * 512 + 200000), 0);
  StartWith(img_);
  std::string got;
  EXPECT_EQ(ReadDos("A:\\ZELVANE.001", &got), 30);
  EXPECT_EQ(got.size(), 200000u);
  EXPECT_TRUE(got == files_[0].second.substr(0, 200000));
}

TEST_F(ImageTest, NotAnImageIsRefusedNamingTheFile) {
  const std::string bad = root_ + "/notes.img";
  WriteHost(bad, std::string(2000, 'n'));
  machine_.WriteSession("drive.A = " + img_ + " | " + bad + "\n");
  std::string err;
  EXPECT_FALSE(dos::Start(&err));
  EXPECT_NE(err.find(bad + ": not a FAT12/FAT16 image"), std::string::npos) << err;
}

// A program on an image runs from a private copy, and sees its DOS path as from a folder.
TEST_F(ImageTest, ProgramsStartFromAnImage) {
  const std::string big = root_ + "/big.img";
  ASSERT_EQ(Sh("mkfs.fat -C -F 16 '" + big + "' 32768"), 0);
  ASSERT_EQ(Sh("mmd -i '" + big + "' ::BIN"), 0);
  ASSERT_EQ(Sh("mcopy -i '" + big + "' '" + std::string(ZV_BIN_DIR) + "/zvdos_testchild' ::BIN/CHILD.EXE"), 0);
  StartWith(big);
  const std::string out = root_ + "/out";
  int saved = dup(1);
  FILE* f = std::fopen(out.c_str(), "w");
  ASSERT_NE(f, nullptr);
  dup2(fileno(f), 1);
  uint16_t ret = 0;
  uint16_t e = dos::Exec("A:\\BIN\\CHILD.EXE", "program drive C exit 5", &ret);
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::fclose(f);
  ASSERT_EQ(e, 0);
  EXPECT_EQ(ret, 5);
  EXPECT_EQ(ReadHost(out), "A:\\BIN\\CHILD.EXE\n");
  EXPECT_EQ(dos::GetCurrentDrive(), 2);  // the child's machine came back
  EXPECT_EQ(dos::Exec("A:\\BIN", "", &ret), dos::kAccessDenied);
  EXPECT_EQ(dos::Exec("A:\\BIN\\NONE.EXE", "", &ret), dos::kFileNotFound);
}

}  // namespace
