// A host folder as a drive's medium. The folder is held by a descriptor from the start, and every
// host name is resolved beneath it by the kernel at the time of use (openat2 with
// RESOLVE_BENEATH, or a walk of single components without following links), so neither a link
// nor a folder swapped in during a run leads out. Listings are cached per folder only to map DOS
// names to host names; what a cached entry says never replaces that resolution.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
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

bool& BeneathByWalk() { return M().beneathByWalk; }

// The room set aside for large host files about to be written (Reserve's host side).
uint16_t ReserveHostRoom(int fd, uint64_t offset, uint64_t bytes) {
  if (bytes == 0) return kOk;
  if (fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(bytes)) == 0) return kOk;
  return errno == EOPNOTSUPP ? static_cast<uint16_t>(kInvalidFunction) : FromErrno(errno);
}

void GiveBackHostRoom(int fd) {
  struct stat st {};
  if (fstat(fd, &st) == 0 && ftruncate(fd, st.st_size) == 0) {
    // Setting the size it has frees the room set aside past it; the file keeps its date.
    const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    futimens(fd, times);
  }
}

namespace {

constexpr int kMaxLinks = 40;  // as the kernel bounds a path's links

int Fail(int e) {
  errno = e;
  return -1;
}

// Resolves `rel` beneath the folder `root` one component at a time: each is opened without
// following it; a link is read through its own descriptor and its target walked in its place,
// and ".." never goes above `root`.
int WalkBeneath(int root, const std::string& rel, int flags, mode_t mode) {
  std::deque<std::string> todo;
  auto push = [&](const std::string& path) {
    std::deque<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); ++i)
      if (i == path.size() || path[i] == '/') {
        if (i > start) parts.push_back(path.substr(start, i - start));
        start = i + 1;
      }
    todo.insert(todo.begin(), parts.begin(), parts.end());
  };
  push(rel);
  std::vector<int> stack;  // the folders walked into, beneath `root`
  auto cur = [&] { return stack.empty() ? root : stack.back(); };
  auto done = [&](int fd) {
    int e = errno;
    for (int d : stack) close(d);
    errno = e;
    return fd;
  };
  int links = 0;
  while (!todo.empty()) {
    std::string c = todo.front();
    todo.pop_front();
    if (c == ".") continue;
    if (c == "..") {
      if (stack.empty()) return done(Fail(EXDEV));
      close(stack.back());
      stack.pop_back();
      continue;
    }
    const bool last = todo.empty();
    int why = 0;
    if (last) {
      int fd = openat(cur(), c.c_str(), flags | O_NOFOLLOW, mode);
      if (fd >= 0) {
        struct stat st {};
        // O_PATH with O_NOFOLLOW gives the link itself.
        if (!(flags & O_PATH) || fstat(fd, &st) != 0 || !S_ISLNK(st.st_mode)) return done(fd);
        close(fd);
        why = ELOOP;
      } else {
        why = errno;
        if ((flags & O_NOFOLLOW) || (why != ELOOP && why != ENOTDIR)) return done(-1);
      }
    }
    int fd = openat(cur(), c.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return done(-1);
    struct stat st {};
    if (fstat(fd, &st) != 0) {
      close(fd);
      return done(-1);
    }
    if (S_ISLNK(st.st_mode)) {
      char target[PATH_MAX];
      ssize_t n = readlinkat(fd, "", target, sizeof target - 1);
      close(fd);
      if (n < 0) return done(-1);
      if (++links > kMaxLinks) return done(Fail(ELOOP));
      if (n == 0 || target[0] == '/') return done(Fail(EXDEV));
      push(std::string(target, static_cast<size_t>(n)));
      continue;
    }
    if (last || !S_ISDIR(st.st_mode)) {
      close(fd);
      return done(Fail(last ? why : ENOTDIR));
    }
    stack.push_back(fd);
  }
  return done(openat(cur(), ".", flags & ~O_NOFOLLOW, mode));
}

