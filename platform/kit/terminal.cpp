// The terminal back end: the screen model drawn through ncursesw on /dev/tty (a parent may pipe
// our standard output), keys decoded into BIOS codes, the terminal put back on every way out.
#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <term.h>
#undef lines
#undef columns

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>
#include <thread>

#include "platform/kit/internal.h"

namespace kit {
namespace {

// What a signal handler needs to put the terminal back, prepared while it is safe to do so.
struct TerminalBackup {
  volatile sig_atomic_t active = 0;
  int fd = -1;
  termios orig{};
  char seq[256] = {};  // attributes off, cursor shown, keypad mode and alternate screen left
  size_t seqLen = 0;
};
TerminalBackup saved;

void RestoreRaw() {
  if (!saved.active) return;
  saved.active = 0;
  if (saved.seqLen) {
    ssize_t n = write(saved.fd, saved.seq, saved.seqLen);
    (void)n;
  }
  tcsetattr(saved.fd, TCSANOW, &saved.orig);
}

// Handlers that were there before ours for the signals that end a program (the session's, which
// removes its private file): they run after the terminal is back.
constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
void (*previous[4])(int) = {};

void OnSignal(int sig) {
  RestoreRaw();
  for (size_t i = 0; i < 4; ++i)
    if (kEndSignals[i] == sig && previous[i] && previous[i] != SIG_DFL && previous[i] != SIG_IGN &&
        previous[i] != SIG_ERR && previous[i] != OnSignal) {
      std::signal(sig, previous[i]);
      previous[i](sig);
      return;
    }
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void AddSeq(const char* cap) {
  char* s = tigetstr(cap);
  if (!s || s == reinterpret_cast<char*>(-1)) return;
  size_t n = std::strlen(s);
  if (saved.seqLen + n >= sizeof saved.seq) return;
  std::memcpy(saved.seq + saved.seqLen, s, n);
  saved.seqLen += n;
}

constexpr int kCgaToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

class Terminal final : public Backend {
 public:
  ~Terminal() override { Shutdown(0); }

  bool Open(std::string* error) {
    tty_ = std::fopen("/dev/tty", "r+");
    if (!tty_) {
      *error = "no terminal to draw on (and no key script named in the session)";
      return false;
    }
    int fd = fileno(tty_);
    if (tcgetattr(fd, &saved.orig) != 0) {
      *error = "/dev/tty is not a terminal";
      std::fclose(tty_);
      tty_ = nullptr;
      return false;
    }
    const char* loc = std::setlocale(LC_CTYPE, "");
    if (!loc || !std::strstr(loc, "UTF-8")) {
      if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "");
    }
    // Taken before the curses library puts its own in (which would end the program with 1).
    for (size_t i = 0; i < 4; ++i) {
      struct sigaction before {};
      if (sigaction(kEndSignals[i], nullptr, &before) == 0 && !(before.sa_flags & SA_SIGINFO))
        previous[i] = before.sa_handler;
    }
    screen_ = newterm(nullptr, tty_, tty_);
    if (!screen_) {
      const char* term = std::getenv("TERM");
      *error = std::string("cannot drive a terminal of type ") + (term ? term : "(none)");
      std::fclose(tty_);
      tty_ = nullptr;
      return false;
    }
    set_term(screen_);
    if (char* c = tigetstr("clear"); c && c != reinterpret_cast<char*>(-1)) clear_ = c;
    saved.fd = fd;
    AddSeq("sgr0");
    AddSeq("cnorm");
    AddSeq("rmkx");
    AddSeq("rmcup");
    saved.active = 1;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL})
      std::signal(sig, OnSignal);
    std::atexit(RestoreRaw);
    cbreak();
    noecho();
    nonl();
    // Ctrl-S and Ctrl-Q are keys of the programs, not flow control; Ctrl-C is a key too (3),
    // as on a PC, so that it cannot end a program in the middle of a dialog (Ctrl-X aborts).
    termios t{};
    if (tcgetattr(fd, &t) == 0) {
      t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
      t.c_cc[VINTR] = _POSIX_VDISABLE;
      t.c_cc[VQUIT] = _POSIX_VDISABLE;  // Ctrl-\ too
      tcsetattr(fd, TCSANOW, &t);
      def_prog_mode();
    }
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    set_escdelay(25);
    if (has_colors()) {
      start_color();
      colors16_ = COLORS >= 16;
    }
    char* blink = tigetstr("blink");
    blinks_ = blink && blink != reinterpret_cast<char*>(-1);
    active_ = true;
    full_ = true;
    return true;
  }

