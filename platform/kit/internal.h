// The kit's own state and the seams between its pieces: the screen model, the window stack, the
// keyboard buffer and the back end that presents the model and supplies keys.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kit/kit.h"

namespace kit {

// ---- Code page 437 ----
// The Unicode character the PC screen shows for a code page 437 byte (0 shows as a blank).
char32_t Cp437ToUnicode(uint8_t ch);
void AppendUtf8(std::string& out, char32_t cp);
// The code page 437 byte for a Unicode character, or -1 when it has none.
int UnicodeToCp437(char32_t cp);
// Decodes UTF-8 text into code page 437 bytes; false (and `bad` = the offending character) when a
// character has no code page 437 form or the UTF-8 is broken.
bool Utf8ToCp437(std::string_view utf8, std::string* out, std::string* bad);
// A screen row as UTF-8, trailing blanks dropped.
std::string RowText(const Cell* row, int count);

// BIOS scan codes of the letters A to Z, the second byte of Alt-letters.
inline constexpr uint8_t kLetterScan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                            49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

// ---- Back ends ----
class Backend {
 public:
  virtual ~Backend() = default;
  // Shows the screen model (or a frame of an animation) now.
  virtual void Present(const Cell* cells) = 0;
  // Blocks until at least one key byte is in the buffer (the back end pushes it there itself)
  // or the program must end (the back end ends it).
  virtual void WaitKey() = 0;
  // Called when a program polls for a key and none is buffered; may push keys.
  virtual void Poll() = 0;
  // Takes in every key typed so far (before the buffer is discarded).
  virtual void Drain() = 0;
  virtual void Bell() = 0;
  virtual void Sleep(unsigned ms) = 0;
  virtual bool Animates() const = 0;
  // Around a child program and at the very end.
  virtual void Suspend() = 0;
  virtual void Resume() = 0;
  virtual void Shutdown(int code) = 0;
};

std::unique_ptr<Backend> MakeTerminalBackend(std::string* error);

struct Window {
  int handle = 0;
  int x1 = 1, y1 = 1, x2 = kCols, y2 = kRows;  // where it stands, after fitting to the screen
  bool framed = true;
  bool save = true;
  bool shadow = false;
  uint8_t windowAttr = 0x07, frameAttr = 0x07;
  // What the window covers (frame and shadow included), put back on close.
  int sx1 = 0, sy1 = 0, sx2 = -1, sy2 = -1;
  std::vector<Cell> under;
  // Text state kept while another window is current.
  int curX = 1, curY = 1;
  uint8_t textAttr = 0x07;
};

struct KitState {
  Cell screen[kRows][kCols];
  int curX = 1, curY = 1;  // cursor, relative to the current window's interior
  CursorShape shape = CursorShape::Normal;
  uint8_t textAttr = 0x07;
  std::vector<Window> windows;  // the stack, bottom first
  int current = 0;              // handle of the current window, 0 = whole screen
  // The whole screen's own cursor and attribute while a window is current: a DOS console goes
  // on where it was when the program's windows are closed again.
  int screenCurX = 1, screenCurY = 1;
  uint8_t screenAttr = 0x07;
  int nextHandle = 1;
  bool shadows = false;
  bool explode = false;
  bool forceUpper = false;
  FailureHandler failure = nullptr;
  std::vector<uint8_t> keys;  // type-ahead, oldest first
  int beeps = 0;
  int idlePolls = 0;  // KeyPressed calls with nothing drawn or read in between
  bool headless = false;
  bool started = false;
  int depth = 0;         // 1 for the first program of a run, 2 for its child, ...
  bool exiting = false;  // the session is saved for the last time
  int mediaDrive = -1;   // the multi-media drive that the medium key changes
  int startFailure = 0;  // exit code for a run whose key script could not be used
  std::unique_ptr<Backend> backend;
};

KitState& K();
// Clears everything but the back end; the screen is blank in attribute 07.
void ResetState();

// The interior of the current window, absolute and 1-based.
struct Rect {
  int x1, y1, x2, y2;
};
Rect CurrentInterior();
// After output. A whole piece of output (text, a cleared window, a window opened or closed) is
// shown at once, so that nothing drawn before a long silent stretch of work stays unseen; single
// cells (drawn in loops) at most every few tens of milliseconds.
void Shown();
void MaybePresent();
void PresentThrottled();
void PresentNow();
// Absolute cursor position, for the back ends.
void CursorAbsolute(int* col, int* row);

// ---- Headless ----
// The failure codes of a headless run (docs/key-scripts.md).
inline constexpr int kExitExpectation = 3;
inline constexpr int kExitRanOut = 4;
inline constexpr int kExitBadScript = 5;
inline constexpr int kExitNoTerminal = 6;  // neither a terminal nor a key script to run with

// A key script, parsed.
struct ScriptItem {
  enum Kind { Key, ExpectText, ExpectAt, ExpectNot, Disk } kind = Key;
  std::vector<uint8_t> bytes;  // Key: one key (0 + scan code for an extended one)
  int count = 1;               // Key: typed this many times in a row (Down*5), kept unexpanded
  bool ahead = false;          // Key: typed right after the key before it
  std::string text;            // expectations: code page 437
  std::string shown;           // the text as written in the script (UTF-8)
  int row = 0, col = 0;        // ExpectAt; Disk: col = drive (0 = A), row = medium
  int line = 0;
};
struct Script {
  std::vector<ScriptItem> items;
  std::string name;  // file name or "<script>"
  long keys = 0;     // keys it types, repeats counted
};
// At most this many keys a script (repeats counted) and this many items (keys written out,
// expectations, disk changes), so that no script holds unbounded memory or time.
inline constexpr long kMaxScriptKeys = 1000000;
inline constexpr size_t kMaxScriptItems = 100000;
bool ParseScript(std::string_view text, std::string_view name, Script* out, std::string* error);
// The name a key has in key scripts ("Enter", "F1", "Ctrl-X", "'a'").
std::string KeyName(const std::vector<uint8_t>& bytes);

std::unique_ptr<Backend> MakeHeadlessBackend(Script script, size_t position,
                                             std::string transcriptPath, bool everyScreen);
// The headless back end's place in its script (for a child program: items used so far, a
// repeated key counting once for each time it is typed), or 0.
size_t HeadlessPosition();
void SetHeadlessPosition(size_t pos);
std::string HeadlessScriptName();
// Run at the end of the outermost program: expectations left in the script are checked
// against the final screen. Returns a failure code or 0.
int HeadlessFinish(int code, bool outermost);
// Ends a headless run with a failure: message and screen dump on stderr and in the transcript.
[[noreturn]] void HeadlessFail(int code, const std::string& message);

// The medium key: cycles the medium of the chosen multi-media drive. Returns true when it
// acted (the key then never reaches the program).
bool MediumKey(uint8_t scan);
// "Drive A: disk 2 of 3  [F11] next disk" or empty when no drive holds several media.
std::string MediaStatus();

}  // namespace kit
