/*
 * Provides DOS's file, directory, search, program and memory calls on top of a POSIX host. A DOS
 * path goes through Parse, which works on the text alone, and then Walk, which matches its parts
 * against cached folder listings; the Resolved that comes out is what opening, creating, deleting,
 * changing directory and Exec act on. The state sits in the one Machine behind M(), and Start must
 * fill it from the session before paths can resolve, since until then no drive is mapped. Changes
 * made here are carried into the listing cache by Touched or Forget. Exec brackets a child with
 * session calls, and the hooks SaveState and LoadState carry drives, directories and free space
 * across.
 */
#include "platform/dos/dos.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/dos/names.h"
#include "platform/session/session.h"

// POSIX leaves the declaration of this variable to the program. Exec copies it to build the
// child's environment.
extern char** environ;

namespace dos {
namespace {

constexpr int kDrives = 26;
constexpr int kHandles = 20;          // DOS's default FILES limit for one program
// Handles 0 to 4 are DOS's standard devices and have no slot of their own in use, so FreeSlot and
// FileHandle start here. That leaves 15 of the 20 handles for files and devices opened by name.
constexpr uint16_t kFirstFileHandle = 5;
constexpr uint16_t kPoolBase = 0x1000;  // below it: DOS, drivers and the command processor
// In paragraphs of 16 bytes this is 0xA000. With the pool starting at 0x1000, a program without a
// memory setting and with nothing inherited has 0x9000 paragraphs, or 576 KB, to allocate.
constexpr uint32_t kDefaultMemory = 655360;
// DOS keeps the tail in a 128-byte area together with a length byte and a closing carriage return,
// which leaves 126 characters. Exec cuts longer tails to this.
constexpr int kTailMax = 126;

// A letter is mapped when it has at least one medium, and medium must stay within 1 to
// media.size(). Root() indexes without a check, so ask Mapped() first.
struct Drive {
  std::vector<std::string> media;  // host folders, real paths
  int medium = 1;                  // 1-based
  std::vector<std::string> cwd;    // FCB names of the current directory's components
  int64_t free = -1;               // simulated free bytes, -1: the host's
  bool Mapped() const { return !media.empty(); }
  const std::string& Root() const { return media[static_cast<size_t>(medium - 1)]; }
};

// Either fd or device serves an open handle. Open and Create fill it by position, so a field moved
// or inserted here silently changes what they store. The folder and both names are kept so that
// Touched can refresh the listing after the path itself is gone.
struct Handle {
  bool open = false;
  int fd = -1;
  uint8_t mode = 0;  // 0 read, 1 write, 2 both
  uint8_t drive = 0;
  std::string dir;   // host folder of the file
  std::string name;  // its host name
  std::string fcb;   // its DOS name
  uint16_t device = 0;  // a device opened by name: the standard handle that serves it
};

// The block owns its bytes, so erasing it from the vector frees them. Because they sit behind a
// pointer, the addresses given out by SegmentAddress hold while the vector shifts its elements.
struct Block {
  uint16_t seg = 0;
  uint32_t paras = 0;
  std::unique_ptr<uint8_t[]> mem;
};

struct Entry {
  std::string fcb;   // 11 bytes, what DOS sees
  std::string host;  // host name
  bool dir = false;
  bool readOnly = false;
  bool forbidden = false;  // a link out of the drive, or no file or folder: never used
  uint32_t size = 0;
  uint32_t stamp = 0;
};

// By DOS name: a folder of many files takes each new one in, and is searched, in log time.
using Entries = std::map<std::string, Entry, std::less<>>;

// The two times are the folder's own, taken before it was read. A change during the reading then
// leaves older times here, and the next List sees the difference.
struct Listing {
  struct timespec mtime {};
  struct timespec ctime {};
  // Folder times come from a coarse clock: a listing made within a few milliseconds of the
  // folder's last change cannot tell a later change in the same tick, so it is made again.
  bool trusted = false;
  Entries entries;
};

struct Machine {
  std::array<Drive, kDrives> drives;
  uint8_t current = 2;
  std::array<Handle, kHandles> handles;
  uint32_t memTop = kDefaultMemory / 16;  // first paragraph past the pool
  uint32_t memBase = kPoolBase;
  uint32_t inherited = 0;  // paragraphs the programs above this one hold
  std::vector<Block> blocks;  // by segment
  std::string program, tail;
  bool hooked = false;
  OutputSink sink = nullptr;
  ConsoleReader reader = nullptr;
  ConsoleWriter writer = nullptr;
  int lastSignal = 0;
  std::map<std::string, Listing> listings;
};

// Built on first use, so it is ready even for a call made while other static objects are being set
// up. References into its arrays stay good for the life of the process.
Machine& M() {
  static Machine m;
  return m;
}

// ---- Host helpers ----

std::string RealPath(const std::string& p) {
  // With a null buffer realpath allocates the result, which is why it is freed below. A path that
  // does not resolve gives an empty string, and callers test for that.
  char* r = realpath(p.c_str(), nullptr);
  if (!r) return {};
  std::string s(r);
  std::free(r);
  return s;
}

// Both paths must already be resolved. The separator check keeps a sibling out: with root "/a/b",
// "/a/b/c" is inside and "/a/bc" is not. Root "/" needs its own case because it already ends in
// the separator.
bool Inside(const std::string& path, const std::string& root) {
  if (path == root) return true;
  if (root == "/") return !path.empty() && path[0] == '/';
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
         path[root.size()] == '/';
}

std::string Trim(std::string_view v) {
  size_t a = 0, b = v.size();
  while (a < b && (v[a] == ' ' || v[a] == '\t')) ++a;
  while (b > a && (v[b - 1] == ' ' || v[b - 1] == '\t')) --b;
  return std::string(v.substr(a, b - a));
}

// What ENOENT means depends on the call: opening looks for a file, while creating can miss only
// the folder, so such callers pass kPathNotFound. A folder that is not empty and a name that
// already exists both become access denied.
uint16_t FromErrno(int e, uint16_t notFound = kFileNotFound) {
  switch (e) {
    case ENOENT: return notFound;
    case ENOTDIR: return kPathNotFound;
    case EMFILE: case ENFILE: return kTooManyOpenFiles;
    case EACCES: case EPERM: case EISDIR: case EEXIST: case ENOTEMPTY: case ELOOP: return kAccessDenied;
    case EROFS: return kWriteProtect;
    case EBADF: return kInvalidHandle;
    case ENOMEM: return kNotEnoughMemory;
    case ENOEXEC: return kBadFormat;
    case ENAMETOOLONG: return kPathNotFound;
    default: return kGeneralFailure;
  }
}

// Expects the 11-byte form, eight bytes of name and three of extension, padded with blanks. A
// string shorter than eight bytes would make substr throw.
bool IsExecName(const std::string& fcb) {
  std::string ext = fcb.substr(8, 3);
  return ext == "EXE" || ext == "COM" || ext == "BAT";
}

// ---- Directory listings, cached per host folder ----

void Forget() { M().listings.clear(); }
// A folder whose entries changed through us (sizes and times change no folder time).
void Forget(const std::string& dir) { M().listings.erase(dir); }

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// One host entry as DOS sees it, without its DOS name; false when it went away.
bool StatEntry(const std::string& hostDir, const std::string& name, const std::string& root, Entry* e) {
  e->host = name;
  std::string full = hostDir + "/" + name;
  struct stat st {};
  if (lstat(full.c_str(), &st) != 0) return false;
  // lstat looked at the link itself. A link counts only when its target resolves inside the
  // drive's root, and the stat in the condition below then replaces st, so type, size and time are
  // the target's.
  if (S_ISLNK(st.st_mode)) {
    std::string target = RealPath(full);
    if (target.empty() || !Inside(target, root) || stat(full.c_str(), &st) != 0) e->forbidden = true;
  }
  if (!e->forbidden) {
    if (S_ISDIR(st.st_mode)) e->dir = true;
    else if (!S_ISREG(st.st_mode)) e->forbidden = true;
    // Only the owner's write bit decides, and a folder does not count as read-only.
    e->readOnly = !e->dir && (st.st_mode & S_IWUSR) == 0;
    // DOS sizes are 32 bits, so a larger file is shown with the biggest value instead of the low
    // bits of its size.
    e->size = st.st_size > static_cast<off_t>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(st.st_size);
    e->stamp = names::PackTime(st.st_mtime);
  }
  // A forbidden entry is still reported as present. It keeps its DOS name in the listing, so
  // Create finds the name taken and refuses, where a dropped entry would look free.
  return true;
}

// The entries of a host folder as DOS sees them, in host-name order: valid 8.3 names upper-cased,
// others (and case twins) as "BASE~N.EXT".
const Entries* List(const std::string& hostDir, const std::string& root) {
  // The pointer returned leads into the cache and is good only until the next List, Touched or
  // Forget, any of which may drop or rebuild the listing. Copy what is needed before calling them,
  // as Walk does.
  struct stat ds {};
  if (stat(hostDir.c_str(), &ds) != 0 || !S_ISDIR(ds.st_mode)) return nullptr;
  Machine& m = M();
  auto it = m.listings.find(hostDir);
  if (it != m.listings.end() && it->second.trusted && SameTime(it->second.mtime, ds.st_mtim) &&
      SameTime(it->second.ctime, ds.st_ctim))
    return &it->second.entries;
  DIR* d = opendir(hostDir.c_str());
  if (!d) return nullptr;
  std::vector<Entry> out;
  while (struct dirent* de = readdir(d)) {
    std::string name = de->d_name;
    if (name == "." || name == "..") continue;
    Entry e;
    if (StatEntry(hostDir, name, root, &e)) out.push_back(std::move(e));
  }
  closedir(d);
  // readdir gives no fixed order. Sorting by host name means the same set of files gets the same
  // "~N" numbers each time the folder is read.
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.host < b.host; });
  std::set<std::string> used;
  auto taken = [&](const std::string& f) { return used.count(f) != 0; };
  // Names are handed out in two rounds. Those that fit 8.3 claim theirs first and the rest wait
  // here, so a mangled name cannot take one that a real file carries. Of "README" and "readme",
  // the first sorts earlier and keeps README; the second is mangled.
  std::vector<size_t> mangle;
  for (size_t k = 0; k < out.size(); ++k) {
    std::string fcb;
    if (names::HostNameToFcb(out[k].host, &fcb) && !taken(fcb)) {
      out[k].fcb = fcb;
      used.insert(fcb);
    } else {
      mangle.push_back(k);
    }
  }
  for (size_t k : mangle) {
    // Counts up until the mangled name is not in use, including names given out earlier in this
    // same loop.
    for (int n = 1;; ++n) {
      std::string fcb = names::MangledFcb(out[k].host, n);
      if (!taken(fcb)) {
        out[k].fcb = fcb;
        used.insert(fcb);
        break;
      }
    }
  }
  // Searches list in DOS name order.
  Entries byName;
  for (Entry& e : out) {
    // The key is copied out first because the entry is moved in the same call, where the order in
    // which arguments are evaluated is not fixed.
    std::string key = e.fcb;
    byName.emplace(std::move(key), std::move(e));
  }
  // Keeps the cache small by dropping it whole once it holds more than 64 folders. Pointers from
  // earlier calls die here.
  if (m.listings.size() > 64) m.listings.clear();
  Listing& l = m.listings[hostDir];
  l.mtime = ds.st_mtim;
  l.ctime = ds.st_ctim;
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  // Age of the folder's last change, in milliseconds. A folder changed 20 ms ago is listed but not
  // trusted, so the next call reads it again; at 51 ms the listing may be reused. A change time
  // ahead of the clock gives a negative age and is not trusted either.
  const long long ageMs = (now.tv_sec - ds.st_ctim.tv_sec) * 1000LL + (now.tv_nsec - ds.st_ctim.tv_nsec) / 1000000;
  l.trusted = ageMs > 50;
  l.entries = std::move(byName);
  return &l.entries;
}

