/*
 * Keeps one table of keys and values in memory and moves it to and from a text file that parent
 * and child programs share. Load parses the file and replaces the table; Set and Erase change
 * memory only, until Save formats the live entries and renames a new file over the old one. Around
 * a child, BeforeChild lets the hooks fill the table before it is written, and AfterChild compares
 * the file's generation count with the one last written to learn whether the child saved. All of
 * this works on the single Store behind S(), which has no mutex, so calls belong on one thread.
 */
#include "platform/session/session.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace session {
namespace {

// The index holds positions in the entries vector, and removing an entry would shift those behind
// it. An erased one is therefore only marked, and a later Set of its key appends a new entry.
struct Entry {
  std::string key, value;
  bool live = true;  // erased entries stay in place until the next load, so Erase is cheap
};

struct Store {
  std::vector<Entry> entries;
  std::unordered_map<std::string, size_t> index;  // key -> its live entry
  std::string path;  // configured or private file
  bool privateFile = false;
  unsigned long generation = 0;
  std::vector<std::pair<SaveHook, LoadHook>> hooks;
  int lockFd = -1;
  std::string lockPath;
};

// Built on first use, so hooks may be registered while other static objects are still being
// constructed. RemovePrivate and ReleaseLock are registered with atexit after the store exists, so
// they run before it is destroyed.
Store& S() {
  static Store s;
  return s;
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trim(std::string_view v) {
  size_t a = 0, b = v.size();
  while (a < b && Blank(v[a])) ++a;
  while (b > a && Blank(v[b - 1])) --b;
  return v.substr(a, b - a);
}

// Unsigned, so that bytes from 128 up, as in UTF-8 names, pass the test c > 32.
bool KeyChar(unsigned char c) { return c > 32 && c != 127 && c != '=' && c != '"' && c != '#'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A value in double quotes: \\ \" \n \r \t \xHH; nothing but blanks after the closing quote.
bool Unquote(std::string_view v, std::string* out, std::string* why) {
  out->clear();
  size_t i = 1;
  for (;;) {
    if (i >= v.size()) {
      *why = "a quoted value has no closing \"";
      return false;
    }
    char c = v[i++];
    if (c == '"') break;
    if (c != '\\') {
      *out += c;
      continue;
    }
    if (i >= v.size()) continue;  // reported as unclosed above
    char e = v[i++];
    switch (e) {
      case '\\': *out += '\\'; break;
      case '"': *out += '"'; break;
      case 'n': *out += '\n'; break;
      case 'r': *out += '\r'; break;
      case 't': *out += '\t'; break;
      case 'x': {
        // Both digits must lie inside the text. In "\x4" the 4 gives h = 4 but the closing quote
        // gives l = -1; a bad h also leaves l at -1, so one test covers both. \x1f gives 1 * 16 +
        // 15 = 31.
        int h = i + 1 < v.size() ? HexDigit(v[i]) : -1, l = h >= 0 ? HexDigit(v[i + 1]) : -1;
        if (l < 0) {
          *why = "\\x wants two hex digits";
          return false;
        }
        *out += static_cast<char>(h * 16 + l);
        i += 2;
        break;
      }
      default:
        *why = std::string("unknown escape \\") + e;
        return false;
    }
  }
  if (!Trim(v.substr(i)).empty()) {
    *why = "text after the closing quote";
    return false;
  }
  return true;
}

// Looks for what Parse would read back differently: it trims blanks at the ends, takes a leading
// quote as the start of a quoted value and ends the entry at a line end. An empty value stays
// plain, since nothing after the '=' reads back as empty.
bool NeedsQuotes(std::string_view v) {
  if (v.empty()) return false;
  if (Blank(v.front()) || Blank(v.back()) || v.front() == '"') return true;
  for (char c : v)
    if (static_cast<unsigned char>(c) < 32 || c == 127) return true;
  return false;
}

std::string Quote(std::string_view v) {
  static const char kHex[] = "0123456789abcdef";
  std::string q = "\"";
  for (char c : v) {
    auto u = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      q += '\\';
      q += c;
    } else if (c == '\n') {
      q += "\\n";
    } else if (c == '\r') {
      q += "\\r";
    } else if (c == '\t') {
      q += "\\t";
    } else if (u < 32 || u == 127) {
      q += "\\x";
      q += kHex[u >> 4];
      q += kHex[u & 15];
    } else {
      q += c;
    }
  }
  return q + "\"";
}

bool ReadText(const std::string& path, std::string* text, std::string* error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  // Tests the opened descriptor, not the path, so the file checked is the file read. st starts
  // zeroed, so a failed fstat is not reported as a folder.
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    bool folder = fd >= 0 && S_ISDIR(st.st_mode);
    if (fd >= 0) close(fd);
    if (error) *error = folder ? "the session file " + path + " is a folder"
                               : "cannot read session file " + path;
    return false;
  }
  text->clear();
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      if (error) *error = "cannot read session file " + path;
      return false;
    }
    if (n == 0) break;
    text->append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

void Index(Store& s, std::vector<std::pair<std::string, std::string>>&& entries) {
  s.entries.clear();
  s.index.clear();
  s.entries.reserve(entries.size());
  for (auto& [k, v] : entries) {
    // Copies the key before the next line moves it away. Keys must be unique, as Parse delivers
    // them, because emplace would keep the first position of a repeated one.
    s.index.emplace(k, s.entries.size());
    s.entries.push_back({std::move(k), std::move(v), true});
  }
}

bool ReadFile(const std::string& path, std::vector<std::pair<std::string, std::string>>& out,
              std::string* error) {
  std::string text;
  if (!ReadText(path, &text, error)) return false;
  std::string e;
  if (!Parse(text, &out, &e)) {
    if (error) *error = path + ":" + e;
    return false;
  }
  return true;
}

// What a signal handler needs to remove the private file: prepared before it is installed.
char gPrivatePath[4096];
volatile sig_atomic_t gPrivateSet = 0;
// A forked child inherits the handler and the path; comparing this with getpid keeps a signal sent
// to the child from removing its parent's file.
pid_t gOwner = 0;
constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction gPrevious[4];

void RemovePrivate() {
  Store& s = S();
  if (s.privateFile && !s.path.empty()) unlink(s.path.c_str());
  gPrivateSet = 0;
}

// Removes the private file, then lets the handler that was there before (the terminal's, which
// puts the screen back) or the default action end the program.
void OnEndSignal(int sig) {
  // unlink and getpid may be called in a signal handler, but the std::string in the Store may be
  // in the middle of a change, hence the plain character array.
  if (gPrivateSet && getpid() == gOwner) unlink(gPrivatePath);
  for (size_t i = 0; i < 4; ++i) {
    if (kEndSignals[i] != sig) continue;
    struct sigaction prev = gPrevious[i];
    sigaction(sig, &prev, nullptr);
    // A handler set with SA_SIGINFO takes three arguments and cannot be called through sa_handler,
    // so it gets the default action as well.
    if (!(prev.sa_flags & SA_SIGINFO) && prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
      prev.sa_handler(sig);
    } else {
      signal(sig, SIG_DFL);
      // The signal is blocked while its own handler runs, so this one stays pending and ends the
      // process on return; the parent then sees a death by that signal.
      raise(sig);
    }
  }
}

// Runs once, because s.path is never emptied again after a private file exists. A second run would
// store OnEndSignal itself in gPrevious.
void GuardPrivate(const std::string& path) {
  if (path.size() >= sizeof gPrivatePath) return;
  std::memcpy(gPrivatePath, path.c_str(), path.size() + 1);
  gOwner = getpid();
  // Set after the path and the owner are complete and before the handlers are installed, so no
  // handler sees a half-copied name.
  gPrivateSet = 1;
  for (size_t i = 0; i < 4; ++i) {
    struct sigaction now {};
    sigaction(kEndSignals[i], nullptr, &now);
    if (!(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_IGN) continue;  // e.g. nohup
    struct sigaction ours {};
    ours.sa_handler = OnEndSignal;
    sigemptyset(&ours.sa_mask);
    sigaction(kEndSignals[i], &ours, &gPrevious[i]);
  }
  std::atexit(RemovePrivate);
}

void ReleaseLock() {
  Store& s = S();
  if (s.lockFd < 0) return;
  unlink(s.lockPath.c_str());  // while still held, so that no one takes the file being removed
  close(s.lockFd);
  s.lockFd = -1;
}

unsigned long GenerationOf(const std::vector<Entry>& e) {
  for (auto& kv : e)
    if (kv.live && kv.key == "generation") return std::strtoul(kv.value.c_str(), nullptr, 10);
  return 0;
}

}  // namespace

bool Parse(std::string_view text, std::vector<std::pair<std::string, std::string>>* out,
           std::string* error) {
  out->clear();
  // Maps a key to its position in out, so a repeat overwrites the value in place and keeps the
  // order of first appearance without a search through the list.
  std::unordered_map<std::string, size_t> seen;
  size_t pos = 0;
  for (int lineNo = 1; pos < text.size(); ++lineNo) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view t = Trim(text.substr(pos, nl - pos));
    pos = nl + 1;
    if (t.empty() || t[0] == '#') continue;
    auto fail = [&](const std::string& why) {
      if (error) *error = std::to_string(lineNo) + ": " + why;
      return false;
    };
    // The first '=' splits the line and later ones belong to the value: "plain = a = b" gives "a =
    // b".
    size_t eq = t.find('=');
    if (eq == std::string_view::npos) return fail("expected 'key = value'");
    std::string key(Trim(t.substr(0, eq)));
    if (key.empty()) return fail("empty key");
    for (char c : key)
      if (!KeyChar(static_cast<unsigned char>(c))) return fail("a key holds only visible characters but = \" #");
    std::string_view raw = Trim(t.substr(eq + 1));
    std::string value, why;
    if (!raw.empty() && raw[0] == '"') {
      if (!Unquote(raw, &value, &why)) return fail(why);
    } else {
      value = std::string(raw);
    }
    auto [it, fresh] = seen.emplace(key, out->size());
    if (fresh) out->emplace_back(std::move(key), std::move(value));
    else (*out)[it->second].second = std::move(value);  // the last of a key counts
  }
  return true;
}

