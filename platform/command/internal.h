// The command processor's state and the seams between its pieces: the line parser and prompt
// (command.cpp), the file and directory commands (files.cpp) and batch files (batch.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace command {

// One running batch file: its lines, where it goes on, its parameters (%0 first).
struct BatchFrame {
  std::vector<std::string> lines;
  size_t next = 0;
  std::vector<std::string> args;
  size_t shift = 0;
};

struct Processor {
  bool echoOn = true;
  int errorlevel = 0;
  std::vector<std::pair<std::string, std::string>> env;  // names in capitals, in order set
  std::vector<BatchFrame> batch;                          // CALL nests; the last one runs
  bool running = false;  // a batch loop is under way (a nested Run only changes the stack)
  bool exitRequested = false;
  std::string lastLine;  // the template for F1 and F3
};
Processor& P();

// ---- Text ----
void Say(std::string_view text);  // "\n" becomes CR LF
char Upper(char c);
std::string UpperCase(std::string_view s);
std::string Trim(std::string_view s);
bool IsSeparator(char c);  // blank, tab, comma, semicolon, equals: DOS's parameter separators
std::vector<std::string> Words(std::string_view line);
std::string NamePart(std::string_view path);  // after the last "\", "/" or drive colon
bool HasWildcard(std::string_view s);
bool IsDirectory(const std::string& path);
std::string PromptText();  // "C:\ZELVANE>"
// One key; an extended key comes back as 0x100 + its scan code.
int GetKey();
// Waits for a key after "Press any key to continue . . ."; false when it was Ctrl-C.
bool PressAnyKey();
// A line typed at the keyboard with DOS's editing keys; false when Ctrl-C cancelled it.
bool ReadInputLine(std::string* line, size_t maxLen = 127);

// ---- Environment ----
std::string EnvGet(std::string_view name);
bool EnvSet(std::string_view name, std::string_view value);  // false: out of space

// ---- Running ----
// One command line, with CALL semantics when `call` is set (a batch file it names comes back).
void Execute(std::string_view line, bool call, bool* ok);
// Runs the batch stack until it is empty.
void RunBatchLoop();
// Puts a batch file on the stack (replacing the running one unless `call`).
bool StartBatch(const std::string& dosPath, const std::string& typed, std::string_view tail,
                bool call);
// Terminates every batch file on the stack after "Terminate batch job (Y/N)? " is answered Y.
bool AskTerminateBatch();

// ---- Internal commands; each takes the raw text after its name ----
bool CmdDir(std::string_view args);
bool CmdType(std::string_view args);
bool CmdCopy(std::string_view args);
bool CmdDel(std::string_view args);
bool CmdRen(std::string_view args);
bool CmdMd(std::string_view args);
bool CmdRd(std::string_view args);
bool CmdCd(std::string_view args);
bool CmdVol(std::string_view args);
bool CmdIf(std::string_view args);
bool CmdGoto(std::string_view args);
bool CmdShift(std::string_view args);
bool CmdCall(std::string_view args);
bool CmdPause(std::string_view args);

}  // namespace command
