// zvpack: builds backup sets for the distribution and font diskettes, and lists, tests and
// extracts them without installing.
#include <sys/stat.h>
#include <utime.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "restore/codec.h"
#include "tools/pack/author.h"

using namespace zv::author;

namespace {

// Runs one subcommand chosen by argv[1] and turns its outcome into the exit code: 0 for success, 1
// for a failure or a set with faults, 2 for wrong usage. Building goes from manifest text through
// ParseManifest and BuildSet, and the finished bytes go to disk through WriteFile. Reading a set
// starts with SetBase; WalkSet then drives a visitor over a FileVolumes, and the visitor prints or
// writes as records arrive while counting faults. After the walk the handler checks for a shrunk
// volume first, then for errors, and judges the visitor's counts last. Names from a set pass
// through Printable before they are shown.
const char* const kUsage =
    "usage: zvpack COMMAND [options]\n"
    "\n"
    "  build MANIFEST [-o DIR]   make BASE.001, BASE.002, ... (and BASE.LOG) from a manifest\n"
    "  list SET                  show every record of a set\n"
    "  test SET                  decode every member and check its CRC-32\n"
    "  extract SET DIR           restore a set into a host folder\n"
    "  member FILE OUT [-m M]    write one file's compressed member data (no header)\n"
    "  unzip ARCHIVE [-d DIR]    extract (-p: to stdout, -t: test, -l: list) a .zip's old members\n"
    "\n"
    "SET is the base name with its folder (dist/ZELVANE) or its first volume (dist/ZELVANE.001).\n"
    "Methods: stored, shrunk, reduced1 .. reduced4, best. \"zvpack COMMAND --help\" for more.\n";

const char* const kBuildHelp =
    "usage: zvpack build MANIFEST [-o DIR] [--base NAME] [--volume SIZE] [-q]\n"
    "Writes the volumes BASE.001 ... into DIR (default: the current folder), and BASE.LOG when\n"
    "the manifest's files carry catalogue items. SIZE: bytes (a multiple of 1024), 360K, 720K,\n"
    "1.2M or 1.44M. The manifest format is described in docs/authoring.md.\n";
const char* const kListHelp =
    "usage: zvpack list SET\nShows every record: its volume and offset, the opcode, and for a member its\n"
    "method, sizes, date and CRC-32. Nothing is decoded.\n";
const char* const kTestHelp =
    "usage: zvpack test SET\nDecodes every member as the restore would and checks its CRC-32, and names\n"
    "the volumes and members the restore would never reach. Exit code 0 when the set is sound,\n"
    "1 otherwise.\n";
const char* const kExtractHelp =
    "usage: zvpack extract SET DIR [--trailer FILE]\n"
    "Restores the set into DIR: each directory record becomes a folder under DIR (backslashes as\n"
    "folders, a drive letter dropped; names are not mapped through directory tags), each member a\n"
    "file with its date. A P record appends the last 74 bytes of FILE to the file just restored\n"
    "(without --trailer it is reported and skipped). Nothing is written outside DIR.\n";
const char* const kMemberHelp =
    "usage: zvpack member FILE OUT [-m METHOD]\n"
    "Writes FILE's compressed member data (as it follows a member header) to OUT, and prints\n"
    "the method, the sizes and the CRC-32. Default method: best.\n";

// The scan starts at 2, past the program and the command, and accepts the option at any position,
// so help is shown even when the other arguments would be refused.
bool WantsHelp(int argc, char** argv) {
  for (int i = 2; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
  return false;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>* out) { return ReadHostFile(path, out); }

// Writes a whole file; on failure says why (a full disk included).
std::string WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return "cannot create " + path + ": " + std::strerror(errno);
  // An empty vector may have a null data(), so fwrite is skipped for it; n is then 0, equals the
  // size, and an empty file counts as written.
  const size_t n = data.empty() ? 0 : std::fwrite(data.data(), 1, data.size(), f);
  // errno is saved here because the fclose below may overwrite it.
  const int e1 = n == data.size() ? 0 : errno;
  // fclose writes out what stdio still buffers, so a full disk may show only here, after an fwrite
  // that reported every byte taken.
  const int e2 = std::fclose(f) == 0 ? 0 : errno;
  if (n != data.size() || e2 != 0) {
    // A cut-off file is removed so that it cannot be taken for a complete volume.
    std::remove(path.c_str());
    return "cannot write " + path + ": " + std::strerror(e1 ? e1 : e2 ? e2 : ENOSPC);
  }
  return {};
}

// Numbers are padded to three digits: 1 gives ".001" and 12 gives ".012".
std::string VolumeName(const std::string& base, size_t n) {
  char ext[24];  // room for any number, though sets end at 999
  std::snprintf(ext, sizeof ext, ".%03zu", n);
  return base + ext;
}

// The set's base path from its base or its first volume; false (with why) if volume 1 is not there.
bool SetBase(std::string set, std::string* base, std::string* err) {
  const size_t dot = set.find_last_of('.');
  const size_t slash = set.find_last_of('/');
  // The suffix goes only when the dot is in the last path part and exactly three digits follow it.
  // "dist/ZELVANE.001" has its dot at 12 and a length of 16, so 16 - 12 = 4 and "dist/ZELVANE"
  // remains; in "sets.123/BASE" the dot comes before the slash and the path stays whole. Any three
  // digits qualify, but it is volume 1 that must exist.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash) && set.size() - dot == 4 &&
      set.find_first_not_of("0123456789", dot + 1) == std::string::npos)
    set.erase(dot);
  *base = set;
  struct stat st {};
  if (::stat(VolumeName(set, 1).c_str(), &st) != 0) {
    *err = "no volume " + VolumeName(set, 1);
    return false;
  }
  return true;
}

