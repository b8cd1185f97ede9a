// The machine's state: start-up from the session, and what a program leaves its caller.
#include <cctype>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <climits>
#include <cstdlib>
#include <unistd.h>

#include "platform/dos/internal.h"
#include "platform/dos/names.h"
#include "platform/session/session.h"

namespace dos {

// Built on the first call and shared by the whole process, so references to it stay valid between
// calls.
Machine& M() {
  static Machine m;
  return m;
}

void ForgetAll() {
  for (Drive& d : M().drives)
    for (auto& medium : d.media) medium->Forget();
}

// Writes one line per held folder, in the form TakeHeld reads: "5:2049:131:/games" is descriptor,
// device, inode, source. The same descriptors are appended to `fds` in the order of the lines.
std::string HeldMedia(std::vector<int>* fds) {
  std::string text;
  for (const Drive& d : M().drives)
    for (const auto& medium : d.media) {
      const int fd = medium->HeldFd();
      struct stat st {};
      // A newline inside a source would split its record in two, so such a medium is left out.
      if (fd < 0 || fstat(fd, &st) != 0 || medium->Source().find('\n') != std::string::npos) continue;
      text += std::to_string(fd) + ":" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
              medium->Source() + "\n";
      fds->push_back(fd);
    }
  return text;
}

namespace {

// A folder the program that started this one held: its source, and the descriptor, device and
// inode it had.
struct Held {
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
};

// The folders handed down in ZVDOS_HELD that are still what they were (a number reused for
// something else is not taken), by source; the variable is taken out of the environment.
std::map<std::string, Held> TakeHeld() {
  std::map<std::string, Held> out;
  const char* env = std::getenv("ZVDOS_HELD");
  std::string text = env ? env : "";
  // The value was copied into `text` first, because the pointer from getenv need not survive
  // unsetenv.
  unsetenv("ZVDOS_HELD");
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    // Only the first three colons separate fields; the source comes last, so colons of its own
    // stay intact.
    size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1),
           c = b == std::string::npos ? b : line.find(':', b + 1);
    if (c == std::string::npos) continue;
    char* stop = nullptr;
    Held h;
    const long fd = std::strtol(line.c_str(), &stop, 10);
    const unsigned long long dev = std::strtoull(line.c_str() + a + 1, nullptr, 10);
    const unsigned long long ino = std::strtoull(line.c_str() + b + 1, nullptr, 10);
    struct stat st {};
    // `stop` must reach the first colon, so the descriptor field holds nothing after its number.
    // Numbers below 3 are the standard streams, and the device and inode must match the folder
    // that was recorded.
    if (stop != line.c_str() + a || fd < 3 || fd > INT_MAX || fstat(static_cast<int>(fd), &st) != 0 ||
        !S_ISDIR(st.st_mode) || st.st_dev != dev || st.st_ino != ino)
      continue;
    h.fd = static_cast<int>(fd);
    h.dev = st.st_dev;
    h.ino = st.st_ino;
    // Keeps the descriptor from leaking into programs this process executes before Start closes
    // it.
    fcntl(h.fd, F_SETFD, FD_CLOEXEC);
    out[line.substr(c + 1)] = h;
  }
  return out;
}

// In paragraphs of 16 bytes. The sum travels as memory.used and becomes the child's `inherited`:
// 0x100 inherited plus blocks of 0x40 makes the child's pool start 0x140 above kPoolBase.
uint32_t UsedParas() {
  uint32_t n = M().inherited;
  for (const Block& b : M().blocks) n += b.paras;
  return n;
}

