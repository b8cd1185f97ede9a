// The restore engine on a headless machine: backup sets made here byte by byte (or from the
// member corpus) on temporary host folders, the screen and keys through a key script.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/kit/kit.h"
#include "platform/session/session.h"
#include "tests/support/machine.h"
#include "restore/backup_internal.h"
#include "restore/codec.h"
#include "restore/restore.h"
#include "tools/pack/author.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace zv {
namespace {

// Checks the restore engine end to end: records are built in memory, cut into volumes, written to
// host folders that act as diskettes, restored, and judged by the files, screen text and beeps
// left behind. SetBuilder makes the stream; RestoreTest::Start brings up the machine with its key
// script and resets the global Restore, so a test makes its own settings after Start. PutSet then
// places the volumes and RestoreBackup runs. Runs that end the program take place in a child
// process, whose exit code is checked; its files remain visible to the parent because they lie on
// the host.
Bytes ReadHost(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}
// Creates missing parent folders and replaces any old content. An empty buffer still makes a file,
// which is how the empty volume is laid down.
void WriteHost(const fs::path& p, const Bytes& b) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The same count and seed give the same bytes, so a test can call this again for the expected
// content instead of keeping a copy. Each seventh byte, from the first on, is a lower-case letter;
// the others are the top byte of the generator's state.
Bytes Pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    b[i] = static_cast<uint8_t>(i % 7 == 0 ? 'a' + (seed >> 16) % 26 : (seed >> 24));
  }
  return b;
}

// A member of the corpus: its compressed bytes and what they decode to.
struct Vector {
  int method = 0;
  Bytes cmp, out;
};
Vector LoadVector(const std::string& name, int method) {
  const fs::path dir = fs::path(ZV_TEST_DATA) / "vectors";
  return Vector{method, ReadHost(dir / (name + ".cmp")), ReadHost(dir / (name + ".out"))};
}

// DOS packs the date as year since 1980, month and day: 45 << 9 | 1 << 5 | 1 is 5A21h. The time is
// hours, minutes and two-second units: 13 << 11 | 25 << 5 | 14 is 6B2Eh.
constexpr uint32_t kStamp = (0x5A21u << 16) | 0x6B2Eu;  // 1 Jan 2025, 13:25:28

// A backup stream, record by record, and its cut into volumes.
struct SetBuilder {
  Bytes bytes;
  std::vector<size_t> ends;  // where records end

  // The other record methods end here, so one call is one record and adds one entry to ends.
  // Volumes relies on these positions to choose its cuts, so bytes should not be appended past
  // this method.
  SetBuilder& Raw(const Bytes& b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    ends.push_back(bytes.size());
    return *this;
  }
  SetBuilder& Op(uint8_t op) { return Raw({op}); }
  // The length is a single byte, so the text may have at most 255 characters.
  SetBuilder& Counted(uint8_t op, std::string_view text) {
    Bytes b{op, static_cast<uint8_t>(text.size())};
    b.insert(b.end(), text.begin(), text.end());
    return Raw(b);
  }
  // Directory and AskDir records share the counted form; ">" uses the name as it comes, while "}"
  // makes the restore ask, with the name as the default.
  SetBuilder& Dir(std::string_view name) { return Counted('>', name); }
  SetBuilder& AskDir(std::string_view name) { return Counted('}', name); }
  SetBuilder& Member(std::string_view name, int method, const Bytes& data, const Bytes& out,
                     uint32_t crc, uint32_t stamp = kStamp) {
    // Of the decoded bytes only the count enters the header. The CRC is given separately so that a
    // test can store a wrong one.
    return Sized(name, method, data, static_cast<uint32_t>(out.size()), crc, stamp);
  }
  // A member whose header states `size`, whatever its data holds.
  SetBuilder& Sized(std::string_view name, int method, const Bytes& data, uint32_t size, uint32_t crc,
                    uint32_t stamp = kStamp) {
    // Opcode and signature take 5 bytes, and the fixed header fields that follow take 26, so a
    // member's name starts 31 bytes into its record.
    Bytes b{'V', 0x50, 0x4B, 0x03, 0x04, 10, 0, 0, 0};
    // Writes the low byte first and drops what lies above 16 bits; put32 sends the low half
    // through it and then the high half. For the stamp this puts the time before the date.
    auto put16 = [&](uint32_t v) {
      b.push_back(static_cast<uint8_t>(v));
      b.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto put32 = [&](uint32_t v) {
      put16(v & 0xFFFF);
      put16(v >> 16);
    };
    put16(static_cast<uint32_t>(method));
    put32(stamp);
    put32(crc);
    // The compressed size comes from the data really present, while the size after it is whatever
    // the caller states. The two may disagree, as the tests of damaged or overstated sizes need.
    put32(static_cast<uint32_t>(data.size()));
    put32(size);
    put16(static_cast<uint32_t>(name.size()));
    // The length of the extra field: zero, so the data follows the name directly.
    put16(0);
    b.insert(b.end(), name.begin(), name.end());
    b.insert(b.end(), data.begin(), data.end());
    return Raw(b);
  }
  SetBuilder& Stored(std::string_view name, const Bytes& content) {
    return Member(name, 0, content, content, Crc32(content.data(), content.size()));
  }
  SetBuilder& Coded(std::string_view name, const Vector& v) {
    return Member(name, v.method, v.cmp, v.out, Crc32(v.out.data(), v.out.size()));
  }

  // Volumes of `size` bytes (a multiple of 1024), the last padded with 1Ah. Leading 1Ah records
  // move the stream until no cut but the last falls on the end of a record.
  std::vector<Bytes> Volumes(size_t size) const {
    // The reader takes a volume used up right after a record as the end of the stream, so a cut
    // there would lose the volumes after it. With a size of 1024 and a record ending at byte 1024
    // of a longer stream, lead 0 is refused and lead 1 moves that end to 1025. A record ending
    // with the whole stream is allowed.
    for (size_t lead = 0;; ++lead) {
      Bytes s(lead, 0x1A);
      s.insert(s.end(), bytes.begin(), bytes.end());
      bool ok = true;
      for (size_t e : ends)
        if ((e + lead) % size == 0 && e + lead != s.size()) ok = false;
      if (!ok) continue;
      while (s.size() % 1024 != 0) s.push_back(0x1A);
      std::vector<Bytes> vols;
      // The size is a multiple of 1024, so the padding fills up the last volume and cannot open
      // another. An empty set gives no volume at all.
      for (size_t at = 0; at < s.size(); at += size)
        vols.emplace_back(s.begin() + static_cast<long>(at),
                          s.begin() + static_cast<long>(std::min(at + size, s.size())));
      return vols;
    }
  }
};

// A fresh machine: drive A with `media` diskette folders, drive C, current drive C.
class RestoreTest : public ::testing::Test {
 public:
  // Must be declared before root, which is initialised from it.
  zvtest::DosMachine machine{"zv-restore"};
  fs::path root = machine.Root();

  // Diskettes count from 1, as in the key script's "disk A 2": medium 2 is the folder a2.
  fs::path Disk(int medium) const { return root / ("a" + std::to_string(medium)); }
  fs::path C() const { return root / "c"; }

