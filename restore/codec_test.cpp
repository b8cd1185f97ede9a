// The member decoders against the conformance corpus and against small hand-made streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "restore/codec.h"
#include "tests/support/streams.h"

namespace zv {
namespace {

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Least significant bit first, as the decoders read.
struct Bits {
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int n = 0;
  Bits& Put(uint32_t v, int width) {
    for (int i = 0; i < width; ++i) {
      acc |= ((v >> i) & 1u) << n;
      if (++n == 8) {
        out.push_back(static_cast<uint8_t>(acc));
        acc = 0;
        n = 0;
      }
    }
    return *this;
  }
  std::vector<uint8_t> Done() {
    if (n > 0) out.push_back(static_cast<uint8_t>(acc));
    n = 0;
    acc = 0;
    return out;
  }
};

// Shrunk data from 9-bit codes and escapes given as a list (-1 after 256 means "sub-code next").
std::vector<uint8_t> Codes(std::initializer_list<int> codes, int width = 9) {
  Bits b;
  for (int c : codes) b.Put(static_cast<uint32_t>(c), width);
  return b.Done();
}

// Both shrink decoders, with and without the string cache, must agree on everything.
MemoryDecode Unshrunk(const std::vector<uint8_t>& d, bool plain) {
  return DecodeMember(1, d.data(), d.size(), 0, plain);
}

// Reduced data whose follower sets are all empty: 256 six-bit zero counts are 192 zero bytes.
std::vector<uint8_t> PlainReduced(const std::vector<uint8_t>& expanderInput) {
  std::vector<uint8_t> d(192, 0);
  d.insert(d.end(), expanderInput.begin(), expanderInput.end());
  return d;
}

// A member's bytes through Next() alone, and the same bytes as a run source whose runs end at
// random places up to maxRun long, each run in a heap buffer of its own size, so that a read past
// its end shows under the sanitizers.
struct ByteSource {
  const std::vector<uint8_t>& d;
  size_t taken = 0;
  int Next() { return taken < d.size() ? d[taken++] : -1; }
};
struct Runs {
  const uint8_t* cur = nullptr;
  const uint8_t* lim = nullptr;
  const std::vector<uint8_t>& d;
  size_t maxRun;
  uint32_t seed;
  size_t pos = 0;
  std::unique_ptr<uint8_t[]> buf;
  int Next() { return cur != lim ? *cur++ : Slow(); }
  int Slow() {
    if (pos == d.size()) return -1;
    seed = seed * 1103515245u + 12345u;
    const size_t n = std::min<size_t>(d.size() - pos, 1 + (seed >> 8) % maxRun);
    buf = std::make_unique<uint8_t[]>(n);
    std::memcpy(buf.get(), d.data() + pos, n);
    pos += n;
    cur = buf.get();
    lim = cur + n;
    return *cur++;
  }
  size_t Taken() const { return pos - static_cast<size_t>(lim - cur); }
};
struct Keep {
  std::vector<uint8_t> v;
  void Put(uint8_t b) { v.push_back(b); }
  void PutRun(const uint8_t* p, size_t n) { v.insert(v.end(), p, p + n); }
};
constexpr size_t RunLimits[] = {1, 7, 8, 9, 61, 1024, size_t{1} << 20};

// Every path of the block update (the folds only where the processor has them) against the byte
// table, over lengths around the folds' 16-, 64- and 256-byte steps and at odd addresses.
TEST(Crc32, StandardCheckValueAndBlockUpdatesAgreeWithByteUpdate) {
  const auto nine = Bytes("123456789");
  EXPECT_EQ(Crc32(nine.data(), nine.size()), 0xCBF43926u);
  EXPECT_EQ(Crc32(nullptr, 0), 0u);
  std::vector<uint8_t> data(70000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + (i >> 3));
  for (size_t len : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 79u, 80u, 127u, 128u, 129u, 255u,
                     256u, 257u, 271u, 319u, 320u, 335u, 511u, 512u, 577u, 999u, 4096u, 32768u, 69990u}) {
    for (size_t off : {0u, 1u, 3u, 7u}) {
      uint32_t reg = 0x12345678u;
      for (size_t i = 0; i < len; ++i) reg = Crc32Byte(reg, data[off + i]);
      EXPECT_EQ(Crc32Update(0x12345678u, data.data() + off, len), reg) << len << " at " << off;
      EXPECT_EQ(crc32::SliceBy8(0x12345678u, data.data() + off, len), reg) << len << " at " << off;
      EXPECT_EQ(crc32::Narrow(0x12345678u, data.data() + off, len), reg) << len << " at " << off;
    }
  }
}

TEST(Corpus, EveryVectorDecodesToItsOutput) {
  const std::string dir = std::string(ZV_TEST_DATA) + "/vectors/";
  std::ifstream index(dir + "index.tsv");
  ASSERT_TRUE(index.good());
  std::string line;
  std::getline(index, line);
  int count = 0;
  while (std::getline(index, line)) {
    std::istringstream row(line);
    std::string name, crc;
    int method = 0;
    size_t csize = 0, usize = 0;
    row >> name >> method >> csize >> usize >> crc;
    SCOPED_TRACE(name);
    const auto cmp = ReadAll(dir + name + ".cmp");
    const auto out = ReadAll(dir + name + ".out");
    ASSERT_EQ(cmp.size(), csize);
    ASSERT_EQ(out.size(), usize);
    for (bool plain : {false, true}) {
      if (plain && method != 1) continue;
      const MemoryDecode r =
          DecodeMember(method, cmp.data(), cmp.size(), static_cast<uint32_t>(usize), plain);
      EXPECT_EQ(r.Result, DecodeResult::Ok);
      EXPECT_TRUE(r.Data == out);
      EXPECT_LE(r.Consumed, cmp.size());
      EXPECT_EQ(r.Crc, std::stoul(crc, nullptr, 16));
    }
    ++count;
  }
  EXPECT_EQ(count, 31);
}

// The bit reader takes a byte only when the current one is used up, and then at once.
TEST(BitReader, LooksAheadOneByteAndKeepsTheLastBits) {
  struct Counting {
    std::vector<uint8_t> d;
    size_t taken = 0;
    int Next() { return taken < d.size() ? d[taken++] : -1; }
  };
  Counting src{{0xA5, 0x3C}};
  BitReader<Counting> br(src);
  EXPECT_EQ(br.GetBits(4), 0x5);
  EXPECT_EQ(src.taken, 1u);
  EXPECT_EQ(br.GetBits(4), 0xA);
  EXPECT_EQ(src.taken, 2u);  // the look-ahead load
  EXPECT_EQ(br.GetBits(8), 0x3C);  // the last byte's bits still come out
  EXPECT_EQ(br.GetBits(1), -1);
  EXPECT_EQ(br.GetBits(1), -1);

  Counting two{{0xFF, 0x01}};
  BitReader<Counting> b2(two);
  EXPECT_EQ(b2.GetBits(9), 0x1FF);
  EXPECT_EQ(b2.GetBits(8), -1);  // only 7 bits are left: they are lost
  EXPECT_EQ(two.taken, 2u);

  Counting none{{}};
  BitReader<Counting> b3(none);
  EXPECT_EQ(b3.GetBits(9), -1);
}

TEST(Unshrink, SmallStreams) {
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    std::string out;
  };
  const Case cases[] = {
      {"empty", {}, ""},
      {"one code", Codes({'A'}), "A"},
      {"KwKwK: the code being defined", Codes({'A', 257}), "AAA"},
      {"a defined code", Codes({'A', 'B', 257}), "ABAB"},
      // 8 codes of 9 bits fill 9 bytes exactly: the last code still counts.
      {"data ends right after a code", Codes({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}), "abcdefgh"},
      // After a partial clear, the lowest freed code (258) is defined first; 257 kept its string.
      {"partial clear hands out the lowest freed code",
       Codes({'A', 'B', 257, 'A', 256, 2, 'B', 258, 257}), "ABABABABAB"},
  };
  for (const Case& c : cases) {
    for (bool plain : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (plain ? ", plain" : ", cached"));
      const MemoryDecode r = Unshrunk(c.data, plain);
      EXPECT_EQ(r.Result, DecodeResult::Ok);
      EXPECT_EQ(std::string(r.Data.begin(), r.Data.end()), c.out);
      EXPECT_EQ(r.Consumed, c.data.size());
    }
  }
}

