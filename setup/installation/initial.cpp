// The first installation: directories, copy phase with the restore of the product's set,
// printers and screen, the product tools, "zv.bat", the closing screen and the hand-off file
// "ZVOUT" for the first-stage installer.
#include <string>
#include <string_view>

#include "platform/dos/dos.h"
#include "platform/kit/kit.h"
#include "restore/restore.h"
#include "setup/config.h"
#include "setup/devices/devices.h"
#include "setup/dialogs/dialogs.h"
#include "setup/installation/installation.h"
#include "setup/settings.h"

namespace zv {

// Helpers of the installation's last steps; initial_test.cpp declares them too. Paths are a
// directory and a name that begins with "\", joined as they stand: at a drive root ("D:\") the
// separator is doubled, which DOS reads as one.
std::string ZvBatContent(std::string_view productDir) {
  std::string out = "@echo off\r\n";
  out += productDir;
  out += "\\zv %1";
  out += "\r\n\x1a";
  return out;
}

std::string ZvOutContent(std::string_view sourceDrive, std::string_view productDir,
                         std::string_view macroDir, std::string_view startDir) {
  std::string out;
  for (std::string_view line : {sourceDrive, productDir, macroDir, startDir}) {
    out += line;
    out += "\r\n";
  }
  return out;
}

bool MakeCurrentDirectory(std::string_view dir) {
  if (dir.size() < 2 || dir[1] != ':') return false;
  char letter = dir[0];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return false;
  auto drive = static_cast<uint8_t>(letter - 'A');
  dos::SetCurrentDrive(drive);
  if (dos::GetCurrentDrive() != drive) return false;
  return dos::ChDir(dir) == dos::kOk;
}

namespace {

std::string Dir(int i) { return Setup.Config.Dirs[i].Text(); }

// A product directory that exists in name only (a file of that name, say) would send the
// restored files and the hand-off file elsewhere: stop here rather than half-install.
void EnterProductDirectory() {
  if (!MakeCurrentDirectory(Dir(DirZelvane)))
    AbortInstallation("Cannot change to directory " + Dir(DirZelvane));
}

void CopyPhase() {
  OpenPanel(3, 3, 77, 22, true, Ui.UiColors[ColValue]);
  for (int i = 1; i <= 7; ++i) Restore.DirPaths[i] = Dir(i);

  EnsureDirectory(Dir(DirZelvane));
  EnterProductDirectory();
  EnsureDirectory(Dir(DirFonts));
  EnsureDirectory(Dir(DirTemp));

  SaveSettings();

  if (!CopyFile(Restore.SourceDrive + ":ZVSETUP.EXE", Dir(DirZelvane) + "\\ZVSETUP.EXE", false))
    AbortInstallation("Cannot copy ZVSETUP.EXE");

  Restore.SelectionPtr = nullptr;
  Restore.SelectionCount = 0;
  RestoreBackup(Setup.ArchiveBase);

  std::string test = Setup.Config.WpVersion == 2 ? "\\TEST.50" : "\\TEST.51";
  if (!CopyFile(Dir(DirZelvane) + test, Dir(DirWpFiles) + "\\TEST.ZV", false))
    AbortInstallation("Cannot copy TEST.ZV");

  CloseTopWindow();
}

void ChooseDevices() {
  ChoosePrinterType(1);
  ChooseDestinationPort(1);
  if (AskYesNo(10, 10, "Install second printer")) {
    ChoosePrinterType(2);
    ChooseDestinationPort(2);
  }
  ChooseScreenType(1);
  ShowHint("");

  auto& screens = Setup.Config.Screens;
  static constexpr uint16_t kMag[4] = {0, 60, 100, 180};
  for (int s = 1; s <= 3; ++s) {
    screens[s].Mode = screens[1].Mode;
    screens[s].MagX = kMag[s];
    screens[s].MagY = kMag[s];
    screens[s].Inverse = 1;
  }
}

void WriteBatchFile() {
  std::string content = ZvBatContent(Dir(DirZelvane));
  uint16_t h = 0;
  if (dos::Create(Dir(DirWpProgram) + "\\zv.bat", 0, &h) != dos::kOk) {
    ReportError("Can not create .bat file");
    return;
  }
  uint16_t done = 0;
  uint16_t err = dos::Write(h, content.data(), static_cast<uint16_t>(content.size()), &done);
  if (err != dos::kOk || done != content.size()) ReportError("Can not write .bat file");
  dos::Close(h);
}

void ClosingScreen() {
  OpenPanel(3, 3, 77, 22, true, Ui.UiColors[ColMessage]);
  static constexpr const char* kLines[] = {
      "This completes the initial installation of Zelvane.",
      "",
      "If you want to make changes to the current configuration,",
      "switch to the Zelvane subdirectory and at the DOS prompt type",
      "",
      "      INSTALL    ",
      "",
      "To start using Zelvane, switch to Zelvane subdirectory and type",
      "",
      "           ZV ",
      "",
      "    ---- press any key to return to DOS ---- ",
  };
  for (const char* line : kLines) kit::WriteLn(line);
  // The key stays in the type-ahead buffer for whoever reads next (the shell, or install).
  if (!kit::KeyPressed()) {
    uint8_t key = kit::ReadKey();
    kit::PushKey(key);
  }
  CloseTopWindow();
  CloseAllWindows();
}

[[noreturn]] void HandOff() {
  static constexpr std::string_view kNoHandOff =
      "Cannot write ZVOUT, please use ZV to read README.1ST!";
  std::string path = Dir(DirZelvane) + "\\ZVOUT";
  std::string content =
      ZvOutContent(Restore.SourceDrive, Dir(DirZelvane), Dir(DirWpMacros), Setup.StartDir);
  uint16_t h = 0;
  if (dos::Create(path, 0, &h) != dos::kOk) {
    kit::WriteLn(kNoHandOff);
    kit::Exit(0);
  }
  uint16_t done = 0;
  uint16_t err = dos::Write(h, content.data(), static_cast<uint16_t>(content.size()), &done);
  dos::Close(h);
  if (err != dos::kOk || done != content.size()) {
    // A cut hand-off file would give install wrong words; without one it says what to do.
    dos::Delete(path);
    kit::WriteLn(kNoHandOff);
  }
  kit::Exit(0);
}

}  // namespace

void InitialInstallation() {
  ChooseMonitor();
  ShowTitle();
  DirectoriesMenu(true);
  CopyPhase();
  EnterProductDirectory();
  LoadPrinterLibrary();
  ChooseDevices();
  AutoConfigure(false);
  SaveSettings();
  WriteBatchFile();
  ClosingScreen();
  HandOff();
}

}  // namespace zv