  void Present(const Cell* cells) override {
    if (!active_) return;
    if (suspended_) Resume();
    if (LINES < kRows || COLS < kCols) {
      TooSmall();
      return;
    }
    // The 80 x 25 screen (and the status row under it) in the middle of a larger terminal.
    const int statusRows = LINES > kRows ? 1 : 0;
    const int ox = (COLS - kCols) / 2, oy = (LINES - kRows - statusRows) / 2;
    if (ox != ox_ || oy != oy_) {
      ox_ = ox;
      oy_ = oy;
      full_ = true;
    }
    if (small_ || full_) {
      erase();
      small_ = false;
      asking_ = false;
      full_ = true;
    }
    if (overlay_ && std::chrono::steady_clock::now() >= overlayUntil_) overlay_ = false;
    int changed = 0;
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kCols; ++c) {
        const Cell& cell = overlay_ && r == kRows - 1 ? overlayRow_[c] : cells[r * kCols + c];
        Cell& seen = shown_[r][c];
        if (!full_ && seen.ch == cell.ch && seen.attr == cell.attr) continue;
        seen = cell;
        Draw(r, c, cell);
        ++changed;
      }
    int col = 0, row = 0;
    CursorAbsolute(&col, &row);
    int cursor = K().shape == CursorShape::Hidden ? 0 : row * 100 + col;
    std::string status = MediaStatus();
    if (!full_ && !changed && cursor == cursor_ && status == status_) return;
    full_ = false;
    cursor_ = cursor;
    if (status != status_) Title(status);
    status_ = status;
    StatusLine();
    curs_set(cursor ? 1 : 0);
    move(oy_ + row - 1, ox_ + col - 1);
    refresh();
    ReleaseHeld();
  }

  void WaitKey() override {
    int errors = 0;
    while (K().keys.empty()) {
      wint_t ch = 0;
      // While the medium overlay shows, wake up to take it away again.
      const bool timed = overlay_;
      if (timed) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            overlayUntil_ - std::chrono::steady_clock::now());
        wtimeout(stdscr, static_cast<int>(std::max<long long>(1, left.count() + 1)));
      }
      int r = wget_wch(stdscr, &ch);
      if (timed) wtimeout(stdscr, -1);
      if (r == ERR && timed) {
        Present(&K().screen[0][0]);
        continue;
      }
      if (r == ERR) {
        // A terminal that keeps failing has gone away: end as on a hang-up.
        if (++errors > 100) {
          Shutdown(0);
          std::exit(1);
        }
        continue;
      }
      errors = 0;
      Handle(r, ch);
    }
  }

  void Poll() override {
    nodelay(stdscr, TRUE);
    wint_t ch = 0;
    int r = wget_wch(stdscr, &ch);
    nodelay(stdscr, FALSE);
    if (r != ERR) Handle(r, ch);
  }

  void Drain() override {
    if (!active_) return;
    nodelay(stdscr, TRUE);
    wint_t ch = 0;
    for (int r; (r = wget_wch(stdscr, &ch)) != ERR;) Handle(r, ch);
    nodelay(stdscr, FALSE);
  }

  void Bell() override {
    using Clock = std::chrono::steady_clock;
    auto now = Clock::now();
    if (now - lastBell_ < std::chrono::milliseconds(250)) return;
    lastBell_ = now;
    if (active_ && !suspended_) beep();
  }

  void Sleep(unsigned ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  bool Animates() const override { return true; }

  void Suspend() override {
    if (!active_ || suspended_) return;
    def_prog_mode();
    endwin();
    suspended_ = true;
  }

  void Resume() override {
    if (!active_ || !suspended_) return;
    suspended_ = false;
    reset_prog_mode();
    clearok(curscr, TRUE);
    full_ = true;
    status_ = std::string(1, '\0');  // a child program may have changed the title
    Present(&K().screen[0][0]);
  }

  void Shutdown(int) override {
    if (!active_) return;
    active_ = false;
    if (!suspended_) {
      curs_set(1);
      endwin();
    }
    if (titled_) {
      std::fputs(kTitleBack, tty_);
      std::fflush(tty_);
    }
    delscreen(screen_);
    screen_ = nullptr;
    tcsetattr(saved.fd, TCSANOW, &saved.orig);
    saved.active = 0;
    // The first program of a run leaves its last screen on the terminal, as DOS leaves the
    // console, so that what the installer and the product printed last stays readable.
    if (K().exiting && K().depth <= 1) LeaveScreen();
    std::fclose(tty_);
    tty_ = nullptr;
  }

 private:
  short Pair(int fg, int bg) {
    int key = fg * 16 + bg;
    auto it = pairs_.find(key);
    if (it != pairs_.end()) return it->second;
    if (nextPair_ >= COLOR_PAIRS) return 0;
    auto p = static_cast<short>(nextPair_++);
    init_pair(p, static_cast<short>(fg), static_cast<short>(bg));
    pairs_[key] = p;
    return p;
  }

  void Draw(int r, int c, const Cell& cell) {
    int fg = cell.attr & 15, bg = (cell.attr >> 4) & 7;
    attr_t a = A_NORMAL;
    bool brightBg = false;
    // The blink bit blinks where the terminal can; elsewhere it brightens the background, as a
    // PC does with blinking switched off.
    if (cell.attr & 0x80) {
      if (blinks_)
        a |= A_BLINK;
      else
        brightBg = colors16_;
    }
    short pair = 0;
    if (has_colors()) {
      int f = kCgaToAnsi[fg & 7];
      if (fg & 8) {
        if (colors16_)
          f += 8;
        else
          a |= A_BOLD;
      }
      pair = Pair(f, kCgaToAnsi[bg] + (brightBg ? 8 : 0));
    } else {
      if (bg) a |= A_REVERSE;
      if (fg & 8) a |= A_BOLD;
    }
    wchar_t wc[2] = {static_cast<wchar_t>(Cp437ToUnicode(cell.ch)), 0};
    cchar_t cc;
    setcchar(&cc, wc, a, pair, nullptr);
    mvadd_wch(oy_ + r, ox_ + c, &cc);
  }

  // The screen as text down to its last row that holds anything.
  void LeaveScreen() {
    int last = 0;
    for (int r = 0; r < kRows; ++r)
      if (!RowText(K().screen[r], kCols).empty()) last = r + 1;
    if (last == 0) return;
    // The screen as it was left, not below what the terminal showed before the run.
    std::fputs(clear_.c_str(), tty_);
    for (int r = 0; r < last; ++r) std::fprintf(tty_, "%s\n", RowText(K().screen[r], kCols).c_str());
    std::fflush(tty_);
  }

  void StatusLine() {
    if (LINES <= kRows) return;
    const std::string& s = status_;
    move(oy_ + kRows, 0);
    clrtoeol();
    if (s.empty()) return;
    attron(A_REVERSE);
    mvaddnstr(oy_ + kRows, ox_, s.c_str(), std::min(COLS, kCols));
    attroff(A_REVERSE);
  }

  // The terminal's title shows the status text too (also where there is no row for it); the
  // title from before is put back at the end where the terminal keeps a stack of titles.
  static constexpr const char* kTitleBack = "\033]2;\007\033[23;2t";
  static bool TitledTerminal() {
    const char* term = std::getenv("TERM");
    if (!term) return false;
    for (const char* p : {"xterm", "screen", "tmux", "rxvt", "alacritty", "foot", "kitty", "st-",
                          "vte", "gnome", "konsole", "putty", "wezterm", "iterm", "contour"})
      if (std::strncmp(term, p, std::strlen(p)) == 0) return true;
    return false;
  }
  void Title(const std::string& text) {
    if (text.empty() && !titled_) return;
    if (!TitledTerminal()) return;
    if (!titled_) {
      titled_ = true;
      std::fputs("\033[22;2t", tty_);  // keep the terminal's own title
      // A signal's way out resets it as well.
      size_t n = std::strlen(kTitleBack);
      if (saved.seqLen + n < sizeof saved.seq) {
        std::memcpy(saved.seq + saved.seqLen, kTitleBack, n);
        saved.seqLen += n;
      }
    }
    std::string clean;
    for (char c : text) clean += static_cast<unsigned char>(c) < 32 ? ' ' : c;
    std::fprintf(tty_, "\033]2;%s\007", clean.c_str());
    std::fflush(tty_);
  }

  // With no status row, the medium key shows the drive's medium on the last row for a moment.
  void ShowMediumOverlay() {
    if (LINES > kRows) return;
    std::string s = MediaStatus();
    if (s.empty()) return;
    for (int c = 0; c < kCols; ++c)
      overlayRow_[c] = {static_cast<uint8_t>(c < static_cast<int>(s.size()) ? s[c] : ' '), 0x70};
    overlay_ = true;
    overlayUntil_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
  }

  // Keys typed while the terminal was too small, now that the screen can be seen again.
  void ReleaseHeld() {
    if (held_.empty()) return;
    std::vector<std::vector<uint8_t>> held;
    held.swap(held_);
    for (const auto& key : held) {
      if (key.size() == 2 && key[0] == 0)
        Extended(key[1]);
      else
        Push(key);
    }
  }

  void Hold(std::vector<uint8_t> key) {
    if (asking_) {
      uint8_t k = key.size() == 1 ? key[0] : 0;
      if (k == 'y' || k == 'Y') Exit(0);  // as a program ends: the session is kept for the caller
      if (k == 'n' || k == 'N') {
        asking_ = false;
        TooSmall();
      }
      return;
    }
    if (key.size() == 1 && (key[0] == 27 || key[0] == 3)) {
      asking_ = true;
      TooSmall();
      return;
    }
    if (held_.size() < 256) held_.push_back(std::move(key));
  }

  void TooSmall() {
    small_ = true;
    erase();
    std::string msg = "This program needs a terminal of 80 x 25 characters; this one has " +
                      std::to_string(COLS) + " x " + std::to_string(LINES) +
                      ". Please make it larger (with 26 rows, the last one shows which diskette is "
                      "in which drive and the key that changes it). Keys typed now wait until then; "
                      "Esc or Ctrl-C asks whether to quit.";
    // Broken at blanks, so that no word is cut in two.
    int row = 0;
    size_t i = 0;
    const size_t cols = static_cast<size_t>(std::max(COLS, 1));
    while (i < msg.size() && row < LINES) {
      size_t len = std::min(cols, msg.size() - i);
      if (i + len < msg.size()) {
        size_t blank = msg.rfind(' ', i + len);
        if (blank != std::string::npos && blank > i) len = blank - i;
      }
      mvaddnstr(row++, 0, msg.c_str() + i, static_cast<int>(len));
      i += len;
      while (i < msg.size() && msg[i] == ' ') ++i;
    }
    if (asking_) mvaddstr(std::min(row + 1, LINES - 1), 0, "Quit the program now? [Y/N]");
    curs_set(0);
    refresh();
  }

  void Push(std::vector<uint8_t> bytes) {
    if (small_) return Hold(std::move(bytes));  // nothing to see: keys would act blindly
    K().keys.insert(K().keys.end(), bytes.begin(), bytes.end());
  }

  void Extended(uint8_t scan) {
    if (small_) return Hold({0, scan});
    if (MediumKey(scan)) {
      ShowMediumOverlay();
      Present(&K().screen[0][0]);
      return;
    }
    Push({0, scan});
  }

  void Handle(int r, wint_t ch) {
    if (r == KEY_CODE_YES) {
      switch (ch) {
        case KEY_RESIZE:
          full_ = true;
          Present(&K().screen[0][0]);
          return;
        case KEY_UP: Extended(72); return;
        case KEY_DOWN: Extended(80); return;
        case KEY_LEFT: Extended(75); return;
        case KEY_RIGHT: Extended(77); return;
        case KEY_HOME:
        case KEY_A1: Extended(71); return;
        case KEY_END:
        case KEY_C1: Extended(79); return;
        case KEY_PPAGE:
        case KEY_A3: Extended(73); return;
        case KEY_NPAGE:
        case KEY_C3: Extended(81); return;
        case KEY_IC: Extended(82); return;
        case KEY_DC: Extended(83); return;
        case KEY_BTAB: Extended(15); return;
        case KEY_BACKSPACE: Push({8}); return;
        case KEY_ENTER: Push({13}); return;
        default:
          for (int f = 1; f <= 12; ++f)
            if (ch == static_cast<wint_t>(KEY_F(f))) {
              Extended(static_cast<uint8_t>(f <= 10 ? 58 + f : 122 + f));
              return;
            }
          return;
      }
    }
    if (ch == 27) {
      // Esc alone, Alt with a letter (the terminal sends Esc and the letter), or a key sequence
      // the terminal description does not know.
      wtimeout(stdscr, 30);
      wint_t next = 0;
      int r2 = wget_wch(stdscr, &next);
      if (r2 == OK && (next == '[' || next == 'O')) {
        Sequence(static_cast<char>(next));
        wtimeout(stdscr, -1);
        return;
      }
      wtimeout(stdscr, -1);
      if (r2 == OK && next < 128 && std::isalpha(static_cast<int>(next))) {
        Extended(kLetterScan[std::toupper(static_cast<int>(next)) - 'A']);
        return;
      }
      Push({27});
      if (r2 != ERR) Handle(r2, next);
      return;
    }
    if (ch == '\r' || ch == '\n') return Push({13});
    if (ch == 127 || ch == 8) return Push({8});
    if (ch < 128) return Push({static_cast<uint8_t>(ch)});
    int b = UnicodeToCp437(static_cast<char32_t>(ch));
    if (b >= 128) Push({static_cast<uint8_t>(b)});
  }

  // The rest of an ANSI key sequence after Esc and its introducer: decoded when it is one of
  // the usual ones, dropped otherwise (never typed into the program as text).
  void Sequence(char intro) {
    std::string body;
    for (int i = 0; i < 16; ++i) {
      wint_t c = 0;
      if (wget_wch(stdscr, &c) != OK) break;
      body += static_cast<char>(c);
      if (c >= 0x40 && c <= 0x7E) break;
    }
    static const struct {
      const char* seq;
      uint8_t scan;
    } kSeqs[] = {
        {"[A", 72},    {"[B", 80},   {"[C", 77},   {"[D", 75},   {"[H", 71},   {"[F", 79},
        {"OA", 72},    {"OB", 80},   {"OC", 77},   {"OD", 75},   {"OH", 71},   {"OF", 79},
        {"[1~", 71},   {"[7~", 71},  {"[4~", 79},  {"[8~", 79},  {"[2~", 82},  {"[3~", 83},
        {"[5~", 73},   {"[6~", 81},  {"[Z", 15},   {"OP", 59},   {"OQ", 60},   {"OR", 61},
        {"OS", 62},    {"[11~", 59}, {"[12~", 60}, {"[13~", 61}, {"[14~", 62}, {"[15~", 63},
        {"[17~", 64},  {"[18~", 65}, {"[19~", 66}, {"[20~", 67}, {"[21~", 68}, {"[23~", 133},
        {"[24~", 134},
    };
    std::string full = std::string(1, intro) + body;
    for (const auto& k : kSeqs)
      if (full == k.seq) {
        Extended(k.scan);
        return;
      }
  }

  FILE* tty_ = nullptr;
  std::string clear_;  // the terminal's clear-screen sequence
  SCREEN* screen_ = nullptr;
  bool active_ = false, suspended_ = false, full_ = true, small_ = false, colors16_ = false,
       blinks_ = false;
  Cell shown_[kRows][kCols];
  int ox_ = 0, oy_ = 0;  // where the screen's top-left cell stands in the terminal
  bool titled_ = false;  // the terminal's title was set
  bool overlay_ = false, asking_ = false;
  Cell overlayRow_[kCols];
  std::chrono::steady_clock::time_point overlayUntil_{};
  std::vector<std::vector<uint8_t>> held_;  // keys typed while the terminal was too small
  int cursor_ = -1;     // what the last refresh showed: cursor place (0 = hidden) and
  std::string status_;  // the status line
  std::map<int, short> pairs_;
  int nextPair_ = 1;
  std::chrono::steady_clock::time_point lastBell_{};
};

}  // namespace

std::unique_ptr<Backend> MakeTerminalBackend(std::string* error) {
  auto t = std::make_unique<Terminal>();
  if (!t->Open(error)) return nullptr;
  return t;
}

}  // namespace kit

// In sanitized builds: ncurses keeps a block of its own when it cannot set up a terminal type
// (newterm fails) and never frees it; that is the library's, not ours, and must not turn the
// run's exit code into the leak checker's.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:new_prescr\n"; }
extern "C" const char* __lsan_default_options();
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
