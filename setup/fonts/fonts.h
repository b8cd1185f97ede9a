// Adding fonts from plain and archive font diskettes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zv {

// The font installation's own tables, apart from the first installation's RequiredBytes.
struct FontInstallState {
  std::array<int32_t, 8> DirSpaceNeeded{0, 50000, 100000, 2000, 50000, 0, 0, 0};  // 1-based
  // One byte per catalogue item, 1 install, 0 skip; the restore skips members beyond it.
  std::vector<uint8_t> FontSelection;
};
extern FontInstallState Fonts;

void InstallFonts(bool skipAutoConfigure);

// The set name of a font diskette's volume file ("P1.001" gives "P1").
std::string FontSetName(const std::string& volumeFile);

}  // namespace zv
