// The file and directory commands: DIR, TYPE, COPY, DEL, REN, MD, RD, CD and VOL.
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/command/internal.h"
#include "platform/dos/dos.h"
#include "platform/kit/kit.h"

namespace command {

namespace {

// The search mask for COPY and REN. It takes in hidden and system files but not directories, so a
// wildcard does not pick up subdirectories as sources.
constexpr uint8_t kFiles = dos::kAttrReadOnly | dos::kAttrArchive | dos::kAttrHidden |
                           dos::kAttrSystem;

// A colon counts as well, because a name may follow "A:" directly.
bool EndsInSeparator(const std::string& p) {
  return !p.empty() && (p.back() == '\\' || p.back() == '/' || p.back() == ':');
}

// An empty path stays empty and "A:" stays "A:", since both mean a current directory; a backslash
// added to either would turn it into the root.
std::string WithSeparator(const std::string& dir) {
  return dir.empty() || EndsInSeparator(dir) ? dir : dir + "\\";
}

// Keeps the separator at its end, so that a found name can be appended directly:
// "C:\ZELVANE\OLD.TXT" gives "C:\ZELVANE\".
std::string DirPart(const std::string& path) {
  return path.substr(0, path.size() - NamePart(path).size());
}

// The letter is taken as typed and may not be a drive at all, so callers pass it to DriveValid
// before they use it as a drive number.
char DriveOf(const std::string& path) {
  if (path.size() >= 2 && path[1] == ':') return Upper(path[0]);
  return static_cast<char>('A' + dos::GetCurrentDrive());
}

bool DriveValid(char letter) {
  // The range is tested first because the subtraction is only meaningful for A to Z; a smaller
  // character would wrap round to a large drive number.
  return letter >= 'A' && letter <= 'Z' && dos::DriveExists(static_cast<uint8_t>(letter - 'A'));
}

// The words of a command's parameters when there are `least` to `most` of them; otherwise
// DOS's message and false.
bool Params(std::vector<std::string> w, size_t least, size_t most, std::vector<std::string>* out) {
  if (w.size() < least) {
    Say("Required parameter missing\n");
    return false;
  }
  // Names the first word too many: with at most two allowed, "a b c" is answered with "c". On
  // either failure `out` is left untouched.
  if (w.size() > most) {
    Say("Too many parameters - " + w[most] + "\n");
    return false;
  }
  *out = std::move(w);
  return true;
}

// "NAME.EXT" as its name and extension ("." and ".." have no extension).
void SplitName(const std::string& name, std::string* base, std::string* ext) {
  size_t dot = name.find('.');
  // A dot in the first place does not split, which is what keeps "." and ".." whole.
  bool split = dot != std::string::npos && dot > 0;
  *base = split ? name.substr(0, dot) : name;
  *ext = split ? name.substr(dot + 1) : std::string();
}

// The full DOS path of a directory ("C:\ZELVANE\SUB"), "." and ".." resolved.
std::string Canonical(const std::string& path) {
  // Works on the text and the drive's current directory alone, so the directory named need not
  // exist.
  char drive = DriveOf(path);
  size_t i = path.size() >= 2 && path[1] == ':' ? 2 : 0;
  std::vector<std::string> parts;
  auto split = [&](std::string_view s) {
    size_t start = 0;
    // Runs one step past the end so that the last part is taken even without a separator after it.
    for (size_t k = 0; k <= s.size(); ++k)
      if (k == s.size() || s[k] == '\\' || s[k] == '/') {
        std::string part = UpperCase(s.substr(start, k - start));
        start = k + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
          // At the root there is nothing to go up to, so a surplus ".." is dropped.
          if (!parts.empty()) parts.pop_back();
        } else {
          parts.push_back(part);
        }
      }
  };
  // A path without a leading separator starts from its drive's current directory. With A: in SUB,
  // "A:..\X" first puts SUB on the list, then removes it and adds X, which gives "A:\X".
  if (i >= path.size() || (path[i] != '\\' && path[i] != '/')) {
    std::string cur;
    // This call counts drives from 1 for A, with 0 for the current one, while GetCurrentDrive
    // counts from 0.
    dos::GetCurDir(static_cast<uint8_t>(drive - 'A' + 1), &cur);
    split(cur);
  }
  split(std::string_view(path).substr(i));
  std::string out(1, drive);
  out += ":\\";
  // Separators go only between parts, so the root comes out as "C:\" and other directories have
  // none at the end.
  for (size_t k = 0; k < parts.size(); ++k) out += (k ? "\\" : "") + parts[k];
  return out;
}

// The source's name put through a pattern of "?" and "*", as COPY and REN name their targets.
std::string ApplyPattern(const std::string& name, const std::string& pattern) {
  auto split = [](const std::string& s, std::string* base, std::string* ext) {
    size_t dot = s.find('.');
    *base = s.substr(0, dot);
    *ext = dot == std::string::npos ? std::string() : s.substr(dot + 1);
  };
  // The same position is read in source and pattern. A star copies the rest of the source from
  // there and ends the field, so "REPORT" through "AB*" gives "ABPORT". A question mark beyond the
  // source's end adds nothing.
  auto field = [](const std::string& src, const std::string& pat) {
    std::string out;
    for (size_t i = 0; i < pat.size(); ++i) {
      if (pat[i] == '*') {
        if (i < src.size()) out += src.substr(i);
        break;
      }
      if (pat[i] == '?') {
        if (i < src.size()) out += src[i];
      } else {
        out += pat[i];
      }
    }
    return out;
  };
  std::string nb, ne, pb, pe;
  split(name, &nb, &ne);
  split(pattern, &pb, &pe);
  // Name and extension go through separately, so a star in one does not reach into the other. A
  // pattern without an extension therefore drops the source's: "A.TXT" through "*" gives "A".
  std::string base = field(nb, pb), ext = field(ne, pe);
  return ext.empty() ? base : base + "." + ext;
}

// A name that DOS accepts for a file: 1 to 8 characters, an optional extension of up to 3.
bool Valid83(const std::string& name) {
  // Splits at the first dot; a second one lands in the extension and is refused there as a
  // forbidden character.
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  for (char c : base + ext) {
    // Compared as unsigned so that characters above 0x7F are not taken for negative numbers and
    // refused with the control characters and the blank.
    auto u = static_cast<unsigned char>(c);
    if (u < 0x21 || std::string_view("\"*+,./:;<=>?[\\]|").find(c) != std::string_view::npos)
      return false;
  }
  return true;
}

// Both DOS paths name one file: on the host the same file (the same path, a hard link, a link
// within the drive).
bool SameFile(const std::string& a, const std::string& b) {
  uint16_t ea = 0, eb = 0;
  std::string ha = dos::HostPath(a, &ea), hb = dos::HostPath(b, &eb);
  if (ea || eb) return Canonical(a) == Canonical(b);  // a medium without host files: by name
  struct stat sa {}, sb {};
  // A target that does not exist yet fails here, which is the usual case for a copy, and means the
  // two are different.
  if (stat(ha.c_str(), &sa) != 0 || stat(hb.c_str(), &sb) != 0) return false;
  // The inode number is unique only within one file system, so the device has to agree as well.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Takes the whole list before the caller changes anything, so files that a command creates,
// renames or deletes cannot disturb the search that found them. No match and a failed search both
// give an empty list.
std::vector<dos::FindData> Matches(const std::string& pattern, uint8_t mask) {
  std::vector<dos::FindData> found;
  dos::FindData fd;
  for (uint16_t e = dos::FindFirst(pattern, mask, &fd); e == dos::kOk; e = dos::FindNext(&fd))
    found.push_back(fd);
  return found;
}

std::string CopiedLine(int n) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%9d file(s) copied\n", n);
  return buf;
}

bool CopyBytes(uint16_t in, uint16_t out) {
  // One buffer shared by all calls, so two copies cannot run at the same time. Its size has to fit
  // the 16-bit counts of the read and write calls.
  static char buf[8192];
  for (;;) {
    uint16_t got = 0;
    if (dos::Read(in, buf, sizeof buf, &got) != dos::kOk) return false;
    if (got == 0) return true;
    uint16_t put = 0;
    // DOS reports a full disk as a successful write of fewer bytes than asked, so the count must
    // be compared too.
    if (dos::Write(out, buf, got, &put) != dos::kOk || put != got) return false;
  }
}

// kFull stands for any failure while the bytes are moved, since CopyBytes does not tell a read
// error from a short write.
enum class CopyResult { kOk, kNoSource, kNoTarget, kFull };

// Appends `source` to the open `out`; a copy of one file also takes its date and time.
CopyResult CopyInto(const std::string& source, uint16_t out, bool stamp) {
  // `out` stays the caller's to close, and to delete after a failure; only the source is opened
  // and closed here.
  uint16_t in = 0;
  if (dos::Open(source, 0, &in) != dos::kOk) return CopyResult::kNoSource;
  bool ok = CopyBytes(in, out);
  uint32_t when = 0;
  // Set after the last write, because writing could give the file a new time.
  if (ok && stamp && dos::GetFileTime(in, &when) == dos::kOk) dos::SetFileTime(out, when);
  dos::Close(in);
  return ok ? CopyResult::kOk : CopyResult::kFull;
}

// Shows only the name, without its directory. Each path is read for one result only, so a caller
// that reports a failed target can pass an empty source.
void SayCopyFailure(CopyResult r, const std::string& source, const std::string& dest) {
  if (r == CopyResult::kNoSource) Say("File not found - " + UpperCase(NamePart(source)) + "\n");
  if (r == CopyResult::kNoTarget) Say("File creation error - " + UpperCase(NamePart(dest)) + "\n");
  if (r == CopyResult::kFull) Say("Insufficient disk space\n");
}

CopyResult CopyOne(const std::string& source, const std::string& dest) {
  uint16_t out = 0;
  uint16_t probe = 0;
  // Opening the source first protects an existing target: Create empties it, so a source that
  // cannot be opened must be noticed before that. The caller has already ruled out that both are
  // the same file.
  if (dos::Open(source, 0, &probe) != dos::kOk) return CopyResult::kNoSource;
  dos::Close(probe);
  if (dos::Create(dest, 0, &out) != dos::kOk) return CopyResult::kNoTarget;
  CopyResult r = CopyInto(source, out, true);
  dos::Close(out);
  if (r != CopyResult::kOk) dos::Delete(dest);  // DOS leaves no partial copy behind
  return r;
}

// Console output of a file's text: tabs to every eighth column, a lone LF as a line end.
void ShowText(std::string_view data) {
  std::string out;
  for (char c : data) {
    if (c == '\t') {
      // The tab's width depends on the cursor, so the text collected so far must be on the screen
      // before the column is read.
      kit::Write(out);
      out.clear();
      // At least one blank is written even at a tab stop: from column 1 the cursor goes to column
      // 9, and from column 9 to 17.
      do kit::Write(" ");
      while ((kit::WhereX() - 1) % 8 != 0);
      continue;
    }
    // An empty `out` does not tell what came before, so a CR is added then too; a second CR just
    // returns to the same column.
    if (c == '\n' && (out.empty() || out.back() != '\r')) out += '\r';
    out += c;
  }
  kit::Write(out);
}

std::string DirLine(const dos::FindData& fd) {
  std::string base, ext;
  SplitName(fd.name, &base, &ext);
  // The time is in the low word and the date in the high word: five bits for the hour, then six
  // for the minute; seven bits for the year from 1980, then four for the month and five for the
  // day.
  unsigned t = fd.datetime & 0xFFFF, d = fd.datetime >> 16;
  unsigned hour = t >> 11, minute = (t >> 5) & 63;
  unsigned year = 1980 + (d >> 9), month = (d >> 5) & 15, day = d & 31;
  char size[16];
  if (fd.attr & dos::kAttrDirectory)
    std::snprintf(size, sizeof size, " <DIR>   ");
  else
    std::snprintf(size, sizeof size, "%9lu", static_cast<unsigned long>(fd.size));
  char buf[96];
  // The clock has twelve hours: hour 0 prints as 12 with "a", hour 12 as 12 with "p", and 13 as 1
  // with "p". The year keeps two digits, so 2004 prints as 04.
  std::snprintf(buf, sizeof buf, "%-8s %-3s%s %02u-%02u-%02u  %2u:%02u%c", base.c_str(),
                ext.c_str(), size, month, day, year % 100, hour % 12 == 0 ? 12 : hour % 12,
                minute, hour < 12 ? 'a' : 'p');
  return buf;
}

std::string WideName(const dos::FindData& fd) {
  std::string base, ext;
  SplitName(fd.name, &base, &ext);
  char buf[32];
  // Padded to 12 characters so that columns line up; CmdDir adds the gap between names.
  std::snprintf(buf, sizeof buf, "%-8s %-3s", base.c_str(), ext.c_str());
  return buf;
}

}  // namespace

