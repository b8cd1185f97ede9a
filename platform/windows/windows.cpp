// The program's windows on top of the text-mode kit.
#include "platform/windows/windows.h"

#include <algorithm>
#include <string>

#include "platform/kit/kit.h"

namespace zv {

// Passes window requests on to the text-mode kit and writes text straight into screen cells, with
// `Ui` holding the colours, title handle and current attribute that the program shares. OpenPanel
// fills in the defaults for OpenWindow, which goes to OutOfMemory on a zero handle, so callers
// need not test what they get back. CloseAllWindows works through CloseTopWindow, so that
// `Ui.TitleWindow` is zeroed before its window goes. PutBlanks leaves its clipping to PutText.
UiState Ui;

void PutText(int col, int row, std::string_view text, uint8_t attr, int lastCol) {
  if (row < 1 || row > kit::kRows) return;
  lastCol = std::min(lastCol, kit::kCols);
  for (size_t i = 0; i < text.size(); ++i) {
    int c = col + static_cast<int>(i);
    if (c > lastCol) break;
    // Text left of the screen is dropped, not shifted: "xyz" from column -1 loses x and y and puts
    // z in column 1.
    if (c < 1) continue;
    kit::PutCell(c, row, kit::Cell{static_cast<uint8_t>(text[i]), attr});
  }
}

void FitSpan(int* a, int* b, int n) {
  // The length is taken before *a moves, because *b is rebuilt from it. For 0..100 with n = 80 it
  // is cut to 80; *a becomes -20, is raised to 1, and *b ends at 80.
  const int len = std::min(*b - *a + 1, n);
  if (*b > n) *a = n - (*b - *a);
  if (*a < 1) *a = 1;
  *b = *a + len - 1;
}

void PutBlanks(int col, int row, int count, uint8_t attr, int lastCol) {
  // A negative count becomes 0 here; cast to size_t unchecked it would ask for a huge string.
  PutText(col, row, std::string(static_cast<size_t>(std::max(count, 0)), ' '), attr, lastCol);
}

void SetAttr(uint8_t attr) {
  Ui.CurrentAttr = attr;
  // Foreground and background only: the blink bit does not survive the hand-over.
  kit::SetTextAttr(static_cast<uint8_t>(attr & 0x7F));
}

int OpenWindow(int x1, int y1, int x2, int y2, bool framed, bool clear, bool save,
               uint8_t windowAttr, uint8_t frameAttr, uint8_t headerAttr, std::string_view header) {
  kit::WindowSpec window;
  window.x1 = x1;
  window.y1 = y1;
  window.x2 = x2;
  window.y2 = y2;
  window.framed = framed;
  window.clear = clear;
  window.save = save;
  window.windowAttr = windowAttr;
  window.frameAttr = frameAttr;
  window.headerAttr = headerAttr;
  window.header = std::string(header);
  int handle = kit::OpenWindow(window);
  if (handle == 0) OutOfMemory();
  return handle;
}

int OpenPanel(int x1, int y1, int x2, int y2, bool framed, uint8_t attr) {
  return OpenWindow(x1, y1, x2, y2, framed, true, true, attr, attr, attr, "");
}

void CloseTopWindow() {
  int top = kit::TopWindow();
  if (top == 0) return;
  if (top == Ui.TitleWindow) Ui.TitleWindow = 0;  // the hint line falls back to the bare screen
  kit::CloseTopWindow();
}

void CloseAllWindows() {
  while (kit::TopWindow() != 0) CloseTopWindow();
  kit::SetCursorShape(kit::CursorShape::Normal);
}

void OutOfMemory() {
  kit::WriteLn("OUT OF MEMORY");
  // A line read from the keyboard: what is typed shows until Enter ends it.
  constexpr uint8_t kEnter = 13;
  for (uint8_t key = kit::ReadKey(); key != kEnter; key = kit::ReadKey()) {
    // An extended key comes as 0 and then a scan code. The second read swallows the code, so it is
    // neither echoed nor mistaken for Enter.
    if (key == 0) {
      kit::ReadKey();
    } else if (key >= ' ' || key == '\b') {
      kit::Write(std::string(1, static_cast<char>(key)));
    }
  }
  kit::Exit(0);
}

void BeepOnce() {
  kit::Sound(1000);
  kit::Delay(20);
  kit::NoSound();
}

}  // namespace zv
