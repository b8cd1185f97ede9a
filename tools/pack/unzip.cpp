// zvpack unzip: the stored, shrunk and reduced members of a standard .zip archive, through the
// restore's decoders. The archive is read from its central directory; each member's data is
// streamed from the file through a fixed buffer, so memory stays the same whatever the sizes.
// Also a small writer of such archives, for the tests and benchmarks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "restore/codec.h"
#include "tools/pack/author.h"

namespace zv::author {
namespace {

// Reads a zip archive from its end record backwards and decodes its members one at a time. Unzip
// wraps UnzipBody, which parses the options, opens the archive and, when extracting, the target
// folder, then lets ForEachEntry walk the central directory. Outside list mode each entry goes to
// DoMember, which finds the data through the local header and runs it from a FileSource through a
// decoder into an OutSink. The decoders' work memory is allocated once and shared, so members are
// handled strictly one after another. A failing member is counted and the walk goes on, while a
// damaged directory ends it. ZipArchive builds the same format in memory.
const char* const kUnzipHelp =
    "usage: zvpack unzip ARCHIVE [-d DIR] [-p | -t | -l] [-o] [-q]\n"
    "Extracts the members of a .zip archive that are stored, shrunk or reduced (the methods of\n"
    "early PKZIP), each CRC-checked, into DIR (default: the current folder). Names are kept\n"
    "inside DIR: an absolute name or one with a \"..\" part is refused, and no link is followed.\n"
    "  -p  write the members' data to standard output     -t  test: decode and check only\n"
    "  -l  list the members                               -o  overwrite existing files\n"
    "  -q  quieter: only problems are reported\n"
    "Exit code 0 when every member came out whole, 1 when any failed or was skipped, 2 for usage\n"
    "or an archive that cannot be read.\n";

// Zip fields are little-endian and unaligned, so they are put together byte by byte: 50 4B gives
// 0x4B50.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) { return static_cast<uint32_t>(Get16(p)) | static_cast<uint32_t>(Get16(p + 2)) << 16; }

// Owns the descriptor and closes it on destruction. A copy would close it a second time, so it is
// passed by reference.
struct Archive {
  int fd = -1;
  std::string path;
  ~Archive() {
    if (fd >= 0) ::close(fd);
  }
  // Exactly n bytes at offset, or false.
  bool ReadAt(uint64_t offset, void* to, size_t n) const {
    auto* p = static_cast<uint8_t*>(to);
    while (n > 0) {
      // pread leaves the file position alone, so directory reads and member data reads can
      // alternate on one descriptor. It may also return fewer bytes than asked, hence the loop.
      const ssize_t got = ::pread(fd, p, n, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
      offset += static_cast<uint64_t>(got);
    }
    return true;
  }
};

// Filled from the central directory. HeaderOffset is 64 bits wide because the shift for leading
// bytes is added to a 32-bit field.
struct Entry {
  uint16_t Flags = 0, Method = 0, Time = 0, Date = 0;
  uint32_t Crc = 0, CompressedSize = 0, Size = 0;
  uint64_t HeaderOffset = 0;
  std::string Name;
};

// A member's compressed bytes from the file, as a run source over a fixed buffer.
struct FileSource {
  const Archive& a;
  uint64_t at;       // file offset of the next byte to read into the buffer
  uint64_t left;     // compressed bytes not yet read into the buffer
  bool failed = false;  // a read error or the file ended inside the data
  std::unique_ptr<uint8_t[]> buf{new uint8_t[kSize]};
  const uint8_t* cur = nullptr;
  const uint8_t* lim = nullptr;
  static constexpr size_t kSize = 1 << 16;

