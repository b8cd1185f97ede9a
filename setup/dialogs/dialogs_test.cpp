#include "setup/dialogs/dialogs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/kit/kit.h"
#include "tests/support/headless.h"
#include "setup/dialogs/screen.h"

namespace zv {
namespace {

using zvtest::HeadlessTest;

std::vector<std::string> Numbered(int count) {
  std::vector<std::string> items;
  for (int i = 1; i <= count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "I%02d", i);
    items.emplace_back(name);
  }
  return items;
}

// ---- Pick lists ----

class PickListTest : public HeadlessTest {
 protected:
  static constexpr int kX = 10, kY = 3, kWidth = 12;

  // Where the list stands after the keys: `top` from the item on row 1, `bar` from the row in
  // ColSelect. The marking list leaves its box open on Esc, so the last drawing can be read.
  struct View {
    int top = -1, bar = -1;
  };
  View Read(const std::vector<std::string>& items, int rows) {
    View v;
    const std::string first = TextAt(kX + 1, kY + 1, static_cast<int>(items[0].size()));
    for (size_t i = 0; i < items.size(); ++i) {
      if (TextAt(kX + 1, kY + 1, static_cast<int>(items[i].size())) == items[i]) {
        v.top = static_cast<int>(i);
        break;
      }
    }
    for (int r = 1; r <= rows; ++r) {
      if (AttrAt(kX + 1, kY + r) == Ui.UiColors[ColSelect]) v.bar = r;
    }
    return v;
  }
};

struct PickCase {
  const char* name;
  int count;
  const char* keys;
  int top, bar, beeps;
};

const PickCase kPickCases[] = {
    {"starts at the top", 23, "", 0, 1, 0},
    {"up on the first item beeps", 23, "Up", 0, 1, 1},
    {"down moves the bar", 23, "Down*3", 0, 4, 0},
    {"down on the last row scrolls", 23, "Down*12", 3, 10, 0},
    {"down on the last item beeps", 23, "Down*23", 13, 10, 1},
    {"up on row 1 scrolls", 23, "Down*12 Up*10", 2, 1, 0},
    {"page down to the last row", 23, "PgDn", 0, 10, 0},
    {"page down scrolls by 7", 23, "PgDn*2", 7, 10, 0},
    {"page down scrolls to the end", 23, "PgDn*3", 13, 10, 0},
    {"page down at the end beeps", 23, "PgDn*4", 13, 10, 1},
    {"page up to row 1", 23, "PgDn*3 PgUp", 13, 1, 0},
    {"page up scrolls by 8", 23, "PgDn*3 PgUp*2", 5, 1, 0},
    {"page up stops at the top", 23, "PgDn*3 PgUp*3", 0, 1, 0},
    {"page up at the top is silent", 23, "PgDn*3 PgUp*4", 0, 1, 0},
    {"short list: page down to its last row", 5, "PgDn", 0, 5, 0},
    {"short list: page down at the end beeps", 5, "PgDn*2", 0, 5, 1},
    {"short list: down at the end beeps", 5, "Down*5", 0, 5, 1},
    {"other keys beep", 23, "Left Tab \"5\" F7", 0, 1, 4},
};

TEST_F(PickListTest, KeySequences) {
  for (const PickCase& c : kPickCases) {
    SCOPED_TRACE(c.name);
    Start(std::string(c.keys) + "\nEsc\n");
    std::vector<std::string> items = Numbered(c.count);
    const int rows = c.count < 10 ? c.count : 10;
    EXPECT_EQ(PickList(kX, kY, c.count, kWidth, kWidth, items, false), 0);
    View v = Read(items, rows);
    EXPECT_EQ(v.top, c.top);
    EXPECT_EQ(v.bar, c.bar);
    EXPECT_EQ(kit::BeepCount(), c.beeps);
  }
}

TEST_F(PickListTest, ShowsAtMostTenRows) {
  for (int count : {5, 23}) {
    SCOPED_TRACE(count);
    Start("Esc");
    std::vector<std::string> items = Numbered(count);
    PickList(kX, kY, count, kWidth, kWidth, items, false);
    const int rows = count < 10 ? count : 10;
    // Frame from (x, y) to (x + width + 2, y + rows + 1); nothing of the list below it.
    EXPECT_TRUE(IsFrame(kX, kY));
    EXPECT_TRUE(IsFrame(kX + kWidth + 2, kY + rows + 1));
    EXPECT_FALSE(IsFrame(kX + kWidth + 2, kY + rows + 2));
    EXPECT_EQ(TextAt(kX + 1, kY + rows, 3), items[static_cast<size_t>(rows - 1)]);
    // Items are padded to the width, and the last interior column stays blank.
    EXPECT_EQ(TextAt(kX + 1, kY + 1, kWidth + 1), "I01          ");
  }
}

TEST_F(PickListTest, SingleChoiceReturnsTheItemAndCloses) {
  struct Case {
    const char* keys;
    int result;
  };
  for (Case c : {Case{"Enter", 1}, Case{"Down*2 Enter", 3}, Case{"PgDn*3 Enter", 23},
                 Case{"PgDn*3 Up Enter", 22}, Case{"Esc", 0}}) {
    SCOPED_TRACE(c.keys);
    Start(c.keys);
    std::vector<std::string> items = Numbered(23);
    EXPECT_EQ(PickList(kX, kY, 23, kWidth, kWidth, items, true), c.result);
    EXPECT_TRUE(ScreenBlank());
    EXPECT_EQ(kit::WindowCount(), 0);
  }
}

TEST_F(PickListTest, LetterSearchWrapsAndPlacesLow) {
  std::vector<std::string> items = {"ANT", "APE", "BAT"};
  for (int i = 3; i < 12; ++i) items.push_back("C" + std::to_string(i));
  items.push_back("MOLE");
  items.push_back("C13");
  items.push_back("C14");
  struct Case {
    const char* keys;
    int top, bar, beeps;
  };
  const Case cases[] = {
      {"a", 0, 2, 0},        // the next item with that letter
      {"a a", 0, 1, 0},      // wraps to the first one
      {"\"A\"", 0, 2, 0},    // capitals too
      {"b", 0, 3, 0},
      {"m", 3, 10, 0},       // as low in the window as it can stand
      {"m a", 0, 1, 0},      // from the item after the current, round the end
      {"m m", 3, 10, 0},     // the current item is tried last
      {"x", 0, 1, 1},        // no item begins with x
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    Start(std::string(c.keys) + "\nEsc\n");
    EXPECT_EQ(PickList(kX, kY, 15, kWidth, kWidth, items, false), 0);
    View v = Read(items, 10);
    EXPECT_EQ(v.top, c.top);
    EXPECT_EQ(v.bar, c.bar);
    EXPECT_EQ(kit::BeepCount(), c.beeps);
  }
}

TEST_F(PickListTest, MainMenuLetters) {
  std::vector<std::string> items = {"Directories         ", "Printer drivers     ",
                                    "Video drivers       ", "Install fonts       ",
                                    "Auto-configure      ", "Hot key             ",
                                    "Quit                "};
  Start("p Enter");
  EXPECT_EQ(PickList(5, 7, 7, 20, 20, items, true), 2);
  EXPECT_EQ(kit::BeepCount(), 0);
  Start("x Enter");
  EXPECT_EQ(PickList(5, 7, 7, 20, 20, items, true), 1);
  EXPECT_EQ(kit::BeepCount(), 1);
}

TEST_F(PickListTest, MarkingTogglesAndFlipsIntensity) {
  Start("Enter Down Esc");
  std::vector<std::string> items = {" ONE", " TWO", " SIX"};
  EXPECT_EQ(PickList(kX, kY, 3, kWidth, kWidth, items, false), 0);
  EXPECT_EQ(items[0], "*ONE");
  EXPECT_EQ(items[1], " TWO");
  // Marked and not under the bar: ColNormal with its intensity flipped.
  EXPECT_EQ(AttrAt(kX + 1, kY + 1), Ui.UiColors[ColNormal] ^ 0x08);
  EXPECT_EQ(AttrAt(kX + 1, kY + 2), Ui.UiColors[ColSelect]);
  EXPECT_EQ(AttrAt(kX + 1, kY + 3), Ui.UiColors[ColNormal]);
  EXPECT_EQ(kit::WindowCount(), 1);  // left open for the caller
  CloseTopWindow();

  Start("Enter Esc");
  EXPECT_EQ(PickList(kX, kY, 3, kWidth, kWidth, items, false), 0);
  EXPECT_EQ(items[0], " ONE");
  CloseTopWindow();
}

TEST_F(PickListTest, SplitDrawsTheValueInItsColour) {
  Start("Down Esc");
  std::vector<std::string> items = {"Port:  [LPT1]", "Mode:  [X]"};
  PickList(kX, kY, 2, 15, 7, items, false);
  // Row 1 (no bar): label in ColNormal, value and padding in ColValue.
  EXPECT_EQ(AttrAt(kX + 7, kY + 1), Ui.UiColors[ColNormal]);
  EXPECT_EQ(AttrAt(kX + 8, kY + 1), Ui.UiColors[ColValue]);
  EXPECT_EQ(AttrAt(kX + 15, kY + 1), Ui.UiColors[ColValue]);
  // Row 2 (bar): label in ColSelect, the rest in ColValue.
  EXPECT_EQ(AttrAt(kX + 7, kY + 2), Ui.UiColors[ColSelect]);
  EXPECT_EQ(AttrAt(kX + 8, kY + 2), Ui.UiColors[ColValue]);
  CloseTopWindow();

  // A split as wide as the item draws it all in the row's colour, padding included.
  Start("Esc");
  PickList(kX, kY, 2, 15, 15, items, false);
  EXPECT_TRUE(AreaHasAttr(kX + 1, kY + 1, kX + 15, kY + 1, Ui.UiColors[ColSelect]));
  EXPECT_TRUE(AreaHasAttr(kX + 1, kY + 2, kX + 15, kY + 2, Ui.UiColors[ColNormal]));
  CloseTopWindow();
}

TEST_F(PickListTest, ColourKeyStepsTheColourRedrawsAndBeeps) {
  Start("F2 Esc");
  std::vector<std::string> items = Numbered(3);
  const uint8_t before = Ui.UiColors[ColSelect];
  PickList(kX, kY, 3, kWidth, kWidth, items, false);
  EXPECT_EQ(Ui.UiColors[ColSelect], static_cast<uint8_t>(before + 1));
  EXPECT_EQ(AttrAt(kX + 1, kY + 1), static_cast<uint8_t>(before + 1));
  EXPECT_EQ(kit::BeepCount(), 1);
  CloseTopWindow();
}

TEST_F(PickListTest, EmptyListWaitsForEsc) {
  Start("Enter Down Esc");
  std::vector<std::string> none;
  EXPECT_EQ(PickList(kX, kY, 0, kWidth, kWidth, none, true), 0);
  EXPECT_EQ(kit::BeepCount(), 2);
  EXPECT_EQ(kit::WindowCount(), 0);
}

TEST_F(PickListTest, BoxOffTheScreenIsMovedOntoItWithItsItems) {
  Start("Esc");
  std::vector<std::string> items = Numbered(3);
  PickList(70, 22, 3, kWidth, kWidth, items, false);
  // 15 columns and 5 rows: from (66, 21) to (80, 25).
  EXPECT_TRUE(IsFrame(66, 21));
  EXPECT_TRUE(IsFrame(80, 25));
  EXPECT_EQ(TextAt(67, 22, 13), "I01          ");
  EXPECT_EQ(TextAt(67, 24, 3), "I03");
  CloseTopWindow();
  EXPECT_TRUE(ScreenBlank());
}

TEST_F(PickListTest, ControlCharactersInItemsDoNotMoveTheCursor) {
  Start("Esc");
  std::vector<std::string> items = {"A\rB\nC\aD"};
  PickList(kX, kY, 1, kWidth, kWidth, items, false);
  EXPECT_EQ(TextAt(kX + 1, kY + 1, 7), items[0]);
  EXPECT_EQ(kit::BeepCount(), 0);
  CloseTopWindow();
}

// ---- The key reader ----

TEST_F(HeadlessTest, GetKeyCodes) {
  struct Case {
    const char* key;
    uint8_t code;
  };
  const Case cases[] = {{"Enter", 13}, {"Esc", 27},  {"Space", 32}, {"Up", 200},
                        {"PgUp", 201}, {"Down", 208}, {"PgDn", 209}, {"Home", 199},
                        {"a", 'a'},    {"F7", 193},   {"F12", 6}};  // 128 + 134, modulo 256
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Start(c.key);
    EXPECT_EQ(GetKey(), c.code);
  }
}