// Why the walk stopped, as a line for the user.
std::string StopText(const SetEnd& end, const FileVolumes& vols) {
  if (end.Stream == zv::StreamError::Missing)
    return "the stream goes on into volume " + std::to_string(end.Volume) + " (" +
           vols.Name(end.Volume) + "), which is missing: the restore would ask for it until aborted";
  return end.Error;
}

std::string Stamp(uint16_t t, uint16_t d) {
  char b[32];
  // The date holds years since 1980 from bit 9, the month in bits 5 to 8 and the day in bits 0 to
  // 4; the time holds hours from bit 11, minutes in bits 5 to 10 and seconds halved. Date 21h
  // gives 1980-01-01, and time 7BCFh gives 15:30:30. Fields are not range-checked, so a zero month
  // prints as 00.
  std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", 1980 + (d >> 9), (d >> 5) & 15, d & 31,
                t >> 11, (t >> 5) & 63, (t & 31) * 2);
  return b;
}

std::string Printable(const std::string& s) {
  std::string r;
  // The unsigned type matters: bytes from 80h up would be negative in a signed char and print as
  // more than two hex digits. Byte 1Bh becomes the four characters \x1B. A backslash passes
  // unchanged, so the result is for reading and cannot be turned back into the name.
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F) {
      r += static_cast<char>(c);
    } else {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      r += b;
    }
  }
  return r;
}

