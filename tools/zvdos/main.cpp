// zvdos: runs a DOS program of this system on a machine whose drives are host folders, in the
// terminal or headless from a key script (docs/dos-layer.md).
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <limits.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/command/command.h"
#include "platform/dos/dos.h"
#include "platform/dos/fat.h"
#include "platform/kit/kit.h"
#include "platform/session/session.h"

namespace {

// This status also covers a session file that cannot be locked, made, loaded or saved and a
// machine that dos::Start refuses, because those paths end in Usage or return it themselves.
constexpr int kBadUsage = 125;
constexpr int kCannotRun = 126;
constexpr int kNotFound = 127;

// Goes to stdout with status 0, while the short hint of Usage goes to stderr with 125.
const char kHelp[] =
    "Usage: zvdos [options] [PROGRAM [ARGUMENTS...]]\n"
    "       zvdos [machine options] --host-path DOSPATH...\n"
    "\n"
    "Runs a DOS program of the Zelvane setup, given by its DOS path (for example A:INSTALL),\n"
    "on a machine whose drives are host folders or diskette images (FAT12/FAT16 image files,\n"
    "read only, as write-protected diskettes). Without a drive option, drive C is the\n"
    "current folder and the current drive. Without a program, the DOS prompt of our command\n"
    "processor runs until \"exit\"; a batch file (.BAT) runs in it.\n"
    "\n"
    "The machine:\n"
    "  -d, --drive X=MEDIUM[|MEDIUM...]  drive X is MEDIUM, a folder or an image file (.img\n"
    "                                    .ima .vfd .dsk); several are the media of the drive\n"
    "                                    (the diskettes of a set), in order\n"
    "      --medium X=N                  medium N is in drive X at the start (default 1)\n"
    "  -c, --current X:[\\DIR]            the current drive, and its current directory\n"
    "      --cwd X:\\DIR                  the current directory of drive X\n"
    "      --free X=BYTES                drive X has BYTES free (a simulated small disk); DOS\n"
    "                                    reports it as clusters x sectors x bytes, so a number\n"
    "                                    without such factors is rounded down to whole clusters\n"
    "      --memory BYTES                conventional memory (default 655360)\n"
    "      --fault 'OP FILE N ERROR'     the Nth OP (open, create, read, write, seek) of FILE\n"
    "                                    (a name, or * for any) fails with DOS error ERROR\n"
    "      --vanish X=N                  the medium of drive X vanishes at its Nth file\n"
    "                                    operation (until another medium is put in)\n"
    "      --session FILE                keep the machine in FILE: read it first (if it\n"
    "                                    exists), let the options change it, and leave the\n"
    "                                    final state there (a run is headless only with -k)\n"
    "Headless runs:\n"
    "  -k, --keys FILE                   run headless, the keys coming from a key script\n"
    "  -t, --transcript FILE             write the screen transcript to FILE\n"
    "Other:\n"
    "      --host-path DOSPATH...        print the host path of each DOS path in the current\n"
    "                                    machine ($ZVDOS_SESSION or --session, changed by the\n"
    "                                    machine options before it) and end; writes nothing\n"
    "  -h, --help                        show this text\n"
    "\n"
    "The medium in a drive of several is changed with the screen kit's key while a program\n"
    "runs. ARGUMENTS are joined by blanks into the DOS command tail (126 characters at most).\n"
    "\n"
    "Exit status: the program's DOS exit code (a batch file's errorlevel, 0 after the prompt's\n"
    "\"exit\"); 130 when it was ended by Ctrl-C, 128 + signal for another signal; 125 for a\n"
    "bad command line or drive map, 126 when the program cannot run, 127 when it is not found.\n";

// Returns the status instead of ending the process, so a caller has to write "return Usage(...)"
// for the run to stop there.
int Usage(const std::string& msg) {
  std::fprintf(stderr, "zvdos: %s\nTry 'zvdos --help'.\n", msg.c_str());
  return kBadUsage;
}

// Serves both --host-path and the start of a program. A code without a text of its own becomes
// "general failure", so the number itself is not shown.
const char* ErrorText(uint16_t e) {
  switch (e) {
    case dos::kFileNotFound: return "file not found";
    case dos::kPathNotFound: return "path not found";
    case dos::kTooManyOpenFiles: return "too many open files";
    case dos::kAccessDenied: return "access denied (not a program that can run)";
    case dos::kNotEnoughMemory: return "not enough memory";
    case dos::kBadFormat: return "invalid program format";
    case dos::kInvalidDrive: return "invalid drive";
    default: return "general failure";
  }
}

// Joins without resolving "..", links or a missing file: "disks/a" in /work gives /work/disks/a.
// Session values need this form because relative folders in a session file count from that file's
// folder, not from the folder of the command line. If getcwd fails, the result stays relative, as
// "./disks/a".
std::string Absolute(const std::string& p) {
  if (!p.empty() && p[0] == '/') return p;
  char buf[PATH_MAX];
  std::string cwd = getcwd(buf, sizeof buf) ? buf : ".";
  return cwd + "/" + p;
}

// Strips blanks and tabs at both ends and keeps inner ones: in "  a b " a is 2 and b is 4, so
// three characters remain. A string of blanks alone gives an empty one.
std::string Trim(const std::string& v) {
  size_t a = v.find_first_not_of(" \t"), b = v.find_last_not_of(" \t");
  return a == std::string::npos ? std::string() : v.substr(a, b - a + 1);
}

// "X=VALUE" with X a drive letter.
bool DriveValue(const std::string& arg, char* letter, std::string* value) {
  // Size 3 means at least one character of value, so "C=" is refused. The cast to unsigned char is
  // needed because isalpha is undefined for negative char values. On failure the outputs stay
  // untouched.
  if (arg.size() < 3 || arg[1] != '=' || !std::isalpha(static_cast<unsigned char>(arg[0])))
    return false;
  *letter = static_cast<char>(std::toupper(static_cast<unsigned char>(arg[0])));
  *value = arg.substr(2);
  return true;
}

// "X:" or "X:\DIR"; `dir` gets "\DIR" (or "" for none).
bool DrivePath(const std::string& arg, char* letter, std::string* dir) {
  // "c:\DOS" gives 'C' and "\DOS", and "c:" alone gives 'C' and an empty dir. Each caller decides
  // what the empty dir means.
  if (arg.size() < 2 || arg[1] != ':' || !std::isalpha(static_cast<unsigned char>(arg[0])))
    return false;
  *letter = static_cast<char>(std::toupper(static_cast<unsigned char>(arg[0])));
  *dir = arg.substr(2);
  return true;
}

// With at most 18 digits the largest value is 999999999999999999, which fits a signed 64-bit
// integer; 19 digits might not. An empty string is no number, but "0" passes.
bool AllDigits(const std::string& s) {
  return !s.empty() && s.size() <= 18 && s.find_first_not_of("0123456789") == std::string::npos;
}

// The host paths in the machine of the options: the one around this run (or the --session file)
// with the options on top. Nothing is written: a stand-in tool asks about its caller's machine.
int HostPaths(const std::vector<std::string>& paths, const std::vector<std::pair<std::string, std::string>>& sets,
              const std::string& sessionFile) {
  // session::Load finds its file through this variable. Without --session the caller's value stays
  // in place, which is how a tool started by a program gets that program's machine.
  if (!sessionFile.empty()) setenv(session::kEnvVar, sessionFile.c_str(), 1);
  std::string err;
  if (!session::Load(&err)) {
    std::fprintf(stderr, "zvdos: %s\n", err.c_str());
    return kBadUsage;
  }
  // Set after Load so that the options win over the file. There is no session::Save on this path,
  // so the changes stay in this process.
  for (auto& [k, v] : sets) session::Set(k, v);
  // Without a file named, the layer starts from the machine as it stands here (relative folders
  // still taken from the file's own folder).
  unsetenv(session::kEnvVar);
  if (!dos::Start(&err)) {
    std::fprintf(stderr, "zvdos: %s\n", err.c_str());
    return kBadUsage;
  }
  // A path that fails does not stop the rest: its message goes to stderr, the good paths still go
  // to stdout, and the status is 1 if at least one failed.
  int rc = 0;
  for (const std::string& p : paths) {
    uint16_t e = 0;
    std::string host = dos::HostPath(p, &e);
    if (e) {
      std::fprintf(stderr, "zvdos: %s: %s\n", p.c_str(), ErrorText(e));
      rc = 1;
    } else {
      std::printf("%s\n", host.c_str());
    }
  }
  return rc;
}

}  // namespace

