// Whole-program tests: a fresh DOS machine in a temporary folder, and runs of the programs of
// this system in it through the `zvdos` launcher, headless, with a time limit.
//
//   e2e::HostMachine m;                      // removed again when it goes out of scope
//   m.Drive('A', 2);                         // drive A with two diskettes
//   m.Drive('C');
//   m.PutProgram('A', "INSTALL.EXE", "install");   // a built program on diskette 1
//   m.Write('A', "README.1ST", "text", 2);   // a file on diskette 2
//   e2e::Run r = m.Start("A:INSTALL", "", "Enter\n\"a\" Enter\n");
//   EXPECT_EQ(r.exitCode, 0) << r.output;
//   EXPECT_NE(r.screen.find("Welcome"), std::string::npos);
//   EXPECT_EQ(m.Read('C', "ZELVANE\\ZV.BAT"), "...");
//   EXPECT_EQ(m.Session("current"), "C");
//
// The machine keeps its state in a session file between runs (current drive, directories,
// media), as one PC would; options given to a run are set afresh each time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

struct Run {
  int exitCode = -1;      // the launcher's exit code (the program's DOS exit code); -1: killed
  bool timedOut = false;  // the run was killed after its time limit
  std::string output;     // standard output and error of the whole run, in order
  std::string screen;     // the transcript: the final screen (25 lines), or failure and screen
};

class HostMachine {
 public:
  HostMachine();
  ~HostMachine();
  HostMachine(const HostMachine&) = delete;
  HostMachine& operator=(const HostMachine&) = delete;

  const std::string& Root() const { return root_; }
  // Maps drive X to `media` fresh host folders (X, or X1..Xn for several) and returns the one
  // of medium 1.
  std::string Drive(char letter, int media = 1);
  // Maps drive X to the given host folders or diskette image files as they are (nothing is
  // copied; an image is never changed by a run).
  void DriveOf(char letter, const std::vector<std::string>& media);
  // The host folder of medium `medium` of drive X.
  std::string Medium(char letter, int medium = 1) const;
  // The host path of a file on a drive (a path from the drive's root, "\" or "/" separated,
  // taken as written: use the host names, which programs create in capitals).
  std::string Host(char letter, std::string_view path, int medium = 1) const;

  void Write(char letter, std::string_view path, std::string_view data, int medium = 1,
             unsigned mode = 0644);
  std::string Read(char letter, std::string_view path, int medium = 1) const;  // "" if missing
  bool Exists(char letter, std::string_view path, int medium = 1) const;
  // Puts a built program (a name in ZV_BIN_DIR) on a drive: a small script that runs it, or,
  // with `copy`, a copy of the program file itself.
  void PutProgram(char letter, std::string_view path, std::string_view binary, int medium = 1,
                  bool copy = false);

  // Launcher options for the following runs.
  void Current(std::string_view dosPath);  // "C:" or "C:\ZELVANE"
  void Free(char letter, int64_t bytes);
  void Memory(uint32_t bytes);
  void Option(std::string_view option);  // any other zvdos option, one word each call

  // Runs `program` (a DOS path) with the command tail, headless, the keys coming from
  // `keyScript` (key-script text, see docs/key-scripts.md). Killed after `timeoutSeconds`.
  Run Start(std::string_view program, std::string_view tail, std::string_view keyScript,
            int timeoutSeconds = 60);

  // A key of the session file as the last run left it ("" when absent): "current", "cwd.C",
  // "medium.A", ...
  std::string Session(std::string_view key) const;

 private:
  std::string root_;
  std::vector<std::string> drives_;   // "--drive" values
  std::vector<std::string> options_;  // other launcher options
  std::vector<int> media_ = std::vector<int>(26, 0);
};

// The path of a built program.
std::string BinPath(std::string_view name);
// A host file's bytes ("" when it cannot be read): fixtures, sample diskettes, expected output.
std::string ReadHostFile(const std::string& path);

}  // namespace e2e
