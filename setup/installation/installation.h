// Directory settings and checks, the install disk's catalogue, file copying, and what the
// installation produces or runs (macro file, product tools, hot key).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "setup/config.h"

namespace zv {

extern const char* const DirLabels[8];  // 1-based, 20 characters each

void DirectoriesMenu(bool firstInstall);
int CheckDirectory(const std::string& path, bool mustExist);  // 0 usable, 1..4 failures
bool EditDirectoryField(int col, int row, std::string_view label, std::string& path, int width,
                        bool mustExist);
void LoadCatalog(const std::string& base);  // base + ".LOG"
// The catalogue's `count` entries of 124 bytes each from `raw`.
std::vector<CatalogEntry> DecodeCatalog(const uint8_t* raw, size_t count);
void EnsureDirectory(const std::string& path);
[[noreturn]] void AbortInstallation(std::string_view message);
// Needs per directory (1-based, 8 entries) checked against the free space of their drives.
void CheckFreeSpace(const int32_t need[8]);
// Signed 32-bit sum of space needs that sticks at the ends instead of wrapping: huge catalogue
// sizes must not turn a need negative and let a too-small disk pass.
int32_t AddSaturated(int32_t a, int32_t b);

bool CopyFile(const std::string& source, const std::string& dest, bool missingAllowed);

void WriteSelectMacro();
// The bytes of "SELECTZV.WPM" for the current directories and WordPerfect version.
std::vector<uint8_t> SelectMacroBytes();
uint16_t RunProgram(const std::string& path, const std::string& args, const std::string& title);
void AutoConfigure(bool interactive);
void SetHotKey();

// The whole first installation; it ends the program.
[[noreturn]] void InitialInstallation();

}  // namespace zv