int Build(int argc, char** argv) {
  std::string manifestPath, outDir = ".", base, volume;
  bool quiet = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that is the last word has no value; it fails this test, and its leading '-' keeps
    // it from being taken as the manifest, so it ends in the usage message.
    if ((a == "-o" || a == "--base" || a == "--volume") && i + 1 < argc) {
      (a == "-o" ? outDir : a == "--base" ? base : volume) = argv[++i];
    } else if (a == "-q") {
      quiet = true;
    } else if (manifestPath.empty() && !a.empty() && a[0] != '-') {
      manifestPath = a;
    } else {
      std::fprintf(stderr, "zvpack build: unexpected \"%s\"\n%s", a.c_str(), kBuildHelp);
      return 2;
    }
  }
  if (manifestPath.empty()) {
    std::fputs(kBuildHelp, stderr);
    return 2;
  }
  std::vector<uint8_t> text;
  if (!ReadFile(manifestPath, &text)) {
    std::fprintf(stderr, "zvpack: cannot read %s: %s\n", manifestPath.c_str(), std::strerror(errno));
    return 1;
  }
  // Host paths in the manifest are resolved against its own folder, not against the current one.
  const size_t slash = manifestPath.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : manifestPath.substr(0, slash);
  std::string extra;
  // The options become manifest lines, so they go through the same parser as the file's own lines.
  if (!base.empty()) extra += "base " + base + "\n";
  if (!volume.empty()) extra += "volume " + volume + "\n";
  // Options given on the command line win over the manifest's own lines: they come after it.
  std::string all(text.begin(), text.end());
  Manifest m;
  std::string err;
  // The newline is added when the file's last line lacks one; without it that line and the first
  // appended option would run together.
  if (!ParseManifest(all + (all.empty() || all.back() == '\n' ? "" : "\n") + extra, folder, &m,
                     &err)) {
    std::fprintf(stderr, "%s:%s\n", manifestPath.c_str(), err.substr(5).c_str());
    return 1;
  }
  BuiltSet set;
  if (!BuildSet(m, &set, &err)) {
    std::fprintf(stderr, "%s: %s\n", manifestPath.c_str(), err.c_str());
    return 1;
  }
  // The output folder is made as needed, as the diskette folder of a new set usually is new.
  for (size_t k = 1; k <= outDir.size(); ++k)
    if (k == outDir.size() || outDir[k] == '/') ::mkdir(outDir.substr(0, k).c_str(), 0777);
  // The mkdir results above are not checked, since folders that already exist make it fail as a
  // matter of course. A folder that really could not be made shows up when WriteFile cannot create
  // the first volume.
  const std::string outBase = outDir + "/" + m.Base;
  for (size_t i = 0; i < set.Volumes.size(); ++i) {
    err = WriteFile(VolumeName(outBase, i + 1), set.Volumes[i]);
    if (!err.empty()) {
      std::fprintf(stderr, "zvpack: %s\n", err.c_str());
      return 1;
    }
  }
  // A stale later volume from an earlier, longer build would be read as part of this set.
  for (size_t n = set.Volumes.size() + 1; n <= 999; ++n)
    if (std::remove(VolumeName(outBase, n).c_str()) != 0) break;
  if (set.HasCatalog) {
    err = WriteFile(outBase + ".LOG", set.Catalog);
    if (!err.empty()) {
      std::fprintf(stderr, "zvpack: %s\n", err.c_str());
      return 1;
    }
  }
  if (!quiet) {
    for (const auto& l : set.Log) std::printf("  %s\n", l.c_str());
    std::printf("%s: %zu volume%s of at most %u bytes%s\n", outBase.c_str(), set.Volumes.size(),
                set.Volumes.size() == 1 ? "" : "s", m.VolumeSize, set.HasCatalog ? ", and the catalogue" : "");
  }
  return 0;
}

// The members after the place where the restore stops.
struct Unreached {
  std::vector<std::string> members;
  // Only member records are kept; other records past the end do not make a set count as partly
  // unreached. Names are stored raw and escaped when printed.
  void Add(const zv::Record& r) {
    if (r.Op == 'V') members.push_back(r.Name);
  }
};

// Decoded bytes that go nowhere: test judges members, it keeps nothing.
class NullOutput final : public zv::MemberOutput {
 public:
  // Returning true keeps the decoder going to the member's end, so MemberFault has a CRC of the
  // whole output to compare.
  bool Write(const uint8_t*, size_t) override { return true; }
};

// Why the restore would not take a member as it is ("" when it would): its decoder's failure or
// a CRC-32 that differs from the header's.
std::string MemberFault(const zv::MemberFields& m, const zv::MemberResult& res) {
  // The order matters: the CRC means something only after a decode that ended Ok, so it is
  // compared last. ExtractVisitor recognises a CRC fault by the leading "CRC" of this text, so a
  // change of wording here must be matched there.
  if (res.UnknownMethod) return "Out of memory";
  if (res.Result == zv::DecodeResult::FormatError) return "Backup format error";
  if (res.Result != zv::DecodeResult::Ok) return "Out of memory";
  if (res.Crc != m.Crc) {
    char crc[16];
    std::snprintf(crc, sizeof crc, "CRC %08X", res.Crc);
    return crc;
  }
  return {};
}