TEST_F(HeadlessTest, ColourKeysStepTheirEntry) {
  Start("F1 F3 F6 F6");
  Ui.UiColors[ColValue] = 0xFF;
  const UiState before = Ui;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(GetKey(), KeyColor);
  EXPECT_EQ(Ui.UiColors[ColNormal], before.UiColors[ColNormal] + 1);
  EXPECT_EQ(Ui.UiColors[ColSelect], before.UiColors[ColSelect]);
  EXPECT_EQ(Ui.UiColors[ColValue], 0x00);  // modulo 256
  EXPECT_EQ(Ui.UiColors[ColMessage], before.UiColors[ColMessage] + 2);
  EXPECT_EQ(kit::BeepCount(), 0);
}

// ---- Message boxes ----

TEST_F(HeadlessTest, ReportErrorBoxGeometry) {
  // At the key wait the box stands on rows 19 to 21 from column 4 to 70; the text at column 6.
  Start(
      "expect at 20 6 \"Error writing configuration file --- Press a key...(^X aborts)\"\n"
      "expect at 20 4 \"│ E\"\n"
      "expect at 20 66 \"s)  │\"\n"
      "expect at 19 4 \"┌\"\n"
      "expect at 21 70 \"┘\"\n"
      "x\n");
  ShowTitle();
  ReportError("Error writing configuration file");
  EXPECT_EQ(kit::WindowCount(), 1);  // only the title is left
}