  // Gives the next byte, or -1 both at the end of the data and after a read error; the caller
  // tells them apart by failed.
  int Next() {
    if (cur != lim) [[likely]]
      return *cur++;
    return Refill() ? *cur++ : -1;
  }
  // Overwrites the buffer from its start, so it may be called only once everything between cur and
  // lim has been used.
  bool Refill() {
    if (left == 0 || failed) return false;
    // Never asks for more than the member has left: with 100000 bytes, full reads are 65536 and
    // then 34464, and the next header is not touched.
    const size_t n = left < kSize ? static_cast<size_t>(left) : kSize;
    const ssize_t got = ::pread(a.fd, buf.get(), n, static_cast<off_t>(at));
    // A result of 0 here means the file ended while the member still needed bytes, since left is
    // not 0.
    if (got <= 0) {
      if (got < 0 && errno == EINTR) return Refill();
      failed = true;
      return false;
    }
    at += static_cast<uint64_t>(got);
    left -= static_cast<uint64_t>(got);
    cur = buf.get();
    lim = cur + got;
    return true;
  }
};

// Decoded bytes: counted, CRC-checked, cut at the member's size, written to fd (if >= 0) in
// large pieces.
struct OutSink {
  int fd = -1;
  uint64_t limit = 0;  // the member's size: a last reduce copy may run past it
  uint64_t count = 0;  // bytes given, up to limit
  uint64_t over = 0;   // bytes given past limit
  uint32_t crc = 0xFFFFFFFFu;
  bool writeFailed = false;
  int writeErrno = 0;
  std::unique_ptr<uint8_t[]> buf{new uint8_t[kSize]};
  size_t fill = 0;
  static constexpr size_t kSize = 1 << 17;

