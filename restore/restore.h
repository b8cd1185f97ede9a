// Restoring a backup set from the distribution or font diskettes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zv {

// What the callers of RestoreBackup set, and what outlives a call.
struct RestoreInputs {
  std::string SourceDrive = "A";               // one letter: the drive of the volumes
  std::array<std::string, 11> DirTags;         // slots 1..10
  std::array<std::string, 11> DirPaths;        // slots 1..10
  const uint8_t* SelectionPtr = nullptr;       // one byte per member record, or none
  // Bytes at SelectionPtr; members past them are skipped. 0: the table covers every member.
  size_t SelectionCount = 0;
  bool ReplaceAll = false;                     // set by "R"; never reset
  uint8_t ProgramTrailer[74] = {};
};
extern RestoreInputs Restore;

void LoadProgramTrailer();
// Returns when the stream ends; every failure it cannot survive ends the program.
void RestoreBackup(std::string_view base);

}  // namespace zv
