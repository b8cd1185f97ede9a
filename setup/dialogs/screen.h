// Small drawing helpers of the dialog layer, shared with the restore's boxes. Text is put
// straight into screen cells, so that control characters in names read from diskettes show as
// their glyphs instead of moving the cursor.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace zv {

// Writes `text` from absolute (col, row), nothing beyond `lastCol` or off the screen.
void PutText(int col, int row, std::string_view text, uint8_t attr, int lastCol = 80);
void PutBlanks(int col, int row, int count, uint8_t attr, int lastCol = 80);

// Moves the span [*a, *b] onto 1..n, keeping its length (one longer than n is cut), the way the
// kit places a window that sticks out; boxes drawn cell by cell are fitted first so that their
// text lands inside them.
void FitSpan(int* a, int* b, int n);

// Where a message box for `text` at (col, row) stands: normally from (col - 1, row - 1) to
// (col + L + 3, row + 1), L the text's length. A box that would reach beyond column 80 is
// shifted left until it fits; one wider than the screen spans it and holds the text in lines
// of at most 76 characters, broken at blanks.
struct MessageBox {
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  std::vector<std::string_view> lines;  // into the text
};
MessageBox MessageBoxGeometry(int col, int row, std::string_view text);

}  // namespace zv