// A member whose bytes pass 4 GB wraps the restore's 32-bit count; the CRC still covers them all.
void WarnIfHuge(const zv::Record& r, const zv::MemberResult& res) {
  // For example, 4294967301 bytes would be counted as 5. This is a warning only and does not add
  // to the failing members.
  if (res.Size > 0xFFFFFFFFull)
    std::fprintf(stderr, "zvpack: warning: member %s decodes to %llu bytes, which do not fit its 32-bit size field\n",
                 Printable(r.Name).c_str(), static_cast<unsigned long long>(res.Size));
}

// Prints records as they come, with up to one line left unfinished: either a run of 1Ah records
// still being counted, or, when testing, a member waiting for its verdict. EndLine completes that
// line, so it must run before each new line and once more after the walk.
class ListVisitor final : public SetVisitor {
 public:
  explicit ListVisitor(bool test) : test_(test) {}
  int members = 0, bad = 0;
  Unreached beyond;

  void OnRecord(const zv::Record& r, unsigned volume, uint64_t offset) override {
    // Later 1Ah records of a run are only counted, so padding takes one line. The volume and
    // offset shown are those of the first; three in a row end up as "1A  (empty) x 3".
    if (r.Op == 0x1A && pendingEmpty_ > 0) {
      ++pendingEmpty_;
      return;
    }
    EndLine();
    std::printf("%3u %8llu  ", volume, static_cast<unsigned long long>(offset));
    switch (r.Op) {
      // No newline is printed here, because the length of the run is known only when another kind
      // of record or the end of the walk arrives.
      case 0x1A: pendingEmpty_ = 1; break;
      case 'P': std::printf("P   append the program trailer\n"); break;
      case 'Q': std::printf("Q   end of the set\n"); break;
      case 'M': case 'T': std::printf("%c   \"%s\"\n", r.Op, Printable(r.Text).c_str()); break;
      case '>': std::printf(">   directory %s\n", Printable(r.Text).c_str()); break;
      case '}': std::printf("}   directory %s (asks)\n", Printable(r.Text).c_str()); break;
      case 'V': {
        const zv::MemberFields m = zv::ParseMemberHeader(r.Header);
        ++members;
        // DateTime holds the time in its low 16 bits and the date in its high 16 bits, and Stamp
        // takes them in that order.
        std::printf("V   %-12s %-8s %10u %10u  %s  %08X", Printable(r.Name).c_str(), MethodName(m.Method),
                    m.CompressedSize, m.Size,
                    Stamp(static_cast<uint16_t>(m.DateTime), static_cast<uint16_t>(m.DateTime >> 16)).c_str(),
                    m.Crc);
        if (!test_) std::printf("\n");
        lineOpen_ = test_;  // the verdict follows
        break;
      }
      default: break;
    }
  }
  zv::MemberOutput* OnMember(const zv::Record&, const zv::MemberFields&) override {
    // A null output makes the walk pass over the data, which is how a listing avoids decoding; a
    // test needs a real output even though it keeps nothing.
    return test_ ? &null_ : nullptr;
  }
  void OnDecoded(const zv::Record& r, const zv::MemberFields& m, const zv::MemberResult& res) override {
    // The verdict printed below ends the member's line, so the flag is dropped to stop EndLine
    // from adding a blank one.
    lineOpen_ = false;
    const std::string fault = MemberFault(m, res);
    if (!fault.empty()) ++bad;
    std::printf("  %s\n", fault.empty() ? "ok" : ("FAILS: " + fault).c_str());
    WarnIfHuge(r, res);
  }
  void OnUnreached(const zv::Record& r, unsigned) override { beyond.Add(r); }
  void EndLine() {
    if (lineOpen_) std::printf("\n");  // a member whose data the stream could not give
    lineOpen_ = false;
    if (pendingEmpty_ == 1) std::printf("1A  (empty)\n");
    else if (pendingEmpty_ > 1) std::printf("1A  (empty) x %d\n", pendingEmpty_);
    pendingEmpty_ = 0;
  }

 private:
  bool test_;
  // Set while a member's line still waits for OnDecoded.
  bool lineOpen_ = false;
  // Length of the current run of 1Ah records; 0 when none is waiting to be printed.
  int pendingEmpty_ = 0;
  NullOutput null_;
};

