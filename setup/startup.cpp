// Start-up of the setup program: the layers, the program-wide values, and the choice between the
// initial installation and a configuration run.
#include <cctype>
#include <cstdio>
#include <string>

#include "platform/dos/dos.h"
#include "platform/kit/kit.h"
#include "restore/restore.h"
#include "setup/config.h"
#include "setup/devices/devices.h"
#include "setup/dialogs/dialogs.h"
#include "setup/installation/installation.h"
#include "setup/settings.h"
#include "setup/setup.h"

namespace zv {

namespace {

[[noreturn]] void StartFailed(const char* layer, const std::string& error) {
  std::fprintf(stderr, "zvsetup: %s: %s\n", layer, error.c_str());
  kit::Exit(0);
}

std::string CurrentDirectoryOfCurrentDrive() {
  const uint8_t drive = dos::GetCurrentDrive();
  std::string dir;
  dos::GetCurDir(0, &dir);
  return std::string(1, static_cast<char>('A' + drive)) + ":\\" + dir;
}

// The program's own directory: the path cut to what a directory entry holds, then back to its
// last "\" or ":", which stays.
std::string ProgramDirectory(const std::string& programPath) {
  std::string dir = programPath.substr(0, 30);
  while (!dir.empty() && dir.back() != '\\' && dir.back() != ':') dir.pop_back();
  return dir;
}

// Makes `path` the current drive and directory; false when the drive or directory is missing.
bool ChangeToDirectory(const std::string& path) {
  if (path.empty()) return false;
  if (dos::ChDir(path) != dos::kOk) return false;
  if (path.size() >= 2 && path[1] == ':') {
    const int letter = std::toupper(static_cast<unsigned char>(path[0]));
    if (letter < 'A' || letter > 'Z') return false;
    const uint8_t drive = static_cast<uint8_t>(letter - 'A');
    dos::SetCurrentDrive(drive);
    if (dos::GetCurrentDrive() != drive) return false;
  }
  return true;
}

bool InstallationWanted(int argc, char** argv, const std::string& programPath) {
  if (argc > 1 && std::string(argv[1]) == "/I") return true;
  if (programPath.empty()) return false;
  const int drive = std::toupper(static_cast<unsigned char>(programPath[0]));
  return drive == 'A' || drive == 'B';
}

}  // namespace

int SetupMain(int argc, char** argv) {
  std::string error;
  if (!dos::Start(&error)) StartFailed("DOS layer", error);
  if (!kit::Start(&error)) StartFailed("screen", error);
  LoadProgramTrailer();

  InitDialogs();
  Setup.StartDir = CurrentDirectoryOfCurrentDrive();
  kit::SetCursorShape(kit::CursorShape::Hidden);
  if (kit::HerculesPresent()) Ui.UiColors[ColSelect] = 0x1E;
  for (int i = 1; i <= 7; ++i) Restore.DirTags[static_cast<size_t>(i)] = DirTagNames[i];

  Setup.ProgramPath = dos::ProgramPath();
  if (InstallationWanted(argc, argv, Setup.ProgramPath)) {
    ShowTitle();
    if (!Setup.ProgramPath.empty()) Restore.SourceDrive = Setup.ProgramPath.substr(0, 1);
    InitialInstallation();
  }

  Setup.Config.Dirs[DirZelvane].Set(ProgramDirectory(Setup.ProgramPath));
  LoadSettings();
  ShowTitle();
  if (!ChangeToDirectory(Setup.Config.Dirs[DirZelvane].Text())) {
    ReportError("Zelvane directory not properly set--re-install");
    CloseAllWindows();
    kit::Exit(0);
  }
  LoadPrinterLibrary();
  MainMenu();
  CloseAllWindows();
  kit::Exit(0);
}

}  // namespace zv
