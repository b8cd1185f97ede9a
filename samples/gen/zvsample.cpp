// zvsample: makes the data files of the sample distribution that are not kept as text in the
// source tree (font bulk, font descriptions, the product's data files, the WordPerfect test
// documents, printer driver data) and the setup program with its 74-byte trailer. Everything
// is deterministic, so two builds give byte-identical diskettes.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Builds sample files in memory as byte strings and writes each one whole, the first argument
// choosing the generator. The generators that need varied content draw it from a small
// pseudo-random stream seeded from the arguments or from text lengths, never from the clock, so
// the same command line gives the same bytes. They fill a string past the wanted size and then cut
// it to length. File failures travel back as false and become exit status 1, while bad usage gives
// 2.
const char kUsage[] =
    "usage: zvsample COMMAND ...\n"
    "  font FILE BYTES SEED        a screen/printer font file (glyph bitmaps, little redundancy)\n"
    "  if3 FILE NAME               a font description file\n"
    "  data DIR                    ZVFONT.DEF, FKINDS.DAT, MAPS50.DAT, MAPS51.DAT, TFM.LIB\n"
    "  testdoc DIR                 the WordPerfect test documents TEST.51 and TEST.50\n"
    "  driver FILE NAME BYTES      printer driver data for a printer library member\n"
    "  text FILE TITLE BYTES       a manual-like text file\n"
    "  trailer IN OUT              copy the program IN to OUT with the 74-byte trailer appended\n"
    "                              (OUT gets the execute bit)\n";

// A xorshift generator: three shift-and-xor steps scramble the 64-bit state, and bits 11 to 42 of
// it are returned. The state must not start at 0, because 0 maps to itself and every result would
// then be 0.
struct Rng {
  uint64_t s;
  uint32_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<uint32_t>(s >> 11);
  }
};

// Replaces the whole file. Binary mode keeps the bytes as they are, since the callers put in their
// own CR LF pairs and control bytes.
bool Put(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) {
    std::cerr << "zvsample: cannot create " << path << "\n";
    return false;
  }
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!f) {
    std::cerr << "zvsample: cannot write " << path << "\n";
    return false;
  }
  return true;
}

