/*
 * Tests the screen model, the window stack, console output and the code page 437 tables without a
 * terminal. The screen tests share a fixture that starts the headless back end with an empty key
 * script and fills the screen with a pattern; they then draw through the kit's public calls and
 * read single cells back. Kit state is global to the process, so the fixture's restart is what
 * keeps one test's windows and settings out of the next. The code page test needs no screen and
 * calls the conversions directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kit/internal.h"
#include "platform/kit/kit.h"
#include "tests/support/cells.h"

namespace kit {
namespace {

std::vector<Cell> Snapshot() {
  std::vector<Cell> v;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) v.push_back(GetCell(c, r));
  return v;
}

// Compares over the length of `a`, so both must be full snapshots, which have the same size.
bool Same(const std::vector<Cell>& a, const std::vector<Cell>& b) {
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].ch != b[i].ch || a[i].attr != b[i].attr) return false;
  return true;
}

class Screen : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string e;
    // Starting also resets the kit, which removes windows, shadows and the failure handler a
    // previous test left.
    ASSERT_TRUE(StartHeadless("", &e)) << e;
    // A patterned background, so that anything not put back shows.
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        PutCell(c, r, {static_cast<uint8_t>('A' + (r + c) % 26), static_cast<uint8_t>(r)});
  }
};

WindowSpec Box(int x1, int y1, int x2, int y2, std::string header = {}) {
  WindowSpec s;
  s.x1 = x1, s.y1 = y1, s.x2 = x2, s.y2 = y2;
  s.windowAttr = 0x17, s.frameAttr = 0x1F, s.headerAttr = 0x1E;
  s.header = std::move(header);
  return s;
}

TEST_F(Screen, NestedWindowsPutBackWhatTheyCovered) {
  SetShadows(true);
  auto before = Snapshot();
  int a = OpenWindow(Box(10, 5, 40, 12, " Title "));
  ASSERT_GT(a, 0);
  auto withA = Snapshot();
  // Overlaps the first window and its shadow, so closing it must bring back both, not just the
  // background.
  int b = OpenWindow(Box(30, 10, 60, 20));
  ASSERT_GT(b, a);
  EXPECT_EQ(WindowCount(), 2);
  EXPECT_EQ(TopWindow(), b);
  EXPECT_EQ(CurrentWindow(), b);
  CloseTopWindow();
  EXPECT_TRUE(Same(Snapshot(), withA));
  EXPECT_EQ(CurrentWindow(), a);
  CloseTopWindow();
  EXPECT_TRUE(Same(Snapshot(), before));
  EXPECT_EQ(WindowCount(), 0);
  EXPECT_EQ(CurrentWindow(), 0);
}

TEST_F(Screen, FrameHeaderInteriorAndShadow) {
  SetShadows(true);
  Cell under = GetCell(42, 8);
  // The space between the corners is 29 wide and the header 7, so it starts at column 11 + 11 =
  // 22.
  OpenWindow(Box(10, 5, 40, 12, " Title "));
  EXPECT_EQ(GetCell(10, 5).ch, 0xDA);
  EXPECT_EQ(GetCell(40, 5).ch, 0xBF);
  EXPECT_EQ(GetCell(10, 12).ch, 0xC0);
  EXPECT_EQ(GetCell(40, 12).ch, 0xD9);
  EXPECT_EQ(GetCell(25, 12).ch, 0xC4);
  EXPECT_EQ(GetCell(10, 8).ch, 0xB3);
  EXPECT_EQ(GetCell(10, 5).attr, 0x1F);
  // The header stands centred in the top frame line, in its own attribute.
  EXPECT_EQ(zvtest::CellText(22, 5, 7), " Title ");
  EXPECT_EQ(GetCell(22, 5).attr, 0x1E);
  EXPECT_EQ(GetCell(11, 6).ch, ' ');
  EXPECT_EQ(GetCell(11, 6).attr, 0x17);
  // Shadow: two columns right, one row below, characters kept, attribute 08.
  EXPECT_EQ(GetCell(42, 8).ch, under.ch);
  EXPECT_EQ(GetCell(42, 8).attr, 0x08);
  EXPECT_EQ(GetCell(41, 6).attr, 0x08);
  EXPECT_EQ(GetCell(12, 13).attr, 0x08);
  EXPECT_EQ(GetCell(42, 13).attr, 0x08);
  // The shadow begins two columns in from the left edge and one row below the top, so (11,13) and
  // (41,5) lie just outside it.
  EXPECT_NE(GetCell(11, 13).attr, 0x08);
  EXPECT_NE(GetCell(41, 5).attr, 0x08);
  // Text goes into the interior, relative to it, in the window's attribute.
  Write("Hi");
  EXPECT_EQ(zvtest::CellText(11, 6, 2), "Hi");
  EXPECT_EQ(GetCell(11, 6).attr, 0x17);
}

TEST_F(Screen, NoShadowWhenShadowsAreOff) {
  Cell under = GetCell(41, 6);
  OpenWindow(Box(10, 5, 40, 12));
  EXPECT_EQ(GetCell(41, 6).attr, under.attr);
}

// Each case gives the wanted corners and then the expected ones, read from where the frame's
// corner characters land. Rows 24..27 are four high and move up to 22..25; columns -2..5 are eight
// wide and become 1..8.
TEST_F(Screen, WindowsBeyondTheScreenAreShiftedOntoIt) {
  struct Case {
    int x1, y1, x2, y2, ex1, ey1, ex2, ey2;
  } cases[] = {
      {60, 5, 85, 7, 55, 5, 80, 7},    // right edge beyond column 80: shifted left
      {4, 19, 84, 21, 1, 19, 80, 21},  // wider than the screen: cut to it
      {10, 24, 20, 27, 10, 22, 20, 25},
      {-2, 1, 5, 3, 1, 1, 8, 3},
  };
  for (const Case& c : cases) {
    ASSERT_GT(OpenWindow(Box(c.x1, c.y1, c.x2, c.y2)), 0);
    EXPECT_EQ(GetCell(c.ex1, c.ey1).ch, 0xDA) << c.x1;
    EXPECT_EQ(GetCell(c.ex2, c.ey1).ch, 0xBF) << c.x1;
    EXPECT_EQ(GetCell(c.ex2, c.ey2).ch, 0xD9) << c.x1;
    CloseTopWindow();
  }
}

// The handler is a plain function pointer without an argument, so the count has to be global; the
// test sets it to 0 itself.
int failures = 0;
void CountFailure() { ++failures; }

TEST_F(Screen, BadWindowRunsTheFailureHandler) {
  failures = 0;
  SetFailureHandler(CountFailure);
  EXPECT_EQ(OpenWindow(Box(10, 5, 9, 8)), 0);
  EXPECT_EQ(OpenWindow(Box(10, 5, 11, 8)), 0);  // framed, no interior
  EXPECT_EQ(failures, 2);
  EXPECT_EQ(WindowCount(), 0);
  // The same two columns are accepted without a frame, even one row high, since every cell is then
  // interior.
  WindowSpec plain = Box(10, 5, 11, 5);
  plain.framed = false;
  EXPECT_GT(OpenWindow(plain), 0);
}

TEST_F(Screen, ConsoleWrapsAtColumn80AndScrollsAtRow25) {
  SetTextAttr(0x07);
  ClrScr();
  // 80 characters fill row 1 and wrap, and the other five leave the cursor at column 6 of row 2.
  Write(std::string(85, 'x'));
  EXPECT_EQ(WhereX(), 6);
  EXPECT_EQ(WhereY(), 2);
  EXPECT_EQ(zvtest::CellText(1, 2, 6), "xxxxx ");
  GotoXY(1, 25);
  // The line feed on row 25 scrolls everything up, so "abc" ends on row 24 and the five x's move
  // from row 2 to row 1.
  Write("abc\r\nxyz");
  EXPECT_EQ(zvtest::CellText(1, 24, 3), "abc");
  EXPECT_EQ(zvtest::CellText(1, 25, 3), "xyz");
  EXPECT_EQ(zvtest::CellText(1, 1, 6), "xxxxx ");  // scrolled up one row
  // The cursor stands at column 4 after "xyz"; two backspaces take it to column 2, where Q
  // replaces y.
  Write("\b\bQ");
  EXPECT_EQ(zvtest::CellText(1, 25, 3), "xQz");
}

TEST_F(Screen, WindowConsoleWrapsScrollsAndClears) {
  WindowSpec s = Box(10, 5, 21, 9);  // interior 10 x 3 at (11,6)
  OpenWindow(s);
  SetTextAttr(0x1A);
  Write("0123456789abcdefghij");  // fills two rows exactly, cursor to row 3
  EXPECT_EQ(WhereY(), 3);
  // "KLM" is written on the bottom row and its line end scrolls it to row 2; the line end after
  // "NOP" scrolls again, which leaves KLM on row 1, NOP on row 2 and row 3 blank.
  WriteLn("KLM");
  WriteLn("NOP");
  // Each line end at the bottom row scrolled the interior up.
  EXPECT_EQ(zvtest::CellText(11, 6, 10), "KLM       ");
  EXPECT_EQ(zvtest::CellText(11, 7, 10), "NOP       ");
  EXPECT_EQ(zvtest::CellText(11, 8, 10), "          ");
  EXPECT_EQ(GetCell(21, 6).ch, 0xB3);  // the frame is untouched
  GotoXY(2, 2);
  ClrEol();
  EXPECT_EQ(zvtest::CellText(11, 7, 10), "N         ");
  EXPECT_EQ(GetCell(12, 7).attr, 0x1A);
  // The interior is only 10 columns wide, so the cursor stays at column 2, where ClrEol left it.
  GotoXY(20, 1);  // outside: ignored
  EXPECT_EQ(WhereX(), 2);
  ClrScr();
  EXPECT_EQ(zvtest::CellText(11, 6, 10), "          ");
  EXPECT_EQ(WhereX(), 1);
}

TEST_F(Screen, EachWindowKeepsItsCursorAndAttribute) {
  int a = OpenWindow(Box(1, 1, 30, 10));
  SetTextAttr(0x1C);
  GotoXY(5, 3);
  int b = OpenWindow(Box(40, 1, 70, 10));
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(TextAttr(), 0x17);
  SetCurrentWindow(a);
  EXPECT_EQ(WhereX(), 5);
  EXPECT_EQ(WhereY(), 3);
  EXPECT_EQ(TextAttr(), 0x1C);
  Write("z");
  // Interior position (5,3) of a framed window at (1,1) is screen cell (6,4).
  EXPECT_EQ(GetCell(6, 4).ch, 'z');
  // Leaving the first window stores its cursor, now at column 6 after the "z"; that is the column
  // expected once the second window has closed.
  SetCurrentWindow(b);
  EXPECT_EQ(TopWindow(), b);
  CloseTopWindow();
  EXPECT_EQ(CurrentWindow(), a);
  EXPECT_EQ(WhereX(), 6);
}

// A console program's output goes on below what it wrote before a program of windows ran.
TEST_F(Screen, TheConsoleGoesOnWhereItWasWhenTheWindowsAreClosed) {
  SetTextAttr(0x07);
  GotoXY(7, 12);
  OpenWindow(Box(1, 1, 80, 25, " title "));
  OpenWindow(Box(10, 10, 40, 14));
  GotoXY(3, 2);
  // The whole screen's cursor was stored when the first window opened, and neither the second
  // window nor GotoXY inside it may change it.
  SetCurrentWindow(0);
  EXPECT_EQ(WhereX(), 7);
  EXPECT_EQ(WhereY(), 12);
  // Handle 0 is not on the stack, so this close makes the remaining window current; only the
  // second one returns to the whole screen.
  CloseTopWindow();
  CloseTopWindow();
  EXPECT_EQ(CurrentWindow(), 0);
  EXPECT_EQ(WhereX(), 7);
  EXPECT_EQ(WhereY(), 12);
  EXPECT_EQ(TextAttr(), 0x07);
}

TEST(Cp437, EveryGraphicHasItsUnicodeCharacter) {
  // 01h..1Fh, 7Fh and 80h..FFh as the PC screen shows them.
  const char* expected =
      "☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼"
      "⌂"
      "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»"
      "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
      "αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";
  // Bytes 20h to 7Eh are skipped, as they are plain ASCII; the rest are joined in byte order to
  // match `expected`.
  std::string got;
  for (int b = 1; b < 256; ++b)
    if (b < 32 || b >= 127) AppendUtf8(got, Cp437ToUnicode(static_cast<uint8_t>(b)));
  EXPECT_EQ(got, expected);
  // Byte 0 shows as a blank, the same character as byte 32, so it cannot be turned back; the round
  // trip below therefore starts at 1.
  EXPECT_EQ(Cp437ToUnicode(0), U' ');
  for (int b = 1; b < 256; ++b)
    EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(static_cast<uint8_t>(b))), b) << b;
  std::string out, bad;
  EXPECT_TRUE(Utf8ToCp437("↑↓ Größe", &out, &bad));
  // The literal is split before the last letter because "\xE1e" would be read as a single hex
  // escape.
  EXPECT_EQ(out,
            "\x18\x19 Gr\x94\xE1"
            "e");
  EXPECT_FALSE(Utf8ToCp437("€", &out, &bad));
  EXPECT_EQ(bad, "€");
  // A lead byte with its second byte missing must be refused, not passed through.
  EXPECT_FALSE(Utf8ToCp437("\xC3", &out, &bad));
}

TEST_F(Screen, ScreenTextIsUtf8) {
  ClrScr();
  OpenWindow(Box(1, 1, 5, 3));
  PutCell(10, 2, {0x18, 7});
  PutCell(11, 2, {0xDB, 7});
  std::string t = ScreenText();
  EXPECT_EQ(t.substr(0, t.find('\n')), "┌───┐");
  // The box ends at column 5, so four blanks come before the arrow in column 10. Blanks inside a
  // line are kept; only trailing ones go.
  EXPECT_NE(t.find("│   │    ↑█\n"), std::string::npos);
  EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 25);
}

}  // namespace
}  // namespace kit
