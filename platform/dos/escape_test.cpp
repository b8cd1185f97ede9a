// Attacks on a folder drive by changing its folders during a run: none may touch a file outside.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/dos/dos.h"
#include "platform/dos/internal.h"
#include "tests/support/machine.h"
#include "tests/support/host_files.h"

namespace {

using zvtest::WriteHost;
using zvtest::ReadHost;

namespace fs = std::filesystem;

// Swaps two host entries (a folder or file and a link) atomically.
bool Exchange(const std::string& a, const std::string& b) {
  // Both names exist at every moment of the swap, so a lookup during a race finds the real entry
  // or the link, never a gap. Both must already exist on one file system, or the call fails and
  // nothing moves.
  return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// Drive C in a temporary folder, and beside it a folder "outside" of canaries whose names the
// attacks aim at. Run with each way of resolving beneath the drive.
class Escape : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // Chosen before the machine starts, so that the start itself already resolves in the way under
    // test.
    dos::BeneathByWalk() = GetParam();
    root_ = machine_.Root().string();
    ASSERT_FALSE(root_.empty());
    for (const char* d : {"/c", "/c/SUB", "/c/ZELVANE", "/c/CFG", "/outside", "/outside/EMPTY"})
      mkdir((root_ + d).c_str(), 0755);
    WriteHost(root_ + "/outside/canary", "canary");
    WriteHost(root_ + "/outside/CANARY", "canary");
    WriteHost(root_ + "/outside/ZELVANE.SET", "canary");
    // The same name as a canary but other content: what a read returns tells which of the two
    // files was reached.
    WriteHost(root_ + "/c/SUB/CANARY", "inside");
    WriteHost(root_ + "/c/SUB/INSIDE", "inside");
    WriteHost(root_ + "/c/CFG/ZELVANE.SET", "inside");
    // A link's text counts from the folder that holds it: c/ZELVANE/../CFG/ZELVANE.SET stays
    // within c.
    symlink("../CFG/ZELVANE.SET", (root_ + "/c/ZELVANE/ZELVANE.SET").c_str());
    std::string err;
    ASSERT_TRUE(machine_.Start("drive.C = c\ncurrent = C\n", &err)) << err;
  }
  // The switch outlives the fixture, so it is put back for whatever test runs next.
  void TearDown() override { dos::BeneathByWalk() = false; }
  // The outside folder is as it was made.
  void ExpectOutsideUntouched() {
    // Comparing the whole set catches a file created outside as well as one deleted or renamed.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(root_ + "/outside")) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"CANARY", "EMPTY", "ZELVANE.SET", "canary"}));
    for (const char* f : {"/outside/canary", "/outside/CANARY", "/outside/ZELVANE.SET"})
      EXPECT_EQ(ReadHost(root_ + f), "canary") << f;
    EXPECT_TRUE(fs::is_empty(root_ + "/outside/EMPTY"));
  }
  zvtest::DosMachine machine_{"zvdos-escape"};
  std::string root_;
};

// What one call through the layer sees; "canary" when it read a file outside.
std::string ReadDos(const std::string& path) {
  // A refused open gives the same "" as an empty file. The 16 bytes hold each text used here, the
  // longest being the 7 of "written".
  uint16_t h = 0, done = 0;
  if (dos::Open(path, 0, &h) != dos::kOk) return "";
  char buf[16] = {};
  dos::Read(h, buf, sizeof buf, &done);
  dos::Close(h);
  return std::string(buf, done);
}

void WriteDos(const std::string& path) {
  uint16_t h = 0, done = 0;
  // A refusal is a fair outcome during a race, so it is not reported; callers check the host files
  // afterwards.
  if (dos::Create(path, 0, &h) != dos::kOk) return;
  dos::Write(h, "written", 7, &done);
  dos::Close(h);
}

// An attack that reads reports through seen. One that writes leaves it empty and is judged by the
// state of the outside folder.
struct Race {
  const char* name;
  const char* swapped;  // the host entry below the drive that a link out takes turns with
  const char* link;     // where that link points
  std::function<void(std::string* seen)> call;
};

