// Ending a program that waits for another one ends that one too: no orphan is left behind to
// take the user's next keystroke.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/dos/dos.h"
#include "platform/session/session.h"
#include "tests/e2e/harness.h"

namespace {

bool Alive(pid_t pid) { return kill(pid, 0) == 0; }

TEST(Signals, TerminatingTheLauncherEndsItsProgram) {
  for (int sig : {SIGTERM, SIGHUP}) {
    e2e::HostMachine m;
    m.Drive('C');
    m.Write('C', "SLEEPER.EXE", "#!/bin/sh\necho $$ > PID.TMP\nexec sleep 30\n", 1, 0755);
    const std::string launcher = e2e::BinPath("zvdos");
    const std::string drive = "C=" + m.Medium('C');
    pid_t zvdos = fork();
    ASSERT_GE(zvdos, 0);
    if (zvdos == 0) {
      execl(launcher.c_str(), launcher.c_str(), "--drive", drive.c_str(), "C:\\SLEEPER.EXE",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    pid_t child = 0;
    for (int i = 0; i < 100 && child == 0; ++i) {
      child = static_cast<pid_t>(std::atoi(m.Read('C', "PID.TMP").c_str()));
      if (child == 0) usleep(50000);
    }
    ASSERT_GT(child, 0) << "the program did not start";
    ASSERT_EQ(kill(zvdos, sig), 0);
    int status = 0;
    ASSERT_EQ(waitpid(zvdos, &status, 0), zvdos);
    EXPECT_TRUE(WIFSIGNALED(status) || WIFEXITED(status));
    bool gone = false;
    for (int i = 0; i < 40 && !gone; ++i) {
      gone = !Alive(child);
      if (!gone) usleep(50000);
    }
    EXPECT_TRUE(gone) << "signal " << sig << " left the program running";
    if (!gone) kill(child, SIGKILL);
  }
}

std::string gOutput;

// A tool that leaves a process running in the background holds its output pipe open; the caller
// goes on when the tool itself has ended, with what it printed.
TEST(Signals, AToolsBackgroundProcessDoesNotHoldItsCaller) {
  e2e::HostMachine m;
  m.Drive('C');
  m.Write('C', "BG.EXE", "#!/bin/sh\nsleep 30 &\necho $! > BG.PID\necho tool done\nexit 0\n", 1,
          0755);
  m.Write('C', "session", "drive.C = " + m.Medium('C') + "\ncurrent = C\n");
  setenv(session::kEnvVar, m.Host('C', "session").c_str(), 1);
  std::string error;
  ASSERT_TRUE(dos::Start(&error)) << error;
  dos::SetChildOutputSink([](const char* d, size_t n) { gOutput.append(d, n); });
  uint16_t ret = 0xFFFF;
  ASSERT_EQ(dos::Exec("C:\\BG.EXE", "", &ret), dos::kOk);
  dos::SetChildOutputSink(nullptr);
  EXPECT_EQ(ret, 0);
  EXPECT_NE(gOutput.find("tool done"), std::string::npos) << gOutput;
  const pid_t bg = static_cast<pid_t>(std::atoi(m.Read('C', "BG.PID").c_str()));
  ASSERT_GT(bg, 0);
  EXPECT_TRUE(Alive(bg)) << "the caller waited for the background process to end";
  kill(bg, SIGKILL);
  unsetenv(session::kEnvVar);
}

}  // namespace
