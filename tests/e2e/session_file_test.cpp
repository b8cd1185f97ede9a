// The launcher's session file: one run at a time, nothing left behind by any end of a run.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/session/session.h"
#include "tests/e2e/harness.h"

namespace {

// Starts the launcher with `args`, its output going to `output`.
pid_t Launch(std::vector<std::string> args, const std::string& output,
             const std::string& tmpdir = {}) {
  // The launcher's path goes in front to become argv[0]; `args` is a by-value copy, so the
  // caller's list stays as it was.
  args.insert(args.begin(), e2e::BinPath("zvdos"));
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    // This runs in the forked child, so the test's own environment keeps its values. A session
    // variable inherited from the test would otherwise reach the launcher.
    unsetenv(session::kEnvVar);
    if (!tmpdir.empty()) setenv("TMPDIR", tmpdir.c_str(), 1);
    // argv holds pointers into the strings of `args`, so `args` must not change between here and
    // execv.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and buffered output copied from
    // the test process, and 127 stays distinct from the 125 the tests expect for a refusal.
    _exit(127);
  }
  return pid;
}

// Folds both kinds of ending into one number: an exit code as it is, death by a signal as 128 plus
// its number, so SIGTERM (15) gives 143.
int Wait(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Names come in readdir's order, which is unspecified, so callers that compare lists sort them
// first. Entries starting with a dot are left out.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    closedir(d);
  }
  return names;
}

// Polls drive C up to 200 times, 25 ms apart, so it gives up after about 5 seconds.
bool WaitFor(const e2e::HostMachine& m, const char* file) {
  for (int i = 0; i < 200; ++i) {
    if (m.Exists('C', file)) return true;
    usleep(25000);
  }
  return false;
}

// Creates STARTED to show it is running, then loops until STOP exists. The limit of 400 rounds of
// 0.05 s ends it after about 20 seconds if a failed test never writes STOP.
constexpr const char* kWaiter =
    "#!/bin/sh\n: > STARTED\ni=0\nwhile [ ! -e STOP ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n";

TEST(SessionFile, ASecondRunOnABusySessionIsRefused) {
  e2e::HostMachine m;
  const std::string c = m.Drive('C');
  m.Write('C', "WAIT.EXE", kWaiter, 1, 0755);
  const std::string file = m.Root() + "/session.txt";
  pid_t first = Launch({"--session", file, "--drive", "C=" + c, "C:\\WAIT.EXE"}, m.Root() + "/first.txt");
  ASSERT_GT(first, 0);
  // The first run must be holding the session before the second starts, or there would be no clash
  // to refuse.
  ASSERT_TRUE(WaitFor(m, "STARTED"));
  e2e::Run second = m.Start("C:\\WAIT.EXE", "", "");
  // STOP is written before the results are checked, so the first run can end whatever the second
  // one did.
  m.Write('C', "STOP", "");
  EXPECT_EQ(Wait(first), 0) << e2e::ReadHostFile(m.Root() + "/first.txt");
  EXPECT_EQ(second.exitCode, 125);
  EXPECT_NE(second.output.find("is in use by another run"), std::string::npos) << second.output;
  // The machine is the first run's alone, and the next run gets it.
  EXPECT_EQ(m.Session("drive.C"), c);
  EXPECT_NE(access((file + ".lock").c_str(), F_OK), 0);
  // STOP is still on the drive, so this run's loop ends at its first check.
  e2e::Run third = m.Start("C:\\WAIT.EXE", "", "");
  EXPECT_EQ(third.exitCode, 0) << third.output;
}

TEST(SessionFile, AFolderIsRefusedAndNothingIsLeftBesideIt) {
  e2e::HostMachine m;
  const std::string c = m.Drive('C');
  const std::string folder = m.Root() + "/machine";
  mkdir(folder.c_str(), 0755);
  auto before = Names(m.Root());
  int rc = Wait(Launch({"--session", folder, "--drive", "C=" + c, "C:\\X.EXE"}, m.Root() + "/out"));
  EXPECT_EQ(rc, 125);
  EXPECT_NE(e2e::ReadHostFile(m.Root() + "/out").find("is a folder"), std::string::npos);
  auto after = Names(m.Root());
  // "out" is the launch's own output file, created after `before` was taken, so it doesn't count
  // as a leftover.
  after.erase(std::remove(after.begin(), after.end(), "out"), after.end());
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before);
}

