// Faults a session injects into the DOS layer's file operations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/dos/dos.h"
#include "platform/session/session.h"
#include "tests/support/machine.h"

namespace {

// Runs file calls against a machine whose session carries faults, checking that the chosen
// operation fails, its neighbours succeed and the remaining counts survive a write-out. SetUp
// fills the host directories behind the drives, StartWith starts the machine with a test's own
// fault lines, and ReadOne boils a read down to its error code. The order of calls matters,
// because an operation can use up part of a count.
class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = machine_.Root().string();
    // With an empty root the paths below would become /c, /a1 and /a2 at the top of the host's
    // file system.
    ASSERT_FALSE(root_.empty());
    for (const char* d : {"/c", "/a1", "/a2"}) std::system(("mkdir -p '" + root_ + d + "'").c_str());
    std::ofstream(root_ + "/c/DATA.BIN") << "0123456789";
    std::ofstream(root_ + "/c/OTHER.BIN") << "abcdefghij";
    std::ofstream(root_ + "/a1/DISK.001") << "first";
    std::ofstream(root_ + "/a2/DISK.002") << "second";
  }
  bool StartWith(const std::string& extra, std::string* err = nullptr) {
    std::string e;
    // Drive A gets two media, a1 first and a2 second; the caller's fault lines follow the fixed
    // ones.
    const bool ok = machine_.Start("drive.C = c\ndrive.A = a1 | a2\ncurrent = C\n" + extra, &e);
    if (err) *err = e;
    return ok;
  }
  // The result of one read of a byte from an open handle.
  static uint16_t ReadOne(uint16_t h) {
    char c = 0;
    uint16_t done = 0;
    return dos::Read(h, &c, 1, &done);
  }
  zvtest::DosMachine machine_{"zv-faults"};
  std::string root_;
};

TEST_F(FaultTest, TheNthOperationOfANamedFileFailsOnce) {
  ASSERT_TRUE(StartWith("fault.1 = read data.bin 2 30\nfault.2 = seek DATA.BIN 1 25\n"
                        "fault.3 = open OTHER.BIN 2 5\nfault.4 = create NEW.TXT 1 19\n"
                        "fault.5 = write * 1 29\n"));
  uint16_t h = 0, other = 0, done = 0;
  uint32_t pos = 0;
  ASSERT_EQ(dos::Open("C:\\DATA.BIN", 2, &h), dos::kOk);
  EXPECT_EQ(ReadOne(h), dos::kOk);
  EXPECT_EQ(ReadOne(h), 30);  // the second read of the file
  EXPECT_EQ(ReadOne(h), dos::kOk);
  // Reads and seeks count apart: the three reads above left the seek's count of 1 alone, so the
  // very first seek fails.
  EXPECT_EQ(dos::Seek(h, 0, 0, &pos), 25);
  EXPECT_EQ(dos::Seek(h, 0, 0, &pos), dos::kOk);
  EXPECT_EQ(dos::Write(h, "x", 1, &done), 29);  // any file's first write
  EXPECT_EQ(done, 0);
  EXPECT_EQ(dos::Write(h, "x", 1, &done), dos::kOk);
  dos::Close(h);
  ASSERT_EQ(dos::Open("C:\\OTHER.BIN", 0, &other), dos::kOk);
  dos::Close(other);
  // The open above took the count from 2 to 1; this one brings it to 0, which fails it and drops
  // the fault.
  EXPECT_EQ(dos::Open("C:\\OTHER.BIN", 0, &other), 5);
  EXPECT_EQ(dos::Open("C:\\OTHER.BIN", 0, &other), dos::kOk);
  dos::Close(other);
  EXPECT_EQ(dos::Create("C:\\NEW.TXT", 0, &h), 19);
  EXPECT_EQ(dos::Create("C:\\NEW.TXT", 0, &h), dos::kOk);
  dos::Close(h);
  ASSERT_TRUE(session::BeforeChild());
  EXPECT_TRUE(session::WithPrefix("fault.").empty());  // all spent, none left for a child
}

TEST_F(FaultTest, WhatIsLeftOfThePlanGoesToTheNextProgram) {
  ASSERT_TRUE(StartWith("fault.1 = read DATA.BIN 3 30\n"));
  uint16_t h = 0;
  ASSERT_EQ(dos::Open("C:\\DATA.BIN", 0, &h), dos::kOk);
  EXPECT_EQ(ReadOne(h), dos::kOk);
  dos::Close(h);
  ASSERT_TRUE(session::BeforeChild());  // as before a child: the machine is written out
  // One read took the count from 3 to 2, and what is left is written, not the N first asked for.
  EXPECT_EQ(session::Get("fault.1"), "read DATA.BIN 2 30");
  std::string err;
  ASSERT_TRUE(dos::Start(&err)) << err;  // the child's start
  ASSERT_EQ(dos::Open("C:\\DATA.BIN", 0, &h), dos::kOk);
  EXPECT_EQ(ReadOne(h), dos::kOk);
  EXPECT_EQ(ReadOne(h), 30);
  dos::Close(h);
}

TEST_F(FaultTest, AMediumVanishesAtItsDrivesNthOperationUntilAnotherIsPutIn) {
  ASSERT_TRUE(StartWith("vanish.A = 3\n"));
  uint16_t h = 0, c = 0;
  ASSERT_EQ(dos::Open("A:\\DISK.001", 0, &h), dos::kOk);  // 1
  EXPECT_EQ(ReadOne(h), dos::kOk);                        // 2
  EXPECT_EQ(ReadOne(h), 21);                              // 3: drive not ready
  EXPECT_EQ(ReadOne(h), 21);
  ASSERT_EQ(dos::Open("C:\\DATA.BIN", 0, &c), dos::kOk);  // other drives go on
  EXPECT_EQ(ReadOne(c), dos::kOk);
  dos::Close(c);
  dos::Close(h);
  // The missing medium is a state of the drive, not of the handle, so a fresh open fails too.
  EXPECT_EQ(dos::Open("A:\\DISK.001", 0, &h), 21);
  ASSERT_TRUE(session::BeforeChild());
  EXPECT_EQ(session::Get("vanish.A"), "gone");
  // Drive 0 is A, and media count from 1: number 2 is the a2 directory with DISK.002.
  dos::InsertMedium(0, 2);
  ASSERT_EQ(dos::Open("A:\\DISK.002", 0, &h), dos::kOk);
  EXPECT_EQ(ReadOne(h), dos::kOk);
  dos::Close(h);
}

TEST_F(FaultTest, AFaultThatCannotBeReadStopsTheStart) {
  // Each entry breaks one rule: N below 1, an unknown operation, an error above 255, a wildcard
  // inside a name, a missing word, a count that is no number, a drive of two letters.
  for (const char* bad : {"fault.1 = read DATA.BIN 0 30", "fault.1 = peek DATA.BIN 1 30",
                          "fault.1 = read DATA.BIN 1 256", "fault.1 = read A*B 1 5",
                          "fault.1 = read DATA.BIN 1", "vanish.A = soon", "vanish.AB = 3"}) {
    std::string err;
    EXPECT_FALSE(StartWith(std::string(bad) + "\n", &err)) << bad;
    EXPECT_EQ(err.rfind("session: ", 0), 0u) << bad << " -> " << err;
  }
}

}  // namespace
