/*
 * Drives the field editors with scripted keys and checks what they return, what they leave on the
 * in-memory screen and how often they beep. Each test starts a headless run first, since that
 * supplies both the blank screen and the keys, then makes the editor call and looks at the
 * results. A script has to hold enough keys to finish its editor: one that waits past the last key
 * ends the whole process, not just the test.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/kit/kit.h"
#include "tests/support/cells.h"

namespace kit {
namespace {

// Prompt, text and control-character attributes; all three differ so that a cell's attribute tells
// which part drew it.
const EditAttrs kAttrs{0x07, 0x70, 0x4F};

// `name` becomes the test's suffix, so it must be unique and alphanumeric. `keys` is a key script,
// and `result` equals `initial` when Esc ends the edit.
struct LineCase {
  const char* name;
  const char* initial;
  const char* keys;
  bool upper;
  int width, maxLen;
  bool accepted;
  const char* result;
  int beeps;
};

class LineEditor : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineEditor, Keys) {
  const LineCase& c = GetParam();
  std::string e;
  ASSERT_TRUE(StartHeadless(c.keys, &e)) << e;
  SetForceUpper(c.upper);
  std::string text = c.initial;
  EXPECT_EQ(ReadLine(1, 1, "Path: ", c.width, c.maxLen, kAttrs, &text), c.accepted);
  EXPECT_EQ(text, c.result);
  EXPECT_EQ(BeepCount(), c.beeps);
}

// The first key matters: "d" typed at once replaces "abc", but after End it is appended. In the
// one-character field the replacement also empties the text first, so "q" fits without a beep.
// Ctrl-P lets Ctrl-A in literally, while the Ctrl-B after it is dropped.
INSTANTIATE_TEST_SUITE_P(
    Kit, LineEditor,
    ::testing::Values(
        LineCase{"FirstCharacterReplaces", "abc", "\"d\" Enter", false, 10, 10, true, "d", 0},
        LineCase{"FirstCharacterReplacesAFullField", "L", "\"q\" Enter", true, 1, 1, true, "Q", 0},
        LineCase{"Append", "abc", "End \"d\" Enter", false, 10, 10, true, "abcd", 0},
        LineCase{"InsertAtHome", "abc", "Home \"x\" Enter", false, 10, 10, true, "xabc", 0},
        LineCase{"Overwrite", "abc", "Ins Home \"xy\" Enter", false, 10, 10, true, "xyc", 0},
        LineCase{"OverwriteAppendsAtEnd", "ab", "Ins \"cd\" Enter", false, 10, 10, true, "abcd", 0},
        LineCase{"Backspace", "abc", "Backspace Enter", false, 10, 10, true, "ab", 0},
        LineCase{"BackspaceAtStart", "abc", "Home Backspace Enter", false, 10, 10, true, "abc", 0},
        LineCase{"Del", "abc", "Home Right Del Enter", false, 10, 10, true, "ac", 0},
        LineCase{"DelAtEnd", "abc", "Del Enter", false, 10, 10, true, "abc", 0},
        LineCase{"LeftRightEnd", "abc", "Left Left \"1\" End \"2\" Enter", false, 10, 10, true,
                 "a1bc2", 0},
        LineCase{"EscRestores", "abc", "Backspace \"zz\" Esc", false, 10, 10, false, "abc", 0},
        LineCase{"Capitals", "", "\"c:\\\\zv\u00e4\" Enter", true, 10, 10, true, "C:\\ZV\x8E", 0},
        LineCase{"NoCapitalsUnlessAsked", "", "\"ab\" Enter", false, 10, 10, true, "ab", 0},
        LineCase{"FullFieldBeeps", "", "\"abcd\" Enter", false, 3, 3, true, "abc", 1},
        LineCase{"CtrlYClears", "abc", "Ctrl-Y \"d\" Enter", false, 10, 10, true, "d", 0},
        LineCase{"CtrlPTypesAControlCharacter", "", "Ctrl-P Ctrl-A Ctrl-B Enter", false, 10, 10,
                 true, "\x01", 0},
        LineCase{"FunctionKeysIgnored", "a", "F1 F2 Up Enter", false, 10, 10, true, "a", 0}),
    [](const ::testing::TestParamInfo<LineCase>& p) { return std::string(p.param.name); });

// Nine characters put the cursor at offset 9, so a 4-cell field starts at offset 9 - 4 + 1 = 6:
// "g", "h", the control character shown as "A", and a blank under the cursor in column 3 + 3 = 6.
TEST(LineEditorView, LongTextScrollsAndControlsShowInTheirAttribute) {
  std::string e;
  ASSERT_TRUE(StartHeadless("\"abcdefgh\" Ctrl-P Ctrl-A Enter", &e)) << e;
  std::string text;
  // The field: 4 cells from column 3 (behind "> ").
  EXPECT_TRUE(ReadLine(1, 1, "> ", 4, 20, kAttrs, &text));
  EXPECT_EQ(text, "abcdefgh\x01");
  EXPECT_EQ(zvtest::CellText(1, 1, 2), "> ");
  EXPECT_EQ(GetCell(1, 1).attr, 0x07);
  EXPECT_EQ(zvtest::CellText(3, 1, 4), "ghA ");  // scrolled so the cursor stays in the field
  EXPECT_EQ(GetCell(3, 1).attr, 0x70);
  EXPECT_EQ(GetCell(5, 1).attr, 0x4F);
  EXPECT_EQ(WhereX(), 6);
}

TEST(LineEditorView, EscShowsTheOldTextAgain) {
  std::string e;
  ASSERT_TRUE(StartHeadless("Ctrl-Y \"new\" Esc", &e)) << e;
  // A shape other than the one used while editing, or the check below could not tell whether it
  // was restored.
  SetCursorShape(CursorShape::Hidden);
  std::string text = "old";
  EXPECT_FALSE(ReadLine(2, 1, "", 5, 5, kAttrs, &text));
  EXPECT_EQ(zvtest::CellText(2, 1, 5), "old  ");
  EXPECT_EQ(GetCursorShape(), CursorShape::Hidden);  // shown while editing, then as it was
}

// A refused entry stays in the field: "301" beeps, then Backspace and "0" turn it into "300".
// Empty text and letters are refused like a number out of range. Esc skips the check, so 7
// survives although it lies below 25.
TEST(NumberEditor, RangeIsCheckedWithABeepAndEditingGoesOn) {
  struct Case {
    const char* keys;
    bool accepted;
    long value;
    int beeps;
  } cases[] = {
      {"Ctrl-Y \"300\" Enter", true, 300, 0},
      {"Ctrl-Y \"25\" Enter", true, 25, 0},
      {"Ctrl-Y \"301\" Enter Backspace \"0\" Enter", true, 300, 1},
      {"Ctrl-Y \"24\" Enter Ctrl-Y \"ab\" Enter Ctrl-Y \"100\" Enter", true, 100, 2},
      {"Ctrl-Y Enter Esc", false, 7, 1},
      {"Esc", false, 7, 0},
  };
  for (const Case& c : cases) {
    std::string e;
    ASSERT_TRUE(StartHeadless(c.keys, &e)) << e;
    long v = 7;
    EXPECT_EQ(ReadNumber(1, 1, "Size ", 5, 25, 300, kAttrs, &v), c.accepted) << c.keys;
    EXPECT_EQ(v, c.value) << c.keys;
    EXPECT_EQ(BeepCount(), c.beeps) << c.keys;
  }
}

// The width is also the length limit, so the sixth digit beeps and is dropped, leaving 12345.
TEST(NumberEditor, FieldHoldsWidthCharacters) {
  std::string e;
  ASSERT_TRUE(StartHeadless("Ctrl-Y \"123456\" Enter", &e)) << e;
  long v = 0;
  EXPECT_TRUE(ReadNumber(1, 1, "", 5, 0, 99999, kAttrs, &v));
  EXPECT_EQ(v, 12345);
  EXPECT_EQ(BeepCount(), 1);
}

// Esc does not cancel here; like Enter, F1 and "x" it is passed over silently because it is not in
// the allowed set. "n" matches in upper case and is drawn right behind the nine-character prompt.
TEST(OneKeyPrompt, WaitsForAnAllowedKeyInEitherCase) {
  std::string e;
  ASSERT_TRUE(StartHeadless("Esc Enter F1 \"x\" \"n\"", &e)) << e;
  EXPECT_EQ(ReadChar(1, 1, "Save[Y/N]", 0x70, "YN"), 'N');
  EXPECT_EQ(zvtest::CellText(1, 1, 10), "Save[Y/N]N");
  EXPECT_EQ(GetCell(1, 1).attr, 0x70);
  EXPECT_EQ(WhereY(), 1);
}

}  // namespace
}  // namespace kit
