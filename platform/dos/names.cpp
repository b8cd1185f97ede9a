/*
 * Turns host file names and times into DOS form and back. A host name is decoded from UTF-8, each
 * code point is looked up in the code page table, and the bytes are checked, upper-cased and laid
 * out as 8 name and 3 extension bytes padded with blanks. Names that fit go through HostNameToFcb,
 * and MangledFcb makes a numbered substitute for the others. The exported bool conversions write
 * their result only on success, so a caller's string survives a failure.
 */
#include "platform/dos/names.h"

#include <array>

namespace dos::names {
namespace {

// Code points of 0x80..0xFF.
constexpr std::array<char16_t, 128> kHigh = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
    0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
    0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
    0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
    0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
    0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
    0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
    0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
    0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Three bytes are enough, because the code points come from Cp437ToCode, whose largest is 0x25A0.
// For example, 0x20A7 becomes E2 82 A7.
void PutUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one UTF-8 sequence at `i`; false for a malformed one.
bool NextUtf8(std::string_view s, size_t& i, char32_t* c) {
  // The caller guarantees i < s.size(); both loops that call this test it first.
  const auto b0 = static_cast<uint8_t>(s[i]);
  // The lead byte's top bits give the length: 110 is two bytes, 1110 three, 11110 four. A stray
  // continuation byte gives 0 and is refused. C3 A9 has length 2 and yields (0x03 << 6) | 0x29 =
  // 0xE9.
  int len = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + static_cast<size_t>(len) > s.size()) return false;
  char32_t v = len == 1 ? b0 : len == 2 ? (b0 & 0x1Fu) : len == 3 ? (b0 & 0x0Fu) : (b0 & 0x07u);
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<uint8_t>(s[i + static_cast<size_t>(k)]);
    if ((b & 0xC0) != 0x80) return false;
    v = (v << 6) | (b & 0x3Fu);
  }
  // The index moves only once the whole sequence has been checked, so after a failure it still
  // stands on the bad byte.
  i += static_cast<size_t>(len);
  *c = v;
  return true;
}

// Appends exactly `width` bytes on success. A failure can leave part of a field in `out`, which is
// why ToFcb collects into a local string.
bool FieldFill(std::string_view part, size_t width, bool wild, std::string& out) {
  size_t n = 0;
  for (char ch : part) {
    const auto b = static_cast<uint8_t>(ch);
    if (n >= width) break;  // DOS cuts a longer name or extension
    if (wild && b == '*') {
      while (n < width) out += '?', ++n;
      break;
    }
    if (wild && b == '?') {
      out += '?';
      ++n;
      continue;
    }
    if (!NameChar(b)) return false;
    out += static_cast<char>(Upper(b));
    ++n;
  }
  // Characters past the cut must still be valid ones.
  for (size_t k = n; k < part.size(); ++k) {
    const auto b = static_cast<uint8_t>(part[k]);
    if (!NameChar(b) && !(wild && (b == '*' || b == '?'))) return false;
  }
  while (n < width) out += ' ', ++n;
  return true;
}

}  // namespace

char32_t Cp437ToCode(uint8_t b) { return b < 0x80 ? b : kHigh[b - 0x80]; }

bool CodeToCp437(char32_t c, uint8_t* b) {
  if (c < 0x80) {
    *b = static_cast<uint8_t>(c);
    return true;
  }
  // The position in the table is the byte's offset from 0x80: 0x00E9 stands at index 2, so its
  // byte is 0x82.
  for (size_t k = 0; k < kHigh.size(); ++k)
    if (kHigh[k] == c) {
      *b = static_cast<uint8_t>(0x80 + k);
      return true;
    }
  return false;
}

std::string Cp437ToUtf8(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (char ch : cp437) PutUtf8(Cp437ToCode(static_cast<uint8_t>(ch)), out);
  return out;
}

bool Utf8ToCp437(std::string_view utf8, std::string* cp437) {
  std::string out;
  size_t i = 0;
  while (i < utf8.size()) {
    char32_t c = 0;
    uint8_t b = 0;
    if (!NextUtf8(utf8, i, &c) || !CodeToCp437(c, &b)) return false;
    out += static_cast<char>(b);
  }
  *cp437 = std::move(out);
  return true;
}

// Accented letters with a capital in the code page map to it (0x82 to 0x90); the others fall back
// to the plain letter (0x85 to 'A').
uint8_t Upper(uint8_t b) {
  if (b >= 'a' && b <= 'z') return static_cast<uint8_t>(b - 32);
  switch (b) {
    case 0x81: return 0x9A;
    case 0x82: return 0x90;
    case 0x84: return 0x8E;
    case 0x86: return 0x8F;
    case 0x87: return 0x80;
    case 0x91: return 0x92;
    case 0x94: return 0x99;
    case 0xA4: return 0xA5;
    case 0x83: case 0x85: case 0xA0: return 'A';
    case 0x88: case 0x89: case 0x8A: return 'E';
    case 0x8B: case 0x8C: case 0x8D: case 0xA1: return 'I';
    case 0x93: case 0x95: case 0xA2: return 'O';
    case 0x96: case 0x97: case 0xA3: return 'U';
    case 0x98: return 'Y';
    default: return b;
  }
}

// Works byte by byte on code page 437 text; UTF-8 must be converted first, or its multi-byte
// sequences would be changed.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& ch : out) ch = static_cast<char>(Upper(static_cast<uint8_t>(ch)));
  return out;
}

