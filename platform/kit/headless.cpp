// The headless back end: the screen stays in memory, keys come from a key script, expectations
// are checked whenever the program waits for a key.
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/dos/dos.h"
#include "platform/kit/internal.h"
#include "platform/session/session.h"

namespace kit {
namespace {

// A program that polls this often with nothing drawn or read in between counts as waiting for a
// key, so that a busy loop on KeyPressed cannot hang a run, while a long copy that polls between
// progress updates keeps its keys.
constexpr int kIdlePolls = 100000;

std::string Dump() {
  int col = 0, row = 0;
  CursorAbsolute(&col, &row);
  std::string s = "--- screen (cursor at row " + std::to_string(row) + ", column " +
                  std::to_string(col) + ") ---\n    ";
  for (int c = 1; c <= kCols; ++c)
    s += c % 10 == 0 ? static_cast<char>('0' + c / 10) : c % 5 == 0 ? ':' : '.';
  s += '\n';
  for (int r = 0; r < kRows; ++r) {
    char num[8];
    std::snprintf(num, sizeof num, "%2d |", r + 1);
    s += num;
    s += RowText(K().screen[r], kCols);
    s += '\n';
  }
  return s;
}

bool RowHas(int r, const std::string& text) {
  std::string row;
  for (int c = 0; c < kCols; ++c) row += static_cast<char>(K().screen[r][c].ch);
  return row.find(text) != std::string::npos;
}

bool OnScreen(const std::string& text) {
  for (int r = 0; r < kRows; ++r)
    if (RowHas(r, text)) return true;
  return false;
}

class HeadlessBackend final : public Backend {
 public:
  HeadlessBackend(Script script, size_t pos, std::string transcript, bool every)
      : script_(std::move(script)), transcript_(std::move(transcript)), every_(every) {
    set_pos(pos);
    // Keys typed ahead at the very start are in the buffer before the program looks.
    if (used_ == 0) TypeAhead();
  }

  void Present(const Cell*) override {}
  void Bell() override {}
  void Sleep(unsigned) override {}
  bool Animates() const override { return false; }
  void Suspend() override {}
  void Resume() override {}
  void Shutdown(int) override {}
  void Drain() override {}

  void Poll() override {
    if (K().idlePolls >= kIdlePolls) WaitKey();
  }

  void WaitKey() override {
    K().idlePolls = 0;
    ++waits_;
    if (every_)
      Log("--- key wait " + std::to_string(waits_) + NextKeyNote() + " ---\n" + ScreenText());
    for (;;) {
      if (pos_ >= script_.items.size())
        HeadlessFail(kExitRanOut, "key script " + script_.name +
                                      " ran out: the program waits for a key after its last line");
      const ScriptItem& it = script_.items[pos_];
      std::string where = script_.name + ":" + std::to_string(it.line) + ": ";
      switch (it.kind) {
        case ScriptItem::ExpectText:
        case ScriptItem::ExpectAt:
        case ScriptItem::ExpectNot: {
          std::string why = Check(it);
          if (!why.empty()) HeadlessFail(kExitExpectation, where + why);
          Advance();
          break;
        }
        case ScriptItem::Disk: {
          auto d = static_cast<uint8_t>(it.col);
          int n = dos::MediaCount(d);
          if (it.row > std::max(n, 1))
            HeadlessFail(kExitBadScript, where + "drive " + static_cast<char>('A' + it.col) +
                                             " holds " + std::to_string(n) +
                                             (n == 1 ? " medium" : " media") + ", not " +
                                             std::to_string(it.row));
          dos::InsertMedium(d, it.row);
          Advance();
          break;
        }
        case ScriptItem::Key: {
          std::vector<uint8_t> bytes = it.bytes;
          Advance();
          if (!(bytes.size() == 2 && bytes[0] == 0 && MediumKey(bytes[1]))) {
            K().keys.insert(K().keys.end(), bytes.begin(), bytes.end());
            TypeAhead();
            return;
          }
          break;
        }
      }
    }
  }

  // Expectations still in the script when the outermost program ends are checked against the
  // final screen; keys left over are only noted.
  int Finish() {
    size_t keys = 0;
    int firstKeyLine = 0;
    for (size_t i = pos_; i < script_.items.size(); ++i) {
      const ScriptItem& it = script_.items[i];
      if (it.kind == ScriptItem::Key) {
        if (!keys) firstKeyLine = it.line;
        keys += static_cast<size_t>(it.count - (i == pos_ ? rep_ : 0));
        continue;
      }
      if (it.kind == ScriptItem::Disk) continue;
      std::string why = Check(it);
      if (!why.empty()) {
        if (keys)
          why += " (the program ended with " + std::to_string(keys) +
                 " keys of the script unused, from line " + std::to_string(firstKeyLine) + ")";
        return Fail(kExitExpectation, script_.name + ":" + std::to_string(it.line) + ": " + why);
      }
    }
    if (keys)
      std::fprintf(stderr,
                   "kit: the program ended with %zu keys of key script %s unused (from line %d)\n",
                   keys, script_.name.c_str(), firstKeyLine);
    return 0;
  }

