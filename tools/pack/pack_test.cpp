// The encoders against our decoders and Info-ZIP's unzip; volumes, catalogue, manifest, zvpack.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// A file that is missing or cannot be opened comes back empty, so the size and content checks of
// the callers report it.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}
void WriteAll(const std::string& path, const std::vector<uint8_t>& d) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
}
void WriteText(const std::string& path, const std::string& s) { WriteAll(path, {s.begin(), s.end()}); }

// The process id keeps test runs side by side apart, and the rm clears what an earlier run with
// the same id may have left, so tests that look for absent files start from an empty folder.
std::string TempDir(const char* tag) {
  std::string t = ::testing::TempDir() + "zvpack_" + tag + "_" + std::to_string(::getpid());
  std::system(("rm -rf '" + t + "'").c_str());
  ::mkdir(t.c_str(), 0777);
  return t;
}

// Inputs of the kinds a distribution carries.
std::vector<uint8_t> Text(size_t n) {
  static const char* const words[] = {"font ",   "printer ", "driver ", "the ",  "Zelvane ", "of ",
                                      "setup\r\n", "WordPerfect ", "size ", "12pt ", "bold ", "a "};
  // The seed is fixed and the standard defines the output of mt19937, so the bytes are the same on
  // each run. A shorter Text is therefore the start of a longer one.
  std::mt19937 rng(7);
  std::vector<uint8_t> v;
  while (v.size() < n) {
    // The 12 must equal the number of words in the table.
    const char* w = words[rng() % 12];
    while (*w && v.size() < n) v.push_back(static_cast<uint8_t>(*w++));
  }
  return v;
}
std::vector<uint8_t> Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}
// Program-like data: small values, repeats, tables, a few 90h bytes.
std::vector<uint8_t> Binary(size_t n) {
  std::mt19937 rng(11);
  std::vector<uint8_t> v;
  while (v.size() < n) {
    switch (rng() % 4) {
      case 0: for (int i = 0; i < 8; ++i) v.push_back(static_cast<uint8_t>(rng() % 16)); break;
      // In ZIP's Reduce format 90h is the byte that introduces a copy, so a literal 90h has to be
      // escaped. Data holding some, and the long runs of it in Inputs, exercise that path.
      case 1: v.insert(v.end(), {0x90, 0x90, 0xCD, 0x21, 0x90, 0x00}); break;
      case 2: for (int i = 0; i < 16; ++i) v.push_back(static_cast<uint8_t>(i * 17)); break;
      default:
        // Repeats 32 bytes, from 40 back to 8 back, to give the encoders matches at a short
        // distance. Until 64 bytes exist this case adds nothing and the loop simply draws again.
        if (v.size() > 64) {
          const std::vector<uint8_t> back(v.end() - 40, v.end() - 8);  // not from v into itself
          v.insert(v.end(), back.begin(), back.end());
        }
        break;
    }
  }
  // The last piece can overshoot n, so the surplus is cut off.
  v.resize(n);
  return v;
}
std::vector<uint8_t> Repeat(size_t n, uint8_t b) { return std::vector<uint8_t>(n, b); }

struct Input {
  const char* name;
  std::vector<uint8_t> data;
};
// Built once, on the first call, and handed out by reference to a static, so callers may keep
// references to its elements. "mixed" is 50000 + 50000 + 20000 + 30000 = 150000 bytes and changes
// its character on the way, which a learned table has to cope with.
const std::vector<Input>& Inputs() {
  static const std::vector<Input> inputs = [] {
    std::vector<uint8_t> mixed = Text(50000);
    const auto bin = Binary(50000), rnd = Random(20000, 3), run = Repeat(30000, 0x90);
    mixed.insert(mixed.end(), bin.begin(), bin.end());
    mixed.insert(mixed.end(), rnd.begin(), rnd.end());
    mixed.insert(mixed.end(), run.begin(), run.end());
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    return std::vector<Input>{
        {"empty", {}},
        {"one byte", {0x90}},
        {"every byte value", all},
        {"small text", Text(2000)},
        {"runs of 90h", Repeat(70000, 0x90)},
        {"runs of zeros", Repeat(100000, 0)},
        {"binary", Binary(120000)},
        {"random", Random(60000, 1)},
        // Large enough to fill the code table many times over: 13-bit codes and partial clears.
        {"large text", Text(600000)},
        {"mixed", mixed},
    };
  }();
  return inputs;
}

TEST(Encoders, OurDecodersGiveBackEveryInput) {
  struct Way {
    const char* name;
    int method;
    ShrinkOptions opt;
    size_t maxInput = SIZE_MAX;  // frequent clears scan the whole table each time
  };
  // Methods use the ZIP numbers: 1 is shrunk and 2 to 5 are reduced with factors 1 to 4. The
  // limits on the two forced-clear rows leave out the 600000-byte text for 97 codes, and
  // everything above the 2000-byte text for 3 codes.
  const Way ways[] = {
      {"shrunk", 1, {}},
      {"shrunk, no clears", 1, {false, 0, nullptr}},
      {"shrunk, clear every 97 codes", 1, {true, 97, nullptr}, 200000},
      {"shrunk, clear every 3 codes", 1, {true, 3, nullptr}, 20000},
      {"reduced1", 2, {}},
      {"reduced2", 3, {}},
      {"reduced3", 4, {}},
      {"reduced4", 5, {}},
  };
  for (const Input& in : Inputs()) {
    for (const Way& w : ways) {
      if (in.data.size() > w.maxInput) continue;
      SCOPED_TRACE(std::string(in.name) + ", " + w.name);
      // ReduceData wants the factor and not the method, hence the minus one: method 5 is factor 4.
      const std::vector<uint8_t> packed = w.method == 1
                                              ? ShrinkData(in.data.data(), in.data.size(), w.opt)
                                              : ReduceData(in.data.data(), in.data.size(), w.method - 1);
      const MemoryDecode r =
          DecodeMember(w.method, packed.data(), packed.size(), static_cast<uint32_t>(in.data.size()));
      // The two ASSERTs end the test at the first bad pair. The vectors are compared inside
      // ASSERT_TRUE, so a mismatch prints their sizes and not hundreds of thousands of bytes.
      ASSERT_EQ(r.Result, DecodeResult::Ok);
      ASSERT_TRUE(r.Data == in.data) << "decoded " << r.Data.size() << " of " << in.data.size();
      // The decoder must use up the packed bytes exactly. In a backup set the next record starts
      // right behind them, so a byte too many or too few would put the walk out of step.
      EXPECT_EQ(r.Consumed, packed.size());
      if (w.method == 1) {  // the decoder without the string cache too
        // The stated size is 0 here and the whole input is still expected, so on this path the end
        // must come from the packed data.
        const MemoryDecode p = DecodeMember(1, packed.data(), packed.size(), 0, true);
        EXPECT_TRUE(p.Data == in.data);
      }
    }
  }
}