// Reads switches and target, prints the heading, then lists the entries as the search finds them
// and ends with the total. False means a bad parameter, nothing found, or a listing broken off at
// a page pause.
bool CmdDir(std::string_view args) {
  bool wide = false, page = false;
  std::string target;
  for (const std::string& w : Words(args)) {
    size_t start = 0;
    for (size_t k = 0; k <= w.size(); ++k) {
      // A slash ends a part and marks the next one as a switch, so switches may stick to the name:
      // "a:/w" is the target "a:" and the switch "w". In this command a slash can therefore not
      // separate directories.
      if (k < w.size() && w[k] != '/') continue;
      std::string part = w.substr(start, k - start);
      bool isSwitch = start > 0 && w[start - 1] == '/';
      start = k + 1;
      if (isSwitch) {
        std::string u = UpperCase(part);
        if (u == "W") wide = true;
        else if (u == "P") page = true;
        else {
          Say("Invalid switch - /" + part + "\n");
          return false;
        }
      } else if (!part.empty()) {
        if (!target.empty()) {
          Say("Too many parameters - " + part + "\n");
          return false;
        }
        target = part;
      }
    }
  }
  char drive = DriveOf(target);
  if (!DriveValid(drive)) {
    Say("Invalid drive specification\n");
    return false;
  }
  std::string dir, pattern = "*.*";
  if (!target.empty() && IsDirectory(target)) {
    dir = target;
  } else if (!target.empty()) {
    dir = DirPart(target);
    pattern = NamePart(target);
    if (pattern.find('.') == std::string::npos) pattern += ".*";  // "dir zv" lists ZV.*
  }
  Say(std::string("\n Volume in drive ") + drive + " has no label\n Directory of " +
      Canonical(dir) + "\n\n");
  // Starts at 4 for the heading's four line ends. With 25 rows the first page thus holds 20 more
  // lines and later ones 24, which leaves a row for the pause message.
  int lines = 4, count = 0;
  auto line = [&](const std::string& text) {
    Say(text + "\n");
    if (page && ++lines >= kit::kRows - 1) {
      lines = 0;
      if (!PressAnyKey()) return false;
    }
    return true;
  };
  std::string row;
  dos::FindData fd;
  // Hidden and system files are not in the mask, so the listing leaves them out.
  for (uint16_t e = dos::FindFirst(WithSeparator(dir) + pattern,
                                   dos::kAttrDirectory | dos::kAttrReadOnly | dos::kAttrArchive,
                                   &fd);
       e == dos::kOk; e = dos::FindNext(&fd)) {
    ++count;
    if (!wide) {
      if (!line(DirLine(fd))) return false;
      continue;
    }
    row += WideName(fd);
    // Five names of 12 characters with four gaps of 4 make 76 columns, which fits a line of 80.
    if (count % 5 == 0) {
      if (!line(row)) return false;
      row.clear();
    } else {
      row += "    ";
    }
  }
  // Prints the last row when it has fewer than five names; a full row was already printed and
  // cleared.
  if (!row.empty()) {
    while (row.back() == ' ') row.pop_back();
    if (!line(row)) return false;
  }
  if (count == 0) {
    Say("File not found\n");
    return false;
  }
  dos::DiskFree df = dos::GetDiskFree(static_cast<uint8_t>(drive - 'A' + 1));
  // 0xFFFF is DOS's answer for an invalid drive and counts as no free space. Starting the product
  // with 1ull makes it 64 bits wide: 128 sectors by 60000 clusters by 512 bytes is 3932160000, too
  // much for a signed 32-bit int.
  unsigned long long free = df.sectorsPerCluster == 0xFFFF
                                ? 0
                                : 1ull * df.sectorsPerCluster * df.availableClusters *
                                      df.bytesPerSector;
  char buf[80];
  std::snprintf(buf, sizeof buf, "%9d File(s) %9llu bytes free\n", count, free);
  Say(buf);
  return true;
}