TEST_F(HeadlessTest, ShowMessageGeometryAndColour) {
  Start("");
  ShowMessage(MsgCol, MsgRow, "Disk full");
  // From (col - 1, row - 1) to (col + L + 3, row + 1); one blank before the text, two after.
  EXPECT_TRUE(IsFrame(4, 19));
  EXPECT_TRUE(IsFrame(17, 21));
  EXPECT_FALSE(IsFrame(18, 20));
  EXPECT_EQ(TextAt(5, 20, 12), " Disk full  ");
  EXPECT_TRUE(AreaHasAttr(4, 19, 17, 21, Ui.UiColors[ColMessage]));
  CloseTopWindow();
  EXPECT_TRUE(ScreenBlank());
}

// Before the first title screen (a settings file that cannot be read) boxes have their shadow
// too: the start-up switches shadows on, only the title window is made without.
TEST_F(HeadlessTest, BoxesBeforeTheTitleScreenHaveShadows) {
  Start("");
  InitDialogs();
  ShowMessage(MsgCol, MsgRow, "Disk full");
  EXPECT_EQ(AttrAt(18, 20), 0x08);  // the two columns right of the box
  EXPECT_EQ(AttrAt(6, 22), 0x08);   // the row below it
  CloseTopWindow();
}

TEST_F(HeadlessTest, LongMessagesStayOnTheScreen) {
  // 76 characters with the tail: one column too wide for its place, the box spans the screen.
  const std::string dirs = "Zelvane directory not properly set--re-install";
  const std::string text = dirs + " --- Press a key...(^X aborts)";
  ASSERT_EQ(text.size(), 76u);
  Start("");
  ShowMessage(MsgCol, MsgRow, text);
  EXPECT_TRUE(IsFrame(1, 19));
  EXPECT_TRUE(IsFrame(80, 21));
  EXPECT_EQ(TextAt(2, 20, 78), " " + text + " ");
  CloseTopWindow();

  // A box that only reaches too far right moves left, whole.
  const std::string wide(74, 'x');
  ShowMessage(MsgCol, MsgRow, wide);
  EXPECT_TRUE(IsFrame(2, 19));
  EXPECT_TRUE(IsFrame(80, 21));
  EXPECT_EQ(TextAt(3, 20, 77), " " + wide + "  ");
  CloseTopWindow();

  // Wider than the screen: the text goes on in further lines.
  const std::string word = "directory ";
  std::string longer;
  while (longer.size() < 120) longer += word;
  ShowMessage(MsgCol, MsgRow, longer);
  EXPECT_TRUE(IsFrame(1, 19));
  EXPECT_TRUE(IsFrame(80, 22));
  std::string shown = TextAt(3, 20, 76) + TextAt(3, 21, 76);
  std::string squeezed;
  for (char c : shown) {
    if (c != ' ') squeezed += c;
  }
  std::string expected;
  for (char c : longer) {
    if (c != ' ') expected += c;
  }
  EXPECT_EQ(squeezed, expected);
  CloseTopWindow();
}