// What the restore would never read, on standard output; true if anything.
bool ReportUnreached(const Unreached& u, const SetEnd& end, const FileVolumes& vols) {
  const unsigned count = vols.Count();
  // Count is compared with Volume, never subtracted from it: both are unsigned, and a difference
  // below zero would wrap to a huge number. With Volume 2, a count of 3 names volume 3, and a
  // count of 5 names volumes 3 to 5.
  if (u.members.empty() && count <= end.Volume) return false;
  std::printf("the restore stops in volume %u", end.Volume);
  if (count == end.Volume + 1) std::printf("; it never reads volume %u", count);
  if (count > end.Volume + 1) std::printf("; it never reads volumes %u to %u", end.Volume + 1, count);
  std::printf("\n");
  if (!u.members.empty()) {
    std::printf("members it never reaches:");
    for (size_t i = 0; i < u.members.size(); ++i) std::printf("%s %s", i ? "," : "", Printable(u.members[i]).c_str());
    std::printf("\n");
  }
  return true;
}

int ListOrTest(int argc, char** argv, bool test) {
  if (argc != 3) {
    std::fputs(test ? kTestHelp : kListHelp, stderr);
    return 2;
  }
  std::string base, err;
  if (!SetBase(argv[2], &base, &err)) {
    std::fprintf(stderr, "zvpack: %s\n", err.c_str());
    return 1;
  }
  FileVolumes vols(base);
  ListVisitor v(test);
  // The last argument lets the walk read on past the restore's end, which is what fills v.beyond
  // through OnUnreached.
  const SetEnd end = WalkSet(vols, v, true);
  // Without this a run of 1Ah bytes at the end of the set would stay uncounted on its line.
  v.EndLine();
  // This is tested before the walk's own error: lost bytes read as zeros, so any error or verdict
  // drawn from them says nothing about the set.
  if (vols.Shrunk()) {
    std::printf("a volume of %s shrank while it was read: what it held is not known\n", base.c_str());
    return 1;
  }
  if (!end.Error.empty()) {
    std::printf("the restore would stop: %s\n", StopText(end, vols).c_str());
    return 1;
  }
  const bool lost = ReportUnreached(v.beyond, end, vols);
  if (!test) return 0;  // a listing shows the set; test judges it
  std::printf("%d member%s, %d failing\n", v.members, v.members == 1 ? "" : "s", v.bad);
  // Volumes or members that the restore never reaches fail the test even when every member decodes
  // well.
  return v.bad == 0 && !lost ? 0 : 1;
}

// A host path below the output folder for a directory or member name from the set, or "" if the
// name would lead elsewhere.
std::string SafeJoin(const std::string& root, const std::string& rel, const std::string& name) {
  std::string s = name;
  // A drive prefix is dropped, so with root "out" and an empty rel the name "C:\A\.\B" becomes
  // "out/A/B". A leading separator yields an empty part, which is skipped, so absolute names also
  // land below root.
  if (s.size() >= 2 && s[1] == ':') s.erase(0, 2);
  std::string out = rel;
  size_t i = 0;
  // The bound includes s.size() so that a trailing separator yields one last empty part, which is
  // skipped. Setting i to e + 1 then moves it past the size and ends the loop.
  while (i <= s.size()) {
    size_t e = s.find_first_of("\\/", i);
    if (e == std::string::npos) e = s.size();
    const std::string part = s.substr(i, e - i);
    i = e + 1;
    if (part.empty() || part == ".") continue;
    // A NUL byte would end the path early once it is passed on as a C string, so the file opened
    // would not be the one named here.
    if (part == ".." || part.find('\0') != std::string::npos) return {};
    out += (out.empty() ? "" : "/") + part;
  }
  // A name with nothing left, such as "." or "C:", gives root itself when rel is empty; callers
  // that need a file must check for that.
  return root + (out.empty() ? "" : "/" + out);
}

// Members decoded straight into their files.
class FileOutput final : public zv::MemberOutput {
 public:
  // Opened by ExtractVisitor::OnMember and closed by its OnDecoded; this class neither opens nor
  // closes it.
  std::FILE* f = nullptr;
  int error = 0;
  bool Write(const uint8_t* p, size_t n) override {
    if (std::fwrite(p, 1, n, f) == n) return true;
    // Kept here because later calls may change errno before OnDecoded builds its message.
    error = errno ? errno : ENOSPC;
    return false;
  }
};