bool CmdType(std::string_view args) {
  std::vector<std::string> w;
  if (!Params(Words(args), 1, 1, &w)) return false;
  if (HasWildcard(w[0])) {
    Say("Invalid filename or file not found\n");
    return false;
  }
  uint16_t h = 0;
  if (dos::Open(w[0], 0, &h) != dos::kOk) {
    Say("File not found\n");
    return false;
  }
  char buf[4096];
  uint16_t got = 0;
  while (dos::Read(h, buf, sizeof buf, &got) == dos::kOk && got > 0) {
    std::string_view data(buf, got);
    size_t eof = data.find('\x1A');  // the end of a text file
    // Without the mark the position is npos, and the whole piece is shown. Tab stops stay right
    // from one piece to the next because ShowText asks the cursor for the column.
    ShowText(data.substr(0, eof));
    if (eof != std::string_view::npos) break;
  }
  dos::Close(h);
  return true;
}

bool CmdCopy(std::string_view args) {
  std::vector<std::string> given, w;
  // Any word that begins with a slash is dropped before the parameters are counted, so a path
  // cannot start with one here.
  for (std::string& word : Words(args))
    if (word[0] != '/') given.push_back(std::move(word));  // /A /B /V change nothing here
  if (!Params(std::move(given), 1, 2, &w)) return false;
  const std::string& source = w[0];
  std::string srcDir = DirPart(source), pattern = NamePart(source);
  if (IsDirectory(source)) {
    srcDir = WithSeparator(source);
    pattern = "*.*";
  }
  // The list is complete before the first target is made, so copies written to the source
  // directory are not copied again.
  std::vector<dos::FindData> found = Matches(srcDir + pattern, kFiles);
  if (found.empty()) {
    Say("File not found - " + UpperCase(NamePart(source)) + "\n" + CopiedLine(0));
    return false;
  }
  // A wildcard counts as several files even when it matches one. Such a match copied to a plain
  // name takes the joining branch below and does not get the source's date and time.
  const bool many = HasWildcard(pattern) || pattern == "*.*" || found.size() > 1;

  // The target: a directory ("dir", "dir\.", "X:", nothing) keeps the names; a pattern renames.
  std::string dest = w.size() == 2 ? w[1] : std::string();
  // An empty `destName` stands for "keep each source's name"; otherwise it is a plain name or a
  // pattern.
  std::string destDir, destName;
  if (dest.empty() || dest == ".") {
  } else if (dest.size() >= 2 && dest.compare(dest.size() - 2, 2, "\\.") == 0) {
    // Only the dot is cut off, so "C:\ZELVANE\." becomes "C:\ZELVANE\", ready for a name.
    destDir = dest.substr(0, dest.size() - 1);
  } else if (IsDirectory(dest)) {
    destDir = WithSeparator(dest);
  } else {
    destDir = DirPart(dest);
    destName = NamePart(dest);
  }

  if (many && !destName.empty() && !HasWildcard(destName)) {
    // Several files into one: DOS joins them in the order found.
    std::string target = destDir + destName;
    uint16_t out = 0;
    // Every source is compared before the target is created. Creating it would empty a source that
    // is the same file, so one match calls off the whole command.
    for (const auto& fd : found)
      if (SameFile(srcDir + fd.name, target)) {
        Say("Content of destination lost before copy\n" + CopiedLine(0));
        return false;
      }
    if (dos::Create(target, 0, &out) != dos::kOk) {
      SayCopyFailure(CopyResult::kNoTarget, "", target);
      Say(CopiedLine(0));
      return false;
    }
    for (const auto& fd : found) {
      Say(UpperCase(srcDir) + fd.name + "\n");
      CopyResult r = CopyInto(srcDir + fd.name, out, false);
      if (r != CopyResult::kOk) {
        // Closed first, then deleted: the parts already joined go too, which is why the count is
        // zero.
        dos::Close(out);
        dos::Delete(target);
        SayCopyFailure(r, srcDir + fd.name, target);
        Say(CopiedLine(0));
        return false;
      }
    }
    dos::Close(out);
    // However many sources were joined, one file was made.
    Say(CopiedLine(1));
    return true;
  }

  int copied = 0;
  bool ok = true;
  for (const auto& fd : found) {
    std::string from = srcDir + fd.name;
    // A pattern is applied to each source's own name, so "*.OLD" turns README.1ST into README.OLD.
    // A plain name gets here only with a single source.
    std::string to = destDir + (destName.empty()       ? fd.name
                                : HasWildcard(destName) ? ApplyPattern(fd.name, destName)
                                                        : destName);
    if (many) Say(UpperCase(srcDir) + fd.name + "\n");
    // Creating the target would empty the source: compared as files, not as names.
    if (SameFile(from, to)) {
      Say("File cannot be copied onto itself\n");
      ok = false;
      continue;
    }
    CopyResult r = CopyOne(from, to);
    if (r == CopyResult::kOk) {
      ++copied;
      continue;
    }
    SayCopyFailure(r, from, to);
    ok = false;
    // A full disk would stop the remaining files as well; after other failures the next file is
    // still tried.
    if (r == CopyResult::kFull) break;
  }
  Say(CopiedLine(copied));
  return ok;
}

