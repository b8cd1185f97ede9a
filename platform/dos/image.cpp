// A FAT12/FAT16 diskette image as a drive's medium: read only, as a write-protected diskette.
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos/fat.h"
#include "platform/dos/internal.h"
#include "platform/dos/names.h"

namespace dos {
namespace {

// Serves DOS file calls from a FAT volume and refuses every change with the write-protect error.
// Paths go through Walk, which starts at the root entry and matches one component at a time
// against the lists that Listing caches; Stat, Search, Open and ExecFile all build on it. Opened
// files share the mounted image with the medium but keep their own position. The entry limit here
// bounds that cache across all directories together. OpenMedium at the end chooses between an
// image and a host folder.
constexpr size_t kCachedEntries = 1u << 17;  // directory entries kept before the cache is dropped

// The mounted image: shared by the medium and its open files, so a file outlives a new start.
struct Image {
  std::string source;
  int fd = -1;
  fat::Volume vol;
  uint32_t freeClusters = 0;
  // Runs when the last shared_ptr goes, which may be an open file's after the medium itself is
  // gone. It also closes the descriptor when mounting fails.
  ~Image() {
    if (fd >= 0) close(fd);
  }
};

// The name is copied as a fixed 11 bytes, without relying on a terminator. A directory reports the
// directory attribute alone and size 0, whatever its entry holds.
DirEntry ToDos(const fat::Entry& e) {
  DirEntry d;
  d.fcb.assign(e.name, 11);
  d.attr = e.IsDir() ? static_cast<uint8_t>(kAttrDirectory) : static_cast<uint8_t>(e.attr & kAttrAll);
  d.size = e.IsDir() ? 0 : e.size;
  d.stamp = e.DateTime();
  return d;
}

// Tests the first byte only, so it covers both "." and "..". Search hides these and Walk never
// matches them, so a path must arrive with such steps already resolved.
bool Dot(const fat::Entry& e) { return e.name[0] == '.'; }

class ImageFile : public File {
 public:
  ImageFile(std::shared_ptr<const Image> img, fat::File f) : img_(std::move(img)), f_(std::move(f)) {}
  uint16_t Read(void* buf, size_t count, size_t* done) override {
    uint32_t got = 0;
    // ReadAt counts in 32 bits, so a larger request is cut to UINT32_MAX and comes back as a short
    // read.
    const auto n = static_cast<uint32_t>(std::min<size_t>(count, UINT32_MAX));
    uint16_t e = fat::ReadAt(img_->vol, f_, pos_, buf, n, &got);
    // The position advances by what was really read, also when an error is returned, so it stays
    // in step with *done.
    pos_ += got;
    *done = got;
    return e;
  }
  uint16_t Write(const void*, size_t, size_t* done) override {
    *done = 0;
    return kWriteProtect;
  }
  // Any position is accepted, also one past the end; nothing is checked until a read uses it.
  uint16_t Seek(uint64_t pos) override {
    pos_ = pos;
    return kOk;
  }
  uint16_t Tell(uint64_t* pos) override {
    *pos = pos_;
    return kOk;
  }
  uint16_t Size(uint64_t* size) override {
    *size = f_.length;
    return kOk;
  }
  uint16_t Truncate(uint64_t) override { return kWriteProtect; }
  uint16_t GetTime(uint32_t* packed) override {
    *packed = f_.entry.DateTime();
    return kOk;
  }
  uint16_t SetTime(uint32_t) override { return kWriteProtect; }
  uint16_t Close() override { return kOk; }

 private:
  std::shared_ptr<const Image> img_;
  fat::File f_;
  uint64_t pos_ = 0;
};

class ImageMedium : public Medium {
 public:
  explicit ImageMedium(std::shared_ptr<Image> img) : img_(std::move(img)) {}
  const std::string& Source() const override { return img_->source; }

  uint16_t Stat(const Comps& path, DirEntry* e) override {
    fat::Entry f;
    if (uint16_t err = Walk(path, &f)) return err;
    *e = ToDos(f);
    return kOk;
  }

