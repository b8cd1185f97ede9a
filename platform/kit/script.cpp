// Key scripts: named keys, typed text, expectations about the screen and medium changes, one
// command or a run of keys a line (docs/key-scripts.md).
#include <cctype>
#include <cstdlib>

#include "platform/kit/internal.h"

namespace kit {
namespace {

// LookUpKey reads the table from name to bytes, KeyName from bytes back to name. An extended key
// is typed as two bytes, 0 and then the code: "Up" gives 0, 72, while "Enter" gives the single
// byte 13.
struct Named {
  const char* name;
  uint8_t code;  // the character, or the scan code of an extended key
  bool extended;
};

constexpr Named kNamed[] = {
    {"Enter", 13, false},    {"Esc", 27, false}, {"Space", 32, false}, {"Tab", 9, false},
    {"Backspace", 8, false}, {"Up", 72, true},   {"Down", 80, true},   {"Left", 75, true},
    {"Right", 77, true},     {"Home", 71, true}, {"End", 79, true},    {"PgUp", 73, true},
    {"PgDn", 81, true},      {"Ins", 82, true},  {"Del", 83, true},    {"Shift-Tab", 15, true},
    {"F1", 59, true},        {"F2", 60, true},   {"F3", 61, true},     {"F4", 62, true},
    {"F5", 63, true},        {"F6", 64, true},   {"F7", 65, true},     {"F8", 66, true},
    {"F9", 67, true},        {"F10", 68, true},  {"F11", 133, true},   {"F12", 134, true},
};

// Ignores case. The sizes must match before the loop, which indexes `b` with positions of `a`; the
// casts keep a UTF-8 byte from reaching std::tolower as a negative number.
bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// A named key, a Ctrl- or Alt-letter; false when `w` is none of them.
bool LookUpKey(std::string_view w, std::vector<uint8_t>* bytes) {
  for (const Named& n : kNamed)
    if (SameWord(w, n.name)) {
      *bytes = n.extended ? std::vector<uint8_t>{0, n.code} : std::vector<uint8_t>{n.code};
      return true;
    }
  // Exactly one letter must follow the five characters of the prefix. Ctrl-A becomes 1 and Ctrl-Z
  // 26; "Ctrl-1" fails the letter test and is no key.
  if (w.size() == 6 && std::isalpha(static_cast<unsigned char>(w[5]))) {
    int letter = std::toupper(static_cast<unsigned char>(w[5])) - 'A';
    if (SameWord(w.substr(0, 5), "Ctrl-")) {
      *bytes = {static_cast<uint8_t>(letter + 1)};
      return true;
    }
  }
  if (w.size() == 5 && SameWord(w.substr(0, 4), "Alt-") &&
      std::isalpha(static_cast<unsigned char>(w[4]))) {
    // A is entry 0 of kLetterScan and Z entry 25; Alt-X, entry 23, gives the bytes 0, 45.
    int letter = std::toupper(static_cast<unsigned char>(w[4])) - 'A';
    *bytes = {0, kLetterScan[letter]};
    return true;
  }
  return false;
}

// The flag keeps text apart from words: expect without quotes at the start of a line is a command,
// in quotes it is six characters to type.
struct Token {
  std::string text;
  bool quoted = false;
};

// Splits a line into words and "quoted strings" (with \" and \\), up to a # outside quotes.
bool Tokenize(std::string_view line, std::vector<Token>* out, std::string* error) {
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == '#') {
      break;
    } else if (c == '"') {
      Token t;
      t.quoted = true;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char d = line[i++];
        // A backslash is an escape only before a quote or another backslash and otherwise stands
        // for itself, so "C:\ZV" and "C:\\ZV" type the same five characters.
        if (d == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\')) {
          t.text += line[i++];
        } else if (d == '"') {
          closed = true;
          break;
        } else {
          t.text += d;
        }
      }
      if (!closed) {
        *error = "a quoted text has no closing \"";
        return false;
      }
      out->push_back(std::move(t));
    } else {
      Token t;
      // A quote ends a word without a blank between them: Enter"ab" gives two tokens. The first
      // character is neither blank nor quote, so the outer loop moves on.
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' &&
             line[i] != '"')
        t.text += line[i++];
      out->push_back(std::move(t));
    }
  }
  return true;
}

