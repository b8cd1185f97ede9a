// The backup stream: records, volumes, the catalogue, and the walk over a set as the restore
// reads it (without a screen or a disk) to list, test and extract it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>

#include "restore/codec.h"
#include "tools/pack/author.h"

namespace zv::author {
namespace {

// Low byte first, whatever the host's byte order; bits above 16 are dropped, which lets Put32 send
// its two halves through here.
void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFFu);
  Put16(v, x >> 16);
}

}  // namespace

// The length byte sits between the op and the name. An empty name or one over 64 bytes is refused
// before the stream is touched.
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
  // 31 is the op byte plus the 30 fixed bytes of a ZIP local file header, so the inserts below
  // need no reallocation.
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

// Unlike a name, the text may be empty; 255 is the most its single length byte can hold.
bool AddText(BackupStream& s, char op, std::string_view text) {
  if ((op != 'M' && op != 'T') || text.size() > 255) return false;
  std::vector<uint8_t> r{static_cast<uint8_t>(op), static_cast<uint8_t>(text.size())};
  r.insert(r.end(), text.begin(), text.end());
  s.Records.push_back(std::move(r));
  return true;
}

// Joins the records into one stream and slices it into volumes. No record may end exactly on a
// multiple of volumeSize, so append shifts such a record with a filler. On failure volumes is left
// empty and error is set.
bool CutVolumes(const BackupStream& s, uint32_t volumeSize, bool endWithQuit,
                std::vector<std::vector<uint8_t>>* volumes, std::string* error) {
  volumes->clear();
  if (volumeSize == 0 || volumeSize % 1024 != 0) {
    *error = "the volume size must be a positive multiple of 1024";
    return false;
  }
  std::vector<uint8_t> stream;
  auto onCut = [&](uint64_t end) { return end % volumeSize == 0; };
  auto append = [&](const std::vector<uint8_t>& r) {
    const uint64_t start = stream.size();
    // With 1024-byte volumes, a 24-byte record starting at 1000 would end at 1024. Three filler
    // bytes move its end to 1027, past the cut.
    if (onCut(start + r.size())) {
      // The reader would stop here: put a short note in front so that the cut falls inside it.
      static const std::vector<uint8_t> three{'M', 1, ' '}, four{'M', 2, ' ', ' '};
      // The filler must not end on the cut either: from 1021 three bytes would reach 1024, so four
      // are used and end at 1025.
      const auto& filler = onCut(start + 3) ? four : three;
      stream.insert(stream.end(), filler.begin(), filler.end());
    }
    stream.insert(stream.end(), r.begin(), r.end());
  };
  for (const auto& r : s.Records) append(r);
  // The quit record goes through append too, so it also cannot end on a cut.
  if (endWithQuit) append({'Q'});
  // The last volume: a whole number of blocks; 1Ah bytes are empty records.
  stream.resize((stream.size() + 1023) / 1024 * 1024 + (stream.empty() ? 1024 : 0), 0x1A);
  // Rounded up, so the last volume may be shorter than the rest: 3072 bytes in volumes of 2048
  // give two, the second of 1024. An empty stream was padded to one block, so count is at least 1.
  const size_t count = (stream.size() + volumeSize - 1) / volumeSize;
  // FileVolumes names volumes with a three-digit extension and opens none above 999.
  if (count > 999) {
    *error = "the set needs more than 999 volumes";
    return false;
  }
  for (size_t i = 0; i < count; ++i) {
    const size_t a = i * volumeSize, b = std::min(stream.size(), a + volumeSize);
    volumes->emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(a),
                          stream.begin() + static_cast<std::ptrdiff_t>(b));
  }
  return true;
}

// A 16-bit count, then 124 bytes per item: tag length at 0, tag from 1, description length at 79,
// description from 80, size at 120, low byte first. Longer texts are cut to 78 and 40 bytes, and
// unused bytes stay zero.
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

