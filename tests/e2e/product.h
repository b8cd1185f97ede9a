// For whole-program tests of the setup program: a machine with the product installed in
// C:\ZELVANE (the setup program, a printer library, the product stand-ins and a settings file),
// and readers of what the program saved.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

extern char** environ;

namespace zv::e2etest {

using Dirs = std::array<std::string, 8>;  // 1-based

inline Dirs DefaultDirs() {
  return {"", "C:\\WP51", "C:\\WP51", "C:\\WP51", "C:\\WP51", "C:\\ZELVANE", "C:\\PFONTS",
          "C:\\TEMP"};
}

// A 1259-byte settings file with the given directories and the record's defaults.
inline std::string SettingsFile(const Dirs& dirs, int version = 1) {
  std::string f(1259, '\0');
  f[0] = static_cast<char>(version);
  const char colors[6] = {0x07, 0x70, 0x07, 0x07, 0x70, 0x70};
  for (int i = 0; i < 6; ++i) f[1 + i] = colors[i];
  for (int i = 1; i <= 7; ++i) {
    const size_t at = 7 + 31 * static_cast<size_t>(i - 1);
    f[at] = static_cast<char>(dirs[i].size());
    f.replace(at + 1, dirs[i].size(), dirs[i]);
  }
  for (size_t p = 0; p < 6; ++p) {
    f[224 + 49 * p] = 1;      // Kind
    f[224 + 49 * p + 6] = 2;  // Port LPT1
  }
  for (size_t s = 0; s < 3; ++s) {
    f[518 + 7 * s] = 1;                          // Mode
    f[518 + 7 * s + 2] = f[518 + 7 * s + 4] = 120;  // MagX, MagY
  }
  return f;
}

// Directory i as a settings file holds it.
inline std::string SavedDir(const std::string& settings, int i) {
  if (settings.size() < 539) return "<no settings>";
  const size_t at = 7 + 31 * static_cast<size_t>(i - 1);
  return settings.substr(at + 1, static_cast<uint8_t>(settings[at]));
}

inline int RunTool(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int started = posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (started != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Drives C and D; on C the WordPerfect and product directories, with the setup program, a
// one-driver printer library and the product stand-ins in C:\ZELVANE; the current directory is
// C:\ZELVANE. Without `settings` there is no "ZELVANE.SET".
inline void InstallProduct(e2e::HostMachine& m, const Dirs& dirs, bool settings = true) {
  m.Drive('C');
  m.Drive('D');
  for (const char* d : {"WP51", "ZELVANE"})
    std::filesystem::create_directories(m.Host('C', d));
  m.PutProgram('C', "ZELVANE/ZVSETUP.EXE", "zvsetup", 1, true);  // it reads its own trailer
  m.Write('C', "ZELVANE/PRT.LST", "driver | 1 | HPLJ | HP LaserJet Series II\n");
  RunTool({e2e::BinPath("zvprtlib"), "-o", m.Host('C', "ZELVANE/PRT.LIB"),
           m.Host('C', "ZELVANE/PRT.LST")});
  for (const char* t : {"ZVFONT.EXE", "MAKEZV.EXE", "zv.exe"}) {
    const std::string from = std::string(ZV_SOURCE_DIR) + "/samples/product/" + t;
    const std::string to = std::string("ZELVANE/") + (t[0] == 'z' ? "ZV.EXE" : t);
    std::filesystem::copy_file(from, m.Host('C', to),
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(m.Host('C', to), std::filesystem::perms(0755));
  }
  if (settings) m.Write('C', "ZELVANE/ZELVANE.SET", SettingsFile(dirs));
  m.Current("C:\\ZELVANE");
}

}  // namespace zv::e2etest