void SetHostTime(const std::string& path, uint32_t dateTime) {
  const auto when = static_cast<std::time_t>(
      HostTime(static_cast<uint16_t>(dateTime), static_cast<uint16_t>(dateTime >> 16)));
  // With no matching host time the file simply keeps the time it was written.
  if (when != static_cast<std::time_t>(-1)) {
    struct utimbuf ub {when, when};
    ::utime(path.c_str(), &ub);
  }
}

// Directory records set the folder for the members after them; OnMember opens a file there,
// OnDecoded closes and dates it, and a P record then appends to it. The walk cannot be stopped
// from here, so once fatal is set the remaining members are decoded into null_ and nothing more is
// written.
class ExtractVisitor final : public SetVisitor {
 public:
  // The trailer must be empty or exactly 74 bytes long, since the P record writes 74 bytes from it
  // without looking at its size; Extract cuts it to that length.
  ExtractVisitor(std::string dir, std::vector<uint8_t> trailer) : dir_(std::move(dir)), trailer_(std::move(trailer)) {}
  int bad = 0;
  std::string fatal;  // a failure of the host: the extraction stops
  Unreached beyond;

  void OnRecord(const zv::Record& r, unsigned, uint64_t) override {
    if (!fatal.empty()) return;
    if (r.Op == '>' || r.Op == '}') {
      // Directory names are joined to the root and not to the current folder, so each record
      // stands on its own.
      const std::string p = SafeJoin(dir_, "", r.Text);
      if (p.empty()) {
        std::fprintf(stderr, "zvpack: directory %s leads outside %s; its files are not written\n",
                     Printable(r.Text).c_str(), dir_.c_str());
        ++bad;
        dirBad_ = true;
        return;
      }
      dirBad_ = false;
      current_.clear();
      // Cuts dir_ and the slash after it: with dir_ "out", the path "out/FONTS/TT" leaves
      // "FONTS/TT". The size test covers a name that joins to dir_ itself, where this start
      // position would lie past the end and assign would throw.
      if (p.size() > dir_.size()) current_.assign(p, dir_.size() + 1, std::string::npos);
      // Every level, so that a set that names a deep directory first still extracts.
      for (size_t k = 0; k <= current_.size(); ++k)
        if (k == current_.size() || current_[k] == '/') ::mkdir((dir_ + "/" + current_.substr(0, k)).c_str(), 0777);
      // The mkdir results above are ignored, as most levels usually exist already; a folder that
      // is really absent makes fopen fail in OnMember, which sets fatal.
      std::printf("Creating Directory %s\n", Shown(p).c_str());
    } else if (r.Op == 'P' && !lastFile_.empty()) {
      if (trailer_.empty()) {
        std::printf("Skipping the trailer of %s (no --trailer)\n", Shown(lastFile_).c_str());
        return;
      }
      std::FILE* f = std::fopen(lastFile_.c_str(), "ab");
      const bool ok = f && std::fwrite(trailer_.data(), 1, 74, f) == 74;
      // fclose comes before the test of ok so that the file is closed even after a short write.
      if (f == nullptr || std::fclose(f) != 0 || !ok)
        fatal = "cannot append to " + Shown(lastFile_) + ": " + std::strerror(errno);
    }
  }
  zv::MemberOutput* OnMember(const zv::Record& r, const zv::MemberFields& m) override {
    // An empty path_ tells OnDecoded that no file is open for this member, so it is cleared before
    // any early return.
    path_.clear();
    if (!fatal.empty() || dirBad_) return &null_;  // decoded all the same: the stream stays in step
    const std::string p = SafeJoin(dir_, current_, r.Name);
    // The comparison with dir_ catches names such as "." that join to the output folder itself
    // while no subfolder is current.
    if (p.empty() || p == dir_ || r.Name.find('/') != std::string::npos) {
      std::fprintf(stderr, "zvpack: member %s has an unsafe name; not written\n", Printable(r.Name).c_str());
      ++bad;
      // Without this, a P record after the refused member would append the trailer to the file
      // before it.
      lastFile_.clear();
      return &null_;
    }
    // A file of the same name is emptied first, so of two members with one path the later one
    // remains.
    out_.f = std::fopen(p.c_str(), "wb");
    out_.error = 0;
    if (out_.f == nullptr) {
      fatal = "cannot create " + Shown(p) + ": " + std::strerror(errno);
      return &null_;
    }
    // The decoder hands over 64 KB pieces; the stream's own buffer would cut them off 64 KB
    // boundaries, where the host's page cache takes them slower.
    std::setvbuf(out_.f, nullptr, _IONBF, 0);
    // A large member's room is set aside at once, as the restore does; what it does not take is
    // given back before the file is closed.
    reserved_ = zv::DeclaredSize(m) >= zv::kReserveFrom &&
                dos::ReserveHostRoom(fileno(out_.f), 0, zv::DeclaredSize(m)) == dos::kOk;
    // Set only once the file is open, because a non-empty path_ makes OnDecoded use and close
    // out_.f.
    path_ = p;
    return &out_;
  }
  void OnDecoded(const zv::Record& r, const zv::MemberFields& m, const zv::MemberResult& res) override {
    WarnIfHuge(r, res);
    if (path_.empty()) return;
    // This needs the descriptor, so it comes before fclose. A reservation that failed is no error:
    // the flag stays false and the file grows as it is written.
    if (reserved_) dos::GiveBackHostRoom(fileno(out_.f));
    reserved_ = false;
    // Closed before any failure is looked at, so no path out of here leaves the file open, and
    // before the date is set, since writing would change it again.
    const bool closed = std::fclose(out_.f) == 0;
    out_.f = nullptr;
    if (res.OutputFailed || !closed) {
      fatal = "cannot write " + Shown(path_) + ": " + std::strerror(out_.error ? out_.error : errno ? errno : ENOSPC);
      return;
    }
    SetHostTime(path_, m.DateTime);
    // A member that fails its check is still kept, dated and open to a trailer; only the count and
    // the printed line mark it.
    lastFile_ = path_;
    const std::string fault = MemberFault(m, res);
    if (!fault.empty()) ++bad;
    std::printf("Creating %s%s\n", Shown(path_).c_str(),
                fault.empty() ? "" : fault.starts_with("CRC") ? "  (fails CRC check)" : ("  (" + fault + ")").c_str());
  }
  void OnUnreached(const zv::Record& r, unsigned) override { beyond.Add(r); }