std::string Format(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string text = "# DOS session of the Zelvane setup programs\n";
  for (auto& [k, v] : entries) {
    text += k;
    text += " = ";
    text += NeedsQuotes(v) ? Quote(v) : v;
    text += '\n';
  }
  return text;
}

bool LockRun(const std::string& path, std::string* error) {
  Store& s = S();
  if (s.lockFd >= 0) return true;
  const std::string lock = path + ".lock";
  for (int attempt = 0; attempt < 10; ++attempt) {
    // The lock is the flock, not the file's existence, so a lock file left by a killed run does
    // not block the next one. O_CLOEXEC keeps the descriptor out of executed children, where it
    // would hold the lock after this run had ended.
    int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (error) *error = "cannot make the lock file " + lock + ": " + std::strerror(errno);
      return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int e = errno;
      close(fd);
      if (e == EWOULDBLOCK) {
        if (error) *error = "the session " + path + " is in use by another run (" + lock + ")";
      } else if (error) {
        *error = "cannot lock " + lock + ": " + std::strerror(e);
      }
      return false;
    }
    // A run that ended between our open and our lock has removed the file we hold: again.
    struct stat held {}, named {};
    if (fstat(fd, &held) == 0 && stat(lock.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      s.lockFd = fd;
      s.lockPath = lock;
      std::atexit(ReleaseLock);
      return true;
    }
    close(fd);
  }
  if (error) *error = "cannot lock " + lock + ": it keeps changing";
  return false;
}

