/*
 * Turns a raw FAT12 or FAT16 image into a volume that directories and files can be read from.
 * Mount finds a layout from the boot sector, a table of early diskettes or the first partition,
 * has Layout check it, and LoadFat keeps the first FAT in memory. From then on OpenFile turns a
 * cluster chain into runs and ReadAt maps file positions through those runs to offsets in the
 * image. ListDir reads directories by the same two calls, with FindEntry and Walk built on it. The
 * Volume must be mounted first, and its descriptor must stay open while directories or files are
 * read.
 */
#include "platform/dos/fat.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos/names.h"

namespace dos::fat {
namespace {

// Caps a directory's length in OpenFile at 2 MB, which bounds the buffer ListDir allocates however
// long the chain is.
constexpr uint32_t kMaxDirBytes = 65536u * 32u;  // DOS's limit of entries in one directory
constexpr uint8_t kAttrVolume = 0x08;
constexpr uint8_t kAttrDir = 0x10;
constexpr uint8_t kAttrLongName = 0x0F;

// Built byte by byte because BPB fields sit at odd offsets, such as 11, and are little-endian
// whatever the host is.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
bool PowerOfTwo(uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

// Bytes read at `off` until `n` or the end of the file; -1 on a host error.
int64_t ReadFully(int fd, void* buf, size_t n, uint64_t off) {
  auto* p = static_cast<uint8_t*>(buf);
  size_t got = 0;
  while (got < n) {
    // pread may return less than asked, so the loop asks for the rest. It leaves the descriptor's
    // own position alone.
    ssize_t r = pread(fd, p + got, n - got, static_cast<off_t>(off + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<int64_t>(got);
}

// The first DOS diskettes carry no BPB: their geometry follows from the media byte.
struct EarlyDiskette {
  uint8_t media;
  uint32_t size;
  uint32_t sectorsPerCluster, sectorsPerFat, rootEntries;
};
constexpr EarlyDiskette kEarly[] = {
    {0xFE, 163840, 1, 1, 64},   // 160 KB: one side, 8 sectors a track
    {0xFC, 184320, 1, 2, 64},   // 180 KB: one side, 9 sectors
    {0xFF, 327680, 2, 1, 112},  // 320 KB: two sides, 8 sectors
    {0xFD, 368640, 2, 2, 112},  // 360 KB: two sides, 9 sectors
};

// Bytes of FAT that cover every cluster of the volume.
size_t FatBytes(const Geometry& g) {
  // Entries 0 and 1 belong to no cluster, so the table has two more entries than the volume has
  // clusters. With 313 clusters that is 315 entries, and FAT12 needs (945 + 1) / 2 = 473 bytes.
  const size_t entries = size_t{g.clusters} + 2;
  return g.fatBits == 12 ? (entries * 3 + 1) / 2 : entries * 2;
}

// Derives the layout from the BPB numbers and checks they fit together.
Refusal Layout(Geometry* g) {
  if (!PowerOfTwo(g->bytesPerSector) || g->bytesPerSector < 512 || g->bytesPerSector > 4096)
    return kFatBadGeometry;
  if (!PowerOfTwo(g->sectorsPerCluster) || g->sectorsPerCluster > 128) return kFatBadGeometry;
  if (g->reservedSectors == 0 || g->fatCount == 0 || g->fatCount > 4) return kFatBadGeometry;
  // Tested before the root entries, which are also 0 on FAT32: in the other order such a volume
  // would be reported as bad geometry instead of unsupported.
  if (g->sectorsPerFat == 0) return kFatUnsupported;  // FAT32 keeps its FAT size elsewhere
  if (g->rootEntries == 0) return kFatBadGeometry;
  if (g->media != 0xF0 && g->media < 0xF8) return kFatBadGeometry;
  // Rounded up to whole sectors, since the data area begins on a sector boundary.
  const uint64_t rootSectors =
      (uint64_t{g->rootEntries} * 32 + g->bytesPerSector - 1) / g->bytesPerSector;
  const uint64_t meta = uint64_t{g->reservedSectors} + uint64_t{g->fatCount} * g->sectorsPerFat +
                        rootSectors;
  // Keeps the unsigned subtraction below from wrapping, and refuses a volume with no room for
  // data.
  if (g->totalSectors <= meta) return kFatBadGeometry;
  const uint64_t clusters = (g->totalSectors - meta) / g->sectorsPerCluster;
  if (clusters == 0) return kFatBadGeometry;
  if (clusters >= 65525) return kFatUnsupported;
  g->clusters = static_cast<uint32_t>(clusters);
  // The cluster count alone decides the entry width: 4084 clusters is still FAT12, 4085 is FAT16.
  g->fatBits = clusters < 4085 ? 12 : 16;
  // Follow and FreeClusters index the FAT by cluster number without a bounds check of their own
  // and rely on this one. It has to come after clusters and fatBits are set, because FatBytes
  // reads both.
  if (uint64_t{g->sectorsPerFat} * g->bytesPerSector < FatBytes(*g)) return kFatBadGeometry;
  // For the 360 KB diskette, one reserved sector, two FATs of 2 sectors and 7 root sectors put the
  // FAT at 512, the root at 2560 and the data at 6144.
  g->fatStart = g->offset + uint64_t{g->reservedSectors} * g->bytesPerSector;
  g->rootStart = g->fatStart + uint64_t{g->fatCount} * g->sectorsPerFat * g->bytesPerSector;
  g->dataStart = g->offset + meta * g->bytesPerSector;
  return kFatOk;
}

// Expects a whole sector at `s`. Without a jump opcode in the first byte `g` is left as it was;
// otherwise it is overwritten even if Layout then refuses it.
Refusal FromBpb(const uint8_t* s, uint64_t offset, Geometry* g) {
  if (!(s[0] == 0xEB || s[0] == 0xE9)) return kFatNoBootSector;
  *g = Geometry{};
  g->offset = offset;
  g->bpb = true;
  g->bytesPerSector = U16(s + 11);
  g->sectorsPerCluster = s[13];
  g->reservedSectors = U16(s + 14);
  g->fatCount = s[16];
  g->rootEntries = U16(s + 17);
  // The 16-bit sector count is 0 when the volume is too large for it, and the 32-bit field holds
  // the count.
  g->totalSectors = U16(s + 19) != 0 ? U16(s + 19) : U32(s + 32);
  g->media = s[21];
  g->sectorsPerFat = U16(s + 22);
  return Layout(g);
}

// Reads the FAT that `g` describes into `v`, after checking it begins with the media byte.
Refusal LoadFat(int fd, uint64_t fileSize, const Geometry& g, Volume* v) {
  const size_t need = FatBytes(g);
  if (fileSize < g.fatStart + need) return kFatTruncatedFat;
  std::vector<uint8_t> fat(need + 1);  // one spare byte: a FAT12 entry is read as a 16-bit word
  int64_t got = ReadFully(fd, fat.data(), need, g.fatStart);
  if (got < 0) return kFatUnreadable;
  if (static_cast<size_t>(got) < need) return kFatTruncatedFat;
  // A FAT begins with a media byte and FFh. Some formatters left a media byte in the FAT that
  // differs from the boot sector's, which DOS reads all the same, so any media byte will do.
  if ((fat[0] != 0xF0 && fat[0] < 0xF8) || fat[1] != 0xFF) return kFatMediaMismatch;
  // Filled in before the label is looked up, because ListDir reads through `v`. A refusal above
  // leaves `v` unchanged.
  v->fd = fd;
  v->fileSize = fileSize;
  v->geo = g;
  v->fat = std::move(fat);
  v->label.clear();
  std::vector<Entry> root;
  // A root that cannot be read does not refuse the image: the label stays empty and later listings
  // report the fault.
  if (ListDir(*v, RootEntry(), &root) == 0) {
    for (const Entry& e : root) {
      if (e.attr & kAttrVolume) {
        v->label.assign(e.name, 11);
        break;
      }
    }
  }
  return kFatOk;
}

bool IsFatPartition(uint8_t type) { return type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0E; }

enum Link : uint8_t { kNext, kEnd, kBroken };

// The FAT's word for cluster `n` and what it means.
Link Follow(const Volume& v, uint32_t n, uint32_t* next) {
  uint32_t val;
  if (v.geo.fatBits == 12) {
    // Two FAT12 entries share three bytes. Entry 2 is the low 12 bits of the word at byte 3, entry
    // 3 the high 12 bits of the word at byte 4.
    size_t off = size_t{n} + n / 2;
    uint32_t w = static_cast<uint32_t>(v.fat[off] | v.fat[off + 1] << 8);
    val = (n & 1) ? w >> 4 : w & 0xFFF;
    if (val >= 0xFF8) return kEnd;
  } else {
    val = U16(v.fat.data() + size_t{n} * 2);
    if (val >= 0xFFF8) return kEnd;
  }
  if (val < 2 || val > v.geo.clusters + 1) return kBroken;  // free, reserved, bad or outside
  *next = val;
  return kNext;
}

// The ".." entry of a first-level subdirectory stores cluster 0, so this test also leads a walk
// through it back to the root.
bool IsRoot(const Entry& e) { return e.IsDir() && e.cluster == 0; }

}  // namespace

const char* RefusalText(Refusal r) {
  switch (r) {
    case kFatOk: return "a FAT image";
    case kFatUnreadable: return "cannot be read";
    case kFatTooSmall: return "not a diskette image: too small";
    case kFatNoBootSector: return "not a FAT12/FAT16 image: no boot sector or partition table";
    case kFatBadGeometry: return "not a FAT12/FAT16 image: its boot sector describes no valid disk";
    case kFatUnsupported: return "not a FAT12/FAT16 image: FAT32 or another file system";
    case kFatMediaMismatch: return "not a FAT12/FAT16 image: no FAT where its boot sector puts it";
    case kFatTruncatedFat: return "a FAT image cut short before the end of its FAT";
  }
  return "not a FAT image";
}

Entry RootEntry() {
  Entry e;
  std::memset(e.name, ' ', sizeof e.name);
  e.attr = kAttrDir;
  return e;
}

Refusal Mount(int fd, Volume* v) {
  struct stat st;
  if (fstat(fd, &st) != 0) return kFatUnreadable;
  if (S_ISDIR(st.st_mode)) return kFatUnreadable;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // The least that can hold a boot sector and one 512-byte sector of FAT.
  if (size < 1024) return kFatTooSmall;
  uint8_t s[512];
  int64_t got = ReadFully(fd, s, sizeof s, 0);
  if (got < 0) return kFatUnreadable;
  if (got < 512) return kFatTooSmall;

  Geometry g;
  Refusal bpb = FromBpb(s, 0, &g);
  // Once the BPB is plausible, LoadFat's answer is final and the other layouts are not tried. A
  // failed BPB is kept in `bpb` as the reason to give if nothing else fits.
  if (bpb == kFatOk) return LoadFat(fd, size, g, v);

  // An early diskette: the FAT right after the boot sector, its first byte the media byte.
  uint8_t head[3];
  if (ReadFully(fd, head, 3, 512) == 3 && head[1] == 0xFF && head[2] == 0xFF) {
    for (const EarlyDiskette& d : kEarly) {
      // An image shorter than the full diskette is accepted, since it may merely be cut off; a
      // longer one cannot be this format.
      if (head[0] != d.media || size > d.size) continue;
      g = Geometry{};
      g.bytesPerSector = 512;
      g.sectorsPerCluster = d.sectorsPerCluster;
      g.reservedSectors = 1;
      g.fatCount = 2;
      g.sectorsPerFat = d.sectorsPerFat;
      g.rootEntries = d.rootEntries;
      g.totalSectors = d.size / 512;
      g.media = d.media;
      if (Layout(&g) == kFatOk) return LoadFat(fd, size, g, v);
    }
  }

  // A disk image: the first entry of a partition table.
  if (s[510] == 0x55 && s[511] == 0xAA && (s[446] == 0x00 || s[446] == 0x80) && s[450] != 0) {
    const uint8_t type = s[450];
    const uint32_t lba = U32(s + 454);
    if (!IsFatPartition(type)) return bpb == kFatNoBootSector ? kFatUnsupported : bpb;
    // The partition must leave room for its boot sector and a first sector of FAT; the 64-bit
    // product keeps a large start sector from wrapping.
    if (lba == 0 || uint64_t{lba} * 512 + 1024 > size) return kFatBadGeometry;
    uint8_t ps[512];
    if (ReadFully(fd, ps, sizeof ps, uint64_t{lba} * 512) != 512) return kFatBadGeometry;
    Refusal pr = FromBpb(ps, uint64_t{lba} * 512, &g);
    // A partition entry was found, so a missing boot sector there counts as bad geometry rather
    // than as no image at all.
    if (pr != kFatOk) return pr == kFatNoBootSector ? kFatBadGeometry : pr;
    return LoadFat(fd, size, g, v);
  }
  return bpb;
}

Refusal Probe(const std::string& hostPath) {
  int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kFatUnreadable;
  Volume v;
  Refusal r = Mount(fd, &v);
  close(fd);
  return r;
}

uint16_t OpenFile(const Volume& v, const Entry& e, File* f) {
  f->entry = e;
  f->runs.clear();
  f->length = 0;
  // The root lies in a fixed area outside the clusters. It gets a length but no runs, and ReadAt
  // treats it separately.
  if (IsRoot(e)) {
    f->length = uint64_t{v.geo.rootEntries} * 32;
    return 0;
  }
  const bool dir = e.IsDir();
  // An empty file needs no cluster, so its cluster number is not checked.
  if (!dir && e.size == 0) return 0;
  const uint32_t cb = v.geo.ClusterBytes();
  uint32_t n = e.cluster;
  if (n < 2 || n > v.geo.clusters + 1) return kReadFault;
  // A chain holds each cluster at most once, so one longer than the volume loops.
  uint64_t chain = 0;
  for (;;) {
    if (++chain > v.geo.clusters) return kReadFault;
    // Adjacent clusters extend the last run: the chain 2, 3 makes one run, while 6, 4, 9 makes
    // three, starting at file offsets 0, 512 and 1024 with 512-byte clusters.
    if (!f->runs.empty() && f->runs.back().cluster + f->runs.back().count == n) {
      f->runs.back().count++;
    } else {
      f->runs.push_back({n, 1, (chain - 1) * cb});
    }
    uint32_t next = 0;
    Link l = Follow(v, n, &next);
    if (l == kBroken) return kReadFault;
    if (l == kEnd) break;
    n = next;
  }
  const uint64_t bytes = chain * cb;
  if (dir) {
    f->length = std::min<uint64_t>(bytes, kMaxDirBytes);
  } else {
    // A chain longer than the file is accepted, and the surplus is never read because the length
    // is the entry's size.
    if (bytes < e.size) return kReadFault;  // the chain ends before the file does
    f->length = e.size;
  }
  return 0;
}

uint16_t ReadAt(const Volume& v, const File& f, uint64_t pos, void* buf, uint32_t count,
                uint32_t* done) {
  *done = 0;
  // Reading at or past the end succeeds with `done` at 0, which is how a caller reading in pieces
  // knows to stop.
  if (pos >= f.length || count == 0) return 0;
  uint64_t want = std::min<uint64_t>(count, f.length - pos);
  auto* out = static_cast<uint8_t*>(buf);
  if (IsRoot(f.entry)) {
    int64_t got = ReadFully(v.fd, out, static_cast<size_t>(want), v.geo.rootStart + pos);
    if (got < 0) return kReadFault;
    *done = static_cast<uint32_t>(got);
    return static_cast<uint64_t>(got) == want ? 0 : kReadFault;
  }
  const uint64_t cb = v.geo.ClusterBytes();
  // The run that holds `pos`: the last one starting at or before it.
  auto it = std::upper_bound(f.runs.begin(), f.runs.end(), pos,
                             [](uint64_t p, const File::Run& r) { return p < r.start; });
  if (it == f.runs.begin()) return kReadFault;
  // With runs starting at 0, 512 and 1024, position 600 finds the third run and steps back to the
  // second, 88 bytes into it.
  --it;
  while (want > 0) {
    if (it == f.runs.end()) return kReadFault;
    const uint64_t inRun = pos - it->start;
    const uint64_t runBytes = uint64_t{it->count} * cb;
    // A drained run hands over to the next, whose start equals `pos`.
    if (inRun >= runBytes) {
      ++it;
      continue;
    }
    const uint64_t len = std::min(want, runBytes - inRun);
    // Cluster 2 is the first of the data area. With data at 3584 and 512-byte clusters, byte 88 of
    // cluster 4 is at 3584 + 1024 + 88 = 4696.
    const uint64_t at = v.geo.dataStart + uint64_t{it->cluster - 2} * cb + inRun;
    int64_t got = ReadFully(v.fd, out, static_cast<size_t>(len), at);
    if (got < 0) return kReadFault;
    *done += static_cast<uint32_t>(got);
    // `done` already counts the partial piece, so the caller can keep the bytes read before the
    // fault.
    if (static_cast<uint64_t>(got) < len) return kReadFault;  // the image ends here
    out += len;
    pos += len;
    want -= len;
  }
  return 0;
}

uint16_t ListDir(const Volume& v, const Entry& dir, std::vector<Entry>* out) {
  out->clear();
  File f;
  if (uint16_t err = OpenFile(v, dir, &f)) return err;
  std::vector<uint8_t> raw(static_cast<size_t>(f.length));
  uint32_t done = 0;
  // A short read fails the whole listing and leaves `out` empty, rather than returning the entries
  // that were read.
  if (uint16_t err = ReadAt(v, f, 0, raw.data(), static_cast<uint32_t>(raw.size()), &done))
    return err;
  for (size_t at = 0; at + 32 <= raw.size(); at += 32) {
    const uint8_t* d = raw.data() + at;
    if (d[0] == 0x00) break;  // no entry was ever made past this one
    if (d[0] == 0xE5) continue;
    // Must be skipped here, because the long-name attribute contains the volume bit and would
    // otherwise pass for a label.
    if ((d[11] & 0x3F) == kAttrLongName) continue;
    Entry e;
    std::memcpy(e.name, d, 11);
    // A lead E5h marks a deleted entry, so a name that really begins with it is stored with 05h.
    // The deletion test above must see the stored byte.
    if (d[0] == 0x05) e.name[0] = static_cast<char>(0xE5);
    e.attr = d[11];
    e.time = U16(d + 22);
    e.date = U16(d + 24);
    e.cluster = U16(d + 26);
    e.size = U32(d + 28);
    out->push_back(e);
  }
  return 0;
}

uint16_t FindEntry(const Volume& v, const Entry& dir, std::string_view fcb, Entry* out) {
  std::vector<Entry> list;
  if (uint16_t err = ListDir(v, dir, &list)) return err;
  const std::string want = names::Upper(fcb);
  for (const Entry& e : list) {
    // Skipped so that a file with the same name as the label can still be found.
    if (e.attr & kAttrVolume) continue;
    if (names::Upper(e.Name()) == want) {
      *out = e;
      return 0;
    }
  }
  return 2;
}

uint16_t Walk(const Volume& v, const std::vector<std::string>& fcbs, Entry* out) {
  // An empty path therefore yields the root itself.
  Entry cur = RootEntry();
  for (size_t i = 0; i < fcbs.size(); ++i) {
    const bool last = i + 1 == fcbs.size();
    Entry next;
    uint16_t err = FindEntry(v, cur, fcbs[i], &next);
    // A missing NOPE gives 2 in SUB/NOPE but 3 in NOPE/BIG.BIN, where it is only on the way.
    if (err == 2) return last ? 2 : 3;
    if (err) return err;
    if (!last && !next.IsDir()) return 3;
    cur = next;
  }
  *out = cur;
  return 0;
}

uint32_t FreeClusters(const Volume& v) {
  uint32_t n = 0;
  for (uint32_t c = 2; c <= v.geo.clusters + 1; ++c) {
    uint32_t val;
    if (v.geo.fatBits == 12) {
      size_t off = size_t{c} + c / 2;
      uint32_t w = static_cast<uint32_t>(v.fat[off] | v.fat[off + 1] << 8);
      val = (c & 1) ? w >> 4 : w & 0xFFF;
    } else {
      val = U16(v.fat.data() + size_t{c} * 2);
    }
    // Only 0 means free; bad and reserved clusters are not counted. Entries are unpacked as in
    // Follow, which cannot serve here because it reports free and bad alike as broken.
    if (val == 0) ++n;
  }
  return n;
}

}  // namespace dos::fat