TEST(MessageBoxGeometry, Placement) {
  struct Case {
    int col, row, len;
    int x1, y1, x2, y2, lines;
  };
  const Case cases[] = {
      {5, 20, 62, 4, 19, 70, 21, 1},   // "Error writing configuration file" and its tail
      {5, 20, 72, 4, 19, 80, 21, 1},   // just fits
      {5, 20, 73, 3, 19, 80, 21, 1},   // moved one column left
      {5, 20, 75, 1, 19, 80, 21, 1},   // the widest box there is
      {5, 20, 76, 1, 19, 80, 21, 1},   // a line of 76 in the full-width box
      {5, 20, 77, 1, 19, 80, 22, 2},
      {5, 24, 200, 1, 21, 80, 25, 3},  // moved up to stay on the screen
      {5, 25, 10, 4, 23, 18, 25, 1},
      {1, 20, 10, 1, 19, 15, 21, 1},   // moved right
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    const std::string text(static_cast<size_t>(c.len), 'x');
    MessageBox b = MessageBoxGeometry(c.col, c.row, text);
    EXPECT_EQ(b.x1, c.x1);
    EXPECT_EQ(b.y1, c.y1);
    EXPECT_EQ(b.x2, c.x2);
    EXPECT_EQ(b.y2, c.y2);
    EXPECT_EQ(static_cast<int>(b.lines.size()), c.lines);
  }
}

