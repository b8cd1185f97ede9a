#include "restore/dosfile.h"

#include "platform/dos/dos.h"
#include "platform/kit/kit.h"

namespace zv {

uint16_t FileError = 0;

namespace {

// The zero-terminated copy that DOS gets: the name up to its first zero byte, and a
// 255-character name gives its last character to the terminator.
std::string DosName(std::string_view name) {
  std::string n(name.substr(0, name.find('\0')));
  if (n.size() > 254) n.resize(254);
  return n;
}

// A CR ends a console line; an LF right after it is the host's half of the same line end.
bool g_lastWasCr = false;

}  // namespace

uint16_t DosAlloc(uint16_t size, void** ptr) {
  *ptr = nullptr;
  uint16_t seg = 0, largest = 0;
  const uint16_t err = dos::AllocMem(static_cast<uint16_t>(size / 16 + 1), &seg, &largest);
  if (err == dos::kOk) *ptr = dos::SegmentAddress(seg);
  return err;
}

uint16_t DosFree(void** ptr) {
  const uint16_t err = dos::FreeMem(dos::SegmentOf(*ptr));
  *ptr = nullptr;
  return err;
}

uint16_t FileCreate(std::string_view name, uint8_t attr) {
  uint16_t h = 0;
  FileError = dos::Create(DosName(name), attr & 0x3F, &h);
  return FileError ? 0 : h;
}

uint16_t FileOpen(std::string_view name, uint8_t mode) {
  uint16_t h = 0;
  FileError = dos::Open(DosName(name), mode, &h);
  return FileError ? 0 : h;
}

void FileClose(uint16_t handle) { FileError = dos::Close(handle); }

void FileRead(uint16_t handle, void* buf, uint32_t count) {
  uint32_t done = 0;
  FileError = dos::ReadLong(handle, buf, count, &done);
}

void FileWrite(uint16_t handle, const void* buf, uint32_t count) {
  uint32_t done = 0;
  FileError = dos::WriteLong(handle, buf, count, &done);
  if (FileError == 0 && done < count) FileError = dos::kShortWrite;
}

const uint8_t* FileView(uint16_t handle, uint32_t count, uint32_t* done) {
  const void* view = nullptr;
  FileError = dos::MapRead(handle, count, &view, done);
  return FileError ? nullptr : static_cast<const uint8_t*>(view);
}

void FileEndView(uint16_t handle) { FileError = dos::UnmapView(handle); }

void FileSeek(uint16_t handle, int32_t offset, uint8_t method) {
  uint32_t pos = 0;
  FileError = dos::Seek(handle, offset, method, &pos);
}

uint32_t FilePos(uint16_t handle) {
  uint32_t pos = 0;
  FileError = dos::Seek(handle, 0, 1, &pos);
  return pos;
}

// A reply longer than `limit` keeps its first `limit` characters; the rest is read and dropped.
int ConsoleReadLine(std::string& buffer, int limit) {
  buffer.clear();
  const size_t max = limit > 0 ? static_cast<size_t>(limit) : 0;
  if (dos::HasConsoleReader()) {
    // DOS handle 1 on the console: its reader edits and echoes the line.
    for (;;) {
      char c = 0;
      uint16_t done = 0;
      if (dos::Read(1, &c, 1, &done) != dos::kOk || done == 0) break;
      if (c == '\n' && g_lastWasCr && buffer.empty()) {
        g_lastWasCr = false;
        continue;
      }
      g_lastWasCr = c == '\r';
      if (c == '\r' || c == '\n') break;
      if (buffer.size() < max) buffer += c;
    }
    return static_cast<int>(buffer.size());
  }
  // The screen kit's keyboard, with DOS's echo and backspace.
  for (;;) {
    const uint8_t k = kit::ReadKey();
    if (k == 0) {
      kit::ReadKey();  // an extended key: not part of a line
      continue;
    }
    if (k == '\r') break;
    if (k == 3) {  // Ctrl-C at a console read: DOS echoes it and ends the program
      kit::Write("^C\r\n");
      kit::Exit(0);
    }
    if (k == 8) {
      if (!buffer.empty()) {
        buffer.pop_back();
        kit::Write("\b \b");
      }
      continue;
    }
    if (k == '\n') continue;
    if (buffer.size() >= max) {
      kit::Write("\a");  // full, as DOS's line input beeps
      continue;
    }
    buffer += static_cast<char>(k);
    kit::Write(std::string_view(reinterpret_cast<const char*>(&k), 1));
  }
  kit::Write("\r\n");
  return static_cast<int>(buffer.size());
}

}  // namespace zv
