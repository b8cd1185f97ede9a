// The backup stream: records, volumes, the catalogue, and a reader that walks a set as the
// restore does (without a screen or a disk) to list, test and extract it.
#include <algorithm>
#include <ctime>
#include <memory>

#include "restore/codec.h"
#include "tools/pack/author.h"

namespace zv::author {
namespace {

void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFFu);
  Put16(v, x >> 16);
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | static_cast<uint32_t>(Get16(p + 2)) << 16; }

}  // namespace

bool AddDirectory(BackupStream& s, bool ask, std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  std::vector<uint8_t> r{static_cast<uint8_t>(ask ? '}' : '>'), static_cast<uint8_t>(name.size())};
  r.insert(r.end(), name.begin(), name.end());
  s.Records.push_back(std::move(r));
  return true;
}

bool AddMember(BackupStream& s, std::string_view name, const PackedMember& m, uint32_t crc,
               uint32_t size, uint16_t dosTime, uint16_t dosDate) {
  if (name.empty() || name.size() > 255) return false;
  std::vector<uint8_t> r{'V', 0x50, 0x4B, 0x03, 0x04};
  r.reserve(31 + name.size() + m.Data.size());
  Put16(r, 10);  // version needed to extract: 1.0
  Put16(r, 0);                                             // flags
  Put16(r, m.Method);
  Put16(r, dosTime);
  Put16(r, dosDate);
  Put32(r, crc);
  Put32(r, static_cast<uint32_t>(m.Data.size()));
  Put32(r, size);
  Put16(r, static_cast<uint32_t>(name.size()));
  Put16(r, 0);  // no extra field: the restore does not skip one
  r.insert(r.end(), name.begin(), name.end());
  r.insert(r.end(), m.Data.begin(), m.Data.end());
  s.Records.push_back(std::move(r));
  return true;
}

void AddPatch(BackupStream& s) { s.Records.push_back({'P'}); }
void AddEmpty(BackupStream& s) { s.Records.push_back({0x1A}); }

bool AddText(BackupStream& s, char op, std::string_view text) {
  if ((op != 'M' && op != 'T') || text.size() > 255) return false;
  std::vector<uint8_t> r{static_cast<uint8_t>(op), static_cast<uint8_t>(text.size())};
  r.insert(r.end(), text.begin(), text.end());
  s.Records.push_back(std::move(r));
  return true;
}

std::string CutVolumes(const BackupStream& s, uint32_t volumeSize, bool endWithQuit,
                       std::vector<std::vector<uint8_t>>* volumes) {
  volumes->clear();
  if (volumeSize == 0 || volumeSize % 1024 != 0)
    return "the volume size must be a positive multiple of 1024";
  std::vector<uint8_t> stream;
  auto onCut = [&](uint64_t end) { return end % volumeSize == 0; };
  auto append = [&](const std::vector<uint8_t>& r) {
    const uint64_t start = stream.size();
    if (onCut(start + r.size())) {
      // The reader would stop here: put a short note in front so that the cut falls inside it.
      static const std::vector<uint8_t> three{'M', 1, ' '}, four{'M', 2, ' ', ' '};
      const auto& filler = onCut(start + 3) ? four : three;
      stream.insert(stream.end(), filler.begin(), filler.end());
    }
    stream.insert(stream.end(), r.begin(), r.end());
  };
  for (const auto& r : s.Records) append(r);
  if (endWithQuit) append({'Q'});
  // The last volume: a whole number of blocks; 1Ah bytes are empty records.
  stream.resize((stream.size() + 1023) / 1024 * 1024 + (stream.empty() ? 1024 : 0), 0x1A);
  const size_t count = (stream.size() + volumeSize - 1) / volumeSize;
  if (count > 999) return "the set needs more than 999 volumes";
  for (size_t i = 0; i < count; ++i) {
    const size_t a = i * volumeSize, b = std::min(stream.size(), a + volumeSize);
    volumes->emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(a),
                          stream.begin() + static_cast<std::ptrdiff_t>(b));
  }
  return {};
}

std::vector<uint8_t> CatalogBytes(const std::vector<CatalogItem>& items) {
  std::vector<uint8_t> v;
  Put16(v, static_cast<uint32_t>(items.size()));
  for (const auto& it : items) {
    uint8_t e[124] = {};
    const size_t t = std::min<size_t>(it.Tag.size(), 78), d = std::min<size_t>(it.Description.size(), 40);
    e[0] = static_cast<uint8_t>(t);
    std::copy_n(it.Tag.begin(), t, e + 1);
    e[79] = static_cast<uint8_t>(d);
    std::copy_n(it.Description.begin(), d, e + 80);
    const auto sz = static_cast<uint32_t>(it.Size);
    for (int k = 0; k < 4; ++k) e[120 + k] = static_cast<uint8_t>(sz >> (8 * k));
    v.insert(v.end(), e, e + 124);
  }
  return v;
}

void DosStamp(int64_t unixTime, uint16_t* dosTime, uint16_t* dosDate) {
  const std::time_t t = static_cast<std::time_t>(unixTime);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) {
    *dosTime = 0;
    *dosDate = (1 << 5) | 1;
    return;
  }
  const int year = std::min(tm.tm_year - 80, 127);
  *dosTime = static_cast<uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | std::min(tm.tm_sec, 59) / 2);
  *dosDate = static_cast<uint16_t>(year << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
}

// ---- Reading ----

namespace {

struct StreamReader {
  const std::vector<std::vector<uint8_t>>& vols;
  size_t vol = 0;         // index of the volume in use (0 = none opened)
  size_t pos = 0;         // position in it
  uint64_t offset = 0;
  std::string error;

