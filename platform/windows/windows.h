// The program's windows on top of the text-mode kit: the six screen attributes and the
// program-wide `Ui`, opening and closing windows, the current attribute, text put straight into
// cells, and the stop when a window cannot be made. The restore's boxes and the setup program's
// dialogs both draw with these. Coordinates are absolute screen columns 1..80 and rows 1..25,
// frame included.
#pragma once

#include <cstdint>
#include <string_view>

namespace zv {

enum UiColorIndex { ColNormal = 1, ColSelect, ColValue, ColEdit, ColEditCtrl, ColMessage };

struct UiState {
  uint8_t UiColors[7] = {0, 0x07, 0x70, 0x07, 0x07, 0x70, 0x70};  // 1-based
  int TitleWindow = 0;  // handle of the title window, 0 before the first title screen
  uint8_t CurrentAttr = 0x07;
  uint8_t StartAttr = 0x07;  // the text attribute of the screen the program started on
};
extern UiState Ui;

inline constexpr uint8_t ColorScheme[7] = {0, 0x17, 0x71, 0x16, 0x70, 0x70, 0x74};
inline constexpr uint8_t MonoScheme[7] = {0, 0x07, 0x70, 0x07, 0x07, 0x70, 0x70};

void SetAttr(uint8_t attr);
int OpenWindow(int x1, int y1, int x2, int y2, bool framed, bool clear, bool save,
               uint8_t windowAttr, uint8_t frameAttr, uint8_t headerAttr, std::string_view header);
int OpenPanel(int x1, int y1, int x2, int y2, bool framed, uint8_t attr);
void CloseTopWindow();
void CloseAllWindows();
[[noreturn]] void OutOfMemory();
void BeepOnce();

// Text is put straight into screen cells, so that control characters in names read from
// diskettes show as their glyphs instead of moving the cursor.
// Writes `text` from absolute (col, row), nothing beyond `lastCol` or off the screen.
void PutText(int col, int row, std::string_view text, uint8_t attr, int lastCol = 80);
void PutBlanks(int col, int row, int count, uint8_t attr, int lastCol = 80);

// Moves the span [*a, *b] onto 1..n, keeping its length (one longer than n is cut), the way the
// kit places a window that sticks out; boxes drawn cell by cell are fitted first so that their
// text lands inside them.
void FitSpan(int* a, int* b, int n);

}  // namespace zv