  void WriteFinal(int code) {
    std::string s = ScreenText();
    if (every_) s = "--- final screen, exit code " + std::to_string(code) + " ---\n" + s;
    Log(s, !every_);
  }

  int Fail(int code, const std::string& message) {
    std::string dump = Dump();
    std::fprintf(stderr, "kit: %s\n%s", message.c_str(), dump.c_str());
    std::fflush(stderr);
    Log("--- FAILED: " + message + " ---\n" + dump, !every_);
    return code;
  }

  size_t pos() const { return used_; }
  // To the place `p` items in (a repeated key counting each time), a whole repeat at a time.
  void set_pos(size_t p) {
    pos_ = 0;
    rep_ = 0;
    used_ = 0;
    while (used_ < p && pos_ < script_.items.size()) {
      const auto left = static_cast<size_t>(script_.items[pos_].count - rep_);
      if (p - used_ >= left) {
        used_ += left;
        ++pos_;
        rep_ = 0;
      } else {
        rep_ += static_cast<int>(p - used_);
        used_ = p;
      }
    }
  }
  const std::string& name() const { return script_.name; }

 private:
  void TypeAhead() {
    while (pos_ < script_.items.size() && script_.items[pos_].kind == ScriptItem::Key &&
           script_.items[pos_].ahead) {
      const std::vector<uint8_t> b = script_.items[pos_].bytes;
      Advance();
      K().keys.insert(K().keys.end(), b.begin(), b.end());
    }
  }

  // Past one use of the item at pos_: one key of a repeat, or the whole of anything else.
  void Advance() {
    ++used_;
    if (++rep_ >= script_.items[pos_].count) {
      ++pos_;
      rep_ = 0;
    }
  }

  std::string NextKeyNote() const {
    for (size_t i = pos_; i < script_.items.size(); ++i)
      if (script_.items[i].kind == ScriptItem::Key)
        return ", next key " + KeyName(script_.items[i].bytes) + " (line " +
               std::to_string(script_.items[i].line) + ")";
    return ", no keys left";
  }

  static std::string Check(const ScriptItem& it) {
    switch (it.kind) {
      case ScriptItem::ExpectText:
        if (OnScreen(it.text)) return {};
        return "expected \"" + it.shown + "\" on the screen; it is not there";
      case ScriptItem::ExpectNot:
        if (!OnScreen(it.text)) return {};
        return "expected \"" + it.shown + "\" not to be on the screen; it is there";
      case ScriptItem::ExpectAt: {
        std::string got, shown;
        for (int i = 0; i < static_cast<int>(it.text.size()); ++i) {
          uint8_t ch = GetCell(it.col + i, it.row).ch;
          got += static_cast<char>(ch);
          AppendUtf8(shown, Cp437ToUnicode(ch));
        }
        if (got == it.text) return {};
        return "expected \"" + it.shown + "\" at row " + std::to_string(it.row) + ", column " +
               std::to_string(it.col) + "; there stands \"" + shown + "\"";
      }
      default: return {};
    }
  }

  // The transcript: replaced (the last program of a session to end leaves its final screen) or,
  // screen by screen, appended.
  void Log(const std::string& text, bool replace = false) {
    if (transcript_.empty()) return;
    bool fresh = replace || session::Get("kit.transcript.begun") != transcript_;
    std::ofstream out(transcript_, fresh ? std::ios::trunc : std::ios::app);
    out << text;
    if (!replace) session::Set("kit.transcript.begun", transcript_);
  }

  Script script_;
  size_t pos_ = 0;   // the item next to use
  int rep_ = 0;      // times the key at pos_ has been typed already
  size_t used_ = 0;  // items used so far, each repeat of a key counted
  std::string transcript_;
  bool every_ = false;
  int waits_ = 0;
};

HeadlessBackend* Current() { return dynamic_cast<HeadlessBackend*>(K().backend.get()); }

}  // namespace

std::unique_ptr<Backend> MakeHeadlessBackend(Script script, size_t position,
                                             std::string transcriptPath, bool everyScreen) {
  return std::make_unique<HeadlessBackend>(std::move(script), position, std::move(transcriptPath),
                                           everyScreen);
}

size_t HeadlessPosition() { return Current() ? Current()->pos() : 0; }
void SetHeadlessPosition(size_t pos) {
  if (Current()) Current()->set_pos(pos);
}
std::string HeadlessScriptName() { return Current() ? Current()->name() : std::string(); }

int HeadlessFinish(int code, bool outermost) {
  HeadlessBackend* h = Current();
  if (!h) return code;
  int failed = outermost ? h->Finish() : 0;
  if (failed) return failed;
  h->WriteFinal(code);
  return code;
}

void HeadlessFail(int code, const std::string& message) {
  if (HeadlessBackend* h = Current()) h->Fail(code, message);
  session::Set("kit.failed", std::to_string(code) + " " + message);
  session::Flush();
  std::exit(code);
}

}  // namespace kit
