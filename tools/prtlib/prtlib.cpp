// The printer library writer.
#include "tools/prtlib/prtlib.h"

#include "platform/dos/names.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace zv::prtlib {

namespace {

// BuildLibrary writes these bytes at offset 0 and ReadLibrary demands them, so a change here makes
// existing libraries unreadable to this tool.
constexpr uint8_t kSignature[8] = {0x50, 0x54, 0x52, 0x04, 0x4C, 0x49, 0x42, 0x1A};
// The count includes the name list. At 16 bytes an entry, 4095 entries take 65520 bytes.
constexpr size_t kMaxMembers = 4095;  // the directory stays below 64 KB
// A display name field takes 61 bytes, so 1073 drivers and the one extra name take 1074 * 61 =
// 65514 bytes; one more would pass 65536.
constexpr size_t kMaxDrivers = 1073;  // so do the display names, "Undefined printer" included

// Low byte first; bits above the sixteenth are dropped. 1073 (0x0431) is stored as 31 04. The
// vector must already reach past `at` + 1, as it is not grown here.
void Put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  v[at] = static_cast<uint8_t>(x);
  v[at + 1] = static_cast<uint8_t>(x >> 8);
}
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + static_cast<size_t>(i)] = static_cast<uint8_t>(x >> (8 * i));
}
// Writes a length byte and then the characters, with no terminator. The rest of the fixed-width
// field keeps the zeros BuildLibrary filled it with. The caller must have checked the length, or
// the text would run into the next field.
void PutCounted(std::vector<uint8_t>& v, size_t at, const std::string& s) {
  v[at] = static_cast<uint8_t>(s.size());
  for (size_t i = 0; i < s.size(); ++i) v[at + 1 + i] = static_cast<uint8_t>(s[i]);
}

// Carriage returns count as blanks, so lists with CR LF line ends parse the same as those with LF
// alone. Text of nothing but blanks gives an empty string.
std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

std::vector<std::string> SplitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string f;
  while (std::getline(in, f, '|')) fields.push_back(Trim(f));
  // std::getline yields no field after a final separator, so it is added here: "member |" gives
  // "member" and an empty name, which is then refused for its length and not for a missing field.
  if (!line.empty() && line.back() == '|') fields.push_back({});
  return fields;
}

// Replaces whatever `data` held. An empty file is accepted and gives empty data; a file that
// cannot be opened is an error.
bool ReadFile(const std::string& path, std::vector<uint8_t>* data, std::string* error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    *error = "cannot read data file " + path;
    return false;
  }
  data->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

// The list's UTF-8 text in the library's code page 437; false with `bad` = the first character
// that has no code page 437 form (or is not UTF-8).
bool ToCp437(const std::string& utf8, std::string* out, std::string* bad) {
  // The whole text is tried first; the walk below runs just to find which character to name in the
  // message. If each one converts alone, the whole text is reported.
  if (dos::names::Utf8ToCp437(utf8, out)) return true;
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<uint8_t>(utf8[i]);
    // The lead byte tells the length of the sequence: 0xE2 starts three bytes, and a stray
    // continuation byte counts as one. The next line clips a sequence cut off by the end of the
    // text, so a final lone 0xC3 is reported as one byte.
    size_t n = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    n = std::min(n, utf8.size() - i);
    std::string one;
    if (!dos::names::Utf8ToCp437(utf8.substr(i, n), &one)) {
      *bad = utf8.substr(i, n);
      return false;
    }
    i += n;
  }
  *bad = utf8;
  return false;
}

}  // namespace

// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope would otherwise be local to its source file. The limits and fields described here must be
// kept in step with ParseDriverList.
const char* const ListFormatHelp =
    "A driver list has one entry a line; blank lines and lines starting with # are skipped;\n"
    "fields are separated by | and trimmed:\n"
    "  driver | KIND | SHORT | DISPLAY NAME [| DATA FILE]\n"
    "      KIND 0 to 255; a driver of kind 0 keeps its data in the member named by SHORT\n"
    "      (at most 8 characters, stored in lower case); other kinds have no member.\n"
    "      DISPLAY NAME: at most 60 characters, shown in the printer list.\n"
    "  member | NAME [| DATA FILE]\n"
    "      an extra member, stored as NAME is written (at most 8 characters).\n"
    "The list is UTF-8; names are stored in code page 437, so each character must have a\n"
    "code page 437 form.\n"
    "Data files are read relative to the list's folder; a kind 0 driver without one gets an\n"
    "empty member. Drivers are numbered in list order; members follow in order of appearance.\n";