  // Starts the machine with the key script; drive A holds `media` diskettes.
  void Start(const std::string& keys, int media = 1, const std::string& extra = {}) {
    std::string drives;
    for (int m = 1; m <= media; ++m) {
      fs::create_directories(Disk(m));
      // The folders of drive A are joined by bars in the order of their numbers, and medium 1 is
      // the one in the drive at the start.
      drives += (m > 1 ? " | " : "") + Disk(m).string();
    }
    fs::create_directories(C());
    // The extra lines come last; tests use them to limit the memory or the free space of drive C.
    machine.WriteSession("drive.A = " + drives + "\ndrive.C = c\ncurrent = C\n" + extra);
    std::string error;
    // The session has to be written before it is loaded, and DOS and the kit take their settings
    // from it, hence the order of these calls.
    ASSERT_TRUE(session::Load(&error)) << error;
    ASSERT_TRUE(dos::Start(&error)) << error;
    ASSERT_TRUE(kit::StartHeadless(keys, &error)) << error;
    // The callers restore inside a window of their own.
    kit::WindowSpec w;
    w.y2 = 22;
    ASSERT_GT(kit::OpenWindow(w), 0);

    // Whatever a test put into Restore before this point is lost, so selection, ReplaceAll and the
    // trailer are set after Start. Slot 0 stays empty: the macros name slots from 1, and 8 to 10
    // are left unset here.
    Restore = RestoreInputs{};
    const char* tags[] = {"", "WP", "WPDRV", "MACROS", "WPDAT", "ZELVANE", "PFONTS", "TEMP"};
    const char* paths[] = {"",           "C:\\WP51", "C:\\WP51",   "C:\\WP51\\MACROS",
                           "C:\\WPDATA", "C:\\Zelvane", "C:\\ZELVANE\\FONTS", "C:\\TMP"};
    for (int i = 1; i <= 7; ++i) {
      Restore.DirTags[i] = tags[i];
      Restore.DirPaths[i] = paths[i];
    }
  }

  // Puts the set's volumes on the diskettes: volume v on medium medium[v-1] (default all on 1).
  void PutSet(const SetBuilder& set, size_t volSize, std::vector<int> medium = {},
              const std::string& base = "ZELVANE") {
    auto vols = set.Volumes(volSize);
    for (size_t v = 0; v < vols.size(); ++v) {
      char ext[32];
      std::snprintf(ext, sizeof ext, ".%03zu", v + 1);
      // A volume beyond the end of the list goes on medium 1.
      int m = v < medium.size() ? medium[v] : 1;
      WriteHost(Disk(m) / (base + ext), vols[v]);
    }
    // Kept so that a test can assert that its set really spans the number of volumes it is about.
    volumes = vols.size();
  }
  size_t volumes = 0;

  std::string Screen() const { return kit::ScreenText(); }
};

// ---- Whole sets ----

TEST_F(RestoreTest, MultiVolumeSetRestoresEveryMethodByteExact) {
  const Bytes text = Pattern(5000, 1);
  const Vector shrunk = LoadVector("s02_codesize_13", 1);
  const Vector clears = LoadVector("s05_clear_every_97", 1);
  std::vector<Vector> reduced;
  // The reduction factors 1 to 4 are the methods 2 to 5, hence f + 1.
  for (int f = 1; f <= 4; ++f) reduced.push_back(LoadVector("r" + std::to_string(f) + "1_text", f + 1));
  const Vector prehistory = LoadVector("r46_prehistory", 5);

  SetBuilder set;
  set.Counted('T', "Zelvane 1.0").Dir("#5").Stored("PLAIN.TXT", text).Stored("EMPTY", {});
  set.Coded("SHRUNK.DAT", shrunk).Coded("CLEARS.DAT", clears);
  for (int f = 1; f <= 4; ++f) set.Coded("RED" + std::to_string(f) + ".DAT", reduced[f - 1]);
  set.Coded("PREHIST.DAT", prehistory);
  Start("");
  PutSet(set, 20 * 1024);
  // Several cuts are needed for the test to mean anything; if the vectors shrank, this would fail
  // before the restore is judged.
  ASSERT_GT(volumes, 4u);

  RestoreBackup("ZELVANE");

  const fs::path dir = C() / "ZELVANE";
  EXPECT_EQ(ReadHost(dir / "PLAIN.TXT"), text);
  EXPECT_TRUE(fs::exists(dir / "EMPTY"));
  EXPECT_EQ(fs::file_size(dir / "EMPTY"), 0u);
  EXPECT_EQ(ReadHost(dir / "SHRUNK.DAT"), shrunk.out);
  EXPECT_EQ(ReadHost(dir / "CLEARS.DAT"), clears.out);
  for (int f = 1; f <= 4; ++f)
    EXPECT_EQ(ReadHost(dir / ("RED" + std::to_string(f) + ".DAT")), reduced[f - 1].out) << f;
  EXPECT_EQ(ReadHost(dir / "PREHIST.DAT"), prehistory.out);
  EXPECT_EQ(kit::BeepCount(), 0) << "every volume was on the disk";

  // Date and time from the member header.
  uint16_t h = 0;
  // The stamp is read back through DOS, not from the host file, so it is compared in the packed
  // form the header holds.
  ASSERT_EQ(dos::Open("C:\\ZELVANE\\SHRUNK.DAT", 0, &h), 0);
  uint32_t stamp = 0;
  EXPECT_EQ(dos::GetFileTime(h, &stamp), 0);
  dos::Close(h);
  EXPECT_EQ(stamp, kStamp);

  const std::string screen = Screen();
  EXPECT_NE(screen.find("Creating Directory C:\\ZELVANE."), std::string::npos) << screen;
  EXPECT_NE(screen.find("Creating C:\\ZELVANE\\PREHIST.DAT  --- done"), std::string::npos) << screen;
}

// FIRST takes 136 bytes of the stream and BIG 6034, so the cut at 4096 falls 3926 bytes into BIG's
// data. The name line is on the screen at that moment and must come back once the prompt box
// closes.
TEST_F(RestoreTest, MissingVolumeIsAskedForAndTheLineComesBack) {
  const Bytes big = Pattern(6000, 2);
  SetBuilder set;
  set.Stored("FIRST", Pattern(100, 3)).Stored("BIG", big);
  // Volume 2 is on the second diskette; the key script changes it at the prompt.
  Start(
      "expect \"Insert disk 2 of ZELVANE in drive A\"\n"
      "expect \"Press SPACE to continue or [Ctrl-X] to quit\"\n"
      "Space\n"                      // still the first diskette: asked again
      "expect \"Insert disk 2 of ZELVANE in drive A\"\n"
      "disk A 2\n"
      "Space\n",
      2);
  PutSet(set, 4096, {1, 2});
  ASSERT_EQ(volumes, 2u);

  RestoreBackup("ZELVANE");

  EXPECT_EQ(ReadHost(C() / "BIG"), big);
  EXPECT_EQ(kit::BeepCount(), 6) << "three beeps at each prompt";
  const std::string screen = Screen();
  EXPECT_NE(screen.find("Creating BIG  --- done"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Insert disk"), std::string::npos) << "the box is closed";
}

// The byte after Q would be a bad opcode and end the program, so a normal return proves that it
// was not read. The text of 255 characters is the longest a counted record can hold.
TEST_F(RestoreTest, RecordKindsAndQEndTheStreamInTheMiddleOfAVolume) {
  SetBuilder set;
  set.Op(0x1A).Counted('M', "a message").Counted('T', std::string(255, 't')).Op(0x1A);
  set.Stored("ONE", Text("1")).Op('Q').Op('!');  // never read
  Start("");
  PutSet(set, 1024);
  RestoreBackup("ZELVANE");
  EXPECT_EQ(ReadHost(C() / "ONE"), Text("1"));
}

TEST_F(RestoreTest, ShrunkMembersNeedNoRoomBeyondTheirTables) {
  // Room for the three shrink tables but not for the string cache.
  const Vector v = LoadVector("s04_clear_when_full", 1);
  SetBuilder set;
  set.Coded("S", v);
  // Of the 180000 bytes, 114464 are left to the restore. The decoder must fall back to working
  // without the string cache instead of reporting "Out of memory".
  Start("", 1, "memory = 180000\n");  // 64 KB of it are taken by the system
  PutSet(set, 360 * 1024);
  RestoreBackup("ZELVANE");
  EXPECT_EQ(ReadHost(C() / "S"), v.out);
}

TEST_F(RestoreTest, ReducedMembersNeedNoRoomBeyondTheirTables) {
  // Room for the follower sets and the window but not for the fast table.
  std::vector<Vector> reduced;
  for (int f = 1; f <= 4; ++f) reduced.push_back(LoadVector("r" + std::to_string(f) + "1_text", f + 1));
  SetBuilder set;
  for (int f = 1; f <= 4; ++f) set.Coded("R" + std::to_string(f), reduced[f - 1]);
  // The sum is 78400 bytes, of which 12864 remain once the system has its 64 KB. As with the
  // shrunk members, the missing fast table must cost no more than speed.
  Start("", 1, "memory = " + std::to_string(65536 + 8704 + 4096 + 64) + "\n");
  PutSet(set, 360 * 1024);
  RestoreBackup("ZELVANE");
  for (int f = 1; f <= 4; ++f) EXPECT_EQ(ReadHost(C() / ("R" + std::to_string(f))), reduced[f - 1].out) << f;
}

TEST_F(RestoreTest, AnEmptyVolumeIsPassedOver) {
  const Bytes data = Pattern(3000, 13);
  SetBuilder set;
  set.Stored("F", data);
  Start("");
  // The record has 3032 bytes, padded to 3072: a volume of 2048 and one of 1024. They are placed
  // by hand because PutSet numbers volumes without a gap. The empty one becomes 002 and the real
  // second volume 003, so the reader has to pass it in the middle of F's data.
  auto vols = set.Volumes(2048);
  ASSERT_EQ(vols.size(), 2u);
  WriteHost(Disk(1) / "ZELVANE.001", vols[0]);
  WriteHost(Disk(1) / "ZELVANE.002", {});
  WriteHost(Disk(1) / "ZELVANE.003", vols[1]);
  RestoreBackup("ZELVANE");
  EXPECT_EQ(ReadHost(C() / "F"), data);
}

TEST_F(RestoreTest, AVolumeOfMoreThan65535Blocks) {
  // One volume of 65537 blocks: a 16-bit block count would take it for a volume of one block.
  const size_t volume = 65537u * 1024u;
  // Opcode, signature with fixed header, and the one-letter name: 32 bytes. The data fills the
  // rest, so record and volume end together and no second volume is asked for.
  const size_t header = 1 + 30 + 1;
  const size_t size = volume - header;
  Bytes v(volume);
  // i * 7 alone repeats after 256 bytes. The added i >> 12 changes the pattern from one 4096-byte
  // piece to the next, so that a piece read from the wrong place tends to upset the CRC.
  for (size_t i = 0; i < size; ++i) v[header + i] = static_cast<uint8_t>(i * 7 + (i >> 12));
  const uint32_t crc = Crc32(v.data() + header, size);
  // The header is laid out low byte first, with kStamp after the method. The member is stored, so
  // the compressed size and the size hold the same number.
  const uint8_t head[] = {'V', 0x50, 0x4B, 0x03, 0x04, 10, 0, 0, 0, 0, 0, 0x2E, 0x6B, 0x21, 0x5A,
                          static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8),
                          static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 24),
                          static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                          static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24),
                          static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                          static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24),
                          1, 0, 0, 0, 'F'};
  static_assert(sizeof head == header);
  std::copy(std::begin(head), std::end(head), v.begin());
  Start("");  // a CRC warning or a diskette prompt would run the key script out
  WriteHost(Disk(1) / "ZELVANE.001", v);
  v = {};
  RestoreBackup("ZELVANE");
  EXPECT_EQ(fs::file_size(C() / "F"), size);
}

