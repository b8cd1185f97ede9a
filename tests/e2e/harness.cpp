/*
 * Builds a throwaway DOS machine out of host folders and runs programs in it through the launcher.
 * The drive and option calls only collect launcher arguments; Start turns them into a command
 * line, runs it in a process group of its own and gathers exit code, output and transcript. Drives
 * and options stay in force for later runs of the same machine, and the session file in its root
 * folder carries state from run to run. Map a drive before asking for its paths, because folder
 * names depend on its number of media.
 */
#include "tests/e2e/harness.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#ifndef ZV_BIN_DIR
#error "ZV_BIN_DIR names the folder of the built programs"
#endif

namespace e2e {
namespace {

// A missing file and an empty one look the same to the caller; Exists tells them apart.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Creates each parent in turn: /tmp/m/C gives /tmp, /tmp/m, /tmp/m/C. Results are ignored because
// most prefixes exist already; starting at 1 skips the leading slash.
void MakeDirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

// Inside single quotes the shell takes everything literally but the quote itself, so that one
// closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string Quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

std::string ReadHostFile(const std::string& path) { return Slurp(path); }

std::string BinPath(std::string_view name) { return std::string(ZV_BIN_DIR) + "/" + std::string(name); }

HostMachine::HostMachine() {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/zv-e2e-XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable buffer with its terminator.
  // If it fails, root_ stays empty, which Start reports and the destructor checks before deleting.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data())) root_ = buf.data();
}

HostMachine::~HostMachine() {
  // ZV_KEEP_MACHINE keeps the folder for a look afterwards, whatever its value, even an empty one.
  if (root_.empty() || std::getenv("ZV_KEEP_MACHINE")) return;
  std::string cmd = "rm -rf " + Quote(root_);
  if (std::system(cmd.c_str()) != 0) {
    // Left behind in the temporary folder; nothing to fail for.
  }
}

// A drive with one medium uses the bare letter and ignores the medium number; with two, medium 2
// of drive a is A2. Setting or clearing bit 0x20 switches the letter's case.
std::string HostMachine::Medium(char letter, int medium) const {
  const int k = (letter | 0x20) - 'a';
  const int n = k >= 0 && k < 26 ? media_[static_cast<size_t>(k)] : 0;
  std::string name(1, static_cast<char>(letter & ~0x20));
  return root_ + "/" + (n > 1 ? name + std::to_string(medium) : name);
}

std::string HostMachine::Drive(char letter, int media) {
  const int k = (letter | 0x20) - 'a';
  if (k < 0 || k >= 26 || media < 1) return {};
  // Must be set before the loop, since Medium picks the folder names from it. For 'a' with two
  // media the value becomes A=root/A1|root/A2, root being the machine's folder.
  media_[static_cast<size_t>(k)] = media;
  std::string value(1, static_cast<char>(letter & ~0x20));
  value += "=";
  for (int m = 1; m <= media; ++m) {
    MakeDirs(Medium(letter, m));
    value += (m > 1 ? "|" : "") + Medium(letter, m);
  }
  // Mapping a letter again replaces its entry. The list therefore holds at most one per letter,
  // and the search can stop at the first match.
  for (auto it = drives_.begin(); it != drives_.end(); ++it)
    if ((*it)[0] == value[0]) {
      drives_.erase(it);
      break;
    }
  drives_.push_back(value);
  return Medium(letter, 1);
}

void HostMachine::DriveOf(char letter, const std::vector<std::string>& media) {
  const int k = (letter | 0x20) - 'a';
  if (k < 0 || k >= 26 || media.empty()) return;
  media_[static_cast<size_t>(k)] = static_cast<int>(media.size());
  std::string value(1, static_cast<char>(letter & ~0x20));
  value += "=";
  for (size_t m = 0; m < media.size(); ++m) value += (m ? "|" : "") + media[m];
  for (auto it = drives_.begin(); it != drives_.end(); ++it)
    if ((*it)[0] == value[0]) {
      drives_.erase(it);
      break;
    }
  drives_.push_back(value);
}

// Leading separators are dropped, so \ZELVANE\ZV.BAT and ZELVANE/ZV.BAT on drive C name the same
// file. An empty path gives the medium's folder itself.
std::string HostMachine::Host(char letter, std::string_view path, int medium) const {
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  while (!p.empty() && p[0] == '/') p.erase(0, 1);
  return Medium(letter, medium) + (p.empty() ? "" : "/" + p);
}

void HostMachine::Write(char letter, std::string_view path, std::string_view data, int medium,
                    unsigned mode) {
  std::string host = Host(letter, path, medium);
  MakeDirs(host.substr(0, host.rfind('/')));
  // The temporary stream is closed at the end of this statement, so the data is on file before the
  // mode changes.
  std::ofstream(host, std::ios::binary | std::ios::trunc) << data;
  // Sets the mode explicitly, because the umask limits that of a new file and an existing file
  // would keep its old one.
  chmod(host.c_str(), static_cast<mode_t>(mode));
}

std::string HostMachine::Read(char letter, std::string_view path, int medium) const {
  return Slurp(Host(letter, path, medium));
}

bool HostMachine::Exists(char letter, std::string_view path, int medium) const {
  struct stat st {};
  return lstat(Host(letter, path, medium).c_str(), &st) == 0;
}

void HostMachine::PutProgram(char letter, std::string_view path, std::string_view binary, int medium,
                         bool copy) {
  if (copy) {
    Write(letter, path, Slurp(BinPath(binary)), medium, 0755);
  } else {
    // With exec the program takes the shell's place, so its exit code comes back directly, and
    // "$@" passes the arguments on unsplit.
    Write(letter, path, "#!/bin/sh\nexec " + Quote(BinPath(binary)) + " \"$@\"\n", medium, 0755);
  }
}

void HostMachine::Current(std::string_view dosPath) {
  options_.push_back("--current=" + std::string(dosPath));
}

void HostMachine::Free(char letter, int64_t bytes) {
  options_.push_back("--free=" + std::string(1, letter) + "=" + std::to_string(bytes));
}

void HostMachine::Memory(uint32_t bytes) { options_.push_back("--memory=" + std::to_string(bytes)); }

void HostMachine::Option(std::string_view option) { options_.emplace_back(option); }

Run HostMachine::Start(std::string_view program, std::string_view tail, std::string_view keyScript,
                   int timeoutSeconds) {
  Run r;
  if (root_.empty()) {
    r.output = "e2e: no temporary folder for the machine";
    return r;
  }
  const std::string keys = root_ + "/keys.txt", transcript = root_ + "/transcript.txt",
                    output = root_ + "/output.txt";
  std::ofstream(keys, std::ios::binary | std::ios::trunc) << keyScript;
  // Removed so that a run that writes no transcript cannot show the previous one's screen.
  std::remove(transcript.c_str());

  std::vector<std::string> args = {BinPath("zvdos"), "--session", root_ + "/session.txt",
                                   "--keys", keys, "--transcript", transcript};
  for (const std::string& d : drives_) args.push_back("--drive=" + d);
  for (const std::string& o : options_) args.push_back(o);
  args.push_back("--");
  args.emplace_back(program);
  // The tail goes as one argument: the launcher joins its arguments with blanks anyway.
  if (!tail.empty()) args.emplace_back(tail);
  // These pointers lead into the strings of args, which must not change from here on. execv needs
  // the null at the end.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);  // the whole chain of programs can be killed at once
    int in = open("/dev/null", O_RDONLY);
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in >= 0) dup2(in, 0);
    if (out >= 0) {
      // Both streams share one open file and thus one write position, which keeps their output in
      // order.
      dup2(out, 1);
      dup2(out, 2);
    }
    if (chdir(root_.c_str()) != 0) _exit(126);
    unsetenv("ZVDOS_SESSION");
    execv(argv[0], argv.data());
    // _exit leaves out the exit handlers and buffered output that the child inherited from the
    // test process.
    _exit(127);
  }
  if (pid < 0) {
    r.output = std::string("e2e: fork: ") + std::strerror(errno);
    return r;
  }
  // Parent and child both set the group, so it exists whichever of them runs first, and before the
  // parent may have to kill it.
  setpgid(pid, pid);
  struct timespec start {};
  clock_gettime(CLOCK_MONOTONIC, &start);
  int status = 0;
  for (;;) {
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) break;
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative: from 1.9 s to 3.1 s gives 2000 - 800 = 1200 ms.
    const long long ms = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (ms >= timeoutSeconds * 1000LL) {
      // The negative number addresses the whole group, not just the launcher; the waitpid after it
      // collects the killed process.
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      r.timedOut = true;
      break;
    }
    struct timespec nap = {0, 5 * 1000 * 1000};
    nanosleep(&nap, nullptr);
  }
  kill(-pid, SIGKILL);  // nothing of the run may outlive it
  // After a timeout or a death by signal exitCode keeps its initial -1.
  if (!r.timedOut && WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  r.output = Slurp(output);
  if (r.timedOut) r.output += "\ne2e: killed after " + std::to_string(timeoutSeconds) + " s\n";
  r.screen = Slurp(transcript);
  return r;
}

// Blanks around key and value are trimmed, and the split is at the first =, so a value may contain
// more of them. The loop reads to the end, so the last line with the key wins.
std::string HostMachine::Session(std::string_view key) const {
  std::istringstream in(Slurp(root_ + "/session.txt"));
  std::string line, value;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string k = line.substr(0, eq);
    while (!k.empty() && (k.back() == ' ' || k.back() == '\t')) k.pop_back();
    size_t a = k.find_first_not_of(" \t");
    if (a == std::string::npos || k.substr(a) != key) continue;
    value = line.substr(eq + 1);
    size_t b = value.find_first_not_of(" \t");
    value = b == std::string::npos ? std::string() : value.substr(b);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\r')) value.pop_back();
  }
  return value;
}

}  // namespace e2e