 private:
  // A path below dir_ as it may be shown: the set's names can hold control bytes.
  std::string Shown(const std::string& path) const {
    // The output folder is shown as the user typed it; only the part that comes from the set is
    // escaped.
    return path.starts_with(dir_) ? dir_ + Printable(path.substr(dir_.size())) : Printable(path);
  }

  std::string dir_;
  std::vector<uint8_t> trailer_;
  std::string current_;  // relative to dir_
  // The file a P record appends to; empty until a first file is complete and after a refused
  // member name.
  std::string lastFile_;
  std::string path_;     // the member being written
  bool dirBad_ = false;  // the last directory record was refused: its members are not written
  bool reserved_ = false;  // room was set aside for the member being written
  FileOutput out_;
  NullOutput null_;
};

int Extract(int argc, char** argv) {
  std::string set, dir, trailerFile;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--trailer" && i + 1 < argc) trailerFile = argv[++i];
    else if (set.empty()) set = a;
    else if (dir.empty()) dir = a;
    else {
      std::fputs(kExtractHelp, stderr);
      return 2;
    }
  }
  // The set is filled before the folder, so an empty dir also covers a missing set.
  if (dir.empty()) {
    std::fputs(kExtractHelp, stderr);
    return 2;
  }
  std::vector<uint8_t> trailer;
  if (!trailerFile.empty()) {
    if (!ReadFile(trailerFile, &trailer) || trailer.size() < 74) {
      std::fprintf(stderr, "zvpack: %s must be readable and at least 74 bytes long\n", trailerFile.c_str());
      return 1;
    }
    // Keeps the last 74 bytes: of a 1000-byte file the first 926 go. The size test above keeps
    // end() - 74 inside the vector.
    trailer.erase(trailer.begin(), trailer.end() - 74);
  }
  std::string base, err;
  // Done before the output folder is made, so a mistyped set leaves no new folder behind.
  if (!SetBase(set, &base, &err)) {
    std::fprintf(stderr, "zvpack: %s\n", err.c_str());
    return 1;
  }
  ::mkdir(dir.c_str(), 0777);
  FileVolumes vols(base);
  ExtractVisitor v(dir, std::move(trailer));
  const SetEnd end = WalkSet(vols, v, true);
  if (vols.Shrunk()) {
    std::fprintf(stderr, "zvpack: a volume of %s shrank while it was read: the files are not its\n", base.c_str());
    return 1;
  }
  // After a host failure the rest of the walk only decoded into nothing, so this is reported ahead
  // of the walk's own result. Files already written stay in place.
  if (!v.fatal.empty()) {
    std::fprintf(stderr, "zvpack: %s\n", v.fatal.c_str());
    return 1;
  }
  if (!end.Error.empty()) {
    std::fprintf(stderr, "zvpack: the restore would stop: %s\n", StopText(end, vols).c_str());
    return 1;
  }
  const bool lost = ReportUnreached(v.beyond, end, vols);
  return v.bad == 0 && !lost ? 0 : 1;
}