// Lowers A to Z only and does not depend on the locale. Code page 437 letters above 0x7F stay as
// they are: "CAF\x90" becomes "caf\x90".
std::string MemberName(std::string_view shortName) {
  std::string name(shortName);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

// Names are compared exactly, so a member written with capitals is not matched by a driver's
// lowered name. Data is compared by content, so two files with equal bytes do not clash. A driver
// without a data file accepts whatever the member holds. On failure, members already appended stay
// in `lib`.
bool AddDriverMembers(Library& lib, std::string* error) {
  for (const Driver& d : lib.Drivers) {
    if (d.Kind != 0) continue;
    const std::string name = MemberName(d.ShortName);
    Member* found = nullptr;
    // The first match wins, so with duplicate names the earlier member serves the driver.
    for (Member& m : lib.Members)
      if (m.Name == name) {
        found = &m;
        break;
      }
    if (!found) {
      lib.Members.push_back(Member{name, d.DataFile, d.Data});
    } else if (!d.DataFile.empty() && found->Data != d.Data) {
      *error = "driver \"" + d.DisplayName + "\" brings other data for member \"" + name +
               "\" than " + (found->DataFile.empty() ? "an earlier entry" : found->DataFile);
      return false;
    }
  }
  return true;
}

bool BuildLibrary(const Library& lib, std::vector<uint8_t>* out, std::string* error) {
  // `d` counts the name list as member 0, hence the added one; `n` is the number of drivers.
  const size_t n = lib.Drivers.size(), d = lib.Members.size() + 1;
  if (n > kMaxDrivers) {
    *error = "too many drivers: " + std::to_string(n) + " (at most 1073)";
    return false;
  }
  if (d > kMaxMembers) {
    *error = "too many members: " + std::to_string(d) + " with the name list (at most 4095)";
    return false;
  }
  // ParseDriverList makes these length tests too, but a Library can also be filled directly, and
  // PutCounted relies on them. Sizes are in code page 437 bytes, one a character.
  for (const Driver& dr : lib.Drivers) {
    if (dr.DisplayName.size() > 60) {
      *error = "display name longer than 60 characters: " + dr.DisplayName;
      return false;
    }
    if (dr.ShortName.size() > 8) {
      *error = "short name longer than 8 characters: " + dr.ShortName;
      return false;
    }
  }
  for (const Member& m : lib.Members)
    if (m.Name.empty() || m.Name.size() > 8) {
      *error = "member name must have 1 to 8 characters: \"" + m.Name + "\"";
      return false;
    }

  // The header and each directory entry take 16 bytes. The name list has a 2-byte count and 71
  // bytes a driver: 61 for the display name, 9 for the short name, 1 for the kind. With 4 drivers
  // and 2 members besides the name list, the list starts at 16 + 16 * 3 = 64, takes 2 + 284 = 286
  // bytes, and data starts at 350.
  const size_t namesAt = 16 + 16 * d, namesSize = 2 + 71 * n;
  // Summed in 64 bits because the directory holds offsets and sizes in 32 bits, which the test
  // below guards.
  uint64_t total = namesAt + namesSize;
  for (const Member& m : lib.Members) total += m.Data.size();
  if (total > 0xFFFFFFFFull) {
    *error = "library larger than 4 GB";
    return false;
  }
  // Starting from zeros supplies the padding of short names and the header bytes that are not set
  // below.
  std::vector<uint8_t> v(static_cast<size_t>(total), 0);
  std::copy(std::begin(kSignature), std::end(kSignature), v.begin());
  Put16(v, 14, static_cast<uint32_t>(d));

  const char names[] = "@names@";
  // Seven characters are copied; the eighth byte of the name stays zero, as ReadLibrary expects.
  std::copy(names, names + 7, v.begin() + 16);
  Put32(v, 24, static_cast<uint32_t>(namesAt));
  Put32(v, 28, static_cast<uint32_t>(namesSize));
  Put16(v, namesAt, static_cast<uint32_t>(n));
  // The list is three tables one after another, not one record a driver. For 4 drivers the display
  // names start at 2, the short names at 2 + 244 = 246 and the kinds at 2 + 280 = 282, counted
  // from `namesAt`.
  for (size_t i = 0; i < n; ++i) {
    const Driver& dr = lib.Drivers[i];
    PutCounted(v, namesAt + 2 + 61 * i, dr.DisplayName);
    PutCounted(v, namesAt + 2 + 61 * n + 9 * i, dr.ShortName);
    v[namesAt + 2 + 70 * n + i] = dr.Kind;
  }
  // Members' data is packed without gaps in vector order. An empty member takes no room and gets
  // the offset where the next one starts.
  size_t at = namesAt + namesSize;
  for (size_t k = 0; k < lib.Members.size(); ++k) {
    const Member& m = lib.Members[k];
    // Entry 0 belongs to the name list, so the first of `Members` goes to entry 1, at offset 32.
    const size_t entry = 16 + 16 * (k + 1);
    std::copy(m.Name.begin(), m.Name.end(), v.begin() + static_cast<long>(entry));
    Put32(v, entry + 8, static_cast<uint32_t>(at));
    Put32(v, entry + 12, static_cast<uint32_t>(m.Data.size()));
    std::copy(m.Data.begin(), m.Data.end(), v.begin() + static_cast<long>(at));
    at += m.Data.size();
  }
  *out = std::move(v);
  return true;
}

// Appends to `lib` and stops at the first bad line; entries taken from earlier lines remain there,
// so the result is usable only on true.
bool ParseDriverList(std::string_view text, const std::string& baseDir, Library* lib,
                     std::string* error) {
  std::stringstream in{std::string(text)};
  std::string raw;
  int lineNo = 0;
  // Returns false so that a caller can report and leave in one statement.
  auto fail = [&](const std::string& what) {
    *error = "line " + std::to_string(lineNo) + ": " + what;
    return false;
  };
  // Absolute paths are taken as written, and so are all paths when `baseDir` is empty. With base
  // "lists", "hplj.drv" becomes "lists/hplj.drv".
  auto dataPath = [&](const std::string& f) {
    return f.empty() || f[0] == '/' || baseDir.empty() ? f : baseDir + "/" + f;
  };
  while (std::getline(in, raw)) {
    // Counted before blank and comment lines are skipped, so messages give the line number an
    // editor shows.
    ++lineNo;
    const std::string line = Trim(raw);
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f = SplitFields(line);
    if (f[0] == "driver") {
      if (f.size() < 4 || f.size() > 5)
        return fail("expected: driver | KIND | SHORT | DISPLAY NAME [| DATA FILE]");
      Driver d;
      char* end = nullptr;
      long kind = std::strtol(f[1].c_str(), &end, 10);
      // strtol accepts an empty string as 0, hence the separate test. The end pointer refuses
      // trailing text such as "12x", and a number too big for long is clamped to a value that
      // still fails the range test.
      if (f[1].empty() || *end != '\0' || kind < 0 || kind > 255)
        return fail("kind must be a number from 0 to 255: " + f[1]);
      d.Kind = static_cast<uint8_t>(kind);
      std::string bad;
      // Conversion comes before the length tests, so a letter that takes two UTF-8 bytes counts as
      // one character.
      if (!ToCp437(f[2], &d.ShortName, &bad) || !ToCp437(f[3], &d.DisplayName, &bad))
        return fail("\"" + bad + "\" has no code page 437 character (the library's names are in it)");
      if (d.ShortName.empty() || d.ShortName.size() > 8)
        return fail("short name must have 1 to 8 characters: " + f[2]);
      if (d.DisplayName.size() > 60)
        return fail("display name longer than 60 characters (" +
                    std::to_string(d.DisplayName.size()) + ")");
      // An empty fifth field means the same as none, so a trailing separator does no harm.
      if (f.size() == 5 && !f[4].empty()) {
        if (d.Kind != 0) return fail("only a driver of kind 0 has member data");
        d.DataFile = dataPath(f[4]);
        std::string e;
        if (!ReadFile(d.DataFile, &d.Data, &e)) return fail(e);
      }
      lib->Drivers.push_back(std::move(d));
    } else if (f[0] == "member") {
      if (f.size() < 2 || f.size() > 3) return fail("expected: member | NAME [| DATA FILE]");
      Member m;
      std::string bad;
      if (!ToCp437(f[1], &m.Name, &bad))
        return fail("\"" + bad + "\" has no code page 437 character (the library's names are in it)");
      // The name is not lowered here, unlike a name that comes from a driver.
      if (m.Name.empty() || m.Name.size() > 8)
        return fail("member name must have 1 to 8 characters: " + f[1]);
      if (f.size() == 3 && !f[2].empty()) {
        m.DataFile = dataPath(f[2]);
        std::string e;
        if (!ReadFile(m.DataFile, &m.Data, &e)) return fail(e);
      }
      lib->Members.push_back(std::move(m));
    } else {
      return fail("unknown entry \"" + f[0] + "\" (driver or member)");
    }
  }
  return true;
}

// Each part is checked against the file size before it is read, and `out` is assigned only on
// success. Offsets and sizes are returned as the directory has them.
bool ReadLibrary(const std::vector<uint8_t>& file, Listing* out, std::string* error) {
  // These lambdas do no bounds checks of their own; the tests below must come before their use.
  auto u16 = [&](size_t at) { return static_cast<uint32_t>(file[at] | file[at + 1] << 8); };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  // The cap holds a damaged length byte to its field: 200 in a display name still reads 60
  // characters.
  auto counted = [&](size_t at, size_t cap) {
    return std::string(reinterpret_cast<const char*>(&file[at + 1]),
                       std::min<size_t>(file[at], cap));
  };
  if (file.size() < 16 || !std::equal(kSignature, kSignature + 8, file.begin())) {
    *error = "not a printer library (signature)";
    return false;
  }
  const size_t d = u16(14);
  // Zero is refused because entry 0 is used below without a further test.
  if (d == 0 || d > kMaxMembers) {
    *error = "member count " + std::to_string(d) + " (1 to 4095)";
    return false;
  }
  if (file.size() < 16 + 16 * d) {
    *error = "member directory cut short";
    return false;
  }
  Listing l;
  for (size_t k = 0; k < d; ++k) {
    const size_t at = 16 + 16 * k;
    std::string name(reinterpret_cast<const char*>(&file[at]), 8);
    // A name that fills all eight bytes has no zero; find then gives npos and the minimum keeps
    // the full length.
    name.resize(std::min(name.find('\0'), name.size()));
    l.Members.push_back(ListedMember{name, u32(at + 8), u32(at + 12)});
  }
  // The explicit length 8 makes the zero byte part of the comparison.
  if (std::string(reinterpret_cast<const char*>(&file[16]), 8) != std::string("@names@\0", 8)) {
    *error = "member 0 is not the name list @names@";
    return false;
  }
  const size_t at = l.Members[0].Offset;
  // The first test keeps the unsigned subtraction from wrapping when the offset lies past the end.
  if (at > file.size() || file.size() - at < 2) {
    *error = "name list beyond the end of the file";
    return false;
  }
  const size_t n = u16(at);
  if (n > kMaxDrivers || file.size() - at < 2 + 71 * n) {
    *error = "name list of " + std::to_string(n) + " drivers " +
             (n > kMaxDrivers ? "(at most 1073)" : "cut short");
    return false;
  }
  for (size_t i = 0; i < n; ++i) {
    Driver dr;
    dr.DisplayName = counted(at + 2 + 61 * i, 60);
    dr.ShortName = counted(at + 2 + 61 * n + 9 * i, 8);
    dr.Kind = file[at + 2 + 70 * n + i];
    l.Drivers.push_back(std::move(dr));
  }
  *out = std::move(l);
  return true;
}

// Problems are appended to what the vector already holds. Drivers are numbered from 1, while
// members carry their directory index, with the name list as 0.
std::string FormatListing(const Listing& l, std::vector<std::string>* problems) {
  std::ostringstream out;
  char line[160];
  out << l.Drivers.size() << " drivers, " << l.Members.size() << " members\n\nDrivers:\n";
  for (size_t i = 0; i < l.Drivers.size(); ++i) {
    const Driver& d = l.Drivers[i];
    std::string member = "-";
    if (d.Kind == 0) {
      const std::string key = MemberName(d.ShortName);
      member = "missing";
      // Starts at 1 to pass over the name list.
      for (size_t k = 1; k < l.Members.size(); ++k)
        if (l.Members[k].Name == key) {
          member = std::to_string(k);
          break;
        }
      // The word doubles as the not-found mark; a found member is a decimal number, so the two
      // cannot be confused.
      if (member == "missing")
        problems->push_back("driver " + std::to_string(i + 1) + " (" +
                            dos::names::Cp437ToUtf8(d.ShortName) + ") has kind 0 but no member \"" +
                            dos::names::Cp437ToUtf8(key) + "\"");
    }
    std::snprintf(line, sizeof line, "%5zu  kind %3u  %-8s  member %-7s  %s\n", i + 1,
                  static_cast<unsigned>(d.Kind), dos::names::Cp437ToUtf8(d.ShortName).c_str(),
                  member.c_str(), dos::names::Cp437ToUtf8(d.DisplayName).c_str());
    out << line;
  }
  out << "\nMembers:\n";
  for (size_t k = 0; k < l.Members.size(); ++k) {
    const ListedMember& m = l.Members[k];
    std::snprintf(line, sizeof line, "%5zu  %-8s  offset %10u  size %10u\n", k,
                  dos::names::Cp437ToUtf8(m.Name).c_str(), m.Offset, m.Size);
    out << line;
  }
  return out.str();
}

}  // namespace zv::prtlib
