// Batch files: the stack of running ones, parameter and variable substitution, and the commands
// that only make sense in them (IF, GOTO, SHIFT, CALL, PAUSE).
#include <algorithm>
#include <string>
#include <vector>

#include "platform/command/internal.h"
#include "platform/dos/dos.h"
#include "platform/kit/kit.h"

namespace command {

namespace {

constexpr size_t kMaxBatchBytes = 1u << 20;
constexpr size_t kMaxNesting = 64;
constexpr size_t kMaxLine = 127;  // CALLs deep: a batch that calls itself stops here

// %0 to %9 (after SHIFT), %% and %NAME% from the environment; a lone % is dropped.
std::string Substitute(const std::string& raw, const BatchFrame& f) {
  std::string out;
  for (size_t i = 0; i < raw.size();) {
    char c = raw[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 < raw.size() && raw[i + 1] == '%') {
      out += '%';
      i += 2;
    } else if (i + 1 < raw.size() && raw[i + 1] >= '0' && raw[i + 1] <= '9') {
      size_t n = f.shift + static_cast<size_t>(raw[i + 1] - '0');
      if (n < f.args.size()) out += f.args[n];
      i += 2;
    } else {
      size_t close = raw.find('%', i + 1);
      if (close == std::string::npos) {
        ++i;
      } else {
        out += EnvGet(raw.substr(i + 1, close - i - 1));
        i = close + 1;
      }
    }
  }
  return out;
}

bool ReadBatchFile(const std::string& path, std::vector<std::string>* lines) {
  uint16_t h = 0;
  if (dos::Open(path, 0, &h) != dos::kOk) {
    Say("Batch file missing\n");
    return false;
  }
  std::string text;
  char buf[4096];
  uint16_t got = 0;
  bool ok = true;
  while ((ok = dos::Read(h, buf, sizeof buf, &got) == dos::kOk) && got > 0) {
    text.append(buf, got);
    if (text.size() > kMaxBatchBytes) break;
  }
  dos::Close(h);
  if (!ok) {
    Say("Batch file missing\n");
    return false;
  }
  if (text.size() > kMaxBatchBytes) {
    Say("Batch file too large\n");
    return false;
  }
  // Ctrl-Z ends the text; lines end in LF, with or without CR.
  size_t eof = text.find('\x1A');
  if (eof != std::string::npos) text.resize(eof);
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxLine) line.resize(kMaxLine);
    lines->push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return true;
}

// The name of a label line (":NAME"), as DOS compares them: the first eight characters.
std::string LabelName(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (IsSeparator(text[i]) || text[i] == ':')) ++i;
  size_t start = i;
  while (i < text.size() && !IsSeparator(text[i])) ++i;
  return UpperCase(text.substr(start, std::min<size_t>(i - start, 8)));
}

bool CtrlCTyped() {
  // A key script types nothing between the lines of a batch file; only a terminal can.
  if (kit::Headless() || !kit::KeyPressed()) return false;
  uint8_t k = kit::ReadKey();
  if (k == 3) return true;
  kit::PushKey(k);
  return false;
}

}  // namespace

bool StartBatch(const std::string& dosPath, const std::string& typed, std::string_view tail,
                bool call) {
  Processor& p = P();
  if (call && p.batch.size() >= kMaxNesting) {
    Say("Insufficient memory\n");
    return false;
  }
  BatchFrame f;
  if (!ReadBatchFile(dosPath, &f.lines)) return false;
  f.args.push_back(typed);
  for (std::string& w : Words(tail)) f.args.push_back(std::move(w));
  if (!call && !p.batch.empty())
    p.batch.back() = std::move(f);  // without CALL the new batch file takes the old one's place
  else
    p.batch.push_back(std::move(f));
  return true;
}

