// Copying one file block by block, with a "Creating "/"Updating " line in the current window and
// the source's date and time on the copy.
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/dos/dos.h"
#include "platform/kit/kit.h"
#include "setup/dialogs/dialogs.h"
#include "setup/installation/installation.h"

namespace zv {

namespace {

constexpr uint16_t kBlock = 1024;

// True when both DOS paths name the same host file (e.g. an installation started from the
// product directory copies its own program onto itself).
bool SameFile(const std::string& a, const std::string& b) {
  uint16_t ea = 0, eb = 0;
  const std::string ha = dos::HostPath(a, &ea);
  const std::string hb = dos::HostPath(b, &eb);
  if (ha.empty() || hb.empty()) return false;
  std::error_code ec;
  return std::filesystem::equivalent(ha, hb, ec) && !ec;
}

}  // namespace

bool CopyFile(const std::string& source, const std::string& dest, bool missingAllowed) {
  dos::FindData found;
  if (dos::FindFirst(source, dos::kAttrAll, &found) != dos::kOk) {
    if (missingAllowed) return true;
    ReportError("Error copying file " + source);
    return false;
  }
  const uint32_t stamp = found.datetime;
  int64_t remaining = found.size;
  dos::FindData existing;
  const uint32_t destStamp =
      dos::FindFirst(dest, dos::kAttrAll, &existing) == dos::kOk ? existing.datetime : 0;
  kit::WriteLn((destStamp != 0 ? "Updating " : "Creating ") + dest);

  // Creating the destination would truncate the source: the copy is already in place.
  if (SameFile(source, dest)) return true;

  uint16_t in = 0, out = 0;
  const bool inOpen = dos::Open(source, 0, &in) == dos::kOk;
  const bool outOpen = inOpen && dos::Create(dest, 0, &out) == dos::kOk;
  bool ok = outOpen;
  uint8_t buf[kBlock];
  while (ok && remaining > 0) {
    const uint16_t n = remaining < kBlock ? static_cast<uint16_t>(remaining) : kBlock;
    uint16_t done = 0;
    ok = dos::Read(in, buf, n, &done) == dos::kOk && done == n;
    if (ok) ok = dos::Write(out, buf, n, &done) == dos::kOk && done == n;
    remaining -= n;
  }
  if (ok) ok = dos::SetFileTime(out, stamp) == dos::kOk;
  if (outOpen) dos::Close(out);
  if (inOpen) dos::Close(in);
  if (!ok) ReportError("Error copying file " + source);
  return ok;
}

}  // namespace zv
