// The restore's console boxes and the Ctrl-X abort question, shared by the whole setup program.
#include "restore/alerts.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "platform/kit/kit.h"
#include "platform/windows/windows.h"

namespace zv {

namespace {

constexpr uint8_t kCtrlX = 0x18;
constexpr int kBoxSlots = 10;
constexpr std::string_view kAbortQuestion = " Do you want to abort installation [Y/N]? ";

struct AlertBox {
  int handle = 0;
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

struct AlertState {
  std::array<AlertBox, kBoxSlots + 1> slots{};  // 1-based
  int depth = 0;
};
AlertState Alerts;

// Writes into the top box at interior position (col, row), clipped to the interior.
void BoxText(int col, int row, std::string_view text, uint8_t attr) {
  int slot = Alerts.depth;
  if (slot < 1 || slot > kBoxSlots) return;
  const AlertBox& b = Alerts.slots[static_cast<size_t>(slot)];
  PutText(b.x1 + col, b.y1 + row, text, attr, b.x2 - 1);
  kit::GotoXY(col + static_cast<int>(text.size()), row);
}

// Reads one key; an extended key is taken whole, so that its scan code cannot pass for a letter.
uint8_t ReadPlainKey() {
  uint8_t key = kit::ReadKey();
  if (key == 0) {
    kit::ReadKey();
    return 0;
  }
  return key;
}

// The interior width that BoxText has from column 2 of the top box.
int BoxTextWidth() {
  int slot = Alerts.depth;
  if (slot < 1 || slot > kBoxSlots) return kit::kCols;
  const AlertBox& b = Alerts.slots[static_cast<size_t>(slot)];
  return b.x2 - b.x1 - 2;
}

}  // namespace

std::string FitPath(std::string_view text, int width) {
  std::string out(text);
  const size_t w = static_cast<size_t>(std::max(width, 0));
  if (out.size() <= w) return out;
  // The longest blank-free word with a backslash is the path.
  size_t start = 0, len = 0;
  for (size_t i = 0; i < out.size();) {
    size_t j = out.find(' ', i);
    if (j == std::string::npos) j = out.size();
    if (j - i > len && out.find('\\', i) < j) {
      start = i;
      len = j - i;
    }
    i = j + 1;
  }
  if (len == 0) return out;
  std::vector<std::string_view> parts;
  std::string_view path = std::string_view(out).substr(start, len);
  for (size_t i = 0;;) {
    size_t j = path.find('\\', i);
    parts.push_back(path.substr(i, j == std::string_view::npos ? j : j - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  const size_t n = parts.size();
  // Keep the drive and the first directory if the room allows, and the name; drop what lies
  // between from the left, as little as fits.
  for (size_t head = 2; head >= 1; --head) {
    for (size_t end = head + 1; end < n; ++end) {
      std::string p;
      for (size_t k = 0; k < head; ++k) p += std::string(parts[k]) + "\\";
      p += "...";
      for (size_t k = end; k < n; ++k) p += "\\" + std::string(parts[k]);
      if (out.size() - len + p.size() <= w) return out.substr(0, start) + p + out.substr(start + len);
    }
  }
  return out;
}

void OpenAlertBox(int x1, int y1, int x2, int y2, uint8_t attr) {
  ++Alerts.depth;
  FitSpan(&x1, &x2, kit::kCols);
  FitSpan(&y1, &y2, kit::kRows);
  int handle = OpenWindow(x1, y1, x2, y2, true, true, true, attr, attr, attr, "");
  // Deeper than the slots: the box works all the same, it is just not remembered.
  if (Alerts.depth <= kBoxSlots) {
    Alerts.slots[static_cast<size_t>(Alerts.depth)] = AlertBox{handle, x1, y1, x2, y2};
  }
  SetAttr(attr);
  kit::GotoXY(1, 1);
}

void CloseAlertBox() {
  CloseTopWindow();
  if (Alerts.depth > 0) --Alerts.depth;
}

void CloseAllBoxes() {
  while (kit::TopWindow() != 0) CloseTopWindow();
}

int BoxDepth() { return Alerts.depth; }

void Beep(int count) {
  for (int i = 0; i < count; ++i) {
    kit::Sound(1000);
    kit::Delay(20);
    kit::NoSound();
    kit::Delay(20);
  }
}

void QuitSetup() {
  SetAttr(Ui.StartAttr);
  kit::ClrScr();
  kit::Exit(0);
}

uint8_t ReadKeyOrAbort() {
  kit::FlushKeys();
  uint8_t key = kit::ReadKey();
  while (key == kCtrlX) {
    OpenAlertBox(20, 10, 65, 12, Ui.UiColors[ColNormal]);
    BoxText(1, 1, kAbortQuestion, Ui.UiColors[ColNormal]);
    uint8_t answer = 0;
    while (answer != 'Y' && answer != 'N') answer = kit::UpCase(ReadPlainKey());
    if (answer == 'Y') {
      CloseAllBoxes();
      QuitSetup();
    }
    CloseAlertBox();
    key = kit::ReadKey();
  }
  return key;
}

void PressSpace(std::string_view text) {
  OpenAlertBox(3, 3, 72, 7, Ui.UiColors[ColMessage]);
  BoxText(2, 1, FitPath(text, BoxTextWidth()), Ui.UiColors[ColMessage]);
  BoxText(2, 2, "Press SPACE to continue or [Ctrl-X] to quit", Ui.UiColors[ColMessage]);
  while (ReadKeyOrAbort() != ' ') {
  }
  CloseAlertBox();
}

void FatalError(std::string_view text) {
  OpenAlertBox(3, 3, 70, 7, Ui.UiColors[ColMessage]);
  BoxText(2, 1, FitPath(text, BoxTextWidth()), Ui.UiColors[ColMessage]);
  BoxText(2, 2, "This is a fatal error. Installation aborted.", Ui.UiColors[ColMessage]);
  ReadKeyOrAbort();
  CloseAllBoxes();
  QuitSetup();
}

}  // namespace zv