// A large member's room is set aside when its file is made; the file keeps only what it was given
// and its date, also when its header stated more than its data held.
TEST_F(RestoreTest, LargeMembersKeepJustTheRoomTheyFill) {
  // 1500000 bytes lie above the 1 MB from which room is set aside, and also above one volume of
  // 1457152, so the reserved file is filled across a volume change.
  const Bytes big = Pattern(1500000, 30);
  const Vector shrunk = LoadVector("s02_codesize_13", 1);
  SetBuilder set;
  set.Stored("BIG", big);
  // States 3 MB, three times the reserving limit, for data that decodes to far less. The CRC is
  // that of the real output, so no warning appears and the file must end where the data did.
  set.Sized("STATED", 1, shrunk.cmp, 3u << 20, Crc32(shrunk.out.data(), shrunk.out.size()));
  Start("");
  PutSet(set, 1457152);
  RestoreBackup("ZELVANE");
  EXPECT_EQ(ReadHost(C() / "BIG"), big);
  EXPECT_EQ(ReadHost(C() / "STATED"), shrunk.out);
  for (const char* name : {"BIG", "STATED"}) {
    SCOPED_TRACE(name);
    struct stat st {};
    ASSERT_EQ(stat((C() / name).c_str(), &st), 0);
    // st_blocks counts units of 512 bytes. The margin of 64 KB allows for the host's own rounding,
    // while a reserved tail left behind would go well beyond it for STATED.
    EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, static_cast<uint64_t>(st.st_size) + 65536);
    dos::FindData fd;
    ASSERT_EQ(dos::FindFirst(std::string("C:\\") + name, dos::kAttrAll, &fd), 0);
    EXPECT_EQ(fd.datetime, kStamp);
  }
}

// The sizes 15 and 16 sit on either side of the limit, and 70000 shows that a large member draws
// no more than a small one. All of them fit one volume of 100 KB, so no diskette change redraws
// the line.
TEST_F(RestoreTest, ProgressBlocks) {
  // Fewer than 16 compressed bytes draw none; 16 and more exactly five.
  struct Case {
    size_t size;
    int blocks;
  } cases[] = {{0, 0}, {15, 0}, {16, 5}, {17, 5}, {70000, 5}};
  for (const Case& c : cases) {
    SetBuilder set;
    set.Stored("F", Pattern(c.size, 4));
    // The passes share drive C; a file left from the last one would raise the overwrite question,
    // for which the script has no key.
    fs::remove(C() / "F");
    Start("");
    PutSet(set, 1024 * 100);
    RestoreBackup("ZELVANE");
    // ProgressBlocks stands one above the number of blocks drawn, so 1 means none.
    EXPECT_EQ(Backup.ProgressBlocks - 1, c.blocks) << c.size;
    EXPECT_EQ(ReadHost(C() / "F"), Pattern(c.size, 4));
  }
}