bool Load(std::string* error) {
  Store& s = S();
  const char* env = std::getenv(kEnvVar);
  if (!env || !*env) return true;
  std::vector<std::pair<std::string, std::string>> entries;
  // Reads into a local list first, so a failed load leaves the table and the path as they were.
  if (!ReadFile(env, entries, error)) return false;
  Index(s, std::move(entries));
  s.path = env;
  s.generation = GenerationOf(s.entries);
  return true;
}

std::string FilePath() { return S().privateFile ? std::string() : S().path; }

std::string BaseDir() {
  Store& s = S();
  // The path "/home/me/s" gives "/home/me" and "/s" gives "/"; a bare name has no slash and falls
  // through to the current folder.
  if (!s.path.empty() && !s.privateFile) {
    size_t slash = s.path.rfind('/');
    if (slash != std::string::npos) return slash == 0 ? std::string("/") : s.path.substr(0, slash);
  }
  char buf[4096];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

void Forget() {
  Store& s = S();
  if (s.privateFile) return;
  s.entries.clear();
  s.index.clear();
  s.path.clear();
  s.generation = 0;
}

bool Has(std::string_view key) { return S().index.count(std::string(key)) != 0; }

std::string Get(std::string_view key, std::string_view fallback) {
  Store& s = S();
  auto it = s.index.find(std::string(key));
  return it == s.index.end() ? std::string(fallback) : s.entries[it->second].value;
}

void Set(std::string_view key, std::string_view value) {
  Store& s = S();
  // For a fresh key, entries.size() is the slot that push_back fills next. A key already present
  // keeps its place in the file order.
  auto [it, fresh] = s.index.emplace(std::string(key), s.entries.size());
  if (fresh) s.entries.push_back({std::string(key), std::string(value), true});
  else s.entries[it->second].value = std::string(value);
}

void Erase(std::string_view key) {
  Store& s = S();
  auto it = s.index.find(std::string(key));
  if (it == s.index.end()) return;
  s.entries[it->second].live = false;
  s.index.erase(it);
}

// The entries are copies, so the caller may Set or Erase while walking the result. An empty prefix
// returns every live entry.
std::vector<std::pair<std::string, std::string>> WithPrefix(std::string_view prefix) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& e : S().entries)
    if (e.live && e.key.compare(0, prefix.size(), prefix) == 0) out.emplace_back(e.key, e.value);
  return out;
}

