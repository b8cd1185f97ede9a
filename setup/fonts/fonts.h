// Adding fonts from plain and archive font diskettes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "setup/config.h"

namespace zv {

// The font installation's own tables, apart from the first installation's RequiredBytes.
struct FontInstallState {
  DirSpaces DirSpaceNeeded = DefaultDirSpace;
  // One byte per catalogue item, 1 install, 0 skip; the restore skips members beyond it.
  std::vector<uint8_t> FontSelection;
};
extern FontInstallState Fonts;

void InstallFonts(bool skipAutoConfigure);

// The set name of a font diskette's volume file ("P1.001" gives "P1").
std::string FontSetName(const std::string& volumeFile);

}  // namespace zv