TEST(Encoders, CompressWhatCompressesAndBestPicksTheSmallest) {
  const auto text = Text(100000);
  EXPECT_LT(ShrinkData(text.data(), text.size()).size(), text.size() / 2);
  for (int f = 1; f <= 4; ++f) EXPECT_LT(ReduceData(text.data(), text.size(), f).size(), text.size() / 2);
  const auto run = Repeat(100000, 'x');
  // The bounds are loose on purpose: they tell a run that is coded as copies from one that is not,
  // without fixing the exact output of the encoder.
  EXPECT_LT(ReduceData(run.data(), run.size(), 4, {true}).size(), 1000u);  // one copy overlapping itself
  EXPECT_LT(ReduceData(run.data(), run.size(), 4).size(), 2000u);

  PackedMember best = PackMember(text.data(), text.size(), MethodBest);
  // Covers stored and the five packed methods, so MethodBest may tie with one of them but never
  // lose.
  for (int m = 0; m <= 5; ++m) EXPECT_LE(best.Data.size(), PackMember(text.data(), text.size(), m).Data.size());
  // A large input fills the table: with partial clears the encoder goes on learning.
  const auto large = Text(600000);
  const auto cleared = ShrinkData(large.data(), large.size());
  const auto frozen = ShrinkData(large.data(), large.size(), {false, 0, nullptr});
  // Shows only that clearing changes the output, so the option has an effect on this input; which
  // of the two is smaller is not claimed.
  EXPECT_NE(cleared, frozen);
  const auto rnd = Random(5000, 9);
  EXPECT_EQ(PackMember(rnd.data(), rnd.size(), MethodBest).Method, 0);  // nothing beats storing noise
}

// A standard .zip of shrunk members (local headers, central directory, end record).
std::vector<uint8_t> Zip(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files) {
  std::vector<uint8_t> z, central;
  // Appends the low byte first, as ZIP wants. Higher bits fall away in the casts, so p32 can be
  // built from two calls.
  auto p16 = [](std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
  };
  auto p32 = [&](std::vector<uint8_t>& v, uint32_t x) {
    p16(v, x & 0xFFFF);
    p16(v, x >> 16);
  };
  for (const auto& [name, data] : files) {
    // Clears are off for this archive; the caller keeps its inputs small enough that the code
    // table does not fill.
    const auto packed = ShrinkData(data.data(), data.size(), {false, 0, nullptr});
    const uint32_t crc = Crc32(data.data(), data.size());
    // Must be taken before the local header is appended, because the central directory points at
    // the start of that header.
    const auto offset = static_cast<uint32_t>(z.size());
    p32(z, 0x04034B50);
    p16(z, 10);
    p16(z, 0);
    p16(z, 1);
    // DOS time and date words: 0x6000 is 12<<11, noon, and 0x1A81 is 13<<9 | 4<<5 | 1, the first
    // of April 1993. The central entry repeats them, as it does the method, CRC and sizes.
    p16(z, 0x6000);
    p16(z, 0x1A81);
    p32(z, crc);
    p32(z, static_cast<uint32_t>(packed.size()));
    p32(z, static_cast<uint32_t>(data.size()));
    p16(z, static_cast<uint32_t>(name.size()));
    p16(z, 0);
    z.insert(z.end(), name.begin(), name.end());
    z.insert(z.end(), packed.begin(), packed.end());
    p32(central, 0x02014B50);
    p16(central, 10);
    p16(central, 10);
    p16(central, 0);
    p16(central, 1);
    p16(central, 0x6000);
    p16(central, 0x1A81);
    p32(central, crc);
    p32(central, static_cast<uint32_t>(packed.size()));
    p32(central, static_cast<uint32_t>(data.size()));
    p16(central, static_cast<uint32_t>(name.size()));
    // Four empty 16-bit fields: extra length, comment length, disk number and internal attributes.
    // The 32-bit zero after them is the external attributes, and only then comes the offset.
    for (int i = 0; i < 4; ++i) p16(central, 0);
    p32(central, 0);
    p32(central, offset);
    central.insert(central.end(), name.begin(), name.end());
  }
  // Taken before the central directory is appended, since the end record must give where that
  // directory starts.
  const auto cdOffset = static_cast<uint32_t>(z.size());
  z.insert(z.end(), central.begin(), central.end());
  p32(z, 0x06054B50);
  p16(z, 0);
  p16(z, 0);
  p16(z, static_cast<uint32_t>(files.size()));
  p16(z, static_cast<uint32_t>(files.size()));
  p32(z, static_cast<uint32_t>(central.size()));
  p32(z, cdOffset);
  p16(z, 0);
  return z;
}