TEST_P(Escape, RacesWithLinksSwappedInNeverReachOutside) {
  const std::string abs = root_ + "/outside";
  const Race races[] = {
      {"open and read a file", "SUB/INSIDE", "../../outside/canary",
       [](std::string* seen) { *seen = ReadDos("C:\\SUB\\INSIDE"); }},
      {"open a file swapped for an absolute link", "SUB/INSIDE", "/",  // target set below
       [](std::string* seen) { *seen = ReadDos("C:\\SUB\\INSIDE"); }},
      {"create over a file", "SUB/INSIDE", "../../outside/canary",
       [](std::string*) { WriteDos("C:\\SUB\\INSIDE"); }},
      {"open through a folder", "SUB", "../outside",
       [](std::string* seen) { *seen = ReadDos("C:\\SUB\\CANARY"); }},
      {"create through a folder", "SUB", "../outside", [](std::string*) { WriteDos("C:\\SUB\\CANARY"); }},
      {"create a new file through a folder", "SUB", "../outside", [](std::string*) {
         WriteDos("C:\\SUB\\NEW.TXT");
         // Removes the file again so that later rounds have to create it anew.
         dos::Delete("C:\\SUB\\NEW.TXT");
       }},
      {"delete through a folder", "SUB", "../outside", [](std::string*) { dos::Delete("C:\\SUB\\CANARY"); }},
      {"rename through a folder", "SUB", "../outside", [](std::string*) {
         // There and back, so that the next round finds CANARY under its first name.
         dos::Rename("C:\\SUB\\CANARY", "C:\\SUB\\MOVED");
         dos::Rename("C:\\SUB\\MOVED", "C:\\SUB\\CANARY");
         // EMPTY exists only outside, so success here would carry an outside folder into the
         // drive.
         dos::Rename("C:\\SUB\\EMPTY", "C:\\GOT");
       }},
      {"make and remove folders through a folder", "SUB", "../outside", [](std::string*) {
         dos::MkDir("C:\\SUB\\NEWDIR");
         dos::RmDir("C:\\SUB\\NEWDIR");
         dos::RmDir("C:\\SUB\\EMPTY");
       }},
      {"search a folder", "SUB", "../outside", [](std::string* seen) {
         dos::FindData fd;
         // CANARY is in both folders and proves nothing; the two names tested for are absent from
         // SUB.
         for (uint16_t e = dos::FindFirst("C:\\SUB\\*.*", dos::kAttrAll, &fd); e == 0; e = dos::FindNext(&fd))
           if (fd.name == "EMPTY" || fd.name == "ZELVANE.SET") *seen = "canary";
       }},
  };
  for (const Race& r : races) {
    SCOPED_TRACE(r.name);
    // Relative links are written for the place of the swapped entry, not for .swap: from c/SUB,
    // "../../outside/canary" leads out of c.
    const std::string target = std::string(r.link) == "/" ? abs + "/canary" : r.link;
    const std::string entry = root_ + "/c/" + r.swapped, swap = root_ + "/c/.swap";
    ASSERT_EQ(symlink(target.c_str(), swap.c_str()), 0);
    std::atomic<bool> stop{false};
    // The thread holds references to locals of this round, and destroying it unjoined would end
    // the process. Nothing between here and the join may leave the loop body early.
    std::thread racer([&] {
      while (!stop) Exchange(entry, swap);
    });
    int canaries = 0;
    for (int i = 0; i < 200; ++i) {
      std::string seen;
      r.call(&seen);
      if (seen == "canary") ++canaries;
    }
    stop = true;
    // The folders must stand still before they are checked and repaired.
    racer.join();
    EXPECT_EQ(canaries, 0);
    ExpectOutsideUntouched();
    // Back as it was: the real entry in place, the link gone.
    if (fs::is_symlink(entry)) Exchange(entry, swap);
    // Removes the link itself, not what it points to.
    fs::remove(swap);
    // Fails harmlessly when SUB is still there. The writes below bring back what an attack deleted
    // or overwrote inside the drive, so each race starts alike.
    mkdir((root_ + "/c/SUB").c_str(), 0755);
    WriteHost(root_ + "/c/SUB/INSIDE", "inside");
    WriteHost(root_ + "/c/SUB/CANARY", "inside");
  }
}