// Options are first only collected; then the session is loaded, cleared of the previous run's
// leftovers, changed by the options and saved, and only then does dos::Start read it. The program,
// batch file or prompt comes last, so a bad option or drive map ends with 125 before anything is
// run.
int main(int argc, char** argv) {
  // Kept in command line order, so when a key is given twice the later value is set last.
  std::vector<std::pair<std::string, std::string>> sets;  // session keys the options give
  std::string sessionFile, program, tail;
  std::vector<std::string> hostPaths;
  bool hostPathMode = false;
  // Numbers the keys fault.1, fault.2 and so on, so that repeated --fault options add up instead
  // of replacing one another.
  int faults = 0;
  int i = 1;
  // Moves i onto the value, and the loop's own ++i then steps past it. The next argument is taken
  // whatever it looks like, even with a leading dash. At the end of argv it returns false and
  // leaves i alone.
  auto need = [&](std::string* v) {
    if (i + 1 >= argc) return false;
    *v = argv[++i];
    return true;
  };
  for (; i < argc; ++i) {
    std::string a = argv[i], v;
    std::string opt = a, inlineValue;
    bool hasInline = false;
    // Only long options carry a value after '='. The split is at the first one, so "--medium=A=2"
    // becomes "--medium" with the value "A=2".
    if (a.rfind("--", 0) == 0 && a.find('=') != std::string::npos) {
      opt = a.substr(0, a.find('='));
      inlineValue = a.substr(a.find('=') + 1);
      hasInline = true;
    }
    auto value = [&](std::string* out) {
      if (hasInline) {
        *out = inlineValue;
        return true;
      }
      return need(out);
    };
    char x = 0;
    std::string rest;
    if (opt == "-h" || opt == "--help") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (opt == "--host-path") {
      // Everything after this option is a DOS path, even a word with a leading dash, so machine
      // options have to stand before it.
      hostPathMode = true;
      if (hasInline) hostPaths.push_back(inlineValue);
      for (++i; i < argc; ++i) hostPaths.push_back(argv[i]);
      break;
    } else if (opt == "-d" || opt == "--drive") {
      if (!value(&v) || !DriveValue(v, &x, &rest)) return Usage("--drive wants X=FOLDER[|FOLDER...], folders or image files");
      std::string media;
      size_t start = 0;
      // k runs one past the end so that the last item is cut like the others: "/a|/b" is cut at k
      // = 2 and k = 5. A trailing bar, as in "/a|", leaves an empty second item and is refused.
      for (size_t k = 0; k <= rest.size(); ++k)
        if (k == rest.size() || rest[k] == '|') {
          std::string item = Trim(rest.substr(start, k - start));
          start = k + 1;
          if (item.empty()) return Usage("--drive " + v + ": an empty folder name");
          // An image file is checked now, so that no program starts on a drive it cannot read.
          struct stat st {};
          // Only regular files are probed. A folder or a missing path goes on unjudged and is left
          // to the machine setup, which has its own messages for them.
          if (stat(item.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            dos::fat::Refusal r = dos::fat::Probe(item);
            if (r != dos::fat::kFatOk) {
              std::fprintf(stderr, "zvdos: %s: %s\n", item.c_str(), dos::fat::RefusalText(r));
              return kBadUsage;
            }
          }
          // The absolute paths are joined again with " | ": "/a|b" given in /work becomes "/a |
          // /work/b".
          media += (media.empty() ? "" : " | ") + Absolute(item);
        }
      // The letter is already upper case here, so "c=" and "C=" set the same key.
      sets.emplace_back(std::string("drive.") + x, media);
    } else if (opt == "--medium") {
      if (!value(&v) || !DriveValue(v, &x, &rest) || !AllDigits(rest))
        return Usage("--medium wants X=N");
      sets.emplace_back(std::string("medium.") + x, rest);
    } else if (opt == "-c" || opt == "--current") {
      if (!value(&v) || !DrivePath(v, &x, &rest)) return Usage("--current wants X: or X:\\DIR");
      // One option may set two keys: "C:\DOS" gives current = C and cwd.C = \DOS. A bare "C:"
      // leaves the directory that a loaded session holds for that drive.
      sets.emplace_back("current", std::string(1, x));
      if (!rest.empty()) sets.emplace_back(std::string("cwd.") + x, rest);
    } else if (opt == "--cwd") {
      if (!value(&v) || !DrivePath(v, &x, &rest)) return Usage("--cwd wants X:\\DIR");
      // A bare "X:" means the root here, unlike with --current.
      sets.emplace_back(std::string("cwd.") + x, rest.empty() ? "\\" : rest);
    } else if (opt == "--free") {
      if (!value(&v) || !DriveValue(v, &x, &rest) || !AllDigits(rest))
        return Usage("--free wants X=BYTES");
      sets.emplace_back(std::string("free.") + x, rest);
    } else if (opt == "--memory") {
      if (!value(&v) || !AllDigits(v)) return Usage("--memory wants a number of bytes");
      sets.emplace_back("memory", v);
    } else if (opt == "--fault") {
      if (!value(&v) || v.empty()) return Usage("--fault wants 'OP FILE N ERROR'");
      sets.emplace_back("fault." + std::to_string(++faults), v);
    } else if (opt == "--vanish") {
      if (!value(&v) || !DriveValue(v, &x, &rest) || !AllDigits(rest))
        return Usage("--vanish wants X=N");
      sets.emplace_back(std::string("vanish.") + x, rest);
    } else if (opt == "--session") {
      if (!value(&v) || v.empty()) return Usage("--session wants a file");
      // Made absolute because the path goes into the environment, where programs started in
      // another folder read it.
      sessionFile = Absolute(v);
    } else if (opt == "-k" || opt == "--keys") {
      if (!value(&v) || v.empty()) return Usage("--keys wants a key script");
      struct stat st {};
      // Checked now so that a missing script counts as a bad command line with 125. The transcript
      // below has no such check, since it is an output and need not exist yet.
      if (stat(v.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Usage("no key script " + v);
      sets.emplace_back("keys", Absolute(v));
    } else if (opt == "-t" || opt == "--transcript") {
      if (!value(&v) || v.empty()) return Usage("--transcript wants a file");
      sets.emplace_back("transcript", Absolute(v));
    } else if (opt == "--") {
      // Steps past the marker, so the next word is the program name even if it starts with a dash.
      ++i;
      break;
    } else if (!a.empty() && a[0] == '-' && a.size() > 1) {
      // A single "-" is not taken as an option; it falls through to the branch below and becomes
      // the program name.
      return Usage("unknown option " + a);
    } else {
      // The first word that is no option ends the parsing, so options after the program name
      // belong to the program.
      break;
    }
  }
  // Leaves before the session is locked, created or saved, so asking for a path does not disturb
  // the run that is using the machine.
  if (hostPathMode) {
    if (hostPaths.empty()) return Usage("--host-path wants a DOS path");
    return HostPaths(hostPaths, sets, sessionFile);
  }
  // No program (or an empty name): the prompt.
  if (i < argc) program = argv[i++];
  // The shell has already removed its quotes, so the arguments "a" and "b c" give the tail "a b
  // c".
  for (; i < argc; ++i) tail += (tail.empty() ? "" : " ") + std::string(argv[i]);
  // The DOS tail area has 128 bytes: a count byte, up to 126 characters and the closing carriage
  // return.
  if (tail.size() > 126) {
    std::fprintf(stderr, "zvdos: the command tail is cut to 126 characters, as DOS cuts it\n");
    tail.resize(126);
  }

  if (!sessionFile.empty()) {
    struct stat st {};
    if (stat(sessionFile.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      return Usage("--session " + sessionFile + " is a folder; it wants a file");
    std::string lockError;
    // The lock comes before the file is created or loaded here, so a refused run has not yet
    // changed the session.
    if (!session::LockRun(sessionFile, &lockError)) return Usage(lockError);
    if (stat(sessionFile.c_str(), &st) != 0) {
      // Only an empty file is needed, for Load to read next. O_EXCL makes the call fail if the
      // name appeared since the stat above, and 0600 keeps the file to its owner. An existing
      // session does not come here and keeps its contents.
      int fd = open(sessionFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) return Usage("cannot make the session file " + sessionFile);
      close(fd);
    }
    setenv(session::kEnvVar, sessionFile.c_str(), 1);
  } else {
    unsetenv(session::kEnvVar);  // a fresh machine, not the one of a program around us
  }
  std::string err;
  if (!session::Load(&err)) return Usage(err);
  // A new run of the machine: no memory held above it, no screen state of an earlier run.
  for (auto& kv : session::WithPrefix("kit.")) session::Erase(kv.first);
  session::Erase("memory.used");
  // Headless or not is chosen by each run's options, not left over from an earlier run.
  session::Erase("keys");
  session::Erase("transcript");
  for (const char* p : {"fault.", "vanish."})  // faults are asked for by each run
    for (auto& kv : session::WithPrefix(p)) session::Erase(kv.first);
  // Has to follow the erasing above, or the keys, transcript and faults asked for by this run
  // would be removed with the old ones.
  for (auto& [k, val] : sets) session::Set(k, val);
  // dos::Start reads the machine from the file, as every program of ours does.
  if (!session::Save()) return Usage("cannot write the session file");
  // Faults in the drive map show up here, for example a current drive that is not mapped, and
  // still count as a bad command line.
  if (!dos::Start(&err)) return Usage(err);

  char self[PATH_MAX];
  // readlink writes no terminating zero, so one byte of the buffer is held back for it.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = '\0';
    setenv("ZVDOS", self, 1);  // stand-in tools find the launcher (and --host-path) here
  }

  // The prompt and batch files are the command processor's, on the kit's screen.
  auto processor = [&](const std::string& batch) {
    std::string kitErr;
    if (!kit::Start(&kitErr)) {
      std::fprintf(stderr, "zvdos: %s\n", kitErr.c_str());
      kit::Exit(0);
    }
    kit::Exit(batch.empty() ? command::Prompt() : command::RunBatch(batch, tail));
  };
  auto isBatch = [](const std::string& p) {
    // The size test comes first because size() - 4 would wrap around for a shorter name and
    // compare would throw.
    return p.size() >= 4 && (p.compare(p.size() - 4, 4, ".BAT") == 0 ||
                             p.compare(p.size() - 4, 4, ".bat") == 0);
  };
  auto exists = [](const std::string& p) {
    // FindFirst takes patterns, so without this test "*.BAT" would count as existing as soon as
    // one batch file matched.
    if (p.find_first_of("*?") != std::string::npos) return false;
    dos::FindData fd;
    return dos::FindFirst(p, dos::kAttrReadOnly | dos::kAttrArchive, &fd) == dos::kOk;
  };
  if (program.empty()) processor("");
  // A batch file that is not there falls through and is reported below as not found.
  if (isBatch(program) && exists(program)) processor(program);

  uint16_t ret = 0;
  // A name ending in .BAT is not given to Exec, which starts programs; it gets the not-found error
  // directly and so ends with 127.
  uint16_t e = isBatch(program) ? uint16_t(dos::kFileNotFound) : dos::Exec(program, tail, &ret);
  std::string ran = program;
  // As the command processor does: a name without extension may be a .COM, .EXE or .BAT.
  std::string last = program.substr(program.find_last_of("\\/:") + 1);
  // Only the part after the last separator is tested, so in "C:\V1.0\RUN" the dot of the folder
  // does not count and the extensions are tried. A name without a separator is taken whole, as
  // npos + 1 is 0.
  if (e == dos::kFileNotFound && last.find('.') == std::string::npos)
    for (const char* ext : {".COM", ".EXE", ".BAT"}) {
      if (std::strcmp(ext, ".BAT") == 0 && exists(program + ext)) processor(program + ext);
      e = dos::Exec(program + ext, tail, &ret);
      // A result other than "file not found" ends the search, good or bad: a .COM file that cannot
      // run is reported, not passed over for an .EXE of the same name. If nothing is found, ran
      // keeps the name as typed.
      if (e != dos::kFileNotFound) {
        ran = program + ext;
        break;
      }
    }
  if (e) {
    std::fprintf(stderr, "zvdos: %s: %s\n", ran.c_str(), ErrorText(e));
    return e == dos::kFileNotFound || e == dos::kPathNotFound || e == dos::kInvalidDrive ? kNotFound
                                                                                         : kCannotRun;
  }
  // Comes before both returns below, so the session is also kept when the program was ended by a
  // signal.
  if (!sessionFile.empty()) session::Flush();
  // Ctrl-C is signal 2, which gives 130.
  if (int sig = dos::LastChildSignal()) return 128 + sig;
  // Keeps the low byte, which is what a host exit status can hold: 0x0107 would give 7.
  return ret & 0xFF;
}