  void Put(uint8_t b) { PutRun(&b, 1); }
  void PutRun(const uint8_t* p, size_t n) {
    // count never exceeds limit, so the subtraction cannot wrap. With limit 10, count 8 and a run
    // of 5, 2 bytes are kept and over grows by 3.
    if (count + n > limit) {
      const size_t keep = static_cast<size_t>(limit - count);
      over += n - keep;
      n = keep;
    }
    count += n;
    // Skipping the buffer is allowed only while it is empty; otherwise these bytes would overtake
    // the ones waiting in it.
    if (n >= kSize && fill == 0) {  // straight from the decoder's window
      Write(p, n);
      return;
    }
    while (n > 0) {
      const size_t k = n < kSize - fill ? n : kSize - fill;
      std::memcpy(buf.get() + fill, p, k);
      fill += k;
      p += k;
      n -= k;
      if (fill == kSize) Flush();
    }
  }
  // Must be called once after the last byte: until then the tail is neither written nor part of
  // crc.
  void Flush() {
    Write(buf.get(), fill);
    fill = 0;
  }
  void Write(const uint8_t* p, size_t n) {
    // The CRC is taken before the descriptor is looked at, so test mode, with fd -1, checks the
    // data just the same. After a write error decoding runs on without output.
    crc = Crc32Update(crc, p, n);
    if (fd < 0 || writeFailed) return;
    while (n > 0) {
      const ssize_t w = ::write(fd, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        writeFailed = true;
        // A write that returns 0 sets no errno, so a full disk is reported in its place.
        writeErrno = w < 0 ? errno : ENOSPC;
        return;
      }
      p += w;
      n -= static_cast<size_t>(w);
    }
  }
};

// Work memory for the decoders, one set for the whole run. Arrays of uint64_t give each block
// 8-byte alignment. new[] leaves them unset, and between members they keep what the last one left
// there.
struct Tables {
  std::unique_ptr<uint64_t[]> code{new uint64_t[CodeTableBytes / 8]};
  // The extra element makes up for the remainder that the division drops.
  std::unique_ptr<uint64_t[]> freeCodes{new uint64_t[FreeCodesBytes / 8 + 1]};
  std::unique_ptr<uint64_t[]> stack{new uint64_t[DecodeStackBytes / 8]};
  std::unique_ptr<uint64_t[]> cache{new uint64_t[StringCacheBytes / 8]};
  std::unique_ptr<uint64_t[]> history{new uint64_t[ShrinkHistoryBytes / 8]};
  std::unique_ptr<uint64_t[]> sets{new uint64_t[FollowerSetsBytes / 8]};
  std::unique_ptr<uint64_t[]> window{new uint64_t[HistoryWindowBytes / 8]};
  std::unique_ptr<uint64_t[]> fastSets{new uint64_t[FastSetsBytes / 8]};
};

// Returns null for a number without a name, so callers must check. Methods 0 to 5 have one in the
// table.
const char* MethodText(uint16_t m) {
  static const char* const names[] = {"stored",  "shrunk",   "reduced1", "reduced2", "reduced3", "reduced4",
                                      "imploded", "tokenized", "deflated", "deflate64"};
  if (m < sizeof names / sizeof names[0]) return names[m];
  switch (m) {
    case 12: return "bzip2";
    case 14: return "LZMA";
    case 93: return "zstd";
    case 95: return "xz";
    case 98: return "PPMd";
    case 99: return "AES-encrypted";
    default: return nullptr;
  }
}

// The member's name as folders and a file below DIR, or a reason to refuse it. Backslashes are
// taken as folder separators (DOS archivers wrote them); empty and "." parts are dropped.
std::string SplitName(const std::string& name, std::vector<std::string>* parts, bool* isDir) {
  parts->clear();
  if (name.empty()) return "empty name";
  // The parts are later passed as C strings, which would end at the NUL and name a different file.
  if (name.find('\0') != std::string::npos) return "a NUL in the name";
  if (name[0] == '/' || name[0] == '\\') return "absolute name";
  if (name.size() >= 2 && name[1] == ':') return "name with a drive";
  std::string part;
  for (size_t i = 0; i <= name.size(); ++i) {
    // One step past the end acts as a separator, so the last part is closed by the same code.
    // "A\.\B//C.TXT" gives A, B and C.TXT.
    const char c = i < name.size() ? name[i] : '/';
    if (c != '/' && c != '\\') {
      part += c;
      continue;
    }
    // Only a whole part equal to ".." is refused; "A..B" passes.
    if (part == "..") return "name with a \"..\" part";
    if (!part.empty() && part != ".") parts->push_back(part);
    part.clear();
  }
  *isDir = name.back() == '/' || name.back() == '\\';
  // After success a name that is not a folder has at least one part, which DoMember relies on for
  // parts.back() and parts.size() - 1. A folder such as "./" may have none and then means DIR
  // itself.
  if (parts->empty() && !*isDir) return "empty name";
  return {};
}

// Opens (creating as needed) each folder of parts[0..n) below root without following a link;
// the descriptor of the last, or -1 with errno.
int OpenFolders(int root, const std::vector<std::string>& parts, size_t n) {
  // Works on a duplicate, so the loop can close each folder as it moves on while root stays open
  // for the next member. The caller owns the descriptor returned.
  int dir = ::dup(root);
  for (size_t i = 0; i < n && dir >= 0; ++i) {
    // EEXIST is accepted whatever is there; the openat below fails if it is a link or not a
    // folder.
    if (::mkdirat(dir, parts[i].c_str(), 0777) != 0 && errno != EEXIST) {
      const int e = errno;
      ::close(dir);
      errno = e;
      return -1;
    }
    const int next = ::openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // close may change errno, and the caller reports it.
    const int e = errno;
    ::close(dir);
    errno = e;
    dir = next;
  }
  return dir;
}

void SetStamp(int fd, uint16_t t, uint16_t d) {
  // A DOS date holds the day in bits 0-4, the month in bits 5-8 and the years since 1980 above
  // them: 0x5A21 is 2025-01-01.
  const unsigned month = (d >> 5) & 15;
  if (month == 0 || month > 12 || (d & 31) == 0) return;  // no such date: the file keeps its own time
  const auto when = static_cast<std::time_t>(HostTime(t, d));
  if (when == static_cast<std::time_t>(-1)) return;
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  ::futimens(fd, times);
}

// Hands each entry of the central directory to each(). Empty text on success, else why the
// archive cannot be read (the entries before the fault have been handed on).
template <class Each>
std::string ForEachEntry(const Archive& a, Each&& each) {
  struct stat st;
  if (::fstat(a.fd, &st) != 0) return std::strerror(errno);
  const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
  if (fileSize < 22) return "not a zip archive (too short)";
  // The end record lies in the last 22 + 65535 bytes (its comment is at most 65535 long).
  const uint64_t tail = fileSize < 22 + 65535 ? fileSize : 22 + 65535;
  std::vector<uint8_t> t(static_cast<size_t>(tail));
  if (!a.ReadAt(fileSize - tail, t.data(), t.size())) return "cannot read the archive";
  // One too high on purpose, since the loop lowers it before use: in a 1000-byte file it starts at
  // 979 and the first place tried is 978. After a failed search it has wrapped around, hence the
  // separate flag.
  size_t at = t.size() - 22 + 1;
  bool found = false;
  while (at-- > 0) {
    // The comment length must also fit in what follows, which passes over most chance matches of
    // the signature. Searching backwards takes the last record that fits.
    if (Get32(&t[at]) == 0x06054B50 && at + 22 + Get16(&t[at + 20]) <= t.size()) {
      found = true;
      break;
    }
  }
  if (!found) return "not a zip archive (no end of central directory)";
  const uint8_t* e = &t[at];
  const uint64_t endAt = fileSize - tail + at;
  const uint16_t disk = Get16(e + 4), cdDisk = Get16(e + 6), count = Get16(e + 10);
  const uint32_t cdSize = Get32(e + 12), cdOffset = Get32(e + 16);
  if (disk != 0 || cdDisk != 0 || Get16(e + 8) != count) return "archives spanning several disks are not supported";
  // All ones in these fields is the format's sign that the real value is in a Zip64 record, so a
  // directory of exactly 65535 entries is refused too.
  if (count == 0xFFFF || cdSize == 0xFFFFFFFFu || cdOffset == 0xFFFFFFFFu) return "Zip64 archives are not supported";
  // Checked before the subtraction below, which is unsigned and would wrap.
  if (uint64_t{cdSize} > endAt) return "the central directory does not fit the archive";
  // Bytes in front of the archive (a self-extractor) shift every offset alike.
  const uint64_t cdAt = endAt - cdSize;
  if (cdAt < cdOffset) return "the central directory does not fit the archive";
  // The directory is taken to end right where the end record begins. If it starts at 1500 but the
  // record says 500, then 1000 bytes lie in front and every header offset is raised by 1000.
  const uint64_t shift = cdAt - cdOffset;
  // Entry by entry, so that memory does not grow with the directory.
  uint64_t p = cdAt;
  const uint64_t end = cdAt + cdSize;
  uint8_t h[46];
  for (uint32_t i = 0; i < count; ++i) {
    // The bound is tested first, so a wrong count cannot make the walk read the end record as an
    // entry.
    if (p + 46 > end || !a.ReadAt(p, h, sizeof h) || Get32(h) != 0x02014B50) return "the central directory is damaged";
    Entry en;
    en.Flags = Get16(h + 8);
    en.Method = Get16(h + 10);
    en.Time = Get16(h + 12);
    en.Date = Get16(h + 14);
    en.Crc = Get32(h + 16);
    en.CompressedSize = Get32(h + 20);
    en.Size = Get32(h + 24);
    // Lengths of the name, extra field and comment that follow the fixed 46 bytes. Only the name
    // is read, but all three are needed to reach the next entry.
    const size_t n = Get16(h + 28), x = Get16(h + 30), c = Get16(h + 32);
    en.HeaderOffset = Get32(h + 42) + shift;
    if (p + 46 + n + x + c > end) return "the central directory is damaged";
    en.Name.resize(n);
    if (!a.ReadAt(p + 46, en.Name.data(), n)) return "cannot read the central directory";
    p += 46 + n + x + c;
    // Later entries have not been looked at yet, so members may already be extracted when damage
    // is found. The entry lives only for this call.
    each(en);
  }
  return {};
}

enum class Mode { Extract, Pipe, Test, List };

// What DoMember needs for every member. root stays -1 except when extracting, and tables is
// borrowed from UnzipBody.
struct Run {
  Mode mode = Mode::Extract;
  bool overwrite = false, quiet = false;
  int root = -1;  // DIR
  Archive a;
  Tables* tables = nullptr;
};

// Goes to stderr, so that problems never mix with member data on standard output, and is printed
// even with -q.
void Warn(const std::string& name, const std::string& what) {
  std::fprintf(stderr, "zvpack unzip: %s: %s\n", name.c_str(), what.c_str());
}

// One member; true when it came out whole.
bool DoMember(Run& r, const Entry& en) {
  // Null for unknown methods; it is used without a check only further down, where the method is at
  // most 5.
  const char* method = MethodText(en.Method);
  if (en.Flags & 1u) {
    Warn(en.Name, "skipped: encrypted members are not supported");
    return false;
  }
  if (en.Method > 5) {
    Warn(en.Name, std::string("skipped: method ") + std::to_string(en.Method) + (method ? std::string(" (") + method + ")" : "") +
                      " is not supported (only stored, shrunk and reduced)");
    return false;
  }
  uint8_t lh[30];
  // Only the signature and the two lengths are used from the local header. Sizes and CRC come from
  // the central entry, because a local header may leave them zero when they follow the data.
  if (!r.a.ReadAt(en.HeaderOffset, lh, sizeof lh) || Get32(lh) != 0x04034B50) {
    Warn(en.Name, "its local header is missing or damaged");
    return false;
  }
  // The local extra field may differ in length from the central one, so the start of the data must
  // be worked out here. A header at 0 with a 9-byte name and no extra field puts it at 39.
  const uint64_t dataAt = en.HeaderOffset + 30 + Get16(lh + 26) + Get16(lh + 28);

  std::vector<std::string> parts;
  bool isDir = false;
  int fd = -1;
  if (r.mode == Mode::Extract) {
    const std::string bad = SplitName(en.Name, &parts, &isDir);
    if (!bad.empty()) {
      Warn(en.Name, "skipped: " + bad);
      return false;
    }
    const int dir = OpenFolders(r.root, parts, isDir ? parts.size() : parts.size() - 1);
    if (dir < 0) {
      Warn(en.Name, std::string("cannot create its folder: ") + std::strerror(errno));
      return false;
    }
    if (isDir) {
      ::close(dir);
      if (!r.quiet) std::printf("   creating: %s\n", en.Name.c_str());
      return true;
    }
    // Without -o, O_EXCL makes creation and the check for an existing file a single step.
    // O_NOFOLLOW covers the last part of the name, as OpenFolders does for the folders.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (r.overwrite ? O_TRUNC : O_EXCL);
    fd = ::openat(dir, parts.back().c_str(), flags, 0666);
    const int e = errno;
    ::close(dir);
    if (fd < 0) {
      Warn(en.Name, e == EEXIST ? "skipped: the file exists (-o overwrites)" : std::string("cannot create: ") + std::strerror(e));
      return false;
    }
    if (!r.quiet) std::printf(" extracting: %s\n", en.Name.c_str());
  } else if (r.mode == Mode::Pipe) {
    // A folder has no data to send, so it counts as whole.
    if (!en.Name.empty() && (en.Name.back() == '/' || en.Name.back() == '\\')) return true;
    // The sink writes to descriptor 1 directly, so text still held by stdio has to go out first.
    std::fflush(stdout);
    fd = 1;
  }

  FileSource src{r.a, dataAt, en.CompressedSize};
  OutSink sink;
  sink.fd = fd;
  sink.limit = en.Size;
  Tables& t = *r.tables;
  DecodeResult res = DecodeResult::Ok;
  if (en.Method == 0) {
    // Stored data needs no decoding, so whole buffers are handed on. Refill ends the loop at the
    // end and on a read error alike; src.failed is checked below.
    while (src.Refill()) {
      sink.PutRun(src.cur, static_cast<size_t>(src.lim - src.cur));
      src.cur = src.lim;
    }
  } else if (en.Method == 1) {
    res = Unshrink(src, sink, ShrinkTables{t.code.get(), t.freeCodes.get(), t.stack.get(), t.cache.get(), t.history.get()});
  } else {
    // Methods 2 to 5 are reduced with factors 1 to 4, hence the minus one.
    res = Unreduce(src, sink, en.Method - 1, en.Size, ReduceTables{t.sets.get(), t.window.get(), true, t.fastSets.get()});
  }
  // Has to come before crc and writeFailed are read, since the last bytes may still be in the
  // buffer.
  sink.Flush();
  // CRC-32 starts from all ones and is inverted at the end; the sink keeps the uninverted value.
  const uint32_t crc = ~sink.crc;
  std::string fault;
  // A short archive comes first, since it would also make the decoder or the size check fail.
  // Bytes past the size are a fault only for stored and shrunk data: with Size 100, shrunk data
  // giving 103 bytes is reported as 103, not 100.
  if (src.failed) fault = "the archive ends inside its data";
  else if (res == DecodeResult::FormatError) fault = "its data is not valid " + std::string(method);
  else if (res == DecodeResult::OutOfMemory) fault = "its data is not valid (a string deeper than the decoder's stack)";
  else if (sink.count != en.Size || (sink.over != 0 && en.Method <= 1)) fault = "it decodes to " + std::to_string(sink.count + sink.over) + " bytes, not " + std::to_string(en.Size);
  else if (crc != en.Crc) {
    char b[80];
    std::snprintf(b, sizeof b, "bad CRC %08x (should be %08x)", crc, en.Crc);
    fault = b;
  }
  // Replaces any earlier fault, because the file on disk is then incomplete whatever the data was
  // like.
  if (sink.writeFailed) fault = std::string("cannot write: ") + std::strerror(sink.writeErrno);
  // Leaves out standard output and the -1 of test mode. The time is set after the last write,
  // which would otherwise change it again, and close can still report a delayed write error.
  if (fd > 1) {
    SetStamp(fd, en.Time, en.Date);
    if (::close(fd) != 0 && fault.empty()) fault = std::string("cannot write: ") + std::strerror(errno);
  }
  if (!fault.empty()) {
    Warn(en.Name, fault);
    return false;
  }
  if (r.mode == Mode::Test && !r.quiet) std::printf("    testing: %-40s OK\n", en.Name.c_str());
  return true;
}

int UnzipBody(int argc, char** argv) {
  std::string archive, dir = ".";
  Run r;
  // Counted rather than flagged, so that any two of -p, -t and -l, even the same one twice, end in
  // the usage text.
  int modes = 0;
  // Starts at 2 because argv[1] is the subcommand's name.
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::fputs(kUnzipHelp, stdout);
      return 0;
    } else if (a == "-d" && i + 1 < argc) {
      dir = argv[++i];
    } else if (a == "-p") {
      r.mode = Mode::Pipe, ++modes;
    } else if (a == "-t") {
      r.mode = Mode::Test, ++modes;
    } else if (a == "-l") {
      r.mode = Mode::List, ++modes;
    } else if (a == "-o") {
      r.overwrite = true;
    } else if (a == "-q") {
      r.quiet = true;
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "zvpack unzip: unknown option %s\n%s", a.c_str(), kUnzipHelp);
      return 2;
    } else if (archive.empty()) {
      archive = a;
    } else {
      std::fprintf(stderr, "zvpack unzip: one archive at a time (%s)\n%s", a.c_str(), kUnzipHelp);
      return 2;
    }
  }
  if (archive.empty() || modes > 1) {
    std::fputs(kUnzipHelp, stderr);
    return 2;
  }
  r.a.path = archive;
  r.a.fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (r.a.fd < 0) {
    std::fprintf(stderr, "zvpack unzip: cannot open %s: %s\n", archive.c_str(), std::strerror(errno));
    return 2;
  }
  if (r.mode == Mode::Extract) {
    ::mkdir(dir.c_str(), 0777);
    // The result of mkdir is not needed: an existing folder is fine, and any real problem shows up
    // here. There is no O_NOFOLLOW, so DIR itself may be a link.
    r.root = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (r.root < 0) {
      std::fprintf(stderr, "zvpack unzip: cannot open folder %s: %s\n", dir.c_str(), std::strerror(errno));
      return 2;
    }
  }
  // Standard output carries the members' data, so no progress lines may go there.
  if (r.mode == Mode::Pipe) r.quiet = true;
  if (r.mode == Mode::List)
    std::printf("    Length  Method         Packed  Date       Time   CRC-32    Name\n");
  Tables tables;
  r.tables = &tables;
  uint64_t members = 0, failed = 0, total = 0, packed = 0;
  // A failed member only raises the count. The text returned concerns the archive as a whole and
  // leads to exit code 2, whatever the members did.
  const std::string bad = ForEachEntry(r.a, [&](const Entry& en) {
    ++members;
    if (r.mode != Mode::List) {
      if (!DoMember(r, en)) ++failed;
      return;
    }
    const char* m = MethodText(en.Method);
    // Uses the DOS date and time fields directly: time 0x6B20 prints as 13:25, its lowest 5 bits
    // (seconds) being left out.
    std::printf("%10u  %-9s %11u  %04u-%02u-%02u %02u:%02u  %08x  %s%s\n", en.Size, m ? m : "unknown",
                en.CompressedSize, 1980u + (en.Date >> 9), (en.Date >> 5) & 15u, en.Date & 31u, en.Time >> 11,
                (en.Time >> 5) & 63u, en.Crc, en.Name.c_str(), (en.Flags & 1u) ? "  (encrypted)" : "");
    total += en.Size;
    packed += en.CompressedSize;
  });
  if (r.root >= 0) ::close(r.root);
  auto plural = [](uint64_t n) { return n == 1 ? "" : "s"; };
  if (r.mode == Mode::List)
    std::printf("%10llu  %-9s %11llu  %llu member%s\n", static_cast<unsigned long long>(total), "",
                static_cast<unsigned long long>(packed), static_cast<unsigned long long>(members), plural(members));
  if (!bad.empty()) {
    std::fprintf(stderr, "zvpack unzip: %s: %s\n", archive.c_str(), bad.c_str());
    return 2;
  }
  // With -q the summary still appears when something failed.
  if (r.mode == Mode::Test && (!r.quiet || failed != 0))
    std::printf("%llu member%s, %llu failing\n", static_cast<unsigned long long>(members), plural(members),
                static_cast<unsigned long long>(failed));
  return failed == 0 ? 0 : 1;
}

}  // namespace