bool ToCp437(const std::string& utf8, std::string* out, std::string* error) {
  std::string bad;
  if (Utf8ToCp437(utf8, out, &bad)) return true;
  *error = "\"" + bad + "\" has no code page 437 character";
  return false;
}

// Takes plain digits, no sign or blank. Six digits at most keep std::atoi from overflowing. `*v`
// is written even when the value is out of range, so it counts only when the result is true.
bool Number(const std::string& s, int low, int high, int* v) {
  if (s.empty() || s.size() > 6) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  *v = std::atoi(s.c_str());
  return *v >= low && *v <= high;
}

// An item into the script, within the bounds of a script.
bool Add(Script* out, ScriptItem&& it, std::string* error) {
  if (out->items.size() >= kMaxScriptItems) {
    *error = "the script is too long: more than " + std::to_string(kMaxScriptItems) +
             " keys and commands";
    return false;
  }
  if (it.kind == ScriptItem::Key) {
    // A repeat stays one item but counts in full here: Down*3 adds one item and 3 keys. Checking
    // after each addition keeps the sum within one repeat of the limit, so it cannot grow without
    // bound.
    out->keys += it.count;
    if (out->keys > kMaxScriptKeys) {
      *error = "the script types more than " + std::to_string(kMaxScriptKeys) +
               " keys (repeats counted)";
      return false;
    }
  }
  out->items.push_back(std::move(it));
  return true;
}

// Keys of one line (a run of key words and quoted texts) into the script.
bool ParseKeys(const std::vector<Token>& toks, size_t from, bool ahead, int line, Script* out,
               std::string* error) {
  for (size_t t = from; t < toks.size(); ++t) {
    const Token& tok = toks[t];
    std::vector<std::vector<uint8_t>> keys;
    int count = 1;
    if (tok.quoted) {
      std::string text;
      if (!ToCp437(tok.text, &text, error)) return false;
      for (char c : text) {
        auto b = static_cast<uint8_t>(c);
        // Tested after the conversion because some printable symbols have a code page 437 byte
        // below 32: "↑" becomes 24, which a program would read as Ctrl-X.
        if (b < 32) {
          *error = "control characters cannot be typed as text; use their key names";
          return false;
        }
        keys.push_back({b});
      }
    } else {
      std::string word = tok.text;
      size_t star = word.find('*');
      // A star in first place is no repeat sign, so a lone * types an asterisk. In a*2 the count
      // is cut off and the word becomes "a".
      if (star != std::string::npos && star > 0) {
        if (!Number(word.substr(star + 1), 1, 9999, &count)) {
          *error = "bad repeat count in '" + word + "'";
          return false;
        }
        word.resize(star);
      }
      std::vector<uint8_t> bytes;
      std::string single;
      // Names go first; a word that is no name must come out as one code page 437 byte above 32,
      // such as y or é.
      if (!LookUpKey(word, &bytes)) {
        std::string e;
        if (ToCp437(word, &single, &e) && single.size() == 1 &&
            static_cast<uint8_t>(single[0]) > 32) {
          bytes = {static_cast<uint8_t>(single[0])};
        } else {
          *error = "unknown key '" + word + "' (text to type goes in double quotes)";
          return false;
        }
      }
      keys.push_back(bytes);
    }
    // A quoted text becomes one item a character, with count 1; a word gives a single item that
    // carries its repeat count.
    for (auto& k : keys) {
      ScriptItem it;
      it.kind = ScriptItem::Key;
      it.bytes = std::move(k);
      it.count = count;
      it.ahead = ahead;
      it.line = line;
      if (!Add(out, std::move(it), error)) return false;
    }
  }
  return true;
}

