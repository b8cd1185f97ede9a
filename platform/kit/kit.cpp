// Starting and ending the kit, and what it shares with child programs through the session.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/dos/dos.h"
#include "platform/kit/internal.h"
#include "platform/session/session.h"

namespace kit {
namespace {

constexpr size_t kMaxScriptBytes = 16u << 20;

std::string HostPath(const std::string& p) {
  if (p.empty() || p[0] == '/') return p;
  return session::BaseDir() + "/" + p;
}

std::string Hex(const uint8_t* data, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    s += digits[data[i] >> 4];
    s += digits[data[i] & 15];
  }
  return s;
}

bool Unhex(const std::string& s, std::vector<uint8_t>* out) {
  if (s.size() % 2) return false;
  out->clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    int v = 0;
    for (size_t k = i; k < i + 2; ++k) {
      char c = s[k];
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                     : -1;
      if (d < 0) return false;
      v = v * 16 + d;
    }
    out->push_back(static_cast<uint8_t>(v));
  }
  return true;
}

long Num(std::string_view key, long fallback) {
  std::string v = session::Get(key);
  if (v.empty()) return fallback;
  char* end = nullptr;
  long n = std::strtol(v.c_str(), &end, 10);
  return end && *end == 0 ? n : fallback;
}

void SaveHook() {
  KitState& k = K();
  if (!k.started) return;
  uint8_t raw[kRows * kCols * 2];
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) {
      raw[(r * kCols + c) * 2] = k.screen[r][c].ch;
      raw[(r * kCols + c) * 2 + 1] = k.screen[r][c].attr;
    }
  session::Set("kit.screen", Hex(raw, sizeof raw));
  int col = 0, row = 0;
  CursorAbsolute(&col, &row);
  session::Set("kit.cursor", std::to_string(col) + "," + std::to_string(row));
  session::Set("kit.shape", k.shape == CursorShape::Hidden ? "hidden" : "normal");
  session::Set("kit.attr", std::to_string(k.textAttr));
  session::Set("kit.keys", Hex(k.keys.data(), k.keys.size()));
  session::Set("kit.beeps", std::to_string(k.beeps));
  session::Set("kit.depth", std::to_string(k.exiting ? k.depth - 1 : k.depth));
  if (k.headless) {
    session::Set("kit.script", HeadlessScriptName());
    session::Set("kit.script.pos", std::to_string(HeadlessPosition()));
  }
  if (!k.exiting && k.backend) k.backend->Suspend();
}

// What the program before (a parent at start, a child after it) left: screen, keyboard buffer,
// key script position; at start also the cursor and the attribute.
void LoadShared(bool atStart) {
  KitState& k = K();
  std::vector<uint8_t> raw;
  if (Unhex(session::Get("kit.screen"), &raw) && raw.size() == kRows * kCols * 2)
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kCols; ++c)
        k.screen[r][c] = {raw[(r * kCols + c) * 2], raw[(r * kCols + c) * 2 + 1]};
  if (session::Has("kit.keys") && Unhex(session::Get("kit.keys"), &raw)) k.keys = raw;
  k.beeps = static_cast<int>(std::clamp(Num("kit.beeps", k.beeps), 0L, 1L << 30));
  if (k.headless && session::Get("kit.script") == HeadlessScriptName())
    SetHeadlessPosition(static_cast<size_t>(std::max(0L, Num("kit.script.pos", 0))));
  // A console program goes on where the last one left the cursor; a window keeps its own.
  if (atStart || k.current == 0) {
    int col = 0, row = 0;
    if (std::sscanf(session::Get("kit.cursor").c_str(), "%d,%d", &col, &row) == 2 && col >= 1 &&
        col <= kCols && row >= 1 && row <= kRows) {
      k.curX = col;
      k.curY = row;
    }
  }
  if (atStart) {
    long attr = Num("kit.attr", -1);
    if (attr >= 0 && attr <= 255) k.textAttr = static_cast<uint8_t>(attr);
    if (session::Get("kit.shape") == "hidden") k.shape = CursorShape::Hidden;
  }
}

void LoadHook(bool childWrote) {
  KitState& k = K();
  if (!k.started) return;
  if (childWrote) {
    LoadShared(false);
    std::string failed = session::Get("kit.failed");
    if (!failed.empty() && k.headless) {
      long code = std::strtol(failed.c_str(), nullptr, 10);
      size_t sp = failed.find(' ');
      HeadlessFail(code > 0 && code < 256 ? static_cast<int>(code) : kExitExpectation,
                   sp == std::string::npos ? failed : failed.substr(sp + 1));
    }
  }
  if (k.backend) k.backend->Resume();
}

