// The backup-set reader: the volume stream over the diskettes and the restore records.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/kit/kit.h"
#include "restore/alerts.h"
#include "restore/backup_internal.h"
#include "restore/dosfile.h"
#include "restore/restore.h"

namespace zv {

RestoreInputs Restore;
BackupState Backup;

namespace {

constexpr size_t kTrailerSize = sizeof(RestoreInputs::ProgramTrailer);
constexpr uint8_t kMaxDirName = 64;

void CutPath(std::string& s) {
  if (s.size() > kMaxPath) s.resize(kMaxPath);
}

void ClearLine() {
  kit::GotoXY(1, kit::WhereY());
  kit::ClrEol();
}

// A failed write of restored data would leave a damaged file behind an installation that
// reports success, so it ends the restore.
[[noreturn]] void WriteFailed() { FatalError("Write failed: the disk may be full"); }

// Puts back the line that a diskette prompt cleared.
void RedrawLine() {
  switch (Backup.Line) {
    case LineKind::Creating:
      kit::Write("Creating " + Backup.TargetPath + " " +
                 std::string(Backup.ProgressBlocks - 1u, '\xDB'));
      break;
    case LineKind::Skipping:
      kit::Write("Skipping " + Backup.TargetPath + " ");
      break;
    case LineKind::None:
      break;
  }
}

std::string ReadString(uint8_t n) {
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(ReadBackupByte());
  return s;
}

}  // namespace

void WriteLine(std::string_view text) { kit::WriteLn(text); }

// ---- The volume stream ----

void NextVolume() {
  Backup.VolumeNumber = static_cast<uint16_t>(Backup.VolumeNumber + 1);
  if (Backup.VolumeNumber > 1) FileClose(Backup.VolumeHandle);
  const unsigned n = Backup.VolumeNumber;
  std::string& name = Backup.VolumeName;
  const size_t end = name.size();
  name[end - 3] = static_cast<char>('0' + n / 100);
  name[end - 2] = static_cast<char>('0' + n / 10 % 10);
  name[end - 1] = static_cast<char>('0' + n % 10);

  const std::string path = Restore.SourceDrive.substr(0, 1) + ":" + name;
  Backup.VolumeHandle = FileOpen(path, 0);
  while (FileError != 0) {
    char x = Restore.SourceDrive.empty() ? '\0' : Restore.SourceDrive[0];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (x < 'A' || x > 'Z') FatalError("Bad backup drive");
    ClearLine();
    Beep(3);
    PressSpace("Insert disk " + std::to_string(n) + " of " + name.substr(0, end - 4) +
               " in drive " + x);
    ClearLine();
    if (Backup.VolumeNumber > 1) RedrawLine();
    Backup.VolumeHandle = FileOpen(path, 0);
  }

  FileSeek(Backup.VolumeHandle, 0, 2);
  const uint32_t size = FilePos(Backup.VolumeHandle);
  FileSeek(Backup.VolumeHandle, 0, 0);
  Backup.VolumeBytesLeft = size;
  Backup.VolumeBlocksLeft = size / kBlockSize;
  Backup.VolumeBlocksRead = 0;
  Backup.AheadBlocks = Backup.AheadNext = 0;
  Backup.SingleBlocks = false;
  if (size % kBlockSize != 0) FatalError("Bad backup file size");
}

void RefillBlock() {
  if (Backup.VolumeBlocksLeft <= 1) {
    // An empty volume holds no block: the stream goes on with the next one.
    do NextVolume();
    while (Backup.VolumeBlocksLeft == 0);
  } else {
    --Backup.VolumeBlocksLeft;
  }
  if (Backup.AheadNext == Backup.AheadBlocks) {
    // VolumeBlocksLeft now counts this block and those after it in the volume.
    uint32_t n = Backup.SingleBlocks ? 1 : std::min<uint32_t>(kReadAheadBlocks, Backup.VolumeBlocksLeft);
    FileRead(Backup.VolumeHandle, Backup.ReadAhead, static_cast<uint16_t>(n * kBlockSize));
    if (FileError != 0 && n > 1) {
      // Find out whether it is this very block that cannot be read.
      Backup.SingleBlocks = true;
      n = 1;
      FileSeek(Backup.VolumeHandle, static_cast<int32_t>(Backup.VolumeBlocksRead * kBlockSize), 0);
      if (FileError == 0) FileRead(Backup.VolumeHandle, Backup.ReadAhead, kBlockSize);
    }
    if (FileError != 0) FatalError("Read failed");
    Backup.VolumeBlocksRead += n;
    Backup.AheadBlocks = static_cast<uint16_t>(n);
    Backup.AheadNext = 0;
  }
  Backup.Block = Backup.ReadAhead + Backup.AheadNext * kBlockSize;
  ++Backup.AheadNext;
  Backup.BlockIndex = 0;
}

void TakeReady(size_t count) {
  size_t at = Backup.BlockIndex + count;
  while (at > kBlockSize) {  // the next block is read already: only the counts move
    --Backup.VolumeBlocksLeft;
    ++Backup.AheadNext;
    Backup.Block += kBlockSize;
    at -= kBlockSize;
  }
  Backup.BlockIndex = static_cast<uint16_t>(at);
  Backup.VolumeBytesLeft -= static_cast<int64_t>(count);
}

void SkipBackupBytes(uint32_t count) {
  while (count > 0) {
    if (Backup.BlockIndex == kBlockSize) RefillBlock();
    const uint32_t k = std::min<uint32_t>(count, kBlockSize - Backup.BlockIndex);
    Backup.BlockIndex = static_cast<uint16_t>(Backup.BlockIndex + k);
    Backup.VolumeBytesLeft -= k;
    count -= k;
  }
}

// ---- Directory names ----

// Macros, capitals and tags turn a directory record's name into the directory it stands for.
// Only the record's own text is searched for "#": a path that holds one is taken as it is.
std::string MapDirectoryName(std::string_view raw) {
  std::string dir;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '#') {
      dir += raw[i];
      continue;
    }
    if (i + 1 == raw.size()) break;  // a "#" at the end stands for nothing
    const int slot = raw[++i] - '0';
    if (slot >= 1 && slot <= 10) dir += Restore.DirPaths[slot];
  }
  CutPath(dir);
  for (auto& c : dir)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (int i = 1; i <= 10; ++i) {
    const std::string& tag = Restore.DirTags[i];
    if (tag.empty()) continue;
    if (dir.starts_with(tag)) {
      dir = Restore.DirPaths[i] + dir.substr(tag.size());
    } else if (dir.size() > tag.size() && dir[0] == '\\' &&
               std::string_view(dir).substr(1).starts_with(tag)) {
      dir = Restore.DirPaths[i] + dir.substr(tag.size() + 1);
    }
    CutPath(dir);
  }
  return dir;
}

