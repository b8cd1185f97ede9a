// The video drivers menu: three screen slots with type, magnification and inverse picture.
#include <string>
#include <vector>

#include "setup/config.h"
#include "setup/devices/devices.h"
#include "setup/dialogs/dialogs.h"
#include "setup/settings.h"

namespace zv {

namespace {

constexpr size_t kMenuLineCap = 72;

ScreenSlot& Screen(int screen) { return Setup.Config.Screens[static_cast<size_t>(screen)]; }

// Cuts a finished line at 72 characters; shorter lines are not padded.
std::string Cut(std::string line) {
  if (line.size() > kMenuLineCap) line.resize(kMenuLineCap);
  return line;
}

}  // namespace

std::string ScreenMenuLine(int screen) {
  const ScreenSlot& s = Screen(screen);
  return Cut("Screen #" + std::to_string(screen) + ": " + " [" + ScreenName(s.Mode) + " X:" +
             NumStr(s.MagX, 3) + " Y:" + NumStr(s.MagY, 3) + " " + InverseName(s.Inverse) + "]");
}

// The outer loop picks a screen and the inner one changes a setting at a time until Esc. There is
// no undo: accepted values go straight into Setup.Config.
void VideoDriversMenu() {
  for (;;) {
    std::vector<std::string> lines;
    for (int i = 1; i <= 3; ++i) lines.push_back(ScreenMenuLine(i));
    MenuHint("entry");
    const int s = PickList(3, 7, 3, 72, 12, lines, true);
    if (s == 0) return;
    for (;;) {
      // A reference into the configuration, so the entries composed on the next pass show what was
      // just changed, including a mode set by ChooseScreenType.
      ScreenSlot& slot = Screen(s);
      std::vector<std::string> entries{
          Cut("Screen mode        : [" + ScreenName(slot.Mode) + "]"),
          Cut("X-magnification (%): [" + NumStr(slot.MagX, 3) + "]"),
          Cut("Y-magnification (%): [" + NumStr(slot.MagY, 3) + "]"),
          Cut("Inverse image      : [" + InverseName(slot.Inverse) + "]")};
      MenuHint("entry");
      const int e = PickList(5, 7, 4, 72, 19, entries, true);
      if (e == 0) break;
      uint16_t v = 0;
      switch (e) {
        case 1: ChooseScreenType(s); break;
        case 2:
          ShowHint("Choose horizontal (X) magnification in (%)");
          // Edits a copy, so the slot keeps its old value unless EditNumber reports success.
          v = slot.MagX;
          if (EditNumber(5, 7, "X magnification in (%): ", v, 25, 300)) slot.MagX = v;
          break;
        case 3:
          ShowHint("Choose vertical (Y) magnification in (%)");
          v = slot.MagY;
          // The vertical bounds, 50 and 200, are narrower than the horizontal 25 and 300.
          if (EditNumber(5, 7, "Y magnification in (%): ", v, 50, 200)) slot.MagY = v;
          break;
        default:
          ShowHint("Y = black-on-white; X = white-on-black");
          // Either answer is stored, so choosing this entry always sets the flag again.
          slot.Inverse = AskYesNo(10, 10, "Invert Screen") ? 1 : 0;
          break;
      }
    }
  }
}

void ChooseScreenType(int screen) {
  ShowHint("Select appropriate screen type with \x18 and \x19. [Enter] to confirm.");
  // Skips entry 0, since modes are numbered 1 to 8.
  std::vector<std::string> items(ScreenNames + 1, ScreenNames + 9);
  const int p = PickList(5, 7, 8, 8, 8, items, true);
  // The list is rotated against the mode numbers: position 1 gives mode 2, 7 gives 8 and 8 wraps
  // to 1. Esc keeps the old mode, unlike the port choice, which falls back to a default.
  if (p != 0) Screen(screen).Mode = static_cast<uint16_t>(p % 8 + 1);
}

}  // namespace zv
