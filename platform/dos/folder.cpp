// A host folder as a drive's medium: DOS names of host entries (listings cached per folder),
// files by host descriptor.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/dos/internal.h"
#include "platform/dos/names.h"

namespace dos {

std::string RealPath(const std::string& p) {
  char* r = realpath(p.c_str(), nullptr);
  if (!r) return {};
  std::string s(r);
  std::free(r);
  return s;
}

namespace {

bool Inside(const std::string& path, const std::string& root) {
  if (path == root) return true;
  if (root == "/") return !path.empty() && path[0] == '/';
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
         path[root.size()] == '/';
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A host entry: its DOS view and its host name.
struct Entry {
  DirEntry dos;
  std::string host;
};

// By DOS name: a folder of many files takes each new one in, and is searched, in log time.
using Entries = std::map<std::string, Entry, std::less<>>;

struct Listing {
  struct timespec mtime {};
  struct timespec ctime {};
  // Folder times come from a coarse clock: a listing made within a few milliseconds of the
  // folder's last change cannot tell a later change in the same tick, so it is made again.
  bool trusted = false;
  Entries entries;
};

class Folder;

class FolderFile : public File {
 public:
  FolderFile(Folder* medium, int fd, std::string dir, std::string name, std::string fcb)
      : medium_(medium), fd_(fd), dir_(std::move(dir)), name_(std::move(name)), fcb_(std::move(fcb)) {}
  ~FolderFile() override {
    if (fd_ >= 0) close(fd_);
  }
  uint16_t Read(void* buf, size_t count, size_t* done) override {
    auto* p = static_cast<char*>(buf);
    size_t got = 0;
    *done = 0;
    while (got < count) {
      ssize_t n = read(fd_, p + got, count - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return FromErrno(errno);
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    *done = got;
    return kOk;
  }
  uint16_t Write(const void* buf, size_t count, size_t* done) override {
    size_t put = 0;
    *done = 0;
    while (put < count) {
      ssize_t n = write(fd_, static_cast<const char*>(buf) + put, count - put);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;  // a full disk: short write
        if (put == 0) return FromErrno(errno);
        break;
      }
      if (n == 0) break;
      put += static_cast<size_t>(n);
    }
    *done = put;
    return kOk;
  }
  uint16_t Seek(uint64_t pos) override {
    return lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0 ? FromErrno(errno) : static_cast<uint16_t>(kOk);
  }
  uint16_t Tell(uint64_t* pos) override {
    off_t p = lseek(fd_, 0, SEEK_CUR);
    if (p < 0) return FromErrno(errno);
    *pos = static_cast<uint64_t>(p);
    return kOk;
  }
  uint16_t Size(uint64_t* size) override {
    struct stat st {};
    if (fstat(fd_, &st) != 0) return FromErrno(errno);
    *size = static_cast<uint64_t>(st.st_size);
    return kOk;
  }
  uint16_t Truncate(uint64_t size) override;
  uint16_t GetTime(uint32_t* packed) override {
    struct stat st {};
    if (fstat(fd_, &st) != 0) return FromErrno(errno);
    *packed = names::PackTime(st.st_mtime);
    return kOk;
  }
  uint16_t SetTime(uint32_t packed) override;
  uint16_t Close() override;

 private:
  Folder* medium_;
  int fd_;
  std::string dir_, name_, fcb_;  // host folder, host name, DOS name
};

class Folder : public Medium {
 public:
  explicit Folder(std::string root) : root_(std::move(root)) {}
  const std::string& Source() const override { return root_; }

  uint16_t Stat(const Comps& path, DirEntry* e) override {
    Found f;
    if (uint16_t err = Walk(path, &f)) return err;
    if (!f.exists) return kFileNotFound;
    *e = f.entry.dos;
    return kOk;
  }

  uint16_t Search(const Comps& dir, const std::string& pattern, const std::string& last, uint32_t* pos,
                  DirEntry* out) override {
    Found f;
    uint16_t err = Walk(dir, &f);
    if (!err && (!f.exists || !f.entry.dos.Dir() || f.entry.dos.forbidden)) err = kPathNotFound;
    if (err) return err;
    Listing* l = Load(f.host);
    if (!l) return kPathNotFound;
    const Entries& list = l->entries;
    // *pos: 0 from the start, 1 after the name found last.
    auto it = *pos == 0 ? list.begin() : list.upper_bound(last);
    // Every match begins with the pattern's text before its first "?": the search starts there
    // and ends where the names no longer begin so (one step for a plain name).
    const std::string_view prefix = std::string_view(pattern).substr(0, pattern.find('?'));
    if (it == list.begin() || (it != list.end() && it->first < prefix)) it = list.lower_bound(prefix);
    for (; it != list.end() && it->first.starts_with(prefix); ++it) {
      const DirEntry& e = it->second.dos;
      if (e.forbidden || !names::FcbMatch(pattern, e.fcb)) continue;
      *out = e;
      *pos = 1;
      return kOk;
    }
    return kNoMoreFiles;
  }

  uint16_t Open(const Comps& path, uint8_t access, std::unique_ptr<File>* out) override {
    Found f;
    if (uint16_t e = Walk(path, &f)) return e;
    if (!f.exists) return kFileNotFound;
    const DirEntry& d = f.entry.dos;
    if (d.forbidden || d.Dir()) return kAccessDenied;
    if (access != 0 && d.ReadOnly()) return kAccessDenied;
    int flags = (access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR) | O_CLOEXEC;
    int fd = open(f.host.c_str(), flags);
    if (fd < 0) return FromErrno(errno);
    *out = std::make_unique<FolderFile>(this, fd, f.dirHost, f.entry.host, d.fcb);
    return kOk;
  }

  uint16_t Create(const Comps& path, uint8_t attr, std::unique_ptr<File>* out, uint64_t* replaced) override {
    *replaced = 0;
    Found f;
    if (uint16_t e = Walk(path, &f)) return e == kFileNotFound ? static_cast<uint16_t>(kPathNotFound) : e;
    if (path.empty()) return kAccessDenied;
    const DirEntry& d = f.entry.dos;
    if (f.exists && (d.forbidden || d.Dir() || d.ReadOnly())) return kAccessDenied;
    const std::string& fcb = path.back();
    mode_t perm = (attr & kAttrReadOnly) ? 0444 : 0666;
    if (IsExecName(fcb)) perm |= (attr & kAttrReadOnly) ? 0555 : 0777;
    int fd;
    if (f.exists) {
      fd = open(f.host.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC);
      if (fd >= 0) {
        *replaced = d.size;
        if (IsExecName(fcb) || (attr & kAttrReadOnly)) {
          struct stat st {};
          if (fstat(fd, &st) == 0) {
            mode_t m = st.st_mode & 07777;
            if (IsExecName(fcb)) m |= (m & 0444) >> 2;
            if (attr & kAttrReadOnly) m &= static_cast<mode_t>(~0222);
            fchmod(fd, m);
          }
        }
      }
    } else {
      fd = open(f.host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perm);
    }
    if (fd < 0) return FromErrno(errno, kPathNotFound);
    const std::string hostName = f.host.substr(f.dirHost.size() + 1);
    Touched(f.dirHost, hostName, fcb, false);
    *out = std::make_unique<FolderFile>(this, fd, f.dirHost, hostName, fcb);
    return kOk;
  }

  uint16_t Delete(const Comps& path, uint64_t* size) override {
    *size = 0;
    Found f;
    if (uint16_t e = Walk(path, &f)) return e;
    if (!f.exists) return kFileNotFound;
    const DirEntry& d = f.entry.dos;
    if (d.forbidden || d.Dir() || d.ReadOnly()) return kAccessDenied;
    if (unlink(f.host.c_str()) != 0) return FromErrno(errno);
    *size = d.size;
    Touched(f.dirHost, f.entry.host, d.fcb, true);
    return kOk;
  }

  uint16_t Rename(const Comps& from, const Comps& to) override {
    Found a, b;
    if (uint16_t e = Walk(from, &a)) return e;
    if (!a.exists) return kFileNotFound;
    if (a.entry.dos.forbidden || from.empty()) return kAccessDenied;
    if (uint16_t e = Walk(to, &b)) return e == kFileNotFound ? static_cast<uint16_t>(kPathNotFound) : e;
    if (b.exists || to.empty()) return kAccessDenied;
    if (rename(a.host.c_str(), b.host.c_str()) != 0) return FromErrno(errno, kPathNotFound);
    Forget();
    return kOk;
  }

  uint16_t MkDir(const Comps& path) override {
    Found f;
    if (uint16_t e = Walk(path, &f)) return e == kFileNotFound ? static_cast<uint16_t>(kPathNotFound) : e;
    if (path.empty() || f.exists) return kAccessDenied;
    if (mkdir(f.host.c_str(), 0777) != 0) return FromErrno(errno, kPathNotFound);
    Touched(f.dirHost, f.host.substr(f.dirHost.size() + 1), path.back(), false);
    return kOk;
  }

  uint16_t RmDir(const Comps& path) override {
    Found f;
    if (uint16_t e = Walk(path, &f)) return e == kFileNotFound ? static_cast<uint16_t>(kPathNotFound) : e;
    if (path.empty()) return kAccessDenied;
    if (!f.exists || !f.entry.dos.Dir() || f.entry.dos.forbidden) return kPathNotFound;
    if (rmdir(f.host.c_str()) != 0) return FromErrno(errno, kPathNotFound);
    Touched(f.dirHost, f.entry.host, f.entry.dos.fcb, true);
    listings_.erase(f.host);
    return kOk;
  }

  bool Space(uint64_t* total, uint64_t* avail) override {
    struct statvfs vs {};
    if (statvfs(root_.c_str(), &vs) != 0) return false;
    *total = static_cast<uint64_t>(vs.f_blocks) * vs.f_frsize;
    *avail = static_cast<uint64_t>(vs.f_bavail) * vs.f_frsize;
    return true;
  }

  bool Label(std::string*) override { return false; }

  std::string HostPath(const Comps& path, uint16_t* err) override {
    Found f;
    *err = Walk(path, &f);
    if (!*err && f.exists && f.entry.dos.forbidden) *err = kAccessDenied;
    return *err ? std::string() : f.host;
  }

  uint16_t ExecFile(const Comps& path, int* fd, std::string* argv0, std::string* fallback) override {
    *fd = -1;
    Found f;
    if (uint16_t e = Walk(path, &f)) return e;
    if (path.empty()) return kAccessDenied;
    if (!f.exists) return kFileNotFound;
    if (f.entry.dos.forbidden || f.entry.dos.Dir()) return kAccessDenied;
    *fd = open(f.host.c_str(), O_PATH | O_CLOEXEC);
    if (*fd < 0) return FromErrno(errno);
    *argv0 = f.host;
    *fallback = f.host;
    return kOk;
  }

  int HostDir(const Comps& dir) override {
    Found f;
    if (Walk(dir, &f) || !f.exists || !f.entry.dos.Dir()) return -1;
    return open(f.host.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }

  bool DosPathOf(const std::string& real, Comps* out) override {
    if (!Inside(real, root_)) return false;
    out->clear();
    std::string host = root_;
    std::string rest = real.substr(root_.size());
    size_t i = 0;
    while (i < rest.size()) {
      while (i < rest.size() && rest[i] == '/') ++i;
      size_t j = rest.find('/', i);
      if (j == std::string::npos) j = rest.size();
      if (j == i) break;
      std::string name = rest.substr(i, j - i);
      Listing* l = Load(host);
      const Entry* found = nullptr;
      if (l)
        for (const auto& [fcb, e] : l->entries)
          if (e.host == name) found = &e;
      if (!found || found->dos.forbidden) return false;
      out->push_back(found->dos.fcb);
      host += "/" + name;
      i = j;
    }
    return true;
  }

  void Forget() override { listings_.clear(); }

  // Keeps a cached listing in step with a change made through us, so that writing many files
  // into one folder does not list it again each time.
  void Touched(const std::string& dir, const std::string& hostName, const std::string& fcb, bool gone);

 private:
  struct Found {
    std::string dirHost;  // host folder that holds the last component (or the folder itself)
    std::string host;     // host path of the last component
    bool exists = false;
    Entry entry;
  };

  // One host entry as DOS sees it, without its DOS name; false when it went away.
  bool StatEntry(const std::string& hostDir, const std::string& name, Entry* e) const {
    e->host = name;
    DirEntry& d = e->dos;
    std::string full = hostDir + "/" + name;
    struct stat st {};
    if (lstat(full.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
      std::string target = RealPath(full);
      if (target.empty() || !Inside(target, root_) || stat(full.c_str(), &st) != 0) d.forbidden = true;
    }
    if (!d.forbidden) {
      bool dir = S_ISDIR(st.st_mode);
      if (!dir && !S_ISREG(st.st_mode)) d.forbidden = true;
      bool readOnly = !dir && (st.st_mode & S_IWUSR) == 0;
      d.attr = dir ? static_cast<uint8_t>(kAttrDirectory)
                   : static_cast<uint8_t>(kAttrArchive | (readOnly ? kAttrReadOnly : 0));
      d.size = dir ? 0 : st.st_size > static_cast<off_t>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(st.st_size);
      d.stamp = names::PackTime(st.st_mtime);
    }
    return true;
  }

  // The entries of a host folder as DOS sees them, in host-name order: valid 8.3 names
  // upper-cased, others (and case twins) as "BASE~N.EXT".
  Listing* Load(const std::string& hostDir) {
    struct stat ds {};
    if (stat(hostDir.c_str(), &ds) != 0 || !S_ISDIR(ds.st_mode)) return nullptr;
    auto it = listings_.find(hostDir);
    if (it != listings_.end() && it->second.trusted && SameTime(it->second.mtime, ds.st_mtim) &&
        SameTime(it->second.ctime, ds.st_ctim))
      return &it->second;
    DIR* d = opendir(hostDir.c_str());
    if (!d) return nullptr;
    std::vector<Entry> out;
    while (struct dirent* de = readdir(d)) {
      std::string name = de->d_name;
      if (name == "." || name == "..") continue;
      Entry e;
      if (StatEntry(hostDir, name, &e)) out.push_back(std::move(e));
    }
    closedir(d);
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.host < b.host; });
    std::set<std::string> used;
    auto taken = [&](const std::string& f) { return used.count(f) != 0; };
    std::vector<size_t> mangle;
    for (size_t k = 0; k < out.size(); ++k) {
      std::string fcb;
      if (names::HostNameToFcb(out[k].host, &fcb) && !taken(fcb)) {
        out[k].dos.fcb = fcb;
        used.insert(fcb);
      } else {
        mangle.push_back(k);
      }
    }
    for (size_t k : mangle) {
      for (int n = 1;; ++n) {
        std::string fcb = names::MangledFcb(out[k].host, n);
        if (!taken(fcb)) {
          out[k].dos.fcb = fcb;
          used.insert(fcb);
          break;
        }
      }
    }
    // Searches list in DOS name order.
    Entries byName;
    for (Entry& e : out) {
      std::string key = e.dos.fcb;
      byName.emplace(std::move(key), std::move(e));
    }
    if (listings_.size() > 64) listings_.clear();
    Listing& l = listings_[hostDir];
    l.mtime = ds.st_mtim;
    l.ctime = ds.st_ctim;
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    const long long ageMs =
        (now.tv_sec - ds.st_ctim.tv_sec) * 1000LL + (now.tv_nsec - ds.st_ctim.tv_nsec) / 1000000;
    l.trusted = ageMs > 50;
    l.entries = std::move(byName);
    return &l;
  }

  static const Entry* Find(const Entries& list, const std::string& fcb) {
    auto it = list.find(fcb);
    return it != list.end() ? &it->second : nullptr;
  }

  // Walks the host folders of a path. The folders on the way must exist; the last component
  // need not. Without components it names the root.
  uint16_t Walk(const Comps& path, Found* r) {
    std::string host = root_;
    for (size_t k = 0; k + 1 < path.size(); ++k) {
      Listing* l = Load(host);
      const Entry* e = l ? Find(l->entries, path[k]) : nullptr;
      if (!e || !e->dos.Dir() || e->dos.forbidden) return kPathNotFound;
      host += "/" + e->host;
    }
    if (path.empty()) {
      r->dirHost = host;
      r->host = host;
      r->exists = true;
      r->entry = Entry{};
      r->entry.dos.attr = kAttrDirectory;
      struct stat st {};
      if (stat(host.c_str(), &st) == 0) r->entry.dos.stamp = names::PackTime(st.st_mtime);
      return kOk;
    }
    Listing* l = Load(host);
    if (!l) return kPathNotFound;
    r->dirHost = host;
    const std::string& fcb = path.back();
    if (const Entry* e = Find(l->entries, fcb)) {
      r->exists = true;
      r->entry = *e;
      r->host = host + "/" + e->host;
    } else {
      r->exists = false;
      r->host = host + "/" + names::Cp437ToUtf8(names::FromFcb(fcb));
    }
    return kOk;
  }

  std::string root_;
  std::map<std::string, Listing> listings_;
};

void Folder::Touched(const std::string& dir, const std::string& hostName, const std::string& fcb, bool gone) {
  auto it = listings_.find(dir);
  if (it == listings_.end()) return;
  Entries& list = it->second.entries;
  auto pos = list.find(fcb);
  bool present = pos != list.end();
  if (present && pos->second.host != hostName) {
    listings_.erase(it);
    return;
  }
  if (gone) {
    if (present) list.erase(pos);
  } else {
    Entry e;
    if (!StatEntry(dir, hostName, &e)) {
      listings_.erase(it);
      return;
    }
    e.dos.fcb = fcb;
    if (present) pos->second = std::move(e);
    else list.emplace(fcb, std::move(e));
  }
  struct stat ds {};
  if (stat(dir.c_str(), &ds) != 0) {
    listings_.erase(it);
    return;
  }
  it->second.mtime = ds.st_mtim;
  it->second.ctime = ds.st_ctim;
  it->second.trusted = true;  // our own change is the latest one
}

uint16_t FolderFile::Truncate(uint64_t size) {
  if (ftruncate(fd_, static_cast<off_t>(size)) != 0) return FromErrno(errno);
  medium_->Touched(dir_, name_, fcb_, false);
  return kOk;
}

uint16_t FolderFile::SetTime(uint32_t packed) {
  struct timespec ts[2];
  ts[0].tv_sec = 0;
  ts[0].tv_nsec = UTIME_OMIT;
  ts[1].tv_sec = names::UnpackTime(packed);
  ts[1].tv_nsec = 0;
  if (futimens(fd_, ts) != 0) return FromErrno(errno);
  medium_->Touched(dir_, name_, fcb_, false);
  return kOk;
}

uint16_t FolderFile::Close() {
  int rc = close(fd_);
  int e = errno;
  fd_ = -1;
  medium_->Touched(dir_, name_, fcb_, false);
  return rc == 0 || e == EINTR ? static_cast<uint16_t>(kOk) : FromErrno(e);
}

}  // namespace

std::unique_ptr<Medium> OpenFolderMedium(const std::string& folder, std::string* error) {
  std::string real = RealPath(folder);
  struct stat st {};
  if (real.empty() || stat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = "no such folder: " + folder;
    return nullptr;
  }
  return std::make_unique<Folder>(real);
}

}  // namespace dos
