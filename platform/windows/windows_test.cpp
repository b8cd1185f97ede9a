// The program's windows: closing them all, the current attribute, text put into cells.
#include "platform/windows/windows.h"

#include <gtest/gtest.h>

#include "platform/kit/kit.h"
#include "tests/support/headless.h"

namespace zv {
namespace {

using zvtest::HeadlessTest;

// Runs the window functions on a headless screen and reads back cells, attributes, cursor and
// window count. The tests that draw call Start first, while FitSpan is plain arithmetic and is
// checked from a table without the fixture.
TEST_F(HeadlessTest, CloseAllWindowsRestoresScreenAndCursor) {
  Start("");
  OpenPanel(3, 3, 30, 10, true, 0x17);
  OpenPanel(10, 5, 50, 12, false, 0x70);
  kit::SetCursorShape(kit::CursorShape::Hidden);
  CloseAllWindows();
  EXPECT_EQ(kit::WindowCount(), 0);
  EXPECT_EQ(kit::GetCursorShape(), kit::CursorShape::Normal);
  EXPECT_TRUE(ScreenBlank());
}

TEST_F(HeadlessTest, SetAttrDropsBlink) {
  Start("");
  SetAttr(0xF4);
  // `Ui` keeps the full value, blink bit included; the kit gets 0xF4 & 0x7F = 0x74.
  EXPECT_EQ(Ui.CurrentAttr, 0xF4);
  EXPECT_EQ(kit::TextAttr(), 0x74);
}

TEST_F(HeadlessTest, PutTextStaysInsideItsColumnsAndTheScreen) {
  Start("");
  PutText(78, 2, "abcdef", 0x17);
  EXPECT_EQ(TextAt(78, 2, 3), "abc");
  PutText(-1, 3, "xyz", 0x17);
  EXPECT_EQ(TextAt(1, 3, 2), "z ");
  // The last column is 11, so 0x0A, due in column 12, is cut and that cell stays blank.
  PutText(10, 4, "\x07\x0D\x0A", 0x17, 11);  // control characters are glyphs, not moves
  EXPECT_EQ(TextAt(10, 4, 3), "\x07\x0D ");
  EXPECT_EQ(kit::WhereX(), 1);
  PutText(1, 26, "off", 0x17);
  // Five blanks from column 78 reach column 80 and the other two are dropped.
  PutBlanks(78, 2, 5, 0x70);
  EXPECT_EQ(TextAt(78, 2, 3), "   ");
  EXPECT_EQ(AttrAt(80, 2), 0x70);
}

TEST(FitSpan, MovesASpanOntoTheScreen) {
  struct Case {
    int a, b, n, wantA, wantB;
  } cases[] = {
      {3, 72, 80, 3, 72}, {70, 90, 80, 60, 80}, {-4, 5, 25, 1, 10}, {0, 100, 80, 1, 80},
  };
  // The span 70..90 is 21 columns long, so it moves left to 80 - 20 = 60 and ends at 80.
  for (const Case& c : cases) {
    int a = c.a, b = c.b;
    FitSpan(&a, &b, c.n);
    EXPECT_EQ(a, c.wantA) << c.a << ".." << c.b;
    EXPECT_EQ(b, c.wantB) << c.a << ".." << c.b;
  }
}

}  // namespace
}  // namespace zv