TEST(MessageBoxGeometry, LongTextBreaksAtBlanks) {
  // 9-character words: a hard cut after 76 characters would fit two lines, breaking at blanks
  // needs a third; every word stays whole.
  std::string text;
  for (int i = 0; i < 15; ++i) text += (i ? " " : "") + std::string(9, static_cast<char>('a' + i));
  MessageBox b = MessageBoxGeometry(MsgCol, MsgRow, text);
  ASSERT_EQ(b.lines.size(), 3u);
  EXPECT_EQ(b.y2, 23);
  std::string joined;
  for (std::string_view l : b.lines) {
    EXPECT_LE(l.size(), 76u);
    EXPECT_NE(l.front(), ' ');
    EXPECT_NE(l.back(), ' ');
    joined += (joined.empty() ? "" : " ") + std::string(l);
  }
  EXPECT_EQ(joined, text);
}

TEST_F(HeadlessTest, ReportErrorTakesAnExtendedKeyWhole) {
  Start("Down");
  ReportError("Disk full");
  EXPECT_FALSE(kit::KeyPressed());
  EXPECT_TRUE(ScreenBlank());
}

TEST_F(HeadlessTest, ReportErrorCtrlXAnsweredNo) {
  Start(
      "Ctrl-X\n"
      "expect at 11 21 \" Do you want to abort installation [Y/N]? \"\n"
      "n\n"
      "expect at 20 6 \"Disk full --- Press a key...(^X aborts)\"\n"
      "Space\n");
  ReportError("Disk full");
  EXPECT_TRUE(ScreenBlank());
}

using HeadlessDeathTest = HeadlessTest;

