/*
 * Checks the text format, the replacing of the file, the removal of private files and the run lock
 * against real files and processes. The format tests use Parse and Format alone, while those on
 * the fixture work in a fresh folder whose listing shows leftovers. Behaviour at a program's end
 * is tested in forked children, since exit or a fatal signal would end the test run itself. The
 * store outlives each test, so tests load or forget before they rely on its content.
 */
#include "platform/session/session.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zv-session-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    unsetenv(session::kEnvVar);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::set<std::string> Listing() const {
    std::set<std::string> names;
    if (DIR* d = opendir(dir_.c_str())) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.insert(e->d_name);
      closedir(d);
    }
    return names;
  }
  std::string dir_;
};

TEST(SessionFormat, EveryValueComesBackAsItWasAndStaysOnItsLine) {
  // If Format wrote the first value plain, its second half would read back as an entry of its own,
  // drive.D.
  const Entries entries = {
      {"drive.C", "/home/me/c\ndrive.D = /etc"},  // a folder name with a line end in it
      {"cwd.C", "\\ZELVANE"},
      {"plain", "a = b # not a comment"},
      {"blanks", "  both ends\t"},
      {"quoted", "\"starts with a quote"},
      {"controls", std::string("\x01\r\x7f\0z", 5)},
      {"utf8", "/home/m\xc3\xa9/disk"},
      {"empty", ""},
  };
  const std::string text = session::Format(entries);
  EXPECT_NE(text.find("cwd.C = \\ZELVANE\n"), std::string::npos) << text;  // plain values stay plain
  EXPECT_NE(text.find("plain = a = b # not a comment\n"), std::string::npos) << text;
  Entries back;
  std::string e;
  ASSERT_TRUE(session::Parse(text, &back, &e)) << e;
  EXPECT_EQ(back, entries);
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, entries.size() + 1);  // the heading and one line an entry
}

TEST(SessionFormat, HandWrittenFilesAndTheLastOfAKey) {
  Entries got;
  std::string e;
  // Mixes CRLF and plain line ends, an empty line and uneven blanks. The repeated drive.C keeps
  // its first place but takes its last value.
  ASSERT_TRUE(session::Parse("# a comment\r\n\n  drive.C =  c  \r\ncurrent=C\ndrive.C = d\n", &got, &e));
  EXPECT_EQ(got, (Entries{{"drive.C", "d"}, {"current", "C"}}));
}

TEST(SessionFormat, AMalformedLineIsRefusedWithItsNumber) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"a = 1\nno equals sign\n", "2: expected 'key = value'"},
      {"a = 1\n\n = 2\n", "3: empty key"},
      {"two words = 1\n", "1: a key holds only"},
      {"a = \"open\n", "1: a quoted value has no closing \""},
      {"a = \"x\" y\n", "1: text after the closing quote"},
      {"a = \"\\q\"\n", "1: unknown escape \\q"},
      {"a = \"\\x4\"\n", "1: \\x wants two hex digits"},
  };
  for (const auto& c : cases) {
    Entries got;
    std::string e;
    EXPECT_FALSE(session::Parse(c.text, &got, &e)) << c.text;
    // rfind from position 0 tests for a prefix, so a case may give just the start of the message.
    EXPECT_EQ(e.rfind(c.error, 0), 0u) << c.text << " gave " << e;
  }
}

TEST(SessionFormat, ManyLinesAndManyRepeatsOfOneKey) {
  // Reading is linear: each line is looked up once by its key.
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "kit.k" + std::to_string(i) + " = v\nsame = " + std::to_string(i) + "\n";
  Entries got;
  std::string e;
  ASSERT_TRUE(session::Parse(text, &got, &e)) << e;
  ASSERT_EQ(got.size(), 100001u);
  // The text starts with kit.k0 and then same, so same holds position 1, with the value of its
  // last repeat. The 100000 kit keys and this one make 100001 entries.
  EXPECT_EQ(got[1], (Entries::value_type{"same", "99999"}));
}