bool CmdDel(std::string_view args) {
  std::vector<std::string> w;
  if (!Params(Words(args), 1, 1, &w)) return false;
  std::string target = w[0];
  // Naming a directory means all its files, and so leads to the question below.
  if (IsDirectory(target)) target = WithSeparator(target) + "*.*";
  if (!HasWildcard(target)) {
    uint16_t err = dos::Delete(target);
    if (err == dos::kOk) return true;
    if (err == dos::kFileNotFound) Say("File not found\n");
    else if (err == dos::kPathNotFound) Say("Path not found\n");
    else if (err == dos::kInvalidDrive) Say("Invalid drive specification\n");
    else Say("Access denied\n");
    return false;
  }
  // Only the pattern for all files asks first; "*.TXT" deletes at once.
  if (NamePart(target) == "*.*") {
    Say("All files in directory will be deleted!\nAre you sure (Y/N)?");
    std::string answer;
    if (!ReadInputLine(&answer)) return false;
    std::string a = Trim(answer);
    // Any answer but Y, an empty one included, leaves the files alone and is not an error. A
    // broken-off input line, in contrast, returns false.
    if (a.empty() || Upper(a[0]) != 'Y') return true;
  }
  // A pattern: every plain file that matches, as DOS deletes them.
  std::string dir = DirPart(target);
  // A zero mask finds plain files only, so hidden and system files and directories are left out.
  std::vector<dos::FindData> found = Matches(target, 0);
  if (found.empty()) {
    Say("File not found\n");
    return false;
  }
  bool ok = true;
  for (const auto& fd : found)
    if (dos::Delete(dir + fd.name) != dos::kOk) {
      // One refused file does not stop the others, but the command's result is then false.
      Say("Access denied - " + fd.name + "\n");
      ok = false;
    }
  return ok;
}