TEST_F(HeadlessDeathTest, HaltWithErrorEndsAfterOneKey) {
  EXPECT_EXIT(
      {
        Start(
            "expect at 20 6 \"Error: No printer library --- Press any key...\"\n"
            "Down\n");
        ShowTitle();
        HaltWithError("No printer library");
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(HeadlessDeathTest, HaltWithErrorIgnoresCtrlX) {
  EXPECT_EXIT(
      {
        Start("Ctrl-X");  // a question would wait for a key the script does not have
        HaltWithError("No printer library");
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(HeadlessDeathTest, WindowThatCannotBeMadeEndsTheProgram) {
  EXPECT_EXIT(
      {
        Start("\"abc\" Down\nexpect \"OUT OF MEMORY\"\nexpect \"abc\"\nEnter\n");
        InitDialogs();
        OpenPanel(40, 10, 20, 5, true, 0x07);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---- The title ----

TEST_F(HeadlessTest, TitleScreen) {
  Start("");
  OpenPanel(3, 3, 30, 10, true, 0x70);
  ShowTitle();
  EXPECT_EQ(kit::WindowCount(), 1);
  EXPECT_EQ(Ui.TitleWindow, kit::TopWindow());
  EXPECT_TRUE(IsFrame(1, 1));
  EXPECT_TRUE(IsFrame(80, 25));
  EXPECT_NE(kit::ScreenText().find(" Zelvane 3.0 Configuration Program."), std::string::npos);
  EXPECT_TRUE(AreaHasAttr(1, 1, 80, 25, Ui.UiColors[ColNormal]));
  EXPECT_EQ(kit::TextAttr(), Ui.UiColors[ColNormal]);
  EXPECT_EQ(kit::GetCursorShape(), kit::CursorShape::Normal);
  // Shadows are back on for later windows: a panel darkens the cells beside it.
  OpenPanel(10, 5, 20, 8, true, 0x70);
  EXPECT_NE(AttrAt(21, 6), Ui.UiColors[ColNormal]);
}

// ---- The hint line ----

TEST_F(HeadlessTest, HintLineInTheTitleWindow) {
  Start("");
  ShowTitle();
  const int panel = OpenPanel(10, 5, 40, 10, true, 0x70);
  SetAttr(0x70);
  MenuHint("entry");
  const std::string hint =
      "\x19\x18: Select entry. [Enter] to Edit,      [ESC] to Quit this menu";
  EXPECT_EQ(TextAt(2, 24, static_cast<int>(hint.size())), hint);
  EXPECT_EQ(AttrAt(2, 24), Ui.UiColors[ColNormal]);
  EXPECT_EQ(kit::CurrentWindow(), panel);
  EXPECT_EQ(kit::TextAttr(), 0x70);  // the dialog's own text keeps its colour
  // The next hint replaces the whole line.
  ShowHint("Short");
  EXPECT_EQ(TextAt(2, 24, 10), "Short     ");
  EXPECT_EQ(AttrAt(79, 24), Ui.UiColors[ColNormal]);
  EXPECT_TRUE(IsFrame(80, 24));
}

TEST_F(HeadlessTest, HintLineWithoutTitleWindow) {
  Start("");
  ShowHint("[Space] to Change, [Enter] to Accept");
  EXPECT_EQ(TextAt(1, 23, 36), "[Space] to Change, [Enter] to Accept");
  // Once the title is gone again, the hint falls back to the bare screen too.
  ShowTitle();
  CloseAllWindows();
  EXPECT_EQ(Ui.TitleWindow, 0);
  ShowHint("Again");
  EXPECT_EQ(TextAt(1, 23, 5), "Again");
}

// ---- Field editors ----

TEST_F(HeadlessTest, AskYesNoAcceptsOnlyYAndN) {
  Start(
      "expect at 21 6 \"Save configuration file[Y/N]\"\n"
      "expect at 20 5 \"┌\"\nexpect at 22 35 \"┘\"\n"
      "Esc Enter x n\n");
  EXPECT_FALSE(AskYesNo(5, 20, "Save configuration file"));
  EXPECT_TRUE(ScreenBlank());
  Start("y");
  EXPECT_TRUE(AskYesNo(5, 20, "Save configuration file"));
}

TEST_F(HeadlessTest, EditNumberRange) {
  struct Case {
    const char* keys;
    bool accepted;
    uint16_t value;
    int beeps;
  };
  const Case cases[] = {
      {"\"300\" Enter", true, 300, 0},
      {"\"25\" Enter", true, 25, 0},
      {"\"301\" Enter Backspace \"0\" Enter", true, 300, 1},
      {"\"24\" Enter Esc", false, 0, 1},
      {"\"AB\" Enter Esc", false, 0, 1},
      {"Esc", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    Start(std::string("Backspace*5 ") + c.keys);
    uint16_t value = 120;
    EXPECT_EQ(EditNumber(10, 10, "X magnification:", value, 25, 300), c.accepted);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(kit::BeepCount(), c.beeps);
    EXPECT_TRUE(ScreenBlank());
  }
}

TEST_F(HeadlessTest, EditNumberBox) {
  // From (col, row) to (col + 8 + length of the label, row + 2); the prompt at the interior's start.
  Start(
      "expect at 11 11 \"Size: \"\n"
      "expect at 10 10 \"┌\"\nexpect at 12 23 \"┘\"\n"
      "Enter\n");
  uint16_t value = 12;
  EXPECT_TRUE(EditNumber(10, 10, "Size:", value, 1, 99));
  EXPECT_EQ(value, 12);
}

TEST_F(HeadlessTest, EditLineAcceptsOrKeeps) {
  Start(
      "expect at 6 4 \"Directory: \"\n"
      "expect at 5 3 \"┌\"\nexpect at 7 50 \"┘\"\n"
      "End \"\\\\new\" Enter\n");
  InitDialogs();
  std::string text = "C:\\ZV";
  EXPECT_TRUE(EditLine(3, 5, "Directory:", text, 34));
  EXPECT_EQ(text, "C:\\ZV\\NEW");  // capitals, as set at start-up
  EXPECT_TRUE(ScreenBlank());

  Start("\"XYZ\" Esc");
  std::string kept = "C:\\WP51";
  EXPECT_FALSE(EditLine(3, 5, "Directory:", kept, 30));
  EXPECT_EQ(kept, "C:\\WP51");
}

TEST_F(HeadlessTest, ChooseOptionCycles) {
  const std::vector<std::string> choices = {"One", "Two", "Three"};
  struct Case {
    const char* keys;
    int result;
  };
  const Case cases[] = {{"Enter", 1},        {"Space Enter", 2}, {"Space*3 Enter", 1},
                        {"Space*2 Enter", 3}, {"Esc", 0},         {"x Down F1 Enter", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    Start(c.keys);
    EXPECT_EQ(ChooseOption(10, 10, "Count: ", 3, choices, 5), c.result);
    EXPECT_TRUE(ScreenBlank());
  }
}

TEST_F(HeadlessTest, ChooseOptionDrawsLabelAndValue) {
  Start(
      "expect at 11 11 \"Count: One\"\n"
      "Space\n"
      "expect at 11 11 \"Count: Two  \"\n"
      "expect at 12 25 \"┘\"\n"
      "Enter\n");
  std::vector<std::string> choices = {"One", "Two"};
  EXPECT_EQ(ChooseOption(10, 10, "Count: ", 2, choices, 5), 2);
}

TEST_F(HeadlessTest, ChooseMonitorRepeatsOnEsc) {
  Start(
      "expect at 23 1 \"[Space] to Change, [Enter] to Accept\"\n"
      "expect at 11 11 \"Monitor: Color\"\n"
      "Esc Space Enter\n");
  ChooseMonitor();
  for (int k = ColNormal; k <= ColMessage; ++k) EXPECT_EQ(Ui.UiColors[k], MonoScheme[k]);
  Start("Enter", false);
  ChooseMonitor();
  for (int k = ColNormal; k <= ColMessage; ++k) EXPECT_EQ(Ui.UiColors[k], ColorScheme[k]);
}

TEST(NumStr, PadsOnTheLeft) {
  EXPECT_EQ(NumStr(7, 3), "  7");
  EXPECT_EQ(NumStr(1234, 3), "1234");
  EXPECT_EQ(NumStr(0, 1), "0");
  EXPECT_EQ(NumStr(65535, 0), "65535");
}

}  // namespace
}  // namespace zv