// Opens `rel` (host names separated by "/", "" for the folder itself) beneath `root`.
int OpenBeneath(int root, const std::string& rel, int flags, mode_t mode = 0) {
  flags |= O_CLOEXEC;
  if (!BeneathByWalk()) {
    struct open_how how {};
    how.flags = static_cast<uint64_t>(flags);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int tries = 0; tries < 16; ++tries) {
      long fd = syscall(SYS_openat2, root, rel.empty() ? "." : rel.c_str(), &how, sizeof how);
      if (fd >= 0) return static_cast<int>(fd);
      if (errno == EINTR || errno == EAGAIN) continue;  // a rename during a "..": try again
      if (errno != ENOSYS) return -1;
      BeneathByWalk() = true;  // a kernel without openat2
      break;
    }
  }
  return WalkBeneath(root, rel, flags, mode);
}

std::string Join(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "/" + name;
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A descriptor that closes itself.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

// The DOS view of a host file's status.
void FromStat(const struct stat& st, DirEntry* d) {
  const bool dir = S_ISDIR(st.st_mode);
  d->forbidden = !dir && !S_ISREG(st.st_mode);
  const bool readOnly = !dir && (st.st_mode & S_IWUSR) == 0;
  d->attr = dir ? static_cast<uint8_t>(kAttrDirectory)
                : static_cast<uint8_t>(kAttrArchive | (readOnly ? kAttrReadOnly : 0));
  d->size = dir ? 0 : st.st_size > static_cast<off_t>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(st.st_size);
  d->stamp = names::PackTime(st.st_mtime);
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
    EndHostView(&view_);
    if (fd_ >= 0) close(fd_);
  }
  bool Viewable() const override { return true; }
  uint16_t Reserve(uint64_t bytes) override;
  uint16_t MapRead(size_t count, const void** view, size_t* done) override;
  uint16_t EndView() override { return EndHostView(&view_) ? static_cast<uint16_t>(kOk) : static_cast<uint16_t>(kReadFault); }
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
  std::string dir_, name_, fcb_;  // folder (beneath the root), host name, DOS name
  HostView view_;
  bool reserved_ = false;  // room past the end may be set aside: Close gives it back
};