TEST(Unshrink, EscapesRaiseTheCodeSize) {
  // 256,1 twice at 9 then 10 bits, then codes of 11 bits.
  Bits b;
  b.Put('X', 9).Put(256, 9).Put(1, 9).Put(256, 10).Put(1, 10).Put('Y', 11).Put(257, 11);
  const auto d = b.Done();
  for (bool plain : {false, true}) {
    const MemoryDecode r = Unshrunk(d, plain);
    EXPECT_EQ(r.Result, DecodeResult::Ok);
    EXPECT_EQ(std::string(r.Data.begin(), r.Data.end()), "XYXY");
  }
}

TEST(Unshrink, RejectsStreamsOutsideTheFormat) {
  Bits tooWide;
  tooWide.Put('A', 9);
  for (int size = 9; size <= 13; ++size) tooWide.Put(256, size).Put(1, size);  // 9 -> 14
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    DecodeResult result;
  };
  const Case cases[] = {
      {"escape with sub-code 3", Codes({'A', 256, 3}), DecodeResult::FormatError},
      {"escape with sub-code 0", Codes({'A', 256, 0, 'B'}), DecodeResult::FormatError},
      {"escape at the end of the data", Codes({'A', 256}), DecodeResult::FormatError},
      {"code size beyond 13 bits", tooWide.Done(), DecodeResult::FormatError},
      // 257 is defined on the first code 300, which was never defined.
      {"chain reaches an undefined code", Codes({300, 'A', 257}), DecodeResult::FormatError},
      // The clear frees 257, then 257 is defined with itself as prefix: an endless string.
      {"string deeper than the stack", Codes({'A', 'B', 257, 256, 2, 'A', 257}),
       DecodeResult::OutOfMemory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MemoryDecode cached = Unshrunk(c.data, false), plain = Unshrunk(c.data, true);
    EXPECT_EQ(cached.Result, c.result);
    EXPECT_EQ(plain.Result, c.result);
    EXPECT_EQ(cached.Data, plain.Data);  // the same bytes out before the failure
  }
}

