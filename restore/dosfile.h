// The restore's raw DOS file and memory layer: DOS handles, one global error code, and blocks of
// operating-system memory outside the program's heap. Nothing here prints or stops the program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zv {

// Result of the most recent file operation: 0, a DOS error code, or 21 for a short write.
extern uint16_t FileError;

uint16_t DosAlloc(uint16_t size, void** ptr);  // size div 16 + 1 paragraphs
uint16_t DosFree(void** ptr);                  // *ptr becomes nullptr in any case
uint16_t FileCreate(std::string_view name, uint8_t attr);
uint16_t FileOpen(std::string_view name, uint8_t mode);
void FileClose(uint16_t handle);
// Counts above FFFFh are the host's: one call for the restore's large buffers.
void FileRead(uint16_t handle, void* buf, uint32_t count);
void FileWrite(uint16_t handle, const void* buf, uint32_t count);
// FileRead without the copy: the bytes at the position stay in the file's pages and are shown at
// the address returned until the handle's next FileView, FileEndView or FileClose; *done gets
// how many (fewer at the end of the file). nullptr with FileError 1 where the file cannot be
// shown in place: read it instead.
const uint8_t* FileView(uint16_t handle, uint32_t count, uint32_t* done);
// Ends the handle's view; FileError 30 when the file shrank under it (bytes read as zeros).
void FileEndView(uint16_t handle);
void FileSeek(uint16_t handle, int32_t offset, uint8_t method);
uint32_t FilePos(uint16_t handle);
// Reads one line from the console (Enter ends it, not stored); at most `limit` characters are
// kept (a longer reply is cut). Returns the number stored.
int ConsoleReadLine(std::string& buffer, int limit);

}  // namespace zv