// Command words count only unquoted and in first place; other lines are runs of keys. A blank line
// or a mere comment adds nothing and succeeds.
bool ParseLine(std::string_view lineText, int line, Script* out, std::string* error) {
  std::vector<Token> toks;
  if (!Tokenize(lineText, &toks, error)) return false;
  if (toks.empty()) return true;
  const Token& first = toks[0];
  if (!first.quoted && SameWord(first.text, "expect")) {
    ScriptItem it;
    it.line = line;
    size_t t = 1;
    it.kind = ScriptItem::ExpectText;
    if (t < toks.size() && !toks[t].quoted && SameWord(toks[t].text, "not")) {
      it.kind = ScriptItem::ExpectNot;
      ++t;
    } else if (t < toks.size() && !toks[t].quoted && SameWord(toks[t].text, "at")) {
      it.kind = ScriptItem::ExpectAt;
      if (t + 2 >= toks.size() || !Number(toks[t + 1].text, 1, kRows, &it.row) ||
          !Number(toks[t + 2].text, 1, kCols, &it.col)) {
        *error = "expect at: give a row (1 to 25) and a column (1 to 80) before the text";
        return false;
      }
      // Steps over "at", the row and the column. In 'expect at 20 5 "Save"' `t` goes from 1 to 4,
      // the place of the text.
      t += 3;
    }
    if (t + 1 != toks.size() || !toks[t].quoted) {
      *error = "expect: give one text in double quotes";
      return false;
    }
    // `shown` keeps the UTF-8 spelling, `text` the code page 437 bytes, one a screen column.
    it.shown = toks[t].text;
    if (!ToCp437(it.shown, &it.text, error)) return false;
    if (it.text.empty()) {
      *error = "expect: the text is empty";
      return false;
    }
    // Columns count from 1: "xyz" at column 79 would end at 79 + 3 - 1 = 81 and is refused; at 78
    // it just fits.
    if (it.kind == ScriptItem::ExpectAt && it.col + static_cast<int>(it.text.size()) - 1 > kCols) {
      *error = "expect at: the text runs beyond column 80";
      return false;
    }
    return Add(out, std::move(it), error);
  }
  if (!first.quoted && SameWord(first.text, "disk")) {
    ScriptItem it;
    it.kind = ScriptItem::Disk;
    it.line = line;
    // With any other number of words `d` stays empty, and the size test below then fails before
    // toks[2] is read.
    std::string d = toks.size() == 3 ? toks[1].text : std::string();
    if (d.size() == 2 && d[1] == ':') d.resize(1);
    if (d.size() != 1 || !std::isalpha(static_cast<unsigned char>(d[0])) || toks[2].quoted ||
        !Number(toks[2].text, 1, 999, &it.row)) {
      *error = "disk: give a drive letter and the number of the medium, e.g. 'disk A 2'";
      return false;
    }
    // A disk item uses the place fields for its own values: 'disk b: 2' gives `col` 1 for drive B
    // and `row` 2 for the medium.
    it.col = std::toupper(static_cast<unsigned char>(d[0])) - 'A';
    return Add(out, std::move(it), error);
  }
  if (!first.quoted && SameWord(first.text, "ahead")) {
    if (toks.size() < 2) {
      *error = "ahead: give the keys typed ahead";
      return false;
    }
    return ParseKeys(toks, 1, true, line, out, error);
  }
  return ParseKeys(toks, 0, false, line, out, error);
}

}  // namespace

// Stops at the first bad line and puts name and line number before its message. `out` then still
// holds the items read so far, so use it only after success. `error` may be null.
bool ParseScript(std::string_view text, std::string_view name, Script* out, std::string* error) {
  out->items.clear();
  out->name = std::string(name);
  out->keys = 0;
  int line = 0;
  size_t pos = 0;
  // The test includes the end of the text, so a text ending in a newline has one more, empty line,
  // which adds nothing.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    ++line;
    std::string e;
    if (!ParseLine(text.substr(pos, nl - pos), line, out, &e)) {
      if (error) *error = std::string(name) + ":" + std::to_string(line) + ": " + e;
      return false;
    }
    pos = nl + 1;
  }
  return true;
}

std::string KeyName(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return "?";
  bool ext = bytes[0] == 0 && bytes.size() == 2;
  uint8_t code = ext ? bytes[1] : bytes[0];
  // The table comes before the Ctrl letters, so 13 is reported as "Enter" and not as "Ctrl-M"; 24
  // has no entry and becomes "Ctrl-X".
  for (const Named& n : kNamed)
    if (n.extended == ext && n.code == code) return n.name;
  if (!ext && code >= 1 && code <= 26)
    return std::string("Ctrl-") + static_cast<char>('A' + code - 1);
  if (ext) {
    for (int i = 0; i < 26; ++i)
      if (kLetterScan[i] == code) return std::string("Alt-") + static_cast<char>('A' + i);
    return "scan " + std::to_string(code);
  }
  std::string s = "\"";
  AppendUtf8(s, Cp437ToUnicode(code));
  return s + "\"";
}

}  // namespace kit
