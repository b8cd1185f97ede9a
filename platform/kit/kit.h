// The text-mode screen, window and field-editor kit: an 80 x 25 PC text screen of code page 437
// cells, windows on a stack, Turbo-style console output into the current window, the keyboard
// with BIOS scan codes, sound, and line, number and one-key editors. Two back ends: a real
// terminal (ncursesw) and headless (screen in memory, keys from a key script; docs/key-scripts.md).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kit {

inline constexpr int kCols = 80;
inline constexpr int kRows = 25;

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
};

// ---- Life cycle ----
// Starts the back end chosen by the session (headless when it names a key script, else the
// terminal). Must follow dos::Start. Returns false with `error` when neither can run.
bool Start(std::string* error);
// Starts the headless back end in-process with a key script given as text (for unit tests;
// dos::Start need not have run).
bool StartHeadless(std::string_view scriptText, std::string* error);
bool Headless();
// Ends the program: puts the terminal back as it was found (or writes the headless transcript),
// flushes the session, exits with `code`. Every way out of a program goes through here.
[[noreturn]] void Exit(int code);

// ---- The screen ----
Cell GetCell(int col, int row);  // 1-based absolute
void PutCell(int col, int row, Cell c);
// The whole screen as UTF-8 text, 25 lines (code page 437 turned into Unicode, trailing blanks
// dropped).
std::string ScreenText();
enum class CursorShape { Normal, Hidden };
void SetCursorShape(CursorShape s);
CursorShape GetCursorShape();

// ---- Windows ----
struct WindowSpec {
  int x1 = 1, y1 = 1, x2 = kCols, y2 = kRows;  // absolute, frame included
  bool framed = true;
  bool clear = true;
  bool save = true;
  uint8_t windowAttr = 0x07, frameAttr = 0x07, headerAttr = 0x07;
  std::string header;
};
// Opens a window on top of the stack and makes it current, with the cursor at the interior's
// top-left and the text attribute `windowAttr`. Returns its handle (> 0), or 0 when it cannot be
// made (x2 < x1, y2 < y1, a framed window without interior, more than 255 windows); then the
// failure handler has run. A window that sticks out of the screen is shifted back onto it whole
// (a box whose right edge would be beyond column 80 moves left); only one larger than the screen
// is cut to it. Frames are single lines; the header stands centred in the top frame line; the
// shadow (when shadows are on) darkens the two columns right of the window and the row below it
// to attribute 08, characters kept. Each window keeps its own cursor and text attribute while
// another one is current.
int OpenWindow(const WindowSpec& window);
// Erases the top window (the screen under it comes back) and makes the one below current.
void CloseTopWindow();
int TopWindow();  // 0: none
int WindowCount();
int CurrentWindow();                // the window text goes to; 0 = the whole screen
void SetCurrentWindow(int handle);  // text output goes there; the stack is unchanged
void SetShadows(bool on);
void SetExplode(bool on);  // growing/shrinking animation on open and close
// Called when a window cannot be made; the program installs its own.
using FailureHandler = void (*)();
void SetFailureHandler(FailureHandler h);

// ---- Console output into the current window (interior, 1-based) ----
void SetTextAttr(uint8_t attr);
uint8_t TextAttr();
void Write(std::string_view text);  // CR, LF, BS and BEL act; wraps and scrolls in the window
void WriteLn(std::string_view text = {});
void GotoXY(int col, int row);
int WhereX();
int WhereY();
void ClrScr();
void ClrEol();

// ---- Keyboard ----
// One key: a plain key is its character; an extended key gives 0 and then its scan code on the
// next call (up 72, down 80, PgUp 73, PgDn 81, F1 59 .. F10 68, F11 133, F12 134, ...). While a
// drive holds several media, F11 (next medium) and F12 (other drive) are the kit's own and never
// arrive here.
uint8_t ReadKey();
bool KeyPressed();
void FlushKeys();           // discards type-ahead
void PushKey(uint8_t key);  // back into the buffer (a key left for the next reader)
// The capital of a code page 437 letter (accented ones included); other bytes unchanged.
uint8_t UpCase(uint8_t ch);

// ---- Sound and time ----
void Sound(unsigned hz);
void NoSound();
void Delay(unsigned ms);
bool HerculesPresent();

// ---- Field editors (positions relative to the current window's interior) ----
struct EditAttrs {
  uint8_t prompt = 0x07;
  uint8_t text = 0x07;
  uint8_t ctrl = 0x70;  // control characters inside the text
};
void SetForceUpper(bool on);  // letters typed into editors become capitals
// Line editor: Enter accepts (true), Esc restores the text and returns false. The text may be
// longer than `width`; it scrolls. `maxLen` limits what can be typed (a key beyond it beeps).
// Keys: Left, Right, Home, End, Backspace, Del, Ins (insert/overwrite, insert at first), Ctrl-Y
// clears the field, Ctrl-P types the next key as it is (control characters show as their letter
// in `attrs.ctrl`). A character typed as the very first key replaces the whole text; any
// other first key (End, Left, ...) keeps it for editing. The cursor is shown while editing,
// then gets its shape back.
bool ReadLine(int col, int row, std::string_view prompt, int width, int maxLen,
              const EditAttrs& attrs, std::string* text);
// Number editor: a field of `width` characters starting with `*value`, Enter accepts only a
// number in [low, high] (anything else beeps and editing goes on), Esc returns false.
bool ReadNumber(int col, int row, std::string_view prompt, int width, long low, long high,
                const EditAttrs& attrs, long* value);
// One-key prompt: shows the prompt, waits for one of `allowed` (compared in upper case) and
// returns it in upper case.
char ReadChar(int col, int row, std::string_view prompt, uint8_t attr, std::string_view allowed);

// ---- Headless introspection, for tests ----
int BeepCount();

}  // namespace kit