bool Save() {
  Store& s = S();
  if (s.path.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/zvdos-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());  // 0600: the machine's paths are the user's business
    if (fd < 0) return false;
    close(fd);
    s.path = name.data();
    s.privateFile = true;
    GuardPrivate(s.path);
    setenv(kEnvVar, s.path.c_str(), 1);
  }
  // Raised before the live entries are gathered, so that the new count goes into the file. If this
  // program wrote 3, a child loads 3 and saves 4, and AfterChild sees that 4 differs from 3.
  ++s.generation;
  Set("generation", std::to_string(s.generation));
  std::vector<std::pair<std::string, std::string>> live;
  live.reserve(s.entries.size());
  for (auto& e : s.entries)
    if (e.live) live.emplace_back(e.key, e.value);
  const std::string text = Format(live);

  // A temporary of its own beside the file, then one rename: a reader sees the old machine or
  // the new one, whoever else writes at the same time.
  std::string tmpl = s.path + ".XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (!s.privateFile && stat(s.path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    fchmod(fd, st.st_mode & 0777);  // a file of the user's keeps its permissions
  bool ok = true;
  for (size_t done = 0; ok && done < text.size();) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  // close can report a late write error, so it must come before the rename; after a failure the
  // old file stays and the temporary is removed.
  if (close(fd) != 0) ok = false;
  if (ok && std::rename(name.data(), s.path.c_str()) == 0) return true;
  unlink(name.data());
  return false;
}

void AddHooks(SaveHook save, LoadHook load) { S().hooks.emplace_back(save, load); }

bool BeforeChild() {
  for (auto& h : S().hooks)
    if (h.first) h.first();
  return Save();
}

void AfterChild() {
  Store& s = S();
  std::vector<std::pair<std::string, std::string>> entries;
  bool childWrote = false;
  // A file that cannot be read counts as not written by the child: the table stays, and the load
  // hooks still run, with false.
  if (!s.path.empty() && ReadFile(s.path, entries, nullptr)) {
    unsigned long g = 0;
    for (auto& kv : entries)
      if (kv.first == "generation") g = std::strtoul(kv.second.c_str(), nullptr, 10);
    if (g != s.generation) {
      childWrote = true;
      // The child's entries replace the whole table, so anything set here since the last Save is
      // gone. Taking over its count makes the next Save write one more than the child did.
      Index(s, std::move(entries));
      s.generation = g;
    }
  }
  for (auto& h : s.hooks)
    if (h.second) h.second(childWrote);
}

void Flush() {
  Store& s = S();
  // privateFile is true only in the process that made the file; a child that loaded the same file
  // through the variable does write it here.
  if (s.path.empty() || s.privateFile) return;
  for (auto& h : s.hooks)
    if (h.first) h.first();
  Save();
}

}  // namespace session