TEST_P(Escape, ALinkWithinTheDriveStopsWorkingWhenItsFolderIsSwappedOut) {
  EXPECT_EQ(ReadDos("C:\\ZELVANE\\ZELVANE.SET"), "inside");
  WriteDos("C:\\ZELVANE\\ZELVANE.SET");
  EXPECT_EQ(ReadHost(root_ + "/c/CFG/ZELVANE.SET"), "written");  // a link inside the drive works
  for (const std::string& link : {std::string("../outside"), root_ + "/outside"}) {
    SCOPED_TRACE(link);
    // The file link in ZELVANE keeps its text "../CFG/ZELVANE.SET", but CFG on that way is now a
    // link out.
    fs::rename(root_ + "/c/CFG", root_ + "/c/CFG.OLD");
    ASSERT_EQ(symlink(link.c_str(), (root_ + "/c/CFG").c_str()), 0);
    EXPECT_EQ(ReadDos("C:\\ZELVANE\\ZELVANE.SET"), "");
    uint16_t h = 0;
    EXPECT_EQ(dos::Create("C:\\ZELVANE\\ZELVANE.SET", 0, &h), dos::kAccessDenied);
    EXPECT_EQ(dos::Open("C:\\ZELVANE\\ZELVANE.SET", 2, &h), dos::kAccessDenied);
    // Here the link out is a folder on the path, so the path is not found; above, the name itself
    // was a link in a real folder, and access is denied.
    EXPECT_EQ(dos::Delete("C:\\CFG\\ZELVANE.SET"), dos::kPathNotFound);
    EXPECT_EQ(dos::ChDir("C:\\CFG"), dos::kPathNotFound);
    ExpectOutsideUntouched();
    // The link has to go first, as a folder cannot be renamed onto it.
    fs::remove(root_ + "/c/CFG");
    fs::rename(root_ + "/c/CFG.OLD", root_ + "/c/CFG");
  }
}

TEST_P(Escape, TheDriveFolderSwappedForALinkKeepsTheDrive) {
  fs::rename(root_ + "/c", root_ + "/c.orig");
  ASSERT_EQ(symlink((root_ + "/outside").c_str(), (root_ + "/c").c_str()), 0);
  // The drive was started before the rename and stays with the folder, now c.orig, rather than
  // with the name c.
  EXPECT_EQ(ReadDos("C:\\SUB\\CANARY"), "inside");
  EXPECT_EQ(ReadDos("C:\\CANARY"), "");
  WriteDos("C:\\CANARY");
  WriteDos("C:\\ZELVANE.SET");
  EXPECT_EQ(dos::MkDir("C:\\NEWDIR"), dos::kOk);
  EXPECT_TRUE(fs::is_directory(root_ + "/c.orig/NEWDIR"));
  EXPECT_EQ(ReadHost(root_ + "/c.orig/CANARY"), "written");
  dos::FindData fd;
  ASSERT_EQ(dos::FindFirst("C:\\EMPTY", dos::kAttrAll, &fd), dos::kNoMoreFiles);
  ExpectOutsideUntouched();
}

TEST_P(Escape, AFolderSwappedBetweenFindFirstAndFindNextIsNotListed) {
  for (const char* f : {"B", "C", "D"}) WriteHost(root_ + "/c/SUB/" + f, "inside");
  // The X marks a name as coming from outside, whatever order the host lists them in.
  for (const char* f : {"B", "C", "D", "E"}) WriteHost(root_ + "/outside/X" + std::string(f), "");
  const std::string entry = root_ + "/c/SUB", swap = root_ + "/c/.swap";
  ASSERT_EQ(symlink("../outside", swap.c_str()), 0);
  for (int i = 0; i < 200; ++i) {
    dos::FindData fd;
    ASSERT_EQ(dos::FindFirst("C:\\SUB\\*.*", 0, &fd), dos::kOk);
    // No thread is needed: the swap falls exactly between the first find and the next one.
    ASSERT_TRUE(Exchange(entry, swap));
    // Any error ends the loop too; the rest of SUB need not be listed, but no outside name may
    // appear.
    for (uint16_t e = dos::FindNext(&fd); e == 0; e = dos::FindNext(&fd))
      EXPECT_NE(fd.name[0], 'X') << fd.name;
    ASSERT_TRUE(Exchange(entry, swap));
  }
  // The check below compares exact names, so the extra files must be gone first.
  for (const char* f : {"B", "C", "D", "E"}) fs::remove(root_ + "/outside/X" + std::string(f));
  ExpectOutsideUntouched();
}

// Every test above runs twice, with false reported as Openat2 and true as ComponentWalk.
INSTANTIATE_TEST_SUITE_P(Ways, Escape, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "ComponentWalk" : "Openat2"; });

}  // namespace
