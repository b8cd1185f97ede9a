// What the setup program writes or runs outside itself: the WordPerfect macro "SELECTZV.WPM",
// the product's tools, and the hot-key byte inside "zv.exe".
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/kit/kit.h"
#include "setup/config.h"
#include "setup/dialogs/dialogs.h"
#include "setup/installation/installation.h"
#include "setup/settings.h"

namespace zv {

namespace {

constexpr uint8_t kMacroHead[85] = {
    0xFF, 'W',  'P',  'C',  0x51, 0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00,
    0x00, 0xFB, 0xFF, 0x04, 0x00, 0x28, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x19, 0x00,
    0x00, 0x00, 0x38, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, '[',  'S',  'e',  'l',
    'e',  'c',  't',  's',  ' ',  'Z',  'e',  'l',  'v',  'a',  'n',  'e',  ' ',  'D',  'r',
    'i',  'v',  'e',  'r',  ']',  0x00, 0x0C, 0xFC, 0x32, 0x80};
constexpr uint8_t kMacroTail[20] = {0x0A, 0x80, 0x0A, 0x00, 0x0A, 0x80, 0x0A, 0x00, 0x0A, 0x80,
                                    0x0A, 0x00, 0x20, 0x00, 0x31, 0x00, 0x20, 0x00, 0x00, 0x00};
constexpr uint32_t kHotKeyOffset = 512;

// Text in the macro body: one 16-bit little-endian unit per character.
void Units(std::vector<uint8_t>& out, const std::string& text) {
  for (char c : text) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
}

std::string Dir(int i) { return Setup.Config.Dirs[i].Text(); }

}  // namespace

std::vector<uint8_t> SelectMacroBytes() {
  const std::string temp = Dir(DirTemp);
  std::vector<uint8_t> m(kMacroHead, kMacroHead + sizeof kMacroHead);
  Units(m, "s2lnzelvane.prs");
  m.push_back(0x0A);
  m.push_back(0x80);
  Units(m, "\n1 p8");
  Units(m, temp);
  if (temp.empty() || temp.back() != '\\') Units(m, "\\");
  Units(m, "!!!!");
  m.push_back(0x0A);
  m.push_back(0x80);
  Units(m, Setup.Config.WpVersion == 1 ? "\nfntempo regular" : "\nintempo regular");
  m.insert(m.end(), kMacroTail, kMacroTail + sizeof kMacroTail);
  return m;
}

void WriteSelectMacro() {
  const std::vector<uint8_t> m = SelectMacroBytes();
  // As the settings file: a full disk leaves the previous macro as it was. The settings are
  // still worth saving without the macro: say so and go on.
  const std::string path = Dir(DirWpMacros) + "\\SELECTZV.WPM";
  if (!WriteFileReplacing(path, m.data(), static_cast<uint16_t>(m.size())))
    ReportError("Can not write SELECTZV.WPM");
}

uint16_t RunProgram(const std::string& path, const std::string& args, const std::string& title) {
  OpenWindow(1, 1, 80, 25, false, true, true, 0x70, 0x07, 0x07, "");
  SetAttr(0x70);
  if (!title.empty()) {
    kit::WriteLn("Please wait---" + title);
    kit::WriteLn();
  }
  uint16_t code = 0;
  const uint16_t err = dos::Exec(std::string_view(path).substr(0, 79),
                                 std::string_view(args).substr(0, 126), &code);
  // 190 to 199 are failures the tool has reported itself; a high byte (Ctrl-C, critical error)
  // never falls in that band.
  uint16_t result = code;
  if (err != dos::kOk || (code != 0 && (code < 190 || code > 199))) {
    ReportError("Operation failed");
    result = 9999;
  }
  CloseTopWindow();
  return result;
}

void AutoConfigure(bool interactive) {
  const std::string title = interactive ? "" : "Auto-Configuring Zelvane fonts";
  const std::string fonts = Dir(DirFonts) + "\\";
  const std::string product = Dir(DirZelvane);
  if (RunProgram(product + "\\ZVFONT.EXE", interactive ? fonts : "/B " + fonts, title) != 0) {
    AbortInstallation("ZVFONT failed");
  }
  if (interactive && !AskYesNo(10, 10, "Make WordPerfect .PRS file?")) return;
  const std::string d = Setup.Config.WpVersion == 1 ? "1" : "0";
  if (RunProgram(product + "\\MAKEZV.EXE", "/I /" + d + " /O" + Dir(DirWpDrivers) + " " + fonts,
                 "Creating WordPerfect .PRS file") != 0) {
    AbortInstallation("MAKEZV failed");
  }
}

void SetHotKey() {
  uint16_t h = 0;
  if (dos::Open(Dir(DirZelvane) + "\\zv.exe", 2, &h) != dos::kOk) {
    ReportError("Can not find ZV.EXE");
    return;
  }
  uint32_t pos = 0;
  uint8_t old = 0;
  uint16_t done = 0;
  if (dos::Seek(h, kHotKeyOffset, 0, &pos) != dos::kOk ||
      dos::Read(h, &old, 1, &done) != dos::kOk || done != 1) {
    ReportError("Bad file ZV.EXE");
    dos::Close(h);
    return;
  }
  ShowHint("");
  OpenPanel(10, 10, 37, 12, true, Ui.UiColors[ColNormal]);
  const kit::EditAttrs attrs{Ui.UiColors[ColNormal], Ui.UiColors[ColEdit], Ui.UiColors[ColEditCtrl]};
  const char* const prompt = "Enter new hotkey:  Alt-";
  std::string text(1, static_cast<char>(old));
  const bool accepted = kit::ReadLine(1, 1, prompt, 1, 1, attrs, &text);
  CloseTopWindow();
  uint8_t key = old;  // Esc and an emptied field keep the old letter
  if (accepted && !text.empty()) key = static_cast<uint8_t>(text[0]);
  if (key == ' ') key = 'Z';  // the editor has already made a typed letter a capital
  if (dos::Seek(h, kHotKeyOffset, 0, &pos) != dos::kOk ||
      dos::Write(h, &key, 1, &done) != dos::kOk || done != 1) {
    ReportError("Bad file ZV.EXE");
  }
  dos::Close(h);
}

}  // namespace zv
