// The directories screen, the directory checks, the install disk and its catalogue, and the
// free-space check of the first installation.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/kit/kit.h"
#include "restore/alerts.h"
#include "setup/config.h"
#include "setup/dialogs/dialogs.h"
#include "setup/installation/installation.h"
#include "setup/settings.h"

namespace zv {

// Asks for the seven directories, and does not let the user leave the menu while one of the first
// five is unusable. DirectoriesMenu leads: a first installation identifies the archive set, adds
// its catalogue's sizes to the needs and asks for the version before the menu opens, and checks
// the free space after it closes, since edits move needs between drives. The results pass through
// the shared Setup. Indexes 1 to 7 mean the same directory in these labels, in Config.Dirs and in
// the need arrays; 0 is unused. Adding fonts uses the catalogue loader and the space check as
// well.
const char* const DirLabels[8] = {"",
                                  "WordPerfect program ",
                                  "WordPerfect drivers ",
                                  "WordPerfect macros  ",
                                  "WordPerfect files   ",
                                  "Zelvane program     ",
                                  "Zelvane fonts       ",
                                  "Temporary files     "};

namespace {

// An entry is a tag length at byte 0 with its characters from 1, a description length at 79 with
// its characters from 80, and a 32-bit size at 120 to 123.
constexpr size_t kCatalogEntrySize = 124;
constexpr size_t kCatalogMaxEntries = 528;  // 528 x 124 bytes is the largest table that fits 64 KB
constexpr size_t kMenuLineMax = 72;

// Indexed by the result of CheckDirectory, so the order must follow its return codes; 0 means
// valid and has no text.
const char* const kCheckMessages[5] = {"", "Bad directory name: must include drive",
                                       "Bad drive number: does not exist",
                                       "Bad directory: does not exist",
                                       "Bad directory: cannot create"};

std::string DirText(int i) { return Setup.Config.Dirs[i].Text(); }

uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The free space of a drive letter in bytes, -1 for a drive that does not exist.
int64_t FreeBytes(char letter) {
  if (letter < 'A' || letter > 'Z') return -1;  // drive number 0 would mean the current drive
  dos::DiskFree f = dos::GetDiskFree(static_cast<uint8_t>(letter - 'A' + 1));
  if (f.sectorsPerCluster == 0xFFFF) return -1;
  // Widened before multiplying, because the product of the three counts can exceed 32 bits.
  return static_cast<int64_t>(f.availableClusters) * f.sectorsPerCluster * f.bytesPerSector;
}

// Finds the archive set on the drive the program runs from and loads its catalogue.
void IdentifyInstallDisk() {
  std::string p = Setup.ProgramPath.empty() ? dos::ProgramPath() : Setup.ProgramPath;
  // Without a drive in the program's path there is no install disk to look at.
  if (p.size() < 2 || p[1] != ':') HaltWithError("Wrong install disk");
  std::string drive = p.substr(0, 2);
  uint16_t h = 0;
  Setup.ArchiveBase = "ZELVANE";
  // A volume file decides which set this is, and the base name chosen here also names the
  // catalogue loaded below. ZELVANE is tried first, so it wins if both sets are present.
  if (dos::Open(drive + "ZELVANE.003", 0, &h) == dos::kOk) {
    dos::Close(h);
  } else {
    Setup.ArchiveBase = "ZIRIVA";
    if (dos::Open(drive + "ZIRIVA.002", 0, &h) != dos::kOk) HaltWithError("Wrong install disk");
    dos::Close(h);
  }
  LoadCatalog(drive + Setup.ArchiveBase);
  // The sizes are added to what RequiredBytes already holds, so a second call would count them
  // twice. Items with any other tag add nothing.
  for (const CatalogEntry& e : Setup.Catalog) {
    std::string tag = e.Tag.Text();
    if (tag == DirTagNames[DirZelvane]) {
      Setup.RequiredBytes[DirZelvane] = AddSaturated(Setup.RequiredBytes[DirZelvane], e.Size);
    } else if (tag == DirTagNames[DirFonts]) {
      Setup.RequiredBytes[DirFonts] = AddSaturated(Setup.RequiredBytes[DirFonts], e.Size);
    }
  }
}

void AskWpVersion() {
  Setup.Config.WpVersion = 0;
  const std::vector<std::string> choices{WpVersionNames[1], WpVersionNames[2]};
  int v = 0;
  // A result of 0 means no choice was made, as after Esc, and the question is asked again; the
  // version is needed for the defaults set below.
  while (v == 0) {
    ShowHint("[Space] to Change, [Enter] to Accept");
    v = ChooseOption(10, 10, "WordPerfect Version: ", 2, choices, 3);
  }
  Setup.Config.WpVersion = static_cast<uint8_t>(v);
  ApplyDefaults(v);
}

// Edits directory i and applies the follow rules of the program and WordPerfect directories.
void EditEntry(int i, bool firstInstall) {
  auto& dirs = Setup.Config.Dirs;
  std::string s = DirText(i);
  EditDirectoryField(7, i + 9, DirLabels[i], s, 40, i <= 4);
  // The previous value is still in the table here. The followers are recognised by it, so it must
  // be read before the new one is stored.
  const std::string old = DirText(i);
  if (i == 1) {
    // A drivers, macros or files directory follows only while it equals the old program directory;
    // one the user has set apart stays.
    for (int k = 2; k <= 4; ++k) {
      if (DirText(k) == old) dirs[k].Set(s);
    }
  }
  // Only the drive letter follows: moving C:\ZELVANE to D:\ZELVANE turns C:\PFONTS into D:\PFONTS,
  // while a directory on another drive is left alone.
  if (firstInstall && i == 5 && old.size() >= 2 && old[1] == ':' && !s.empty()) {
    for (int k = 6; k <= 7; ++k) {
      std::string d = DirText(k);
      if (d.size() >= 2 && d[0] == old[0] && d[1] == ':') {
        d[0] = s[0];
        dirs[k].Set(d);
      }
    }
  }
  dirs[i].Set(s);  // Set keeps the first 30 characters
}

// Goes on after a failure, so each bad directory gets its own message. The WordPerfect directories
// must exist; the program directory need only be creatable. Fonts and temporary files are not
// checked here.
bool DirectoriesValid() {
  bool ok = true;
  for (int j = 1; j <= 5; ++j) {
    if (CheckDirectory(DirText(j), j <= 4) != 0) {
      ReportError(std::string(DirLabels[j]) + " directory not set");
      ok = false;
    }
  }
  return ok;
}

}  // namespace

// The sum is formed in 64 bits and then clamped, so INT32_MAX + 1 stays INT32_MAX. A wrapped,
// negative need would pass the free-space check.
int32_t AddSaturated(int32_t a, int32_t b) {
  int64_t s = static_cast<int64_t>(a) + b;
  if (s > INT32_MAX) return INT32_MAX;
  if (s < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(s);
}

// The version question must come before the menu, because it fills in the default directories that
// the menu then shows for editing.
void DirectoriesMenu(bool firstInstall) {
  if (firstInstall) {
    IdentifyInstallDisk();
    AskWpVersion();
  }
  for (;;) {
    MenuHint("entry");
    std::vector<std::string> lines;
    for (int i = 1; i <= 7; ++i) {
      std::string line = std::string(DirLabels[i]) + " [" + DirText(i) + "]";
      if (line.size() > kMenuLineMax) line.resize(kMenuLineMax);
      lines.push_back(line);
    }
    int i = PickList(3, 7, 7, static_cast<int>(kMenuLineMax), 21, lines, true);
    ShowHint("");
    if (i >= 1 && i <= 7) {
      EditEntry(i, firstInstall);
      continue;
    }
    // Any result outside 1 to 7 asks to leave, but the menu opens again until the directories
    // pass.
    if (DirectoriesValid()) break;
  }
  if (!firstInstall) return;
  CheckFreeSpace(Setup.RequiredBytes.data());
}

void CheckFreeSpace(const int32_t need[8]) {
  struct DriveNeed {
    char letter;
    int32_t need;
  };
  // Needs are summed per drive, since directories on one drive share its free space. Drives stand
  // in the order of their first directory, and that decides which shortage is reported.
  std::vector<DriveNeed> drives;
  for (int i = 1; i <= 7; ++i) {
    std::string d = DirText(i);
    if (d.empty()) continue;  // no drive letter to charge the need to
    auto it = drives.begin();
    while (it != drives.end() && it->letter != d[0]) ++it;
    if (it == drives.end()) it = drives.insert(drives.end(), DriveNeed{d[0], 0});
    it->need = AddSaturated(it->need, need[i]);
  }
  for (const DriveNeed& d : drives) {
    int64_t avail = FreeBytes(d.letter);
    // A drive that does not exist has -1 bytes, so it fails even for a need of 0, and the message
    // asks for one byte more than the need.
    if (avail < d.need) {
      HaltWithError("You need " + std::to_string(static_cast<int64_t>(d.need) - avail) +
                    " bytes more on drive " + std::string(1, d.letter) + ":");
    }
  }
}

// Returns 0 for a usable directory, 1 for a name without a capital drive letter and colon, 2 for a
// missing drive, 3 for a required directory that is absent and 4 for one that cannot be created.
int CheckDirectory(const std::string& path, bool mustExist) {
  if (path.size() < 2 || path[1] != ':' || path[0] < 'A' || path[0] > 'Z') return 1;
  const uint8_t drive1 = static_cast<uint8_t>(path[0] - 'A' + 1);
  std::string saved;
  if (dos::GetCurDir(drive1, &saved) != dos::kOk) return 2;
  // Trying a directory means changing to it, which moves that drive's current directory. GetCurDir
  // gives the path without drive and leading backslash, so both are put back for the return.
  const std::string back = path.substr(0, 2) + "\\" + saved;
  if (dos::ChDir(path) == dos::kOk) {
    dos::ChDir(back);
    return 0;
  }
  if (mustExist) return 3;
  // Creating the directory is the test of whether it can be created; it is removed at once, so
  // checking leaves nothing on the disk.
  if (dos::MkDir(path) != dos::kOk) return 4;
  dos::RmDir(path);
  dos::ChDir(back);
  return 0;
}

// Returns only once the path is valid, so the result is always true. `path` is edited in place,
// and a refused entry stays in the field for correction.
bool EditDirectoryField(int col, int row, std::string_view label, std::string& path, int width,
                        bool mustExist) {
  const int n = static_cast<int>(label.size());
  OpenPanel(col, row, col + 3 + width + n, row + 2, true, Ui.UiColors[ColNormal]);
  const kit::EditAttrs attrs{Ui.UiColors[ColNormal], Ui.UiColors[ColEdit], Ui.UiColors[ColEditCtrl]};
  const std::string prompt = std::string(label) + " ";
  for (;;) {
    bool accepted = kit::ReadLine(1, 1, prompt, width, width, attrs, &path);
    // A bare "D:" would mean the current directory of that drive; the backslash makes it the root.
    if (path.size() == 2 && path[1] == ':') path += '\\';
    if (!accepted) continue;  // Esc never leaves the field
    int r = CheckDirectory(path, mustExist);
    if (r == 0) {
      CloseTopWindow();
      return true;
    }
    ReportError(kCheckMessages[r]);
  }
}

void LoadCatalog(const std::string& base) {
  Setup.Catalog.clear();
  uint16_t h = 0;
  if (dos::Open(base + ".LOG", 0, &h) != dos::kOk) FatalError("Can not open  .log file " + base);
  uint8_t head[2];
  uint16_t done = 0;
  if (dos::Read(h, head, 2, &done) != dos::kOk || done != 2) {
    dos::Close(h);
    FatalError("Can not read  .log file");
  }
  const size_t count = static_cast<size_t>(head[0] | head[1] << 8);
  // A count beyond the 64 KB table is a bad catalogue.
  if (count > kCatalogMaxEntries) {
    dos::Close(h);
    FatalError("Can not read  .log file");
  }
  // A file that ends before its count gives what it holds; the entries it lacks stay zero
  // (no tag, no description, size 0), and a failed read is not reported.
  std::vector<uint8_t> raw(count * kCatalogEntrySize, 0);
  if (!raw.empty()) {
    // The count check above keeps this cast exact: 528 entries are 65472 bytes, while 529 would be
    // 65596 and wrap to 60.
    const uint16_t want = static_cast<uint16_t>(raw.size());
    if (dos::Read(h, raw.data(), want, &done) != dos::kOk) done = 0;
    std::fill(raw.begin() + std::min<size_t>(done, want), raw.end(), uint8_t{0});
  }
  dos::Close(h);
  Setup.Catalog = DecodeCatalog(raw.data(), count);
}

// `raw` must hold count * 124 bytes. The character fields are copied whole, whatever their length
// byte says, so bytes behind the text come along.
std::vector<CatalogEntry> DecodeCatalog(const uint8_t* raw, size_t count) {
  std::vector<CatalogEntry> out(count);
  for (size_t k = 0; k < count; ++k) {
    const uint8_t* p = raw + k * kCatalogEntrySize;
    CatalogEntry& e = out[k];
    e.Tag.len = p[0];
    std::memcpy(e.Tag.chars.data(), p + 1, e.Tag.chars.size());
    e.Description.len = p[79];
    std::memcpy(e.Description.chars.data(), p + 80, e.Description.chars.size());
    e.Size = static_cast<int32_t>(ReadLe32(p + 120));
  }
  return out;
}

void EnsureDirectory(const std::string& path) {
  uint16_t r = dos::MkDir(path);
  // DOS answers "access denied" for a name that exists already.
  if (r != dos::kOk && r != dos::kAccessDenied) AbortInstallation("Cannot create directory " + path);
}

// Goes back to the starting directory before the fatal message. Changing directory in DOS does not
// change the current drive, so the drive is set first, counted here from A = 0.
void AbortInstallation(std::string_view message) {
  const std::string& start = Setup.StartDir;
  if (start.size() >= 2 && start[1] == ':') {
    char c = start[0];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z') dos::SetCurrentDrive(static_cast<uint8_t>(c - 'A'));
  }
  if (!start.empty()) dos::ChDir(start);
  FatalError(message);
}

}  // namespace zv