TEST_F(RestoreTest, DisketteChangeInsideAMemberRedrawsItsBlocks) {
  // A 16-byte member whose data is cut after byte k: the redrawn line must hold the blocks due
  // so far (after bytes 1, 3, 6, 10 and 15), or " --- done " would not cover exactly five.
  for (int k = 1; k < 16; ++k) {
    SetBuilder set;
    for (int i = 0; i < 3; ++i) set.Counted('M', std::string(255, 'm'));
    // The filler puts the cut exactly after byte k. Three messages take 771 bytes, this one 221 -
    // k and F's header with its name 32, together 1024 - k, so k bytes of data still fit into the
    // first volume.
    set.Counted('M', std::string(static_cast<size_t>(219 - k), 'm'));
    set.Stored("F", Pattern(16, 5));
    fs::remove(C() / "F");
    Start("expect \"Insert disk 2 of ZELVANE in drive A\"\ndisk A 2\nSpace\n", 2);
    PutSet(set, 1024, {1, 2});
    // The record is 16 bytes of data after the header; this confirms the sum above before the
    // result is trusted to speak for that k.
    ASSERT_EQ(set.bytes.size() - 16 + static_cast<size_t>(k), 1024u);
    RestoreBackup("ZELVANE");
    EXPECT_EQ(ReadHost(C() / "F"), Pattern(16, 5));
    const std::string screen = Screen();
    EXPECT_NE(screen.find("Creating F  --- done"), std::string::npos) << k << "\n" << screen;
    // A block drawn too many would stick out past the closing text, so no full-block character may
    // be left on the screen.
    EXPECT_EQ(screen.find("\u2588"), std::string::npos) << k << "\n" << screen;
  }
}