const Entry* Find(const Entries& list, const std::string& fcb) {
  auto it = list.find(fcb);
  return it != list.end() ? &it->second : nullptr;
}

// Keeps a cached listing in step with a change made through us, so that writing many files
// into one folder does not list it again each time.
void Touched(const std::string& dir, const std::string& hostName, const std::string& fcb, bool gone,
             const std::string& root) {
  Machine& m = M();
  auto it = m.listings.find(dir);
  // A folder that is not cached needs no upkeep; the next List reads it from the host.
  if (it == m.listings.end()) return;
  Entries& list = it->second.entries;
  auto pos = list.find(fcb);
  bool present = pos != list.end();
  // The DOS name belongs to another host file in the cached listing, so the two have drifted
  // apart. Dropping the listing is simpler than working out who holds which mangled name now.
  if (present && pos->second.host != hostName) {
    m.listings.erase(it);
    return;
  }
  if (gone) {
    if (present) list.erase(pos);
  } else {
    Entry e;
    if (!StatEntry(dir, hostName, root, &e)) {
      m.listings.erase(it);
      return;
    }
    e.fcb = fcb;
    if (present) pos->second = std::move(e);
    else list.emplace(fcb, std::move(e));
  }
  struct stat ds {};
  if (stat(dir.c_str(), &ds) != 0) {
    m.listings.erase(it);
    return;
  }
  // Making or removing an entry moves the folder's own times. They are taken again here, since
  // with the old ones the next List would not match and would read the whole folder again.
  it->second.mtime = ds.st_mtim;
  it->second.ctime = ds.st_ctim;
  it->second.trusted = true;  // our own change is the latest one
}

// ---- Paths ----

struct Path {
  uint8_t drive = 0;
  std::vector<std::string> comps;  // FCB names from the root
  std::string lastText;            // the path's own last component, as written (for patterns)
};