// An opened regular file of the folder, or why not. O_NONBLOCK keeps a FIFO swapped in from
// blocking the open; it is taken off again for a file.
int OpenRegular(int root, const std::string& rel, int flags, struct stat* st) {
  int fd = OpenBeneath(root, rel, flags | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  if (fstat(fd, st) != 0) {
    close(fd);
    return -1;
  }
  if (!S_ISREG(st->st_mode)) {
    close(fd);
    return Fail(S_ISDIR(st->st_mode) ? EISDIR : EACCES);
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

class Folder : public Medium {
 public:
  Folder(std::string root, int fd) : root_(std::move(root)), rootFd_(fd) {}
  ~Folder() override { close(rootFd_); }
  const std::string& Source() const override { return root_; }
  int HeldFd() const override { return rootFd_; }

  uint16_t Stat(const Comps& path, DirEntry* e) override {
    Found f;
    if (uint16_t err = Walk(path, &f)) return err;
    if (!f.exists) return kFileNotFound;
    *e = f.entry.dos;
    // What the entry is now, as the kernel resolves it.
    Fd fd(OpenBeneath(rootFd_, f.rel, O_PATH));
    struct stat st {};
    if (fd.fd < 0 || fstat(fd.fd, &st) != 0) {
      if (errno == ENOENT && !path.empty()) return kFileNotFound;
      e->forbidden = true;
      return kOk;
    }
    FromStat(st, e);
    e->fcb = f.entry.dos.fcb;
    return kOk;
  }

  uint16_t Search(const Comps& dir, const std::string& pattern, const std::string& last, uint32_t* pos,
                  DirEntry* out) override {
    Found f;
    uint16_t err = Walk(dir, &f);
    if (!err && (!f.exists || !f.entry.dos.Dir() || f.entry.dos.forbidden)) err = kPathNotFound;
    if (err) return err;
    Listing* l = Load(f.rel);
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
    if (path.empty()) return kAccessDenied;
    int flags = access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
    struct stat st {};
    int fd = OpenRegular(rootFd_, f.rel, flags, &st);
    if (fd < 0) return FromErrno(errno);
    if (access != 0 && (st.st_mode & S_IWUSR) == 0) {  // read-only, also for root
      close(fd);
      return kAccessDenied;
    }
    *out = std::make_unique<FolderFile>(this, fd, f.dir, f.entry.host, f.entry.dos.fcb);
    return kOk;
  }

  uint16_t Create(const Comps& path, uint8_t attr, std::unique_ptr<File>* out, uint64_t* replaced) override {
    *replaced = 0;
    Found f;
    if (uint16_t e = Walk(path, &f)) return e == kFileNotFound ? static_cast<uint16_t>(kPathNotFound) : e;
    if (path.empty()) return kAccessDenied;
    const std::string& fcb = path.back();
    const std::string name = f.rel.substr(f.dir.empty() ? 0 : f.dir.size() + 1);
    mode_t perm = (attr & kAttrReadOnly) ? 0444 : 0666;
    if (IsExecName(fcb)) perm |= (attr & kAttrReadOnly) ? 0555 : 0777;
    int fd = -1;
    // A name that appears between the two tries (a link, say) is taken as an existing one.
    for (int round = 0; round < 2 && fd < 0; ++round) {
      if (f.exists || round == 1) {
        // An existing file is opened as it is, found to be a plain file, and only then emptied.
        struct stat st {};
        fd = OpenRegular(rootFd_, f.rel, O_RDWR, &st);
        if (fd < 0 && errno != ENOENT) return FromErrno(errno);
        if (fd >= 0) {
          if ((st.st_mode & S_IWUSR) == 0) {
            close(fd);
            return kAccessDenied;
          }
          if (ftruncate(fd, 0) != 0) {
            int e = errno;
            close(fd);
            return FromErrno(e);
          }
          *replaced = static_cast<uint64_t>(st.st_size);
          if (IsExecName(fcb) || (attr & kAttrReadOnly)) {
            mode_t m = st.st_mode & 07777;
            if (IsExecName(fcb)) m |= (m & 0444) >> 2;
            if (attr & kAttrReadOnly) m &= static_cast<mode_t>(~0222);
            fchmod(fd, m);
          }
          break;
        }
      }
      Fd dir(OpenBeneath(rootFd_, f.dir, O_PATH | O_DIRECTORY));
      if (dir.fd < 0) return FromErrno(errno, kPathNotFound);
      fd = openat(dir.fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perm);
      if (fd < 0 && errno != EEXIST) return FromErrno(errno, kPathNotFound);
    }
    if (fd < 0) return kAccessDenied;
    Touched(f.dir, name, fcb, false);
    *out = std::make_unique<FolderFile>(this, fd, f.dir, name, fcb);
    return kOk;
  }

  uint16_t Delete(const Comps& path, uint64_t* size) override {
    *size = 0;
    DirEntry now;
    if (uint16_t e = Stat(path, &now)) return e;
    if (path.empty() || now.forbidden || now.Dir() || now.ReadOnly()) return kAccessDenied;
    Found f;
    if (uint16_t e = Walk(path, &f)) return e;
    if (!f.exists) return kFileNotFound;
    Fd dir(OpenBeneath(rootFd_, f.dir, O_PATH | O_DIRECTORY));
    if (dir.fd < 0) return FromErrno(errno, kPathNotFound);
    if (unlinkat(dir.fd, f.entry.host.c_str(), 0) != 0) return FromErrno(errno);
    *size = now.size;
    Touched(f.dir, f.entry.host, f.entry.dos.fcb, true);
    return kOk;
  }

  uint16_t Rename(const Comps& from, const Comps& to) override {
    Found a, b;
    if (uint16_t e = Walk(from, &a)) return e;
    if (!a.exists) return kFileNotFound;
    if (from.empty() || a.entry.dos.forbidden) return kAccessDenied;
    if (uint16_t e = Walk(to, &b)) return e == kFileNotFound ? static_cast<uint16_t>(kPathNotFound) : e;
    if (to.empty() || b.exists) return kAccessDenied;
    Fd da(OpenBeneath(rootFd_, a.dir, O_PATH | O_DIRECTORY));
    Fd db(OpenBeneath(rootFd_, b.dir, O_PATH | O_DIRECTORY));
    if (da.fd < 0 || db.fd < 0) return kPathNotFound;
    const std::string nb = b.rel.substr(b.dir.empty() ? 0 : b.dir.size() + 1);
    const char* na = a.entry.host.c_str();
    if (renameat2(da.fd, na, db.fd, nb.c_str(), RENAME_NOREPLACE) != 0) {
      // A file system that cannot refuse a rename over a name: a new link (which never replaces
      // one) and the old name's removal.
      if ((errno != EINVAL && errno != ENOSYS) || a.entry.dos.Dir()) return FromErrno(errno, kPathNotFound);
      if (linkat(da.fd, na, db.fd, nb.c_str(), 0) != 0) return FromErrno(errno, kPathNotFound);
      if (unlinkat(da.fd, na, 0) != 0) {
        const int e = errno;
        unlinkat(db.fd, nb.c_str(), 0);
        return FromErrno(e);
      }
    }
    Forget();
    return kOk;
  }

  uint16_t MkDir(const Comps& path) override {
    Found f;
    if (uint16_t e = Walk(path, &f)) return e == kFileNotFound ? static_cast<uint16_t>(kPathNotFound) : e;
    if (path.empty() || f.exists) return kAccessDenied;
    Fd dir(OpenBeneath(rootFd_, f.dir, O_PATH | O_DIRECTORY));
    if (dir.fd < 0) return FromErrno(errno, kPathNotFound);
    const std::string name = f.rel.substr(f.dir.empty() ? 0 : f.dir.size() + 1);
    if (mkdirat(dir.fd, name.c_str(), 0777) != 0) return FromErrno(errno, kPathNotFound);
    Touched(f.dir, name, path.back(), false);
    return kOk;
  }

  uint16_t RmDir(const Comps& path) override {
    Found f;
    if (uint16_t e = Walk(path, &f)) return e == kFileNotFound ? static_cast<uint16_t>(kPathNotFound) : e;
    if (path.empty()) return kAccessDenied;
    if (!f.exists || !f.entry.dos.Dir() || f.entry.dos.forbidden) return kPathNotFound;
    Fd dir(OpenBeneath(rootFd_, f.dir, O_PATH | O_DIRECTORY));
    if (dir.fd < 0) return FromErrno(errno, kPathNotFound);
    if (unlinkat(dir.fd, f.entry.host.c_str(), AT_REMOVEDIR) != 0) return FromErrno(errno, kPathNotFound);
    Touched(f.dir, f.entry.host, f.entry.dos.fcb, true);
    listings_.erase(f.rel);
    return kOk;
  }

  bool Space(uint64_t* total, uint64_t* avail) override {
    struct statvfs vs {};
    if (fstatvfs(rootFd_, &vs) != 0) return false;
    *total = static_cast<uint64_t>(vs.f_blocks) * vs.f_frsize;
    *avail = static_cast<uint64_t>(vs.f_bavail) * vs.f_frsize;
    return true;
  }

  bool Label(std::string*) override { return false; }

  std::string HostPath(const Comps& path, uint16_t* err) override {
    Found f;
    *err = Walk(path, &f);
    if (!*err && f.exists) {
      DirEntry now;
      if (Stat(path, &now) == kOk && now.forbidden) *err = kAccessDenied;
    }
    if (*err) return {};
    return f.rel.empty() ? root_ : root_ + "/" + f.rel;
  }

  uint16_t ExecFile(const Comps& path, int* fd, std::string* argv0) override {
    *fd = -1;
    Found f;
    if (uint16_t e = Walk(path, &f)) return e;
    if (path.empty()) return kAccessDenied;
    if (!f.exists) return kFileNotFound;
    Fd p(OpenBeneath(rootFd_, f.rel, O_PATH));
    struct stat st {};
    if (p.fd < 0) return FromErrno(errno);
    if (fstat(p.fd, &st) != 0 || !S_ISREG(st.st_mode)) return kAccessDenied;
    *fd = p.Release();
    *argv0 = root_ + "/" + f.rel;
    return kOk;
  }

  int HostDir(const Comps& dir) override {
    Found f;
    if (Walk(dir, &f) || !f.exists || !f.entry.dos.Dir()) return -1;
    return OpenBeneath(rootFd_, f.rel, O_PATH | O_DIRECTORY);
  }

  bool DosPathOf(const std::string& real, Comps* out) override {
    if (real != root_ && !(real.size() > root_.size() && real.compare(0, root_.size(), root_) == 0 &&
                           (root_ == "/" || real[root_.size()] == '/')))
      return false;
    out->clear();
    std::string rel;
    std::string rest = real.substr(root_ == "/" ? 1 : root_.size());
    size_t i = 0;
    while (i < rest.size()) {
      while (i < rest.size() && rest[i] == '/') ++i;
      size_t j = rest.find('/', i);
      if (j == std::string::npos) j = rest.size();
      if (j == i) break;
      std::string name = rest.substr(i, j - i);
      Listing* l = Load(rel);
      const Entry* found = nullptr;
      if (l)
        for (const auto& [fcb, e] : l->entries)
          if (e.host == name) found = &e;
      if (!found || found->dos.forbidden) return false;
      out->push_back(found->dos.fcb);
      rel = Join(rel, name);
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
    std::string dir;  // the folder that holds the last component, beneath the root
    std::string rel;  // the last component's host path beneath the root ("" the root)
    bool exists = false;
    Entry entry;
  };

  // One host entry of the folder `dfd` (`dir` beneath the root) as DOS sees it, without its DOS
  // name; false when it went away.
  bool StatEntry(int dfd, const std::string& dir, const std::string& name, Entry* e) const {
    e->host = name;
    struct stat st {};
    if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
      Fd t(OpenBeneath(rootFd_, Join(dir, name), O_PATH));
      if (t.fd < 0 || fstat(t.fd, &st) != 0) {
        e->dos.forbidden = true;  // leads out of the drive, or nowhere
        return true;
      }
    }
    FromStat(st, &e->dos);
    return true;
  }

  // The entries of a folder as DOS sees them: valid 8.3 names upper-cased, others (and case
  // twins, in host-name order) as "BASE~N.EXT". The folder is opened beneath the root each
  // time; its times tell whether the cached listing still holds.
  Listing* Load(const std::string& dir) {
    Fd dfd(OpenBeneath(rootFd_, dir, O_RDONLY | O_DIRECTORY));
    struct stat ds {};
    if (dfd.fd < 0 || fstat(dfd.fd, &ds) != 0) {
      listings_.erase(dir);
      return nullptr;
    }
    auto it = listings_.find(dir);
    if (it != listings_.end() && it->second.trusted && SameTime(it->second.mtime, ds.st_mtim) &&
        SameTime(it->second.ctime, ds.st_ctim))
      return &it->second;
    int rd = dup(dfd.fd);
    DIR* d = rd >= 0 ? fdopendir(rd) : nullptr;
    if (!d) {
      if (rd >= 0) close(rd);
      return nullptr;
    }
    std::vector<Entry> out;
    while (struct dirent* de = readdir(d)) {
      std::string name = de->d_name;
      if (name == "." || name == "..") continue;
      Entry e;
      if (StatEntry(dfd.fd, dir, name, &e)) out.push_back(std::move(e));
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
    Listing& l = listings_[dir];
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

  // Maps a path's DOS names to host names through the folders' listings. The folders on the
  // way must exist; the last component need not. Without components it names the root.
  uint16_t Walk(const Comps& path, Found* r) {
    std::string rel;
    for (size_t k = 0; k + 1 < path.size(); ++k) {
      Listing* l = Load(rel);
      const Entry* e = l ? Find(l->entries, path[k]) : nullptr;
      if (!e || !e->dos.Dir() || e->dos.forbidden) return kPathNotFound;
      rel = Join(rel, e->host);
    }
    r->entry = Entry{};
    if (path.empty()) {
      r->dir = r->rel = rel;
      r->exists = true;
      struct stat st {};
      r->entry.dos.attr = kAttrDirectory;
      if (fstat(rootFd_, &st) == 0) r->entry.dos.stamp = names::PackTime(st.st_mtime);
      return kOk;
    }
    Listing* l = Load(rel);
    if (!l) return kPathNotFound;
    r->dir = rel;
    const std::string& fcb = path.back();
    if (const Entry* e = Find(l->entries, fcb)) {
      r->exists = true;
      r->entry = *e;
      r->rel = Join(rel, e->host);
    } else {
      r->exists = false;
      r->rel = Join(rel, names::Cp437ToUtf8(names::FromFcb(fcb)));
    }
    return kOk;
  }

  std::string root_;  // the real path it had at the start, for the session and host paths
  int rootFd_;
  std::map<std::string, Listing> listings_;  // by folder beneath the root
};

void Folder::Touched(const std::string& dir, const std::string& hostName, const std::string& fcb, bool gone) {
  auto it = listings_.find(dir);
  if (it == listings_.end()) return;
  Fd dfd(OpenBeneath(rootFd_, dir, O_PATH | O_DIRECTORY));
  struct stat ds {};
  if (dfd.fd < 0 || fstat(dfd.fd, &ds) != 0) {
    listings_.erase(it);
    return;
  }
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
    if (!StatEntry(dfd.fd, dir, hostName, &e)) {
      listings_.erase(it);
      return;
    }
    e.dos.fcb = fcb;
    if (present) pos->second = std::move(e);
    else list.emplace(fcb, std::move(e));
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

uint16_t FolderFile::MapRead(size_t count, const void** view, size_t* done) {
  *view = nullptr;
  *done = 0;
  if (uint16_t e = EndView()) return e;
  const off_t pos = lseek(fd_, 0, SEEK_CUR);
  struct stat st {};
  if (pos < 0 || fstat(fd_, &st) != 0) return FromErrno(errno);
  const size_t n = pos >= st.st_size ? 0 : std::min<size_t>(count, static_cast<size_t>(st.st_size - pos));
  if (n == 0) return kOk;  // at the end, as a read of nothing
  if (MapHostView(fd_, static_cast<uint64_t>(pos), n, &view_) != kOk) return kInvalidFunction;
  if (lseek(fd_, pos + static_cast<off_t>(n), SEEK_SET) < 0) {
    const int e = errno;
    EndHostView(&view_);
    return FromErrno(e);
  }
  *view = view_.data;
  *done = n;
  return kOk;
}

uint16_t FolderFile::Reserve(uint64_t bytes) {
  const off_t pos = lseek(fd_, 0, SEEK_CUR);
  if (pos < 0) return FromErrno(errno);
  if (bytes == 0) return kOk;
  reserved_ = true;
  return ReserveHostRoom(fd_, static_cast<uint64_t>(pos), bytes);
}

uint16_t FolderFile::Close() {
  const uint16_t viewed = EndView();
  if (reserved_) GiveBackHostRoom(fd_);
  int rc = close(fd_);
  int e = errno;
  fd_ = -1;
  medium_->Touched(dir_, name_, fcb_, false);
  if (viewed != kOk) return viewed;
  return rc == 0 || e == EINTR ? static_cast<uint16_t>(kOk) : FromErrno(e);
}

}  // namespace

std::unique_ptr<Medium> OpenFolderMedium(const std::string& folder, std::string* error) {
  std::string real = RealPath(folder);
  int fd = real.empty() ? -1 : open(real.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *error = "no such folder: " + folder;
    return nullptr;
  }
  return std::make_unique<Folder>(real, fd);
}

std::unique_ptr<Medium> AdoptFolderMedium(const std::string& real, int fd) {
  return std::make_unique<Folder>(real, fd);
}

}  // namespace dos
