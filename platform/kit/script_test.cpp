/*
 * Tests key scripts in two stages: what the parser makes of them, and how they drive a running
 * program. The parser tests call ParseScript and inspect the items, the key total or the error
 * text. The run tests call StartHeadless first and then act as the program themselves, writing to
 * the screen and reading keys through the kit's free functions, which share the state it set up.
 * Runs that must end the process are death tests: they expect exit code 3 for a failed expectation
 * and 4 for a script that ran out.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/kit/internal.h"
#include "platform/kit/kit.h"

namespace kit {
namespace {

// Flattens a script into the bytes a program would read, with repeats written out and commands
// left out, so "Down*3" gives 0, 80 three times.
std::vector<uint8_t> Keys(std::string_view script) {
  Script s;
  std::string e;
  EXPECT_TRUE(ParseScript(script, "t", &s, &e)) << e;
  std::vector<uint8_t> out;
  for (auto& it : s.items)
    if (it.kind == ScriptItem::Key)
      for (int i = 0; i < it.count; ++i) out.insert(out.end(), it.bytes.begin(), it.bytes.end());
  return out;
}

TEST(KeyScript, KeysAndText) {
  struct Case {
    const char* script;
    std::vector<uint8_t> keys;
  } cases[] = {
      {"Enter Esc Space Tab Backspace", {13, 27, 32, 9, 8}},
      {"up DOWN Left Right", {0, 72, 0, 80, 0, 75, 0, 77}},
      {"Home End PgUp PgDn Ins Del", {0, 71, 0, 79, 0, 73, 0, 81, 0, 82, 0, 83}},
      {"F1 F6 F10 F11 F12", {0, 59, 0, 64, 0, 68, 0, 133, 0, 134}},
      {"Ctrl-A Ctrl-X ctrl-z Alt-X Alt-a", {1, 24, 26, 0, 45, 0, 30}},
      {"\"Hi \\\"you\\\"\"", {'H', 'i', ' ', '"', 'y', 'o', 'u', '"'}},
      {"\"C:\\\\ZV\"", {'C', ':', '\\', 'Z', 'V'}},
      {"\"éÄ\" y 1", {0x82, 0x8E, 'y', '1'}},
      {"Down*3 Enter # a comment \"not typed\"", {0, 80, 0, 80, 0, 80, 13}},
      {"# only a comment\n\n  \r\nEnter\r\n", {13}},
  };
  // Byte sequences are compared, so an extended key counts as two entries and "é" as the single
  // byte 0x82.
  for (const Case& c : cases) EXPECT_EQ(Keys(c.script), c.keys) << c.script;
}

TEST(KeyScript, CommandsAreParsed) {
  Script s;
  std::string e;
  ASSERT_TRUE(
      ParseScript("expect \"Monitor: \"\nexpect at 20 5 \"Save\"\nexpect not \"Err\"\n"
                  "disk b: 2\nEnter\nahead Space \"x\"\n",
                  "t", &s, &e))
      << e;
  // Six lines give seven items, because the last one types two keys and each is an item of its
  // own.
  ASSERT_EQ(s.items.size(), 7u);
  EXPECT_EQ(s.items[0].kind, ScriptItem::ExpectText);
  EXPECT_EQ(s.items[0].text, "Monitor: ");
  EXPECT_EQ(s.items[1].kind, ScriptItem::ExpectAt);
  EXPECT_EQ(s.items[1].row, 20);
  EXPECT_EQ(s.items[1].col, 5);
  EXPECT_EQ(s.items[2].kind, ScriptItem::ExpectNot);
  EXPECT_EQ(s.items[3].kind, ScriptItem::Disk);
  EXPECT_EQ(s.items[3].col, 1);
  EXPECT_EQ(s.items[3].row, 2);
  EXPECT_FALSE(s.items[4].ahead);
  EXPECT_TRUE(s.items[5].ahead);
  EXPECT_TRUE(s.items[6].ahead);
  // Lines count from 1, and both keys of the last line carry its number.
  EXPECT_EQ(s.items[6].line, 6);
}

// Messages are compared by their beginning, so an entry may leave out the end. The \x01 case fails
// in the conversion to code page 437, while "↑" passes it and is stopped as a control character.
TEST(KeyScript, BadScriptsGiveTheLineAndTheFault) {
  struct Case {
    const char* script;
    const char* error;
  } cases[] = {
      {"Enter\nEntr", "t:2: unknown key 'Entr'"},
      {"\"abc", "t:1: a quoted text has no closing \""},
      {"expect at 26 1 \"x\"", "t:1: expect at: give a row"},
      {"expect at 1 79 \"xyz\"", "t:1: expect at: the text runs beyond column 80"},
      {"expect", "t:1: expect: give one text"},
      {"expect Monitor", "t:1: expect: give one text"},
      {"expect \"\"", "t:1: expect: the text is empty"},
      {"disk A", "t:1: disk: give a drive letter"},
      {"disk 1 2", "t:1: disk: give a drive letter"},
      {"disk A 0", "t:1: disk: give a drive letter"},
      {"ahead", "t:1: ahead: give the keys"},
      {"\"€\"", "t:1: \"€\" has no code page 437 character"},
      {"Down*0", "t:1: bad repeat count"},
      {"Down*x", "t:1: bad repeat count"},
      {"\"\x01\"", "t:1: \"\x01\" has no code page 437 character"},
      {"Ctrl-1", "t:1: unknown key 'Ctrl-1'"},
      {"\"↑\"", "t:1: control characters cannot be typed as text"},
      {"\xFF\xFE", "t:1: unknown key"},
  };
  for (const Case& c : cases) {
    Script s;
    std::string e;
    EXPECT_FALSE(ParseScript(c.script, "t", &s, &e)) << c.script;
    EXPECT_EQ(e.rfind(c.error, 0), 0u) << c.script << " -> " << e;
  }
  std::string e;
  // The length is given because a plain C string would end at the NUL, leaving a valid "Enter".
  // With all 7 bytes the word is no known key.
  EXPECT_FALSE(StartHeadless(std::string_view("Enter\0x", 7), &e));
  EXPECT_FALSE(e.empty());
}

TEST(KeyScript, RepeatsStayUnexpandedAndAScriptIsBounded) {
  std::string big;
  for (int i = 0; i < 100; ++i) big += "Enter*9999 Down*9999\n";
  Script s;
  std::string e;
  // Half of `big` is exactly 50 lines, as they are equally long. They make 100 items and 50 * 2 *
  // 9999 = 999900 keys, just under the limit.
  ASSERT_TRUE(ParseScript(big.substr(0, big.size() / 2), "t", &s, &e)) << e;
  EXPECT_EQ(s.items.size(), 100u);  // one item a repeated key, however many times it is typed
  EXPECT_EQ(s.keys, 50 * 2 * 9999);
  EXPECT_FALSE(ParseScript(big, "t", &s, &e));
  EXPECT_EQ(e, "t:51: the script types more than 1000000 keys (repeats counted)");
  std::string many;
  for (size_t i = 0; i < kMaxScriptItems / 2; ++i) many += "y\nexpect \"x\"\n";
  ASSERT_TRUE(ParseScript(many, "t", &s, &e)) << e;
  EXPECT_FALSE(ParseScript(many + "y\n", "t", &s, &e));
  EXPECT_EQ(e, "t:100001: the script is too long: more than 100000 keys and commands");
}

// Positions count whole keys with repeats written out: 0 to 2 are Down, 3 and 4 are "a", 5 is
// Enter. The two bytes of a Down therefore advance the position by one, and 6 means the script is
// used up.
TEST(KeyScript, AChildTakesOverInTheMiddleOfARepeat) {
  std::string e;
  ASSERT_TRUE(StartHeadless("Down*3 a*2 Enter", &e)) << e;
  EXPECT_EQ(ReadKey(), 0);
  EXPECT_EQ(ReadKey(), 80);
  EXPECT_EQ(HeadlessPosition(), 1u);
  SetHeadlessPosition(4);  // as a child's start: past the three Downs and one "a"
  EXPECT_EQ(ReadKey(), 'a');
  EXPECT_EQ(ReadKey(), 13);
  EXPECT_EQ(HeadlessPosition(), 6u);
  SetHeadlessPosition(2);
  EXPECT_EQ(ReadKey(), 0);
  EXPECT_EQ(ReadKey(), 80);
  EXPECT_EQ(ReadKey(), 'a');
}

// Applies one to four random edits to a good script, 3000 times. Either result is accepted, but an
// error must name the script. The fixed seed repeats the same edits on each run.
TEST(KeyScript, DamagedScriptsParseOrGiveAnError) {
  const std::string good =
      "# setup\nexpect at 20 5 \"Save [Y/N]\"\nexpect not \"x\"\ndisk A 2\n"
      "Enter Down*3 Ctrl-X Alt-Q F12 \"C:\\\\ZV \\\"q\\\"\" y\nahead Space\n";
  const char noise[] = {'"', '\\', '#', '*', '\n', ' ', '0', '9', '-', '\xC3', '\xA9', '\xFF', 0};
  {
    Script script;
    std::string e;
    ASSERT_TRUE(ParseScript(good, "t", &script, &e)) << e;
  }
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::string s = good;
    for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0; --edits) {
      // The position may be the very end, where a character can be inserted but none erased.
      size_t at = rng() % (s.size() + 1);
      switch (rng() % 3) {
        case 0: s.insert(at, 1, noise[rng() % sizeof noise]); break;
        case 1:
          if (at < s.size()) s.erase(at, 1);
          break;
        default: s.resize(at); break;
      }
    }
    Script script;
    std::string e;
    if (!ParseScript(s, "t", &script, &e)) {
      EXPECT_EQ(e.rfind("t:", 0), 0u) << s;
    }
  }
}

TEST(KeyScript, KeysArriveOneAtATimeAndExtendedAsTwoBytes) {
  std::string e;
  ASSERT_TRUE(StartHeadless("\"ab\" Up", &e)) << e;
  EXPECT_FALSE(KeyPressed());  // nothing is typed before the program waits
  EXPECT_EQ(ReadKey(), 'a');
  EXPECT_FALSE(KeyPressed());
  EXPECT_EQ(ReadKey(), 'b');
  EXPECT_EQ(ReadKey(), 0);
  // The scan code after the 0 is already in the buffer, so a program can tell an extended key
  // without waiting.
  EXPECT_TRUE(KeyPressed());
  EXPECT_EQ(ReadKey(), 72);
  // The script has no keys left; this byte comes from PushKey alone.
  PushKey('z');
  EXPECT_EQ(ReadKey(), 'z');
}

TEST(KeyScript, TypeAheadIsInTheBufferAndCanBeDiscarded) {
  std::string e;
  ASSERT_TRUE(StartHeadless("ahead \"q\"\nEnter\nahead Space Space\n\"x\"", &e)) << e;
  EXPECT_TRUE(KeyPressed());  // typed before the program started
  EXPECT_EQ(ReadKey(), 'q');
  EXPECT_EQ(ReadKey(), 13);
  EXPECT_TRUE(KeyPressed());  // the two spaces followed the Enter at once
  // Throws away the two spaces. "x" was not typed ahead, so it survives and arrives at the next
  // wait.
  FlushKeys();
  EXPECT_FALSE(KeyPressed());
  EXPECT_EQ(ReadKey(), 'x');
}

// Expectations are checked at their place in the script: "Black" must be absent before the Space
// and present after it. "Monitor: " takes nine columns from column 2, which puts "Color" at column
// 11.
TEST(KeyScript, ExpectationsThatHoldLetTheKeysThrough) {
  std::string e;
  ASSERT_TRUE(
      StartHeadless("expect \"Monitor: Color\"\nexpect at 3 11 \"Color\"\n"
                    "expect not \"Black\"\nSpace\nexpect \"Black & White\"\nEnter",
                    &e))
      << e;
  GotoXY(2, 3);
  Write("Monitor: Color");
  EXPECT_EQ(ReadKey(), ' ');
  GotoXY(11, 3);
  Write("Black & White");
  EXPECT_EQ(ReadKey(), 13);
}

TEST(KeyScriptDeathTest, AFailedExpectationStopsTheRunWithTheScreen) {
  // Exit code 99 keeps a script that does not start apart from the codes under test.
  auto run = [](const char* script) {
    std::string e;
    if (!StartHeadless(script, &e)) std::exit(99);
    GotoXY(1, 2);
    Write("Insert disk 2");
    ReadKey();
    std::exit(0);
  };
  EXPECT_EXIT(run("expect \"Insert disk 3\"\nSpace"), ::testing::ExitedWithCode(3),
              "<script>:1: expected \"Insert disk 3\" on the screen; it is not there"
              "(.|\n)* 2 \\|Insert disk 2");
  // The text begins at column 1, so the six characters from column 2 are "nsert ".
  EXPECT_EXIT(run("expect at 2 2 \"Insert\"\nSpace"), ::testing::ExitedWithCode(3),
              "expected \"Insert\" at row 2, column 2; there stands \"nsert \"");
  // The program ends after the Space through std::exit, before the second line is reached, so its
  // expectation does not fail although "disk" is on the screen.
  EXPECT_EXIT(run("Space\nexpect not \"disk\""), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(run("expect not \"disk\"\nSpace"), ::testing::ExitedWithCode(3),
              "not to be on the screen");
}

// The first ReadKey takes the Enter; the second finds nothing left and ends the run with code 4.
TEST(KeyScriptDeathTest, AScriptThatRunsOutEndsTheRun) {
  auto run = [] {
    std::string e;
    if (!StartHeadless("Enter", &e)) std::exit(99);
    Write("Press a key");
    ReadKey();
    ReadKey();
    std::exit(0);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(4),
              "key script <script> ran out: the program waits for a key after its last line"
              "(.|\n)* 1 \\|Press a key");
}

TEST(KeyScriptDeathTest, ExitChecksWhatIsLeftAgainstTheFinalScreen) {
  auto run = [](const char* script) {
    std::string e;
    if (!StartHeadless(script, &e)) std::exit(99);
    Write("Done");
    Exit(0);
  };
  EXPECT_EXIT(run("expect \"Done\""), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(run("expect \"Finished\""), ::testing::ExitedWithCode(3), "Finished");
  // An expectation behind a key that was never read is still held against the final screen, and
  // the message also reports the unused key.
  EXPECT_EXIT(run("Enter\nexpect \"Finished\""), ::testing::ExitedWithCode(3),
              "1 keys of the script unused, from line 1");
  // Unused keys alone do not make the run fail; they are reported and the exit code stays 0.
  EXPECT_EXIT(run("Enter Enter"), ::testing::ExitedWithCode(0), "2 keys of key script");
}

// An empty script is valid as long as no key is read. The tone and the \a make two beeps.
TEST(KeyScript, BeepsAreCounted) {
  std::string e;
  ASSERT_TRUE(StartHeadless("", &e));
  Sound(1000);
  Delay(20);
  NoSound();
  Write("\a");
  EXPECT_EQ(BeepCount(), 2);
  EXPECT_FALSE(HerculesPresent());
}

// A program may wait by polling alone. KeyPressed stays false for more than 1000 calls and then
// gives in, so such a loop ends.
TEST(KeyScript, PollingForeverStillGetsTheNextKey) {
  std::string e;
  ASSERT_TRUE(StartHeadless("\"k\"", &e));
  long polls = 0;
  while (!KeyPressed()) ++polls;
  EXPECT_GT(polls, 1000);
  EXPECT_EQ(ReadKey(), 'k');
}

// The counterpart of the test before: with output between the polls the program is at work, not
// waiting, so the key must stay back until ReadKey.
TEST(KeyScript, PollingBetweenOutputKeepsTheKeysForTheNextWait) {
  std::string e;
  ASSERT_TRUE(StartHeadless("\"k\"", &e));
  for (int i = 0; i < 300000; ++i) {
    GotoXY(1, 1);
    Write(i % 2 ? "-" : "|");  // a progress mark, then a look at the keyboard
    ASSERT_FALSE(KeyPressed()) << i;
  }
  EXPECT_EQ(ReadKey(), 'k');
}

}  // namespace
}  // namespace kit
