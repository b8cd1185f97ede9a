// install: the first-stage installer. It greets the user, asks for the source drive, runs the
// setup program from it, then finishes the job with the hand-off file "ZVOUT" that the setup
// program leaves in the product directory.
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/command/command.h"
#include "platform/dos/dos.h"
#include "platform/kit/kit.h"

namespace {

// Every text buffer of the installer holds at most 79 characters; longer words are cut.
constexpr size_t kBufferText = 79;

struct InstallState {
  std::string source;     // word 1 of ZVOUT: the source drive letter
  std::string dect;       // word 2: the Zelvane program directory
  std::string macro;      // word 3: the WordPerfect macros directory
  std::string org_drive;  // word 4: the directory current when the setup program started
  std::string comm1, comm2, comm3;
  int ch = 0;             // the last key read by prelog
  std::string pendingInput;  // keyboard text typed but not yet taken as words
};
InstallState S;

// Console output as a DOS C program writes it: "\n" becomes CR LF.
void Out(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  kit::Write(out);
}

// The standard error stream is the console too; headless runs also hand it to the host's stderr
// so that scripts see it.
void Err(std::string_view text) {
  Out(text);
  if (kit::Headless()) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
}

[[noreturn]] void End() { kit::Exit(0); }

// C's errno after a failed spawn or chdir, from the DOS error.
int Errno(uint16_t dosError) {
  switch (dosError) {
    case dos::kFileNotFound:
    case dos::kPathNotFound:
    case dos::kInvalidDrive:
      return 2;  // ENOENT
    case dos::kNotEnoughMemory:
      return 8;  // ENOMEM
    case dos::kBadFormat:
      return 21;  // ENOEXEC
    default:
      return 5;  // EACCES
  }
}

// One line typed at the keyboard with echo, as DOS's buffered input reads it.
std::string ReadLineWithEcho() {
  std::string line;
  for (;;) {
    uint8_t k = kit::ReadKey();
    if (k == 0) {  // extended keys carry nothing for a text line
      kit::ReadKey();
      continue;
    }
    if (k == '\r' || k == '\n') {
      Out("\n");
      return line;
    }
    if (k == 3) {  // Ctrl-C at a console read: DOS echoes it and ends the program
      Out("^C\n");
      End();
    }
    if (k == 8) {
      if (!line.empty()) {
        line.pop_back();
        kit::Write("\b \b");
      }
      continue;
    }
    if (k == 27) {  // DOS cancels the line typed so far
      line.clear();
      Out("\\\n");
      continue;
    }
    if (k < 32) continue;
    if (line.size() < 127) {
      line += static_cast<char>(k);
      kit::Write(std::string(1, static_cast<char>(k)));
    }
  }
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Takes the next blank-delimited word from `text` (from `pos` on), cut to `limit` characters.
bool NextWord(const std::string& text, size_t& pos, size_t limit, std::string* word) {
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
  if (pos >= text.size()) return false;
  size_t start = pos;
  while (pos < text.size() && !IsBlank(text[pos])) ++pos;
  *word = text.substr(start, std::min(pos - start, limit));
  return true;
}

// scanf("%s") from the keyboard: skips blanks and empty lines, leaves the rest of the line for
// the next read.
std::string KeyboardWord(size_t limit) {
  for (;;) {
    size_t pos = 0;
    std::string word;
    if (NextWord(S.pendingInput, pos, limit, &word)) {
      S.pendingInput.erase(0, pos);
      return word;
    }
    S.pendingInput = ReadLineWithEcho();
  }
}

int prelog() {
  Out("\n\nWelcome to the Zelvane installation program !\n");
  Out("This program will copy the files needed to install Zelvane on your system.\n");
  Out("You will need about \n\n");
  Out("     I)  2.3 Megabytes of available disk space to install basic package.\n\n");
  Out("    II)  550 Kbytes Free Memory to run ZV.\n\n");
  Out("\n\nPress [ENTER] to continue, [Esc] to quit\n");
  for (;;) {
    S.ch = kit::ReadKey();
    if (S.ch == 27) End();
    if (S.ch == 13) return 0;
  }
}

std::string AskSourceDrive() {
  for (;;) {
    Out("\n\nEnter the SOURCE drive to use [A:/B:] : ");
    // start_drive holds three characters and its terminating zero.
    std::string start_drive = KeyboardWord(3);
    if (start_drive.size() < 2 || start_drive[1] != ':') start_drive = start_drive.substr(0, 1) + ":";
    char first = start_drive[0];
    if (first >= 'a' && first <= 'z') first = static_cast<char>(first - 'a' + 'A');
    if (first == 'A' || first == 'B') return start_drive;
    Out("\nWRONG Drive, Please entry again ! \n");
  }
}

// The four words of the hand-off file, each cut to the buffers' 79 characters.
bool ReadHandOff() {
  uint16_t fp = 0;
  uint16_t err = dos::Open("zvout", 0, &fp);
  if (err != dos::kOk) {
    Err("Cannot open ZVOUT, errno=<" + std::to_string(Errno(err)) +
        ">\n ! Please use ZV to read README.1ST\n");
    return false;
  }
  std::string text;
  char buf[512];
  uint16_t got = 0;
  // Four short lines are all it holds; a huge file is not read past what four words could need.
  while (text.size() < 65536 && dos::Read(fp, buf, sizeof buf, &got) == dos::kOk && got > 0)
    text.append(buf, got);
  dos::Close(fp);
  size_t pos = 0;
  std::string* words[4] = {&S.source, &S.dect, &S.macro, &S.org_drive};
  for (std::string* w : words)
    if (!NextWord(text, pos, kBufferText, w)) break;
  return true;
}

}  // namespace

int main() {
  std::string error;
  if (!dos::Start(&error)) {
    std::fprintf(stderr, "install: %s\n", error.c_str());
    return 0;
  }
  if (!kit::Start(&error)) {
    // The kit tells a run whose key script cannot be used by its own exit code.
    std::fprintf(stderr, "install: %s\n", error.c_str());
    kit::Exit(0);
  }
  command::Run("echo off");
  command::Run("cls");
  prelog();

  std::string start_drive = AskSourceDrive();

  S.comm1 = start_drive + "zvsetup.exe";
  uint16_t ret = 0;
  uint16_t err = dos::Exec(S.comm1, "", &ret);
  if (err != dos::kOk) {
    Out("spawnl <ZVSETUP> errno = <" + std::to_string(Errno(err)) + ">\n");
    End();
  }

  if (!ReadHandOff()) End();

  S.comm1 = "del " + S.dect + "\\zvout";
  command::Run(S.comm1);
  S.comm1 = "copy " + S.source + ":twork2.bat " + S.dect + "\\install.bat";
  command::Run(S.comm1);
  S.comm1 = "copy " + S.source + ":readme.1st " + S.dect + "\\.";
  command::Run(S.comm1);
  S.comm1 = "copy " + S.source + ":zvhelp.doc " + S.dect + "\\.";
  command::Run(S.comm1);

  S.comm1 = S.dect + "\\zv.exe";
  S.comm2 = "/M-" + S.macro + "\\SELECTZV";
  S.comm3 = start_drive + "readme.1st";
  // spawnl joins its arguments with blanks into the command tail.
  err = dos::Exec(S.comm1, S.comm2 + " " + S.comm3, &ret);
  if (err != dos::kOk) {
    Out("spawnl <ZV> errno = <" + std::to_string(Errno(err)) + ">\n");
    End();
  }

  err = dos::ChDir(S.org_drive);
  if (err != dos::kOk) {
    Out("chdir <" + S.org_drive + "> errno =<" + std::to_string(Errno(err)) + ">\n");
    End();
  }
  End();
}