namespace {

// ---- Records ----

void DirectoryRecord(bool ask) {
  const uint8_t n = ReadBackupByte();
  if (n > kMaxDirName) FatalError("Directory name too long");
  Backup.CurrentDir = MapDirectoryName(ReadString(n));

  if (ask) {
    kit::Write("Directory name (press \x11\xCD\xBC for " + Backup.CurrentDir + ") ");
    std::string reply;
    ConsoleReadLine(reply, 65);
    while (!reply.empty() && reply.back() == ' ') reply.pop_back();
    if (!reply.empty()) Backup.CurrentDir = reply;
  }

  std::string& target = Backup.TargetPath;
  target = Backup.CurrentDir;
  while (!target.empty() && target.back() == '\\') target.pop_back();
  Backup.TargetSkipped = false;
  if (Backup.CurrentDir.empty()) {
    // A record without a name leaves the members in the current directory, where they start;
    // a name that maps to nothing (a tag whose path slot is empty) names no directory at all.
    if (n == 0) return;
    FatalError("Cannot create directory ");
  }
  const uint16_t rc = dos::MkDir(target);
  if (rc == 0) {
    WriteLine("Creating Directory " + target + ".");
  } else if (rc != dos::kAccessDenied) {
    FatalError("Cannot create directory " + target);
  }
  const char last = Backup.CurrentDir.back();
  if (last != ':' && last != '\\') Backup.CurrentDir += '\\';
}

void MemberRecord() {
  uint8_t sig[4];
  for (auto& b : sig) b = ReadBackupByte();
  if (sig[0] != 0x50 || sig[1] != 0x4B || sig[2] != 0x03 || sig[3] != 0x04)
    FatalError("Bad signature");
  for (auto& b : Backup.MemberHeader) b = ReadBackupByte();
  const std::string name = ReadString(Backup.MemberHeader[22]);

  std::string& target = Backup.TargetPath;
  target = Backup.CurrentDir + name;
  CutPath(target);
  Backup.Skip = false;

  const bool selecting = Backup.Selection != nullptr;
  const uint8_t choice = !selecting ? 1 : Backup.SelectionLeft > 0 ? *Backup.Selection : 0;

  if (!Restore.ReplaceAll && (!selecting || choice == 1)) {
    dos::FindData found;
    const uint16_t rc = dos::FindFirst(target, dos::kAttrAll, &found);
    if (rc == 0) {
      kit::Write("Overwrite " + target + " ? [Y/N/Replace all] ");
      uint8_t key = 0;
      do {
        key = ReadKeyOrAbort();
        if (key >= 'a' && key <= 'z') key = static_cast<uint8_t>(key - 'a' + 'A');
      } while (key != 'N' && key != 'R' && key != 'Y');
      if (key == 'R') Restore.ReplaceAll = true;
      Backup.Skip = key == 'N';
      ClearLine();
    } else if (rc != dos::kNoMoreFiles) {
      FatalError("Cannot open file \"" + target + "\"");
    }
  }
  if (selecting && choice == 0) Backup.Skip = true;

  if (Backup.Skip) {
    kit::Write("Skipping " + target + " ");
    Backup.Line = LineKind::Skipping;
    SkipBackupBytes(MemberCompressedSize());
    WriteLine();
    Backup.Line = LineKind::None;
    Backup.TargetSkipped = true;
  } else {
    Backup.OutHandle = FileCreate(target, 0);
    Backup.OutIndex = 0;
    if (FileError != 0) FatalError("Cannot open file");
    kit::Write("Creating " + target + " ");
    Backup.Line = LineKind::Creating;
    Backup.ProgressBlocks = 1;
    ExtractMember();
    // The backspaces step back over the blocks; a small member has none to step over.
    kit::Write(std::string(std::min<size_t>(5, Backup.ProgressBlocks - 1u), '\b') +
               " --- done \r\n");
    Backup.Line = LineKind::None;
    dos::SetFileTime(Backup.OutHandle, MemberDateTime());
    FileClose(Backup.OutHandle);
    Backup.MemberCreated = true;
    Backup.TargetSkipped = false;
  }

  if (selecting) {
    ++Backup.Selection;
    if (Backup.SelectionLeft != SIZE_MAX && Backup.SelectionLeft > 0) --Backup.SelectionLeft;
  }
}

// Appends the setup program's trailer to the file just restored. A member that was skipped
// is the user's own file, which is left alone.
void PatchRecord() {
  if (!Backup.MemberCreated || Backup.TargetSkipped) return;
  const uint16_t h = FileOpen(Backup.TargetPath, 2);
  if (FileError != 0) FatalError("Patch failed");
  FileSeek(h, 0, 2);
  if (FileError != 0) FatalError("Seek failed");
  FileWrite(h, Restore.ProgramTrailer, kTrailerSize);
  if (FileError != 0) Backup.WriteErrorHook();
  dos::SetFileTime(h, MemberDateTime());
  FileClose(h);
}

}  // namespace

