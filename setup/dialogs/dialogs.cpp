// The setup program's dialog elements on top of the program's windows.
#include "setup/dialogs/dialogs.h"

#include <algorithm>
#include <string>

#include "platform/kit/kit.h"
#include "restore/alerts.h"
#include "setup/dialogs/screen.h"

namespace zv {

namespace {

// Opens framed panels and runs their key loops: a dialog draws itself, reads keys until one ends
// it and hands back a result. Colours come from Ui.UiColors at the time of drawing, and GetKey may
// change that table, so the list and toggle loops redraw after each key. CloseTopWindow takes away
// whatever is topmost, so a dialog must still be on top when it closes. ShowMessage and a marking
// PickList leave their box open for the caller to close. ShowTitle sets Ui.TitleWindow, which
// decides where ShowHint writes.
constexpr int kPickRows = 10;      // visible rows of a pick list at most
constexpr int kHintRow = 23;       // of the title window's interior
constexpr int kNumberField = 5;    // digits of the number editor
constexpr int kChoiceLen = 20;     // capacity of a toggle field's choice

uint8_t Col(int index) { return Ui.UiColors[index]; }

kit::EditAttrs EditorColours() {
  kit::EditAttrs a;
  a.prompt = Col(ColNormal);
  a.text = Col(ColEdit);
  a.ctrl = Col(ColEditCtrl);
  return a;
}

// Signed, so that a difference such as width - Len(digits) can go below zero instead of wrapping.
int Len(std::string_view s) { return static_cast<int>(s.size()); }

}  // namespace

// ---- Messages ----

namespace {

// Breaks `text` into lines of at most `n` characters, at a blank where one is near.
std::vector<std::string_view> BreakLines(std::string_view text, int n) {
  std::vector<std::string_view> out;
  // At least 1: with a limit of 0 the loop could cut off nothing and never end.
  const size_t limit = static_cast<size_t>(std::max(n, 1));
  while (text.size() > limit) {
    // The search includes the character just past the line, so a word that exactly fills the line
    // stays whole. A blank in the first half is refused, as it would leave a very short line: with
    // a limit of 76 the cut must be at 38 or later.
    size_t cut = text.rfind(' ', limit);
    const bool atBlank = cut != std::string_view::npos && cut >= limit / 2;
    if (!atBlank) cut = limit;
    out.push_back(text.substr(0, cut));
    // The blank at a break is dropped; a hard cut inside a word drops nothing.
    text.remove_prefix(atBlank ? cut + 1 : cut);
  }
  out.push_back(text);
  return out;
}

}  // namespace

// The lines are views into `text`, so the text must outlive the returned box.
MessageBox MessageBoxGeometry(int col, int row, std::string_view text) {
  MessageBox b;
  const int len = Len(text);
  b.lines = {text};
  b.x1 = col - 1;
  // Frame, one blank, text, two blanks and frame take len + 5 columns: 62 characters at column 5
  // give columns 4 to 70.
  b.x2 = col + len + 3;
  b.y1 = row - 1;
  b.y2 = row + 1;
  const int width = len + 5;
  if (b.x2 > kit::kCols) {
    if (width <= kit::kCols) {
      // Too far right: shift the whole box left so that all of it shows.
      b.x1 = kit::kCols - width + 1;
      b.x2 = kit::kCols;
    } else {
      // Wider than the screen: the full-width box, one blank either side, the text in lines.
      b.x1 = 1;
      b.x2 = kit::kCols;
      // Frames and blanks take 4 of the 80 columns, leaving 76 for text. 77 characters make two
      // lines, so a box starting on row 19 ends on row 22.
      b.lines = BreakLines(text, kit::kCols - 4);
      b.y2 = b.y1 + static_cast<int>(b.lines.size()) + 1;
    }
  }
  // Also handles the left and lower edges: 10 characters at column 1 give 0 to 14, which moves to
  // 1 to 15.
  FitSpan(&b.x1, &b.x2, kit::kCols);
  FitSpan(&b.y1, &b.y2, kit::kRows);
  return b;
}

void ShowMessage(int col, int row, std::string_view text) {
  MessageBox b = MessageBoxGeometry(col, row, text);
  OpenPanel(b.x1, b.y1, b.x2, b.y2, true, Col(ColMessage));
  SetAttr(Col(ColMessage));
  int r = b.y1 + 1;
  for (std::string_view line : b.lines) {
    if (r >= b.y2) break;  // more lines than the screen has rows
    PutText(b.x1 + 2, r++, line, Col(ColMessage), b.x2 - 1);
  }
}

void ReportError(std::string_view text) {
  ShowMessage(MsgCol, MsgRow, std::string(text) + " --- Press a key...(^X aborts)");
  uint8_t key = ReadKeyOrAbort();
  // Take an extended key's scan code too, so that it does not reach the next dialog as a letter.
  if (key == 0 && kit::KeyPressed()) kit::ReadKey();
  CloseTopWindow();
}

void HaltWithError(std::string_view text) {
  ShowMessage(MsgCol, MsgRow, "Error: " + std::string(text) + " --- Press any key...");
  // Read directly and not through ReadKeyOrAbort, so ^X raises no question here: the program ends
  // after any key.
  kit::ReadKey();
  CloseTopWindow();
  CloseAllWindows();
  kit::Exit(0);
}

void InitDialogs() {
  // Takes the attribute in force at this moment, so the call must come before anything sets a
  // dialog colour.
  Ui.StartAttr = kit::TextAttr();
  kit::SetFailureHandler(&OutOfMemory);
  kit::SetExplode(true);
  kit::SetShadows(true);  // every window but the title window has one, from the start on
  kit::SetForceUpper(true);
}

void ShowTitle() {
  CloseAllWindows();
  kit::SetShadows(false);
  const uint8_t a = Col(ColNormal);
  Ui.TitleWindow = OpenWindow(1, 1, kit::kCols, kit::kRows, true, true, true, a, a, a,
                              " Zelvane 3.0 Configuration Program.");
  SetAttr(a);
  kit::ClrScr();
  kit::SetShadows(true);
}

// ---- Menus, pick lists and field editors ----

uint8_t GetKey() {
  uint8_t key = kit::ReadKey();
  if (key != 0) return key;
  // An extended key arrives as 0 and then a scan code, returned here plus 128: Up is 72, so 200.
  // The sum wraps at 256, which turns F12 (134) into 6.
  key = static_cast<uint8_t>(128 + kit::ReadKey());
  if (key >= 187 && key <= 192) {  // F1 .. F6 step one colour each
    // F1 (187) gives entry 1 and F6 (192) entry 6; entry 0 is out of reach. A colour of 255 steps
    // round to 0.
    int k = key - 186;
    Ui.UiColors[k] = static_cast<uint8_t>(Ui.UiColors[k] + 1);
    return KeyColor;
  }
  return key;
}

void ShowHint(std::string_view text) {
  // The title window covers the whole screen: its interior starts at column 2, row 2. Without
  // one, the hint goes to the bare screen.
  const bool titled = Ui.TitleWindow != 0;
  // Kept so that a hint can be shown while a dialog is open: restoring the window also gives the
  // dialog its own text colour back.
  const int previous = kit::CurrentWindow();
  kit::SetCurrentWindow(Ui.TitleWindow);
  SetAttr(Col(ColNormal));
  const int firstCol = titled ? 2 : 1;
  const int lastCol = titled ? kit::kCols - 1 : kit::kCols;
  // Interior row 23 is screen row 24, below the title's frame row. Stopping at column 79 keeps its
  // right frame intact.
  const int row = titled ? kHintRow + 1 : kHintRow;
  // Clears the whole line first, so that a short hint leaves no tail of a longer one.
  PutBlanks(firstCol, row, lastCol - firstCol + 1, Col(ColNormal), lastCol);
  PutText(firstCol, row, text, Col(ColNormal), lastCol);
  kit::SetCurrentWindow(previous);
}

void MenuHint(std::string_view noun) {
  std::string hint = "\x19\x18: Select ";
  hint += noun;
  hint += ". [Enter] to Edit";
  hint += ",      [ESC] to Quit this menu";
  ShowHint(hint);
}

namespace {

// `top` counts items from 0 and `bar` counts rows from 1, so top + bar is the current item counted
// from 1: top 3 and bar 10 mean item 13. The key handling keeps bar within 1..rows and, unless the
// list is empty, top + rows within count.
struct PickState {
  int top = 0;
  int bar = 1;
  int rows = 1;
  int count = 0;
};

void DrawPickList(int x, int y, int lastCol, const PickState& s, int width, int split,
                  const std::vector<std::string>& items, bool single) {
  const int col = x + 1;
  for (int r = 1; r <= s.rows; ++r) {
    const int index = s.top + r - 1;
    std::string_view item;
    // An empty list still has one row, which must not index `items`.
    if (index < s.count) item = items[static_cast<size_t>(index)];
    if (Len(item) > width) item = item.substr(0, static_cast<size_t>(width));
    uint8_t attr = Col(ColNormal);
    if (r == s.bar) {
      attr = Col(ColSelect);
    } else if (!single && !item.empty() && item.front() == '*') {
      // Flips the intensity bit of a marked row. Under the bar ColSelect wins, so there only the
      // "*" shows the mark.
      attr = static_cast<uint8_t>(attr ^ 0x08);
    }
    const int head = std::min(split, Len(item));
    PutText(col, y + r, item.substr(0, static_cast<size_t>(head)), attr, lastCol);
    // Padding takes the colour of the last piece drawn. With split 7 and width 15, "Mode:  [X]"
    // has its last 3 characters and 5 blanks in ColValue.
    uint8_t last = attr;
    if (head < Len(item)) {
      last = Col(ColValue);
      PutText(col + head, y + r, item.substr(static_cast<size_t>(head)), last, lastCol);
    }
    PutBlanks(col + Len(item), y + r, width - Len(item), last, lastCol);
  }
}

// Makes item `index` (from 0) current, as low in the window as it can stand.
void PlaceItem(PickState& s, int index) {
  s.bar = 1;
  s.top = index;
  // Each step keeps top + bar at index + 1. For index 12 and ten rows it ends with top 3 and bar
  // 10.
  while (s.top > 0 && s.bar < s.rows) {
    ++s.bar;
    --s.top;
  }
}

}  // namespace

int PickList(int x, int y, int count, int width, int split, std::vector<std::string>& items,
             bool single) {
  PickState s;
  s.count = std::clamp(count, 0, static_cast<int>(items.size()));
  // An empty list still shows one blank row, so that Esc behaves as for any list.
  s.rows = std::max(1, std::min(s.count, kPickRows));
  width = std::max(width, 0);
  split = std::clamp(split, 0, width);
  int x2 = x + width + 2, y2 = y + s.rows + 1;
  // Moves x itself along with the box, so the items drawn from it follow: a 15-column box asked
  // for at 70 starts at 66.
  FitSpan(&x, &x2, kit::kCols);
  FitSpan(&y, &y2, kit::kRows);
  OpenPanel(x, y, x2, y2, true, Col(ColNormal));
  kit::SetCursorShape(kit::CursorShape::Hidden);
  for (;;) {
    // The interior's last column stays blank.
    DrawPickList(x, y, std::min(x + width, x2 - 1), s, width, split, items, single);
    const uint8_t key = kit::UpCase(GetKey());
    const int current = s.top + s.bar;  // from 1
    if (key == KeyUp) {
      if (s.bar > 1) {
        --s.bar;
      } else if (s.top > 0) {
        --s.top;
      } else {
        BeepOnce();
      }
    } else if (key == KeyDown) {
      if (s.bar < s.rows) {
        ++s.bar;
      } else if (s.top + s.rows < s.count) {
        ++s.top;
      } else {
        BeepOnce();
      }
    } else if (key == KeyPgUp) {
      if (s.bar > 1) {
        s.bar = 1;
      } else {
        // Stops at the first item without a beep: from top 13 the steps are 5, then 0.
        s.top = std::max(0, s.top - 8);
      }
    } else if (key == KeyPgDn) {
      // The first press only takes the bar to the last row; later ones scroll by 7 while more than
      // 7 items remain below, then straight to the end. With 23 items and ten rows, top goes 0, 7,
      // 13, and the next press beeps.
      if (s.bar < s.rows) {
        s.bar = s.rows;
      } else if (s.top + s.rows < s.count - 7) {
        s.top += 7;
      } else if (s.top + s.rows < s.count) {
        s.top = s.count - s.rows;
      } else {
        BeepOnce();
      }
    } else if (key == KeyEnter) {
      if (s.count == 0) {
        BeepOnce();
      } else if (single) {
        CloseTopWindow();
        return current;
      } else {
        std::string& item = items[static_cast<size_t>(current - 1)];
        if (item.empty()) {
          item = "*";
        } else {
          // Overwrites the first character in the caller's own vector, so items of a marking list
          // need a spare leading column. This is also how the marks get back to the caller, since
          // such a list returns only 0.
          item[0] = item[0] == '*' ? ' ' : '*';
        }
      }
    } else if (key == KeyEsc) {
      if (single) CloseTopWindow();
      return 0;
    } else if (key >= 'A' && key <= 'Z') {
      bool found = false;
      // Starts after the current item and wraps, trying the current one last. With no items the
      // body never runs, so the modulo never divides by zero.
      for (int i = 1; i <= s.count; ++i) {
        const int index = (current - 1 + i) % s.count;
        const std::string& item = items[static_cast<size_t>(index)];
        if (!item.empty() && kit::UpCase(static_cast<uint8_t>(item.front())) == key) {
          PlaceItem(s, index);
          found = true;
          break;
        }
      }
      if (!found) BeepOnce();
    } else {
      BeepOnce();
    }
  }
}

bool EditLine(int col, int row, std::string_view label, std::string& text, int width) {
  OpenPanel(col, row, col + width + 3 + Len(label), row + 2, true, Col(ColNormal));
  // Edits a copy, so that Esc leaves the caller's text as it was.
  std::string edited = text;
  const bool ok = kit::ReadLine(1, 1, std::string(label) + " ", width, width, EditorColours(),
                                &edited);
  CloseTopWindow();
  if (ok) text = edited;
  return ok;
}

bool EditNumber(int col, int row, std::string_view label, uint16_t& value, uint16_t low,
                uint16_t high) {
  // The 8 is kNumberField plus 3 for the frame and the blank after the label; it must grow with
  // that constant.
  OpenPanel(col, row, col + 8 + Len(label), row + 2, true, Col(ColNormal));
  long number = value;
  const bool ok = kit::ReadNumber(1, 1, std::string(label) + " ", kNumberField, low, high,
                                  EditorColours(), &number);
  CloseTopWindow();
  // The cast loses nothing, because an accepted number lies between two 16-bit limits.
  value = ok ? static_cast<uint16_t>(number) : 0;
  return ok;
}

bool AskYesNo(int col, int row, std::string_view question) {
  const std::string prompt = std::string(question) + "[Y/N]";
  OpenPanel(col, row, col + Len(prompt) + 2, row + 2, true, Col(ColNormal));
  // Takes nothing but Y or N in either case; Esc does not leave the question.
  const char answer = kit::ReadChar(1, 1, prompt, Col(ColNormal), "YN");
  CloseTopWindow();
  return answer == 'Y';
}

int ChooseOption(int col, int row, std::string_view label, int count,
                 const std::vector<std::string>& choices, int width) {
  int x2 = col + 3 + width + Len(label), y2 = row + 2;
  FitSpan(&col, &x2, kit::kCols);
  FitSpan(&row, &y2, kit::kRows);
  OpenPanel(col, row, x2, y2, true, Col(ColNormal));
  SetAttr(Col(ColNormal));
  PutText(col + 1, row + 1, label, Col(ColNormal), x2 - 1);
  count = std::clamp(count, 0, static_cast<int>(choices.size()));
  // Starts at the first choice whatever the present setting is, so Enter alone returns 1.
  int shown = 1;
  const int valueCol = col + 1 + Len(label);
  for (;;) {
    std::string_view choice;
    if (count > 0) choice = choices[static_cast<size_t>(shown - 1)];
    if (Len(choice) > kChoiceLen) choice = choice.substr(0, kChoiceLen);
    SetAttr(Col(ColValue));
    PutBlanks(valueCol, row + 1, x2 - valueCol, Col(ColValue), x2 - 1);
    PutText(valueCol, row + 1, choice, Col(ColValue), x2 - 1);
    const uint8_t key = GetKey();
    if (key == KeySpace && count > 0) {
      // Steps round from 1: with three choices 1, 2, 3, then 1 again. The count test above also
      // guards the modulo. Keys not handled here just cause a redraw, without a beep.
      shown = shown % count + 1;
    } else if (key == KeyEsc) {
      CloseTopWindow();
      return 0;
    } else if (key == KeyEnter) {
      CloseTopWindow();
      return count > 0 ? shown : 0;
    }
  }
}

void ChooseMonitor() {
  ShowHint("[Space] to Change, [Enter] to Accept");
  const std::vector<std::string> choices = {"Color", "Black & White"};
  int choice = 0;
  while (choice == 0) choice = ChooseOption(10, 10, "Monitor: ", 2, choices, 13);
  const uint8_t* scheme = choice == 1 ? ColorScheme : MonoScheme;
  // Replaces these entries as a whole, including any steps made with F1 to F6.
  for (int k = ColNormal; k <= ColMessage; ++k) Ui.UiColors[k] = scheme[k];
}

std::string NumStr(uint16_t value, int width) {
  std::string digits = std::to_string(value);
  // Pads but never cuts: 7 at width 3 becomes "  7", while 1234 keeps its four digits.
  if (Len(digits) < width) digits.insert(0, static_cast<size_t>(width - Len(digits)), ' ');
  return digits;
}

}  // namespace zv
