// Faults a session asks for: the Nth open, create, read, write or seek of a named file fails
// with a chosen DOS error, and a drive's medium vanishes at a given operation. What is left of
// them goes back into the session, so that one plan spans the programs of a run.
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dos/internal.h"
#include "platform/dos/names.h"
#include "platform/session/session.h"

namespace dos {
namespace {

constexpr const char* kOpNames[] = {"open", "create", "read", "write", "seek"};
constexpr uint16_t kDriveNotReady = 21;  // DOS's answer for a diskette taken out

struct Fault {
  std::string key;  // fault.K
  FaultOp op = FaultOp::Read;
  std::string fcb;  // the file's FCB name; empty: any file
  int64_t left = 1;  // this many more matching operations until the one that fails
  uint16_t error = 0;
};

struct Plan {
  std::vector<Fault> faults;
  std::array<int64_t, kDrives> vanishIn{};  // operations left until the medium goes; 0: none
  std::array<bool, kDrives> gone{};
};

Plan& P() {
  static Plan p;
  return p;
}

bool Number(const std::string& s, int64_t lo, int64_t hi, int64_t* v) {
  if (s.empty() || s.size() > 12 || s.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *v = std::atoll(s.c_str());
  return *v >= lo && *v <= hi;
}

std::vector<std::string> Words(const std::string& v) {
  std::vector<std::string> w;
  size_t i = 0;
  while (i < v.size()) {
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
    size_t j = i;
    while (j < v.size() && v[j] != ' ' && v[j] != '\t') ++j;
    if (j > i) w.push_back(v.substr(i, j - i));
    i = j;
  }
  return w;
}

}  // namespace

bool LoadFaults(std::string* error) {
  Plan& p = P();
  p = Plan{};
  for (auto& [key, value] : session::WithPrefix("fault.")) {
    const std::vector<std::string> w = Words(value);
    Fault f;
    f.key = key;
    int op = -1;
    for (int i = 0; i < 5; ++i)
      if (w.size() == 4 && w[0] == kOpNames[i]) op = i;
    int64_t n = 0, e = 0;
    std::string cp;
    const bool named = w.size() == 4 && (w[1] == "*" || (names::Utf8ToCp437(w[1], &cp) &&
                                                          names::ToFcb(cp, false, &f.fcb)));
    if (op < 0 || !named || !Number(w[2], 1, INT64_MAX / 2, &n) || !Number(w[3], 1, 255, &e)) {
      if (error)
        *error = "session: " + key + ": '" + value +
                 "': give OPERATION FILE N ERROR, e.g. 'read ZELVANE.001 3 30' (open, create, "
                 "read, write or seek; a file name or *; the Nth such operation; a DOS error)";
      return false;
    }
    if (w[1] == "*") f.fcb.clear();
    f.op = static_cast<FaultOp>(op);
    f.left = n;
    f.error = static_cast<uint16_t>(e);
    p.faults.push_back(std::move(f));
  }
  for (auto& [key, value] : session::WithPrefix("vanish.")) {
    int64_t n = 0;
    const bool letter = key.size() == 8 && names::Upper(static_cast<uint8_t>(key[7])) >= 'A' &&
                        names::Upper(static_cast<uint8_t>(key[7])) <= 'Z';
    if (!letter || (value != "gone" && !Number(value, 1, INT64_MAX / 2, &n))) {
      if (error)
        *error = "session: " + key + ": '" + value +
                 "': give the drive's operation at which its medium vanishes (vanish.A = 40)";
      return false;
    }
    const size_t k = static_cast<size_t>(names::Upper(static_cast<uint8_t>(key[7])) - 'A');
    if (value == "gone") p.gone[k] = true;
    else p.vanishIn[k] = n;
  }
  return true;
}

void SaveFaults() {
  Plan& p = P();
  for (auto& kv : session::WithPrefix("fault.")) session::Erase(kv.first);
  for (auto& kv : session::WithPrefix("vanish.")) session::Erase(kv.first);
  for (const Fault& f : p.faults) {
    const std::string file = f.fcb.empty() ? "*" : names::Cp437ToUtf8(names::FromFcb(f.fcb));
    session::Set(f.key, std::string(kOpNames[static_cast<int>(f.op)]) + " " + file + " " +
                            std::to_string(f.left) + " " + std::to_string(f.error));
  }
  for (int k = 0; k < kDrives; ++k) {
    const auto i = static_cast<size_t>(k);
    if (p.gone[i]) session::Set("vanish." + Letter(k), "gone");
    else if (p.vanishIn[i] > 0) session::Set("vanish." + Letter(k), std::to_string(p.vanishIn[i]));
  }
}

uint16_t InjectedFault(FaultOp op, uint8_t drive, const std::string& fcb) {
  Plan& p = P();
  if (drive < kDrives) {
    if (p.vanishIn[drive] > 0 && --p.vanishIn[drive] == 0) p.gone[drive] = true;
    if (p.gone[drive]) return kDriveNotReady;
  }
  // Each fault counts its own operations; the first of those that come due gives the error.
  uint16_t e = kOk;
  for (auto it = p.faults.begin(); it != p.faults.end();) {
    if (it->op != op || (!it->fcb.empty() && it->fcb != fcb) || --it->left > 0) {
      ++it;
      continue;
    }
    if (e == kOk) e = it->error;
    it = p.faults.erase(it);  // spent: the next such operation goes through
  }
  return e;
}

void MediumChanged(uint8_t drive) {
  if (drive < kDrives) P().gone[drive] = false;
}

}  // namespace dos