bool CmdRen(std::string_view args) {
  std::vector<std::string> w;
  if (!Params(Words(args), 2, 2, &w)) return false;
  const std::string& newName = w[1];
  // The new name may not carry a drive or directory, since REN does not move files.
  if (newName.find_first_of("\\/:") != std::string::npos) {
    Say("Invalid parameter\n");
    return false;
  }
  std::string dir = DirPart(w[0]);
  std::vector<dos::FindData> found = Matches(w[0], kFiles);
  // With nothing found the loop is skipped and the message at the end covers it.
  bool ok = !found.empty();
  for (const auto& fd : found) {
    std::string target = UpperCase(HasWildcard(newName) ? ApplyPattern(fd.name, newName) : newName);
    dos::FindData there;
    // Anything but a volume label makes the name taken, directories and hidden files included.
    // When several sources get one plain name, the first takes it and the rest are passed over
    // here.
    if (!Valid83(target) ||
        dos::FindFirst(dir + target, dos::kAttrAll & ~dos::kAttrVolume, &there) == dos::kOk) {
      ok = false;
      continue;
    }
    // Within the source's own directory; the layer never renames over an existing name.
    uint16_t e = dos::Rename(dir + fd.name, dir + target);
    if (e == dos::kOk) continue;
    // Access denied while the target now exists means the name was taken after all, which counts
    // as a duplicate. Any other error ends the command at once with its own message.
    if (e != dos::kAccessDenied ||
        dos::FindFirst(dir + target, dos::kAttrAll & ~dos::kAttrVolume, &there) != dos::kOk) {
      Say(e == dos::kWriteProtect
              ? std::string("Write protect error writing drive ") + DriveOf(dir) + "\n"
              : std::string("Access denied\n"));
      return false;
    }
    ok = false;
  }
  if (!ok) Say("Duplicate file name or file not found\n");
  return ok;
}