// A string copied from far back in the string cache's history, where its old copy and the place
// it goes to overlap in the ring.
TEST(Unshrink, CachedStringFromFarBack) {
  const test_streams::Member m = test_streams::CachedStringOverlap();
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain" : "cached");
    const MemoryDecode r = Unshrunk(m.Data, plain);
    EXPECT_EQ(r.Result, DecodeResult::Ok);
    EXPECT_TRUE(r.Data == m.Out) << r.Data.size() << " bytes, want " << m.Out.size();
  }
}

// Shrunk data from a run source is read in place: wherever its runs end, both shrink decoders
// must give the bytes, the result and the bytes taken of the bit reader over Next() alone.
TEST(Unshrink, RunSourceAgreesWithByteSource) {
  static_assert(RunSource<Runs> && !RunSource<ByteSource>);
  struct Blocks {
    std::unique_ptr<uint64_t[]> code{new uint64_t[CodeTableBytes / 8]};
    std::unique_ptr<uint64_t[]> free{new uint64_t[FreeCodesBytes / 8 + 1]};
    std::unique_ptr<uint64_t[]> stack{new uint64_t[DecodeStackBytes / 8]};
    std::unique_ptr<uint64_t[]> cache{new uint64_t[StringCacheBytes / 8]};
    std::unique_ptr<uint64_t[]> history{new uint64_t[ShrinkHistoryBytes / 8]};
  };
  static Blocks blocks;
  const ShrinkTables plain{blocks.code.get(), blocks.free.get(), blocks.stack.get()};
  const ShrinkTables cached{blocks.code.get(), blocks.free.get(), blocks.stack.get(), blocks.cache.get(),
                            blocks.history.get()};

  struct Input {
    std::string what;
    std::vector<uint8_t> data;
  };
  std::vector<Input> inputs;
  const std::string dir = std::string(ZV_TEST_DATA) + "/vectors/";
  for (const char* name : {"s01_text_small", "s02_codesize_13", "s03_kwkwk_runs", "s04_clear_when_full",
                           "s05_clear_every_97", "s06_freeze_when_full", "s08_one_byte"}) {
    const auto cmp = ReadAll(dir + name + ".cmp");
    ASSERT_FALSE(cmp.empty()) << name;
    inputs.push_back({name, cmp});
    for (size_t keep : {cmp.size() * 2 / 3, cmp.size() - 1})  // ends inside a code, or in the last one
      inputs.push_back({std::string(name) + " cut to " + std::to_string(keep),
                        {cmp.begin(), cmp.begin() + static_cast<std::ptrdiff_t>(keep)}});
  }
  uint32_t r = 11;
  auto next = [&r] { return (r = r * 69069u + 1u) >> 16; };
  for (int k = 0; k < 6; ++k) {  // codes of every size with escapes; the noisy ones fail somewhere
    Bits b;
    int size = 9;
    b.Put(next() % 256, 9);
    for (int i = 0; i < 200 + 300 * k; ++i) {
      const uint32_t x = next();
      if (x % 97 == 0 && size < 13) {
        b.Put(256, size).Put(1, size);
        ++size;
      } else if (x % 89 == 0) {
        b.Put(256, size).Put(2, size);
      } else {
        b.Put(k % 2 == 0 ? x % 256 : x % (1u << size), size);
      }
    }
    inputs.push_back({"codes " + std::to_string(k), b.Done()});
  }

  for (const Input& in : inputs) {
    ByteSource bs{in.data};
    Keep want;
    const DecodeResult wantResult = UnshrinkPlain(bs, want, plain);
    for (const bool withCache : {false, true}) {
      for (size_t maxRun : RunLimits) {
        SCOPED_TRACE(in.what + (withCache ? ", cached" : ", plain") + ", runs up to " + std::to_string(maxRun));
        Runs rs{nullptr, nullptr, in.data, maxRun, static_cast<uint32_t>(maxRun), 0, nullptr};
        Keep got;
        EXPECT_EQ(Unshrink(rs, got, withCache ? cached : plain), wantResult);
        EXPECT_EQ(rs.Taken(), bs.taken);
        EXPECT_TRUE(got.v == want.v);
      }
    }
  }
}

