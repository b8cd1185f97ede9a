// Authoring backup sets: the shrink and reduce encoders, the backup-stream and volume writer, the
// catalogue writer, the manifest reader, and the walk over a set that lists, tests and extracts it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos.h"
#include "restore/records.h"

namespace zv::author {

// ---- Encoders ----

// The defaults write streams that every decoder of the format accepts: a full table is cleared at
// once, and no match runs into the code handed out last. The other settings exist for testing
// our decoders; some decoders refuse what they write.
struct ShrinkOptions {
  bool PartialClears = true;  // clear when the table is full; without, a full table adds nothing
  uint32_t ClearEvery = 0;    // also clear after this many codes (0: never); for testing decoders
  bool* Filled = nullptr;     // if given: set when the code table became full
  uint32_t* Clears = nullptr; // if given: the number of partial clears written
};
std::vector<uint8_t> ShrinkData(const uint8_t* data, size_t size, const ShrinkOptions& opt = {});
struct ReduceOptions {
  // Copies that read bytes they have just written (distance below length): the restore decodes
  // them, some other decoders refuse them.
  bool OverlappingCopies = false;
};
std::vector<uint8_t> ReduceData(const uint8_t* data, size_t size, int factor,  // factor 1..4
                                const ReduceOptions& opt = {});

// Methods as in the member header; Best tries them all and keeps the smallest.
inline constexpr int MethodBest = -1;
struct PackedMember {
  uint16_t Method = 0;
  std::vector<uint8_t> Data;
};
PackedMember PackMember(const uint8_t* data, size_t size, int method);
// "stored", "shrunk", "reduced1".."reduced4", "best" (also "shrink", "reduce1".., "store"); -2 if unknown.
int ParseMethod(std::string_view name);
const char* MethodName(int method);

// ---- The backup stream ----

// One record's bytes each, in stream order.
struct BackupStream {
  std::vector<std::vector<uint8_t>> Records;
};
// Directory record (">" or, with ask, "}"); false if the name is empty or longer than 64.
bool AddDirectory(BackupStream& s, bool ask, std::string_view name);
// Member record; false if the name is empty or longer than 255 bytes.
bool AddMember(BackupStream& s, std::string_view name, const PackedMember& m, uint32_t crc,
               uint32_t size, uint16_t dosTime, uint16_t dosDate);
void AddPatch(BackupStream& s);
bool AddText(BackupStream& s, char op, std::string_view text);  // "M" or "T"; at most 255 bytes
void AddEmpty(BackupStream& s);                                 // one 1Ah byte

// Cuts the stream into volumes of volumeSize bytes (a multiple of 1024), the last one shorter.
// No volume but the last ends exactly at the end of a record (a short "M" record is put in front
// of a record that would); the last is padded with 1Ah bytes, after a Q if endWithQuit.
// False, with what is wrong in *error, when the set cannot be cut so.
bool CutVolumes(const BackupStream& s, uint32_t volumeSize, bool endWithQuit,
                std::vector<std::vector<uint8_t>>* volumes, std::string* error);

// ---- The catalogue (base.LOG) ----

struct CatalogItem {
  std::string Tag;          // at most 78 characters
  std::string Description;  // at most 40 characters
  int32_t Size = 0;
};
std::vector<uint8_t> CatalogBytes(const std::vector<CatalogItem>& items);

// ---- DOS time stamps ----

// From a host time (seconds since 1970, taken as local time). Years before 1980 give 1980-01-01.
void DosStamp(int64_t unixTime, uint16_t* dosTime, uint16_t* dosDate);
// To a host time (local time); out-of-range fields are normalised; -1 if the host has no such time.
int64_t HostTime(uint16_t dosTime, uint16_t dosDate);

// ---- Reading a set back, as the restore reads it (restore/records.h) ----

// Volumes held in memory (tests, the fuzz target).
class MemoryVolumes final : public VolumeSource {
 public:
  explicit MemoryVolumes(const std::vector<std::vector<uint8_t>>& v) : vols_(v) {}
  bool Open(unsigned n, uint64_t* size) override;
  bool Read(uint8_t* p, uint32_t count) override;
  bool Seek(uint64_t offset) override;
  void Close() override {}
  void Failed(StreamError) override {}