// Packs local time into DOS fields; a time before 1980 or one that cannot be converted becomes
// midnight on 1 January 1980. For 2024-03-15 13:45:30 the time is 0x6DAF and the date 0x586F.
void DosStamp(int64_t unixTime, uint16_t* dosTime, uint16_t* dosDate) {
  const std::time_t t = static_cast<std::time_t>(unixTime);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) {
    *dosTime = 0;
    *dosDate = (1 << 5) | 1;
    return;
  }
  // The year has seven bits counted from 1980, so later years are held at 2107.
  const int year = std::min(tm.tm_year - 80, 127);
  *dosTime = static_cast<uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | std::min(tm.tm_sec, 59) / 2);
  *dosDate = static_cast<uint16_t>(year << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
}

// Reverses DosStamp, except that an odd second comes back as the even one below it.
int64_t HostTime(uint16_t dosTime, uint16_t dosDate) {
  std::tm tm{};
  tm.tm_year = 80 + (dosDate >> 9);
  tm.tm_mon = ((dosDate >> 5) & 15) - 1;
  tm.tm_mday = dosDate & 31;
  tm.tm_hour = dosTime >> 11;
  tm.tm_min = (dosTime >> 5) & 63;
  tm.tm_sec = (dosTime & 31) * 2;
  // A DOS stamp carries no daylight-saving flag; -1 makes mktime work it out for that date.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// ---- Reading ----

bool MemoryVolumes::Open(unsigned n, uint64_t* size) {
  if (n == 0 || n > vols_.size()) return false;
  open_ = n;
  pos_ = 0;
  *size = vols_[n - 1].size();
  return true;
}

bool MemoryVolumes::Read(uint8_t* p, uint32_t count) {
  if (open_ == 0) return false;
  const auto& v = vols_[open_ - 1];
  // Seek stores an offset even when it reports failure, so pos_ may lie past the end; testing that
  // first keeps the unsigned subtraction from wrapping.
  if (pos_ > v.size() || v.size() - pos_ < count) return false;
  std::copy_n(v.begin() + static_cast<std::ptrdiff_t>(pos_), count, p);
  pos_ += count;
  return true;
}

bool MemoryVolumes::Seek(uint64_t offset) {
  pos_ = offset;
  return open_ != 0 && offset <= vols_[open_ - 1].size();
}

std::string FileVolumes::Name(unsigned n) const {
  char ext[16];
  std::snprintf(ext, sizeof ext, ".%03u", n % 1000);
  return base_ + ext;
}

// Counts up from 1 and stops at the first gap: with .001, .002 and .004 present the result is 2.
unsigned FileVolumes::Count() const {
  unsigned n = 0;
  struct stat st {};
  while (n < 999 && ::stat(Name(n + 1).c_str(), &st) == 0) ++n;
  return n;
}

bool FileVolumes::Open(unsigned n, uint64_t* size) {
  // The previous volume is closed first, so a failed Open leaves none open, whereas MemoryVolumes
  // keeps its old one.
  Close();
  if (n == 0 || n > 999) return false;
  fd_ = ::open(Name(n).c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    Close();
    return false;
  }
  pos_ = 0;
  size_ = static_cast<uint64_t>(st.st_size);
  *size = size_;
  return true;
}

bool FileVolumes::Read(uint8_t* p, uint32_t count) {
  // Ending the view comes before the shrunk_ test because it may set that flag.
  EndView();
  if (fd_ < 0 || shrunk_) return false;
  for (uint32_t got = 0; got < count;) {
    const ssize_t n = ::pread(fd_, p + got, count - got, static_cast<off_t>(pos_));
    if (n < 0 && errno == EINTR) continue;
    // pread may return fewer bytes than asked, hence the loop; zero means the file ended early and
    // counts as failure.
    if (n <= 0) return false;
    got += static_cast<uint32_t>(n);
    pos_ += static_cast<uint64_t>(n);
  }
  return true;
}

// True with a null *p means the bytes could not be mapped: pos_ has not moved, and the caller
// should use Read. A mapped view lasts until the next Read, View, Seek or Close.
bool FileVolumes::View(uint32_t count, const uint8_t** p) {
  *p = nullptr;
  EndView();
  if (fd_ < 0 || shrunk_ || pos_ > size_ || size_ - pos_ < count) return false;
  if (dos::MapHostView(fd_, pos_, count, &view_) != dos::kOk) return true;  // read instead
  pos_ += count;
  *p = view_.data;
  return true;
}

// Once set, shrunk_ is not reset by Open or Close, so later Read and View calls keep failing.
void FileVolumes::EndView() {
  if (!dos::EndHostView(&view_)) shrunk_ = true;
}

// The offset is not checked against the size here; a position past the end shows up as a failure
// in Read or View.
bool FileVolumes::Seek(uint64_t offset) {
  EndView();
  pos_ = offset;
  return fd_ >= 0;
}

void FileVolumes::Close() {
  EndView();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {
// The volume where the next record begins: the next one when this one is used up.
unsigned NextRecordVolume(const VolumeStream& s) {
  // Ask before ReadRecord, which may move on to another volume. In volume 2, with the block used
  // up and one block left, the answer is 3.
  return s.BlockIndex == kBlockSize && s.VolumeBlocksLeft <= 1 ? s.VolumeNumber + 1u : s.VolumeNumber;
}
}  // namespace

// Reads records in order and reports them to the visitor, which picks the members to decode. A
// stream error, a fatal decode result or failed output ends the walk early; the source is closed
// on every return.
SetEnd WalkSet(VolumeSource& volumes, SetVisitor& v, bool lookBeyond) {
  std::unique_ptr<uint8_t[]> ahead(new uint8_t[kReadAheadBytes]);
  VolumeStream s;
  s.Source = &volumes;
  s.ReadAhead = ahead.get();
  SetEnd end;
  Record r;
  auto fail = [&](RecordStatus st) {
    end.Error = RecordErrorText(st, r, s.Error);
    end.Stream = s.Error;
    end.Volume = s.VolumeNumber;
    volumes.Close();
    return end;
  };
  do {
    const uint64_t offset = StreamOffset(s);
    const unsigned volume = NextRecordVolume(s);
    const RecordStatus st = ReadRecord(s, &r);
    if (st != RecordStatus::Ok) return fail(st);
    v.OnRecord(r, volume, offset);
    // In a do-while, continue jumps to the StreamEnded test, so the end of the set is still
    // noticed after these records.
    if (r.Op != 'V') continue;
    const MemberFields m = ParseMemberHeader(r.Header);
    MemberOutput* out = v.OnMember(r, m);
    if (out == nullptr) {
      // No output means the visitor declined the member; its packed bytes must still be passed
      // over to reach the next record.
      SkipBytes(s, m.CompressedSize);
      if (s.Error != StreamError::None) return fail(RecordStatus::StreamFailed);
      continue;
    }
    const MemberResult res = DecodeStreamMember(s, m, *out);
    if (s.Error != StreamError::None) return fail(RecordStatus::StreamFailed);
    // The visitor hears of a decoded member even when its result ends the walk just below, but not
    // after a stream error.
    v.OnDecoded(r, m, res);
    if (res.UnknownMethod || res.Result == DecodeResult::OutOfMemory) {
      end.Error = "Out of memory";  // the restore's text for both
    } else if (res.Result == DecodeResult::FormatError) {
      end.Error = "Backup format error";
    }
    // When the output failed, Error can stay empty, so an empty Error alone does not prove that
    // the walk was completed.
    if (!end.Error.empty() || res.OutputFailed) {
      end.Volume = s.VolumeNumber;
      volumes.Close();
      return end;
    }
  } while (!StreamEnded(s));
  end.Volume = s.VolumeNumber;
  // Reads on past the point where the restore stops. A failure here just ends the look and is not
  // stored in Error.
  if (lookBeyond) {
    for (;;) {
      const unsigned volume = NextRecordVolume(s);
      if (ReadRecord(s, &r) != RecordStatus::Ok) break;
      // Padding in the final volume does not count, but any record starting in a later volume
      // does, even an empty one.
      end.Beyond |= volume > end.Volume || r.Op != 0x1A;
      v.OnUnreached(r, volume);
      if (r.Op == 'V') SkipBytes(s, ParseMemberHeader(r.Header).CompressedSize);
      if (s.Error != StreamError::None) break;
    }
  }
  volumes.Close();
  return end;
}

}  // namespace zv::author