// Writes the keys that Start reads in a child and LoadState reads back in the parent, so a changed
// key or format has to change in all three.
void SaveState() {
  Machine& m = M();
  for (int k = 0; k < kDrives; ++k) {
    const Drive& d = m.drives[static_cast<size_t>(k)];
    if (!d.Mapped()) continue;
    std::string media;
    // Start splits this at '|' and trims the blanks around each item.
    for (size_t i = 0; i < d.media.size(); ++i) media += (i ? " | " : "") + d.media[i]->Source();
    session::Set("drive." + Letter(k), media);
    if (d.media.size() > 1) session::Set("medium." + Letter(k), std::to_string(d.medium));
    session::Set("cwd." + Letter(k), "\\" + names::Cp437ToUtf8(JoinComps(d.cwd)));
    // A negative value means no free space was set, so no key is written for it.
    if (d.free >= 0) session::Set("free." + Letter(k), std::to_string(d.free));
  }
  session::Set("current", Letter(m.current));
  session::Set("memory.used", std::to_string(UsedParas()));
  SaveFaults();
}

// Takes plain digits only, without sign or blanks. At most 18 digits keeps n below 10^18, so the
// sum cannot overflow before the range test. On failure *v is untouched.
bool ParseInt(const std::string& s, int64_t lo, int64_t hi, int64_t* v) {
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
  // Cleared before the lookup, so a directory that turns out not to exist leaves the drive at its
  // root.
  d.cwd.clear();
  Path p;
  // A backslash is added where the text has none, so it is read from the root: "DIR" on drive C
  // becomes "C:\DIR".
  std::string full = Letter(k) + ":" + (cp.empty() || (cp[0] != '\\' && cp[0] != '/') ? "\\" : "") + cp;
  if (Parse(full, false, &p)) return false;
  Resolved r;
  if (Lookup(p, &r) || !r.exists || !r.entry.Dir() || r.entry.forbidden) return false;
  d.cwd = p.comps;
  return true;
}