int Member(int argc, char** argv) {
  std::string in, out;
  int method = MethodBest;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "-m" || a == "--method") && i + 1 < argc) {
      method = ParseMethod(argv[++i]);
      // The test is for -2 and not for any negative value, because -1 is MethodBest.
      if (method == -2) {
        std::fprintf(stderr, "zvpack: unknown method %s\n", argv[i]);
        return 2;
      }
    } else if (in.empty()) in = a;
    else if (out.empty()) out = a;
    else {
      std::fputs(kMemberHelp, stderr);
      return 2;
    }
  }
  if (out.empty()) {
    std::fputs(kMemberHelp, stderr);
    return 2;
  }
  std::vector<uint8_t> data;
  if (!ReadFile(in, &data)) {
    std::fprintf(stderr, "zvpack: cannot read %s: %s\n", in.c_str(), std::strerror(errno));
    return 1;
  }
  const PackedMember m = PackMember(data.data(), data.size(), method);
  const std::string err = WriteFile(out, m.Data);
  if (!err.empty()) {
    std::fprintf(stderr, "zvpack: %s\n", err.c_str());
    return 1;
  }
  // m.Method is the method actually used, so a run with "best" names the winner. The sizes are
  // packed, then original, and the CRC is that of the original bytes.
  std::printf("%s %zu %zu %08X\n", MethodName(m.Method), m.Data.size(), data.size(),
              zv::Crc32(data.data(), data.size()));
  return 0;
}

int Run(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
      std::strcmp(argv[1], "help") == 0) {
    // Help that was asked for goes to stdout with code 0; a missing command is a usage error, on
    // stderr with code 2.
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  const std::string cmd = argv[1];
  struct Cmd {
    const char* name;
    const char* help;
  };
  // unzip is not in this table, so its --help reaches Unzip with the other arguments.
  static const Cmd cmds[] = {{"build", kBuildHelp}, {"list", kListHelp}, {"test", kTestHelp},
                             {"extract", kExtractHelp}, {"member", kMemberHelp}};
  for (const auto& c : cmds)
    if (cmd == c.name && WantsHelp(argc, argv)) {
      std::fputs(c.help, stdout);
      return 0;
    }
  if (cmd == "build") return Build(argc, argv);
  if (cmd == "list") return ListOrTest(argc, argv, false);
  if (cmd == "test") return ListOrTest(argc, argv, true);
  if (cmd == "extract") return Extract(argc, argv);
  if (cmd == "member") return Member(argc, argv);
  if (cmd == "unzip") return Unzip(argc, argv);
  std::fprintf(stderr, "zvpack: unknown command \"%s\"\n%s", cmd.c_str(), kUsage);
  return 2;
}

}  // namespace

// No command ends on an exception: it says what failed and exits non-zero.
int main(int argc, char** argv) {
  // bad_alloc is caught first because it derives from std::exception, and the general handler
  // would otherwise take it. Each handler falls through to the return of 1 below.
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "zvpack: out of memory\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zvpack: failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "zvpack: failed\n");
  }
  return 1;
}
