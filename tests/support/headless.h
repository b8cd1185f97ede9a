// A headless screen per test, the program's colours as at start-up, and readers of its cells.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/kit/kit.h"
#include "platform/windows/windows.h"
#include "tests/support/cells.h"

namespace zvtest {

class HeadlessTest : public ::testing::Test {
 protected:
  // A fresh headless screen fed by `script` (key script text), and the program's colours as at
  // start-up. Colour schemes differ in every entry, so a wrong attribute shows.
  void Start(std::string_view script, bool colour = true) {
    std::string error;
    ASSERT_TRUE(kit::StartHeadless(script, &error)) << error;
    zv::Ui = zv::UiState{};
    if (colour) {
      for (int k = zv::ColNormal; k <= zv::ColMessage; ++k) zv::Ui.UiColors[k] = zv::ColorScheme[k];
    }
  }

  // Code page 437 text of `len` cells from absolute (col, row).
  static std::string TextAt(int col, int row, int len) { return CellText(col, row, len); }
  static uint8_t AttrAt(int col, int row) { return kit::GetCell(col, row).attr; }
  // True when every cell of the rectangle has attribute `attr`.
  static bool AreaHasAttr(int x1, int y1, int x2, int y2, uint8_t attr) {
    for (int r = y1; r <= y2; ++r)
      for (int c = x1; c <= x2; ++c)
        if (AttrAt(c, r) != attr) return false;
    return true;
  }
  // True when the cell is part of a frame (neither blank nor text).
  static bool IsFrame(int col, int row) {
    const uint8_t ch = kit::GetCell(col, row).ch;
    return ch >= 0xB3 && ch <= 0xDA;
  }
  static bool ScreenBlank() {
    for (int r = 1; r <= kit::kRows; ++r)
      for (int c = 1; c <= kit::kCols; ++c) {
        kit::Cell cell = kit::GetCell(c, r);
        if (cell.ch != ' ' || cell.attr != 0x07) return false;
      }
    return true;
  }
};

}  // namespace zvtest