TEST(Unreduce, ExpanderCases) {
  struct Case {
    const char* what;
    int factor;
    std::vector<uint8_t> in;  // expander input bytes
    uint32_t size;
    std::vector<uint8_t> out;
  };
  const std::vector<uint8_t> sixA(6, 'A');
  std::vector<uint8_t> longRun(141, 'Z');
  const Case cases[] = {
      {"plain bytes", 1, {'a', 'b', 'c'}, 3, {'a', 'b', 'c'}},
      {"90h 00h is a single 90h", 2, {'x', 0x90, 0x00, 'y'}, 3, {'x', 0x90, 'y'}},
      {"overlapping copy reads its own bytes", 1, {'A', 0x90, 0x02, 0x00}, 6, sixA},
      {"long copy with the extra length byte", 1, {'Z', 0x90, 0x7F, 10, 0x00}, 141, longRun},
      // f = 4: distance 4096 starts at the write position, the oldest (still zero) byte.
      {"distance 4096 reads the zero-filled window", 4, {'A', 'B', 'C', 0x90, 0xF0, 0xFF}, 6,
       {'A', 'B', 'C', 0, 0, 0}},
      {"size 0 produces nothing", 3, {'q'}, 0, {}},
      {"data that ends early goes on as FFh", 2, {'k'}, 4, {'k', 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto d = PlainReduced(c.in);
    const MemoryDecode r = DecodeMember(c.factor + 1, d.data(), d.size(), c.size);
    EXPECT_EQ(r.Result, DecodeResult::Ok);
    EXPECT_EQ(r.Data, c.out);
  }
}

TEST(Unreduce, FollowerSetsAndTheirLimits) {
  // Sets 255..1 empty, set 0 = {'p', 'q', 'r'} (B = 2). Then: follower 1 ('q'), a plain 'z'.
  auto sets = [](Bits& b) {
    for (int x = 255; x >= 1; --x) b.Put(0, 6);
    b.Put(3, 6).Put('p', 8).Put('q', 8).Put('r', 8);
  };
  Bits good;
  sets(good);
  good.Put(0, 1).Put(1, 2);       // last = 0: follower 1 of set 0
  good.Put('z', 8);               // last = 'q': its set is empty, 8 plain bits
  auto d = good.Done();
  MemoryDecode r = DecodeMember(3, d.data(), d.size(), 2);
  EXPECT_EQ(r.Result, DecodeResult::Ok);
  EXPECT_EQ(std::string(r.Data.begin(), r.Data.end()), "qz");

  Bits outside;
  sets(outside);
  outside.Put(0, 1).Put(3, 2);  // index 3 of a set of 3
  d = outside.Done();
  EXPECT_EQ(DecodeMember(3, d.data(), d.size(), 2).Result, DecodeResult::FormatError);

  Bits tooMany;
  tooMany.Put(33, 6);
  d = tooMany.Done();
  d.resize(64, 0);
  EXPECT_EQ(DecodeMember(2, d.data(), d.size(), 1).Result, DecodeResult::FormatError);
}

// The unreducer's own reader keeps GetBits' rules: the same values, the same -1s and the same
// bytes taken as the bit reader, call by call, for every width and through the end of the data.
TEST(Unreduce, ReaderAgreesWithBitReader) {
  struct Counting {
    std::vector<uint8_t> d;
    size_t taken = 0;
    int Next() { return taken < d.size() ? d[taken++] : -1; }
  };
  uint32_t r = 99;
  auto next = [&r] { return (r = r * 69069u + 1u) >> 20; };
  for (size_t len : {size_t{0}, size_t{1}, size_t{2}, size_t{5}, size_t{40}}) {
    for (int round = 0; round < 20; ++round) {
      Counting a{{}}, b{{}};
      for (size_t i = 0; i < len; ++i) a.d.push_back(static_cast<uint8_t>(next()));
      b.d = a.d;
      BitReader<Counting> want(a);
      reduce::Reader<Counting> got{b};
      for (int call = 0; call < 60; ++call) {
        const int n = 1 + static_cast<int>(next() % 16);
        SCOPED_TRACE(std::to_string(len) + " bytes, call " + std::to_string(call) + ", " + std::to_string(n) + " bits");
        ASSERT_EQ(got.GetBits(n), want.GetBits(n));
        ASSERT_EQ(b.taken, a.taken);
      }
    }
  }
}

// A run source is read in place: wherever its runs end, the unreducer must give the same bytes,
// the same result and take the same bytes as through Next() alone. Each run sits in a buffer of
// its own size, so that a read past its end shows under the sanitizers.
TEST(Unreduce, RunSourceAgreesWithByteSource) {
  static_assert(RunSource<Runs> && !RunSource<ByteSource>);
  alignas(8) static uint8_t sets[FollowerSetsBytes];
  alignas(8) static uint8_t win[HistoryWindowBytes];
  alignas(8) static uint8_t fast[FastSetsBytes];
  const ReduceTables t{sets, win};
  const ReduceTables tf{sets, win, false, fast};

  struct Input {
    std::string what;
    int factor;
    std::vector<uint8_t> data;
    uint32_t size;
  };
  std::vector<Input> inputs;
  const std::string dir = std::string(ZV_TEST_DATA) + "/vectors/";
  for (const char* name : {"r11_text", "r24_binary", "r33_runs_overlap", "r42_dle", "r45_no_followers", "r46_prehistory"}) {
    const auto cmp = ReadAll(dir + name + ".cmp");
    const uint32_t usize = static_cast<uint32_t>(ReadAll(dir + name + ".out").size());
    const int factor = name[1] - '0';
    inputs.push_back({name, factor, cmp, usize});
    // Ends early (the rest goes on as FFh bytes), and a size short of the data (surplus left).
    inputs.push_back({std::string(name) + " cut", factor, {cmp.begin(), cmp.begin() + static_cast<std::ptrdiff_t>(cmp.size() * 2 / 3)}, usize});
    inputs.push_back({std::string(name) + " short size", factor, cmp, usize / 3 + 1});
  }
  uint32_t r = 7;
  // Copies from as far back as the factor reaches, each right after a short copy whose wide
  // steps may run past its end: bytes that a far copy still reads must not be run over.
  for (int factor : {3, 4}) {
    auto next = [&r] { return (r = r * 69069u + 1u) >> 24; };
    std::vector<uint8_t> in(192, 0);  // every follower set empty (as PlainReduced has it)
    uint32_t size = 0;
    for (int i = 0; i < 4200; ++i, ++size) in.push_back(static_cast<uint8_t>(next() % 0x90));
    const unsigned reach = 256u << factor, lmask = 0x7Fu >> (factor - 1);
    for (int k = 0; k < 300; ++k) {
      for (unsigned dist : {16 + next() % 64, reach - next() % 24}) {
        const unsigned len = 1 + next() % (lmask - 1);  // V (not 0, not L(f)): the copy is V + 3 long
        in.push_back(reduce::Dle);
        in.push_back(static_cast<uint8_t>(((dist - 1) >> 8) << (8 - factor) | len));
        in.push_back(static_cast<uint8_t>((dist - 1) & 0xFF));
        size += len + 3;
      }
    }
    inputs.push_back({"far copies, factor " + std::to_string(factor), factor, in, size});
  }
  for (int k = 0; k < 8; ++k) {  // noise: bad follower indices, copies of every kind
    auto next = [&r] { return (r = r * 69069u + 1u) >> 24; };
    Bits b;
    for (int x = 255; x >= 0; --x) {  // sets of every size, many not a power of two
      const uint32_t count = x % 3 == 0 ? 0 : next() % 33;
      b.Put(count, 6);
      for (uint32_t i = 0; i < count; ++i) b.Put(next(), 8);
    }
    for (int i = 0; i < 300 + 400 * k; ++i) b.Put(next(), 8);
    inputs.push_back({"noise " + std::to_string(k), 1 + k % 4, b.Done(), 5000});
  }

  for (const Input& in : inputs) {
    ByteSource bs{in.data};
    Keep want;
    const DecodeResult wantResult = Unreduce(bs, want, in.factor, in.size, t);
    for (size_t maxRun : RunLimits) {
      SCOPED_TRACE(in.what + ", runs up to " + std::to_string(maxRun));
      for (const ReduceTables* tables : {&tf, &t}) {  // in place, and through Next() without the fast table
        Runs rs{nullptr, nullptr, in.data, maxRun, static_cast<uint32_t>(maxRun), 0, nullptr};
        Keep got;
        EXPECT_EQ(Unreduce(rs, got, in.factor, in.size, *tables), wantResult);
        EXPECT_EQ(rs.Taken(), bs.taken);
        EXPECT_TRUE(got.v == want.v);
      }
    }
  }
}

TEST(DecodeMember, StoredAndUnknownMethods) {
  const auto d = Bytes("stored bytes");
  MemoryDecode r = DecodeMember(0, d.data(), d.size(), 12);
  EXPECT_EQ(r.Data, d);
  EXPECT_EQ(r.Crc, Crc32(d.data(), d.size()));
  EXPECT_EQ(DecodeMember(6, d.data(), d.size(), 12).Result, DecodeResult::FormatError);
}

}  // namespace
}  // namespace zv
