// The DOS machine of in-process tests: a fresh temporary folder, host folders in it as the
// drives' media, a session file that names them, ZVDOS_SESSION pointing at it, and the DOS layer
// started on it. Removed again, with the variable, when it goes out of scope.
//
//   zvtest::DosMachine m("zvdos");
//   m.MakeDir("c/ZELVANE");
//   ASSERT_TRUE(m.Start("drive.C = c\ncurrent = C\n", &error)) << error;
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/session/session.h"

namespace zvtest {

class DosMachine {
 public:
  // `tag` names the folder: /tmp/TAG-XXXXXX. An empty root means it could not be made.
  explicit DosMachine(const std::string& tag = "zvtest") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (tag + "-XXXXXX")).string();
    if (mkdtemp(tmpl.data()) != nullptr) root_ = tmpl;
  }
  ~DosMachine() {
    unsetenv(session::kEnvVar);
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  DosMachine(const DosMachine&) = delete;
  DosMachine& operator=(const DosMachine&) = delete;

  const std::filesystem::path& Root() const { return root_; }
  // A host path under the root ("c/ZELVANE/X").
  std::filesystem::path Host(const std::string& rel) const { return root_ / rel; }
  std::filesystem::path SessionFile() const { return root_ / "session"; }

  void MakeDir(const std::string& rel) const { std::filesystem::create_directories(Host(rel)); }
  void WriteFile(const std::string& rel, const std::string& bytes) const {
    std::filesystem::create_directories(Host(rel).parent_path());
    std::ofstream(Host(rel), std::ios::binary) << bytes;
  }
  std::string ReadFile(const std::string& rel) const {
    std::ifstream f(Host(rel), std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  }

  // Writes the session file (`lines`; relative media are taken from the root) and points
  // ZVDOS_SESSION at it.
  void WriteSession(const std::string& lines) const {
    std::ofstream(SessionFile()) << lines;
    setenv(session::kEnvVar, SessionFile().c_str(), 1);
  }
  // WriteSession, then the DOS layer's start; false with the reason.
  bool Start(const std::string& lines, std::string* error) const {
    if (root_.empty()) {
      *error = "no temporary folder";
      return false;
    }
    WriteSession(lines);
    return dos::Start(error);
  }

 private:
  std::filesystem::path root_;
};

}  // namespace zvtest