// A blank is refused, so blanks in a name built by ToFcb are padding and FromFcb can strip them
// without loss. Lower case passes, since FieldFill upper-cases after this test.
bool NameChar(uint8_t b) {
  if (b <= 0x20 || b == 0x7F) return false;
  switch (b) {
    case '"': case '*': case '+': case ',': case '.': case '/': case ':': case ';':
    case '<': case '=': case '>': case '?': case '[': case '\\': case ']': case '|':
      return false;
    default:
      return true;
  }
}

bool ToFcb(std::string_view component, bool wild, std::string* fcb) {
  size_t dot = component.find('.');
  // Without a dot, `dot` is npos and the base is the whole component.
  std::string_view base = component.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : component.substr(dot + 1);
  // An empty base covers "", ".", ".." and ".EXT" alike. An empty extension is fine: "A." gives
  // the same result as "A".
  if (base.empty() || ext.find('.') != std::string_view::npos) return false;
  std::string out;
  if (!FieldFill(base, 8, wild, out) || !FieldFill(ext, 3, wild, out)) return false;
  *fcb = std::move(out);
  return true;
}

// Needs at least 8 bytes, as substr throws when asked to start past the end.
std::string FromFcb(std::string_view fcb) {
  std::string base(fcb.substr(0, 8)), ext(fcb.substr(8, 3));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  while (!ext.empty() && ext.back() == ' ') ext.pop_back();
  return ext.empty() ? base : base + "." + ext;
}

bool FcbMatch(std::string_view pattern, std::string_view name) {
  if (pattern.size() != 11 || name.size() != 11) return false;
  for (size_t k = 0; k < 11; ++k)
    if (pattern[k] != '?' && pattern[k] != name[k]) return false;
  return true;
}

// Lengths are measured before ToFcb, which would cut a long name instead of refusing it, and after
// conversion, so that an accented letter counts as one byte.
bool HostNameToFcb(std::string_view hostName, std::string* fcb) {
  std::string cp;
  if (!Utf8ToCp437(hostName, &cp)) return false;
  size_t dot = cp.find('.');
  size_t baseLen = dot == std::string::npos ? cp.size() : dot;
  size_t extLen = dot == std::string::npos ? 0 : cp.size() - dot - 1;
  if (baseLen == 0 || baseLen > 8 || extLen > 3) return false;
  if (dot != std::string::npos && extLen == 0) return false;  // "NAME." is no host name DOS shows
  return ToFcb(cp, false, fcb);
}

// "My long file.html" with n = 1 becomes "MYLONG~1HTM": the blank is dropped, the base is cut to 6
// to make room for "~1", the extension to 3. n must have at most six digits, so that one base
// character still fits.
std::string MangledFcb(std::string_view hostName, int n) {
  size_t dot = hostName.rfind('.');
  // A leading dot starts no extension: ".profile" is all base and gives "PROFIL~1".
  if (dot == 0) dot = std::string_view::npos;
  auto filter = [](std::string_view part, size_t max) {
    std::string out;
    size_t i = 0;
    while (i < part.size() && out.size() < max) {
      char32_t c = 0;
      uint8_t b = 0;
      // A malformed byte is skipped singly, so decoding resumes at the next one and the loop still
      // advances.
      if (!NextUtf8(part, i, &c)) {
        ++i;
        continue;
      }
      if (CodeToCp437(c, &b) && NameChar(b)) out += static_cast<char>(Upper(b));
    }
    return out;
  };
  std::string tail = "~" + std::to_string(n);
  std::string base = filter(hostName.substr(0, dot), 8 - tail.size());
  if (base.empty()) base = "_";
  std::string ext = dot == std::string_view::npos ? std::string() : filter(hostName.substr(dot + 1), 3);
  std::string fcb = base + tail;
  fcb.resize(8, ' ');
  ext.resize(3, ' ');
  return fcb + ext;
}

// Date bits are year - 1980 (7), month (4), day (5); time bits are hour (5), minute (6), seconds /
// 2 (5). 2000-01-01 12:30:10 packs to 0x282163C5, and an odd second is rounded down.
uint32_t PackTime(time_t t) {
  struct tm tm {};
  if (!localtime_r(&t, &tm) || tm.tm_year < 80) return 0x00210000u;  // 1980-01-01 00:00:00
  // tm_year counts from 1900, so 207 is 2107, the last year 7 bits can hold (80 + 127).
  if (tm.tm_year > 207) return (((127u << 9) | (12u << 5) | 31u) << 16) | (23u << 11) | (59u << 5) | 29u;
  uint32_t date = (static_cast<uint32_t>(tm.tm_year - 80) << 9) |
                  (static_cast<uint32_t>(tm.tm_mon + 1) << 5) | static_cast<uint32_t>(tm.tm_mday);
  uint32_t tim = (static_cast<uint32_t>(tm.tm_hour) << 11) | (static_cast<uint32_t>(tm.tm_min) << 5) |
                 static_cast<uint32_t>(tm.tm_sec / 2);
  return (date << 16) | tim;
}

// mktime does the normalising: a zero date word means month 0, day 0 of 1980 and comes out as
// 1979-11-30.
time_t UnpackTime(uint32_t packed) {
  uint32_t tim = packed & 0xFFFFu, date = packed >> 16;
  struct tm tm {};
  tm.tm_sec = static_cast<int>((tim & 31u) * 2);
  tm.tm_min = static_cast<int>((tim >> 5) & 63u);
  tm.tm_hour = static_cast<int>(tim >> 11);
  tm.tm_mday = static_cast<int>(date & 31u);
  tm.tm_mon = static_cast<int>((date >> 5) & 15u) - 1;
  tm.tm_year = static_cast<int>(date >> 9) + 80;
  // -1 lets mktime work out whether summer time applied; 0 would put summer stamps off by the
  // shift.
  tm.tm_isdst = -1;
  return mktime(&tm);
}

}  // namespace dos::names
