// The member corpus, wrapped as one backup set by the authoring library and put through the
// whole restore: every member must come out byte for byte, across many diskette changes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/kit/kit.h"
#include "restore/codec.h"
#include "restore/restore.h"
#include "tests/support/streams.h"
#include "tests/support/machine.h"
#include "tools/pack/author.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace zv {
namespace {

// Packs members into backup sets, restores them on a temporary DOS machine and compares the
// resulting host files byte for byte. Records gather in one author stream, which CutVolumes cuts
// into volumes; these go onto drive A as numbered files or diskette images. Each test then starts
// the machine and the headless kit, resets the global Restore and calls RestoreBackup. The results
// are read from the host folder behind drive C, not through DOS. A file that cannot be opened
// reads as empty here, so a member that was not restored shows as a mismatch unless it was meant
// to be empty.
Bytes ReadHost(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct Entry {
  std::string name;
  int method = 0;
  Bytes cmp, out;
};

// Reads the list of vectors; the fields are split at white space, so a name cannot hold a blank.
// If the index cannot be opened the result is empty, which the caller's minimum count catches.
std::vector<Entry> Corpus() {
  const fs::path dir = fs::path(ZV_TEST_DATA) / "vectors";
  std::ifstream index(dir / "index.tsv");
  std::vector<Entry> all;
  std::string line;
  std::getline(index, line);  // header
  while (std::getline(index, line)) {
    std::istringstream f(line);
    Entry e;
    f >> e.name >> e.method;
    // A blank line leaves the name unset and is passed over.
    if (e.name.empty()) continue;
    e.cmp = ReadHost(dir / (e.name + ".cmp"));
    e.out = ReadHost(dir / (e.name + ".out"));
    all.push_back(std::move(e));
  }
  return all;
}

TEST(RestoreConformance, EveryVectorThroughTheWholeRestore) {
  std::vector<Entry> corpus = Corpus();
  ASSERT_GE(corpus.size(), 30u);
  test_streams::Member overlap = test_streams::CachedStringOverlap();
  // The name with its blanks serves the failure message alone: the files in the set are named
  // after their index, V0.OUT, V1.OUT and so on.
  corpus.push_back({"cached string from far back", 1, std::move(overlap.Data), std::move(overlap.Out)});

  author::BackupStream stream;
  // The macro #5 stands for the path in slot 5, set below to C:\ZV, so the members land in
  // C:\ZV\VECTORS.
  ASSERT_TRUE(author::AddDirectory(stream, false, "#5\\VECTORS"));
  for (size_t i = 0; i < corpus.size(); ++i) {
    const Entry& e = corpus[i];
    author::PackedMember m;
    m.Method = static_cast<uint16_t>(e.method);
    m.Data = e.cmp;
    // The CRC and the size are those of the decoded bytes, while the member's data is the
    // compressed form.
    ASSERT_TRUE(author::AddMember(stream, "V" + std::to_string(i) + ".OUT", m,
                                  Crc32(e.out.data(), e.out.size()),
                                  static_cast<uint32_t>(e.out.size()), 0x6B2E, 0x5A21));
  }
  std::vector<Bytes> volumes;
  std::string cutError;
  ASSERT_TRUE(author::CutVolumes(stream, 64 * 1024, false, &volumes, &cutError)) << cutError;
  ASSERT_GT(volumes.size(), 10u);

  zvtest::DosMachine machine("zv-conform");
  const fs::path root = machine.Root();
  for (size_t v = 0; v < volumes.size(); ++v) {
    char name[32];
    std::snprintf(name, sizeof name, "VEC.%03zu", v + 1);
    fs::create_directories(root / "a");
    std::ofstream(root / "a" / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(volumes[v].data()),
               static_cast<std::streamsize>(volumes[v].size()));
  }
  // A directory record creates just the last level of its path, so C:\ZV must be there before
  // VECTORS can be made.
  fs::create_directories(root / "c" / "ZV");
  std::string error;
  ASSERT_TRUE(machine.Start("drive.A = a\ndrive.C = c\ncurrent = C\n", &error)) << error;
  ASSERT_TRUE(kit::StartHeadless("", &error)) << error;  // any prompt would end the run
  // Restore is global and keeps its values between calls, ReplaceAll among them; the reset keeps
  // an earlier test from deciding this one.
  Restore = RestoreInputs{};
  Restore.DirTags[5] = "ZELVANE";
  Restore.DirPaths[5] = "C:\\ZV";

  RestoreBackup("VEC");

  for (size_t i = 0; i < corpus.size(); ++i) {
    const Bytes got = ReadHost(root / "c" / "ZV" / "VECTORS" / ("V" + std::to_string(i) + ".OUT"));
    // The vectors are compared inside EXPECT_TRUE so that a mismatch reports two sizes instead of
    // printing both buffers.
    EXPECT_TRUE(got == corpus[i].out) << corpus[i].name << ": " << got.size() << " bytes, want "
                                      << corpus[i].out.size();
  }
}

// Members packed by our own encoders, every method, through 360 KB diskettes.
TEST(RestoreConformance, AuthoredSetRestoresEveryMethod) {
  // Five inputs are packed by six methods, which gives 30 members: text with much repetition,
  // noise, one long run of a single byte, nothing at all, and a single byte.
  std::vector<Bytes> inputs;
  std::string text;
  for (int i = 0; text.size() < 200000; ++i)
    text += "Line " + std::to_string(i * 7919 % 1000) + " of the Zelvane fonts\r\n";
  inputs.emplace_back(text.begin(), text.end());
  Bytes noise(150000);
  uint32_t x = 12345;
  // The 32-bit product wraps, and the top byte of each state is taken. The fixed start value gives
  // the same noise on each run.
  for (auto& b : noise) b = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
  inputs.push_back(noise);
  inputs.push_back(Bytes(100000, 0x90));
  inputs.push_back({});
  inputs.push_back({0x90});

  author::BackupStream stream;
  ASSERT_TRUE(author::AddDirectory(stream, false, "C:\\OUT"));
  std::vector<std::pair<std::string, const Bytes*>> want;
  for (size_t i = 0; i < inputs.size(); ++i)
    for (int method = 0; method <= 5; ++method) {
      const Bytes& in = inputs[i];
      author::PackedMember m = author::PackMember(in.data(), in.size(), method);
      // PackMember must keep the method asked for. If it stored the data instead, the restore
      // would still succeed and the method would go untested.
      ASSERT_EQ(m.Method, method);
      const std::string name = "F" + std::to_string(i) + "." + std::to_string(method);
      ASSERT_TRUE(author::AddMember(stream, name, m, Crc32(in.data(), in.size()),
                                    static_cast<uint32_t>(in.size()), 0x6B2E, 0x5A21));
      // The pointers lead into inputs, which must not grow from here on.
      want.emplace_back(name, &in);
    }
  std::vector<Bytes> volumes;
  std::string cutError;
  // 362496 is 354 blocks of 1024 bytes; the cut has to fall on whole blocks, since the restore
  // takes volumes block by block.
  ASSERT_TRUE(author::CutVolumes(stream, 362496, true, &volumes, &cutError)) << cutError;
  ASSERT_GT(volumes.size(), 2u);

  zvtest::DosMachine machine("zv-authored");
  const fs::path root = machine.Root();
  fs::create_directories(root / "a");
  for (size_t v = 0; v < volumes.size(); ++v) {
    char name[32];
    std::snprintf(name, sizeof name, "SET.%03zu", v + 1);
    std::ofstream(root / "a" / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(volumes[v].data()),
               static_cast<std::streamsize>(volumes[v].size()));
  }
  fs::create_directories(root / "c");
  std::string error;
  ASSERT_TRUE(machine.Start("drive.A = a\ndrive.C = c\ncurrent = C\n", &error)) << error;
  ASSERT_TRUE(kit::StartHeadless("", &error)) << error;
  Restore = RestoreInputs{};

  RestoreBackup("SET");

  for (const auto& [name, in] : want)
    EXPECT_TRUE(ReadHost(root / "c" / "OUT" / name) == *in) << name;
}

// Volumes on diskette images, one image each (as mtools writes them): a member larger than a
// volume is read across the change of images.
TEST(RestoreConformance, VolumesOnDisketteImages) {
  // Without mtools the test fails here rather than being skipped.
  ASSERT_EQ(std::system("command -v mformat >/dev/null && command -v mcopy >/dev/null"), 0)
      << "needs mtools";
  // Stored without compression, 500000 bytes exceed one volume of 362496 but not two, so the
  // single change of diskette falls inside BIG.DAT.
  Bytes big(500000);
  uint32_t x = 777;
  for (auto& b : big) b = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
  const Bytes small = {'e', 'n', 'd'};
  author::BackupStream stream;
  ASSERT_TRUE(author::AddDirectory(stream, false, "C:\\OUT"));
  const std::pair<const char*, const Bytes*> members[] = {{"BIG.DAT", &big}, {"SMALL.DAT", &small}};
  for (const auto& [name, in] : members) {
    author::PackedMember m = author::PackMember(in->data(), in->size(), 0);
    ASSERT_TRUE(author::AddMember(stream, name, m, Crc32(in->data(), in->size()),
                                  static_cast<uint32_t>(in->size()), 0x6B2E, 0x5A21));
  }
  std::vector<Bytes> volumes;
  std::string cutError;
  ASSERT_TRUE(author::CutVolumes(stream, 362496, true, &volumes, &cutError)) << cutError;
  ASSERT_EQ(volumes.size(), 2u);

  zvtest::DosMachine machine("zv-images");
  const fs::path root = machine.Root();
  std::string media;
  for (size_t v = 0; v < volumes.size(); ++v) {
    char name[32];
    std::snprintf(name, sizeof name, "SET.%03zu", v + 1);
    // The volume is first written as a plain host file, copied into a new image by mcopy and then
    // removed, so that the images are what drive A is given.
    const fs::path host = root / name, img = root / ("disk" + std::to_string(v + 1) + ".img");
    std::ofstream(host, std::ios::binary)
        .write(reinterpret_cast<const char*>(volumes[v].data()),
               static_cast<std::streamsize>(volumes[v].size()));
    const std::string cmd = "MTOOLS_SKIP_CHECK=1 mformat -C -i '" + img.string() + "' -f 360 :: && " +
                            "MTOOLS_SKIP_CHECK=1 mcopy -i '" + img.string() + "' '" + host.string() + "' ::";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    fs::remove(host);
    // Images joined by a bar are the diskettes of one drive; the first is in the drive at the
    // start.
    media += (v ? " | " : "") + img.string();
  }
  fs::create_directories(root / "c");
  std::string error;
  ASSERT_TRUE(machine.Start("drive.A = " + media + "\ndrive.C = c\ncurrent = A\n", &error)) << error;
  // The script waits for the prompt, puts image 2 into drive A and presses Space. A volume found
  // without a change would leave the script waiting for text that does not come.
  ASSERT_TRUE(kit::StartHeadless("expect \"Insert disk 2 of SET in drive A\"\ndisk A 2\nSpace\n", &error))
      << error;
  Restore = RestoreInputs{};

  RestoreBackup("SET");

  EXPECT_TRUE(ReadHost(root / "c" / "OUT" / "BIG.DAT") == big);
  EXPECT_TRUE(ReadHost(root / "c" / "OUT" / "SMALL.DAT") == small);
  // Drive 0 is A: the second image must be the one in the drive at the end.
  EXPECT_EQ(dos::CurrentMedium(0), 2);
}

}  // namespace
}  // namespace zv
