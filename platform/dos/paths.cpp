// DOS paths: parsing, looking up on a drive's medium, device names.
#include <cerrno>

#include "platform/dos/internal.h"
#include "platform/dos/names.h"

namespace dos {

std::string Letter(int d) { return std::string(1, static_cast<char>('A' + d)); }

std::string Trim(std::string_view v) {
  size_t a = 0, b = v.size();
  while (a < b && (v[a] == ' ' || v[a] == '\t')) ++a;
  while (b > a && (v[b - 1] == ' ' || v[b - 1] == '\t')) --b;
  return std::string(v.substr(a, b - a));
}

// Gives no leading backslash, and an empty string for the root; SaveState puts the backslash in
// front itself.
std::string JoinComps(const Comps& c) {
  std::string s;
  for (size_t k = 0; k < c.size(); ++k) {
    if (k) s += '\\';
    s += names::FromFcb(c[k]);
  }
  return s;
}

// ENOENT alone does not tell a missing file from a missing directory, so the caller supplies the
// code for it.
uint16_t FromErrno(int e, uint16_t notFound) {
  switch (e) {
    case ENOENT: return notFound;
    case ENOTDIR: return kPathNotFound;
    case EMFILE: case ENFILE: return kTooManyOpenFiles;
    case EACCES: case EPERM: case EISDIR: case EEXIST: case ENOTEMPTY: case ELOOP: case EXDEV:
      return kAccessDenied;
    case EROFS: return kWriteProtect;
    case EBADF: return kInvalidHandle;
    case ENOMEM: return kNotEnoughMemory;
    case ENOEXEC: return kBadFormat;
    case ENAMETOOLONG: return kPathNotFound;
    default: return kGeneralFailure;
  }
}

// Expects the 11-byte upper-case form; the comparison is exact.
bool IsExecName(const std::string& fcb) {
  std::string ext = fcb.substr(8, 3);
  return ext == "EXE" || ext == "COM" || ext == "BAT";
}

// Works on the text alone and does not ask the medium whether anything exists. With \WORK current
// on C, "C:SUB\..\A.TXT" gives WORK, A.TXT. `p` must come in with no components, since an absolute
// path does not clear them.
uint16_t Parse(std::string_view path, bool wildLast, Path* p) {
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
  // Each drive has its own current directory, so "D:X" starts from D's even while C is current.
  if (!absolute) p->comps = m.drives[p->drive].cwd;
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Running to i == size closes the final part. A trailing separator therefore leaves an empty
  // last part, so in "DIR\" it is not DIR that counts as last, and lastText stays empty.
  for (size_t i = 0; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '\\' || path[i] == '/') {
      parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  for (size_t k = 0; k < parts.size(); ++k) {
    std::string_view c = parts[k];
    bool last = k + 1 == parts.size();
    if (c.empty()) continue;
    if (c == ".") continue;
    if (c == "..") {
      if (p->comps.empty()) return kPathNotFound;  // the root has no parent
      p->comps.pop_back();
      continue;
    }
    if (c.find_first_not_of('.') == std::string_view::npos) return kPathNotFound;
    // The raw text is handed back unconverted, because the caller still has to expand its
    // wildcards with ToFcb.
    if (last && wildLast) {
      p->lastText = std::string(c);
      return kOk;
    }
    std::string fcb;
    if (!names::ToFcb(c, false, &fcb)) return last ? kFileNotFound : kPathNotFound;
    p->comps.push_back(fcb);
  }
  return kOk;
}

// A missing final entry is no error: the result is kOk with `exists` false, so callers must test
// both. Other errors from Stat pass through.
uint16_t Lookup(const Path& p, Resolved* r) {
  r->path = p;
  r->exists = false;
  r->entry = DirEntry{};
  // A device is no directory: nothing lies below one.
  for (size_t k = 0; k + 1 < p.comps.size(); ++k)
    if (DeviceOf(p.comps[k])) return kPathNotFound;
  uint16_t e = M().drives[p.drive].Current().Stat(p.comps, &r->entry);
  if (e == kFileNotFound) return kOk;
  if (e) return e;
  r->exists = true;
  return kOk;
}

uint16_t Resolve(std::string_view dosPath, Resolved* r) {
  Path p;
  uint16_t e = Parse(dosPath, false, &p);
  if (e) return e;
  return Lookup(p, r);
}

// DOS's character devices answer to their names in every directory: CON is the console, the
// others (NUL, the printer and serial ports, the clock) read nothing and swallow output.
uint16_t DeviceOf(const std::string& fcb) {
  // The extension is left out of the comparison, so "NUL.TXT" is the device too.
  std::string base = fcb.substr(0, 8);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  if (base == "CON") return 1;
  for (const char* d : {"NUL", "PRN", "AUX", "LPT1", "LPT2", "LPT3", "COM1", "COM2", "COM3", "COM4", "CLOCK$"})
    if (base == d) return 4;
  return 0;
}

}  // namespace dos