TEST_F(RestoreTest, DisketteChangeRedrawsWhatTheLineHeld) {
  // A skipped member across the change comes back as skipped; a change between records puts
  // back nothing.
  SetBuilder set;
  // The records end at bytes 36, 3074 and 3110. The cut at 2048 therefore falls inside SKIPPED,
  // whose data must be passed over on both diskettes before NEXT can be found.
  set.Stored("DONE", Text("d")).Stored("SKIPPED", Pattern(3000, 14)).Stored("NEXT", Text("n"));
  const uint8_t selection[] = {1, 0, 1};
  Start("expect \"Insert disk 2 of ZELVANE\"\ndisk A 2\nSpace\n", 2);
  PutSet(set, 2048, {1, 2});
  // SelectionCount stays 0, which means the table covers every member; its three bytes match the
  // three members of the set.
  Restore.SelectionPtr = selection;
  RestoreBackup("ZELVANE");
  EXPECT_FALSE(fs::exists(C() / "SKIPPED"));
  EXPECT_EQ(ReadHost(C() / "NEXT"), Text("n"));
  const std::string screen = Screen();
  EXPECT_NE(screen.find("Skipping SKIPPED"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Creating SKIPPED"), std::string::npos) << screen;
}

// ---- Questions and selection ----

TEST_F(RestoreTest, OverwriteQuestionAndReplaceAllHoldingAcrossCalls) {
  // With the four files in place, each member would raise the question; R at C must silence it for
  // D, which has no answer in the script.
  for (const char* n : {"A", "B", "C", "D"}) WriteHost(C() / n, Text("old"));
  SetBuilder set;
  set.Stored("A", Text("new A")).Stored("B", Text("new B")).Stored("C", Text("new C"));
  set.Stored("D", Text("new D"));
  Start(
      "expect \"Overwrite A ? [Y/N/Replace all]\"\n"
      "x Ins n\n"  // keys other than Y, N and R are ignored, Ins (scan code "R") too
      "expect \"Overwrite B ? [Y/N/Replace all]\"\n"
      "y\n"
      "expect \"Overwrite C ? [Y/N/Replace all]\"\n"
      "r\n");
  PutSet(set, 1024);
  RestoreBackup("ZELVANE");
  EXPECT_EQ(ReadHost(C() / "A"), Text("old"));
  EXPECT_EQ(ReadHost(C() / "B"), Text("new B"));
  EXPECT_EQ(ReadHost(C() / "C"), Text("new C"));
  EXPECT_EQ(ReadHost(C() / "D"), Text("new D"));
  EXPECT_TRUE(Restore.ReplaceAll);
  const std::string screen = Screen();
  EXPECT_NE(screen.find("Skipping A "), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Overwrite"), std::string::npos) << "the question's line is reused";

  // A later call overwrites without asking: the key script has nothing left to answer.
  RestoreBackup("ZELVANE");
  EXPECT_EQ(ReadHost(C() / "A"), Text("new A"));
}

TEST_F(RestoreTest, ALongNameIsAskedAboutAsDosCutsIt) {
  // DOS keeps eight characters of the name and three of the extension, so LONGFILENAME.TXT would
  // land on this file. The check for an existing file has to see that, though the question shows
  // the full name.
  WriteHost(C() / "LONGFILE.TXT", Text("old"));
  SetBuilder set;
  set.Stored("LONGFILENAME.TXT", Text("new"));
  Start("expect \"Overwrite LONGFILENAME.TXT ?\"\nn\n");
  PutSet(set, 1024);
  RestoreBackup("ZELVANE");
  EXPECT_EQ(ReadHost(C() / "LONGFILE.TXT"), Text("old"));
}

// Zero skips a member, 1 restores it but asks before overwriting, and other values, here 2 and 7,
// overwrite without asking. The script holds answers for S1 and SN alone, so a question about S2
// or S7 would not be met.
TEST_F(RestoreTest, SelectionBytes) {
  for (const char* n : {"S1", "S2", "S7", "SN"}) WriteHost(C() / n, Text("old"));
  SetBuilder set;
  for (const char* n : {"S0", "S1", "S2", "S7", "SN", "PAST"}) set.Stored(n, Text(std::string("new ") + n));
  Start(
      "expect \"Overwrite S1 ?\"\n"
      "y\n"
      "expect \"Overwrite SN ?\"\n"
      "n\n");
  PutSet(set, 1024);
  const uint8_t selection[] = {0, 1, 2, 7, 1, 1};
  Restore.SelectionPtr = selection;
  // The array has a sixth byte that would choose PAST; the count must win over it.
  Restore.SelectionCount = 5;  // the last member lies past the table: not chosen
  RestoreBackup("ZELVANE");
  EXPECT_FALSE(fs::exists(C() / "S0"));
  EXPECT_EQ(ReadHost(C() / "S1"), Text("new S1"));
  EXPECT_EQ(ReadHost(C() / "S2"), Text("new S2"));
  EXPECT_EQ(ReadHost(C() / "S7"), Text("new S7"));
  EXPECT_EQ(ReadHost(C() / "SN"), Text("old"));
  EXPECT_FALSE(fs::exists(C() / "PAST"));
  const std::string screen = Screen();
  EXPECT_NE(screen.find("Skipping S0"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Skipping PAST"), std::string::npos) << screen;
  EXPECT_EQ(Restore.SelectionPtr, selection) << "the caller's pointer is left alone";
}

// ---- Directory records ----

TEST(RestoreDirectoryNames, MacrosCapitalsAndTags) {
  // No machine is started: the mapping works on the slots in Restore alone.
  Restore = RestoreInputs{};
  const char* tags[] = {"", "WP", "WPDRV", "MACROS", "WPDAT", "ZELVANE", "PFONTS", "TEMP"};
  const char* paths[] = {"",           "C:\\WP51",    "C:\\WP51\\DRV", "C:\\#1",
                         "C:\\WPDATA", "C:\\Zelvane", "C:\\ZV\\FONTS", "C:\\TMP"};
  for (int i = 1; i <= 7; ++i) {
    Restore.DirTags[i] = tags[i];
    Restore.DirPaths[i] = paths[i];
  }
  // Slot 10 has no tag and is reached through the macro: the character after "#" is counted from
  // "0", and ":" comes ten places after it.
  Restore.DirPaths[10] = "D:\\Ten";
  struct Case {
    const char* record;
    const char* dir;
  } cases[] = {
      {"#5\\FONTS", "C:\\ZELVANE\\FONTS"},  // macros before capitals
      {"WPDRV", "C:\\WP51DRV"},             // slot 1 (WP) takes it first
      {"\\TEMP", "C:\\TMP"},
      {"temp\\sub", "C:\\TMP\\SUB"},
      {"ZELVANE\\FONTS", "C:\\Zelvane\\FONTS"},  // the inserted path keeps its case
      {"PFONTS", "C:\\ZV\\FONTS"},
      {"#:\\X", "D:\\TEN\\X"},  // a colon names slot 10
      {"#3", "C:\\#1"},         // a path holding "#" is not expanded again
      {"#0A", "A"},             // no slot 0
      {"AB#", "AB"},
      {"D:\\plain", "D:\\PLAIN"},
      {"", ""},
  };
  // Two routes differ in their capitals. A macro is replaced first and then raised with the rest,
  // so #5 gives C:\ZELVANE; a tag is looked up in the raised name and its path put in afterwards,
  // so ZELVANE gives C:\Zelvane.
  for (const Case& c : cases) EXPECT_EQ(MapDirectoryName(c.record), c.dir) << c.record;
  std::string many;
  // Thirty macros are 60 characters, within the 64 a record may have, but they expand to 30 times
  // 10 = 300. The result has to stop at kMaxPath.
  for (int i = 0; i < 30; ++i) many += "#5";
  EXPECT_EQ(MapDirectoryName(many).size(), kMaxPath);
}

TEST_F(RestoreTest, DirectoryRecordsCreateTheirLastLevel) {
  // The parent must exist beforehand, since the record creates FONTS but not the level above it.
  fs::create_directories(C() / "ZELVANE");
  SetBuilder set;
  set.Dir("#5\\FONTS").Stored("F1", Text("1"));
  set.Dir("#5\\").Stored("F2", Text("2"));  // exists: nothing shown
  // A bare drive is joined to the member without a backslash, giving C:F3, a file in that drive's
  // current directory.
  set.Dir("C:").Stored("F3", Text("3"));
  set.Dir("").Stored("F4", Text("4"));  // back to the current directory
  Start("");
  PutSet(set, 1024);
  RestoreBackup("ZELVANE");
  EXPECT_EQ(ReadHost(C() / "ZELVANE" / "FONTS" / "F1"), Text("1"));
  EXPECT_EQ(ReadHost(C() / "ZELVANE" / "F2"), Text("2"));
  EXPECT_EQ(ReadHost(C() / "F3"), Text("3"));
  EXPECT_EQ(ReadHost(C() / "F4"), Text("4"));
  const std::string screen = Screen();
  EXPECT_NE(screen.find("Creating Directory C:\\ZELVANE\\FONTS."), std::string::npos) << screen;
  EXPECT_NE(screen.find("Creating C:\\ZELVANE\\FONTS\\F1  --- done"), std::string::npos) << screen;
  // The full stop matters in this search: the line for FONTS holds C:\ZELVANE followed by a
  // backslash and does not match.
  EXPECT_EQ(screen.find("Creating Directory C:\\ZELVANE."), std::string::npos) << screen;
  EXPECT_NE(screen.find("Creating C:F3  --- done"), std::string::npos) << screen;
}

// The first reply holds "#1", which would turn into the path of slot 1 if typed names were
// expanded like stored ones. The second is blank and takes the default, so both an own name and
// the offered one are covered.
TEST_F(RestoreTest, AskedDirectoryTakesTheReplyAsTyped) {
  fs::create_directories(C() / "ZELVANE");
  SetBuilder set;
  set.AskDir("#5\\FONTS").Stored("F1", Text("1"));
  set.AskDir("#5\\FONTS").Stored("F2", Text("2"));
  Start(
      "expect \"Directory name (press \u25C4\u2550\u255D for C:\\ZELVANE\\FONTS) \"\n"
      "\"c:\\mine#1\" Enter\n"
      "\"   \" Enter\n");
  PutSet(set, 1024);
  RestoreBackup("ZELVANE");
  EXPECT_EQ(ReadHost(C() / "MINE#1" / "F1"), Text("1"));
  EXPECT_EQ(ReadHost(C() / "ZELVANE" / "FONTS" / "F2"), Text("2"));
  EXPECT_NE(Screen().find("Creating Directory c:\\mine#1."), std::string::npos) << Screen();
}

TEST_F(RestoreTest, CtrlCAtTheDirectoryQuestionEndsTheProgramAsDosDoes) {
  fs::create_directories(C() / "ZELVANE");
  SetBuilder set;
  set.AskDir("#5\\FONTS").Stored("F1", Text("1"));
  EXPECT_EXIT(
      {
        Start("expect \"Directory name (press\"\n\"c:\\x\" Ctrl-C\nexpect \"c:\\x^C\"\n");
        PutSet(set, 1024);
        RestoreBackup("ZELVANE");
        kit::Exit(3);  // not reached
      },
      ::testing::ExitedWithCode(0), "");
  // Neither the directory typed before Ctrl-C nor the default may exist: the question ends the
  // program before a directory or member is created.
  EXPECT_FALSE(fs::exists(C() / "X"));
  EXPECT_FALSE(fs::exists(C() / "ZELVANE" / "FONTS" / "F1"));
}

// ---- The trailer ----

TEST_F(RestoreTest, PatchRecordAppendsTheTrailerToTheFileJustCreated) {
  WriteHost(C() / "KEPT.EXE", Text("user's own"));
  SetBuilder set;
  // With no file to patch, the record must pass without an error.
  set.Op('P');  // nothing created yet
  // The stamp differs from the default by one unit, two seconds, so that the date after patching
  // can be told to be the member's own. Appending to the file would otherwise leave the current
  // time on it.
  set.Member("ZVSETUP.EXE", 0, Text("program"), Text("program"), Crc32(Text("program").data(), 7),
             kStamp + 1);
  set.Op('P');
  set.Stored("KEPT.EXE", Text("new")).Op('P');  // answered N: the user's file stays as it is
  Start("expect \"Overwrite KEPT.EXE\"\nn\n");
  // The byte wraps at i = 56, where 256 becomes 0; the last, i = 73, is 17. The trailer is set
  // after Start, which clears it.
  for (size_t i = 0; i < sizeof Restore.ProgramTrailer; ++i)
    Restore.ProgramTrailer[i] = static_cast<uint8_t>(200 + i);
  PutSet(set, 1024);
  RestoreBackup("ZELVANE");

  // Seven bytes of program and 74 of trailer: a length of 81 also shows that the later P records,
  // one of them after a refused file, added nothing here.
  Bytes want = Text("program");
  want.insert(want.end(), std::begin(Restore.ProgramTrailer), std::end(Restore.ProgramTrailer));
  EXPECT_EQ(ReadHost(C() / "ZVSETUP.EXE"), want);
  uint16_t h = 0;
  ASSERT_EQ(dos::Open("C:\\ZVSETUP.EXE", 0, &h), 0);
  uint32_t stamp = 0;
  dos::GetFileTime(h, &stamp);
  dos::Close(h);
  EXPECT_EQ(stamp, kStamp + 1);
  EXPECT_EQ(ReadHost(C() / "KEPT.EXE"), Text("user's own"));
}

// The program file has 1000 bytes, so the trailer is its bytes 926 to 999.
TEST_F(RestoreTest, LoadProgramTrailerTakesTheLast74Bytes) {
  Bytes program = Pattern(1000, 9);
  WriteHost(C() / "ZVSETUP.EXE", program);
  setenv("ZVDOS_PROGRAM", "C:\\ZVSETUP.EXE", 1);
  Start("");
  LoadProgramTrailer();
  EXPECT_EQ(Bytes(std::begin(Restore.ProgramTrailer), std::end(Restore.ProgramTrailer)),
            Bytes(program.end() - 74, program.end()));
}

// ---- The CRC check ----

TEST_F(RestoreTest, CrcMismatchWarnsAndTheLineKeepsTheLastDigits) {
  const Bytes body = Text("some bytes");
  const uint32_t good = Crc32(body.data(), body.size());
  SetBuilder set;
  // Two bad members in a row, with different stored values, show that the text in CrcLine is made
  // anew for the second.
  set.Dir("C:\\").Member("BAD1", 0, body, body, 0x12345678u).Member("BAD2", 0, body, body, 0xABCDEF01u);
  set.Stored("GOOD", body);
  Start(
      "expect \"File C:\\\\BAD1 fails CRC check\"\n"
      "Space\n"
      "expect \"File C:\\\\BAD2 fails CRC check\"\n"
      "Space\n");
  PutSet(set, 1024);
  RestoreBackup("ZELVANE");
  EXPECT_EQ(ReadHost(C() / "BAD1"), body) << "the file stays";
  char hex[9];
  // Eight hexadecimal digits in capitals with leading zeros, and one place for the terminator.
  std::snprintf(hex, sizeof hex, "%08X", good);
  const std::string second = std::string("   Stored CRC = ABCDEF01h;   Calculated CRC = ") + hex + "h";
  // GOOD comes after BAD2 and passes its check, so the line must still hold the values of BAD2,
  // line end included.
  EXPECT_EQ(std::string(CrcLine), second + "\r\n");
  const std::string screen = Screen();
  EXPECT_NE(screen.find(std::string("   Stored CRC = 12345678h;   Calculated CRC = ") + hex + "h"),
            std::string::npos) << screen;
  EXPECT_NE(screen.find(second), std::string::npos) << screen;
}

// ---- Fatal errors: the box, any key, exit code 0 ----

// Packs codes of `bits` bits, least significant bit first.
Bytes PackCodes(std::initializer_list<std::pair<int, int>> codes) {
  Bytes out;
  uint32_t acc = 0;
  int n = 0;
  for (auto [code, bits] : codes) {
    // Fewer than 8 bits wait in acc at this point, so a code of up to 24 bits fits. The codes 65,
    // 256 and 3 at 9 bits each become the bytes 41h, 00h, 0Eh and 00h.
    acc |= static_cast<uint32_t>(code) << n;
    n += bits;
    while (n >= 8) {
      out.push_back(static_cast<uint8_t>(acc));
      acc >>= 8;
      n -= 8;
    }
  }
  // The last bits go out in a byte of their own, filled up with zeros.
  if (n > 0) out.push_back(static_cast<uint8_t>(acc));
  return out;
}

struct FatalCase {
  const char* name;
  const char* message;
  // Runs in the child after Start, so it may change Restore or write files on the drives without
  // Start undoing it. A plain function pointer: the lambdas can capture nothing and get the test
  // and the set as arguments.
  void (*make)(RestoreTest& t, SetBuilder& set);
  const char* extra = "";  // session lines
};

// Quotes and backslashes in the message are escaped for the script's quoted strings. The script
// then demands the closing line of the fatal box and answers with one key; if the text differs,
// the run does not end with exit code 0.
std::string FatalKeys(const std::string& message) {
  std::string m;
  for (char c : message) m += c == '\\' || c == '"' ? std::string("\\") + c : std::string(1, c);
  return "expect \"" + m + "\"\nexpect \"This is a fatal error. Installation aborted.\"\nEnter\n";
}

class RestoreFatal : public RestoreTest, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(RestoreFatal, EndsWithTheMessage) {
  const FatalCase& c = GetParam();
  // The code 3 after the restore tells a normal return from the message box's 0. A case that
  // leaves the set empty gets no volumes from PutSet: it writes its own, or fails before one is
  // read.
  EXPECT_EXIT(
      {
        SetBuilder set;
        Start(FatalKeys(c.message), 1, c.extra);
        c.make(*this, set);
        if (!set.bytes.empty()) PutSet(set, 1024);
        RestoreBackup("ZELVANE");
        kit::Exit(3);  // not reached
      },
      ::testing::ExitedWithCode(0), "");
}

const Bytes kSome = Pattern(10000, 7);

INSTANTIATE_TEST_SUITE_P(
    Sets, RestoreFatal,
    ::testing::Values(
        FatalCase{"Opcode", "Bad backup opcode: \"X\"",
                  [](RestoreTest&, SetBuilder& s) { s.Stored("A", Text("a")).Op('X'); }},
        FatalCase{"NameTooLong", "Directory name too long",
                  [](RestoreTest&, SetBuilder& s) { s.Dir(std::string(65, 'D')); }},
        FatalCase{"NoParent", "Cannot create directory C:\\NOPE\\SUB",
                  [](RestoreTest&, SetBuilder& s) { s.Dir("C:\\NOPE\\SUB"); }},
        FatalCase{"TagWithoutPath", "Cannot create directory ",
                  [](RestoreTest&, SetBuilder& s) {
                    Restore.DirTags[7] = "TEMP";
                    // The tag is found but gives an empty path, and this is fatal with nothing
                    // after the message. An empty record, by contrast, means the current
                    // directory.
                    Restore.DirPaths[7] = "";
                    s.Dir("TEMP").Stored("F", Text("f"));
                  }},
        FatalCase{"Signature", "Bad signature",
                  [](RestoreTest&, SetBuilder& s) { s.Raw({'V', 'P', 'K', 5, 6}); }},
        FatalCase{"MissingDirectory", "Cannot open file \"C:\\NOPE\\F\"",
                  [](RestoreTest&, SetBuilder& s) { s.Dir("C:\\").Stored("NOPE\\F", Text("f")); }},
        FatalCase{"CannotCreate", "Cannot open file",
                  [](RestoreTest& m, SetBuilder& s) {
                    // A directory holds the member's name, so creating the file must fail.
                    // ReplaceAll keeps the overwrite question from coming first.
                    fs::create_directories(m.C() / "D");
                    Restore.ReplaceAll = true;
                    s.Stored("D", Text("d"));
                  }},
        FatalCase{"VolumeSize", "Bad backup file size",
                  [](RestoreTest& m, SetBuilder&) {
                    // 1000 bytes are not a multiple of the 1024-byte block.
                    WriteHost(m.Disk(1) / "ZELVANE.001", Bytes(1000, 0x1A));
                  }},
        FatalCase{"Drive", "Bad backup drive",
                  [](RestoreTest&, SetBuilder&) { Restore.SourceDrive = "1"; }},
        FatalCase{"Patch", "Patch failed",
                  [](RestoreTest&, SetBuilder& s) { s.Stored("F", Text("f")).Dir("C:\\SUB").Op('P'); }},
        FatalCase{"ShrinkEscape", "Backup format error",
                  [](RestoreTest&, SetBuilder& s) {
                    // In a shrunk member code 256 announces a control code, of which 1 and 2 are
                    // defined; 3 is neither. The A before it has been decoded by then, so the
                    // failure comes in the middle of the data.
                    const Bytes data = PackCodes({{'A', 9}, {256, 9}, {3, 9}});
                    s.Member("S", 1, data, Text("A"), 0);
                  }},
        FatalCase{"FollowerCount", "Backup format error",
                  [](RestoreTest&, SetBuilder& s) {
                    // A follower set holds at most 32 entries, yet its count has 6 bits and can
                    // state up to 63; 33 is the first value that must be refused.
                    s.Member("R", 2, PackCodes({{33, 6}}), Text("R"), 0);
                  }},
        FatalCase{"Method", "Out of memory",
                  [](RestoreTest&, SetBuilder& s) { s.Member("M", 6, Text("m"), Text("m"), 0); }},
        FatalCase{"NoMemory", "Out of memory",
                  [](RestoreTest&, SetBuilder& s) {
                    const Vector v = LoadVector("s01_text_small", 1);
                    s.Coded("S", v);
                  },
                  "memory = 30000\n"},
        FatalCase{"DiskFull", "Write failed: the disk may be full",
                  [](RestoreTest&, SetBuilder& s) { s.Stored("BIG", kSome); }, "free.C = 4096\n"},
        FatalCase{"ProgramFile", "Internal Error #1",
                  [](RestoreTest&, SetBuilder&) { LoadProgramTrailer(); }},
        FatalCase{"ShortProgramFile", "Internal Error #2",
                  [](RestoreTest& m, SetBuilder&) {
                    WriteHost(m.C() / "SHORT.EXE", Bytes(10, 'x'));
                    setenv("ZVDOS_PROGRAM", "C:\\SHORT.EXE", 1);
                    std::string error;
                    // DOS was already started by Start when the variable is set, so it is started
                    // again before the trailer is loaded. The file's 10 bytes cannot hold a
                    // trailer of 74.
                    if (dos::Start(&error)) LoadProgramTrailer();
                  }}),
    [](const ::testing::TestParamInfo<FatalCase>& i) { return std::string(i.param.name); });

// A member's stated size is bounded by its drive before the file is made, and by its data
// once the data has run out.
TEST_F(RestoreTest, DeclaredSizesAreBoundedByTheDiskAndTheData) {
  const Bytes text = Pattern(300, 21);
  // Factor 2 matches method 3, under which the member is stored in the set below.
  const Bytes reduced = author::ReduceData(text.data(), text.size(), 2);
  struct Case {
    const char* what;
    uint32_t size;
    const char* message;
    const char* extra;
    // Tells when the failure must come: a size the drive cannot hold is refused before the file
    // exists, while data that runs out is noticed with the file already open.
    bool created;
  };
  const Case cases[] = {
      {"a font diskette's member claiming 4 GB", 0xFFFFFFFFu, "Write failed: the disk may be full", "", false},
      {"more than the free space", 20000, "Write failed: the disk may be full", "free.C = 10000\n", false},
      {"data that ends before the size", 20000, "Backup format error", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(C());
    EXPECT_EXIT(
        {
          SetBuilder set;
          Start(FatalKeys(c.message), 1, c.extra);
          static const uint8_t kChosen[] = {1};
          Restore.SelectionPtr = kChosen;
          Restore.SelectionCount = 1;
          set.Sized("P1FONT.IF3", 3, reduced, c.size, 0);
          PutSet(set, 1024, {}, "P1");
          RestoreBackup("P1");
          kit::Exit(3);  // not reached
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(fs::exists(C() / "P1FONT.IF3"), c.created);
    if (c.created) {
      // What was decoded stays in the file: the 300 real bytes and at most a bounded excess, far
      // from the 20000 stated.
      EXPECT_LE(fs::file_size(C() / "P1FONT.IF3"), 300u + 385u);
    }
  }
}

// What the shared set reader (zvpack's list, test and extract) makes of a set: each member's bytes,
// the members it says the restore never reaches, and the message it says ends the restore.
struct ReaderView final : author::SetVisitor, MemberOutput {
  std::vector<std::pair<std::string, Bytes>> members;
  std::vector<std::string> unreached;
  void OnRecord(const Record&, unsigned, uint64_t) override {}
  MemberOutput* OnMember(const Record& r, const MemberFields&) override {
    // Write appends to the last entry, so this one must be added before the member's data arrives.
    // A member of no bytes still gets its entry and is compared as an empty file.
    members.push_back({r.Name, {}});
    return this;
  }
  bool Write(const uint8_t* p, size_t n) override {
    members.back().second.insert(members.back().second.end(), p, p + n);
    // True lets the decoding go on to its own end; false would stop it and hide where the reader
    // says the set ends.
    return true;
  }
  void OnDecoded(const Record&, const MemberFields&, const MemberResult&) override {}
  void OnUnreached(const Record& r, unsigned) override {
    // Records of other kinds create no member file, so there is nothing to look for on the drive.
    if (r.Op == 'V') unreached.push_back(r.Name);
  }
};

// The restore itself ends each set where the reader says it ends, with the reader's message, and
// writes the bytes the reader decoded; what the reader names as never reached is not written.
TEST_F(RestoreTest, EndsEachSetAsTheSetReaderSays) {
  const Bytes runs(1000, 'a');
  const Bytes overlapping = author::ReduceData(runs.data(), runs.size(), 1, {true});
  const Bytes text = Pattern(300, 24);
  const Bytes reduced = author::ReduceData(text.data(), text.size(), 2);
  auto pad = [](Bytes b) {
    // Rounds up to whole blocks: 1025 bytes become 2048, and 1024 stay as they are.
    b.resize((b.size() + 1023) / 1024 * 1024, 0x1A);
    return b;
  };
  SetBuilder one, two, copy, dry;
  one.Stored("ONE", Pattern(990, 25));  // 1024 bytes: volume 1 ends at the end of the record
  two.Stored("TWO", Pattern(2000, 26));
  // The header states 990 bytes but the data gives 1000, the last copy running past the end. The
  // CRC covers the 1000, so a decoder that cut the output at 990 would raise a warning.
  copy.Sized("RUNS", 2, overlapping, 990, Crc32(runs.data(), runs.size()));
  // One byte more than the 300 the data holds, the smallest excess that makes the data run out
  // early.
  dry.Sized("DRY", 3, reduced, 301, Crc32(text.data(), text.size()));
  ASSERT_EQ(one.bytes.size(), 1024u);
  const Bytes twoVol = pad(two.bytes);
  struct Case {
    const char* what;
    std::vector<Bytes> vols;
  };
  const Case cases[] = {
      {"volume 1 ends at a record end", {one.bytes, twoVol}},
      {"an empty volume between two", {Bytes(twoVol.begin(), twoVol.begin() + 1024), {}, Bytes(twoVol.begin() + 1024, twoVol.end())}},
      {"a last copy past the stated size", {pad(copy.bytes)}},
      {"reduced data that ends before the size", {pad(dry.bytes)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases differ in their number of volumes; a file left from the case before could be taken
    // for the next volume of this one.
    fs::remove_all(root);
    author::MemoryVolumes source(c.vols);
    ReaderView view;
    // The reader runs first, in the parent, and its verdict sets what the child is expected to do:
    // an empty error means a normal return, shown by exit code 42, and otherwise the fatal box
    // must show that very text and end with 0.
    const author::SetEnd end = author::WalkSet(source, view, true);
    EXPECT_FALSE(view.members.empty());
    ASSERT_EQ(end.Stream, StreamError::None);
    EXPECT_EXIT(
        {
          Start(end.Error.empty() ? "" : FatalKeys(end.Error));
          for (size_t v = 0; v < c.vols.size(); ++v)
            WriteHost(Disk(1) / ("ZELVANE.00" + std::to_string(v + 1)), c.vols[v]);
          RestoreBackup("ZELVANE");
          kit::Exit(end.Error.empty() ? 42 : 3);
        },
        ::testing::ExitedWithCode(end.Error.empty() ? 42 : 0), "");
    // When the set ends in an error the last file may be incomplete, so contents are compared just
    // for sets that end well.
    if (end.Error.empty()) {
      for (const auto& [name, bytes] : view.members) EXPECT_EQ(ReadHost(C() / name), bytes) << name;
    }
    for (const std::string& name : view.unreached) EXPECT_FALSE(fs::exists(C() / name)) << name;
  }
}

// 5000 free bytes are too few for 10000, but the file to be replaced gives back 8000, and 13000
// suffice. The check of the free room has to count the old file, or the member would be refused.
TEST_F(RestoreTest, AMemberMayTakeTheRoomOfTheFileItReplaces) {
  const Bytes data = Pattern(10000, 22);
  SetBuilder set;
  set.Stored("F", data);
  Start("", 1, "free.C = 5000\n");
  WriteHost(C() / "F", Pattern(8000, 23));
  Restore.ReplaceAll = true;
  PutSet(set, 1024 * 12);
  RestoreBackup("ZELVANE");
  EXPECT_EQ(ReadHost(C() / "F"), data);
}

TEST_F(RestoreTest, StreamEndingInsideARecordAsksForMoreUntilAborted) {
  SetBuilder set;
  set.Stored("F", Pattern(3000, 8));
  // The 3032 bytes of the record are padded to three volumes of 1024, and the last of them is held
  // back. Space without a new diskette repeats the prompt, and Ctrl-X leads to the question that
  // ends the run.
  auto vols = set.Volumes(1024);
  EXPECT_EXIT(
      {
        Start(
            "expect \"Insert disk 3 of ZELVANE in drive A\"\n"
            "Space\n"
            "expect \"Insert disk 3 of ZELVANE in drive A\"\n"
            "Ctrl-X\n"
            "expect \"Do you want to abort installation [Y/N]?\"\n"
            "y\n");
        WriteHost(Disk(1) / "ZELVANE.001", vols[0]);
        WriteHost(Disk(1) / "ZELVANE.002", vols[1]);  // the third volume is lost
        RestoreBackup("ZELVANE");
        kit::Exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---- Names from the stream stay on the drives ----

TEST_F(RestoreTest, NamesCannotLeaveTheDrives) {
  // A host path beside the machine's root. It carries the root's own name so that runs side by
  // side do not look at each other's files.
  const fs::path outside = root.parent_path() / ("zv-escape-" + root.filename().string());
  struct Case {
    const char* name;
    void (*make)(SetBuilder& s, const std::string& outside);
  } cases[] = {
      {"DirectoryUp", [](SetBuilder& s, const std::string&) { s.Dir("..\\..\\..\\ESCAPE"); }},
      {"DirectoryHost", [](SetBuilder& s, const std::string& o) { s.Dir(o); }},
      {"MemberUp", [](SetBuilder& s, const std::string&) { s.Stored("..\\..\\..\\ESCAPE", Text("x")); }},
      {"MemberHost", [](SetBuilder& s, const std::string& o) { s.Stored(o, Text("x")); }},
      {"MemberDriveUp",
       [](SetBuilder& s, const std::string&) { s.Dir("C:\\").Stored("..\\..\\ESCAPE", Text("x")); }},
  };
  for (const Case& c : cases) {
    // A name may be refused with the fatal box, for which the script has one Enter, or be mapped
    // to somewhere inside the drive and restored. Both give exit code 0; what counts is where
    // files turn up afterwards.
    EXPECT_EXIT(
        {
          SetBuilder set;
          Start("Enter\n");
          c.make(set, outside.string());
          PutSet(set, 1024);
          RestoreBackup("ZELVANE");
          kit::Exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << c.name;
    EXPECT_FALSE(fs::exists(outside)) << c.name;
    EXPECT_FALSE(fs::exists(root / "ESCAPE")) << c.name;
    EXPECT_FALSE(fs::exists(root.parent_path() / "ESCAPE")) << c.name;
    // The root may hold the diskette folder, drive C and the session, and nothing else.
    for (const auto& e : fs::directory_iterator(root)) {
      const std::string n = e.path().filename().string();
      EXPECT_TRUE(n == "a1" || n == "c" || n == "session") << c.name << ": " << n;
    }
  }
}

// ---- Damaged sets ----

// Every damaged set ends through a message box (exit code 0) or waits at a prompt until the key
// script runs out (the kit ends such a run with 4); nothing crashes and nothing leaves the drives.
TEST_F(RestoreTest, DamagedSetsEndCleanly) {
  // One set with counted text, a directory, members of several methods, a patch record and filler,
  // so that the damage can strike many paths of the reader.
  SetBuilder base;
  base.Counted('T', "damaged").Dir("#5").Stored("PLAIN", Pattern(3000, 12)).Op('P');
  base.Coded("SHRUNK", LoadVector("s01_text_small", 1)).Coded("RED", LoadVector("r31_text", 4));
  base.Counted('M', "note").Op(0x1A).Coded("RED4", LoadVector("r46_prehistory", 5));
  uint32_t seed = 99;
  // The generator runs on in the parent from a fixed seed, so a failing round number names the
  // same damaged set on each run. The shift drops the lowest bits, which repeat after short
  // periods in a generator of this kind.
  auto rnd = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  for (int round = 0; round < 120; ++round) {
    SetBuilder set = base;
    Bytes& b = set.bytes;
    switch (round % 4) {
      case 0:  // a few bytes changed
        // Between one and five bytes, depending on the round; the same place may be hit twice.
        for (int k = 0; k < 1 + round % 5; ++k) b[rnd() % b.size()] = static_cast<uint8_t>(rnd());
        break;
      case 1:  // a run overwritten
        // The run has 1 to 64 bytes and stops early at the end of the stream.
        for (size_t at = rnd() % b.size(), n = 1 + rnd() % 64; n > 0 && at < b.size(); --n, ++at)
          b[at] = static_cast<uint8_t>(rnd());
        break;
      case 2:  // cut short
        // The new length may be 0: then no volume is written and the restore waits at the prompt
        // for the first one.
        b.resize(rnd() % b.size());
        break;
      default:  // header fields of a member changed
        // An offset of 5 passes the opcode and the signature, and 0 to 25 more picks one of the 26
        // header bytes. About one match in three is changed; the two bytes looked for may also
        // occur inside a member's data.
        for (size_t at = 0; at + 5 < b.size(); ++at)
          if (b[at] == 'V' && b[at + 1] == 0x50 && rnd() % 3 == 0) b[at + 5 + rnd() % 26] = static_cast<uint8_t>(rnd());
        break;
    }
    // The recorded ends no longer fit the damaged bytes. Without them Volumes adds no leading
    // filler and cuts the stream as it stands, even at a record's end.
    set.ends.clear();
    fs::remove_all(C());
    EXPECT_EXIT(
        {
          Start("y*3 Space*3 Enter*2\nn*3 Space*3 Enter*2\n");
          fs::create_directories(C() / "ZELVANE");
          PutSet(set, 2048);
          RestoreBackup("ZELVANE");
          kit::Exit(0);
        },
        [](int status) {
          // WIFEXITED refuses a child that died from a signal, so a crash fails the round whatever
          // its number would be.
          return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 4);
        },
        "")
        << "round " << round;
  }
  for (const auto& e : fs::directory_iterator(root)) {
    const std::string n = e.path().filename().string();
    EXPECT_TRUE(n == "a1" || n == "c" || n == "session") << n;
  }
}

}  // namespace
}  // namespace zv
