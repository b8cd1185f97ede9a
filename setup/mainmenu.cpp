// The main menu of a configuration run and the save question that ends it.
#include <string>
#include <vector>

#include "setup/devices/devices.h"
#include "setup/dialogs/dialogs.h"
#include "setup/fonts/fonts.h"
#include "setup/installation/installation.h"
#include "setup/settings.h"
#include "setup/setup.h"

namespace zv {

namespace {

// Reopens a list of seven entries after each choice, until the user leaves it. The position
// PickList returns, counted from 1, selects the screen to run, so the order of the labels must
// match the case numbers in MainMenu. MainMenu itself saves nothing until the closing question is
// answered yes.
const char* const kMainMenuLabels[7] = {
    "Directories         ", "Printer drivers     ", "Video drivers       ",
    "Add fonts           ", "Customize fonts     ", "Hotkey      ",
    "Quit setup program  "};

}  // namespace

void MainMenu() {
  for (;;) {
    MenuHint("entry");
    std::vector<std::string> items(std::begin(kMainMenuLabels), std::end(kMainMenuLabels));
    switch (PickList(5, 7, 7, 20, 20, items, true)) {
      case 1: DirectoriesMenu(false); break;
      case 2: PrinterDriversMenu(); break;
      case 3: VideoDriversMenu(); break;
      case 4: InstallFonts(false); break;
      case 5: AutoConfigure(true); break;
      case 6: SetHotKey(); break;
      // The seventh entry and Esc both end up here.
      default:
        ShowHint("Press [Y] if you want to save the changes made in this session");
        if (AskYesNo(5, 20, "Save configuration file")) SaveSettings();
        return;
    }
  }
}

}  // namespace zv
