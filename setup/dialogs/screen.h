// Where the dialog layer's message boxes stand.
#pragma once

#include <string_view>
#include <vector>

namespace zv {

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
