/*
 * Drives the alert boxes and their key loops with scripted keys on a headless screen. The `expect`
 * lines in a script check the screen while the code waits for a key, since a prompt's box is
 * already closed when the call returns. Cases that end the program run inside EXPECT_EXIT and call
 * Start there, so the exit happens in a child process and the test itself goes on. The box count
 * outlives a single call, so tests that open boxes bring it back to 0.
 */
#include "restore/alerts.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/kit/kit.h"
#include "platform/windows/windows.h"
#include "tests/support/headless.h"

namespace zv {
namespace {

using AlertsTest = zvtest::HeadlessTest;
using AlertsDeathTest = zvtest::HeadlessTest;

// A full-screen window under the boxes, as the setup program's title screen is.
void TitleScreen() {
  const uint8_t a = Ui.UiColors[ColNormal];
  Ui.TitleWindow = OpenWindow(1, 1, kit::kCols, kit::kRows, true, true, true, a, a, a,
                              " Zelvane 3.0 Configuration Program.");
}

// The script gives the row before the column. The box starts at column 20, row 10, and its text at
// interior (1, 1), which is row 11, column 21.
constexpr const char* kQuestion = "expect at 11 21 \" Do you want to abort installation [Y/N]? \"\n";

TEST_F(AlertsTest, ReadKeyOrAbortDiscardsTypeAhead) {
  // ReadKeyOrAbort flushes the keyboard before its first read, so a and b are lost and c is the
  // first key seen.
  Start("ahead a b\nc\n");
  EXPECT_EQ(ReadKeyOrAbort(), 'c');
}

TEST_F(AlertsTest, ReadKeyOrAbortGivesAnExtendedKeyAsTwoKeys) {
  Start("Down");
  EXPECT_EQ(ReadKeyOrAbort(), 0);
  // The scan code is still waiting after the call: a caller that gets 0 has to read once more to
  // learn which key it was.
  EXPECT_EQ(kit::ReadKey(), 80);
}

TEST_F(AlertsTest, CtrlXAnsweredNoReadsANewKey) {
  struct Case {
    const char* keys;
    uint8_t result;
  };
  const Case cases[] = {
      {"Ctrl-X n k", 'k'},
      {"Ctrl-X N k", 'k'},
      {"Ctrl-X q Esc Enter Alt-Y n k", 'k'},  // other keys do not answer the question
      {"Ctrl-X n Ctrl-X n k", 'k'},           // asked again after the first N
  };
  // Alt-Y is an extended key, and its two halves are read together as 0, so it does not count as a
  // Y. After an N the next key is read without another flush, which is why k comes through.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    Start(c.keys);
    EXPECT_EQ(ReadKeyOrAbort(), c.result);
    EXPECT_EQ(BoxDepth(), 0);
    EXPECT_TRUE(ScreenBlank());
  }
}

TEST_F(AlertsTest, AbortQuestionBox) {
  Start(std::string("Ctrl-X\n") + kQuestion +
        "expect at 10 20 \"┌\"\nexpect at 12 65 \"┘\"\n"
        "n\nk\n");
  OpenAlertBox(3, 3, 72, 7, Ui.UiColors[ColMessage]);
  EXPECT_EQ(ReadKeyOrAbort(), 'k');
  // The question's box came and went on top of the one opened here, so the count is back at 1, not
  // 0.
  EXPECT_EQ(BoxDepth(), 1);
  CloseAlertBox();
}

TEST_F(AlertsDeathTest, CtrlXAnsweredYesEndsTheProgram) {
  for (const char* yes : {"y", "Y"}) {
    SCOPED_TRACE(yes);
    // ReadKeyOrAbort must not return after a Y: if it did, the block would run to its end without
    // exiting and the death test would fail.
    EXPECT_EXIT(
        {
          Start(std::string("Ctrl-X\n") + kQuestion + yes + "\n");
          TitleScreen();
          OpenAlertBox(3, 3, 72, 7, Ui.UiColors[ColMessage]);
          ReadKeyOrAbort();
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// The title window's header puts "Zelvane" on the screen first, so its absence after the Y shows
// that the title went too, not just the question box.
TEST_F(AlertsDeathTest, QuitSetupLeavesAClearedScreen) {
  EXPECT_EXIT(
      {
        Start("Ctrl-X y\nexpect not \"Zelvane\"\n");
        TitleScreen();
        ReadKeyOrAbort();
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(AlertsTest, PressSpaceWaitsForTheSpaceBar) {
  Start(
      "ahead Space\n"
      "expect at 4 5 \"Insert disk 2 of ZELVANE in drive A\"\n"
      "expect at 5 5 \"Press SPACE to continue or [Ctrl-X] to quit\"\n"
      "expect at 3 3 \"┌\"\nexpect at 7 72 \"┘\"\n"
      "a Down Enter Space\n"
      "z\n");
  PressSpace("Insert disk 2 of ZELVANE in drive A");
  EXPECT_EQ(BoxDepth(), 0);
  EXPECT_TRUE(ScreenBlank());
  // The space typed ahead did not pass the prompt; every key up to the script's space was used.
  EXPECT_EQ(kit::ReadKey(), 'z');
}

TEST_F(AlertsTest, PressSpaceCtrlXAnsweredNoAsksAgain) {
  Start(std::string("Ctrl-X\n") + kQuestion + "n\n" +
        "expect at 5 5 \"Press SPACE to continue or [Ctrl-X] to quit\"\n"
        "expect not \"abort installation\"\n"
        "Space\n");
  // After the N the question's box closes and the prompt beneath it shows again. The Space is then
  // returned by the same ReadKeyOrAbort call, which ends the wait in PressSpace.
  PressSpace("CRC error in file ZV.EXE");
  EXPECT_EQ(BoxDepth(), 0);
}

TEST_F(AlertsDeathTest, PressSpaceCtrlXAnsweredYesEnds) {
  EXPECT_EXIT(
      {
        Start(std::string("Ctrl-X\n") + kQuestion + "y\n");
        PressSpace("Insert disk 2 of ZELVANE in drive A");
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(AlertsDeathTest, FatalErrorEndsAfterAnyKey) {
  // One returned value is enough to end the program, so the 0 that Down gives first will do.
  // Ctrl-X answered with N goes back to waiting, and x then ends it.
  for (const char* keys : {"x", "Down", "Ctrl-X n x"}) {
    SCOPED_TRACE(keys);
    EXPECT_EXIT(
        {
          Start(std::string("expect at 4 5 \"Cannot open ZELVANE.001\"\n"
                            "expect at 5 5 \"This is a fatal error. Installation aborted.\"\n"
                            "expect at 3 3 \"┌\"\nexpect at 7 70 \"┘\"\n") +
                keys + "\n");
          TitleScreen();
          FatalError("Cannot open ZELVANE.001");
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// A text too long for its box row keeps its reason: the path loses its middle, the box its size.
TEST_F(AlertsTest, LongPathIsShortenedInTheMiddle) {
  const std::string crc = "File C:\\PFONTS\\SUBDIR01\\SUBDIR02\\SUBDIR03\\SUBDIR04\\LONGNAME.TXT fails CRC check";
  // The row holds 72 - 3 - 2 = 67 characters and the text has 79. Dropping SUBDIR01 still leaves
  // 74; dropping SUBDIR02 as well gives 65, which fits.
  Start("expect at 4 5 \"File C:\\\\PFONTS\\\\...\\\\SUBDIR03\\\\SUBDIR04\\\\LONGNAME.TXT fails CRC check\"\n"
        "expect at 7 72 \"┘\"\n"
        "Space\n");
  PressSpace(crc);
  struct Case {
    const char* text;
    int width;
    const char* shown;
  } cases[] = {
      {"Cannot open ZELVANE.001", 10, "Cannot open ZELVANE.001"},  // no path: the box cuts it
      {"Cannot create directory D:\\A\\B", 65, "Cannot create directory D:\\A\\B"},
      {"File C:\\PFONTS\\SUB01\\SUB02\\NAME.TXT fails CRC check", 44,
       "File C:\\PFONTS\\...\\NAME.TXT fails CRC check"},
      {"File C:\\PFONTS\\SUB01\\SUB02\\NAME.TXT fails CRC check", 40,
       "File C:\\...\\NAME.TXT fails CRC check"},
      {"Cannot open file \"C:\\A23456789\\B23456789\\C23456789\\D.TXT\"", 45,
       "Cannot open file \"C:\\A23456789\\...\\D.TXT\""},
      {"File C:\\PFONTS\\SUB01\\NAME.TXT fails", 10, "File C:\\PFONTS\\SUB01\\NAME.TXT fails"},
  };
  // At width 44 the first directory can stay, for 43 characters. At 40 it has to go too, leaving
  // 36. Where even the shortest form is too long, as at width 10, the text comes back whole and is
  // left to BoxText to clip. A quote touching the path counts as part of it and is kept.
  for (const Case& c : cases) EXPECT_EQ(FitPath(c.text, c.width), c.shown) << c.text;
}

TEST_F(AlertsTest, BoxDepthCountsOpenBoxes) {
  Start("");
  OpenAlertBox(3, 3, 40, 8, 0x70);
  OpenAlertBox(20, 10, 65, 12, 0x07);
  EXPECT_EQ(BoxDepth(), 2);
  // The cursor is counted from the new box's interior, not from the screen's corner.
  EXPECT_EQ(kit::WhereX(), 1);
  EXPECT_EQ(kit::WhereY(), 1);
  CloseAlertBox();
  EXPECT_EQ(BoxDepth(), 1);
  // Hidden is set so that the check below can tell a cursor left alone from one put back to
  // Normal.
  kit::SetCursorShape(kit::CursorShape::Hidden);
  OpenAlertBox(20, 10, 65, 12, 0x07);
  CloseAllBoxes();
  EXPECT_EQ(kit::WindowCount(), 0);
  EXPECT_TRUE(ScreenBlank());
  EXPECT_EQ(kit::GetCursorShape(), kit::CursorShape::Hidden);  // unlike CloseAllWindows
  EXPECT_EQ(BoxDepth(), 2);  // only used on the way out
  // No window is left, so these two calls merely lower the count, from 2 to 0.
  CloseAlertBox();
  CloseAlertBox();
  EXPECT_EQ(BoxDepth(), 0);
}

TEST_F(AlertsTest, BeepCounts) {
  Start("");
  Beep(3);
  EXPECT_EQ(kit::BeepCount(), 3);
  BeepOnce();
  EXPECT_EQ(kit::BeepCount(), 4);
  Beep(0);
  EXPECT_EQ(kit::BeepCount(), 4);
}

}  // namespace
}  // namespace zv
