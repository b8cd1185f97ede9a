// Field editors: the line editor, the number editor built on it, and the one-key prompt. They
// read the keyboard directly.
#include <algorithm>
#include <cstdlib>

#include "platform/kit/internal.h"

namespace kit {
namespace {

constexpr uint8_t kCtrlP = 16, kCtrlY = 25;

// A cell at a position of the current window's interior; nothing outside it.
void PutRel(int col, int row, Cell c) {
  Rect r = CurrentInterior();
  int x = r.x1 + col - 1, y = r.y1 + row - 1;
  if (x < r.x1 || x > r.x2 || y < r.y1 || y > r.y2) return;
  PutCell(x, y, c);
}

void Refuse() {
  Sound(1000);
  Delay(20);
  NoSound();
}

// Edits `s` in the field behind the prompt until Enter (true) or Esc (false, `s` as it was).
bool Edit(int col, int row, std::string_view prompt, int width, int maxLen, const EditAttrs& attrs,
          std::string& s) {
  KitState& k = K();
  width = std::max(width, 1);
  if (maxLen < 1) maxLen = width;
  uint8_t savedAttr = k.textAttr;
  CursorShape savedShape = k.shape;
  GotoXY(col, row);
  SetTextAttr(attrs.prompt);
  Write(prompt);
  int fieldX = col + static_cast<int>(prompt.size());
  const std::string original = s;
  auto len = [&] { return static_cast<int>(s.size()); };
  int pos = std::min(len(), maxLen - 1);
  int first = 0;
  bool insert = true;
  bool accepted = false;
  // A character typed as the very first key replaces the whole text, as the editors of the
  // period did: "d:" typed over "C:\WP51" gives "d:", "q" typed over the hot key "L" gives "q".
  bool untouched = true;
  // Control characters show as their letters in the ctrl attribute.
  auto draw = [&] {
    for (int i = 0; i < width; ++i) {
      int idx = first + i;
      Cell c{' ', attrs.text};
      if (idx < len()) {
        auto ch = static_cast<uint8_t>(s[static_cast<size_t>(idx)]);
        c = ch < 32 ? Cell{static_cast<uint8_t>(ch + 64), attrs.ctrl} : Cell{ch, attrs.text};
      }
      PutRel(fieldX + i, row, c);
    }
  };
  k.shape = CursorShape::Normal;
  for (;;) {
    pos = std::clamp(pos, 0, std::min(len(), maxLen - 1));
    if (pos < first) first = pos;
    if (pos >= first + width) first = pos - width + 1;
    draw();
    GotoXY(fieldX + pos - first, row);
    uint8_t key = ReadKey();
    const bool fresh = untouched;
    untouched = false;
    if (key == 13) {
      accepted = true;
      break;
    }
    if (key == 27) {
      s = original;
      first = 0;
      draw();
      break;
    }
    if (key == 0) {
      switch (ReadKey()) {
        case 75: --pos; break;             // Left
        case 77: ++pos; break;             // Right
        case 71: pos = 0; break;           // Home
        case 79: pos = len(); break;       // End
        case 82: insert = !insert; break;  // Ins
        case 83:                           // Del
          if (pos < len()) s.erase(static_cast<size_t>(pos), 1);
          break;
        default: break;
      }
      continue;
    }
    if (key == 8) {
      if (pos > 0) s.erase(static_cast<size_t>(--pos), 1);
      continue;
    }
    if (key == kCtrlY) {
      s.clear();
      pos = 0;
      continue;
    }
    if (key == kCtrlP) {  // the next key goes in as it is, control characters included
      key = ReadKey();
      if (key == 0) {
        ReadKey();
        continue;
      }
    } else if (key < 32) {
      continue;
    } else if (k.forceUpper) {
      key = UpCase(key);
    }
    auto c = static_cast<char>(key);
    if (fresh) {
      s.clear();
      pos = first = 0;
    }
    if (!insert && pos < len()) {
      s[static_cast<size_t>(pos++)] = c;
    } else if (len() < maxLen) {
      s.insert(static_cast<size_t>(pos++), 1, c);
    } else {
      Refuse();
    }
  }
  k.shape = savedShape;
  k.textAttr = savedAttr;
  return accepted;
}

bool ParseNumber(const std::string& s, long* v) {
  size_t a = s.find_first_not_of(' ');
  size_t b = s.find_last_not_of(' ');
  if (a == std::string::npos) return false;
  std::string t = s.substr(a, b - a + 1);
  size_t i = t[0] == '-' ? 1 : 0;
  if (i == t.size() || t.size() - i > 9) return false;
  for (size_t j = i; j < t.size(); ++j)
    if (t[j] < '0' || t[j] > '9') return false;
  *v = std::strtol(t.c_str(), nullptr, 10);
  return true;
}

}  // namespace

void SetForceUpper(bool on) { K().forceUpper = on; }

bool ReadLine(int col, int row, std::string_view prompt, int width, int maxLen,
              const EditAttrs& attrs, std::string* text) {
  std::string s = *text;
  if (!Edit(col, row, prompt, width, maxLen, attrs, s)) return false;
  *text = s;
  return true;
}

bool ReadNumber(int col, int row, std::string_view prompt, int width, long low, long high,
                const EditAttrs& attrs, long* value) {
  std::string s = std::to_string(*value);
  for (;;) {
    if (!Edit(col, row, prompt, width, width, attrs, s)) return false;
    long v = 0;
    if (ParseNumber(s, &v) && v >= low && v <= high) {
      *value = v;
      return true;
    }
    Refuse();
  }
}

char ReadChar(int col, int row, std::string_view prompt, uint8_t attr, std::string_view allowed) {
  KitState& k = K();
  uint8_t savedAttr = k.textAttr;
  CursorShape savedShape = k.shape;
  GotoXY(col, row);
  SetTextAttr(attr);
  Write(prompt);
  k.shape = CursorShape::Normal;
  uint8_t got = 0;
  for (;;) {
    uint8_t key = ReadKey();
    if (key == 0) {
      ReadKey();
      continue;
    }
    got = UpCase(key);
    bool ok = allowed.empty();
    for (char a : allowed)
      if (UpCase(static_cast<uint8_t>(a)) == got) ok = true;
    if (ok) break;
  }
  // Shown in place: written as text it could wrap and scroll a box that is just wide enough.
  PutRel(WhereX(), WhereY(), {got, attr});
  k.shape = savedShape;
  k.textAttr = savedAttr;
  return static_cast<char>(got);
}

}  // namespace kit