TEST(SessionFile, AFolderNameWithALineEndMapsOneDrive) {
  e2e::HostMachine m;
  m.Drive('C');
  // Written raw into a session file, this name would break into two lines, the second reading as
  // an entry that maps drive D to d.
  const std::string odd = m.Root() + "/c\ndrive.D = d";  // d is a folder beside the session
  ASSERT_EQ(mkdir((m.Root() + "/d").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(odd.c_str(), 0755), 0);
  const std::string prog = odd + "/P.EXE";
  {
    int fd = open(prog.c_str(), O_WRONLY | O_CREAT, 0755);
    ASSERT_GE(fd, 0);
    // The program asks for the host path of D: from inside the session and keeps the answer in
    // OUT.TXT. Its fixed exit 0 keeps that query's result out of the launcher's exit code.
    const char text[] = "#!/bin/sh\n\"$ZVDOS\" --host-path D:\\ > OUT.TXT 2>&1\nexit 0\n";
    ASSERT_EQ(write(fd, text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
    close(fd);
  }
  const std::string file = m.Root() + "/s";
  int rc = Wait(Launch({"--session", file, "--drive", "C=" + odd, "C:\\P.EXE"}, m.Root() + "/out"));
  EXPECT_EQ(rc, 0) << e2e::ReadHostFile(m.Root() + "/out");
  std::vector<std::pair<std::string, std::string>> entries;
  std::string e;
  ASSERT_TRUE(session::Parse(e2e::ReadHostFile(file), &entries, &e)) << e;
  std::string driveC;
  for (auto& [k, v] : entries) {
    EXPECT_NE(k, "drive.D");
    if (k == "drive.C") driveC = v;
  }
  // The line end must survive the round trip: the parsed value is the whole folder name, not just
  // the part before the break.
  EXPECT_EQ(driveC, odd);
  EXPECT_NE(e2e::ReadHostFile(odd + "/OUT.TXT").find("invalid drive"), std::string::npos)
      << e2e::ReadHostFile(odd + "/OUT.TXT");
}

TEST(SessionFile, ThePrivateFileGoesWithTheLauncherAtEveryEnd) {
  // 0 stands for a normal end, brought about by writing STOP; the other values are sent to the
  // launcher as signals.
  for (int sig : {0, SIGTERM, SIGHUP}) {
    e2e::HostMachine m;
    const std::string c = m.Drive('C');
    m.Write('C', "WAIT.EXE", kWaiter, 1, 0755);
    // With a TMPDIR of its own, whatever appears in this folder comes from this run, so one name
    // is expected during it and none afterwards.
    const std::string tmp = m.Root() + "/tmp";
    mkdir(tmp.c_str(), 0700);
    pid_t pid = Launch({"--drive", "C=" + c, "C:\\WAIT.EXE"}, m.Root() + "/out", tmp);
    ASSERT_TRUE(WaitFor(m, "STARTED"));
    auto made = Names(tmp);
    ASSERT_EQ(made.size(), 1u);
    struct stat st {};
    ASSERT_EQ(stat((tmp + "/" + made[0]).c_str(), &st), 0);
    // The mask drops the file type bits from st_mode, leaving the permissions: read and write for
    // the owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    if (sig) kill(pid, sig);
    else m.Write('C', "STOP", "");
    // The launcher must have ended before the folder is listed again. Its exit code is checked
    // only for the normal end.
    int rc = Wait(pid);
    if (!sig) {
      EXPECT_EQ(rc, 0);
    }
    EXPECT_TRUE(Names(tmp).empty()) << "signal " << sig << " left " << made[0];
  }
}

}  // namespace