// Keeps exceptions, such as a failed allocation, from leaving the command and turns them into exit
// code 2.
int Unzip(int argc, char** argv) {
  try {
    return UnzipBody(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zvpack unzip: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "zvpack unzip: failed\n");
  }
  return 2;
}

// ---- Writing ----

std::vector<uint8_t> ZipArchive(const std::vector<ZipMember>& members) {
  // z receives local headers and data while cd collects the matching directory records, to be
  // appended at the end. Data must already be packed; Method, Crc and Size are written as given,
  // unchecked, so a test can make a faulty member. Counts and name lengths are cut to 16 bits and
  // sizes and offsets to 32, so the caller must stay below those limits.
  std::vector<uint8_t> z, cd;
  auto p16 = [](std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
  };
  auto p32 = [&](std::vector<uint8_t>& v, uint32_t x) {
    p16(v, x & 0xFFFFu);
    p16(v, x >> 16);
  };
  for (const ZipMember& m : members) {
    // Taken before the local header is appended, as the directory has to point at that header.
    const auto offset = static_cast<uint32_t>(z.size());
    // Both records share most fields in the same order, so one body writes them. The fixed parts
    // come to 30 bytes locally and 46 in the directory, the lengths ForEachEntry and DoMember
    // count on.
    for (auto* v : {&z, &cd}) {
      const bool central = v == &cd;
      p32(*v, central ? 0x02014B50 : 0x04034B50);
      if (central) p16(*v, 10);  // made by: MS-DOS, version 1.0
      p16(*v, 10);               // needed to extract: 1.0
      p16(*v, 0);
      p16(*v, m.Method);
      p16(*v, m.Time);
      p16(*v, m.Date);
      p32(*v, m.Crc);
      p32(*v, static_cast<uint32_t>(m.Data.size()));
      p32(*v, m.Size);
      p16(*v, static_cast<uint32_t>(m.Name.size()));
      p16(*v, 0);
      if (central) {
        p16(*v, 0);  // comment
        p16(*v, 0);  // disk
        p16(*v, 0);  // internal attributes
        p32(*v, 0);  // external attributes
        p32(*v, offset);
      }
      v->insert(v->end(), m.Name.begin(), m.Name.end());
    }
    z.insert(z.end(), m.Data.begin(), m.Data.end());
  }
  // Noted before cd is appended, as this is where the directory starts.
  const auto cdAt = static_cast<uint32_t>(z.size());
  z.insert(z.end(), cd.begin(), cd.end());
  p32(z, 0x06054B50);
  p16(z, 0);
  p16(z, 0);
  // Entries on this disk, then entries in all; ForEachEntry refuses an archive in which they
  // differ.
  p16(z, static_cast<uint32_t>(members.size()));
  p16(z, static_cast<uint32_t>(members.size()));
  p32(z, static_cast<uint32_t>(cd.size()));
  p32(z, cdAt);
  // No comment, so the end record is the last 22 bytes, the first place ForEachEntry looks.
  p16(z, 0);
  return z;
}

}  // namespace zv::author