void LoadProgramTrailer() {
  const uint16_t h = FileOpen(dos::ProgramPath(), 0);
  if (FileError != 0) FatalError("Internal Error #1");
  FileSeek(h, -static_cast<int32_t>(kTrailerSize), 2);
  if (FileError != 0) FatalError("Internal Error #2");
  FileRead(h, Restore.ProgramTrailer, kTrailerSize);
  if (FileError != 0) FatalError("Internal Error #3");
  FileClose(h);
  if (FileError != 0) FatalError("Internal Error #4");
}

void RestoreBackup(std::string_view base) {
  Backup = BackupState{};
  Backup.VolumeName = std::string(base.substr(0, kMaxPath - 4)) + ".???";
  Backup.Selection = Restore.SelectionPtr;
  Backup.SelectionLeft = Restore.SelectionCount != 0 ? Restore.SelectionCount : SIZE_MAX;
  Backup.WriteErrorHook = WriteFailed;
  std::vector<uint8_t> out(kOutBufferSize);
  Backup.OutBuffer = out.data();
  std::vector<uint8_t> ahead(size_t{kReadAheadBlocks} * kBlockSize);
  Backup.ReadAhead = ahead.data();

  do {
    const uint8_t op = ReadBackupByte();
    switch (op) {
      case 0x1A:
        break;
      case 'M':
      case 'T':
        SkipBackupBytes(ReadBackupByte());
        break;
      case '>':
        DirectoryRecord(false);
        break;
      case '}':
        DirectoryRecord(true);
        break;
      case 'V':
        MemberRecord();
        break;
      case 'P':
        PatchRecord();
        break;
      case 'Q':
        Backup.VolumeBytesLeft = 0;
        break;
      default:
        FatalError(std::string("Bad backup opcode: \"") + static_cast<char>(op) + "\"");
    }
  } while (Backup.VolumeBytesLeft != 0);

  if (Backup.VolumeNumber > 0) FileClose(Backup.VolumeHandle);
  Backup.OutBuffer = nullptr;
  Backup.ReadAhead = nullptr;
  Backup.Block = nullptr;
}

}  // namespace zv