  // *pos is an index into the directory's list, one past the last match: a hit at index 4 stores
  // 5, and the next call resumes there. The name found last is therefore not needed. When nothing
  // is left, *pos becomes the list's size.
  uint16_t Search(const Comps& dir, const std::string& pattern, const std::string&, uint32_t* pos,
                  DirEntry* out) override {
    fat::Entry d;
    // The path here names the folder to search, so its missing last component is a path error, not
    // a missing file.
    if (uint16_t err = Walk(dir, &d)) return err == kFileNotFound ? static_cast<uint16_t>(kPathNotFound) : err;
    if (!d.IsDir()) return kPathNotFound;
    const std::vector<fat::Entry>* list = nullptr;
    if (uint16_t err = Listing(d, &list)) return err;
    for (size_t k = *pos; k < list->size(); ++k) {
      const fat::Entry& e = (*list)[k];
      if ((e.attr & kAttrVolume) || Dot(e) || !names::FcbMatch(pattern, e.Name())) continue;
      *out = ToDos(e);
      *pos = static_cast<uint32_t>(k + 1);
      return kOk;
    }
    *pos = static_cast<uint32_t>(list->size());
    return kNoMoreFiles;
  }

  // The access mode is ignored: opening for writing succeeds, and the refusal comes from Write,
  // Truncate or SetTime.
  uint16_t Open(const Comps& path, uint8_t, std::unique_ptr<File>* f) override {
    fat::Entry e;
    if (uint16_t err = Walk(path, &e)) return err;
    if (e.IsDir()) return kAccessDenied;
    fat::File file;
    if (uint16_t err = fat::OpenFile(img_->vol, e, &file)) return err;
    *f = std::make_unique<ImageFile>(img_, std::move(file));
    return kOk;
  }
  uint16_t Create(const Comps&, uint8_t, std::unique_ptr<File>*, uint64_t*) override { return kWriteProtect; }
  uint16_t Delete(const Comps&, uint64_t*) override { return kWriteProtect; }
  uint16_t Rename(const Comps&, const Comps&) override { return kWriteProtect; }
  uint16_t MkDir(const Comps&) override { return kWriteProtect; }
  uint16_t RmDir(const Comps&) override { return kWriteProtect; }

  bool Space(uint64_t* total, uint64_t* avail) override {
    // Held in 64 bits so the products cannot wrap at 32: 2847 clusters of 512 bytes give
    // 1,457,664.
    const uint64_t cb = img_->vol.geo.ClusterBytes();
    *total = uint64_t{img_->vol.geo.clusters} * cb;
    *avail = uint64_t{img_->freeClusters} * cb;
    return true;
  }
  bool Label(std::string* fcb) override {
    if (img_->vol.label.empty()) return false;
    *fcb = img_->vol.label;
    return true;
  }

  std::string HostPath(const Comps&, uint16_t* err) override {
    *err = kAccessDenied;  // the files of an image have no host path
    return {};
  }

  // A sealed private copy in memory: nothing on the host names it, nobody can change it.
  uint16_t ExecFile(const Comps& path, int* fd, std::string* argv0) override {
    *fd = -1;
    argv0->clear();
    if (path.empty()) return kAccessDenied;
    fat::Entry e;
    if (uint16_t err = Walk(path, &e)) return err;
    if (e.IsDir()) return kAccessDenied;
    fat::File file;
    if (uint16_t err = fat::OpenFile(img_->vol, e, &file)) return err;
    const std::string name = names::FromFcb(e.Name());
    // Without MFD_ALLOW_SEALING a memfd refuses the seals added below.
    int m = memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (m < 0) return FromErrno(errno);
    std::vector<char> buf(1 << 16);
    uint64_t pos = 0;
    for (;;) {
      uint32_t got = 0;
      uint16_t err = fat::ReadAt(img_->vol, file, pos, buf.data(), static_cast<uint32_t>(buf.size()), &got);
      if (err) {
        close(m);
        return err;
      }
      if (got == 0) break;
      // write may take only part of the buffer, so the rest is offered again until all of it is
      // in.
      for (uint32_t put = 0; put < got;) {
        ssize_t n = write(m, buf.data() + put, got - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          int ec = errno;
          close(m);
          return FromErrno(ec, kGeneralFailure);
        }
        put += static_cast<uint32_t>(n);
      }
      pos += got;
    }
    fchmod(m, 0700);
    // Must follow the copying, since the write seal forbids any further write. On success the
    // caller owns the descriptor.
    fcntl(m, F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE);
    *fd = m;
    return kOk;
  }