// Parses a DOS path lexically: drive, separators, ".", "..". `wildLast` lets the last written
// component be a pattern, which is then kept only in `lastText`.
uint16_t Parse(std::string_view path, bool wildLast, Path* p) {
  // Result and errors come from the text and the drive table; no host folder is looked at. On an
  // error the contents of *p may be half built and are not to be used.
  Machine& m = M();
  p->drive = m.current;
  if (path.size() >= 2 && path[1] == ':') {
    const auto c = static_cast<uint8_t>(names::Upper(static_cast<uint8_t>(path[0])));
    if (c < 'A' || c > 'Z') return kInvalidDrive;
    p->drive = static_cast<uint8_t>(c - 'A');
    path.remove_prefix(2);
  }
  if (!m.drives[p->drive].Mapped()) return kInvalidDrive;
  if (path.find('\0') != std::string_view::npos) return kPathNotFound;
  bool absolute = !path.empty() && (path[0] == '\\' || path[0] == '/');
  // A relative path starts from the current directory of the drive it names, not of the current
  // drive. With D: in \GAMES, "D:X" becomes GAMES, X even while C: is current.
  if (!absolute) p->comps = m.drives[p->drive].cwd;
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Runs one past the end so that the last part is cut too. Doubled, leading and trailing
  // separators give empty parts, which the loop below skips.
  for (size_t i = 0; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '\\' || path[i] == '/') {
      parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  for (size_t k = 0; k < parts.size(); ++k) {
    std::string_view c = parts[k];
    // Judged by position, empty parts included. In "DIR\" the last part is the empty one, so DIR
    // is an ordinary folder and lastText stays empty, which FindFirst takes as nothing to search
    // for.
    bool last = k + 1 == parts.size();
    if (c.empty()) continue;
    if (c == ".") continue;
    if (c == "..") {
      if (p->comps.empty()) return kPathNotFound;  // the root has no parent
      p->comps.pop_back();
      continue;
    }
    // Three or more dots are no name and no step upward.
    if (c.find_first_not_of('.') == std::string_view::npos) return kPathNotFound;
    // The pattern stays out of comps, which then names just the folder to search.
    if (last && wildLast) {
      p->lastText = std::string(c);
      return kOk;
    }
    std::string fcb;
    // A bad name at the end counts as a missing file, one further up as a missing path. Callers
    // that expect a directory, such as MkDir and ChDir, turn the first into the second.
    if (!names::ToFcb(c, false, &fcb)) return last ? kFileNotFound : kPathNotFound;
    p->comps.push_back(fcb);
  }
  return kOk;
}

// When the path has components, host is dirHost, one separator and the host name. Create and MkDir
// rely on this when they cut the name back out of host.
struct Resolved {
  Path path;
  std::string dirHost;  // host folder that holds the last component (or the folder itself)
  std::string host;     // host path of the last component
  bool exists = false;
  Entry entry;          // when it exists
};

// Walks the host folders of a parsed path. The folders on the way must exist; the last
// component need not. Without components it names the drive's root.
uint16_t Walk(const Path& p, size_t upTo, Resolved* r) {
  // A result of kOk says only that the folders on the way exist. The last component may be missing
  // or forbidden, so callers must look at exists and entry.forbidden themselves.
  const Drive& d = M().drives[p.drive];
  const std::string& root = d.Root();
  std::string host = root;
  // Stops one short of the end: for A\B\C it goes through A and B and leaves C to the lookup
  // below. Written as k + 1 so that upTo of 0 does not wrap around.
  for (size_t k = 0; k + 1 < upTo; ++k) {
    const Entries* list = List(host, root);
    const Entry* e = list ? Find(*list, p.comps[k]) : nullptr;
    // A forbidden folder is treated as if it were not there, which keeps paths from leaving the
    // drive through a link.
    if (!e || !e->dir || e->forbidden) return kPathNotFound;
    host += "/" + e->host;
  }
  r->path = p;
  // The root has no entry in a listing, so one is made up with just the directory flag set.
  if (upTo == 0) {
    r->dirHost = host;
    r->host = host;
    r->exists = true;
    r->entry = Entry{};
    r->entry.dir = true;
    return kOk;
  }
  const Entries* list = List(host, root);
  if (!list) return kPathNotFound;
  r->dirHost = host;
  const std::string& fcb = p.comps[upTo - 1];
  if (const Entry* e = Find(*list, fcb)) {
    r->exists = true;
    r->entry = *e;
    r->host = host + "/" + e->host;
  } else {
    r->exists = false;
    // A name not yet on the host is spelled from its DOS form, converted to UTF-8. This is the
    // name Create and MkDir give the new file or folder.
    r->host = host + "/" + names::Cp437ToUtf8(names::FromFcb(fcb));
  }
  return kOk;
}

uint16_t Resolve(std::string_view dosPath, Resolved* r) {
  Path p;
  uint16_t e = Parse(dosPath, false, &p);
  if (e) return e;
  return Walk(p, p.comps.size(), r);
}

// DOS's character devices answer to their names in every directory: CON is the console, the
// others (NUL, the printer and serial ports, the clock) read nothing and swallow output.
uint16_t DeviceOf(const std::string& fcb) {
  // The extension is ignored, so CON.TXT is the console as well. The result is a standard handle,
  // 1 for the console and 4 for the others, which Read and Write then call themselves with; 0
  // means no device.
  std::string base = fcb.substr(0, 8);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  if (base == "CON") return 1;
  for (const char* d : {"NUL", "PRN", "AUX", "LPT1", "LPT2", "LPT3", "COM1", "COM2", "COM3", "COM4", "CLOCK$"})
    if (base == d) return 4;
  return 0;
}

// Finds a slot but does not reserve it. The caller marks it open once the rest has succeeded, so a
// failed open needs nothing undone here.
int FreeSlot() {
  Machine& m = M();
  for (int h = kFirstFileHandle; h < kHandles; ++h)
    if (!m.handles[static_cast<size_t>(h)].open) return h;
  return -1;
}

// Gives null for the standard handles too, so callers deal with those below kFirstFileHandle
// before asking.
Handle* FileHandle(uint16_t h) {
  if (h < kFirstFileHandle || h >= kHandles) return nullptr;
  Handle& x = M().handles[h];
  return x.open ? &x : nullptr;
}

// Gives simulated space back. A drive that reports the host's free space is left alone, as a sum
// on its -1 would turn it into a simulated one.
void Credit(uint8_t drive, int64_t bytes) {
  Drive& d = M().drives[drive];
  if (d.free >= 0 && bytes > 0) d.free += bytes;
}

// ---- Session state ----

std::string Letter(int d) { return std::string(1, static_cast<char>('A' + d)); }

// Has no leading separator, the form GetCurDir returns, and is empty at the root. SaveState puts
// the backslash in front itself.
std::string CwdText(const Drive& d) {
  std::string s;
  for (size_t k = 0; k < d.cwd.size(); ++k) {
    if (k) s += '\\';
    s += names::FromFcb(d.cwd[k]);
  }
  return s;
}

// Includes what this program itself inherited, so a chain of programs adds up. With 0x100
// paragraphs inherited and 0x200 of its own, a child is told 0x300 and starts its pool at 0x1300.
uint32_t UsedParas() {
  uint32_t n = M().inherited;
  for (const Block& b : M().blocks) n += b.paras;
  return n;
}

void SaveState() {
  Machine& m = M();
  for (int k = 0; k < kDrives; ++k) {
    const Drive& d = m.drives[static_cast<size_t>(k)];
    if (!d.Mapped()) continue;
    std::string media;
    // Start splits this text at the bar and trims the blanks, so the two must agree on the
    // separator.
    for (size_t i = 0; i < d.media.size(); ++i) media += (i ? " | " : "") + d.media[i];
    session::Set("drive." + Letter(k), media);
    if (d.media.size() > 1) session::Set("medium." + Letter(k), std::to_string(d.medium));
    session::Set("cwd." + Letter(k), "\\" + names::Cp437ToUtf8(CwdText(d)));
    if (d.free >= 0) session::Set("free." + Letter(k), std::to_string(d.free));
  }
  session::Set("current", Letter(m.current));
  session::Set("memory.used", std::to_string(UsedParas()));
}

bool ParseInt(const std::string& s, int64_t lo, int64_t hi, int64_t* v) {
  // Eighteen digits stay below the 64-bit limit, so the sum cannot overflow. Signs and blanks are
  // refused. *v is left alone on failure, so callers test the result before using it.
  if (s.empty() || s.size() > 18) return false;
  int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n < lo || n > hi) return false;
  *v = n;
  return true;
}

// Sets a drive's current directory from its session text ("\DIR\SUB"); false if it is none.
bool SetCwdFromText(int k, const std::string& text) {
  Machine& m = M();
  std::string cp;
  if (!names::Utf8ToCp437(text, &cp)) return false;
  Drive& d = m.drives[static_cast<size_t>(k)];
  // Cleared before the text is tried, so a directory that turns out missing leaves the drive at
  // its root.
  d.cwd.clear();
  Path p;
  // The letter picks this drive instead of the current one, and a missing backslash is put in so
  // the text counts from the root: "GAMES" for C is read as "C:\GAMES".
  std::string full = Letter(k) + ":" + (cp.empty() || (cp[0] != '\\' && cp[0] != '/') ? "\\" : "") + cp;
  if (Parse(full, false, &p)) return false;
  Resolved r;
  if (Walk(p, p.comps.size(), &r) || !r.exists || !r.entry.dir || r.entry.forbidden) return false;
  d.cwd = p.comps;
  return true;
}

// After a child: the drives, media, directories and free space it left.
void LoadState(bool childWrote) {
  // Comes before the early return because a child that wrote no session may still have changed
  // folders.
  Forget();
  if (!childWrote) return;
  Machine& m = M();
  for (int k = 0; k < kDrives; ++k) {
    Drive& d = m.drives[static_cast<size_t>(k)];
    if (!d.Mapped()) continue;
    int64_t v = 0;
    // The medium is taken over before the directory further down, since the directory is looked up
    // under the root of the medium in the drive. An unusable value keeps the one already set.
    if (ParseInt(session::Get("medium." + Letter(k)), 1, static_cast<int64_t>(d.media.size()), &v))
      d.medium = static_cast<int>(v);
    // The upper limit is half the type's range, which leaves room for Credit to add to it.
    if (ParseInt(session::Get("free." + Letter(k)), 0, INT64_MAX / 2, &v)) d.free = v;
    if (session::Has("cwd." + Letter(k)) && !SetCwdFromText(k, session::Get("cwd." + Letter(k))))
      d.cwd.clear();
  }
  std::string cur = session::Get("current");
  if (!cur.empty()) {
    const auto c = names::Upper(static_cast<uint8_t>(cur[0]));
    if (c >= 'A' && c <= 'Z' && m.drives[c - 'A'].Mapped()) m.current = static_cast<uint8_t>(c - 'A');
  }
}

}  // namespace

// ---- Start ----

