// The screen model, the window stack and Turbo-style console output into the current window.
#include <algorithm>
#include <chrono>

#include "platform/kit/internal.h"

namespace kit {
namespace {

constexpr int kMaxWindows = 255;
// Single-line frame: ┌ ─ ┐ │ └ ┘
constexpr uint8_t kTL = 0xDA, kH = 0xC4, kTR = 0xBF, kV = 0xB3, kBL = 0xC0, kBR = 0xD9;
constexpr uint8_t kShadowAttr = 0x08;

// The pointer leads into the window vector and is good only until a window is added or removed.
// Handles start at 1, so 0 finds nothing, and StoreText takes that nullptr as the whole screen.
Window* Find(int handle) {
  for (auto& w : K().windows)
    if (w.handle == handle) return &w;
  return nullptr;
}

// There is no range check here: callers must clip to 1..kCols and 1..kRows first.
Cell& At(int col, int row) { return K().screen[row - 1][col - 1]; }

// Both corners are included; a range with x2 < x1 fills nothing, which ClrEol relies on.
void Fill(int x1, int y1, int x2, int y2, Cell c) {
  for (int r = y1; r <= y2; ++r)
    for (int col = x1; col <= x2; ++col) At(col, r) = c;
}

// Frame and cleared interior of a box, into `cells` (a screen-sized array).
void DrawBox(Cell (*cells)[kCols], int x1, int y1, int x2, int y2, bool framed, bool clear,
             uint8_t frameAttr, uint8_t windowAttr) {
  for (int r = y1; r <= y2; ++r)
    for (int c = x1; c <= x2; ++c) {
      // Without a frame no cell counts as edge, so the whole box is interior. Interior cells keep
      // what they held when `clear` is false.
      bool edge = framed && (r == y1 || r == y2 || c == x1 || c == x2);
      Cell& cell = cells[r - 1][c - 1];
      if (edge) {
        uint8_t ch = kV;
        if (r == y1)
          ch = c == x1 ? kTL : c == x2 ? kTR : kH;
        else if (r == y2)
          ch = c == x1 ? kBL : c == x2 ? kBR : kH;
        cell = {ch, frameAttr};
      } else if (clear) {
        cell = {' ', windowAttr};
      }
    }
}

void DrawShadow(const Window& w) {
  if (!w.shadow) return;
  // Walks the box moved two columns right and one row down, and skips what the window itself
  // covers. For a window from (10,5) to (40,12) that leaves columns 41 and 42 in rows 6 to 13, and
  // row 13 from column 12.
  for (int r = w.y1 + 1; r <= w.y2 + 1; ++r)
    for (int c = w.x1 + 2; c <= w.x2 + 2; ++c) {
      bool inside = r <= w.y2 && c <= w.x2;
      if (inside || r > kRows || c > kCols) continue;
      At(c, r).attr = kShadowAttr;
    }
}

// A window that sticks out of the screen is shifted back onto it, keeping its size; only one
// larger than the screen is cut.
void Fit(int* a, int* b, int n) {
  // With n = 80, 60..85 has length 26 and becomes 55..80. 4..84 is cut to length 80; its start
  // comes out as 0, is raised to 1, and the end is 80. The caller must have made sure that *a <=
  // *b.
  int len = std::min(*b - *a + 1, n);
  if (*b > n) *a = n - (*b - *a);
  if (*a < 1) *a = 1;
  *b = *a + len - 1;
}

// A few growing frames before the window appears; only where someone watches.
void Animate(const Window& w, const Cell (*target)[kCols], bool opening) {
  KitState& k = K();
  if (!k.explode || !k.backend || !k.backend->Animates()) return;
  int wdt = w.x2 - w.x1 + 1, hgt = w.y2 - w.y1 + 1;
  if (wdt <= 2 || hgt <= 2) return;
  constexpr int kSteps = 4;
  static Cell frame[kRows][kCols];
  for (int i = 1; i < kSteps; ++i) {
    int step = opening ? i : kSteps - i;
    int hw = std::max(1, wdt * step / (2 * kSteps)), hh = std::max(1, hgt * step / (2 * kSteps));
    int cx = (w.x1 + w.x2) / 2, cy = (w.y1 + w.y2) / 2;
    // Each step starts again from the background; otherwise the larger box of the step before
    // would stay visible around a shrinking one.
    std::copy(&target[0][0], &target[0][0] + kRows * kCols, &frame[0][0]);
    DrawBox(frame, std::max(w.x1, cx - hw), std::max(w.y1, cy - hh), std::min(w.x2, cx + hw),
            std::min(w.y2, cy + hh), true, true, w.frameAttr, w.windowAttr);
    k.backend->Present(&frame[0][0]);
    k.backend->Sleep(12);
  }
}

// Keeps the text state of a window (nullptr: the whole screen) while another one is current.
void StoreText(Window* w) {
  // The live cursor and attribute are in KitState; a window's own copy is brought up to date only
  // here, when text output moves elsewhere.
  KitState& k = K();
  if (!w) {
    k.screenCurX = k.curX;
    k.screenCurY = k.curY;
    k.screenAttr = k.textAttr;
    return;
  }
  w->curX = k.curX;
  w->curY = k.curY;
  w->textAttr = k.textAttr;
}

void TakeText(const Window* w) {
  KitState& k = K();
  k.curX = w ? w->curX : k.screenCurX;
  k.curY = w ? w->curY : k.screenCurY;
  k.textAttr = w ? w->textAttr : k.screenAttr;
}

void ScrollUp(const Rect& r) {
  KitState& k = K();
  // Goes from the top down, so each row is read before it is overwritten. The freed bottom row is
  // blanked in the current text attribute, not the window's.
  for (int row = r.y1; row < r.y2; ++row)
    for (int c = r.x1; c <= r.x2; ++c) At(c, row) = At(c, row + 1);
  Fill(r.x1, r.y2, r.x2, r.y2, {' ', k.textAttr});
}

void NewLine(const Rect& r) {
  KitState& k = K();
  // On the last interior row the text moves up instead of the cursor. The column is left alone, so
  // a bare LF goes straight down.
  if (r.y1 + k.curY - 1 >= r.y2) {
    ScrollUp(r);
    k.curY = r.y2 - r.y1 + 1;
  } else {
    ++k.curY;
  }
}

}  // namespace

KitState& K() {
  static KitState s;
  return s;
}

void ResetState() {
  // The back end and the headless and started flags are not touched here; Started sets them after
  // this has run.
  KitState& k = K();
  for (auto& row : k.screen)
    for (auto& c : row) c = Cell{};
  k.curX = k.curY = 1;
  k.shape = CursorShape::Normal;
  k.textAttr = 0x07;
  k.windows.clear();
  k.current = 0;
  k.nextHandle = 1;
  k.shadows = k.explode = k.forceUpper = false;
  k.failure = nullptr;
  k.keys.clear();
  k.beeps = 0;
  k.idlePolls = 0;
  k.depth = 0;
  k.screenCurX = k.screenCurY = 1;
  k.screenAttr = 0x07;
  k.exiting = false;
  k.mediaDrive = -1;
  k.startFailure = 0;
}

Rect CurrentInterior() {
  KitState& k = K();
  // Handle 0, or one that names no open window, gives the whole screen.
  const Window* w = k.current ? Find(k.current) : nullptr;
  if (!w) return {1, 1, kCols, kRows};
  if (w->framed) return {w->x1 + 1, w->y1 + 1, w->x2 - 1, w->y2 - 1};
  return {w->x1, w->y1, w->x2, w->y2};
}

void CursorAbsolute(int* col, int* row) {
  Rect r = CurrentInterior();
  *col = std::clamp(r.x1 + K().curX - 1, 1, kCols);
  *row = std::clamp(r.y1 + K().curY - 1, 1, kRows);
}

using Clock = std::chrono::steady_clock;
Clock::time_point lastPresent;

void PresentNow() {
  KitState& k = K();
  if (!k.backend) return;
  // Restarts the throttle interval too, so a direct present also delays the next throttled one.
  lastPresent = Clock::now();
  k.backend->Present(&k.screen[0][0]);
}

// Used once an output call is complete: presents without the throttle, but only on a back end that
// animates.
void Shown() {
  KitState& k = K();
  k.idlePolls = 0;
  if (k.backend && k.backend->Animates()) PresentNow();
}

// For single cells: a program that paints the screen cell by cell would otherwise present after
// each one.
void MaybePresent() {
  K().idlePolls = 0;
  PresentThrottled();
}

void PresentThrottled() {
  KitState& k = K();
  if (!k.backend || !k.backend->Animates()) return;
  // Allows at most about 25 presents a second. A change skipped here stays in k.screen and goes
  // out with the next present.
  if (Clock::now() - lastPresent < std::chrono::milliseconds(40)) return;
  PresentNow();
}

// ---- The screen ----
Cell GetCell(int col, int row) {
  if (col < 1 || col > kCols || row < 1 || row > kRows) return Cell{};
  return At(col, row);
}

void PutCell(int col, int row, Cell c) {
  if (col < 1 || col > kCols || row < 1 || row > kRows) return;
  At(col, row) = c;
  MaybePresent();
}

std::string ScreenText() {
  std::string out;
  for (int r = 0; r < kRows; ++r) {
    out += RowText(K().screen[r], kCols);
    out += '\n';
  }
  return out;
}

void SetCursorShape(CursorShape s) { K().shape = s; }
CursorShape GetCursorShape() { return K().shape; }

// ---- Windows ----
int OpenWindow(const WindowSpec& want) {
  KitState& k = K();
  // Checked before Fit, which needs ordered corners. A frame needs three cells each way: columns
  // 10..11 are refused, while 10..12 leave one interior column.
  bool bad = want.x2 < want.x1 || want.y2 < want.y1 ||
             (want.framed && (want.x2 - want.x1 < 2 || want.y2 - want.y1 < 2)) ||
             static_cast<int>(k.windows.size()) >= kMaxWindows;
  if (bad) {
    if (k.failure) k.failure();
    return 0;
  }
  Window w;
  w.handle = k.nextHandle++;
  w.x1 = want.x1;
  w.x2 = want.x2;
  w.y1 = want.y1;
  w.y2 = want.y2;
  Fit(&w.x1, &w.x2, kCols);
  Fit(&w.y1, &w.y2, kRows);
  w.framed = want.framed;
  w.save = want.save;
  w.shadow = k.shadows;
  w.windowAttr = want.windowAttr;
  w.frameAttr = want.frameAttr;
  w.sx1 = w.x1;
  w.sy1 = w.y1;
  // The saved area takes in the shadow, because closing must bring back those attributes as well.
  // It stops at the screen edge: a window ending at column 79 saves up to 80, not 81.
  w.sx2 = w.shadow ? std::min(kCols, w.x2 + 2) : w.x2;
  w.sy2 = w.shadow ? std::min(kRows, w.y2 + 1) : w.y2;
  if (w.save)
    for (int r = w.sy1; r <= w.sy2; ++r)
      for (int c = w.sx1; c <= w.sx2; ++c) w.under.push_back(At(c, r));

  // Runs before the box is drawn, as it needs the uncovered screen for its background.
  Animate(w, k.screen, true);
  DrawBox(k.screen, w.x1, w.y1, w.x2, w.y2, w.framed, want.clear, want.frameAttr, w.windowAttr);
  if (w.framed && !want.header.empty()) {
    // Room is the width between the corners. For columns 10..40 it is 29, so a header of 7
    // characters starts at 11 + (29 - 7) / 2 = 22; a longer one than fits loses its end.
    int room = w.x2 - w.x1 - 1;
    int len = std::min(static_cast<int>(want.header.size()), room);
    int start = w.x1 + 1 + (room - len) / 2;
    for (int i = 0; i < len; ++i)
      At(start + i, w.y1) = {static_cast<uint8_t>(want.header[static_cast<size_t>(i)]),
                             want.headerAttr};
  }
  DrawShadow(w);

  // Must come before k.current and the cursor change: until then the live values still belong to
  // the window that was current.
  StoreText(Find(k.current));
  k.windows.push_back(std::move(w));
  k.current = k.windows.back().handle;
  k.curX = k.curY = 1;
  k.textAttr = want.windowAttr;
  Shown();
  return k.current;
}

void CloseTopWindow() {
  KitState& k = K();
  if (k.windows.empty()) return;
  Window w = std::move(k.windows.back());
  k.windows.pop_back();
  // Without a saved area the window's cells stay on the screen. `under` is read back in the same
  // row-by-row order in which OpenWindow filled it.
  if (w.save) {
    static Cell target[kRows][kCols];
    std::copy(&k.screen[0][0], &k.screen[0][0] + kRows * kCols, &target[0][0]);
    size_t i = 0;
    for (int r = w.sy1; r <= w.sy2; ++r)
      for (int c = w.sx1; c <= w.sx2; ++c) target[r - 1][c - 1] = w.under[i++];
    Animate(w, target, false);
    std::copy(&target[0][0], &target[0][0] + kRows * kCols, &k.screen[0][0]);
  }
  // If text was going to another window that is still open, it stays current and its live cursor
  // is left alone. Otherwise the closed window's cursor is dropped and the new top window's, or
  // the whole screen's, is taken up.
  if (k.current == w.handle || !Find(k.current)) {
    k.current = k.windows.empty() ? 0 : k.windows.back().handle;
    if (k.current) {
      TakeText(Find(k.current));
    } else {
      TakeText(nullptr);
    }
  }
  Shown();
}

int TopWindow() { return K().windows.empty() ? 0 : K().windows.back().handle; }
int WindowCount() { return static_cast<int>(K().windows.size()); }
int CurrentWindow() { return K().current; }

void SetCurrentWindow(int handle) {
  KitState& k = K();
  if (handle == k.current) return;
  // An unknown handle changes nothing, so output stays where it was.
  if (handle != 0 && !Find(handle)) return;
  StoreText(Find(k.current));
  k.current = handle;
  TakeText(handle ? Find(handle) : nullptr);
}

void SetShadows(bool on) { K().shadows = on; }
void SetExplode(bool on) { K().explode = on; }
void SetFailureHandler(FailureHandler h) { K().failure = h; }

// ---- Console output ----
void SetTextAttr(uint8_t attr) { K().textAttr = attr; }
uint8_t TextAttr() { return K().textAttr; }

void Write(std::string_view text) {
  KitState& k = K();
  Rect r = CurrentInterior();
  int width = r.x2 - r.x1 + 1, height = r.y2 - r.y1 + 1;
  // At does not check its range, so the position must lie in the interior before the first
  // character is stored.
  k.curX = std::clamp(k.curX, 1, width);
  k.curY = std::clamp(k.curY, 1, height);
  for (char c : text) {
    auto ch = static_cast<uint8_t>(c);
    switch (ch) {
      case '\r': k.curX = 1; break;
      case '\n': NewLine(r); break;
      case 8:
        // Backspace only moves the cursor, stops at column 1 and erases nothing.
        if (k.curX > 1) --k.curX;
        break;
      case 7:
        Sound(1000);
        NoSound();
        break;
      default:
        At(r.x1 + k.curX - 1, r.y1 + k.curY - 1) = {ch, k.textAttr};
        // Wraps as soon as the last column is filled, not when the next character comes, so a
        // character in the bottom right cell scrolls the window at once.
        if (++k.curX > width) {
          k.curX = 1;
          NewLine(r);
        }
    }
  }
  Shown();
}

void WriteLn(std::string_view text) {
  Write(text);
  Write("\r\n");
}

void GotoXY(int col, int row) {
  Rect r = CurrentInterior();
  // A target outside the interior is ignored as a whole; neither coordinate is clamped.
  if (col < 1 || row < 1 || col > r.x2 - r.x1 + 1 || row > r.y2 - r.y1 + 1) return;
  K().curX = col;
  K().curY = row;
}

int WhereX() { return K().curX; }
int WhereY() { return K().curY; }

void ClrScr() {
  Rect r = CurrentInterior();
  Fill(r.x1, r.y1, r.x2, r.y2, {' ', K().textAttr});
  K().curX = K().curY = 1;
  Shown();
}

void ClrEol() {
  Rect r = CurrentInterior();
  int row = r.y1 + K().curY - 1;
  if (row > r.y2) return;
  // The start is held to at most one past the right edge, where Fill does nothing. The cursor does
  // not move.
  Fill(std::min(r.x2 + 1, r.x1 + K().curX - 1), row, r.x2, row, {' ', K().textAttr});
  Shown();
}

}  // namespace kit
