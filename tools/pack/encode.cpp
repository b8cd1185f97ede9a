// The shrink and reduce encoders. The shrink encoder keeps a copy of the decoder's own table and
// runs the decoder's table rules on it, so both sides define the same codes at the same time.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "restore/codec.h"
#include "tools/pack/author.h"

namespace zv::author {
namespace {

struct BitWriter {
  std::vector<uint8_t>& out;
  uint64_t acc = 0;
  int count = 0;
  void Put(uint32_t value, int bits) {
    acc |= static_cast<uint64_t>(value) << count;
    count += bits;
    while (count >= 8) {
      out.push_back(static_cast<uint8_t>(acc));
      acc >>= 8;
      count -= 8;
    }
  }
  void Flush() {
    if (count > 0) out.push_back(static_cast<uint8_t>(acc));
    acc = 0;
    count = 0;
  }
};

// ---- Shrink ----

struct ShrinkModel {
  // The decoder's table, driven by the decoder's own upkeep.
  std::unique_ptr<uint64_t[]> code{new uint64_t[CodeTableBytes / 8]};
  std::unique_ptr<uint64_t[]> freeList{new uint64_t[FreeCodesBytes / 8 + 1]};
  std::unique_ptr<uint64_t[]> stack{new uint64_t[DecodeStackBytes / 8]};
  shrink::View v{};
  uint16_t nextFree = 0;
  // Codes that the encoder may match: the decoder holds the same string under them.
  std::vector<uint8_t> usable = std::vector<uint8_t>(8192, 0);
  // (prefix << 8 | byte) -> code, for usable codes only.
  std::vector<uint16_t> child = std::vector<uint16_t>(8192u * 256u, 0);