void RunBatchLoop() {
  Processor& p = P();
  if (p.running) return;
  p.running = true;
  const bool echoBefore = p.echoOn;
  while (!p.batch.empty()) {
    if (CtrlCTyped()) {
      Say("^C\n");
      if (AskTerminateBatch()) break;
    }
    BatchFrame& f = p.batch.back();
    if (f.next >= f.lines.size()) {
      p.batch.pop_back();
      continue;
    }
    // DOS holds a batch line in 127 characters, after substitution too.
    std::string line = Substitute(f.lines[f.next++], f);
    if (line.size() > kMaxLine) line.resize(kMaxLine);
    std::string text = Trim(line);
    if (text.empty() || text[0] == ':') continue;
    if (p.echoOn && text[0] != '@') Say("\n" + PromptText() + text + "\n");
    bool ok = true;
    Execute(line, false, &ok);
  }
  p.batch.clear();
  p.running = false;
  // Back at the prompt, echo is as it was before the batch file ran.
  if (!p.exitRequested) p.echoOn = echoBefore;
}

bool AskTerminateBatch() {
  Say("Terminate batch job (Y/N)? ");
  for (;;) {
    int k = GetKey();
    if (k == 'y' || k == 'Y' || k == 3) {
      Say("Y\n");
      P().batch.clear();
      return true;
    }
    if (k == 'n' || k == 'N') {
      Say("N\n");
      return false;
    }
  }
}

bool CmdIf(std::string_view args) {
  size_t i = 0;
  auto skip = [&] {
    while (i < args.size() && IsSeparator(args[i]) && args[i] != '=') ++i;
  };
  auto word = [&] {
    skip();
    size_t start = i;
    while (i < args.size() && !IsSeparator(args[i])) ++i;
    return std::string(args.substr(start, i - start));
  };
  auto syntax = [] {
    Say("Syntax error\n");
    return false;
  };
  bool negate = false;
  size_t mark = i;
  std::string w = word();
  if (UpperCase(w) == "NOT") {
    negate = true;
    mark = i;
    w = word();
  }
  bool cond = false;
  if (UpperCase(w) == "ERRORLEVEL") {
    std::string n = word();
    if (n.empty() || n.size() > 5 || n.find_first_not_of("0123456789") != std::string::npos)
      return syntax();
    cond = P().errorlevel >= std::stoi(n);
  } else if (UpperCase(w) == "EXIST") {
    std::string f = word();
    if (f.empty()) return syntax();
    dos::FindData fd;
    cond = dos::FindFirst(f, dos::kAttrReadOnly | dos::kAttrArchive, &fd) == dos::kOk;
    // A device such as NUL stands in every existing directory: "if exist DIR\NUL".
    uint16_t h = 0;
    if (!cond && !HasWildcard(f) && dos::Open(f, 0, &h) == dos::kOk) {
      dos::Close(h);
      cond = true;
    }
  } else {
    // string1==string2: neither holds a separator; blanks may stand around the "==".
    i = mark;
    skip();
    size_t start = i;
    while (i < args.size() && !IsSeparator(args[i])) ++i;
    std::string a(args.substr(start, i - start));
    skip();
    if (a.empty() || args.substr(i, 2) != "==") return syntax();
    i += 2;
    skip();
    start = i;
    while (i < args.size() && !IsSeparator(args[i])) ++i;
    std::string b(args.substr(start, i - start));
    if (b.empty()) return syntax();
    cond = a == b;
  }
  std::string_view rest = args.substr(i);
  if (Trim(rest).empty()) return syntax();
  if (cond == negate) return true;
  bool ok = true;
  Execute(rest, false, &ok);
  return ok;
}

bool CmdGoto(std::string_view args) {
  Processor& p = P();
  if (p.batch.empty()) return true;
  std::string want = LabelName(args);
  BatchFrame& f = p.batch.back();
  for (size_t n = 0; n < f.lines.size() && !want.empty(); ++n) {
    std::string text = Trim(f.lines[n]);
    if (!text.empty() && text[0] == ':' && LabelName(text) == want) {
      f.next = n + 1;
      return true;
    }
  }
  Say("Label not found\n");
  p.batch.clear();
  return false;
}

bool CmdShift(std::string_view) {
  Processor& p = P();
  if (!p.batch.empty() && p.batch.back().shift < p.batch.back().args.size())
    ++p.batch.back().shift;
  return true;
}

bool CmdCall(std::string_view args) {
  bool ok = true;
  Execute(args, true, &ok);
  return ok;
}

bool CmdPause(std::string_view) {
  if (!PressAnyKey() && !P().batch.empty()) AskTerminateBatch();
  return true;
}

}  // namespace command
