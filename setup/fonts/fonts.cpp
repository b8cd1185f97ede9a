// "Add fonts": plain font diskettes (*.if3 files and the product's data files) and archive font
// diskettes (a p*.00? backup set with its catalogue of installable items).
#include "setup/fonts/fonts.h"

#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/kit/kit.h"
#include "restore/restore.h"
#include "setup/config.h"
#include "setup/dialogs/dialogs.h"
#include "setup/installation/installation.h"

namespace zv {

FontInstallState Fonts;

namespace {

std::string Dir(int i) { return Setup.Config.Dirs[i].Text(); }

void WaitForAnyKey() {
  if (kit::ReadKey() == 0) kit::ReadKey();  // an extended key is one key
}

// Asks for the drive of the font diskette; false for Esc. `drive` gets "X:".
bool AskDrive(std::string& drive) {
  std::string text = "A";
  for (;;) {
    if (!EditLine(3, 3, "Installation drive: ", text, 1)) return false;
    if (text.empty()) text = "A";
    if (text[0] >= 'A' && text[0] <= 'G') break;
  }
  drive = text.substr(0, 1) + ":";
  return true;
}

// The first file (not a directory or volume label) that matches: only files are copied or
// restored, so a directory of a matching name makes no font diskette.
bool Exists(const std::string& pattern, std::string* found = nullptr) {
  dos::FindData fd;
  for (uint16_t e = dos::FindFirst(pattern, dos::kAttrAll, &fd); e == dos::kOk;
       e = dos::FindNext(&fd)) {
    if (fd.attr & (dos::kAttrDirectory | dos::kAttrVolume)) continue;
    if (found) *found = fd.name;
    return true;
  }
  return false;
}

// Plain diskette. Returns false when a copy or the library tool failed (back to the prompt).
bool InstallPlainDiskette(const std::string& drive) {
  const char* maps = Setup.Config.WpVersion == 2 ? "MAPS50.DAT" : "MAPS51.DAT";
  for (std::string data : {std::string(maps), std::string("ZVFONT.DEF"), std::string("FKINDS.DAT")}) {
    if (!CopyFile(drive + data, Dir(DirZelvane) + "\\" + data, true)) {
      CloseTopWindow();
      return false;
    }
  }

  // Names first, then the copies: the copy's own directory searches stay out of this one.
  std::vector<std::string> names;
  dos::FindData fd;
  for (uint16_t e = dos::FindFirst(drive + "*.if3", dos::kAttrAll, &fd); e == dos::kOk;
       e = dos::FindNext(&fd)) {
    if (!(fd.attr & (dos::kAttrDirectory | dos::kAttrVolume))) names.push_back(fd.name);
  }
  for (const std::string& name : names) {
    if (!CopyFile(drive + name, Dir(DirFonts) + "\\" + name, false)) {
      CloseTopWindow();
      return false;
    }
  }
  CloseTopWindow();

  const std::string product = Dir(DirZelvane);
  return RunProgram(product + "\\TFMLIB.EXE", "A " + product + "\\TFM.LIB" + " A:*",
                    "Text Font Metric Library Manager") == 0;
}

void InstallArchiveDiskette(const std::string& drive, const std::string& setName) {
  LoadCatalog(drive + setName);
  ShowHint("[\x19\x18] to Move cursor, [Enter] to Select/de-select,   [Esc] to Quit this menu");

  // Every item is offered: the list scrolls, so a catalogue of more than 100 items is shown
  // whole rather than cut.
  std::vector<std::string> lines;
  lines.reserve(Setup.Catalog.size());
  for (const CatalogEntry& e : Setup.Catalog) lines.push_back("*  " + e.Description.Text());
  if (!lines.empty()) {
    PickList(3, 5, static_cast<int>(lines.size()), 72, 72, lines, false);
    CloseTopWindow();
  }

  auto& need = Fonts.DirSpaceNeeded;
  need[DirZelvane] = 0;
  need[DirFonts] = 0;
  Fonts.FontSelection.assign(lines.size(), 0);
  for (size_t k = 0; k < lines.size(); ++k) {
    bool selected = !lines[k].empty() && lines[k][0] == '*';
    Fonts.FontSelection[k] = selected ? 1 : 0;
    if (!selected) continue;
    std::string tag = Setup.Catalog[k].Tag.Text();
    int32_t size = Setup.Catalog[k].Size;
    if (tag == Restore.DirTags[DirZelvane])
      need[DirZelvane] = AddSaturated(need[DirZelvane], size);
    else if (tag == Restore.DirTags[DirFonts])
      need[DirFonts] = AddSaturated(need[DirFonts], size);
  }
  CheckFreeSpace(need.data());
  ShowHint("");

  Restore.SourceDrive = drive.substr(0, 1);
  Restore.DirTags[1] = "PLYX";
  Restore.DirPaths[1] = Dir(DirZelvane);
  Restore.DirTags[2] = "PFONTS";
  Restore.DirPaths[2] = Dir(DirFonts);
  // A set with more members than its catalogue has items never reads past the table.
  // An empty catalogue selects nothing: one skip byte (a count of 0 would mean no limit).
  if (Fonts.FontSelection.empty()) Fonts.FontSelection.push_back(0);
  Restore.SelectionPtr = Fonts.FontSelection.data();
  Restore.SelectionCount = Fonts.FontSelection.size();
  RestoreBackup(setName);
  CloseTopWindow();
}

}  // namespace

std::string FontSetName(const std::string& volumeFile) {
  return volumeFile.size() >= 4 ? volumeFile.substr(0, volumeFile.size() - 4) : std::string();
}

void InstallFonts(bool skipAutoConfigure) {
  for (;;) {
    std::string drive;
    if (!AskDrive(drive)) {
      if (!skipAutoConfigure) AutoConfigure(false);
      return;
    }

    OpenPanel(3, 3, 73, 15, true, Ui.UiColors[ColMessage]);
    kit::Write("Insert Font Install disk in drive " + drive + " and press a key");
    WaitForAnyKey();
    kit::WriteLn();
    kit::WriteLn();

    if (Exists(drive + "*.if3")) {
      if (!InstallPlainDiskette(drive)) continue;
      if (AskYesNo(10, 10, "Install more fonts?")) continue;
      kit::ClrScr();
      return;
    }

    std::string volume;
    if (!Exists(drive + "p*.00?", &volume)) {
      ReportError("This diskette contains no fonts!");
      CloseTopWindow();
      continue;
    }
    InstallArchiveDiskette(drive, FontSetName(volume));
    if (AskYesNo(10, 10, "Install more fonts?")) continue;
    if (!skipAutoConfigure) AutoConfigure(false);
    return;
  }
}

}  // namespace zv