TEST_F(SessionTest, SaveReplacesTheFileWholeAndKeepsItsPermissions) {
  const std::string file = dir_ + "/session";
  std::ofstream(file) << "drive.C = c\ncurrent = C\n";
  chmod(file.c_str(), 0640);
  setenv(session::kEnvVar, file.c_str(), 1);
  std::string e;
  ASSERT_TRUE(session::Load(&e)) << e;
  session::Set("drive.C", "c\nevil = 1");
  for (int i = 0; i < 1000; ++i) session::Set("kit.x" + std::to_string(i), "1");
  for (auto& kv : session::WithPrefix("kit.")) session::Erase(kv.first);
  ASSERT_TRUE(session::Save());
  EXPECT_EQ(Listing(), (std::set<std::string>{"session"}));  // no temporary left
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Not saved, so the reload must drop it; the checks below then see what the file holds, not what
  // was left in memory.
  session::Set("drive.C", "changed in memory");
  ASSERT_TRUE(session::Load(&e)) << e;
  EXPECT_EQ(session::Get("drive.C"), "c\nevil = 1");
  EXPECT_FALSE(session::Has("evil"));
  EXPECT_TRUE(session::WithPrefix("kit.").empty());
  EXPECT_EQ(session::Get("current"), "C");
}

TEST_F(SessionTest, AFolderIsNoSessionFileAndGetsNoTemporaryBeside) {
  setenv(session::kEnvVar, dir_.c_str(), 1);
  std::string e;
  EXPECT_FALSE(session::Load(&e));
  EXPECT_NE(e.find("is a folder"), std::string::npos) << e;
  // A temporary made beside this folder would lie in dir_, where Listing can see it.
  const std::string sub = dir_ + "/folder";
  mkdir(sub.c_str(), 0755);
  setenv(session::kEnvVar, sub.c_str(), 1);
  EXPECT_FALSE(session::Load(&e));
  EXPECT_EQ(Listing(), (std::set<std::string>{"folder"}));
}

// A child process that makes a private session file, reports its name, then ends as told.
pid_t PrivateFileChild(const char* how, std::string* path) {
  int p[2];
  if (pipe(p) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    unsetenv(session::kEnvVar);
    // The fork copied the parent's store, perhaps with the path of an earlier test, and Save makes
    // a private file only when there is no path.
    session::Forget();
    session::Set("drive.C", "/somewhere/private");
    if (!session::Save()) _exit(3);
    std::string name = std::getenv(session::kEnvVar);
    name += '\n';
    if (write(p[1], name.data(), name.size()) < 0) _exit(4);
    close(p[1]);
    // exit runs the atexit handlers, the removal of the file among them; the _exit calls skip
    // them.
    if (std::string(how) == "exit") std::exit(0);
    // 1000 waits of 10 ms, about 10 seconds, so a signal that never comes ends in status 5 and not
    // in a hang.
    for (int i = 0; i < 1000; ++i) usleep(10000);  // until the signal comes
    _exit(5);
  }
  // While the parent held this end open, the read below would wait forever if the child died
  // before writing.
  close(p[1]);
  char buf[4096];
  ssize_t n = read(p[0], buf, sizeof buf);
  close(p[0]);
  *path = n > 1 ? std::string(buf, static_cast<size_t>(n - 1)) : std::string();
  return pid;
}

TEST(SessionPrivateFile, IsTheUsersAloneAndGoesAtEveryEnd) {
  const struct {
    const char* how;
    int sig;
  } ends[] = {{"exit", 0}, {"signal", SIGTERM}, {"signal", SIGHUP}, {"signal", SIGINT}};
  for (const auto& end : ends) {
    std::string path;
    pid_t pid = PrivateFileChild(end.how, &path);
    ASSERT_GT(pid, 0);
    ASSERT_FALSE(path.empty()) << end.sig;
    struct stat st {};
    // In the exit case the child may already have removed its file, so the mode is checked only
    // where it waits for a signal.
    if (end.sig) {
      ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      kill(pid, end.sig);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (end.sig) {
      // The child must die of the signal itself, not exit with a code, which shows that the
      // handler passed the signal on.
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == end.sig) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_NE(stat(path.c_str(), &st), 0) << "left behind after " << end.sig << ": " << path;
    unlink(path.c_str());
  }
}

TEST_F(SessionTest, OneRunAtATimeHoldsTheLock) {
  const std::string file = dir_ + "/session";
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t pid = fork();
  if (pid == 0) {
    std::string e;
    char c = session::LockRun(file, &e) ? 'y' : 'n';
    // Reports the result, then keeps the lock until the parent writes to done, so the parent's own
    // attempt is sure to meet a held lock.
    if (write(ready[1], &c, 1) != 1 || read(done[0], &c, 1) < 0) _exit(2);
    std::exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  std::string e;
  EXPECT_FALSE(session::LockRun(file, &e));
  EXPECT_NE(e.find("is in use by another run"), std::string::npos) << e;
  ASSERT_EQ(write(done[1], "x", 1), 1);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(Listing(), std::set<std::string>{});  // the lock file went with its run
  EXPECT_TRUE(session::LockRun(file, &e)) << e;
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

}  // namespace