bool Start(std::string* error) {
  auto fail = [&](const std::string& msg) {
    if (error) *error = msg;
    return false;
  };
  if (!session::Load(error)) return false;
  Machine& m = M();
  // A second Start begins afresh: open files are closed, memory blocks freed and drives unmapped
  // before the session is applied.
  for (int h = kFirstFileHandle; h < kHandles; ++h) {
    Handle& x = m.handles[static_cast<size_t>(h)];
    if (x.open) close(x.fd);
    x = Handle{};
  }
  m.blocks.clear();
  m.drives = {};
  Forget();
  // Taken out of the environment so that programs this one starts by other means do not see
  // them as their own; a second Start keeps them.
  if (const char* p = std::getenv("ZVDOS_PROGRAM")) {
    m.program = p;
    unsetenv("ZVDOS_PROGRAM");
  }
  if (const char* t = std::getenv("ZVDOS_TAIL")) {
    m.tail = t;
    unsetenv("ZVDOS_TAIL");
  }

  std::string base = session::BaseDir();
  bool any = false;
  for (auto& [key, value] : session::WithPrefix("drive.")) {
    // Seven characters is "drive." and one letter.
    if (key.size() != 7 || !std::isalpha(static_cast<unsigned char>(key[6])))
      return fail("session: " + key + ": a drive is one letter A to Z (drive.A)");
    int k = std::toupper(static_cast<unsigned char>(key[6])) - 'A';
    Drive& d = m.drives[static_cast<size_t>(k)];
    d.media.clear();
    size_t start = 0;
    for (size_t i = 0; i <= value.size(); ++i)
      if (i == value.size() || value[i] == '|') {
        std::string item = Trim(std::string_view(value).substr(start, i - start));
        start = i + 1;
        // An empty item is an error, not skipped, because media are counted by position: dropping
        // one would renumber those after it.
        if (item.empty()) return fail("session: " + key + ": empty folder in '" + value + "'");
        std::string full = item[0] == '/' ? item : base + "/" + item;
        // Links are resolved now, since Inside compares resolved paths with the root character by
        // character.
        std::string real = RealPath(full);
        struct stat st {};
        if (real.empty() || stat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
          return fail("session: " + key + ": no such folder: " + full);
        d.media.push_back(real);
      }
    any = true;
  }
  // Without a drive in the session, C: is the folder the program was started in.
  if (!any) {
    char buf[PATH_MAX];
    if (!getcwd(buf, sizeof buf)) return fail("cannot find the current folder for drive C");
    m.drives[2].media.push_back(RealPath(buf).empty() ? std::string(buf) : RealPath(buf));
  }
  // Runs after the drives are all read, so a setting for an unmapped letter can be told apart from
  // one whose drive merely comes later. Such a setting stops the start with a message.
  for (int k = 0; k < kDrives; ++k) {
    Drive& d = m.drives[static_cast<size_t>(k)];
    std::string mk = "medium." + Letter(k), fk = "free." + Letter(k), ck = "cwd." + Letter(k);
    if (!d.Mapped()) {
      for (const std::string& key : {mk, fk, ck})
        if (session::Has(key)) return fail("session: " + key + ": drive " + Letter(k) + " is not mapped");
      continue;
    }
    int64_t v = 0;
    if (session::Has(mk)) {
      if (!ParseInt(session::Get(mk), 1, static_cast<int64_t>(d.media.size()), &v))
        return fail("session: " + mk + ": a medium from 1 to " + std::to_string(d.media.size()));
      d.medium = static_cast<int>(v);
    }
    if (session::Has(fk)) {
      if (!ParseInt(session::Get(fk), 0, INT64_MAX / 2, &v))
        return fail("session: " + fk + ": free space is a number of bytes");
      d.free = v;
    }
  }
  std::string cur = session::Get("current");
  if (!cur.empty()) {
    const auto c = names::Upper(static_cast<uint8_t>(cur[0]));
    // Accepts the letter alone or with a colon, in either case: "C" and "c:" pass, "CD" does not.
    if (c < 'A' || c > 'Z' || (cur.size() > 1 && cur != std::string(1, static_cast<char>(cur[0])) + ":") ||
        !m.drives[c - 'A'].Mapped())
      return fail("session: current: '" + cur + "' is not a mapped drive");
    m.current = static_cast<uint8_t>(c - 'A');
  } else {
    m.current = 2;
    // C: is the default; if it is not mapped, the first mapped letter is taken.
    if (!m.drives[2].Mapped())
      for (int k = 0; k < kDrives; ++k)
        if (m.drives[static_cast<size_t>(k)].Mapped()) {
          m.current = static_cast<uint8_t>(k);
          break;
        }
  }
  // A loop of its own, after the media are chosen, because SetCwdFromText looks the directory up
  // on the medium in the drive.
  for (int k = 0; k < kDrives; ++k) {
    std::string ck = "cwd." + Letter(k);
    if (m.drives[static_cast<size_t>(k)].Mapped() && session::Has(ck) && !SetCwdFromText(k, session::Get(ck)))
      return fail("session: " + ck + ": no such directory on drive " + Letter(k) + ": " + session::Get(ck));
  }
  int64_t v = 0;
  m.memTop = kDefaultMemory / 16;
  if (session::Has("memory")) {
    // 1048560 bytes are 0xFFFF paragraphs, the highest value a 16-bit segment can hold.
    if (!ParseInt(session::Get("memory"), 0, 0xFFFF0, &v))
      return fail("session: memory: bytes of conventional memory, at most 1048560");
    m.memTop = static_cast<uint32_t>(v / 16);
  }
  m.inherited = 0;
  // A missing or unusable value leaves 0, as for a program with none above it. Otherwise the pool
  // starts past what those programs hold.
  if (ParseInt(session::Get("memory.used"), 0, 0xFFFF, &v)) m.inherited = static_cast<uint32_t>(v);
  m.memBase = kPoolBase + m.inherited;
  // Start may run again in the same process; the flag keeps the hooks from being added twice.
  if (!m.hooked) {
    session::AddHooks(SaveState, LoadState);
    m.hooked = true;
  }
  return true;
}

// ---- Files ----

namespace {

// A device opened by name takes a slot like a file and counts towards the limit, but has no host
// descriptor. The calls on handles look at device before they touch fd.
uint16_t OpenDevice(uint16_t dev, uint8_t access, uint16_t* handle) {
  int slot = FreeSlot();
  if (slot < 0) return kTooManyOpenFiles;
  Handle& h = M().handles[static_cast<size_t>(slot)];
  h = Handle{};
  h.open = true;
  h.mode = access;
  h.device = dev;
  *handle = static_cast<uint16_t>(slot);
  return kOk;
}

}  // namespace

uint16_t Open(std::string_view path, uint8_t mode, uint16_t* handle) {
  *handle = 0;
  // The low three bits are the access wanted. The higher bits, DOS's sharing modes, have no effect
  // here.
  uint8_t access = mode & 7;
  if (access > 2) return kInvalidAccess;
  Resolved r;
  if (uint16_t e = Resolve(path, &r)) return e;
  if (r.path.comps.empty()) return kAccessDenied;
  // Tested before existence, so NUL opens although no such file is there and a host file of that
  // name is not reached. The folder in front of it must still exist, since Resolve has walked it.
  if (uint16_t dev = DeviceOf(r.path.comps.back())) return OpenDevice(dev, access, handle);
  if (!r.exists) return kFileNotFound;
  if (r.entry.forbidden || r.entry.dir) return kAccessDenied;
  if (access != 0 && r.entry.readOnly) return kAccessDenied;
  // The slot is found before the host file is opened, so a full table leaves no descriptor to
  // close.
  int slot = FreeSlot();
  if (slot < 0) return kTooManyOpenFiles;
  // Close-on-exec keeps the file from leaking into programs run by Exec.
  int flags = (access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR) | O_CLOEXEC;
  int fd = open(r.host.c_str(), flags);
  if (fd < 0) return FromErrno(errno);
  Handle& h = M().handles[static_cast<size_t>(slot)];
  h = Handle{true, fd, access, r.path.drive, r.dirHost, r.entry.host, r.entry.fcb};
  *handle = static_cast<uint16_t>(slot);
  return kOk;
}

uint16_t Create(std::string_view path, uint8_t attr, uint16_t* handle) {
  *handle = 0;
  attr &= kAttrAll;
  if (attr & (kAttrDirectory | kAttrVolume)) return kAccessDenied;
  Resolved r;
  if (uint16_t e = Resolve(path, &r)) return e == kFileNotFound ? static_cast<uint16_t>(kPathNotFound) : e;
  if (r.path.comps.empty()) return kAccessDenied;
  // Creating a device just opens it for reading and writing.
  if (uint16_t dev = DeviceOf(r.path.comps.back())) return OpenDevice(dev, 2, handle);
  if (r.exists && (r.entry.forbidden || r.entry.dir || r.entry.readOnly)) return kAccessDenied;
  int slot = FreeSlot();
  if (slot < 0) return kTooManyOpenFiles;
  const std::string& fcb = r.path.comps.back();
  // The host's umask still applies to these. A program file gets execute bits on top: 0777, or
  // 0555 when read-only.
  mode_t perm = (attr & kAttrReadOnly) ? 0444 : 0666;
  if (IsExecName(fcb)) perm |= (attr & kAttrReadOnly) ? 0555 : 0777;
  int fd;
  if (r.exists) {
    fd = open(r.host.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC);
    if (fd >= 0) {
      // Truncating releases the old contents, so their size goes back to the simulated free space
      // before new data is written.
      Credit(r.path.drive, r.entry.size);
      if (IsExecName(fcb) || (attr & kAttrReadOnly)) {
        struct stat st {};
        if (fstat(fd, &st) == 0) {
          mode_t m = st.st_mode & 07777;
          // Copies each read bit to the execute bit beside it: 0644 gives 0111 and so 0755.
          // Whoever may read the program may then run it.
          if (IsExecName(fcb)) m |= (m & 0444) >> 2;
          // The handle can still be written although the file is now read-only, because the host
          // checks permission at opening, not at each write.
          if (attr & kAttrReadOnly) m &= static_cast<mode_t>(~0222);
          fchmod(fd, m);
        }
      }
    }
  } else {
    // The name was free a moment ago. If something has appeared there since, O_EXCL makes the call
    // fail with access denied instead of overwriting it or following a link.
    fd = open(r.host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perm);
  }
  // The file is being made, so a missing name can only mean the folder went away.
  if (fd < 0) return FromErrno(errno, kPathNotFound);
  const std::string hostName = r.host.substr(r.dirHost.size() + 1);
  Touched(r.dirHost, hostName, fcb, false, M().drives[r.path.drive].Root());
  Handle& h = M().handles[static_cast<size_t>(slot)];
  h = Handle{true, fd, 2, r.path.drive, r.dirHost, hostName, fcb};
  *handle = static_cast<uint16_t>(slot);
  return kOk;
}

uint16_t Close(uint16_t handle) {
  if (handle < kFirstFileHandle) return kOk;  // the standard devices stay open
  Handle* h = FileHandle(handle);
  if (!h) return kInvalidHandle;
  if (h->device) {
    *h = Handle{};
    return kOk;
  }
  int rc = close(h->fd);
  // Write does not update the listing when it adds data, so this is where the new size and time
  // reach it. Until then a search may show the older values.
  Touched(h->dir, h->name, h->fcb, false, M().drives[h->drive].Root());
  *h = Handle{};
  return rc == 0 || errno == EINTR ? static_cast<uint16_t>(kOk) : FromErrno(errno);
}

uint16_t Read(uint16_t handle, void* buf, uint16_t count, uint16_t* done) {
  *done = 0;
  Machine& m = M();
  if (handle < kFirstFileHandle) {
    // Handles 0, 1 and 2 all read the console. Handle 1 gets here when CON was opened by name,
    // since that is the handle standing for it.
    if (handle > 2) return kOk;  // AUX and PRN give nothing
    if (m.reader) return m.reader(buf, count, done);
    for (;;) {
      ssize_t n = read(0, buf, count);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return kGeneralFailure;
      *done = static_cast<uint16_t>(n);
      return kOk;
    }
  }
  Handle* h = FileHandle(handle);
  if (!h) return kInvalidHandle;
  if (h->mode == 1) return kAccessDenied;
  // The device number is itself a standard handle, so this goes one level deep and ends in the
  // branch above.
  if (h->device) return Read(h->device, buf, count, done);
  auto* p = static_cast<char*>(buf);
  size_t got = 0;
  // Goes on until the count is met or the file ends, because a caller takes a short count for the
  // end of the file while the host may return less for other reasons.
  while (got < count) {
    ssize_t n = read(h->fd, p + got, count - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FromErrno(errno);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  *done = static_cast<uint16_t>(got);
  return kOk;
}

uint16_t Write(uint16_t handle, const void* buf, uint16_t count, uint16_t* done) {
  *done = 0;
  Machine& m = M();
  if (handle < kFirstFileHandle) {
    if (handle <= 2) {
      if (m.writer) {
        // Output to handle 0 is sent to 1, as both mean the console.
        m.writer(handle == 0 ? 1 : handle, static_cast<const char*>(buf), count);
      } else {
        int fd = handle == 2 ? 2 : 1;
        size_t put = 0;
        while (put < count) {
          ssize_t n = write(fd, static_cast<const char*>(buf) + put, count - put);
          if (n < 0 && errno == EINTR) continue;
          // A console that takes no more is not an error to the program; the full count is
          // reported below either way. Handles 3 and 4 print nothing and report it too.
          if (n <= 0) break;
          put += static_cast<size_t>(n);
        }
      }
    }
    *done = count;
    return kOk;
  }
  Handle* h = FileHandle(handle);
  if (!h) return kInvalidHandle;
  if (h->mode == 0) return kAccessDenied;
  if (h->device) return Write(h->device, buf, count, done);
  // Position and size are read afresh on each write, as the growth of the file is worked out from
  // them.
  off_t pos = lseek(h->fd, 0, SEEK_CUR);
  struct stat st {};
  if (pos < 0 || fstat(h->fd, &st) != 0) return FromErrno(errno);
  Drive& d = m.drives[h->drive];
  if (count == 0) {  // DOS: a write of nothing sets the file's end here
    // There is not enough simulated space to extend the file this far, so it is left as it is and
    // the call still returns kOk.
    if (pos > st.st_size && d.free >= 0 && pos - st.st_size > d.free) return kOk;
    if (ftruncate(h->fd, pos) != 0) return FromErrno(errno);
    // Works both ways. Cutting 1000 bytes to 400 adds 600 to the free space; extending takes the
    // difference away.
    if (d.free >= 0) d.free -= static_cast<int64_t>(pos - st.st_size);
    Touched(h->dir, h->name, h->fcb, false, d.Root());
    return kOk;
  }
  size_t allowed = count;
  if (d.free >= 0) {
    // Only bytes past the present end cost space. With a size of 1000, a position of 900 and 300
    // bytes to write, growth is 200; if 50 are free, 300 - (200 - 50) = 150 bytes are allowed,
    // which end at 1050. The short count is how DOS reports a full disk.
    int64_t growth = static_cast<int64_t>(pos) + count - static_cast<int64_t>(st.st_size);
    if (growth > d.free) {
      int64_t a = static_cast<int64_t>(count) - (growth - d.free);
      allowed = a > 0 ? static_cast<size_t>(a) : 0;
    }
  }
  size_t put = 0;
  while (put < allowed) {
    ssize_t n = write(h->fd, static_cast<const char*>(buf) + put, allowed - put);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;  // a full disk: short write
      // An error after some bytes went out is reported as a short write, so that the caller learns
      // how much was stored.
      if (put == 0) return FromErrno(errno);
      break;
    }
    if (n == 0) break;
    put += static_cast<size_t>(n);
  }
  if (d.free >= 0) {
    int64_t end = static_cast<int64_t>(pos) + static_cast<int64_t>(put);
    // Charged from what was really written, which may be less than was allowed.
    if (end > st.st_size) d.free -= end - static_cast<int64_t>(st.st_size);
    // A negative value would switch the drive over to the host's free space.
    if (d.free < 0) d.free = 0;
  }
  *done = static_cast<uint16_t>(put);
  return kOk;
}

uint16_t Seek(uint16_t handle, int32_t offset, uint8_t method, uint32_t* pos) {
  *pos = 0;
  if (handle < kFirstFileHandle) return kOk;
  Handle* h = FileHandle(handle);
  if (!h) return kInvalidHandle;
  // Method 0 counts from the start, 1 from the position, 2 from the end.
  if (method > 2) return kInvalidFunction;
  if (h->device) return kOk;
  off_t base = 0;
  if (method == 1) {
    base = lseek(h->fd, 0, SEEK_CUR);
  } else if (method == 2) {
    struct stat st {};
    base = fstat(h->fd, &st) == 0 ? st.st_size : -1;
  }
  if (base < 0) return FromErrno(errno);
  off_t target = base + offset;
  // A position before the start (or past 4 GB) is refused instead of wrapping as DOS did.
  if (target < 0 || target > static_cast<off_t>(UINT32_MAX)) return kInvalidFunction;
  // Nothing has moved up to this point, so a refused seek leaves the position where it was.
  if (lseek(h->fd, target, SEEK_SET) < 0) return FromErrno(errno);
  *pos = static_cast<uint32_t>(target);
  return kOk;
}

uint16_t GetFileTime(uint16_t handle, uint32_t* packed) {
  *packed = 0;
  if (handle < kFirstFileHandle) {
    *packed = names::PackTime(time(nullptr));
    return kOk;
  }
  Handle* h = FileHandle(handle);
  if (!h) return kInvalidHandle;
  if (h->device) return GetFileTime(h->device, packed);
  struct stat st {};
  if (fstat(h->fd, &st) != 0) return FromErrno(errno);
  *packed = names::PackTime(st.st_mtime);
  return kOk;
}

uint16_t SetFileTime(uint16_t handle, uint32_t packed) {
  if (handle < kFirstFileHandle) return kOk;
  Handle* h = FileHandle(handle);
  if (!h) return kInvalidHandle;
  if (h->device) return kOk;
  struct timespec ts[2];
  ts[0].tv_sec = 0;
  // Leaves the access time as it is; only the modification time is set.
  ts[0].tv_nsec = UTIME_OMIT;
  ts[1].tv_sec = names::UnpackTime(packed);
  ts[1].tv_nsec = 0;
  if (futimens(h->fd, ts) != 0) return FromErrno(errno);
  // Setting a file's time does not alter its folder's times, so List would go on showing the old
  // stamp without this.
  Touched(h->dir, h->name, h->fcb, false, M().drives[h->drive].Root());
  return kOk;
}

uint16_t Delete(std::string_view path) {
  Resolved r;
  if (uint16_t e = Resolve(path, &r)) return e;
  if (r.path.comps.empty() || DeviceOf(r.path.comps.back())) return kAccessDenied;
  if (!r.exists) return kFileNotFound;
  // The read-only test has to be made here: the host decides on removal by the folder's
  // permissions, not the file's.
  if (r.entry.forbidden || r.entry.dir || r.entry.readOnly) return kAccessDenied;
  if (unlink(r.host.c_str()) != 0) return FromErrno(errno);
  Credit(r.path.drive, r.entry.size);
  Touched(r.dirHost, r.entry.host, r.entry.fcb, true, M().drives[r.path.drive].Root());
  return kOk;
}

// ---- Directory search ----

namespace {

// fd->next: 0 and 1 the "." and ".." entries, 2 the first entry, 3 after the entry named
// fd->name, kSearchDone nothing more.
constexpr uint32_t kSearchDone = UINT32_MAX;

uint16_t SearchFrom(FindData* fd) {
  Machine& m = M();
  // Each call looks the folder up again and carries on from the name in fd. No pointer or iterator
  // is kept there, so the cache may be rebuilt between calls.
  const Drive& d = m.drives[fd->drive];
  if (!d.Mapped()) return kNoMoreFiles;
  const Entries* list = List(fd->hostDir, d.Root());
  if (!list) return kNoMoreFiles;
  // The root of a drive has no "." and ".." entries.
  bool root = fd->hostDir == d.Root();
  const uint32_t from = fd->next;
  // Entries 0 and 1 are "." and ".." of a subdirectory, as DOS lists them first.
  for (uint32_t k = from; k < 2; ++k) {
    if (root || !(fd->mask & kAttrDirectory)) continue;
    std::string fcb(k == 0 ? "." : "..");
    fcb.resize(11, ' ');
    if (!names::FcbMatch(fd->pattern, fcb)) continue;
    fd->name = Trim(fcb);
    fd->attr = kAttrDirectory;
    fd->size = 0;
    fd->datetime = 0;
    struct stat st {};
    if (stat(fd->hostDir.c_str(), &st) == 0) fd->datetime = names::PackTime(st.st_mtime);
    // After "." this is 1, which leads to "..", and after that 2, the first real entry.
    fd->next = k + 1;
    return kOk;
  }
  // Go on after the entry found last, by its name, so that files made or removed between the
  // calls neither repeat an entry nor skip one.
  auto it = list->begin();
  if (from > 2) {
    std::string lastFcb;
    // The last name is turned back into its 11-byte key, the order in which the map is sorted. If
    // that fails there is no place to go on from and the search ends.
    if (from == kSearchDone || !names::ToFcb(fd->name, false, &lastFcb)) {
      fd->next = kSearchDone;
      return kNoMoreFiles;
    }
    it = list->upper_bound(lastFcb);
  }
  // Every match begins with the pattern's text before its first "?": the search starts there
  // and ends where the names no longer begin so (one step for a plain name).
  const std::string_view prefix = std::string_view(fd->pattern).substr(0, fd->pattern.find('?'));
  if (it == list->begin() || (it != list->end() && it->first < prefix)) it = list->lower_bound(prefix);
  for (; it != list->end() && it->first.starts_with(prefix); ++it) {
    const Entry& e = it->second;
    if (e.forbidden) continue;
    if (e.dir && !(fd->mask & kAttrDirectory)) continue;
    if (!names::FcbMatch(fd->pattern, e.fcb)) continue;
    fd->name = names::FromFcb(e.fcb);
    fd->attr = e.dir ? static_cast<uint8_t>(kAttrDirectory)
                     : static_cast<uint8_t>(kAttrArchive | (e.readOnly ? kAttrReadOnly : 0));
    fd->size = e.dir ? 0 : e.size;
    fd->datetime = e.stamp;
    fd->next = 3;
    return kOk;
  }
  // A search that had found something stays behind its last name, so asking again looks for later
  // names once more. One that found nothing is closed for good.
  fd->next = from > 2 ? 3 : kSearchDone;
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
  // Wildcards are allowed here, and the result is the 11-byte pattern in which "?" stands for one
  // character.
  if (!names::ToFcb(p.lastText, true, &fcb)) return kNoMoreFiles;
  Resolved r;
  Path dir = p;
  if (uint16_t e = Walk(dir, dir.comps.size(), &r)) return e;
  if (!r.exists || !r.entry.dir || r.entry.forbidden) return kPathNotFound;
  fd->hostDir = r.host;
  fd->pattern = fcb;
  // Only a search for exactly the volume label finds labels; there are none.
  if (attrMask == kAttrVolume) return kNoMoreFiles;
  fd->mask = attrMask;
  fd->next = 0;
  fd->drive = p.drive;
  return SearchFrom(fd);
}

uint16_t FindNext(FindData* fd) {
  // FindFirst stores an 11-byte pattern, so a block it has not filled in is turned away here.
  if (fd->pattern.size() != 11 || fd->drive >= kDrives) return kNoMoreFiles;
  return SearchFrom(fd);
}

// ---- Directories and drives ----

uint16_t MkDir(std::string_view path) {
  Resolved r;
  if (uint16_t e = Resolve(path, &r)) return e == kFileNotFound ? static_cast<uint16_t>(kPathNotFound) : e;
  if (r.path.comps.empty() || r.exists) return kAccessDenied;
  if (mkdir(r.host.c_str(), 0777) != 0) return FromErrno(errno, kPathNotFound);
  Touched(r.dirHost, r.host.substr(r.dirHost.size() + 1), r.path.comps.back(), false,
          M().drives[r.path.drive].Root());
  return kOk;
}

uint16_t RmDir(std::string_view path) {
  Resolved r;
  if (uint16_t e = Resolve(path, &r)) return e == kFileNotFound ? static_cast<uint16_t>(kPathNotFound) : e;
  if (r.path.comps.empty()) return kAccessDenied;
  if (!r.exists || !r.entry.dir || r.entry.forbidden) return kPathNotFound;
  const std::vector<std::string>& cwd = M().drives[r.path.drive].cwd;
  const std::vector<std::string>& c = r.path.comps;
  // The current directory and those above it cannot be removed. In \GAMES\SAVE, GAMES and
  // GAMES\SAVE are refused while GAMES\OLD is not. The size test comes first so the comparison
  // does not run past the end of cwd.
  if (cwd.size() >= c.size() && std::equal(c.begin(), c.end(), cwd.begin())) return kCurrentDirectory;
  if (rmdir(r.host.c_str()) != 0) return FromErrno(errno, kPathNotFound);
  Touched(r.dirHost, r.entry.host, r.entry.fcb, true, M().drives[r.path.drive].Root());
  // Touched took the entry out of the parent; this drops the listing of the removed folder itself.
  Forget(r.host);
  return kOk;
}

uint16_t ChDir(std::string_view path) {
  Resolved r;
  if (uint16_t e = Resolve(path, &r)) return e == kFileNotFound ? static_cast<uint16_t>(kPathNotFound) : e;
  if (!r.exists || !r.entry.dir || r.entry.forbidden) return kPathNotFound;
  // Changes the directory of the drive in the path, and does not make that drive current.
  M().drives[r.path.drive].cwd = r.path.comps;
  return kOk;
}

uint16_t GetCurDir(uint8_t drive1, std::string* dir) {
  dir->clear();
  Machine& m = M();
  // 0 means the current drive, 1 is A, 2 is B, which is one more than the numbers DriveExists
  // takes.
  int d = drive1 == 0 ? m.current : drive1 - 1;
  if (d < 0 || d >= kDrives || !m.drives[static_cast<size_t>(d)].Mapped()) return kInvalidDrive;
  *dir = CwdText(m.drives[static_cast<size_t>(d)]);
  return kOk;
}

uint8_t GetCurrentDrive() { return M().current; }

void SetCurrentDrive(uint8_t drive) {
  if (DriveExists(drive)) M().current = drive;
}

bool DriveExists(uint8_t drive) { return drive < kDrives && M().drives[drive].Mapped(); }

DiskFree GetDiskFree(uint8_t drive1) {
  DiskFree out;
  // DOS's mark for an invalid drive; it stays in place on the early returns.
  out.sectorsPerCluster = 0xFFFF;
  Machine& m = M();
  int k = drive1 == 0 ? m.current : drive1 - 1;
  if (k < 0 || k >= kDrives || !m.drives[static_cast<size_t>(k)].Mapped()) return out;
  const Drive& d = m.drives[static_cast<size_t>(k)];
  // One byte under 2 GB, so that the product of the fields still fits a signed 32-bit number in
  // the calling program.
  constexpr uint64_t kMax = 0x7FFFFFFF;
  if (d.free >= 0) {
    // Exact where the value splits into clusters x cluster size within DOS's 16-bit fields,
    // else rounded down to a whole cluster.
    uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(d.free), kMax);
    for (uint64_t b : {512u, 1u}) {
      if (n % b) continue;
      uint64_t c = n / b;
      // Starts at the smallest cluster that keeps the count within 16 bits and looks for one that
      // divides evenly. For 1000000 bytes 512 does not divide, so sectors of one byte are used:
      // the search starts at 16, which fits at once and gives 62500 clusters.
      for (uint64_t s = std::max<uint64_t>(1, (c + 65534) / 65535); s <= 65535; ++s)
        if (c % s == 0) {
          out.bytesPerSector = static_cast<uint16_t>(b);
          out.sectorsPerCluster = static_cast<uint16_t>(s);
          out.availableClusters = out.totalClusters = static_cast<uint16_t>(c / s);
          return out;
        }
    }
    // No size divides evenly, so some bytes are lost. The cap of 2147483647 is such a case:
    // clusters of 32769 bytes, 65534 of them, report one byte less.
    uint64_t s = (n + 65534) / 65535;
    out.bytesPerSector = 1;
    out.sectorsPerCluster = static_cast<uint16_t>(s);
    out.availableClusters = out.totalClusters = static_cast<uint16_t>(n / s);
    return out;
  }
  struct statvfs vs {};
  if (statvfs(d.Root().c_str(), &vs) != 0) {
    out.sectorsPerCluster = 0xFFFF;
    return out;
  }
  uint64_t total = static_cast<uint64_t>(vs.f_blocks) * vs.f_frsize;
  uint64_t avail = static_cast<uint64_t>(vs.f_bavail) * vs.f_frsize;
  // As DOS formats a disk: 512-byte sectors, the smallest cluster that keeps the count in 16
  // bits, at most 32 KB; bigger disks report 65535 clusters of 32 KB (just under 2 GB).
  uint64_t spc = 1;
  while (spc < 64 && total / (512 * spc) > 65535) spc *= 2;
  // A disk of 100 MB has 204800 sectors; doubling stops at 4 sectors, with 51200 clusters of 2 KB.
  uint64_t cluster = 512 * spc;
  out.bytesPerSector = 512;
  out.sectorsPerCluster = static_cast<uint16_t>(spc);
  out.totalClusters = static_cast<uint16_t>(std::min<uint64_t>(total / cluster, 65535));
  // Held to the total, so a bigger disk does not show more free clusters than it has.
  out.availableClusters = static_cast<uint16_t>(std::min<uint64_t>(avail / cluster, out.totalClusters));
  return out;
}

// ---- Programs ----

void SetChildOutputSink(OutputSink sink) { M().sink = sink; }
void SetConsoleReader(ConsoleReader reader) { M().reader = reader; }
void SetConsoleWriter(ConsoleWriter writer) { M().writer = writer; }
bool HasConsoleReader() { return M().reader != nullptr; }
std::string CommandTail() { return M().tail; }
int LastChildSignal() { return M().lastSignal; }

std::vector<std::string> SplitTail(std::string_view tail) {
  std::vector<std::string> out;
  size_t i = 0;
  while (true) {
    while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\t')) ++i;
    if (i >= tail.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < tail.size()) {
      char c = tail[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      // Backslashes matter only in front of a quote. There each pair gives one, and an odd one
      // left over makes the quote literal: three and a quote become a backslash and a quote.
      // Elsewhere they stay as they are, so C:\DIR\FILE comes through whole.
      if (c == '\\') {
        size_t n = 0;
        while (i < tail.size() && tail[i] == '\\') ++n, ++i;
        if (i < tail.size() && tail[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(n, '\\');
        }
        continue;
      }
      if (c == '"') {
        // A doubled quote inside quotes is one literal quote.
        if (quoted && i + 1 < tail.size() && tail[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        // The quote itself is dropped and only switches blanks between separating and belonging.
        // One that is not closed runs to the end of the tail.
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += c;
      ++i;
    }
    // Reached even when nothing was collected, so a pair of quotes gives an empty argument.
    out.push_back(std::move(arg));
  }
  return out;
}

namespace {
// The child that Exec waits for, and a termination signal passed on to it (signal handlers can
// only reach plain atomic values).
volatile sig_atomic_t gChild = 0;
volatile sig_atomic_t gForwarded = 0;

void ForwardToChild(int sig) {
  gForwarded = sig;
  // The test matters because kill with 0 would signal this program's whole process group. kill is
  // among the calls allowed in a signal handler.
  if (gChild > 0) kill(static_cast<pid_t>(gChild), sig);
}
}  // namespace

uint16_t Exec(std::string_view path, std::string_view tail, uint16_t* ret) {
  *ret = 0;
  Machine& m = M();
  m.lastSignal = 0;
  Resolved r;
  if (uint16_t e = Resolve(path, &r)) return e;
  if (r.path.comps.empty()) return kAccessDenied;
  if (!r.exists) return kFileNotFound;
  if (r.entry.forbidden || r.entry.dir) return kAccessDenied;
  std::string tailText(tail.substr(0, std::min<size_t>(tail.size(), kTailMax)));
  // An environment entry ends at a zero byte, so the tail is cut there to keep ZVDOS_TAIL and the
  // arguments alike.
  if (size_t z = tailText.find('\0'); z != std::string::npos) tailText.resize(z);
  std::string dosPath = Letter(r.path.drive) + ":\\";
  for (size_t k = 0; k < r.path.comps.size(); ++k)
    dosPath += (k ? "\\" : "") + names::FromFcb(r.path.comps[k]);

  // First, so that a session file made for this child is in the environment it gets.
  if (!session::BeforeChild()) return kGeneralFailure;
  std::vector<std::string> args;
  args.push_back(r.host);
  // The arguments are converted to the host's UTF-8, while ZVDOS_TAIL passes on the tail in DOS's
  // own characters.
  for (std::string& a : SplitTail(tailText)) args.push_back(names::Cp437ToUtf8(a));
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view v(*e);
    // Old values are left out, because the new ones are appended below and a name present twice
    // could be read either way.
    if (v.rfind("ZVDOS_PROGRAM=", 0) == 0 || v.rfind("ZVDOS_TAIL=", 0) == 0) continue;
    env.emplace_back(v);
  }
  // The child shares the file this program just wrote, whatever the environment said.
  if (!session::FilePath().empty()) {
    for (auto it = env.begin(); it != env.end(); ++it)
      if (it->rfind(std::string(session::kEnvVar) + "=", 0) == 0) {
        env.erase(it);
        break;
      }
    env.push_back(std::string(session::kEnvVar) + "=" + session::FilePath());
  }
  env.push_back("ZVDOS_PROGRAM=" + dosPath);
  env.push_back("ZVDOS_TAIL=" + tailText);

  // The child starts in the host folder of the DOS current directory.
  std::string cwdHost;
  {
    Path cp;
    cp.drive = m.current;
    cp.comps = m.drives[m.current].cwd;
    Resolved cr;
    if (Walk(cp, cp.comps.size(), &cr) == kOk && cr.exists && cr.entry.dir) cwdHost = cr.host;
    else cwdHost = m.drives[m.current].Root();
  }

  // These hold pointers into args and env, which must not change from here until the child has
  // started.
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Tells a failed start from a program that ran. A successful execve closes the write end, so the
  // parent reads nothing; a failed one sends its errno through.
  int errPipe[2];
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    // BeforeChild has already run, so this early way out must call AfterChild too, as the normal
    // end does.
    session::AfterChild();
    return kGeneralFailure;
  }
  int outPipe[2] = {-1, -1};
  if (m.sink && pipe2(outPipe, O_CLOEXEC) != 0) {
    close(errPipe[0]);
    close(errPipe[1]);
    session::AfterChild();
    return kGeneralFailure;
  }
  struct sigaction ign {}, oldInt {}, oldQuit {}, fwd {}, oldTerm {}, oldHup {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  // Ctrl-C at the terminal reaches the whole foreground group. Ignoring it here lets the child
  // decide what it means while this program goes on waiting.
  sigaction(SIGINT, &ign, &oldInt);
  sigaction(SIGQUIT, &ign, &oldQuit);
  // Ending this program ends the one it waits for first, so that no orphan is left holding the
  // terminal; the signal is taken up again once the child is gone.
  fwd.sa_handler = ForwardToChild;
  sigemptyset(&fwd.sa_mask);
  sigaction(SIGTERM, &fwd, &oldTerm);
  sigaction(SIGHUP, &fwd, &oldHup);
  gForwarded = 0;
  // Text still buffered would otherwise appear after the child's output.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // The child gets the dispositions its caller had (a handler becomes the default at exec).
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    sigaction(SIGHUP, &oldHup, nullptr);
    if (outPipe[1] >= 0) {
      // The copies on 1 and 2 do not carry the close-on-exec flag, so they stay open in the new
      // program while the pipe's own descriptors close.
      dup2(outPipe[1], 1);
      dup2(outPipe[1], 2);
    }
    if (chdir(cwdHost.c_str()) != 0) {
      // The folder went away under us: run from where we are.
    }
    // Returns only when it failed; the lines below then report why.
    execve(argv[0], argv.data(), envp.data());
    int e = errno;
    ssize_t w = write(errPipe[1], &e, sizeof e);
    (void)w;
    // Leaves at once, without the exit handlers that belong to the parent.
    _exit(127);
  }
  gChild = pid > 0 ? pid : 0;
  if (pid > 0 && gForwarded) kill(pid, gForwarded);  // a signal that came before gChild was set
  // The parent's write ends must go, or its reads would wait for an end that it is itself holding
  // off.
  close(errPipe[1]);
  if (outPipe[1] >= 0) close(outPipe[1]);
  uint16_t result = kOk;
  if (pid < 0) {
    result = FromErrno(errno);
    close(errPipe[0]);
    if (outPipe[0] >= 0) close(outPipe[0]);
  } else {
    if (outPipe[0] >= 0) {
      // The child's end is its own exit, not the pipe's: a process it left running in the
      // background may hold the pipe open long after. What is there when it ends is still shown.
      char buf[4096];
      bool ended = false;
      for (;;) {
        pollfd p{outPipe[0], POLLIN, 0};
        // Waits up to 100 ms for output and then checks on the child. Once the child has ended the
        // wait is 0, which drains what is there and stops at the first empty look.
        const int ready = poll(&p, 1, ended ? 0 : 100);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        if (ready == 0) {
          if (ended) break;
          siginfo_t si{};
          // WNOWAIT only looks; the child stays to be collected by waitpid below, which needs its
          // status.
          ended = waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                  si.si_pid == pid;
          continue;
        }
        ssize_t n = read(outPipe[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        m.sink(buf, static_cast<size_t>(n));
      }
      close(outPipe[0]);
    }
    int childErr = 0;
    ssize_t n;
    // Blocks until the child has either become the new program or failed to.
    do n = read(errPipe[0], &childErr, sizeof childErr);
    while (n < 0 && errno == EINTR);
    close(errPipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A whole errno arrived, so the program did not start. *ret stays 0 and the DOS error is the
    // result.
    if (n == static_cast<ssize_t>(sizeof childErr)) {
      switch (childErr) {
        case ENOENT: case ENOTDIR: result = kFileNotFound; break;
        case ENOEXEC: result = kBadFormat; break;
        case E2BIG: case ENOMEM: result = kNotEnoughMemory; break;
        case EACCES: case EPERM: case ETXTBSY: result = kAccessDenied; break;
        default: result = kBadFormat; break;
      }
    } else if (WIFEXITED(status)) {
      *ret = static_cast<uint16_t>(WEXITSTATUS(status) & 0xFF);
    } else if (WIFSIGNALED(status)) {
      // As in DOS, the high byte of *ret tells how the program ended: 0 normally with the exit
      // code below it, so code 3 is 0x0003; 1 after Ctrl-C; other signals are given as 2.
      m.lastSignal = WTERMSIG(status);
      *ret = m.lastSignal == SIGINT ? 0x0100 : 0x0200;
    }
  }
  // The child has been collected and its number may be used again, so the handler must not signal
  // it any more.
  gChild = 0;
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  sigaction(SIGTERM, &oldTerm, nullptr);
  sigaction(SIGHUP, &oldHup, nullptr);
  if (gForwarded) std::raise(gForwarded);  // now this program's own way out runs
  session::AfterChild();
  return result;
}

std::string DosPathOf(std::string_view hostPath) {
  std::string real = RealPath(std::string(hostPath));
  if (real.empty()) return {};
  Machine& m = M();
  // The current drive first, so that a folder mapped twice reads as the drive in use.
  for (int pass = 0; pass < 2; ++pass)
    for (int k = 0; k < kDrives; ++k) {
      // The first pass takes just the current drive and the second the others, so no drive is
      // tried twice.
      if ((pass == 0) != (k == m.current)) continue;
      const Drive& d = m.drives[static_cast<size_t>(k)];
      if (!d.Mapped() || !Inside(real, d.Root())) continue;
      std::string dos = Letter(k) + ":\\";
      std::string host = d.Root();
      std::string rest = real.substr(d.Root().size());
      bool ok = true, first = true;
      size_t i = 0;
      while (i < rest.size()) {
        while (i < rest.size() && rest[i] == '/') ++i;
        size_t j = rest.find('/', i);
        if (j == std::string::npos) j = rest.size();
        if (j == i) break;
        std::string name = rest.substr(i, j - i);
        // Listings are keyed by DOS name, so finding a host name means going through the folder.
        const Entries* list = List(host, d.Root());
        const Entry* found = nullptr;
        if (list)
          for (const auto& [fcb, e] : *list)
            if (e.host == name) found = &e;
        // The path cannot be named on this drive. The search goes on with the next one, which may
        // map a folder further down.
        if (!found || found->forbidden) {
          ok = false;
          break;
        }
        dos += (first ? "" : "\\") + names::FromFcb(found->fcb);
        first = false;
        host += "/" + name;
        i = j;
      }
      if (ok) return dos;
    }
  return {};
}

std::string ProgramPath() {
  Machine& m = M();
  // Exec hands this on to a program it starts. The rest is for one started directly from the host.
  if (!m.program.empty()) return m.program;
  std::string exe = RealPath("/proc/self/exe");
  std::string dos = exe.empty() ? std::string() : DosPathOf(exe);
  if (!dos.empty()) return dos;
  // Outside every drive: the root of the current drive and the upper-cased 8.3 name.
  std::string base = exe.substr(exe.rfind('/') + 1);
  std::string fcb;
  if (!names::HostNameToFcb(base, &fcb)) fcb = names::MangledFcb(base, 1);
  return Letter(m.current) + ":\\" + names::FromFcb(fcb);
}

// ---- Memory ----

uint16_t AllocMem(uint16_t paragraphs, uint16_t* segment, uint16_t* largest) {
  *segment = 0;
  Machine& m = M();
  // First fit over blocks kept in segment order. `at` is where the current gap begins, and it ends
  // at the next block or at memTop. With blocks at 0x1000 and 0x1200, each of 0x100 paragraphs, a
  // request for 0x80 finds no room before the first and is placed at 0x1100.
  uint32_t at = m.memBase, best = 0;
  size_t pos = 0;
  for (;; ++pos) {
    uint32_t end = pos < m.blocks.size() ? m.blocks[pos].seg : m.memTop;
    uint32_t gap = end > at ? end - at : 0;
    if (gap >= paragraphs && at <= 0xFFFF) {
      Block b;
      b.seg = static_cast<uint16_t>(at);
      b.paras = paragraphs;
      // The memory is zeroed. A request for no paragraphs still gets one byte, so that it has an
      // address, and a host out of memory gives null here instead of an exception.
      b.mem.reset(new (std::nothrow) uint8_t[std::max<size_t>(1, size_t{paragraphs} * 16)]());
      if (!b.mem) break;
      // Inserted at the gap's own position, which keeps the vector in order for the next search.
      m.blocks.insert(m.blocks.begin() + static_cast<std::ptrdiff_t>(pos), std::move(b));
      *segment = static_cast<uint16_t>(at);
      if (largest) *largest = paragraphs;
      return kOk;
    }
    best = std::max(best, gap);
    if (pos >= m.blocks.size()) break;
    at = std::max(at, m.blocks[pos].seg + m.blocks[pos].paras);
  }
  // On failure the biggest gap seen is reported, so a program can ask again for what there is.
  if (largest) *largest = static_cast<uint16_t>(std::min<uint32_t>(best, 0xFFFF));
  return kNotEnoughMemory;
}

uint16_t FreeMem(uint16_t segment) {
  auto& b = M().blocks;
  // Only the first segment of a block names it. The host memory goes with it, so pointers from
  // SegmentAddress are dead afterwards.
  for (auto it = b.begin(); it != b.end(); ++it)
    if (it->seg == segment) {
      b.erase(it);
      return kOk;
    }
  return kInvalidBlock;
}

void* SegmentAddress(uint16_t segment) {
  for (Block& b : M().blocks)
    if (b.seg == segment) return b.mem.get();
  return nullptr;
}

uint16_t SegmentOf(const void* address) {
  if (!address) return 0;
  // Matches the start of a block, not an address inside it. 0 can stand for none because the pool
  // starts at 0x1000 or above.
  for (const Block& b : M().blocks)
    if (b.mem.get() == address) return b.seg;
  return 0;
}

// ---- Media ----

int MediaCount(uint8_t drive) {
  return drive < kDrives ? static_cast<int>(M().drives[drive].media.size()) : 0;
}

int CurrentMedium(uint8_t drive) {
  return DriveExists(drive) ? M().drives[drive].medium : 0;
}

void InsertMedium(uint8_t drive, int medium) {
  if (!DriveExists(drive)) return;
  Drive& d = M().drives[drive];
  // Putting in the medium that is already there does nothing, so the current directory is kept.
  if (medium < 1 || medium > static_cast<int>(d.media.size()) || medium == d.medium) return;
  d.medium = medium;
  d.cwd.clear();  // a new diskette starts at its root
  Forget();
}

int FirstMultiMediaDrive() {
  for (int k = 0; k < kDrives; ++k)
    if (M().drives[static_cast<size_t>(k)].media.size() > 1) return k;
  return -1;
}

// ---- Host side ----

std::string HostPath(std::string_view dosPath, uint16_t* err) {
  Resolved r;
  uint16_t e = Resolve(dosPath, &r);
  // A missing file is no error: its future host path is returned, as long as the folder exists.
  // With an error the text is empty, and err may be null when the reason does not matter.
  if (!e && r.exists && r.entry.forbidden) e = kAccessDenied;
  if (err) *err = e;
  return e ? std::string() : r.host;
}

}  // namespace dos