// After a child: the drives, media, directories and free space it left.
void LoadState(bool childWrote) {
  // Comes before the childWrote test, so the media are told even when the child left no session
  // values.
  ForgetAll();
  if (!childWrote) return;
  LoadFaults(nullptr);  // what the child left of the plan
  Machine& m = M();
  for (int k = 0; k < kDrives; ++k) {
    Drive& d = m.drives[static_cast<size_t>(k)];
    if (!d.Mapped()) continue;
    int64_t v = 0;
    // Unlike in Start, a value that does not parse is ignored and the parent keeps its own, since
    // the program is already running.
    if (ParseInt(session::Get("medium." + Letter(k)), 1, static_cast<int64_t>(d.media.size()), &v))
      d.medium = static_cast<int>(v);
    if (ParseInt(session::Get("free." + Letter(k)), 0, INT64_MAX / 2, &v)) d.free = v;
    // The medium number is set above first, because the lookup goes to the drive's current medium.
    // A directory that cannot be set becomes the root.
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

// The steps build on each other: drives and media, then the current drive, directories, memory and
// faults. On failure the machine may be partly set up, so it is not to be used after a false
// return.
bool Start(std::string* error) {
  auto fail = [&](const std::string& msg) {
    if (error) *error = msg;
    return false;
  };
  if (!session::Load(error)) return false;
  Machine& m = M();
  // Handles below kFirstFileHandle are left as they are.
  for (int h = kFirstFileHandle; h < kHandles; ++h) m.handles[static_cast<size_t>(h)] = Handle{};
  m.blocks.clear();
  m.drives = {};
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
  const std::map<std::string, Held> held = TakeHeld();
  bool any = false;
  for (auto& [key, value] : session::WithPrefix("drive.")) {
    if (key.size() != 7 || !std::isalpha(static_cast<unsigned char>(key[6])))
      return fail("session: " + key + ": a drive is one letter A to Z (drive.A)");
    int k = std::toupper(static_cast<unsigned char>(key[6])) - 'A';
    Drive& d = m.drives[static_cast<size_t>(k)];
    d.media.clear();
    size_t start = 0;
    // Running to i == size closes the last item: "/a | /b" gives media 1 and 2 in that order, and
    // an empty value counts as one empty item, which is an error.
    for (size_t i = 0; i <= value.size(); ++i)
      if (i == value.size() || value[i] == '|') {
        std::string item = Trim(std::string_view(value).substr(start, i - start));
        start = i + 1;
        if (item.empty()) return fail("session: " + key + ": empty folder in '" + value + "'");
        std::string full = item[0] == '/' ? item : base + "/" + item;
        std::string why;
        std::unique_ptr<Medium> medium;
        // The key is the source text the parent recorded, so a folder is found again only if it is
        // spelled the same here.
        auto h = held.find(full);
        if (h != held.end()) {
          // The medium gets a duplicate, since the originals are closed further down and two
          // drives may name the same folder. If duplicating or adopting fails, the folder is
          // opened by name instead.
          const int fd = fcntl(h->second.fd, F_DUPFD_CLOEXEC, 3);
          if (fd >= 0) medium = AdoptFolderMedium(full, fd);
        }
        if (!medium) medium = OpenMedium(full, &why);
        if (!medium) return fail("session: " + key + ": " + why);
        d.media.push_back(std::move(medium));
      }
    any = true;
  }
  // With no drive in the session, the current folder becomes drive C, index 2.
  if (!any) {
    char buf[PATH_MAX];
    if (!getcwd(buf, sizeof buf)) return fail("cannot find the current folder for drive C");
    std::string why;
    std::unique_ptr<Medium> medium = OpenFolderMedium(buf, &why);
    if (!medium) return fail("cannot use the current folder for drive C: " + why);
    m.drives[2].media.push_back(std::move(medium));
  }
  for (int k = 0; k < kDrives; ++k) {
    Drive& d = m.drives[static_cast<size_t>(k)];
    std::string mk = "medium." + Letter(k), fk = "free." + Letter(k), ck = "cwd." + Letter(k);
    if (!d.Mapped()) {
      // Settings for an unmapped drive stop the start instead of being passed over.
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
    // Accepts "C" and "C:" in either case; anything longer is refused.
    if (c < 'A' || c > 'Z' || (cur.size() > 1 && cur != std::string(1, static_cast<char>(cur[0])) + ":") ||
        !m.drives[c - 'A'].Mapped())
      return fail("session: current: '" + cur + "' is not a mapped drive");
    m.current = static_cast<uint8_t>(c - 'A');
  } else {
    m.current = 2;
    // C is preferred; without it the lowest mapped letter is taken.
    if (!m.drives[2].Mapped())
      for (int k = 0; k < kDrives; ++k)
        if (m.drives[static_cast<size_t>(k)].Mapped()) {
          m.current = static_cast<uint8_t>(k);
          break;
        }
  }
  // A loop of its own, after the media numbers are set, as each directory is looked up on its
  // drive's current medium. A missing directory is fatal here.
  for (int k = 0; k < kDrives; ++k) {
    std::string ck = "cwd." + Letter(k);
    if (m.drives[static_cast<size_t>(k)].Mapped() && session::Has(ck) && !SetCwdFromText(k, session::Get(ck)))
      return fail("session: " + ck + ": no such directory on drive " + Letter(k) + ": " + session::Get(ck));
  }
  int64_t v = 0;
  m.memTop = kDefaultMemory / 16;
  if (session::Has("memory")) {
    if (!ParseInt(session::Get("memory"), 0, 0xFFFF0, &v))
      return fail("session: memory: bytes of conventional memory, at most 1048560");
    // Whole paragraphs, rounded down; the upper limit 0xFFFF0 gives 65535.
    m.memTop = static_cast<uint32_t>(v / 16);
  }
  m.inherited = 0;
  // A value that does not parse leaves nothing inherited.
  if (ParseInt(session::Get("memory.used"), 0, 0xFFFF, &v)) m.inherited = static_cast<uint32_t>(v);
  m.memBase = kPoolBase + m.inherited;
  // Closes the originals, whether or not a drive took them up; adopted media hold their own
  // duplicates.
  for (const auto& [source, h] : held) close(h.fd);
  if (!LoadFaults(error)) return false;
  // A second Start must not register the hooks again, or each would be added twice.
  if (!m.hooked) {
    session::AddHooks(SaveState, LoadState);
    m.hooked = true;
  }
  return true;
}

}  // namespace dos
