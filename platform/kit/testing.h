// Helpers of the kit's tests.
#pragma once

#include <string>

#include "platform/kit/kit.h"

namespace kit {

// The characters of `n` cells from (col, row), absolute.
inline std::string CellText(int col, int row, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>(GetCell(col + i, row).ch);
  return s;
}

}  // namespace kit
