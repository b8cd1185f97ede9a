// Program starts: the child's arguments, environment, folder and signals; the console hooks;
// the running program's own path.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/dos/internal.h"
#include "platform/dos/names.h"
#include "platform/session/session.h"

extern char** environ;

namespace dos {

void SetChildOutputSink(OutputSink sink) { M().sink = sink; }
void SetConsoleReader(ConsoleReader reader) { M().reader = reader; }
void SetConsoleWriter(ConsoleWriter writer) { M().writer = writer; }
bool HasConsoleReader() { return M().reader != nullptr; }
std::string CommandTail() { return M().tail; }
int LastChildSignal() { return M().lastSignal; }

std::vector<std::string> SplitTail(std::string_view tail) {
  std::vector<std::string> out;
  size_t i = 0;
  while (true) {
    while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\t')) ++i;
    if (i >= tail.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < tail.size()) {
      char c = tail[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        size_t n = 0;
        while (i < tail.size() && tail[i] == '\\') ++n, ++i;
        if (i < tail.size() && tail[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(n, '\\');
        }
        continue;
      }
      if (c == '"') {
        // A doubled quote inside quotes is one literal quote.
        if (quoted && i + 1 < tail.size() && tail[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += c;
      ++i;
    }
    out.push_back(std::move(arg));
  }
  return out;
}

namespace {
// The child that Exec waits for, and a termination signal passed on to it (signal handlers can
// only reach plain atomic values).
volatile sig_atomic_t gChild = 0;
volatile sig_atomic_t gForwarded = 0;

void ForwardToChild(int sig) {
  gForwarded = sig;
  if (gChild > 0) kill(static_cast<pid_t>(gChild), sig);
}
}  // namespace

uint16_t Exec(std::string_view path, std::string_view tail, uint16_t* ret) {
  *ret = 0;
  Machine& m = M();
  m.lastSignal = 0;
  Resolved r;
  if (uint16_t e = Resolve(path, &r)) return e;
  if (r.path.comps.empty()) return kAccessDenied;
  if (!r.exists) return kFileNotFound;
  if (r.entry.forbidden || r.entry.Dir()) return kAccessDenied;
  int progFd = -1;
  std::string argv0;
  if (uint16_t e = m.drives[r.path.drive].Current().ExecFile(r.path.comps, &progFd, &argv0)) return e;
  std::string tailText(tail.substr(0, std::min<size_t>(tail.size(), kTailMax)));
  if (size_t z = tailText.find('\0'); z != std::string::npos) tailText.resize(z);
  std::string dosPath = Letter(r.path.drive) + ":\\";
  for (size_t k = 0; k < r.path.comps.size(); ++k)
    dosPath += (k ? "\\" : "") + names::FromFcb(r.path.comps[k]);

  // First, so that a session file made for this child is in the environment it gets.
  if (!session::BeforeChild()) {
    close(progFd);
    return kGeneralFailure;
  }
  std::vector<std::string> args;
  args.push_back(argv0);
  for (std::string& a : SplitTail(tailText)) args.push_back(names::Cp437ToUtf8(a));
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view v(*e);
    if (v.rfind("ZVDOS_PROGRAM=", 0) == 0 || v.rfind("ZVDOS_TAIL=", 0) == 0 || v.rfind("ZVDOS_HELD=", 0) == 0)
      continue;
    env.emplace_back(v);
  }
  // The child shares the file this program just wrote, whatever the environment said.
  if (!session::FilePath().empty()) {
    for (auto it = env.begin(); it != env.end(); ++it)
      if (it->rfind(std::string(session::kEnvVar) + "=", 0) == 0) {
        env.erase(it);
        break;
      }
    env.push_back(std::string(session::kEnvVar) + "=" + session::FilePath());
  }
  env.push_back("ZVDOS_PROGRAM=" + dosPath);
  env.push_back("ZVDOS_TAIL=" + tailText);
  // The child takes over the folders this program holds, so that a drive folder renamed or
  // replaced during the run stays the drive for it as well.
  std::vector<int> held;
  env.push_back("ZVDOS_HELD=" + HeldMedia(&held));

  // The child starts in the host folder of the DOS current directory.
  int cwdFd = m.drives[m.current].Current().HostDir(m.drives[m.current].cwd);
  if (cwdFd < 0) cwdFd = m.drives[m.current].Current().HostDir({});
  auto closeFds = [&] {
    close(progFd);
    if (cwdFd >= 0) close(cwdFd);
  };

  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int errPipe[2];
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    closeFds();
    session::AfterChild();
    return kGeneralFailure;
  }
  int outPipe[2] = {-1, -1};
  if (m.sink && pipe2(outPipe, O_CLOEXEC) != 0) {
    close(errPipe[0]);
    close(errPipe[1]);
    closeFds();
    session::AfterChild();
    return kGeneralFailure;
  }
  struct sigaction ign {}, oldInt {}, oldQuit {}, fwd {}, oldTerm {}, oldHup {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  sigaction(SIGINT, &ign, &oldInt);
  sigaction(SIGQUIT, &ign, &oldQuit);
  // Ending this program ends the one it waits for first, so that no orphan is left holding the
  // terminal; the signal is taken up again once the child is gone.
  fwd.sa_handler = ForwardToChild;
  sigemptyset(&fwd.sa_mask);
  sigaction(SIGTERM, &fwd, &oldTerm);
  sigaction(SIGHUP, &fwd, &oldHup);
  gForwarded = 0;
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    for (int fd : held) fcntl(fd, F_SETFD, 0);
    // The child gets the dispositions its caller had (a handler becomes the default at exec).
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    sigaction(SIGHUP, &oldHup, nullptr);
    if (outPipe[1] >= 0) {
      dup2(outPipe[1], 1);
      dup2(outPipe[1], 2);
    }
    if (cwdFd >= 0 && fchdir(cwdFd) != 0) {
      // The folder went away under us: run from where we are.
    }
    syscall(SYS_execveat, progFd, "", argv.data(), envp.data(), AT_EMPTY_PATH);
    int e = errno;
    // A script's interpreter opens it by name, and host scripts find their folder by it: one
    // is started by its host path.
    if (e == ENOENT && !argv0.empty() && argv0[0] == '/') {
      execve(argv0.c_str(), argv.data(), envp.data());
      e = errno;
    }
    ssize_t w = write(errPipe[1], &e, sizeof e);
    (void)w;
    _exit(127);
  }
  closeFds();
  gChild = pid > 0 ? pid : 0;
  if (pid > 0 && gForwarded) kill(pid, gForwarded);  // a signal that came before gChild was set
  close(errPipe[1]);
  if (outPipe[1] >= 0) close(outPipe[1]);
  uint16_t result = kOk;
  if (pid < 0) {
    result = FromErrno(errno);
    close(errPipe[0]);
    if (outPipe[0] >= 0) close(outPipe[0]);
  } else {
    if (outPipe[0] >= 0) {
      // The child's end is its own exit, not the pipe's: a process it left running in the
      // background may hold the pipe open long after. What is there when it ends is still shown.
      char buf[4096];
      bool ended = false;
      for (;;) {
        pollfd p{outPipe[0], POLLIN, 0};
        const int ready = poll(&p, 1, ended ? 0 : 100);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        if (ready == 0) {
          if (ended) break;
          siginfo_t si{};
          ended = waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                  si.si_pid == pid;
          continue;
        }
        ssize_t n = read(outPipe[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        m.sink(buf, static_cast<size_t>(n));
      }
      close(outPipe[0]);
    }
    int childErr = 0;
    ssize_t n;
    do n = read(errPipe[0], &childErr, sizeof childErr);
    while (n < 0 && errno == EINTR);
    close(errPipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof childErr)) {
      switch (childErr) {
        case ENOENT: case ENOTDIR: result = kFileNotFound; break;
        case ENOEXEC: result = kBadFormat; break;
        case E2BIG: case ENOMEM: result = kNotEnoughMemory; break;
        case EACCES: case EPERM: case ETXTBSY: result = kAccessDenied; break;
        default: result = kBadFormat; break;
      }
    } else if (WIFEXITED(status)) {
      *ret = static_cast<uint16_t>(WEXITSTATUS(status) & 0xFF);
    } else if (WIFSIGNALED(status)) {
      m.lastSignal = WTERMSIG(status);
      *ret = m.lastSignal == SIGINT ? 0x0100 : 0x0200;
    }
  }
  gChild = 0;
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  sigaction(SIGTERM, &oldTerm, nullptr);
  sigaction(SIGHUP, &oldHup, nullptr);
  if (gForwarded) std::raise(gForwarded);  // now this program's own way out runs
  session::AfterChild();
  return result;
}

std::string DosPathOf(std::string_view hostPath) {
  std::string real = RealPath(std::string(hostPath));
  if (real.empty()) return {};
  Machine& m = M();
  // The current drive first, so that a folder mapped twice reads as the drive in use.
  for (int pass = 0; pass < 2; ++pass)
    for (int k = 0; k < kDrives; ++k) {
      if ((pass == 0) != (k == m.current)) continue;
      const Drive& d = m.drives[static_cast<size_t>(k)];
      Comps comps;
      if (d.Mapped() && d.Current().DosPathOf(real, &comps)) return Letter(k) + ":\\" + JoinComps(comps);
    }
  return {};
}

std::string ProgramPath() {
  Machine& m = M();
  if (!m.program.empty()) return m.program;
  std::string exe = RealPath("/proc/self/exe");
  std::string dos = exe.empty() ? std::string() : DosPathOf(exe);
  if (!dos.empty()) return dos;
  // Outside every drive: the root of the current drive and the upper-cased 8.3 name.
  std::string base = exe.substr(exe.rfind('/') + 1);
  std::string fcb;
  if (!names::HostNameToFcb(base, &fcb)) fcb = names::MangledFcb(base, 1);
  return Letter(m.current) + ":\\" + names::FromFcb(fcb);
}

}  // namespace dos
