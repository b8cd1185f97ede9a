#include "platform/command/command.h"

#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/kit/kit.h"

namespace command {
namespace {

// Console output as DOS text: a line end is CR LF.
void Say(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  kit::Write(out);
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = Upper(c);
  return r;
}

std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == ',' ||
                               line[i] == ';' || line[i] == '='))
      ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != ',' &&
           line[i] != ';' && line[i] != '=')
      ++i;
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

// The name part of a path: what follows its last "\", "/" or drive colon.
std::string NamePart(std::string_view path) {
  size_t cut = path.find_last_of("\\/:");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

bool HasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

bool IsDirectory(const std::string& path) {
  if (path.size() == 2 && path[1] == ':') return true;
  std::string probe = path;
  while (probe.size() > 1 && (probe.back() == '\\' || probe.back() == '/') &&
         !(probe.size() == 3 && probe[1] == ':'))
    probe.pop_back();
  if (probe.empty() || probe == "\\" || probe == "/" ||
      (probe.size() == 3 && probe[1] == ':' && (probe[2] == '\\' || probe[2] == '/')))
    return true;
  dos::FindData fd;
  if (dos::FindFirst(probe, dos::kAttrDirectory | dos::kAttrHidden | dos::kAttrSystem, &fd) !=
      dos::kOk)
    return false;
  return (fd.attr & dos::kAttrDirectory) != 0;
}

int Echo(std::string_view rest, bool& echoOn) {
  std::string word = UpperCase(rest);
  while (!word.empty() && word.front() == ' ') word.erase(word.begin());
  while (!word.empty() && word.back() == ' ') word.pop_back();
  if (word == "OFF") {
    echoOn = false;
  } else if (word == "ON") {
    echoOn = true;
  } else if (word.empty()) {
    Say(echoOn ? "ECHO is on\n" : "ECHO is off\n");
  } else {
    size_t start = rest.find_first_not_of(' ');
    Say(std::string(rest.substr(start)) + "\n");
  }
  return 0;
}

int Cls() {
  kit::ClrScr();
  kit::GotoXY(1, 1);
  return 0;
}

int Del(const std::vector<std::string>& args) {
  if (args.size() < 2) {
    Say("Required parameter missing\n");
    return 1;
  }
  if (args.size() > 2) {
    Say("Too many parameters - " + args[2] + "\n");
    return 1;
  }
  const std::string& target = args[1];
  if (!HasWildcard(target)) {
    uint16_t err = dos::Delete(target);
    if (err == dos::kOk) return 0;
    if (err == dos::kFileNotFound) Say("File not found\n");
    else if (err == dos::kPathNotFound) Say("Path not found\n");
    else if (err == dos::kInvalidDrive) Say("Invalid drive specification\n");
    else Say("Access denied\n");
    return 1;
  }
  // A pattern: every plain file that matches, as DOS deletes them.
  std::string dir = target.substr(0, target.size() - NamePart(target).size());
  std::vector<std::string> names;
  dos::FindData fd;
  for (uint16_t e = dos::FindFirst(target, 0, &fd); e == dos::kOk; e = dos::FindNext(&fd))
    names.push_back(fd.name);
  if (names.empty()) {
    Say("File not found\n");
    return 1;
  }
  int rc = 0;
  for (const auto& n : names)
    if (dos::Delete(dir + n) != dos::kOk) {
      Say("Access denied - " + n + "\n");
      rc = 1;
    }
  return rc;
}

bool CopyBytes(uint16_t in, uint16_t out) {
  static char buf[8192];
  for (;;) {
    uint16_t got = 0;
    if (dos::Read(in, buf, sizeof buf, &got) != dos::kOk) return false;
    if (got == 0) return true;
    uint16_t put = 0;
    if (dos::Write(out, buf, got, &put) != dos::kOk || put != got) return false;
  }
}

int Copy(const std::vector<std::string>& args) {
  if (args.size() < 2) {
    Say("Required parameter missing\n");
    return 1;
  }
  if (args.size() > 3) {
    Say("Too many parameters - " + args[3] + "\n");
    return 1;
  }
  const std::string& source = args[1];
  std::string dest = args.size() == 3 ? args[2] : std::string(".");
  if (HasWildcard(source) || HasWildcard(dest)) {
    Say("Invalid parameter - wildcards are not supported\n");
    Say("        0 file(s) copied\n");
    return 1;
  }
  dos::FindData fd;
  if (dos::FindFirst(source, dos::kAttrReadOnly | dos::kAttrHidden | dos::kAttrSystem |
                                 dos::kAttrArchive,
                     &fd) != dos::kOk) {
    Say("File not found - " + UpperCase(NamePart(source)) + "\n");
    Say("        0 file(s) copied\n");
    return 1;
  }
  // "dir\." and an existing directory both mean: the source's name in that directory.
  if (dest.size() >= 2 && dest.compare(dest.size() - 2, 2, "\\.") == 0) {
    dest.resize(dest.size() - 1);
  } else if (dest == ".") {
    dest.clear();
  } else if (IsDirectory(dest)) {
    if (dest.back() != '\\' && dest.back() != '/' && dest.back() != ':') dest += '\\';
  }
  if (dest.empty() || dest.back() == '\\' || dest.back() == '/' || dest.back() == ':')
    dest += fd.name;

  uint16_t sErr = 0, dErr = 0;
  std::string sHost = dos::HostPath(source, &sErr);
  std::string dHost = dos::HostPath(dest, &dErr);
  if (sErr == 0 && dErr == 0 && sHost == dHost) {
    Say("File cannot be copied onto itself\n");
    Say("        0 file(s) copied\n");
    return 1;
  }
  uint16_t in = 0, out = 0;
  if (dos::Open(source, 0, &in) != dos::kOk) {
    Say("File not found - " + UpperCase(NamePart(source)) + "\n");
    Say("        0 file(s) copied\n");
    return 1;
  }
  if (dos::Create(dest, 0, &out) != dos::kOk) {
    dos::Close(in);
    Say("File creation error - " + UpperCase(NamePart(dest)) + "\n");
    Say("        0 file(s) copied\n");
    return 1;
  }
  bool ok = CopyBytes(in, out);
  uint32_t stamp = 0;
  if (ok && dos::GetFileTime(in, &stamp) == dos::kOk) dos::SetFileTime(out, stamp);
  dos::Close(in);
  dos::Close(out);
  if (!ok) {
    dos::Delete(dest);  // DOS leaves no partial copy behind when the disk fills
    Say("Insufficient disk space\n");
    Say("        0 file(s) copied\n");
    return 1;
  }
  Say("        1 file(s) copied\n");
  return 0;
}

}  // namespace

int Run(std::string_view line) {
  static bool echoOn = true;
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '@'))
    line.remove_prefix(1);
  if (line.empty()) return 0;
  std::vector<std::string> words = Words(line);
  if (words.empty()) return 0;
  std::string verb = UpperCase(words[0]);
  if (verb == "ECHO" || verb.rfind("ECHO.", 0) == 0) {
    size_t at = line.find_first_of(" \t");
    return Echo(at == std::string_view::npos ? std::string_view() : line.substr(at + 1), echoOn);
  }
  if (verb == "CLS") return Cls();
  if (verb == "DEL" || verb == "ERASE") return Del(words);
  if (verb == "COPY") return Copy(words);
  Say("Bad command or file name\n");
  return 1;
}

}  // namespace command