TEST(Encoders, UnzipDecodesOurShrunkMembers) {
  // Without the program the test is skipped, not failed, so the suite also runs on hosts that lack
  // it.
  if (::access("/usr/bin/unzip", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/unzip";
  // Small enough that the table never fills: no partial clear, no frozen table.
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
      {"ONE.BIN", {0x41}},       {"TEXT.TXT", Text(30000)},         {"RUNS.DAT", Repeat(50000, 7)},
      {"BIN.EXE", Binary(12000)}, {"NOISE.DAT", Random(4000, 5)},
  };
  const std::string dir = TempDir("unzip");
  WriteAll(dir + "/set.zip", Zip(files));
  for (const auto& [name, data] : files) {
    SCOPED_TRACE(name);
    const std::string out = dir + "/" + name;
    // With -p the member goes to standard output and so into the file; the messages are thrown
    // away to keep them out of the comparison. The timeout stops a decoder that loops on a bad
    // stream.
    const int rc = std::system(("timeout 30 /usr/bin/unzip -p '" + dir + "/set.zip' " + name + " > '" + out +
                                "' 2>/dev/null")
                                   .c_str());
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(ReadAll(out) == data);
  }
  // Checks the archive as a whole, including the CRC stored for each member.
  EXPECT_EQ(std::system(("timeout 30 /usr/bin/unzip -tq '" + dir + "/set.zip' >/dev/null 2>&1").c_str()), 0);
}

// ---- Volumes ----

// One record as the walk met it, with its member decoded.
struct Seen {
  Record R;
  MemberFields M;
  MemberResult Res;
};
// Serves as the visitor and as the sink for member data. OnMember returns the object itself so
// that members get decoded, and Write drops the bytes, because the tests need only the size and
// CRC of the result.
class Collect final : public SetVisitor, public MemberOutput {
 public:
  std::vector<Seen> recs, beyond;
  void OnRecord(const Record& r, unsigned, uint64_t) override { recs.push_back({r, {}, {}}); }
  MemberOutput* OnMember(const Record&, const MemberFields&) override { return this; }
  // Fills in the entry that OnRecord added last, so it relies on OnRecord having been called for
  // the same record first. Records that are not members keep empty fields.
  void OnDecoded(const Record&, const MemberFields& m, const MemberResult& res) override {
    recs.back().M = m;
    recs.back().Res = res;
  }
  void OnUnreached(const Record& r, unsigned) override { beyond.push_back({r, {}, {}}); }
  bool Write(const uint8_t*, size_t) override { return true; }
};

// Walks a set held in memory and returns the records met, also when the walk ends in an error, so
// look at err as well. An empty err means a normal end. Passing beyond makes the walk go on to
// list what lies after the point where the restore stops.
std::vector<Seen> ReadBack(const std::vector<std::vector<uint8_t>>& vols, std::string* err,
                           std::vector<Seen>* beyond = nullptr) {
  MemoryVolumes v(vols);
  Collect c;
  const SetEnd end = WalkSet(v, c, beyond != nullptr);
  *err = end.Stream == StreamError::Missing ? "volume " + std::to_string(end.Volume) + " is missing" : end.Error;
  if (beyond) *beyond = c.beyond;
  return c.recs;
}

// A reader stops when a volume ends exactly where a record ends, so CutVolumes must avoid such a
// cut between volumes. Each case puts a record end at byte 1024: 767 + 257, 1023 + 1 and 1021 + 3.
TEST(Volumes, NoVolumeButTheLastEndsAtARecordEnd) {
  // Records that would end exactly at the 1024-byte cut: a long one, a one-byte P, a three-byte M.
  struct Case {
    const char* what;
    size_t before;  // bytes of text records before the record that meets the cut
    std::vector<uint8_t> record;
  };
  const Case cases[] = {
      {"long record", 1024 - 257, std::vector<uint8_t>{}},
      {"P record", 1023, {'P'}},
      {"three-byte record", 1021, {'M', 1, 'x'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BackupStream s;
    size_t left = c.before;
    while (left > 0) {  // text records of 2 + n bytes
      // A text record needs two bytes before its text, so a full one is taken only if at least two
      // bytes remain afterwards. For 767 bytes this gives texts of 255, 255 and 251, that is
      // records of 257 + 257 + 253.
      const size_t n = std::min<size_t>(left >= 257 + 2 ? 255 : left - 2, 255);
      s.Records.push_back({'T', static_cast<uint8_t>(n)});
      s.Records.back().resize(2 + n, 'a');
      left -= 2 + n;
    }
    std::vector<uint8_t> rec = c.record;
    // An empty record in the table stands for the long one, which is built here: two bytes of
    // header and 255 of text.
    if (rec.empty()) {
      rec = {'T', 255};
      rec.resize(257, 'b');
    }
    s.Records.push_back(rec);
    AddText(s, 'T', "after the cut");
    std::vector<std::vector<uint8_t>> vols;
    std::string err;
    ASSERT_TRUE(CutVolumes(s, 1024, false, &vols, &err)) << err;
    ASSERT_EQ(vols.size(), 2u);
    for (const auto& v : vols) EXPECT_EQ(v.size() % 1024, 0u);
    const auto recs = ReadBack(vols, &err);
    EXPECT_EQ(err, "");
    bool sawLast = false;
    // The text added last can be found only if the reader went on into volume 2, which is the
    // point of the test.
    for (const auto& r : recs) sawLast |= r.R.Text == "after the cut";
    EXPECT_TRUE(sawLast);
  }
}

TEST(Volumes, TheLastIsPaddedOrEndedWithQ) {
  BackupStream s;
  AddDirectory(s, false, "#5\\FONTS");
  const auto data = Text(5000);
  // The date 0x21 is 1<<5 | 1, the first of January 1980, the earliest a DOS date can hold.
  AddMember(s, "A.TXT", PackMember(data.data(), data.size(), 1), Crc32(data.data(), data.size()), 5000, 0, 0x21);
  // The same stream is cut twice, so CutVolumes must leave it unchanged.
  for (bool q : {false, true}) {
    std::vector<std::vector<uint8_t>> vols;
    std::string err;
    ASSERT_TRUE(CutVolumes(s, 2048, q, &vols, &err)) << err;
    // Volumes before the last have exactly the asked size; the last may be shorter but is still a
    // whole number of 1024-byte blocks.
    for (size_t i = 0; i < vols.size(); ++i) EXPECT_EQ(vols[i].size(), i + 1 < vols.size() ? 2048u : 1024u * ((vols[i].size() + 1023) / 1024));
    const auto recs = ReadBack(vols, &err);
    EXPECT_EQ(err, "");
    ASSERT_GE(recs.size(), 2u);
    EXPECT_EQ(recs[0].R.Text, "#5\\FONTS");
    EXPECT_EQ(recs[1].R.Name, "A.TXT");
    EXPECT_EQ(recs[1].Res.Crc, recs[1].M.Crc);
    // The last record seen is either the Q or the padding byte 0x1A, which the walk reports as a
    // record of its own.
    EXPECT_EQ(recs.back().R.Op, q ? 'Q' : 0x1A);
  }
  std::vector<std::vector<uint8_t>> vols;
  std::string err;
  // 1000 is positive but no multiple of 1024.
  EXPECT_FALSE(CutVolumes(s, 1000, false, &vols, &err));
  EXPECT_EQ(err, "the volume size must be a positive multiple of 1024");
  BackupStream empty;
  // A stream without records still makes one volume, a single block of padding.
  ASSERT_TRUE(CutVolumes(empty, 1024, false, &vols, &err)) << err;
  EXPECT_EQ(vols.size(), 1u);
  EXPECT_EQ(vols[0], std::vector<uint8_t>(1024, 0x1A));
}

// Volumes shown in place, as a host file's pages are: each view is counted, one may fail, or the
// source may show none.
class ShownVolumes final : public VolumeSource {
 public:
  // Keeps a reference to the volumes, so they must outlive this object.
  ShownVolumes(const std::vector<std::vector<uint8_t>>& v, int badView, bool refuse)
      : vols_(v), bad_(badView), refuse_(refuse) {}
  std::vector<uint32_t> views;  // the sizes shown
  uint64_t readBytes = 0;
  bool Open(unsigned n, uint64_t* size) override {
    // Volumes count from 1, and a number past the last is how the source says that there are no
    // more.
    if (n == 0 || n > vols_.size()) return false;
    open_ = n;
    pos_ = 0;
    *size = vols_[n - 1].size();
    return true;
  }
  bool Read(uint8_t* p, uint32_t count) override {
    const auto& v = vols_[open_ - 1];
    // A read is given in full or not at all, and a refused one leaves the position where it was.
    if (v.size() - pos_ < count) return false;
    std::copy_n(v.begin() + static_cast<std::ptrdiff_t>(pos_), count, p);
    pos_ += count;
    readBytes += count;
    return true;
  }
  // Has three outcomes: false for a failure, true with a null pointer for "read these instead",
  // and true with a pointer to the bytes. Only the last one moves the position.
  bool View(uint32_t count, const uint8_t** p) override {
    *p = nullptr;
    // Noted before the checks, so a view that fails still counts; bad_ is compared with this
    // number.
    views.push_back(count);
    const auto& v = vols_[open_ - 1];
    // The position stays put on failure, so the reads that follow start at the same byte the view
    // asked for.
    if (static_cast<int>(views.size()) == bad_ || v.size() - pos_ < count) return false;
    if (refuse_) return true;  // read them instead
    *p = v.data() + pos_;
    pos_ += count;
    return true;
  }
  bool Seek(uint64_t offset) override {
    pos_ = offset;
    return true;
  }
  void Close() override {}
  void Failed(StreamError) override {}

 private:
  const std::vector<std::vector<uint8_t>>& vols_;
  int bad_;  // the view that fails, counted from 1; 0: none
  bool refuse_;
  size_t open_ = 0;
  uint64_t pos_ = 0;
};

// The stream takes views of up to kViewBlocks where the source gives them and reads where it
// does not; a view that fails is tried again block by block, as a read is: the bytes are the same.
TEST(Volumes, ViewsGiveTheBytesReadsGive) {
  const auto data = Text(3000000);
  BackupStream s;
  // Stored and not packed, so the set is a little over 3000000 bytes. Two volumes of 1457152 hold
  // 2914304 of them, and the remainder makes the third.
  AddMember(s, "BIG.TXT", PackMember(data.data(), data.size(), 0), Crc32(data.data(), data.size()),
            static_cast<uint32_t>(data.size()), 0, 0x21);
  std::vector<std::vector<uint8_t>> vols;
  std::string err;
  ASSERT_TRUE(CutVolumes(s, 1457152, false, &vols, &err)) << err;
  ASSERT_EQ(vols.size(), 3u);
  // A full volume is expected to take two views, one of the largest size and one for what is left.
  const uint32_t whole = kViewBlocks * kBlockSize, rest = 1457152 - whole;
  const auto last = static_cast<uint32_t>(vols[2].size());
  struct Case {
    const char* what;
    int badView;
    bool refuse;
    std::vector<uint32_t> views;
    uint64_t readBytes;
  };
  // Once a view fails, the remaining bytes of that volume must come through Read. If the second
  // view fails, that is rest bytes; if the third fails, it is the whole of volume 2, with no view
  // asked for its second part. Views start again with the next volume.
  const Case cases[] = {
      {"every view shown", 0, false, {whole, rest, whole, rest, last}, 0},
      {"the second view fails", 2, false, {whole, rest, whole, rest, last}, rest},
      {"the first view of a volume fails", 3, false, {whole, rest, whole, last}, 1457152},
      {"no view shown", 0, true, {}, 1457152 * 2 + last},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShownVolumes v(vols, c.badView, c.refuse);
    Collect seen;
    const SetEnd end = WalkSet(v, seen, false);
    EXPECT_EQ(end.Error, "");
    ASSERT_FALSE(seen.recs.empty());
    EXPECT_EQ(seen.recs[0].Res.Size, data.size());
    EXPECT_EQ(seen.recs[0].Res.Crc, Crc32(data.data(), data.size()));
    // A source that shows nothing still notes the views it was asked for, so that row leaves its
    // list empty and is judged by the bytes read.
    if (!c.refuse) {
      EXPECT_EQ(v.views, c.views);
    }
    EXPECT_EQ(v.readBytes, c.readBytes);
  }
}

TEST(SetReader, EndsBadSetsWithTheRestoresMessages) {
  // Pads to whole blocks with 0x1A, so a case fails for its own reason and not for its volume
  // size: three bytes become 1024.
  auto vol = [](std::vector<uint8_t> v) {
    v.resize((v.size() + 1023) / 1024 * 1024, 0x1A);
    return v;
  };
  // A directory record is '>', a length and the name. The length 65 is one more than the 64 the
  // manifest allows.
  std::vector<uint8_t> longDir(2 + 65, 'D');
  longDir[0] = '>';
  longDir[1] = 65;
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> vols;
    std::string error;
  };
  // In the first row the empty M record is valid, and the walk must get past it to meet the Z. The
  // fourth row is left unpadded because its size of 1000 is the fault. The last row has a good
  // signature and then method 6.
  const Case cases[] = {
      {"bad opcode", {vol({'M', 0, 'Z'})}, "Bad backup opcode: \"Z\""},
      {"bad signature", {vol({'V', 'P', 'K', 1, 2})}, "Bad signature"},
      {"directory name too long", {vol(longDir)}, "Directory name too long"},
      {"volume size", {std::vector<uint8_t>(1000, 0x1A)}, "Bad backup file size"},
      {"unknown method", {vol({'V', 'P', 'K', 3, 4, 10, 0, 0, 0, 6, 0})}, "Out of memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string err;
    ReadBack(c.vols, &err);
    EXPECT_EQ(err, c.error);
  }
  // A record that straddles into a volume that is not there.
  std::vector<uint8_t> v(1024, 0x1A);
  // The walk passes 1022 bytes of padding and finds a T with length 5 in the last two bytes, so
  // its text would have to come from volume 2.
  v[1022] = 'T';
  v[1023] = 5;
  std::string err;
  ReadBack({v}, &err);
  EXPECT_NE(err.find("volume 2"), std::string::npos) << err;
}

// A member record of the given data, header size and CRC, with no checks.
std::vector<uint8_t> RawMember(const std::string& name, uint16_t method, const std::vector<uint8_t>& data,
                               uint32_t size, uint32_t crc) {
  BackupStream s;
  // Takes the packed data, size and CRC as given and skips PackMember, so a test can state values
  // that do not match the data.
  AddMember(s, name, PackedMember{method, data}, crc, size, 0, 0x21);
  return s.Records[0];
}

TEST(SetReader, JudgesMembersAsTheRestoreDoes) {
  // A last copy that runs past the stated size is written whole, and the CRC covers it.
  const std::vector<uint8_t> runs(1000, 'a');
  // The option lets the last copy run past the end of the input, as the bound of 1000 bytes on an
  // overlapping run did in the encoder test.
  const std::vector<uint8_t> reduced = ReduceData(runs.data(), runs.size(), 1, {true});
  const uint32_t crc = Crc32(runs.data(), runs.size());
  // A font diskette's reduced member that claims 4 GB: its data runs out long before.
  const std::vector<uint8_t> text = Text(300);
  const std::vector<uint8_t> small = ReduceData(text.data(), text.size(), 2);
  struct Case {
    const char* what;
    std::vector<uint8_t> record;
    std::string error;
    uint64_t size;
  };
  // In the first row the member states 990 bytes, but the CRC is that of all 1000, so it matches
  // only if the surplus is written and counted. In the other two the size column is not used.
  // Factor 2 data goes with method 3.
  const Case cases[] = {
      {"copy past the size", RawMember("RUNS", 2, reduced, 990, crc), "", 1000},
      {"data ends before the size", RawMember("BIG", 3, small, 0xFFFFFFFFu, 0), "Backup format error", 0},
      {"data ends one byte early", RawMember("TEXT", 3, small, 301, 0), "Backup format error", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> v = c.record;
    v.resize((v.size() + 1023) / 1024 * 1024, 0x1A);
    std::string err;
    const auto recs = ReadBack({v}, &err);
    EXPECT_EQ(err, c.error);
    ASSERT_FALSE(recs.empty());
    if (c.error.empty()) {
      EXPECT_EQ(recs[0].Res.Size, c.size);
      EXPECT_EQ(recs[0].Res.Crc, recs[0].M.Crc);
    } else {
      // The output is checked against what the data can produce, not the stated size, so a claim
      // of 4 GB must not lead to output of that length. In Reduce the longest copy is 127 + 255 +
      // 3 = 385 bytes, at factor 1.
      EXPECT_LE(recs[0].Res.Size, 300u + 385u);  // what the data holds, and a last copy
    }
  }
}

TEST(SetReader, PassesOverEmptyVolumesAndNamesWhatTheRestoreNeverReads) {
  const std::vector<uint8_t> data = Text(3000);
  std::vector<uint8_t> a = RawMember("A.TXT", 0, data, 3000, Crc32(data.data(), data.size()));
  std::vector<uint8_t> all = a;
  // The record is a little over 3000 bytes; filling up to 4096 gives two halves of 2048, and the
  // cut falls inside the member's data.
  all.resize(4096, 0x1A);
  // An empty volume between two halves of a member holds no block: the stream goes on.
  std::vector<std::vector<uint8_t>> vols{{all.begin(), all.begin() + 2048}, {}, {all.begin() + 2048, all.end()}};
  std::string err;
  std::vector<Seen> beyond;
  auto recs = ReadBack(vols, &err, &beyond);
  EXPECT_EQ(err, "");
  ASSERT_FALSE(recs.empty());
  EXPECT_EQ(recs[0].Res.Crc, recs[0].M.Crc);
  // The reader got through the whole set, so nothing is listed as beyond it.
  EXPECT_TRUE(beyond.empty());

  // Volume 1 ends exactly at the end of a record: the restore stops there.
  const std::vector<uint8_t> one = RawMember("ONE", 0, std::vector<uint8_t>(1024 - 34, 'x'), 990, 0);
  // Guards the sum above: a member record has 31 bytes before its name, and with the three letters
  // of ONE that makes 34, leaving 990 for data. If the layout changed, the volume would no longer
  // end on a record and the test would prove nothing.
  ASSERT_EQ(one.size(), 1024u);
  std::vector<uint8_t> two = RawMember("TWO", 0, data, 3000, Crc32(data.data(), data.size()));
  two.resize(4096, 0x1A);
  recs = ReadBack({one, two}, &err, &beyond);
  EXPECT_EQ(err, "");
  // One record and no padding record: the walk stopped at the end of volume 1, and TWO is found
  // only because beyond was asked for.
  ASSERT_EQ(recs.size(), 1u);
  ASSERT_FALSE(beyond.empty());
  EXPECT_EQ(beyond[0].R.Name, "TWO");
}

TEST(Catalog, EntriesAre124BytesWithCountedStrings) {
  const auto b = CatalogBytes({{"PFONTS", "Helvetica 10 point", 123456}, {"ZELVANE", "", -1}});
  // Two bytes of count come first, then the entries, so a field at offset k of the first entry is
  // at b[2 + k].
  ASSERT_EQ(b.size(), 2u + 2 * 124);
  EXPECT_EQ(b[0], 2);
  EXPECT_EQ(b[1], 0);
  EXPECT_EQ(b[2], 6);
  EXPECT_EQ(std::string(b.begin() + 3, b.begin() + 9), "PFONTS");
  // The tag field takes 79 bytes, its count and room for 78 characters, so the description's count
  // follows at offset 79. "Helvetica 10 point" has 18 characters.
  EXPECT_EQ(b[2 + 79], 18);
  EXPECT_EQ(std::string(b.begin() + 2 + 80, b.begin() + 2 + 98), "Helvetica 10 point");
  // The size is at offset 120, low byte first: 123456 is 0x01E240, so the bytes are 40h, E2h and
  // 01h.
  EXPECT_EQ(b[2 + 120] | b[2 + 121] << 8 | b[2 + 122] << 16, 123456);
  EXPECT_EQ(b[2 + 124 + 120], 0xFF);  // -1
}

// ---- Manifest ----

TEST(Stamps, HostTimeGivesBackWhatDosStampPacked) {
  // The times run from one day into 1980 to the start of 2100. The last is past what a signed
  // 32-bit time can hold, so both conversions have to work in 64 bits.
  for (const int64_t t : {315532800LL + 86400, 631152000LL + 13 * 3600 + 45 * 60 + 30, 1700000000LL, 4102444800LL}) {
    const int64_t even = t - t % 2;  // DOS keeps seconds in twos
    uint16_t dosTime = 0, dosDate = 0;
    DosStamp(even, &dosTime, &dosDate);
    EXPECT_EQ(HostTime(dosTime, dosDate), even) << t;
  }
  uint16_t dosTime = 0, dosDate = 0;
  DosStamp(0, &dosTime, &dosDate);  // before 1980
  // A time before 1980 becomes the first DOS date, year 0, month 1, day 1, at midnight.
  EXPECT_EQ(dosDate, (1 << 5) | 1);
  EXPECT_EQ(dosTime, 0);
}

TEST(Manifest, ReportsTheLineOfEachFault) {
  struct Case {
    std::string text;
    std::string error;  // the start of the message, "" for none
  };
  const Case cases[] = {
      {"base ZV\ndir WP\nfile a.txt\npatch\nM \"a note\"\nT title\naskdir #5\\FONTS\n", ""},
      {"dir WP\n", "line 2: the manifest names no base"},
      {"base ZV\nfrobnicate\n", "line 2: unknown directive \"frobnicate\""},
      {"base ZV\nvolume 1000\n", "line 2: volume wants"},
      {"base TOOLONGNAME\n", "line 1: base wants"},
      {"base ZV\n\n# comment\nmethod squeeze\n", "line 4: method wants"},
      {"base ZV\ndir\n", "line 2: dir wants"},
      {"base ZV\ndir " + std::string(65, 'D') + "\n", "line 2: dir wants"},
      {"base ZV\nfile a.txt colour red\n", "line 2: unknown file option"},
      {"base ZV\nfile a.txt item \"x\"\n", "line 2: an item before any directory needs a tag"},
      {"base ZV\ndir WP\nfile a.txt item \"A\"\nfile b.txt\n", "line 4: every file needs an item"},
      {"base ZV\nM \"open\n", "line 2: unterminated quoted text"},
      {"base ZV\nstamp 1979-01-01\n", "line 2: stamp wants"},
      {"base ZV\nfile a.txt as ..\\..\\EVIL.TXT\n", "line 2: a member name is a file name"},
      {"base ZV\nfile a.txt as C:AUTOEXEC.BAT\n", "line 2: a member name is a file name"},
      {"base ZV\nfile a.txt as TOOLONGNAME.TXT\n", "line 2: a member name is a DOS file name"},
      {"base ZV\nfile a.txt as \"A B\"\n", "line 2: a member name is a DOS file name"},
      {"base ZV\nfile a.txt as .X\n", "line 2: a member name is a DOS file name"},
      {"base ZV\nfile a.txt as X.\n", "line 2: a member name is a DOS file name"},
      {"base ZV\nfile a.txt as con\n", "line 2: a member name is a DOS file name"},
      {"base ZV\nfile a.txt as CON.TXT\n", "line 2: a member name is a DOS file name"},
      {"base ZV\nfile a.txt as zv.exe\n", ""},
  };
  // Every diskette size by name, and the default, is a whole number of blocks.
  EXPECT_EQ(Manifest{}.VolumeSize % 1024, 0u);
  for (const char* size : {"1.44M", "1.2M", "720K", "360K"}) {
    Manifest v;
    std::string err;
    ASSERT_TRUE(ParseManifest(std::string("base ZV\nvolume ") + size + "\n", "/src", &v, &err)) << err;
    EXPECT_EQ(v.VolumeSize % 1024, 0u) << size;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Manifest m;
    std::string err;
    // The error text must stay empty after a good parse; after a bad one, only its beginning is
    // compared, so the advice at the end of a message can change freely.
    const bool ok = ParseManifest(c.text, "/src", &m, &err);
    EXPECT_EQ(ok, c.error.empty());
    if (c.error.empty()) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(err.substr(0, c.error.size()), c.error) << err;
    }
  }
  Manifest m;
  std::string err;
  // The folder "/src" is put before the relative path, and the stamp set earlier reaches the file
  // line below it.
  ASSERT_TRUE(ParseManifest("base P1\nvolume 360K\nend quit\nstamp 1993-04-01 12:30\ndir PFONTS\n"
                            "file f/a.if3 as A.IF3 method reduced2 item \"Roman\" size 99\n",
                            "/src", &m, &err))
      << err;
  EXPECT_EQ(m.Base, "P1");
  EXPECT_EQ(m.VolumeSize, 362496u);
  EXPECT_TRUE(m.EndWithQuit);
  // Only dir and file make items here; base, volume, end and stamp set fields or defaults.
  ASSERT_EQ(m.Items.size(), 2u);
  const ManifestItem& f = m.Items[1];
  EXPECT_EQ(f.HostPath, "/src/f/a.if3");
  EXPECT_EQ(f.Text, "A.IF3");
  // reduced2 is ZIP method 3, one more than its factor.
  EXPECT_EQ(f.Method, 3);
  // No tag was given, so it comes from the directory in force.
  EXPECT_EQ(f.Catalog.Tag, "PFONTS");
  EXPECT_EQ(f.Catalog.Size, 99);
  EXPECT_EQ(f.Date, (13 << 9) | (4 << 5) | 1);
  EXPECT_EQ(f.Time, (12 << 11) | (30 << 5));
}

// ---- The tool ----

struct Tool {
  int rc;
  std::string out;
};
// Runs the program through the shell, so callers must quote the paths in args. Both output streams
// are collected in one file, which lets the tests look for messages without caring where they
// went.
Tool Zvpack(const std::string& args) {
  const std::string file = ::testing::TempDir() + "zvpack_out_" + std::to_string(::getpid());
  const int status = std::system(("timeout 60 " ZV_BIN_DIR "/zvpack " + args + " > '" + file + "' 2>&1").c_str());
  const auto out = ReadAll(file);
  std::remove(file.c_str());
  // A shell that did not exit normally gives -1, which no expected code in these tests equals.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(out.begin(), out.end())};
}

TEST(Zvpack, HelpForEveryCommand) {
  for (const char* cmd : {"", "build ", "list ", "test ", "extract ", "member "}) {
    SCOPED_TRACE(cmd);
    const Tool t = Zvpack(std::string(cmd) + "--help");
    EXPECT_EQ(t.rc, 0);
    EXPECT_NE(t.out.find("usage: zvpack"), std::string::npos);
  }
  // An unknown command gives 2, which tells wrong usage from the 1 of a run that failed.
  EXPECT_EQ(Zvpack("frobnicate").rc, 2);
}

TEST(Zvpack, BuildsTestsAndExtractsAMultiVolumeSet) {
  const std::string dir = TempDir("build");
  const auto text = Text(200000), bin = Binary(300000), run = Repeat(40000, 0x90);
  ::mkdir((dir + "/src").c_str(), 0777);
  WriteAll(dir + "/src/text.txt", text);
  WriteAll(dir + "/src/prog.exe", bin);
  WriteAll(dir + "/src/runs.dat", run);
  std::vector<uint8_t> trailer(100);
  // Each byte holds its own index, so a trailer taken from the wrong place shows up in the
  // comparison.
  for (size_t i = 0; i < trailer.size(); ++i) trailer[i] = static_cast<uint8_t>(i);
  WriteAll(dir + "/trailer.bin", trailer);
  WriteText(dir + "/src/set.txt",
            "base P1\nvolume 20480\nstamp 1993-04-01 12:30\n"
            "dir PFONTS\n"
            "file text.txt method shrunk item \"Text\"\n"
            "file prog.exe as ZVSETUP.EXE item \"Program\" tag ZELVANE\n"
            "patch\n"
            "askdir #6\\SUB\n"
            "file runs.dat method reduced1 item \"Runs\"\n");
  // The source paths in the manifest are relative to the folder of set.txt, not to the folder the
  // test runs in.
  Tool t = Zvpack("build '" + dir + "/src/set.txt' -o '" + dir + "'");
  ASSERT_EQ(t.rc, 0) << t.out;
  EXPECT_EQ(ReadAll(dir + "/P1.001").size(), 20480u);
  EXPECT_EQ(ReadAll(dir + "/P1.002").size(), 20480u);
  // Three files, each with an item, give a count and three entries of 124 bytes: 374 bytes.
  EXPECT_EQ(ReadAll(dir + "/P1.LOG").size(), 2u + 3 * 124);

  t = Zvpack("test '" + dir + "/P1'");
  EXPECT_EQ(t.rc, 0) << t.out;
  EXPECT_NE(t.out.find("3 members, 0 failing"), std::string::npos) << t.out;
  // A set can be named by its base, as above, or by its first volume, as here.
  t = Zvpack("list '" + dir + "/P1.001'");
  EXPECT_EQ(t.rc, 0) << t.out;
  EXPECT_NE(t.out.find("TEXT.TXT     shrunk"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("1993-04-01 12:30:00"), std::string::npos) << t.out;

  t = Zvpack("extract '" + dir + "/P1' '" + dir + "/out' --trailer '" + dir + "/trailer.bin'");
  ASSERT_EQ(t.rc, 0) << t.out;
  EXPECT_TRUE(ReadAll(dir + "/out/PFONTS/TEXT.TXT") == text);
  auto prog = ReadAll(dir + "/out/PFONTS/ZVSETUP.EXE");
  // The patch record follows ZVSETUP.EXE in the set, and with --trailer that file gets the last 74
  // bytes of the given one, here the values 26 to 99, after its own data.
  ASSERT_EQ(prog.size(), bin.size() + 74);
  EXPECT_TRUE(std::equal(bin.begin(), bin.end(), prog.begin()));
  EXPECT_TRUE(std::equal(trailer.end() - 74, trailer.end(), prog.begin() + static_cast<std::ptrdiff_t>(bin.size())));
  // The backslash in "#6\SUB" becomes a level of folders on the host.
  EXPECT_TRUE(ReadAll(dir + "/out/#6/SUB/RUNS.DAT") == run);

  // A damaged member is found by test.
  auto v2 = ReadAll(dir + "/P1.001");
  // Byte 200 is past the directory record and the header of TEXT.TXT, so the changed bit is in
  // packed data and the set can still be walked.
  v2[200] ^= 0x40;
  WriteAll(dir + "/P1.001", v2);
  t = Zvpack("test '" + dir + "/P1'");
  EXPECT_EQ(t.rc, 1) << t.out;
}

TEST(Zvpack, TestSaysWhatTheRestoreWouldNotReach) {
  const std::string dir = TempDir("unreached");
  const std::vector<uint8_t> data = Text(3000);
  std::vector<uint8_t> one = RawMember("ONE.TXT", 0, std::vector<uint8_t>(1024 - 38, 'x'), 986, 0);
  // The name has seven characters, so the record takes 31 + 7 = 38 bytes beside its 986 of data
  // and fills the volume exactly.
  ASSERT_EQ(one.size(), 1024u);
  std::vector<uint8_t> two = RawMember("TWO.TXT", 0, data, 3000, Crc32(data.data(), data.size()));
  two.resize(4096, 0x1A);
  WriteAll(dir + "/U.001", one);
  WriteAll(dir + "/U.002", two);
  Tool t = Zvpack("test '" + dir + "/U'");
  EXPECT_EQ(t.rc, 1) << t.out;
  EXPECT_NE(t.out.find("the restore stops in volume 1; it never reads volume 2"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("members it never reaches: TWO.TXT"), std::string::npos) << t.out;
  // Extraction keeps to what the restore would do: it stops after volume 1, returns 1 and does not
  // write TWO.TXT.
  t = Zvpack("extract '" + dir + "/U' '" + dir + "/out'");
  EXPECT_EQ(t.rc, 1) << t.out;
  struct stat st {};
  EXPECT_NE(::stat((dir + "/out/TWO.TXT").c_str(), &st), 0);

  // A 1 KB set whose reduced member claims 4,294,967,295 bytes: nothing of that size is held.
  const std::vector<uint8_t> small = ReduceData(data.data(), 200, 2);
  std::vector<uint8_t> big = RawMember("BIG.DAT", 3, small, 0xFFFFFFFFu, 0);
  big.resize(1024, 0x1A);
  WriteAll(dir + "/B.001", big);
  t = Zvpack("test '" + dir + "/B'");
  EXPECT_EQ(t.rc, 1) << t.out;
  EXPECT_NE(t.out.find("FAILS: Backup format error"), std::string::npos) << t.out;
  t = Zvpack("extract '" + dir + "/B' '" + dir + "/big'");
  EXPECT_EQ(t.rc, 1) << t.out;
  EXPECT_NE(t.out.find("the restore would stop: Backup format error"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("/big/BIG.DAT  (Backup format error)"), std::string::npos) << t.out;
  // The file left behind holds no more than the packed data can give: its 200 bytes and one last
  // copy.
  EXPECT_LE(ReadAll(dir + "/big/BIG.DAT").size(), 200u + 385u);
}

TEST(Zvpack, ClearErrors) {
  const std::string dir = TempDir("errors");
  // This manifest parses, so the fault is found while the set is built. The item has kept its line
  // number for that, and the path shown is the joined one.
  WriteText(dir + "/bad.txt", "base ZV\ndir WP\nfile missing.txt\n");
  Tool t = Zvpack("build '" + dir + "/bad.txt' -o '" + dir + "'");
  EXPECT_EQ(t.rc, 1);
  EXPECT_NE(t.out.find("line 3: cannot read " + dir + "/missing.txt: No such file"), std::string::npos) << t.out;

  WriteText(dir + "/syntax.txt", "base ZV\nvolume 12\n");
  t = Zvpack("build '" + dir + "/syntax.txt'");
  EXPECT_EQ(t.rc, 1);
  EXPECT_NE(t.out.find("syntax.txt:2: volume wants"), std::string::npos) << t.out;

  // A disk that fills up: writes beyond a small file-size limit fail.
  WriteAll(dir + "/noise.bin", Random(200000, 4));
  // Ignoring XFSZ matters: otherwise the signal would kill the program at the limit, while now the
  // write returns an error it can report. The ignored state survives exec. Random data does not
  // pack, so the output is sure to pass the limit.
  const int rc = std::system(("sh -c 'ulimit -f 64; trap \"\" XFSZ; exec timeout 60 " ZV_BIN_DIR
                              "/zvpack member \"" + dir + "/noise.bin\" \"" + dir + "/noise.cmp\"' > '" + dir +
                              "/log' 2>&1").c_str());
  EXPECT_NE(rc, 0);
  const auto log = ReadAll(dir + "/log");
  EXPECT_NE(std::string(log.begin(), log.end()).find("cannot write " + dir + "/noise.cmp"), std::string::npos);
  struct stat st {};
  EXPECT_NE(::stat((dir + "/noise.cmp").c_str(), &st), 0);  // no half-written file is left

  t = Zvpack("test '" + dir + "/NOSET'");
  EXPECT_EQ(t.rc, 1);
  EXPECT_NE(t.out.find("no volume"), std::string::npos) << t.out;
}

TEST(Zvpack, ExtractWritesNothingOutsideItsFolder) {
  const std::string dir = TempDir("escape");
  BackupStream s;
  // The members hold one byte each, so all the records fit the single volume of 1024 bytes that is
  // written below.
  const std::vector<uint8_t> data{'x'};
  const PackedMember pm = PackMember(data.data(), 1, 0);
  AddDirectory(s, false, "..\\..\\ESCAPE");
  AddMember(s, "EVIL.TXT", pm, Crc32(data.data(), 1), 1, 0, 0x21);
  // The good member comes after the names that must be refused, which shows that extraction goes
  // on past them. From "C:\OK" only the folder OK is expected.
  AddDirectory(s, false, "C:\\OK");
  AddMember(s, "..", pm, Crc32(data.data(), 1), 1, 0, 0x21);
  AddMember(s, "GOOD.TXT", pm, Crc32(data.data(), 1), 1, 0, 0x21);
  AddMember(s, "\x1B]2;X\x07", pm, Crc32(data.data(), 1), 1, 0, 0x21);  // a name that retitles a terminal
  std::vector<std::vector<uint8_t>> vols;
  std::string err;
  ASSERT_TRUE(CutVolumes(s, 1024, false, &vols, &err)) << err;
  WriteAll(dir + "/E.001", vols[0]);
  ::mkdir((dir + "/x").c_str(), 0777);
  ::mkdir((dir + "/x/y").c_str(), 0777);
  // The output folder is three levels down, so two steps up from it would land in x, and one more
  // in dir. Both places are checked and both are inside the test's own folder.
  const Tool t = Zvpack("extract '" + dir + "/E' '" + dir + "/x/y/out'");
  // Refusing some names makes the exit code 1, although GOOD.TXT is written.
  EXPECT_EQ(t.rc, 1);
  struct stat st {};
  EXPECT_NE(::stat((dir + "/x/ESCAPE").c_str(), &st), 0);
  EXPECT_NE(::stat((dir + "/ESCAPE").c_str(), &st), 0);
  EXPECT_EQ(ReadAll(dir + "/x/y/out/OK/GOOD.TXT"), data);
  // Names from the set reach the terminal with their control bytes shown, not sent.
  EXPECT_EQ(t.out.find('\x1B'), std::string::npos) << t.out;
  // Each control byte appears as a backslash, an x and two hex digits, while the printable part of
  // the name stays as it is.
  EXPECT_NE(t.out.find("/OK/\\x1B]2;X\\x07"), std::string::npos) << t.out;
}

}  // namespace
}  // namespace zv::author
