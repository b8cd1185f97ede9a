// The setup program's unit tests: the test DOS machine with drives C and D, the headless screen
// with a key script, and the setup program's state at its start values.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/kit/kit.h"
#include "setup/config.h"
#include "setup/dialogs/dialogs.h"
#include "tests/support/machine.h"

namespace zvtest {

// Runs a block of statements as one macro argument (EXPECT_EXIT).
template <class F>
void Do(F f) {
  f();
}

class SetupMachine : public ::testing::Test {
 protected:
  // `session` adds lines to the session file (e.g. "free.C = 1000").
  void Boot(const std::string& keys, const std::string& session = {}) {
    ASSERT_TRUE(machine_.Start("drive.C = c\ndrive.D = d\ncurrent = C\n" + session, &error_))
        << error_;
    ASSERT_TRUE(kit::StartHeadless(keys, &error_)) << error_;
    zv::InitDialogs();
  }

  void SetUp() override {
    ASSERT_FALSE(machine_.Root().empty());
    root_ = machine_.Root();
    machine_.MakeDir("c");
    machine_.MakeDir("d");
    zv::Setup = zv::SetupState{};
    zv::Ui = zv::UiState{};
  }

  // Host path of a file or folder on drive C or D ("C/WP51/X").
  std::filesystem::path Host(const std::string& rel) const {
    std::string r = rel;
    if (!r.empty()) r[0] = static_cast<char>(r[0] == 'C' ? 'c' : r[0] == 'D' ? 'd' : r[0]);
    return root_ / r;
  }
  void MakeDir(const std::string& rel) { std::filesystem::create_directories(Host(rel)); }
  void WriteFile(const std::string& rel, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(Host(rel).parent_path());
    std::ofstream f(Host(rel), std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<uint8_t> ReadFile(const std::string& rel) const {
    std::ifstream f(Host(rel), std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  }
  bool Exists(const std::string& rel) const { return std::filesystem::exists(Host(rel)); }

  // Directory i of the record.
  static void SetDir(int i, const std::string& path) { zv::Setup.Config.Dirs[i].Set(path); }
  static std::string Dir(int i) { return zv::Setup.Config.Dirs[i].Text(); }
  static void DefaultDirs() {
    const char* d[8] = {"",        "C:\\WP51",    "C:\\WP51",   "C:\\WP51",
                        "C:\\WP51", "C:\\ZELVANE", "C:\\PFONTS", "C:\\TEMP"};
    for (int i = 1; i <= 7; ++i) SetDir(i, d[i]);
  }

  DosMachine machine_{"zvinst"};
  std::filesystem::path root_;
  std::string error_;
};

}  // namespace zvtest