// A foreign child's output, written into the current window like console output.
void ChildOutput(const char* data, size_t size) {
  static std::string pending;  // a UTF-8 sequence cut between two pieces
  pending.append(data, size);
  std::string text;
  size_t i = 0;
  while (i < pending.size()) {
    auto b = static_cast<uint8_t>(pending[i]);
    size_t n = b < 0x80             ? 1
               : (b & 0xE0) == 0xC0 ? 2
               : (b & 0xF0) == 0xE0 ? 3
               : (b & 0xF8) == 0xF0 ? 4
                                    : 1;
    if (i + n > pending.size()) break;
    if (b == '\n') {
      text += "\r\n";
    } else if (b == '\t') {
      text += ' ';
    } else {
      std::string one, bad;
      text += Utf8ToCp437(std::string_view(pending).substr(i, n), &one, &bad) ? one : "?";
    }
    i += n;
  }
  pending.erase(0, i);
  Write(text);
}

// What a program writes to the console handles, or to CON opened by name, shows in the current
// window as console output: the screen is the kit's, in the terminal and headless alike.
void ConsoleOutput(uint16_t, const char* data, size_t size) { Write(std::string_view(data, size)); }

bool ReadScript(const std::string& path, std::string* text, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read key script " + path;
    return false;
  }
  in.seekg(0, std::ios::end);
  auto size = in.tellg();
  if (size < 0 || static_cast<size_t>(size) > kMaxScriptBytes) {
    *error = "key script " + path + " is too large or not a file";
    return false;
  }
  in.seekg(0);
  std::ostringstream ss;
  ss << in.rdbuf();
  *text = ss.str();
  return true;
}

void Started(std::unique_ptr<Backend> b, bool headless) {
  KitState& k = K();
  k.backend = std::move(b);
  k.headless = headless;
  k.started = true;
  static bool hooked = false;
  if (!hooked) {
    session::AddHooks(SaveHook, LoadHook);
    dos::SetChildOutputSink(ChildOutput);
    dos::SetConsoleWriter(ConsoleOutput);
    hooked = true;
  }
}

}  // namespace

bool Start(std::string* error) {
  KitState& k = K();
  if (k.started) return true;
  ResetState();
  k.depth = static_cast<int>(std::clamp(Num("kit.depth", 0), 0L, 1000L)) + 1;
  session::Erase("kit.failed");
  std::string keys = session::Get("keys");
  std::string e;
  if (!keys.empty()) {
    std::string path = HostPath(keys), text;
    Script script;
    if (!ReadScript(path, &text, &e) || !ParseScript(text, keys, &script, &e)) {
      if (error) *error = e;
      k.startFailure = kExitBadScript;  // the run did not do what the script asked
      return false;
    }
    Started(MakeHeadlessBackend(std::move(script), 0, HostPath(session::Get("transcript")),
                                session::Get("transcript.every") == "yes"),
            true);
  } else {
    auto b = MakeTerminalBackend(&e);
    if (!b) {
      if (error) *error = e;
      k.startFailure = kExitNoTerminal;  // nothing was done: callers of a script must know
      return false;
    }
    Started(std::move(b), false);
  }
  // Only a program started by another of ours takes over its screen, keys and script position;
  // the first of a run starts afresh whatever an earlier run left in the session.
  if (k.depth > 1)
    LoadShared(true);
  else
    session::Erase("kit.transcript.begun");
  return true;
}

bool StartHeadless(std::string_view scriptText, std::string* error) {
  Script script;
  std::string e;
  if (!ParseScript(scriptText, "<script>", &script, &e)) {
    if (error) *error = e;
    return false;
  }
  ResetState();
  K().depth = 1;
  Started(MakeHeadlessBackend(std::move(script), 0, {}, false), true);
  return true;
}

bool Headless() { return K().headless; }

void Exit(int code) {
  KitState& k = K();
  int final = k.startFailure ? k.startFailure : code;
  if (k.started && k.headless) final = HeadlessFinish(code, k.depth <= 1);
  k.exiting = true;
  session::Flush();
  if (k.backend) k.backend->Shutdown(final);
  std::fflush(nullptr);
  std::exit(final);
}

}  // namespace kit