  bool Open(size_t n) {
    if (n > vols.size()) {
      error = "the stream goes on into volume " + std::to_string(n) + ", which is missing";
      return false;
    }
    if (vols[n - 1].size() % 1024 != 0) {
      error = "Bad backup file size";
      return false;
    }
    if (vols[n - 1].empty()) {
      error = "volume " + std::to_string(n) + " is empty";
      return false;
    }
    vol = n;
    pos = 0;
    return true;
  }
  // One byte, or -1 with error set.
  int Byte() {
    if (vol == 0 || pos == vols[vol - 1].size()) {
      if (!Open(vol + 1)) return -1;
    }
    ++offset;
    return vols[vol - 1][pos++];
  }
  bool Bytes(uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      int b = Byte();
      if (b < 0) return false;
      p[i] = static_cast<uint8_t>(b);
    }
    return true;
  }
  bool VolumeEnded() const { return vol != 0 && pos == vols[vol - 1].size(); }
};

struct MemberSource {
  StreamReader& r;
  uint32_t left;
  int Next() {
    if (left == 0 || !r.error.empty()) return -1;
    int b = r.Byte();
    if (b < 0) return -1;
    --left;
    return b;
  }
};

struct CheckSink {
  uint32_t crc = 0xFFFFFFFFu;
  uint64_t count = 0;
  std::vector<uint8_t>* keep;
  void Put(uint8_t b) {
    crc = Crc32Byte(crc, b);
    ++count;
    if (keep) keep->push_back(b);
  }
  void PutRun(const uint8_t* p, size_t n) {
    crc = Crc32Update(crc, p, n);
    count += n;
    if (keep) keep->insert(keep->end(), p, p + n);
  }
};

}  // namespace

std::string ReadSet(const std::vector<std::vector<uint8_t>>& volumes, const SetReadOptions& opt,
                    std::vector<SetRecord>* records) {
  records->clear();
  StreamReader r{volumes, 0, 0, 0, {}};
  std::unique_ptr<uint64_t[]> code, freeCodes, stack;
  uint8_t sets[FollowerSetsBytes];
  uint8_t window[HistoryWindowBytes];
  for (;;) {
    SetRecord rec;
    rec.Offset = r.offset;
    const int op = r.Byte();
    if (op < 0) return r.error;
    rec.Op = static_cast<uint8_t>(op);
    rec.Volume = static_cast<uint32_t>(r.vol);
    switch (op) {
      case 0x1A:
      case 'P':
        break;
      case 'Q':
        records->push_back(std::move(rec));
        return {};
      case 'M':
      case 'T':
      case '>':
      case '}': {
        const int n = r.Byte();
        if (n < 0) return r.error;
        if ((op == '>' || op == '}') && n > 64) return "Directory name too long";
        std::string t(static_cast<size_t>(n), '\0');
        if (!r.Bytes(reinterpret_cast<uint8_t*>(t.data()), t.size())) return r.error;
        rec.Text = std::move(t);
        break;
      }
      case 'V': {
        uint8_t h[30];
        if (!r.Bytes(h, 4)) return r.error;
        if (h[0] != 0x50 || h[1] != 0x4B || h[2] != 0x03 || h[3] != 0x04) return "Bad signature";
        if (!r.Bytes(h + 4, 26)) return r.error;
        MemberInfo& m = rec.Member;
        m.Method = Get16(h + 8);
        m.Time = Get16(h + 10);
        m.Date = Get16(h + 12);
        m.Crc = Get32(h + 14);
        m.CompressedSize = Get32(h + 18);
        m.Size = Get32(h + 22);
        m.Name.resize(h[26]);
        if (!r.Bytes(reinterpret_cast<uint8_t*>(m.Name.data()), m.Name.size())) return r.error;
        MemberSource src{r, m.CompressedSize};
        CheckSink sink{0xFFFFFFFFu, 0, opt.KeepData ? &rec.Data : nullptr};
        const bool decode = opt.Decode && m.Method <= 5 &&
                            (m.Method < 2 || m.Size <= opt.MaxMemberSize);
        if (m.Method > 5) {
          records->push_back(std::move(rec));
          return "Out of memory";  // the restore's text for an unknown method
        }
        DecodeResult res = DecodeResult::Ok;
        if (!decode) {
          while (src.Next() >= 0) {
          }
        } else if (m.Method == 0) {
          CopyStored(src, sink, m.CompressedSize);
        } else if (m.Method == 1) {
          if (!code) {
            code.reset(new uint64_t[CodeTableBytes / 8]);
            freeCodes.reset(new uint64_t[FreeCodesBytes / 8 + 1]);
            stack.reset(new uint64_t[DecodeStackBytes / 8]);
          }
          res = Unshrink(src, sink, ShrinkTables{code.get(), freeCodes.get(), stack.get()});
        } else {
          res = Unreduce(src, sink, m.Method - 1, m.Size, ReduceTables{sets, window});
        }
        if (!r.error.empty()) {
          records->push_back(std::move(rec));
          return r.error;
        }
        rec.Decoded = decode;
        rec.Result = res == DecodeResult::Ok ? 0 : res == DecodeResult::FormatError ? 1 : 2;
        rec.ActualCrc = ~sink.crc;
        rec.ActualSize = sink.count;
        if (res != DecodeResult::Ok) {
          records->push_back(std::move(rec));
          return res == DecodeResult::FormatError ? "Backup format error" : "Out of memory";
        }
        break;
      }
      default:
        records->push_back(std::move(rec));
        return std::string("Bad backup opcode: \"") + static_cast<char>(op) + "\"";
    }
    records->push_back(std::move(rec));
    if (r.VolumeEnded()) return {};
  }
}

}  // namespace zv::author
