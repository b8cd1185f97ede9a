// The line parser, the prompt with its line editor, the environment, the small internal
// commands and the search for programs.
#include "platform/command/command.h"

#include <string>
#include <vector>

#include "platform/command/internal.h"
#include "platform/dos/dos.h"
#include "platform/kit/kit.h"

namespace command {

namespace {

constexpr size_t kMaxEnvironment = 32768;  // the largest environment DOS can give a processor
// The tail area of a DOS program segment is 128 bytes: a length byte, up to 126 characters and a
// closing CR. RunProgram cuts to this before dos::Exec.
constexpr size_t kMaxTail = 126;
constexpr int kCtrlC = 3;
// Scan codes, the second byte of an extended key. GetKey returns them with 0x100 added, so they
// are compared in that form.
constexpr int kScanF1 = 59, kScanF3 = 61, kScanLeft = 75, kScanRight = 77;

bool Echo(std::string_view rest) {
  std::string word = UpperCase(Trim(rest));
  if (word == "OFF") {
    P().echoOn = false;
  } else if (word == "ON") {
    P().echoOn = true;
  } else if (word.empty()) {
    Say(P().echoOn ? "ECHO is on\n" : "ECHO is off\n");
  } else {
    // Trim stripped the same two characters and still left text, so start cannot be npos here.
    // Blanks at the end of the message are printed.
    size_t start = rest.find_first_not_of(" \t");
    Say(std::string(rest.substr(start)) + "\n");
  }
  return true;
}

bool Cls() {
  kit::ClrScr();
  kit::GotoXY(1, 1);
  return true;
}

bool Ver() {
  Say("\nMS-DOS Version 4.01\n");
  return true;
}

bool Set(std::string_view rest) {
  std::string text = Trim(rest);
  if (text.empty()) {
    for (const auto& [name, value] : P().env) Say(name + "=" + value + "\n");
    return true;
  }
  // The first "=" splits name from value, so the value may hold more of them: "SET A=B=C" gives A
  // the value "B=C". An empty value, as in "SET A=", makes EnvSet remove the variable.
  size_t eq = text.find('=');
  if (eq == std::string::npos) {
    Say("Syntax error\n");
    return false;
  }
  std::string name = UpperCase(Trim(text.substr(0, eq)));
  if (name.empty()) {
    Say("Syntax error\n");
    return false;
  }
  if (!EnvSet(name, text.substr(eq + 1))) {
    Say("Out of environment space\n");
    return false;
  }
  return true;
}

bool Path(std::string_view rest) {
  std::string text = Trim(rest);
  if (text.empty()) {
    std::string path = EnvGet("PATH");
    Say(path.empty() ? "No Path\n" : "PATH=" + path + "\n");
    return true;
  }
  // A lone ";" becomes the empty value, which EnvSet takes as removal; PATH then shows "No Path".
  if (text == ";") text.clear();
  if (!EnvSet("PATH", UpperCase(text))) {
    Say("Out of environment space\n");
    return false;
  }
  return true;
}

bool DriveExistsLetter(char letter) {
  char u = Upper(letter);
  // The range test comes before the subtraction, so only 0 to 25 reaches dos::DriveExists: "c"
  // becomes "C" and then 2.
  return u >= 'A' && u <= 'Z' && dos::DriveExists(static_cast<uint8_t>(u - 'A'));
}

bool Exists(const std::string& path) {
  dos::FindData fd;
  // The mask asks for neither directories nor hidden or system files.
  return dos::FindFirst(path, dos::kAttrReadOnly | dos::kAttrArchive, &fd) == dos::kOk;
}

// The program a command names: along the current directory, then each PATH directory, a name
// without extension as .COM, .EXE and .BAT in that order. Empty when there is none.
std::string FindProgram(const std::string& name) {
  // FindFirst in Exists takes patterns, so a wildcard could match some unrelated file. A name
  // ending in a path mark has no file part to look for.
  if (name.empty() || HasWildcard(name) || name.back() == '\\' || name.back() == '/' ||
      name.back() == ':')
    return {};
  std::string last = NamePart(name);
  size_t dot = last.find('.');
  std::vector<std::string> exts;
  if (dot == std::string::npos) {
    exts = {".COM", ".EXE", ".BAT"};
  } else {
    // The extension runs from the first dot of the file part, so "A.B.COM" yields ".B.COM" and is
    // refused. An accepted name already carries its extension, hence the single empty entry in
    // exts.
    std::string ext = UpperCase(last.substr(dot));
    if (ext != ".COM" && ext != ".EXE" && ext != ".BAT") return {};
    exts = {""};
  }
  // The empty first entry leaves the name as typed, which means the current directory or the path
  // the name itself carries.
  std::vector<std::string> dirs = {""};
  // A name with a drive or directory is looked for there only.
  if (last.size() == name.size()) {
    std::string path = EnvGet("PATH");
    size_t start = 0;
    // The loop runs one step past the last character so that the final directory, which has no ";"
    // after it, is taken too.
    for (size_t k = 0; k <= path.size(); ++k)
      if (k == path.size() || path[k] == ';') {
        std::string d = Trim(path.substr(start, k - start));
        start = k + 1;
        if (d.empty()) continue;
        // "C:" gets no backslash, so it goes on meaning the current directory of that drive.
        if (d.back() != '\\' && d.back() != '/' && d.back() != ':') d += '\\';
        dirs.push_back(d);
      }
  }
  // Directories are the outer loop: a .BAT in the current directory wins over a .COM of the same
  // name in a PATH directory.
  for (const std::string& d : dirs)
    for (const std::string& e : exts)
      if (Exists(d + name + e)) return d + name + e;
  return {};
}

bool IsBatchName(const std::string& path) {
  return path.size() >= 4 && UpperCase(path.substr(path.size() - 4)) == ".BAT";
}

bool RunProgram(const std::string& typed, std::string_view rest, bool call) {
  std::string found = FindProgram(typed);
  if (found.empty()) {
    Say("Bad command or file name\n");
    return false;
  }
  std::string tail = Trim(rest);
  // StartBatch only loads the file and puts its frame on the stack; RunBatchLoop runs the lines
  // later. True here therefore means loaded, not finished. The batch file gets the tail before the
  // cut below.
  if (IsBatchName(found)) return StartBatch(found, typed, tail, call);
  if (tail.size() > kMaxTail) tail.resize(kMaxTail);
  uint16_t ret = 0;
  uint16_t e = dos::Exec(found, tail, &ret);
  if (e == dos::kNotEnoughMemory) {
    Say("Program too big to fit in memory\n");
    return false;
  }
  if (e == dos::kAccessDenied) {
    Say("Access denied\n");
    return false;
  }
  if (e != dos::kOk) {
    Say(e == dos::kFileNotFound || e == dos::kPathNotFound ? "Bad command or file name\n"
                                                           : "EXEC failure\n");
    return false;
  }
  // The low byte is the exit code and the high byte tells how the program ended: 0x0102 sets
  // errorlevel 2 and counts as ended by Ctrl-C. The failure returns above leave errorlevel as it
  // was.
  P().errorlevel = ret & 0xFF;
  // A program ended by Ctrl-C ends the batch files around it when the user says so.
  if ((ret >> 8) == 1 && !P().batch.empty()) AskTerminateBatch();
  return true;
}

// run receives what follows the command word, usually with its leading separator or switch still
// in place, and returns false on failure, which Run turns into 1.
struct Internal {
  const char* name;
  bool (*run)(std::string_view args);
};

bool PromptCmd(std::string_view rest) {
  if (!EnvSet("PROMPT", Trim(rest))) {
    Say("Out of environment space\n");
    return false;
  }
  return true;
}

bool Rem(std::string_view) { return true; }
// Two loops have to stop: the empty stack ends RunBatchLoop and the flag ends Prompt. RunBatchLoop
// also reads the flag and then does not restore the echo state.
bool Exit(std::string_view) {
  P().exitRequested = true;
  P().batch.clear();
  return true;
}

// Names must be upper case, since FindInternal compares them with an upper-cased word. Echo has to
// be entered directly, not through a lambda, because Execute recognises it by its function
// pointer.
const Internal kInternals[] = {
    {"ECHO", Echo},    {"CLS", [](std::string_view) { return Cls(); }},
    {"VER", [](std::string_view) { return Ver(); }},
    {"SET", Set},      {"PATH", Path},     {"DIR", CmdDir},     {"TYPE", CmdType},
    {"COPY", CmdCopy}, {"DEL", CmdDel},    {"ERASE", CmdDel},   {"REN", CmdRen},
    {"RENAME", CmdRen}, {"MD", CmdMd},     {"MKDIR", CmdMd},    {"RD", CmdRd},
    {"RMDIR", CmdRd},  {"CD", CmdCd},      {"CHDIR", CmdCd},    {"VOL", CmdVol},
    {"REM", Rem},      {"EXIT", Exit},     {"IF", CmdIf},       {"GOTO", CmdGoto},
    {"SHIFT", CmdShift}, {"CALL", CmdCall}, {"PAUSE", CmdPause}, {"PROMPT", PromptCmd},
};

const Internal* FindInternal(std::string_view word) {
  std::string u = UpperCase(word);
  for (const Internal& i : kInternals)
    if (u == i.name) return &i;
  return nullptr;
}

}  // namespace

// The one processor state, built on first use and shared by the batch code and the commands here.
Processor& P() {
  static Processor p;
  return p;
}

void Say(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  kit::Write(out);
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = Upper(c);
  return r;
}

std::string Trim(std::string_view s) {
  size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  return a == std::string_view::npos ? std::string() : std::string(s.substr(a, b - a + 1));
}

// "=" counts as a separator, so CmdIf must stop its own skipping at that character to find "==".
bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '='; }