bool CmdMd(std::string_view args) {
  std::vector<std::string> w;
  if (!Params(Words(args), 1, 1, &w)) return false;
  uint16_t e = dos::MkDir(w[0]);
  if (e == dos::kOk) return true;
  // Of the possible errors only a wrong drive gets its own message; the rest share one.
  Say(e == dos::kInvalidDrive ? "Invalid drive specification\n" : "Unable to create directory\n");
  return false;
}

bool CmdRd(std::string_view args) {
  std::vector<std::string> w;
  if (!Params(Words(args), 1, 1, &w)) return false;
  uint16_t e = dos::RmDir(w[0]);
  if (e == dos::kOk) return true;
  Say(e == dos::kInvalidDrive ? "Invalid drive specification\n"
                              : "Invalid path, not directory,\nor directory not empty\n");
  return false;
}

bool CmdCd(std::string_view args) {
  std::vector<std::string> w;
  if (!Params(Words(args), 0, 1, &w)) return false;
  std::string target = w.empty() ? std::string() : w[0];
  char drive = DriveOf(target);
  if (!DriveValid(drive)) {
    Say("Invalid drive specification\n");
    return false;
  }
  // Without a directory the command only reports, so "cd a:" shows drive A's current directory and
  // changes nothing.
  if (target.empty() || (target.size() == 2 && target[1] == ':')) {
    std::string cur;
    dos::GetCurDir(static_cast<uint8_t>(drive - 'A' + 1), &cur);
    // The directory comes without a leading backslash, so it is added here; at the root the line
    // is just "C:\".
    Say(std::string(1, drive) + ":\\" + cur + "\n");
    return true;
  }
  uint16_t e = dos::ChDir(target);
  if (e == dos::kOk) return true;
  Say(e == dos::kInvalidDrive ? "Invalid drive specification\n" : "Invalid directory\n");
  return false;
}

bool CmdVol(std::string_view args) {
  std::vector<std::string> w = Words(args);
  std::string target = w.empty() ? std::string() : w[0];
  char drive = DriveOf(target);
  // Anything longer than a drive letter and its colon is refused, such as "a:x".
  if (!DriveValid(drive) || (!target.empty() && target.size() != 2)) {
    Say("Invalid drive specification\n");
    return false;
  }
  Say(std::string("\n Volume in drive ") + drive + " has no label\n");
  return true;
}

}  // namespace command
