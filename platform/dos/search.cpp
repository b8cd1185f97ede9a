// Directory search (find first / next).
#include <algorithm>

#include "platform/dos/internal.h"
#include "platform/dos/names.h"

namespace dos {
namespace {

// The search state kept in FindData::hostDir: the medium's number, then the directory's FCB
// names, each 11 bytes.
std::string DirKey(int medium, const Comps& dir) {
  std::string s(1, static_cast<char>(medium));
  for (const std::string& c : dir) s += c;
  return s;
}

bool FromKey(const std::string& key, int* medium, Comps* dir) {
  if (key.empty() || (key.size() - 1) % 11 != 0) return false;
  *medium = static_cast<uint8_t>(key[0]);
  dir->clear();
  for (size_t i = 1; i < key.size(); i += 11) dir->push_back(key.substr(i, 11));
  return true;
}

// fd->next: 0 and 1 the "." and ".." entries, then 2 + the medium's place, kSearchDone nothing more.
constexpr uint32_t kSearchDone = UINT32_MAX;

uint16_t SearchFrom(FindData* fd) {
  Machine& m = M();
  const Drive& d = m.drives[fd->drive];
  int medium = 0;
  Comps dir;
  if (fd->next == kSearchDone || !d.Mapped() || !FromKey(fd->hostDir, &medium, &dir) || medium < 1 ||
      medium > static_cast<int>(d.media.size()))
    return kNoMoreFiles;
  Medium& md = *d.media[static_cast<size_t>(medium - 1)];
  const uint32_t from = fd->next;
  // Entries 0 and 1 are "." and ".." of a subdirectory, as DOS lists them first.
  for (uint32_t k = from; k < 2; ++k) {
    if (dir.empty() || !(fd->mask & kAttrDirectory)) continue;
    std::string fcb(k == 0 ? "." : "..");
    fcb.resize(11, ' ');
    if (!names::FcbMatch(fd->pattern, fcb)) continue;
    DirEntry self;
    if (md.Stat(dir, &self) != kOk) break;
    fd->name = Trim(fcb);
    fd->attr = kAttrDirectory;
    fd->size = 0;
    fd->datetime = self.stamp;
    fd->next = k + 1;
    return kOk;
  }
  uint32_t pos = from > 2 ? from - 2 : 0;
  std::string last;
  if (pos != 0 && !names::ToFcb(fd->name, false, &last)) {
    fd->next = kSearchDone;
    return kNoMoreFiles;
  }
  DirEntry e;
  while (md.Search(dir, fd->pattern, last, &pos, &e) == kOk) {
    last = e.fcb;
    if (e.Dir() && !(fd->mask & kAttrDirectory)) continue;
    if (e.attr & (kAttrHidden | kAttrSystem) & ~fd->mask) continue;
    fd->name = names::FromFcb(e.fcb);
    fd->attr = e.Dir() ? static_cast<uint8_t>(kAttrDirectory) : e.attr;
    fd->size = e.Dir() ? 0 : e.size;
    fd->datetime = e.stamp;
    fd->next = pos >= kSearchDone - 2 ? kSearchDone : 2 + pos;
    return kOk;
  }
  // After a find that found something, a later call may still find what has been made since.
  fd->next = from > 2 ? from : kSearchDone;
  return kNoMoreFiles;
}

}  // namespace

uint16_t FindFirst(std::string_view pattern, uint8_t attrMask, FindData* fd) {
  Path p;
  if (uint16_t e = Parse(pattern, true, &p)) return e == kFileNotFound ? static_cast<uint16_t>(kPathNotFound) : e;
  std::string fcb;
  if (p.lastText.empty()) {
    // "DIR\" or "." names no entries; DOS finds nothing.
    return kNoMoreFiles;
  }
  if (!names::ToFcb(p.lastText, true, &fcb)) return kNoMoreFiles;
  Resolved r;
  if (uint16_t e = Lookup(p, &r)) return e;
  if (!r.exists || !r.entry.Dir() || r.entry.forbidden) return kPathNotFound;
  if (!p.comps.empty() && DeviceOf(p.comps.back())) return kPathNotFound;
  const Drive& d = M().drives[p.drive];
  fd->hostDir = DirKey(d.medium, p.comps);
  fd->pattern = fcb;
  // Only a search for exactly the volume label finds it, in the root.
  if (attrMask == kAttrVolume) {
    std::string label;
    if (!p.comps.empty() || !d.Current().Label(&label) || !names::FcbMatch(fcb, label)) return kNoMoreFiles;
    fd->name = names::FromFcb(label);
    fd->attr = kAttrVolume;
    fd->size = 0;
    fd->datetime = 0;
    fd->mask = attrMask;
    fd->drive = p.drive;
    fd->next = kSearchDone;
    return kOk;
  }
  fd->mask = attrMask;
  fd->next = 0;
  fd->drive = p.drive;
  return SearchFrom(fd);
}

uint16_t FindNext(FindData* fd) {
  if (fd->pattern.size() != 11 || fd->drive >= kDrives) return kNoMoreFiles;
  return SearchFrom(fd);
}

}  // namespace dos