  ShrinkModel() {
    v = shrink::Bind(ShrinkTables{code.get(), freeList.get(), stack.get()});
    shrink::Reset(v, &nextFree);
  }
  bool Full() const { return nextFree > shrink::MaxCode; }
  uint16_t Define(uint16_t prefix, uint8_t byte) {
    const uint16_t n = v.free[nextFree - shrink::FirstFree];
    ++nextFree;
    v.prefix[n] = prefix;
    v.marks[prefix] = 1;
    v.suffix[n] = byte;
    // After a clear the prefix may be a freed code (or even n itself): the decoder still defines
    // n on top of it, but its string is not ours, so it is never used in a match.
    if (n != prefix && (prefix < 256 || usable[prefix])) {
      usable[n] = 1;
      child[static_cast<size_t>(prefix) << 8 | byte] = n;
    }
    return n;
  }
  void Clear() {
    uint64_t leaf[128];
    shrink::MarkLeaves(v, leaf);
    for (int c = shrink::FirstFree; c <= shrink::MaxCode; ++c) {
      if (!((leaf[c / 64] >> (c % 64)) & 1u)) continue;
      if (usable[c]) child[static_cast<size_t>(v.prefix[c]) << 8 | v.suffix[c]] = 0;
      usable[c] = 0;
    }
    shrink::PartialClear(v, &nextFree);
  }
};

}  // namespace

std::vector<uint8_t> ShrinkData(const uint8_t* data, size_t size, const ShrinkOptions& opt) {
  std::vector<uint8_t> out;
  if (opt.Filled) *opt.Filled = false;
  if (opt.Clears) *opt.Clears = 0;
  if (size == 0) return out;
  out.reserve(size / 2 + 16);
  BitWriter bw{out};
  auto model = std::make_unique<ShrinkModel>();
  ShrinkModel& m = *model;
  int codeSize = 9;
  uint32_t sinceClear = 0;
  bool filled = false;
  uint16_t lastDefined = 0;
  size_t pos = 0;
  while (pos < size) {
    // While the table is full, the code handed out last is not matched: a decoder would meet it
    // before it defines it (a KwKwK string) with no free code left for it.
    const uint16_t barred = m.Full() ? lastDefined : 0;
    uint16_t cur = data[pos++];
    while (pos < size) {
      const uint16_t next = m.child[static_cast<size_t>(cur) << 8 | data[pos]];
      if (next == 0 || next == barred) break;
      cur = next;
      ++pos;
    }
    while (cur >= (1u << codeSize)) {
      bw.Put(256, codeSize);
      bw.Put(1, codeSize);
      ++codeSize;
    }
    bw.Put(cur, codeSize);
    ++sinceClear;
    if (pos == size) break;
    const uint8_t c = data[pos];
    filled |= m.Full();
    // A decoder fills its table on the code after the one that filled ours; the clear follows
    // that code at once, since some decoders take a code that finds no free entry as an error.
    const bool clear = (opt.ClearEvery != 0 && sinceClear >= opt.ClearEvery) || (opt.PartialClears && m.Full());
    if (clear) {
      bw.Put(256, codeSize);
      bw.Put(2, codeSize);
      m.Clear();
      sinceClear = 0;
      if (opt.Clears) ++*opt.Clears;
    }
    if (!m.Full()) lastDefined = m.Define(cur, c);
  }
  bw.Flush();
  if (opt.Filled) *opt.Filled = m.Full() || filled;
  return out;
}

// ---- Reduce ----

namespace {

struct Token {
  uint16_t len;   // 0: literal
  uint16_t dist;  // or the literal byte
};

std::vector<Token> ParseLz(const uint8_t* data, size_t size, int factor, bool overlapping) {
  const size_t maxDist = size_t{256} << factor;
  const size_t maxLen = (0x7Fu >> (factor - 1)) + 255 + 3;
  constexpr size_t kHashBits = 15;
  std::vector<int32_t> head(size_t{1} << kHashBits, -1);
  std::vector<int32_t> prev(size, -1);
  auto hash = [&](size_t i) {
    uint32_t h = (static_cast<uint32_t>(data[i]) << 16) | (static_cast<uint32_t>(data[i + 1]) << 8) |
                 data[i + 2];
    return (h * 2654435761u) >> (32 - kHashBits);
  };
  auto insert = [&](size_t i) {
    if (i + 3 > size) return;
    uint32_t h = hash(i);
    prev[i] = head[h];
    head[h] = static_cast<int32_t>(i);
  };
  auto longest = [&](size_t i, size_t* bestDist) {
    size_t best = 0;
    if (i + 3 > size) return best;
    const size_t limit = std::min(maxLen, size - i);
    int chain = 96;
    for (int32_t j = head[hash(i)]; j >= 0 && chain-- > 0; j = prev[j]) {
      const size_t d = i - static_cast<size_t>(j);
      if (d > maxDist) break;
      // Without overlapping copies a copy ends where it began to be written.
      const size_t cap = overlapping ? limit : std::min(limit, d);
      if (cap <= best || data[j + best] != data[i + best]) continue;
      size_t l = 0;
      while (l < cap && data[j + l] == data[i + l]) ++l;
      // A copy of 3 from within 256 bytes has no code (it would read as a plain 90h).
      if (l == 3 && d <= 256) continue;
      if (l > best) {
        best = l;
        *bestDist = d;
        if (l == limit) break;
      }
    }
    return best;
  };

  std::vector<Token> toks;
  toks.reserve(size / 2);
  size_t i = 0;
  while (i < size) {
    size_t d = 0;
    size_t l = longest(i, &d);
    if (l >= 4 && i + 1 < size) {
      size_t d2 = 0;
      insert(i);
      size_t l2 = longest(i + 1, &d2);
      if (l2 > l + 1) {
        toks.push_back({0, data[i]});
        ++i;
        l = l2;
        d = d2;
      } else {
        toks.push_back({static_cast<uint16_t>(l), static_cast<uint16_t>(d)});
        for (size_t k = 1; k < l; ++k) insert(i + k);
        i += l;
        continue;
      }
    }
    if (l >= 4 || (l == 3 && d > 256)) {
      toks.push_back({static_cast<uint16_t>(l), static_cast<uint16_t>(d)});
      for (size_t k = 0; k < l; ++k) insert(i + k);
      i += l;
    } else {
      toks.push_back({0, data[i]});
      insert(i);
      ++i;
    }
  }
  return toks;
}

}  // namespace

std::vector<uint8_t> ReduceData(const uint8_t* data, size_t size, int factor, const ReduceOptions& opt) {
  factor = std::clamp(factor, 1, 4);
  const unsigned lmask = 0x7Fu >> (factor - 1);
  // The expander's input bytes.
  std::vector<uint8_t> ex;
  ex.reserve(size + size / 8);
  for (const Token& t : ParseLz(data, size, factor, opt.OverlappingCopies)) {
    if (t.len == 0) {
      ex.push_back(static_cast<uint8_t>(t.dist));
      if (t.dist == reduce::Dle) ex.push_back(0);
      continue;
    }
    const unsigned v = t.len - 3u;
    const unsigned d = t.dist - 1u;
    ex.push_back(reduce::Dle);
    ex.push_back(static_cast<uint8_t>(((d >> 8) << (8 - factor)) | std::min(v, lmask)));
    if (v >= lmask) ex.push_back(static_cast<uint8_t>(v - lmask));
    ex.push_back(static_cast<uint8_t>(d & 0xFFu));
  }

  // Follower sets: for each byte, its most frequent successors, as many as pay for themselves.
  std::vector<std::array<uint32_t, 256>> pairs(256);
  for (auto& p : pairs) p.fill(0);
  uint8_t last = 0;
  for (uint8_t c : ex) {
    ++pairs[last][c];
    last = c;
  }
  std::array<std::vector<uint8_t>, 256> sets;
  for (int x = 0; x < 256; ++x) {
    std::array<uint8_t, 256> order;
    for (int i = 0; i < 256; ++i) order[i] = static_cast<uint8_t>(i);
    const auto& f = pairs[x];
    std::stable_sort(order.begin(), order.end(), [&](uint8_t a, uint8_t b) { return f[a] > f[b]; });
    uint64_t total = 0;
    for (uint32_t n : f) total += n;
    uint64_t bestCost = total * 8;
    int bestK = 0;
    uint64_t covered = 0;
    for (int k = 1; k <= 32; ++k) {
      if (f[order[k - 1]] == 0) break;
      covered += f[order[k - 1]];
      const uint64_t cost = 8u * k + covered * (1u + static_cast<unsigned>(reduce::IndexBits(k))) +
                            (total - covered) * 9u;
      if (cost < bestCost) {
        bestCost = cost;
        bestK = k;
      }
    }
    sets[x].assign(order.begin(), order.begin() + bestK);
  }

  std::vector<uint8_t> out;
  out.reserve(ex.size());
  BitWriter bw{out};
  std::array<std::array<int16_t, 256>, 256> index;
  for (int x = 255; x >= 0; --x) {
    index[x].fill(-1);
    bw.Put(static_cast<uint32_t>(sets[x].size()), 6);
    for (size_t i = 0; i < sets[x].size(); ++i) {
      bw.Put(sets[x][i], 8);
      index[x][sets[x][i]] = static_cast<int16_t>(i);
    }
  }
  last = 0;
  for (uint8_t c : ex) {
    const auto& s = sets[last];
    if (s.empty()) {
      bw.Put(c, 8);
    } else if (index[last][c] >= 0) {
      bw.Put(0, 1);
      bw.Put(static_cast<uint32_t>(index[last][c]), reduce::IndexBits(static_cast<int>(s.size())));
    } else {
      bw.Put(1, 1);
      bw.Put(c, 8);
    }
    last = c;
  }
  bw.Flush();
  return out;
}

PackedMember PackMember(const uint8_t* data, size_t size, int method) {
  PackedMember r;
  if (method >= 1 && method <= 5) {
    r.Method = static_cast<uint16_t>(method);
    r.Data = method == 1 ? ShrinkData(data, size) : ReduceData(data, size, method - 1);
    return r;
  }
  r.Data.assign(data, data + size);  // stored, and the first candidate of Best
  if (method != MethodBest) return r;
  for (int m = 1; m <= 5; ++m) {
    std::vector<uint8_t> d = m == 1 ? ShrinkData(data, size) : ReduceData(data, size, m - 1);
    if (d.size() < r.Data.size()) {
      r.Method = static_cast<uint16_t>(m);
      r.Data = std::move(d);
    }
  }
  return r;
}

int ParseMethod(std::string_view n) {
  if (n == "stored" || n == "store" || n == "0") return 0;
  if (n == "shrunk" || n == "shrink" || n == "1") return 1;
  if (n == "best") return MethodBest;
  for (int f = 1; f <= 4; ++f) {
    const std::string d(1, static_cast<char>('0' + f));
    if (n == "reduced" + d || n == "reduce" + d || n == "reduced-" + d) return f + 1;
  }
  return -2;
}

const char* MethodName(int method) {
  static const char* const names[] = {"stored", "shrunk", "reduced1", "reduced2", "reduced3",
                                      "reduced4"};
  if (method >= 0 && method <= 5) return names[method];
  if (method == MethodBest) return "best";
  return "unknown";
}

}  // namespace zv::author
