// Inside the DOS layer: code page 437 text, 8.3 names, search patterns, packed dates.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace dos::names {

// Unicode code point of a code page 437 byte (text meaning: 0x00-0x7F are ASCII).
char32_t Cp437ToCode(uint8_t b);
// Code page 437 byte of a code point; false when the code page has none.
bool CodeToCp437(char32_t c, uint8_t* b);
std::string Cp437ToUtf8(std::string_view cp437);
// False when the text is not UTF-8 or holds a character outside code page 437.
bool Utf8ToCp437(std::string_view utf8, std::string* cp437);

// Upper case as DOS's country table for code page 437 gives it.
uint8_t Upper(uint8_t b);
std::string Upper(std::string_view s);

// A character DOS accepts in a file name (wildcards excluded).
bool NameChar(uint8_t b);

// Splits one path component into the 11-byte blank-padded FCB form, cutting a longer name or
// extension as DOS cuts it. With `wild`, "*" fills the rest of its field with "?" and "?" is
// kept; without, either makes the name invalid. Returns false for an invalid name ("", ".",
// "..", a second dot, a character DOS refuses).
bool ToFcb(std::string_view component, bool wild, std::string* fcb);
// "NAME.EXT" (no dot without an extension) of an 11-byte FCB name.
std::string FromFcb(std::string_view fcb);
// Whether an FCB name matches an FCB pattern ("?" matches any byte, blanks included).
bool FcbMatch(std::string_view pattern, std::string_view name);

// The DOS view of a host name when it is a valid 8.3 name already (upper-cased FCB form).
bool HostNameToFcb(std::string_view hostName, std::string* fcb);
// The mangled 8.3 form of a host name that is not one: "BASE~N.EXT" in FCB form.
std::string MangledFcb(std::string_view hostName, int n);

// Packed DOS date and time (time in the low word) of a host time, in local time; clamped to
// 1980-01-01 00:00:00 .. 2107-12-31 23:59:58.
uint32_t PackTime(time_t t);
// Host time of a packed DOS date and time (local time); out-of-range fields are normalised.
time_t UnpackTime(uint32_t packed);

}  // namespace dos::names
