// Reading the screen in tests: the characters of a run of cells.
#pragma once

#include <string>

#include "platform/kit/kit.h"

namespace zvtest {

// The characters of `n` cells from (col, row), absolute.
inline std::string CellText(int col, int row, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>(kit::GetCell(col + i, row).ch);
  return s;
}

}  // namespace zvtest