  int HostDir(const Comps&) override { return -1; }
  bool DosPathOf(const std::string&, Comps*) override { return false; }
  void Forget() override {
    listings_.clear();
    cached_ = 0;
  }
  bool IsImage() const override { return true; }

 private:
  // The entries of a directory, read once.
  uint16_t Listing(const fat::Entry& dir, const std::vector<fat::Entry>** out) {
    // The pointer handed out lasts only until a later call drops the cache, so callers copy an
    // entry before listing another directory.
    auto it = listings_.find(dir.cluster);
    if (it == listings_.end()) {
      std::vector<fat::Entry> list;
      if (uint16_t err = fat::ListDir(img_->vol, dir, &list)) return err;
      // Dropping comes before the insert, so the new list survives even if it alone exceeds the
      // limit. With 131,000 entries cached, 100 more pass 131,072: all older lists go and the
      // count restarts at 100.
      if (cached_ + list.size() > kCachedEntries) Forget();
      cached_ += list.size();
      it = listings_.emplace(dir.cluster, std::move(list)).first;
    }
    *out = &it->second;
    return kOk;
  }

  // An empty path yields the root. For A, B, C, a missing B or a B that is a file gives path not
  // found, while a missing C gives file not found.
  uint16_t Walk(const Comps& path, fat::Entry* out) {
    fat::Entry cur = fat::RootEntry();
    for (size_t i = 0; i < path.size(); ++i) {
      const bool last = i + 1 == path.size();
      if (!cur.IsDir()) return kPathNotFound;
      const std::vector<fat::Entry>* list = nullptr;
      if (uint16_t err = Listing(cur, &list)) return err;
      const std::string want = names::Upper(path[i]);
      auto hit = std::find_if(list->begin(), list->end(), [&](const fat::Entry& e) {
        return !(e.attr & kAttrVolume) && !Dot(e) && names::Upper(e.Name()) == want;
      });
      if (hit == list->end()) return last ? kFileNotFound : kPathNotFound;
      cur = *hit;
      // A directory entry that names the root (cluster 0) is no subdirectory of it.
      if (cur.IsDir() && cur.cluster == 0) return last ? kFileNotFound : kPathNotFound;
    }
    *out = cur;
    return kOk;
  }

  std::shared_ptr<Image> img_;
  std::map<uint32_t, std::vector<fat::Entry>> listings_;  // by first cluster, 0 the root
  size_t cached_ = 0;
};

}  // namespace

std::unique_ptr<Medium> OpenImageMedium(const std::string& file, std::string* error) {
  auto img = std::make_shared<Image>();
  img->source = RealPath(file);
  // RealPath is empty when the path cannot be resolved; the name as given is then tried.
  if (img->source.empty()) img->source = file;
  img->fd = open(img->source.c_str(), O_RDONLY | O_CLOEXEC);
  fat::Refusal r = img->fd < 0 ? fat::kFatUnreadable : fat::Mount(img->fd, &img->vol);
  if (r != fat::kFatOk) {
    *error = file + ": " + fat::RefusalText(r);
    return nullptr;
  }
  // Counted once, as nothing here changes the volume.
  img->freeClusters = fat::FreeClusters(img->vol);
  return std::make_unique<ImageMedium>(std::move(img));
}

// A dot counts only in the last component: "a.img/b" is no image name, "b.img" is.
bool ImageName(const std::string& path) {
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
  std::string ext = names::Upper(path.substr(dot + 1));
  return ext == "IMG" || ext == "IMA" || ext == "VFD" || ext == "DSK";
}

std::unique_ptr<Medium> OpenMedium(const std::string& path, std::string* error) {
  struct stat st;
  // An existing regular file is mounted as an image whatever its extension; the name matters only
  // when stat fails, to choose the error.
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode)) return OpenImageMedium(path, error);
  } else if (ImageName(path)) {
    *error = "no such image file: " + path;
    return nullptr;
  }
  return OpenFolderMedium(path, error);
}

}  // namespace dos