std::string Crlf(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

// Accepts a decimal number only if nothing follows it, so "12k" is refused. Negative values are
// refused too, because callers cast the result to unsigned types, where -1 would become an
// enormous size. A refusal ends the program at once with the usage status 2.
long Number(const char* s) {
  char* end = nullptr;
  long v = std::strtol(s, &end, 10);
  if (!end || *end || v < 0) {
    std::cerr << "zvsample: not a number: " << s << "\n";
    std::exit(2);
  }
  return v;
}

// Glyph bitmaps: a header, then rows of pixel bytes with blank rows between glyphs.
std::string Font(size_t bytes, uint64_t seed) {
  // Unsigned arithmetic wraps here, and the added constant keeps seed 0 from giving a zero state.
  Rng r{seed * 2654435761u + 0x9E3779B97F4A7C15ull};
  std::string out = "ZVFONT\x1a";
  out.push_back(static_cast<char>(seed & 0xFF));
  while (out.size() < bytes) {
    uint32_t v = r.Next();
    if ((v & 15) == 0) {
      // About one draw in sixteen gives a blank run; the top four bits of v set its length, from 4
      // to 19 bytes.
      out.append(4 + (v >> 28), '\0');
    } else {
      out.push_back(static_cast<char>(v >> 8));
      out.push_back(static_cast<char>(v >> 16));
    }
  }
  // The last step can overshoot by up to 18 bytes, which are cut here. A size below 8 cuts into
  // the header itself.
  out.resize(bytes);
  return out;
}

std::string If3(const std::string& name) {
  std::vector<std::string> l = {"; Zelvane font description", "FONT " + name, "DESIGNER Sample Foundry",
                                "SIZES 8 10 12 14 18 24", "WEIGHT REGULAR", "CHARSET 437"};
  // Widths stay within 20 to 50 and depend on the name's length, not its letters. For code 65 and
  // a five-letter name: 455 + 5 = 460, 460 % 31 = 26, so the width is 46.
  for (int c = 32; c < 127; ++c)
    l.push_back("CHAR " + std::to_string(c) + " WIDTH " + std::to_string(20 + (c * 7 + static_cast<int>(name.size())) % 31));
  return Crlf(l);
}

std::string Manual(const std::string& title, size_t bytes) {
  static const char* kWords[] = {"font",     "printer", "driver", "screen",  "Zelvane",
                                 "document", "install", "size",   "point",   "WordPerfect",
                                 "metric",   "the",     "with",   "and",     "directory",
                                 "select",   "menu",    "view",   "library", "diskette"};
  // Only the title's length enters the seed, so two titles of equal length get the same run of
  // words.
  Rng r{static_cast<uint64_t>(title.size()) * 7919u + 17};
  std::string out = title + "\r\n\r\n";
  size_t col = 0;
  while (out.size() < bytes) {
    // The modulus must equal the number of words in kWords; a larger one would read past the
    // array.
    const char* w = kWords[r.Next() % 20];
    out += w;
    col += std::strlen(w) + 1;
    // col counts each word with its separator. A word is added only while col is at most 64, and
    // the longest takes 12 with its separator, so a body line has at most 76 characters before its
    // CR LF.
    if (col > 64) {
      out += ".\r\n";
      col = 0;
    } else {
      out += ' ';
    }
  }
  out.resize(bytes);
  return out;
}

bool Data(const std::string& dir) {
  std::vector<std::string> def = {"; ZVFONT.DEF - fonts the font tool builds by default",
                                  "ROMAN 10 12", "SWISS 10 12", "COURIER 10 12"};
  std::vector<std::string> kinds = {"; FKINDS.DAT - font kinds", "1 ROMAN serif",
                                    "2 SWISS sans-serif", "3 COURIER fixed", "4 SCRIPT script"};
  std::string maps50 = "MAPS50\x1a", maps51 = "MAPS51\x1a";
  // One pair per character code: the code, then 0 for the lower half or the file's own value for
  // the upper half. With the 7-byte header each map is 519 bytes.
  for (int c = 0; c < 256; ++c) {
    maps50.push_back(static_cast<char>(c));
    maps50.push_back(static_cast<char>(c < 128 ? 0 : 1));
    maps51.push_back(static_cast<char>(c));
    maps51.push_back(static_cast<char>(c < 128 ? 0 : 4));
  }
  std::string tfm = "TFMLIB\x1a";
  // Pads the 7-byte header to exactly 1024 bytes.
  tfm.append(1017, '\0');
  // The chain stops at the first failed write; files written before it stay on the disk.
  return Put(dir + "/ZVFONT.DEF", Crlf(def)) && Put(dir + "/FKINDS.DAT", Crlf(kinds)) &&
         Put(dir + "/MAPS50.DAT", maps50) && Put(dir + "/MAPS51.DAT", maps51) &&
         Put(dir + "/TFM.LIB", tfm);
}

bool TestDoc(const std::string& dir) {
  for (const char* v : {"51", "50"}) {
    std::string doc = "\xffWPC";
    // Built by count because a literal would end at its first zero byte. The prefix is 16 bytes in
    // all.
    doc += std::string(12, '\0');
    doc += "Zelvane test document for WordPerfect " + std::string(v[1] == '1' ? "5.1" : "5.0") + "\r\n";
    // The title and size are fixed, so both documents carry the same body and differ only in the
    // version digit of the line above it.
    doc += Manual("The quick brown fox jumps over the lazy dog in every installed font.", 6000);
    if (!Put(dir + "/TEST." + v, doc)) return false;
  }
  return true;
}

std::string Driver(const std::string& name, size_t bytes) {
  std::string out = "ZVPRT " + name + "\r\n";
  // The seed takes the first character and the length, so names that share both get the same body
  // after the first line.
  Rng r{static_cast<uint64_t>(name[0]) * 131u + name.size()};
  while (out.size() < bytes) {
    out += "ESC " + std::to_string(r.Next() % 128) + " " + std::to_string(r.Next() % 256) + "\r\n";
  }
  out.resize(bytes);
  return out;
}

// Ours: the sample distribution's mark, carried by the "P" record onto zv.exe.
std::string Trailer() {
  // The text is 61 bytes long, so resize adds 13 zero bytes. A longer text would be cut at 74.
  std::string t = "ZVTRAILER Zelvane 3.0 sample distribution, serial 0000-0001\r\n";
  t.resize(74, '\0');
  return t;
}

bool AppendTrailer(const std::string& in, const std::string& out) {
  std::ifstream f(in, std::ios::binary);
  if (!f) {
    std::cerr << "zvsample: cannot read " << in << "\n";
    return false;
  }
  // The input is read completely before Put truncates the output, so IN and OUT may name the same
  // file. The extra parentheses keep this from being parsed as a function declaration.
  std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (!Put(out, data + Trailer())) return false;
  // If the mode cannot be set the command fails, although the output file has already been
  // written.
  return chmod(out.c_str(), 0755) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  // Asking for help is a success and prints to stdout; giving no command is an error and prints to
  // stderr.
  if (a.empty() || a[0] == "--help" || a[0] == "-h") {
    std::fputs(kUsage, a.empty() ? stderr : stdout);
    return a.empty() ? 2 : 0;
  }
  const std::string& cmd = a[0];
  bool ok = false;
  // Each command needs its exact argument count; a known command with the wrong count falls
  // through to the usage text.
  if (cmd == "font" && a.size() == 4) {
    ok = Put(a[1], Font(static_cast<size_t>(Number(a[2].c_str())), static_cast<uint64_t>(Number(a[3].c_str()))));
  } else if (cmd == "if3" && a.size() == 3) {
    ok = Put(a[1], If3(a[2]));
  } else if (cmd == "data" && a.size() == 2) {
    ok = Data(a[1]);
  } else if (cmd == "testdoc" && a.size() == 2) {
    ok = TestDoc(a[1]);
  } else if (cmd == "driver" && a.size() == 4) {
    ok = Put(a[1], Driver(a[2], static_cast<size_t>(Number(a[3].c_str()))));
  } else if (cmd == "text" && a.size() == 4) {
    ok = Put(a[1], Manual(a[2], static_cast<size_t>(Number(a[3].c_str()))));
  } else if (cmd == "trailer" && a.size() == 3) {
    ok = AppendTrailer(a[1], a[2]);
  } else {
    std::fputs(kUsage, stderr);
    return 2;
  }
  return ok ? 0 : 1;
}