// Runs of separators count as one and no empty word is produced: "a,,b" gives two words.
// StartBatch numbers batch parameters this way.
std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsSeparator(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !IsSeparator(line[i])) ++i;
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

std::string NamePart(std::string_view path) {
  size_t cut = path.find_last_of("\\/:");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

bool HasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

bool IsDirectory(const std::string& path) {
  if (path.size() == 2 && path[1] == ':') return DriveExistsLetter(path[0]);
  std::string probe = path;
  // Trailing slashes go, but a root keeps its own: "C:\DOS\" becomes "C:\DOS", while "C:\" stays.
  while (probe.size() > 1 && (probe.back() == '\\' || probe.back() == '/') &&
         !(probe.size() == 3 && probe[1] == ':'))
    probe.pop_back();
  // A root has no directory entry for FindFirst to find, so it is judged by its drive alone;
  // without a drive letter the answer is true.
  if (probe.empty() || probe == "\\" || probe == "/" ||
      (probe.size() == 3 && probe[1] == ':' && (probe[2] == '\\' || probe[2] == '/')))
    return probe.size() < 3 || DriveExistsLetter(probe[0]);
  std::string last = NamePart(probe);
  if (last == "." || last == "..") {
    uint16_t e = 0;
    dos::HostPath(probe, &e);
    return e == dos::kOk;
  }
  dos::FindData fd;
  if (dos::FindFirst(probe, dos::kAttrDirectory | dos::kAttrHidden | dos::kAttrSystem, &fd) !=
      dos::kOk)
    return false;
  // The attributes passed to FindFirst widen the search and do not exclude plain files, so the
  // entry found must still be checked.
  return (fd.attr & dos::kAttrDirectory) != 0;
}

std::string PromptText() {
  std::string dir;
  dos::GetCurDir(0, &dir);
  const char drive = static_cast<char>('A' + dos::GetCurrentDrive());
  std::string text = EnvGet("PROMPT");
  if (text.empty()) text = "$p$g";
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A "$" that ends the text has no code after it and is shown as it is.
    if (text[i] != '$' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    switch (Upper(text[++i])) {
      case 'P': out += std::string(1, drive) + ":\\" + dir; break;
      case 'N': out += drive; break;
      case 'G': out += '>'; break;
      case 'L': out += '<'; break;
      case 'B': out += '|'; break;
      case 'Q': out += '='; break;
      case '$': out += '$'; break;
      case '_': out += "\r\n"; break;
      case 'V': out += "MS-DOS Version 4.01"; break;
      case 'H': out += '\b'; break;
      default: break;  // DOS shows nothing for an unknown code
    }
  }
  return out;
}

// Extended keys arrive as 0 and then a scan code. Adding 0x100 keeps them apart from characters:
// Left is 0x100 + 75, while plain 75 is "K".
int GetKey() {
  uint8_t k = kit::ReadKey();
  if (k != 0) return k;
  return 0x100 + kit::ReadKey();
}

bool PressAnyKey() {
  Say("Press any key to continue . . .");
  int k = GetKey();
  Say(k == kCtrlC ? "^C\n" : "\n");
  return k != kCtrlC;
}

bool ReadInputLine(std::string* line, size_t maxLen) {
  line->clear();
  const std::string& last = P().lastLine;
  // At maxLen this sounds the bell and leaves the line unchanged. A loop that waits for the line
  // to grow must test maxLen itself, as the F3 branch does, or it would never end.
  auto type = [&](char c) {
    if (line->size() >= maxLen) {
      kit::Write("\a");
      return;
    }
    *line += c;
    kit::Write(std::string(1, c));
  };
  for (;;) {
    int k = GetKey();
    if (k == '\r' || k == '\n') {
      Say("\n");
      // Only Enter replaces the remembered line, even with an empty one; Ctrl-C leaves it alone.
      P().lastLine = *line;
      return true;
    }
    if (k == kCtrlC) {
      Say("^C\n");
      return false;
    }
    if (k == 8 || k == 0x100 + kScanLeft) {
      if (!line->empty()) {
        line->pop_back();
        kit::Write("\b \b");
      }
    } else if (k == 27) {  // DOS cancels what was typed and goes on on a new line
      line->clear();
      Say("\\\n");
    } else if (k == 0x100 + kScanF1 || k == 0x100 + kScanRight) {
      // The old line serves as a template by position: with "dir a:" remembered and "di" typed, F1
      // adds "r".
      if (line->size() < last.size()) type(last[line->size()]);
    } else if (k == 0x100 + kScanF3) {
      while (line->size() < last.size() && line->size() < maxLen) type(last[line->size()]);
    } else if (k >= 32 && k < 0x100 && k != 127) {
      type(static_cast<char>(k));
    }
  }
}

std::string EnvGet(std::string_view name) {
  std::string u = UpperCase(name);
  for (const auto& [n, v] : P().env)
    if (n == u) return v;
  return {};
}

bool EnvSet(std::string_view name, std::string_view value) {
  auto& env = P().env;
  std::string u = UpperCase(name);
  size_t total = 0;
  for (auto it = env.begin(); it != env.end();)
    if (it->first == u) {
      it = env.erase(it);
    } else {
      // The 2 stands for the "=" and the closing zero of each entry: PATH=C:\DOS takes 4 + 6 + 2 =
      // 12 bytes.
      total += it->first.size() + it->second.size() + 2;
      ++it;
    }
  if (value.empty()) return true;
  if (total + u.size() + value.size() + 2 > kMaxEnvironment) return false;
  // A variable set again moves to the end of the list that SET prints.
  env.emplace_back(u, std::string(value));
  return true;
}

void Execute(std::string_view line, bool call, bool* ok) {
  *ok = true;
  size_t i = 0;
  while (i < line.size() && (IsSeparator(line[i]) || line[i] == '@')) ++i;
  line.remove_prefix(i);
  if (line.empty()) return;
  // The command word ends at a separator or a switch.
  size_t end = 0;
  while (end < line.size() && !IsSeparator(line[end]) && line[end] != '/') ++end;
  std::string word(line.substr(0, end));
  // rest keeps the character that ended the word: "dir/w" gives "/w".
  std::string_view rest = line.substr(end);
  if (word.size() == 2 && word[1] == ':' && Trim(rest).empty()) {
    if (!DriveExistsLetter(word[0])) {
      Say("Invalid drive specification\n");
      *ok = false;
      return;
    }
    dos::SetCurrentDrive(static_cast<uint8_t>(Upper(word[0]) - 'A'));
    return;
  }
  // Internal commands come before the program search, so typing "dir" never reaches a DIR.COM.
  const Internal* in = FindInternal(word);
  if (!in) {
    // "cd..", "cd\", "echo.": an internal name runs into its argument.
    size_t cut = word.find_first_of(".\\");
    // A cut at 0, as in ".\prog", or a colon marks a path, which is left to the program search.
    // "cd\dos" splits into "cd" and "\dos".
    if (cut != std::string::npos && cut > 0 && word.find(':') == std::string::npos &&
        (in = FindInternal(word.substr(0, cut)))) {
      rest = line.substr(cut);
      if (in->run == Echo && rest.front() == '.') {  // "echo." prints what follows the dot
        Say(std::string(rest.substr(1)) + "\n");
        return;
      }
    }
  } else if (!rest.empty() && IsSeparator(rest.front()) && in->run == Echo) {
    rest.remove_prefix(1);  // the one separator after ECHO is not part of the text
  }
  if (in) {
    *ok = in->run(rest);
    return;
  }
  *ok = RunProgram(word, rest, call);
}

int Run(std::string_view line) {
  bool ok = true;
  // Inside a running batch file the loop already at work picks up any new frame, so only the
  // outermost call starts it.
  bool outer = !P().running;
  Execute(line, false, &ok);
  if (outer) RunBatchLoop();
  return ok ? 0 : 1;
}

int Prompt() {
  Processor& p = P();
  p.exitRequested = false;
  if (kit::WhereX() != 1) Say("\n");
  while (!p.exitRequested) {
    if (p.echoOn) Say(PromptText());
    std::string line;
    // False means Ctrl-C: the typed text is dropped and a fresh prompt appears.
    if (!ReadInputLine(&line)) continue;
    if (Trim(line).empty()) continue;
    Run(line);
    if (!p.exitRequested && p.echoOn) Say("\n");
  }
  return 0;
}

int RunBatch(std::string_view path, std::string_view tail) {
  std::string name(path);
  if (!Exists(name)) {
    Say("Bad command or file name\n");
    return 1;
  }
  // The name is used as given, without a PATH search or an added extension, and also becomes %0.
  // If loading fails, the errorlevel returned is the one already set.
  if (StartBatch(name, name, tail, false)) RunBatchLoop();
  return P().errorlevel;
}

}  // namespace command
