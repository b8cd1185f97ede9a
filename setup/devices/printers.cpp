// The printer drivers menu: six printer slots, each with its driver and its destination.
#include <string>
#include <vector>

#include "setup/config.h"
#include "setup/devices/devices.h"
#include "setup/dialogs/dialogs.h"
#include "setup/settings.h"

namespace zv {

namespace {

constexpr size_t kMenuLineCap = 72;

// Adds as much of the text as still fits in 72 characters. Once the line is full, later parts
// vanish, closing bracket included.
void AppendCut(std::string& line, const std::string& text) {
  if (line.size() >= kMenuLineCap) return;
  line.append(text, 0, kMenuLineCap - line.size());
}

PrinterSlot& Slot(int slot) { return Setup.Config.Printers[static_cast<size_t>(slot)]; }

}  // namespace

std::string PrinterMenuLine(int slot) {
  std::string line;
  AppendCut(line, "Prt #" + std::to_string(slot) + ":");
  AppendCut(line, " [");
  AppendCut(line, DriverName(Slot(slot).Driver));
  AppendCut(line, " ");
  AppendCut(line, " -> ");
  AppendCut(line, PortText(slot));
  AppendCut(line, "]");
  return line;
}

// Two nested loops: the outer one picks a printer, the inner one edits its driver or destination
// until Esc. Both compose their lines on every pass, so a change shows as soon as the choice
// returns.
void PrinterDriversMenu() {
  for (;;) {
    std::vector<std::string> lines;
    for (int i = 1; i <= 6; ++i) lines.push_back(PrinterMenuLine(i));
    ShowHint("Using \x18 and \x19, select printer. [Enter] to Edit,     [Esc] to Quit this menu");
    const int s = PickList(3, 7, 6, 72, 7, lines, true);
    if (s == 0) return;
    for (;;) {
      std::string driver, port;
      AppendCut(driver, "Driver Type: ");
      AppendCut(driver, "[ ");
      AppendCut(driver, DriverName(Slot(s).Driver));
      AppendCut(driver, "]");
      AppendCut(port, "Destination: ");
      AppendCut(port, "[ ");
      AppendCut(port, PortText(s));
      AppendCut(port, "]");
      std::vector<std::string> entries{driver, port};
      MenuHint("entry");
      const int e = PickList(3, 7, 2, 72, 12, entries, true);
      // Leaves only the inner loop and goes back to the list of printers.
      if (e == 0) break;
      if (e == 1) ChoosePrinterType(s);
      else ChooseDestinationPort(s);
    }
  }
}

void ChooseDestinationPort(int slot) {
  ShowHint("Select destination port with \x18 and \x19 and press [Enter]");
  std::vector<std::string> items(PortNames + 1, PortNames + 6);
  int p = PickList(5, 7, 5, 4, 4, items, true);
  if (p == 0) p = 1;  // Esc falls back to LPT1
  PrinterSlot& s = Slot(slot);
  // The list begins with LPT1 while port numbers begin with NUL, so positions are rotated by one:
  // 1 gives port 2, 4 gives port 5 (file) and 5 wraps to port 1.
  s.Port = static_cast<uint16_t>(p % 5 + 1);
  if (s.Port == 5) {
    std::string text = s.PortFile.Text();
    // If the edit is not accepted, the port is already 5 and the earlier file name stays in place.
    if (EditLine(10, 10, "Destination port: ", text, 30)) s.PortFile.Set(text);
  } else {
    // Clears the characters as well as the length, because bytes behind a text are written to the
    // settings file too.
    s.PortFile.Zero();
  }
}

}  // namespace zv
