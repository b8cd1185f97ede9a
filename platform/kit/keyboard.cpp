// The keyboard buffer, sound and time, and the kit's own medium key.
#include <cstdio>
#include <cstdlib>

#include "platform/dos/dos.h"
#include "platform/kit/internal.h"
#include "platform/session/session.h"

namespace kit {
namespace {

constexpr uint8_t kScanF11 = 133, kScanF12 = 134;
bool MultiMedia(int drive) { return dos::MediaCount(static_cast<uint8_t>(drive)) > 1; }

int SelectedDrive() {
  // The reference writes the repaired choice back into the kit state, so a drive picked with F12
  // stays selected until it no longer holds several media. Callers read a negative result as no
  // such drive.
  int& d = K().mediaDrive;
  if (d < 0 || !MultiMedia(d)) d = dos::FirstMultiMediaDrive();
  return d;
}

[[noreturn]] void NotStarted() {
  std::fputs("kit: the program waits for a key before the screen kit was started\n", stderr);
  std::exit(1);
}

}  // namespace

uint8_t ReadKey() {
  KitState& k = K();
  if (k.keys.empty()) {
    if (!k.backend) NotStarted();
    // The throttle may have held back the latest changes, so the screen is presented in full
    // before the wait blocks.
    PresentNow();
    while (k.keys.empty()) k.backend->WaitKey();
  }
  k.idlePolls = 0;
  uint8_t key = k.keys.front();
  k.keys.erase(k.keys.begin());
  return key;
}

bool KeyPressed() {
  KitState& k = K();
  if (k.keys.empty() && k.backend) {
    PresentThrottled();
    // Counts calls in a row that found the buffer empty; ReadKey and screen output set it back to
    // 0.
    ++k.idlePolls;
    k.backend->Poll();
  }
  return !k.keys.empty();
}

// Everything typed so far goes, also what the terminal holds and the kit has not read yet.
void FlushKeys() {
  KitState& k = K();
  if (k.backend) k.backend->Drain();
  k.keys.clear();
}

// Goes in at the front, so the last key pushed is read first: to give back an extended key, push
// its scan code and then the 0.
void PushKey(uint8_t key) { K().keys.insert(K().keys.begin(), key); }

uint8_t UpCase(uint8_t ch) {
  if (ch >= 'a' && ch <= 'z') return static_cast<uint8_t>(ch - 32);
  switch (ch) {
    case 0x81: return 0x9A;  // ü
    case 0x82: return 0x90;  // é
    case 0x84: return 0x8E;  // ä
    case 0x86: return 0x8F;  // å
    case 0x87: return 0x80;  // ç
    case 0x91: return 0x92;  // æ
    case 0x94: return 0x99;  // ö
    case 0xA4: return 0xA5;  // ñ
    default: return ch;
  }
}

void Sound(unsigned hz) {
  KitState& k = K();
  if (hz == 0) return;
  // Counted even without a back end; apart from 0, which is silent, the pitch makes no difference.
  ++k.beeps;
  if (k.backend) k.backend->Bell();
}

void NoSound() {}

void Delay(unsigned ms) {
  KitState& k = K();
  if (!k.backend) return;
  PresentNow();
  k.backend->Sleep(ms);
}

bool HerculesPresent() { return session::Get("hercules") == "yes"; }

int BeepCount() { return K().beeps; }

bool MediumKey(uint8_t scan) {
  if (scan != kScanF11 && scan != kScanF12) return false;
  int drive = SelectedDrive();
  if (drive < 0) return false;
  auto d = static_cast<uint8_t>(drive);
  if (scan == kScanF11) {
    // Media count from 1 and wrap: with three, medium 2 gives 2 % 3 + 1 = 3, and medium 3 gives 3
    // % 3 + 1 = 1.
    dos::InsertMedium(d, dos::CurrentMedium(d) % dos::MediaCount(d) + 1);
    return true;
  }
  // The search wraps past Z and reaches the starting drive last, at i = 26: from drive 2 it tries
  // 3 to 25, then 0, 1 and 2.
  for (int i = 1; i <= 26; ++i) {
    int next = (drive + i) % 26;
    if (MultiMedia(next)) {
      if (next == drive) return false;  // only one: F12 is the program's
      K().mediaDrive = next;
      return true;
    }
  }
  return false;
}

std::string MediaStatus() {
  int sel = SelectedDrive();
  if (sel < 0) return {};
  std::string s;
  int drives = 0;
  for (int d = 0; d < 26; ++d) {
    if (!MultiMedia(d)) continue;
    ++drives;
    auto u = static_cast<uint8_t>(d);
    s += d == sel ? "[" : " ";
    s += static_cast<char>('A' + d);
    s += ": disk " + std::to_string(dos::CurrentMedium(u)) + " of " +
         std::to_string(dos::MediaCount(u));
    const std::string image = dos::MediumImageName(u);
    if (!image.empty()) {
      // If byte 24 continues a character begun at byte 23, the cut moves back to 23 and that
      // character is left out.
      size_t cut = std::min<size_t>(image.size(), 24);
      while (cut < image.size() && cut > 0 && (static_cast<uint8_t>(image[cut]) & 0xC0) == 0x80) --cut;
      s += " " + image.substr(0, cut);  // whole UTF-8 characters
    }
    s += d == sel ? "] " : "  ";
  }
  s += " F11: next disk in drive ";
  s += static_cast<char>('A' + sel);
  if (drives > 1) s += "  F12: other drive";
  return s;
}

}  // namespace kit
