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

}  // namespace

void WriteLine(std::string_view text) { kit::WriteLn(text); }

// ---- The volumes, on the source drive ----

namespace {

// Opens each volume on SourceDrive, asking for its diskette until it is there; every failure
// ends the program with the restore's message.
class DriveVolumes final : public VolumeSource {
 public:
  bool Open(unsigned n, uint64_t* size) override {
    if (n > 1) Close();
    viewable_ = true;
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
      if (n > 1) RedrawLine();
      Backup.VolumeHandle = FileOpen(path, 0);
    }
    FileSeek(Backup.VolumeHandle, 0, 2);
    *size = FilePos(Backup.VolumeHandle);
    FileSeek(Backup.VolumeHandle, 0, 0);
    return true;
  }
  bool Read(uint8_t* p, uint32_t count) override {
    FileRead(Backup.VolumeHandle, p, count);
    return FileError == 0;
  }
  // The volume's bytes where they lie on the host, where the drive allows it.
  bool View(uint32_t count, const uint8_t** p) override {
    *p = nullptr;
    if (!viewable_) return true;
    EndView();
    uint32_t done = 0;
    *p = FileView(Backup.VolumeHandle, count, &done);
    if (FileError == dos::kInvalidFunction) viewable_ = false;  // read it, now and from here on
    if (FileError != 0) return !viewable_;
    return done == count;
  }
  bool Seek(uint64_t offset) override {
    FileSeek(Backup.VolumeHandle, static_cast<int32_t>(offset), 0);
    return FileError == 0;
  }
  void Close() override {
    EndView();
    FileClose(Backup.VolumeHandle);
  }
  [[noreturn]] void Failed(StreamError e) override { FatalError(StreamErrorText(e)); }

 private:
  // A volume that shrank under its view gave zero bytes for what was cut off: the stream's
  // bytes were not the volume's.
  static void EndView() {
    FileEndView(Backup.VolumeHandle);
    if (FileError != 0) FatalError(StreamErrorText(StreamError::ReadFailed));
  }
  bool viewable_ = true;
};

}  // namespace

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

// Whether `size` bytes fit the path's drive: its free space and the file they replace.
bool Fits(const std::string& path, uint64_t size) {
  uint8_t drive1 = 0;
  if (path.size() >= 2 && path[1] == ':') {
    char x = path[0];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (x < 'A' || x > 'Z') return true;  // the create fails with its own message
    drive1 = static_cast<uint8_t>(x - 'A' + 1);
  }
  const dos::DiskFree f = dos::GetDiskFree(drive1);
  if (f.sectorsPerCluster == 0xFFFF) return true;
  const uint64_t room = uint64_t{f.sectorsPerCluster} * f.availableClusters * f.bytesPerSector;
  if (size <= room) return true;
  dos::FindData found;
  return dos::FindFirst(path, dos::kAttrAll, &found) == 0 && size <= room + found.size;
}

void DirectoryRecord(const Record& r, bool ask) {
  const size_t n = r.Text.size();
  Backup.CurrentDir = MapDirectoryName(r.Text);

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

void MemberRecord(const Record& r) {
  std::copy(std::begin(r.Header), std::end(r.Header), Backup.MemberHeader);
  const std::string& name = r.Name;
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
    // A member that cannot fit its drive is not begun: a size that lies would fill the disk.
    const uint64_t declared = DeclaredSize(ParseMemberHeader(Backup.MemberHeader));
    if (!Fits(target, declared)) WriteFailed();
    Backup.OutHandle = FileCreate(target, 0);
    Backup.OutIndex = 0;
    if (FileError != 0) FatalError("Cannot open file");
    // A large member's room is set aside at once, so that the host need not find it write by
    // write (a hint: without it the writes are the same).
    if (declared >= kReserveFrom) dos::Reserve(Backup.OutHandle, static_cast<uint32_t>(declared));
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
  std::vector<uint8_t> ahead(kReadAheadBytes);
  Backup.ReadAhead = ahead.data();

  DriveVolumes volumes;
  Backup.Source = &volumes;
  Record r;
  do {
    const RecordStatus st = ReadRecord(Backup, &r);
    if (st != RecordStatus::Ok) FatalError(RecordErrorText(st, r, Backup.Error));
    switch (r.Op) {
      case '>':
        DirectoryRecord(r, false);
        break;
      case '}':
        DirectoryRecord(r, true);
        break;
      case 'V':
        MemberRecord(r);
        break;
      case 'P':
        PatchRecord();
        break;
      default:  // 1Ah, "M", "T", "Q": nothing to do
        break;
    }
  } while (!StreamEnded(Backup));

  if (Backup.VolumeNumber > 0) volumes.Close();
  Backup.Source = nullptr;
  Backup.OutBuffer = nullptr;
  Backup.ReadAhead = nullptr;
  Backup.Block = nullptr;
}

}  // namespace zv