 private:
  const std::vector<std::vector<uint8_t>>& vols_;
  size_t open_ = 0;  // 1-based, 0: none
  uint64_t pos_ = 0;
};

// The files BASE.001, BASE.002, ... read as they are needed, their bytes shown in place where
// the host allows it (dos::MapHostView).
class FileVolumes final : public VolumeSource {
 public:
  explicit FileVolumes(std::string base) : base_(std::move(base)) {}
  ~FileVolumes() { Close(); }
  FileVolumes(const FileVolumes&) = delete;
  FileVolumes& operator=(const FileVolumes&) = delete;
  bool Open(unsigned n, uint64_t* size) override;
  bool Read(uint8_t* p, uint32_t count) override;
  bool View(uint32_t count, const uint8_t** p) override;
  bool Seek(uint64_t offset) override;
  void Close() override;
  void Failed(StreamError) override {}
  // The volume files that exist, from 1 up to the first missing one.
  unsigned Count() const;
  std::string Name(unsigned n) const;
  // A volume shrank while it was read: some bytes read as zeros. Every read fails from then on.
  bool Shrunk() const { return shrunk_; }

 private:
  void EndView();
  std::string base_;
  int fd_ = -1;
  uint64_t pos_ = 0;
  uint64_t size_ = 0;
  dos::HostView view_;
  bool shrunk_ = false;
};

// What a walk over a set meets; members are decoded into the output that Member gives.
class SetVisitor {
 public:
  // Every record the restore reads, before a member's data; volume and stream offset where it begins.
  virtual void OnRecord(const Record& r, unsigned volume, uint64_t offset) = 0;
  // The output for a member's data, or nullptr to pass over its bytes as the restore passes
  // over a member it does not restore.
  virtual MemberOutput* OnMember(const Record& r, const MemberFields& m) = 0;
  virtual void OnDecoded(const Record& r, const MemberFields& m, const MemberResult& res) = 0;
  // Records after the place where the restore stops, which it never reads (members are passed over).
  virtual void OnUnreached(const Record& r, unsigned volume) = 0;

 protected:
  ~SetVisitor() = default;
};
struct SetEnd {
  std::string Error;        // the message that would end the restore; empty when it ends well
  StreamError Stream = StreamError::None;
  unsigned Volume = 0;      // the volume in use when the restore stops
  bool Beyond = false;      // the set goes on past that place (see OnUnreached)
};
// Walks the set as the restore does; with lookBeyond, then reads on after its end for as long
// as records can be read, to name what the restore would never reach.
SetEnd WalkSet(VolumeSource& volumes, SetVisitor& v, bool lookBeyond);

// ---- Manifest ----

struct ManifestItem {
  enum Kind { Directory, AskDirectory, File, Patch, Note } What = File;
  std::string Text;        // directory name, text, or member name
  char Op = 'M';           // for Text
  std::string HostPath;    // for File (resolved against the manifest's folder)
  int Method = MethodBest;
  bool HasStamp = false;
  uint16_t Time = 0, Date = 0;
  bool InCatalog = false;
  CatalogItem Catalog;
  bool SizeGiven = false;
  int Line = 0;
};
struct Manifest {
  std::string Base;
  uint32_t VolumeSize = 1457152;  // a 1.44 MB diskette: 1423 blocks of 1024 bytes
  bool EndWithQuit = false;
  std::vector<ManifestItem> Items;
};
// False, with "line N: what is wrong" in *error, for a manifest that cannot be used. Host paths
// are taken relative to folder.
bool ParseManifest(std::string_view text, std::string_view folder, Manifest* out,
                   std::string* error);

// Builds the volumes (and the catalogue bytes when any file is a catalogue item) from a manifest,
// reading the host files. False, with what is wrong in *error, when it cannot.
struct BuiltSet {
  std::vector<std::vector<uint8_t>> Volumes;
  bool HasCatalog = false;
  std::vector<uint8_t> Catalog;
  std::vector<std::string> Log;  // one line per member: name, method, sizes
};
bool BuildSet(const Manifest& m, BuiltSet* out, std::string* error);

// ---- Standard .zip archives ----

// zvpack unzip ARCHIVE [-d DIR] [-p | -t | -l] [-o] [-q] (argv[1] is "unzip"): the archive's
// stored, shrunk and reduced members through the restore's decoders. Returns the exit code;
// every failure is reported on stderr, nothing is thrown.
int Unzip(int argc, char** argv);
struct ZipMember {
  std::string Name;
  uint16_t Method = 0;
  uint16_t Time = 0, Date = 0x21;  // DOS stamp; 1980-01-01 by default
  uint32_t Crc = 0, Size = 0;
  std::vector<uint8_t> Data;  // compressed
};
// A whole archive of the given members, as early PKZIP wrote it (no data descriptors).
std::vector<uint8_t> ZipArchive(const std::vector<ZipMember>& members);

// A whole host file; false (errno set) if it cannot be read.
bool ReadHostFile(const std::string& path, std::vector<uint8_t>* out);

}  // namespace zv::author
