// The restore's console boxes and the Ctrl-X abort question, shared by the whole setup program.
#include "restore/alerts.h"

#include <array>

#include "platform/kit/kit.h"
#include "setup/dialogs/dialogs.h"
#include "setup/dialogs/screen.h"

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

}  // namespace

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
  BoxText(2, 1, text, Ui.UiColors[ColMessage]);
  BoxText(2, 2, "Press SPACE to continue or [Ctrl-X] to quit", Ui.UiColors[ColMessage]);
  while (ReadKeyOrAbort() != ' ') {
  }
  CloseAlertBox();
}

void FatalError(std::string_view text) {
  OpenAlertBox(3, 3, 70, 7, Ui.UiColors[ColMessage]);
  BoxText(2, 1, text, Ui.UiColors[ColMessage]);
  BoxText(2, 2, "This is a fatal error. Installation aborted.", Ui.UiColors[ColMessage]);
  ReadKeyOrAbort();
  CloseAllBoxes();
  QuitSetup();
}

}  // namespace zv
